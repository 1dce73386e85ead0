#!/bin/sh
# Runs ardentix on a machine in a window of a virtual display, keeps a
# picture of its main window, and closes it through its own menu.
#   tools/ardentix-window.sh ARDENTIX MACHINE PICTURE
# Exits with the program's status (124 when its window never came).
set -u
bin=$1 machine=$2 picture=$3
display=:$(( 90 + $$ % 400 ))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "${runtime:-}"' EXIT
export DISPLAY=$display
i=0
until xwininfo -root >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -gt 100 ] && exit 125; sleep 0.1
done
runtime=$(mktemp -d)
here=$(cd "$(dirname "$0")/.." && pwd)
QT_QPA_PLATFORM=xcb NTSIM_MACHINE=$machine XDG_RUNTIME_DIR=$runtime \
  LSAN_OPTIONS="suppressions=$here/ui/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}" "$bin" &
app=$!
win=
i=0
while [ -z "$win" ]; do
  i=$((i + 1))
  if [ $i -gt 300 ] || ! kill -0 $app 2>/dev/null; then kill $app 2>/dev/null; exit 124; fi
  sleep 0.1
  win=$(xdotool search --name '^Ardentix 3\.0' 2>/dev/null | head -n 1)
done
sleep 1.5
import -window "$win" "$picture"
xdotool windowfocus --sync "$win" 2>/dev/null
xdotool key --clearmodifiers alt+g
sleep 0.5
xdotool key x
wait $app
