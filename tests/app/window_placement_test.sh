#!/usr/bin/env bash
# The window as a window manager frames it: at start it is centred on the screen by its outer
# size, title bar and borders counted, and closing it by its close button ends the program.
# Runs the program on a private virtual X server with openbox; exits 77 (skipped) without them.
#   window_placement_test.sh path/to/vellora
set -euo pipefail
bin=$1
for tool in Xvfb openbox xwininfo xprop xdpyinfo xdotool wmctrl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# The private X server has no desktop session: keep the program off any session bus the machine
# may have (accessibility and the desktop theme look for one).
export DBUS_SESSION_BUS_ADDRESS=disabled:
pids=()
workdir=$(mktemp -d)
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$workdir"
}
trap cleanup EXIT

# The server picks a free display itself and names it.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$workdir/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$workdir/display" ] && break; sleep 0.1; done
[ -s "$workdir/display" ] || { echo "FAIL: the virtual X server did not start"; exit 1; }
DISPLAY=:$(head -n1 "$workdir/display")
export DISPLAY
openbox >/dev/null 2>&1 &
pids+=($!)
wm=0
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { wm=1; break; }
  sleep 0.1
done
[ "$wm" = 1 ] || { echo "FAIL: the window manager did not start"; exit 1; }

(cd "$workdir" && exec "$bin") &
app=$!
pids+=("$app")

win=""
for _ in $(seq 200); do
  win=$(xdotool search --name '^Vellora \(v\.[0-9.]+\)$' 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "FAIL: the window did not appear"; exit 1; }

read -r sw sh < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
# The outer rectangle: the client's place on the screen widened by the frame's extents.
outer() {
  local x y w h l r t b
  x=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ { print $NF }')
  y=$(xwininfo -id "$win" | awk '/Absolute upper-left Y/ { print $NF }')
  w=$(xwininfo -id "$win" | awk '/Width:/ { print $NF }')
  h=$(xwininfo -id "$win" | awk '/Height:/ { print $NF }')
  # Nothing until the window manager has framed the window.
  IFS=', ' read -r l r t b < <(xprop -id "$win" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p') || true
  echo "$((x - ${l:-0})) $((y - ${t:-0})) $((w + ${l:-0} + ${r:-0})) $((h + ${t:-0} + ${b:-0})) ${t:-0}"
}
centred() {
  local ox oy ow oh top
  read -r ox oy ow oh top < <(outer)
  [ "${top:-0}" -gt 0 ] || return 1  # not framed yet
  local dx=$(((ox) - (sw - ox - ow))) dy=$(((oy) - (sh - oy - oh)))
  [ "${dx#-}" -le 1 ] && [ "${dy#-}" -le 1 ]
}
ok=0
for _ in $(seq 100); do
  if centred; then ok=1; break; fi
  sleep 0.1
done
read -r ox oy ow oh top < <(outer)
echo "screen ${sw}x${sh}, window frame at $ox,$oy size ${ow}x${oh} (title bar and top border $top)"
[ "$ok" = 1 ] || { echo "FAIL: the window is not centred on the screen"; exit 1; }

wmctrl -i -c "$win"
for _ in $(seq 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
  echo "FAIL: the program did not end after its window was closed"
  exit 1
fi
rc=0
wait "$app" || rc=$?
[ "$rc" = 0 ] || { echo "FAIL: the program ended with status $rc"; exit 1; }
echo "PASS"
