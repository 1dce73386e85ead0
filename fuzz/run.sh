#!/usr/bin/env bash
# Runs the fuzz build's targets, each for a set time on its corpus, and
# prints executions, executions a second and what each found.
#   fuzz/run.sh [--build DIR] [--seconds N] [--jobs N] [--corpus-only] [TARGET...]
# --corpus-only runs every corpus input once and mutates nothing: the same
# result each time, for the test run.
# New inputs go to DIR/fuzz/work/TARGET, never into the tree; an input that
# crashes, hangs (over --timeout seconds) or trips a sanitizer is kept as
# DIR/fuzz/artifacts/TARGET-crash-... and fails the run. Copy it into
# fuzz/corpus/TARGET/ with the mend, so the replay test keeps it.
set -uo pipefail
build=build-fuzz seconds=180 jobs=1 timeout=${FUZZ_TIMEOUT:-2} extra=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --corpus-only) extra=-runs=0; shift ;;
    *) break ;;
  esac
done
manifest=$build/fuzz/targets.txt
[ -f "$manifest" ] || { echo "fuzz/run.sh: no $manifest; configure with -DARDENTIX_FUZZ=ON" >&2; exit 2; }
work=$build/fuzz/work artifacts=$build/fuzz/artifacts logs=$build/fuzz/logs
mkdir -p "$work" "$artifacts" "$logs"

run_one() {  # NAME EXE CORPUS DICT
  local name=$1 exe=$2 corpus=$3 dict=$4
  mkdir -p "$work/$name"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$exe" -max_total_time="$seconds" -timeout="$timeout" -print_final_stats=1 -dict="$dict" \
    -artifact_prefix="$artifacts/$name-" $extra "$work/$name" "$corpus" > "$logs/$name.log" 2>&1
  echo $? > "$logs/$name.status"
}

names=()
while read -r name exe corpus dict; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ]; then
    want=0
    for t in "$@"; do [ "$t" = "$name" ] && want=1; done
    [ $want = 1 ] || continue
  fi
  names+=("$name")
  rm -f "$logs/$name.status"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$name" "$exe" "$corpus" "$dict" &
done < "$manifest"
wait

status=0 total=0
printf '%-16s %12s %8s %10s %8s  %s\n' target executions seconds "exec/s" corpus result
for name in "${names[@]}"; do
  log=$logs/$name.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  corp=$(ls "$work/$name" | wc -l)
  rc=$(cat "$logs/$name.status" 2>/dev/null || echo 1)
  runs=${runs:-0} secs=${secs:-0}
  rate=0
  [ "$secs" -gt 0 ] && rate=$((runs / secs))
  result=ok
  if [ "$rc" != 0 ]; then result="FAILED (exit $rc, $log)"; status=1; fi
  total=$((total + runs))
  printf '%-16s %12s %8s %10s %8s  %s\n' "$name" "$runs" "$secs" "$rate" "$corp" "$result"
done
echo "total executions: $total"
if [ $status != 0 ]; then
  for name in "${names[@]}"; do
    [ "$(cat "$logs/$name.status" 2>/dev/null)" = 0 ] && continue
    echo "---- $name ----"
    grep -E "ERROR|SUMMARY|harness|Test unit written|==[0-9]+==|: the |runtime error" "$logs/$name.log" | head -20
  done
fi
exit $status
