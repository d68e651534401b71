#!/usr/bin/env bash
# The real program on an X server of its own, driven with xdotool as a user
# drives it:
#   1. Ctrl+N, Ctrl+F (each typed twice) open "Names list editor" and
#      "Configuration..."; Ctrl+Shift+N turns "Show source names" on, and
#      SIGTERM closes the window with the settings saved;
#   2. a day typed into "From" after Ctrl+K and Tab shows the records
#      `summary --from` counts;
#   3. a load of a generated log through a FIFO whose writer stalls after
#      100,000 lines (so that the load is under way however fast the machine
#      reads) stops when Abort is clicked at its place on screen and
#      "Terminate loading?" is answered with a click on Yes;
#   4. SIGTERM during a load stops it, closes the window and saves;
#   5. Enter on the progress window and Y in "Terminate loading?" stop a
#      load as Abort and Yes do; Ctrl+Q closes the window and saves;
#   6. kill -SEGV: the crash report window comes up with the report that
#      PLog.log holds, and a click on its Abort ends the program by the signal.
# Windows are waited for by their titles, never by sleeping a guessed time.
#
#   tests/e2e/smoke.sh [BUILD_DIR]        (default: build)
#
# QRLOG_E2E_DISPLAY=:N   use that display (an Xvfb is started on it when none
#                        answers); without it a free display number is picked.
# QRLOG_E2E_LINES=N      lines of the generated log (default 3000000).
# QRLOG_E2E_SHOTS=DIR    screenshots of each step into DIR (needs ImageMagick).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
lines=${QRLOG_E2E_LINES:-3000000}
shots=${QRLOG_E2E_SHOTS:-}

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/deps installs it)" >&2; exit 1; }
done
[ -x "$build/app/qrlog" ] || { echo "e2e: $build/app/qrlog is not built" >&2; exit 1; }

work=$(mktemp -d /tmp/qrlog-e2e.XXXXXX)
xvfb_pid=""
app_pid=""
writer_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$writer_pid" ] && kill "$writer_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "e2e: FAILED: $*" >&2
  shot failure
  [ -f "$work/PLog.log" ] && sed 's/^/  PLog: /' "$work/PLog.log" >&2
  [ -f "$work/qrlog.out" ] && sed 's/^/  qrlog: /' "$work/qrlog.out" >&2
  exit 1
}
step() { echo "e2e: $*"; }
shot() {
  [ -n "$shots" ] && command -v import >/dev/null || return 0
  mkdir -p "$shots"
  import -window root "$shots/e2e-$1.png" 2>/dev/null || true
}

# ---- the X server
if [ -n "${QRLOG_E2E_DISPLAY:-}" ]; then
  export DISPLAY=$QRLOG_E2E_DISPLAY
  if ! xdotool getdisplaygeometry >/dev/null 2>&1; then
    Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    timeout 10 bash -c 'until xdotool getdisplaygeometry >/dev/null 2>&1; do sleep 0.05; done' ||
      fail "no X server on $DISPLAY"
  fi
else
  # Xvfb picks a free display and writes its number once it is ready.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  timeout 10 bash -c "until [ -s '$work/display' ]; do sleep 0.05; done" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
fi
unset QT_QPA_PLATFORM WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME
step "X server on $DISPLAY"

# ---- helpers
# The id of the visible window whose title matches the pattern, once it is
# there. Polled every 20 ms (xdotool's own --sync looks only twice a second,
# which a fast load may not leave time for).
wait_window() {
  local id="" deadline=$((SECONDS + 20))
  while [ -z "$id" ]; do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1) || true
    [ -n "$id" ] && break
    [ $SECONDS -lt $deadline ] || fail "no window titled /$1/"
    sleep 0.02
  done
  echo "$id"
}
wait_gone() {
  timeout 20 bash -c "while xdotool search --onlyvisible --name '$1' >/dev/null 2>&1; do sleep 0.05; done" ||
    fail "the window titled /$1/ stayed"
}
# Clicks at x, y of a window (pixels from its top left corner).
click_in() {
  local WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove --sync $((X + $2)) $((Y + $3)) click 1
}
geometry() {
  local WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$WIDTH $HEIGHT"
}
# The size of a window once it has kept it for half a second (a progress
# window fits itself to its text).
settled_geometry() {
  local last="" now same=0 deadline=$((SECONDS + 20))
  while [ $same -lt 5 ]; do
    now=$(geometry "$1")
    if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0 last=$now; fi
    [ $SECONDS -lt $deadline ] || fail "the window kept changing its size"
    sleep 0.1
  done
  echo "$last"
}
start_app() {
  (ulimit -c 0 && cd "$work" && exec ./qrlog "$@" >>"$work/qrlog.out" 2>&1) &
  app_pid=$!
}
# SIGTERM, then the program's exit code.
stop_app() {
  kill -TERM "$app_pid"
  local code=0
  timeout 30 tail --pid="$app_pid" -f /dev/null || fail "the program did not end after SIGTERM"
  wait "$app_pid" || code=$?
  app_pid=""
  return $code
}
# The value of the unsigned setting name in the saved settings file.
setting() {
  local at
  at=$(grep -obUaP "\\x$(printf '%02x' ${#1})\\x00$1" "$work/qrlog.zcfg" | head -n1 | cut -d: -f1)
  [ -n "$at" ] || fail "no $1 in the settings file"
  od -An -tu4 -j $((at + 2 + ${#1} + 1)) -N 4 "$work/qrlog.zcfg" | tr -d ' '
}
# The records the program log says the last load read.
records_read() {
  sed -n 's/.*Loaded ".*": \([0-9]*\) records read.*/\1/p' "$work/PLog.log" | tail -n1
}
# A FIFO that hands over the first lines of the log, then nothing until the
# reader stops (the writer ends as a sleep, killed at the next feed or at exit).
feed_stalling() {
  [ -n "$writer_pid" ] && kill "$writer_pid" 2>/dev/null || true
  rm -f "$fifo"
  mkfifo "$fifo"
  (head -n 100000 "$log" 2>/dev/null; exec sleep 300) >"$fifo" &
  writer_pid=$!
}
wait_load_logged() {
  timeout 30 bash -c "until grep -q 'records read' '$work/PLog.log' 2>/dev/null; do sleep 0.05; done" ||
    fail "the load never ended"
}

# A copy of the program: its settings and program log go beside it.
cp "$build/app/qrlog" "$work/qrlog"
main='^Log list viewer$'
progress='^Выполняется операция\.\.\.$'
box='/qrlog$'  # a question box is titled with the program's path

# ---- 1. shortcuts
step "shortcuts"
start_app
w=$(wait_window "$main")
for pair in "ctrl+n|Names list editor" "ctrl+f|Configuration..." \
            "ctrl+n|Names list editor" "ctrl+f|Configuration..."; do
  keys=${pair%%|*}
  shown=${pair#*|}
  title="^${shown//./\\.}\$"
  xdotool windowfocus --sync "$w"
  xdotool key "$keys"
  d=$(wait_window "$title")
  step "  $keys opened \"$shown\""
  shot "${keys/+/-}"
  xdotool windowfocus --sync "$d"
  xdotool key Escape
  wait_gone "$title"
done
xdotool windowfocus --sync "$w"
xdotool key ctrl+shift+n
stop_app || fail "the program ended with code $?"
[ "$(setting UseNames)" = 1 ] || fail "Ctrl+Shift+N did not turn \"Show source names\" on"
step "  ctrl+shift+n turned \"Show source names\" on; SIGTERM saved it"

# ---- a generated log
log=$work/access.e2e.log
if [ -x "$build/bench/gen_logs" ]; then
  "$build/bench/gen_logs" --format squid --lines "$lines" --seed 11 >"$log"
else
  awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++)
    printf "%d.%03d %d 10.0.%d.%d TCP_MISS/200 %d GET http://site%d.example/p%d.html - DIRECT/1.2.3.4 text/html\n",
      1199142000 + int(i / 20), i % 1000, i % 900, int(i / 250) % 250, i % 250, 100 + i % 9000, i % 3000, i }' >"$log"
fi
# ---- 2. a time range typed into "From"
step "a time range typed into \"From\""
ranged=$work/access.range.log
head -n 200000 "$log" >"$ranged"
day=$(date -d "@$(sed -n '100000{s/[. ].*//p;q}' "$ranged")" +%F)
: >"$work/PLog.log"
start_app "$ranged"
w=$(wait_window "$main")
wait_load_logged
xdotool windowfocus --sync "$w"
xdotool key ctrl+k Tab
xdotool type --delay 20 "$day"
xdotool key Return
timeout 20 bash -c "until grep -q 'Time range' '$work/PLog.log'; do sleep 0.05; done" ||
  fail "typing $day into \"From\" set no time range"
shot range
shown=$(sed -n 's/.*Time range \(.*\): \([0-9]*\) records$/\1|\2/p' "$work/PLog.log" | tail -n1)
expected=$("$work/qrlog" summary --from "$day" --csv "$ranged" 2>/dev/null | tail -n +2 | wc -l)
whole=$("$work/qrlog" summary --csv "$ranged" 2>/dev/null | tail -n +2 | wc -l)
[ "$expected" -gt 0 ] && [ "$expected" -lt "$whole" ] || fail "the day $day cuts nothing: $expected of $whole records"
[ "$shown" = "$day 00:00 .. |$expected" ] ||
  fail "the window shows \"${shown%%|*}\" with ${shown#*|} records; summary --from $day has $expected"
step "  \"From\" $day: $expected of $whole records, as summary --from gives"
stop_app || fail "the program ended with code $?"

# ---- 3. Abort
fifo=$work/access.fifo
step "load through a FIFO that stalls after 100000 of $lines lines, then Abort"
: >"$work/PLog.log"
feed_stalling
start_app "$fifo"
wait_window "$main" >/dev/null
p=$(wait_window "$progress")
read -r pw ph < <(settled_geometry "$p")
shot progress
# Abort: 75 x 25, centred, 2 pixels above the window's bottom.
click_in "$p" $((pw / 2)) $((ph - 2 - 12))
q=$(wait_window "$box")
shot question
read -r qw qh < <(geometry "$q")
# Yes and No: 82 x 23, 88 apart, centred, 10 pixels above the bottom; Yes first.
click_in "$q" $(((qw - (2 * 88 - 6)) / 2 + 41)) $((qh - 10 - 12))
wait_load_logged
read_lines=$(records_read)
shot aborted
[ -n "$read_lines" ] && [ "$read_lines" -gt 0 ] && [ "$read_lines" -lt "$lines" ] ||
  fail "the load did not stop early: ${read_lines:-no} records of $lines read"
step "  stopped after $read_lines of $lines records"
stop_app || fail "the program ended with code $?"

# ---- 4. SIGTERM during a load
step "SIGTERM during a load"
: >"$work/PLog.log"
rm -f "$work/qrlog.zcfg"
feed_stalling
start_app "$fifo"
wait_window "$progress" >/dev/null
stop_app || fail "the program ended with code $?"
read_lines=$(records_read)
[ -n "$read_lines" ] && [ "$read_lines" -lt "$lines" ] ||
  fail "the load was not stopped: ${read_lines:-no} records of $lines read"
[ -s "$work/qrlog.zcfg" ] || fail "the settings were not saved"
step "  closed after $read_lines of $lines records, settings saved"

# ---- 5. Enter, a letter and Ctrl+Q
step "Enter stops a load, Y answers \"Terminate loading?\", Ctrl+Q quits"
: >"$work/PLog.log"
rm -f "$work/qrlog.zcfg"
feed_stalling
start_app "$fifo"
w=$(wait_window "$main")
p=$(wait_window "$progress")
xdotool windowfocus --sync "$p"
xdotool key Return
q=$(wait_window "$box")
xdotool windowfocus --sync "$q"
xdotool key y
wait_load_logged
read_lines=$(records_read)
[ -n "$read_lines" ] && [ "$read_lines" -gt 0 ] && [ "$read_lines" -lt "$lines" ] ||
  fail "Enter and Y did not stop the load: ${read_lines:-no} records of $lines read"
xdotool windowfocus --sync "$w"
xdotool key ctrl+q
timeout 30 tail --pid="$app_pid" -f /dev/null || fail "Ctrl+Q did not close the window"
code=0
wait "$app_pid" || code=$?
app_pid=""
[ "$code" = 0 ] || fail "the program ended with code $code after Ctrl+Q"
[ -s "$work/qrlog.zcfg" ] || fail "Ctrl+Q closed without saving the settings"
step "  stopped after $read_lines of $lines records; Ctrl+Q closed the window, settings saved"

# ---- 6. a crash
step "kill -SEGV"
: >"$work/PLog.log"
start_app
wait_window "$main" >/dev/null
kill -SEGV "$app_pid"
crash=$(timeout 20 xdotool search --sync --onlyvisible --name '^Ошибка программы\.\.\.$' | head -n1) ||
  fail "no crash report window after kill -SEGV"
shot crash
# The report: complete, and naming the functions of the stack it was taken in.
report=$(sed 's/^[^:]*:[^:]*:[^:]*:[^:]*: //' "$work/PLog.log" |
  sed -n '/^Exception C0000005 /,/^End of exception report\.$/p')
grep -qx 'End of exception report\.' <<<"$report" || fail "no complete report in PLog.log"
grep -q "^Signal SIGSEGV sent by process $$ " <<<"$report" || fail "the report does not name the sender"
named=$(sed -n '/^Stack details:$/q; s/^Addr\[ *[0-9]*\]: .*: "\(.*\)" + [0-9A-F]*$/\1/p' <<<"$report" | sort -u | wc -l)
[ "$named" -ge 3 ] || fail "the report's stack names $named functions"
trap_copy=$work/crash-$app_pid.trap
[ "$(tail -n1 "$trap_copy" 2>/dev/null)" = "End of exception report." ] || fail "no complete copy in $trap_copy"
# Abort: the right column, second row from the bottom of the 200-pixel upper panel.
read -r cw _ < <(geometry "$crash")
click_in "$crash" $((cw - 83)) 156
code=0
timeout 20 tail --pid="$app_pid" -f /dev/null || fail "the program did not end after Abort"
wait "$app_pid" || code=$?
app_pid=""
[ "$code" = $((128 + 11)) ] || fail "the program ended with $code, not by SIGSEGV"
grep -q 'report viewer ended (3)' "$work/PLog.log" || fail "the viewer did not end by its Abort"
step "  the report window came up, PLog.log names $named functions, Abort ended the program by SIGSEGV"
step "passed"
