#!/usr/bin/env bash
# The programs as `cmake --install` puts them: stripped of their symbol tables
# and debug information, and still named in a crash report, whose call stack
# takes qrlog's functions from the linker map installed in lib/qrlog/: main,
# which the stripped program's dynamic symbols do not hold, is named with the
# map and not without it.
#   tests/dist/installed_test.sh BUILD_DIR SAMPLE_LOG
set -uo pipefail
build=$(realpath "${1:?the build folder}") sample=$(realpath "${2:?a log to load}")
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/install.out" || { cat "$work/install.out"; exit 1; }
for program in qrlog qrlog-cli; do
  installed=$stage/usr/bin/$program
  [ -x "$installed" ] || { fail "$program is not installed"; continue; }
  sections=$(readelf -S -W "$installed" | grep -oE '\.symtab|\.debug_[a-z]+' | sort -u | xargs)
  [ -z "$sections" ] || fail "$program keeps $sections"
  built=$(find "$build/app" -name "$program" -type f -perm -u+x | head -n1)
  echo "$program: $(stat -c %s "$installed") bytes installed, $(stat -c %s "$built") built"
done
map=$stage/usr/lib/qrlog/qrlog.map
[ -s "$map" ] || fail "no linker map in /usr/lib/qrlog"

# The names the crash report of a kill -SEGV gives qrlog's own frames, one a line.
crash_names() {
  find "$stage" "$work/state" -name PLog.log -delete 2>/dev/null
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" \
    XDG_STATE_HOME="$work/state" "$stage/usr/bin/qrlog" "$sample" </dev/null >"$work/qrlog.out" 2>&1 &
  pid=$!
  local log= i
  # The window has loaded the log: its event loop runs.
  for ((i = 0; i < 300; ++i)); do
    log=$(find "$stage" "$work/state" -name PLog.log 2>/dev/null | head -n1)
    [ -n "$log" ] && grep -q ' records read' "$log" && break
    sleep 0.1
  done
  kill -SEGV "$pid"
  local code=0
  wait "$pid" || code=$?
  pid=
  [ "$code" = 139 ] || fail "the installed program ended with $code, not by SIGSEGV"
  grep -q 'End of exception report\.' "$log" || fail "no crash report in PLog.log"
  sed -n '/^Stack details:$/q; s/.*Addr\[ *[0-9]*\]: .* "qrlog"+[0-9A-F]* at [^:]*: "\(.*\)" + [0-9A-F]*$/\1/p' "$log" |
    sort -u
}

named=$(crash_names)
echo "with the map, qrlog's frames are named: $(xargs <<<"$named")"
grep -qx main <<<"$named" || fail "the report does not name main"
mv "$map" "$work/qrlog.map"
unnamed=$(crash_names)
# The dynamic symbols may name a frame after a neighbour the program exports; never main.
if grep -qx main <<<"$unnamed"; then fail "without the map main is named all the same: the test proves nothing"; fi
exit $failed
