#!/usr/bin/env bash
# Makes the seed corpora with the real tools: ntsim create's machines (their
# partition tables, boot sectors and hives), mkfs.fat and mtools volumes, and
# the batch files, boot.ini and machine.ini the programs write. Run from the
# top of the tree after a build: fuzz/make_seeds.sh [BUILD]. Seeds are
# replaced; the inputs of faults found (corpus/*/crash-*) stay.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
ntsim=$build/tools/ntsim/ntsim
pack=${FUZZ_PACK:-$build/fuzz/fuzz_pack}
export MTOOLS_SKIP_CHECK=1 PATH=$PATH:/usr/sbin:/sbin
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
corpus=$here/corpus

fresh() {
  mkdir -p "$corpus/$1"
  rm -f "$corpus/$1"/seed-*
}

# ---- machines: partition tables and hives ----
fresh partition_chain
fresh hive
for layout in empty fat mixed handover demo; do
  "$ntsim" create "$tmp/m-$layout" --layout "$layout" >/dev/null
  for img in "$tmp/m-$layout"/disks/*.img; do
    "$pack" --signed "$img" > "$corpus/partition_chain/seed-$layout-$(basename "$img" .img)"
  done
  # The hives live in C:, the first partition of disk 0.
  start=$(sfdisk -d "$tmp/m-$layout/disks/disk0.img" 2>/dev/null | sed -n 's/.*start= *\([0-9]*\).*/\1/p' | head -1 || true)
  if [ -n "$start" ]; then
    for h in system software; do
      mcopy -n -i "$tmp/m-$layout/disks/disk0.img@@$((start * 512))" "::/WINNT/SYSTEM32/CONFIG/$h" \
        "$corpus/hive/seed-$layout-$h" 2>/dev/null || true
    done
  fi
done

# ---- FAT volumes ----
# files NAME...: a tree of small files, long names, a label, a deleted file
# and a fragmented one in the volume image NAME.
files() {
  local img=$1 i
  mmd -i "$img" ::/DIR ::/DIR/SUB "::/Long directory name" ::/DIR/SUB/DEEP
  for i in 1 2 3 4 5; do
    head -c $((i * 700)) /dev/urandom > "$tmp/f$i"
    mcopy -i "$img" "$tmp/f$i" "::/FILE$i.BIN"
  done
  mcopy -i "$img" "$tmp/f2" "::/DIR/SUB/A file with a long name.txt"
  mcopy -i "$img" "$tmp/f1" "::/DIR/SUB/DEEP/X.TXT"
  mdel -i "$img" ::/FILE2.BIN ::/FILE4.BIN
  head -c 5000 /dev/urandom > "$tmp/big"
  mcopy -i "$img" "$tmp/big" ::/FRAG.BIN
  mlabel -i "$img" ::SEEDVOL
  mattrib -i "$img" +h +s ::/FILE5.BIN
}
fat() {  # NAME SECTORS MKFS-OPTIONS...
  local name=$1 sectors=$2
  shift 2
  rm -f "$tmp/$name.img"
  mkfs.fat -C -h 63 -g 255/63 -i 12345678 -n SEEDVOL "$@" "$tmp/$name.img" $((sectors / 2)) >/dev/null 2>&1
}
# Few clusters: the check's cost grows with them. FAT16 starts at 4085, and
# FAT32 is made below its usual minimum, which mkfs.fat allows.
# FAT32 is made below its usual minimum too, which mkfs.fat allows, but
# mtools cannot fill such a volume: the one with files has the full count.
fat fat12 2880 -F 12 -s 4 && files "$tmp/fat12.img"
fat fat12-big 16002 -F 12 -s 8 && files "$tmp/fat12-big.img"
fat fat16 4400 -F 16 -s 1 && files "$tmp/fat16.img"
fat fat16-root 4600 -F 16 -s 1 -r 1024 && files "$tmp/fat16-root.img"
fat fat32 6000 -F 32 -s 2
fat fat32-files 67000 -F 32 -s 1 && files "$tmp/fat32-files.img"
for t in fat_volume fat_check fat_check_fix; do
  fresh $t
  for v in fat12 fat12-big fat16 fat16-root fat32 fat32-files; do "$pack" "$tmp/$v.img" > "$corpus/$t/seed-$v"; done
done

# fat_layout: four bytes of the target in front of the volume.
fresh fat_layout
target() {  # NAME VOLUME CLUSTER-SHIFT TYPE ROOT/16 QUARTERS-1
  { printf "\\x$(printf %02x "$3")\\x$(printf %02x "$4")\\x$(printf %02x "$5")\\x$(printf %02x "$6")"
    "$pack" "$tmp/$2.img"; } > "$corpus/fat_layout/seed-$1"
}
target fat12-grow fat12-big 3 1 32 7
target fat12-cluster-x2 fat12-big 4 1 32 3
target fat16-shrink fat16 0 2 32 2
target fat16-cluster-x2 fat16-root 1 2 64 3
target fat16-root-1536 fat16 0 2 96 3
target fat16-to-fat32 fat16 0 3 0 3
target fat32-to-fat16 fat32 0 2 32 3
target fat32-files-to-fat16 fat32-files 1 2 32 3
