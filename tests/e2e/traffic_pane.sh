#!/usr/bin/env bash
# The traffic pane on an X server of its own (tests/app/TrafficPaneShow.cpp),
# driven with xdotool as a user drives it: the mouse over a bucket shows its
# tooltip, a drag across the chart gives the range of the buckets it crossed,
# a double-click clears it, and a click on the second tab shows the heatmap.
# Screenshots of each step go into the build folder (shot-traffic-*.png) when
# ImageMagick's import is there.
#
#   tests/e2e/traffic_pane.sh [BUILD_DIR]        (default: build)
#
# Without Xvfb or xdotool it skips (exit 77), unless QRLOG_E2E_REQUIRED is set.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
show=$build/tests/app/traffic_pane_show

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "traffic e2e: $tool is missing (scripts/deps installs it)" >&2
    [ -n "${QRLOG_E2E_REQUIRED:-}" ] && exit 1
    exit 77
  fi
done
[ -x "$show" ] || { echo "traffic e2e: $show is not built" >&2; exit 1; }

# A real log of some four days (hourly buckets) when the shared logs are
# there, else the sample (daily buckets).
log=../shared/data/squid-real/modern-2025-squid5-intercept-parent_ZTBank.log
[ -f "$log" ] || log=samples/access.sample.log

work=$(mktemp -d /tmp/qrlog-traffic-e2e.XXXXXX)
xvfb_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "traffic e2e: FAILED: $*" >&2
  [ -f "$work/out" ] && sed 's/^/  pane: /' "$work/out" >&2
  exit 1
}
shot() {
  command -v import >/dev/null || return 0
  import -window root "$build/shot-traffic-$1.png" 2>/dev/null || true
  echo "traffic e2e:   screenshot $build/shot-traffic-$1.png"
}
# Waits until the pane's output has a line matching $1; prints the last such line.
wait_line() {
  timeout 10 bash -c "until grep -q '$1' '$work/out'; do sleep 0.05; done" || fail "no \"$1\" from the pane"
  grep "$1" "$work/out" | tail -n1
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
timeout 10 bash -c "until [ -s '$work/display' ]; do sleep 0.05; done" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME

# UTC: every bucket of a unit is as long as the next, so the script can count them.
TZ=UTC "$show" "$log" >"$work/out" 2>"$work/err" &
app_pid=$!
read -r _ px py pw ph buckets first unit <<<"$(wait_line '^shown ')"
window=$(xdotool search --sync --name '^Traffic$' | head -n1)
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y of the window
echo "traffic e2e: $log: $buckets buckets of $unit s in a plot of ${pw}x$ph at ($px,$py)"
[ "$buckets" -gt 4 ] || fail "too few buckets to drag across"

# The middle of bucket i on the screen.
bucket_x() { echo $((X + px + (2 * $1 + 1) * pw / (2 * buckets))); }
mid_y=$((Y + py + ph / 2))
local_time() { TZ=UTC date -d "@$1" '+%Y-%m-%d %H:%M:%S'; }

xdotool mousemove --sync "$(bucket_x 2)" "$mid_y"
xdotool mousemove --sync "$(bucket_x 2)" $((mid_y + 1))
sleep 0.3  # the tooltip paints
shot tooltip

a=$((buckets / 4)) b=$((buckets * 3 / 4))
xdotool mousemove --sync "$(bucket_x "$a")" "$mid_y" mousedown 1
for i in 1 2 3 4 5 6; do
  xdotool mousemove --sync $(($(bucket_x "$a") + ($(bucket_x "$b") - $(bucket_x "$a")) * i / 6)) "$mid_y"
done
xdotool mouseup 1
range=$(wait_line '^range ')
expected="range $(local_time $((first + a * unit))) $(local_time $((first + (b + 1) * unit)))"
[ "$range" = "$expected" ] || fail "the drag over buckets $a to $b gave \"$range\", not \"$expected\""
echo "traffic e2e: a drag over buckets $a to $b: $range"
shot range

xdotool mousemove --sync "$(bucket_x 1)" "$mid_y" click --repeat 2 --delay 40 1
wait_line '^cleared' >/dev/null
echo "traffic e2e: a double-click cleared it"

# The second tab, right of the first on the tab bar above the chart.
read -r _ tx ty <<<"$(grep '^tab ' "$work/out" | tail -n1)"
xdotool mousemove --sync $((X + tx)) $((Y + ty)) click 1
wait_line '^current 1' >/dev/null
echo "traffic e2e: a click on the second tab showed the heatmap"
xdotool mousemove --sync $((X + px + pw / 2)) $((Y + py + ph / 2))
sleep 0.3
shot heatmap
kill -0 "$app_pid" || fail "the pane is gone"
echo "traffic e2e: passed"
