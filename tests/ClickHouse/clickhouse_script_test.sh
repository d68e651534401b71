#!/usr/bin/env bash
# scripts/clickhouse: `run` with its variables, exit status and clean-up;
# `start` and `stop`, also over an earlier start; `serve` ended by SIGTERM and
# by SIGKILL; as this user and, when that is root, as another one.
# Skips (77) without clickhouse-server unless QRLOG_CLICKHOUSE_REQUIRED is set.
set -uo pipefail
script=$(realpath "${1:?the script}") || exit 1
if ! command -v clickhouse-server >/dev/null; then
  if [ -n "${QRLOG_CLICKHOUSE_REQUIRED:-}" ]; then
    echo "FAIL: clickhouse-server is not installed (scripts/clickhouse install)"
    exit 1
  fi
  echo "skipped: clickhouse-server is not installed (scripts/clickhouse install)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# The servers whose configuration lies under folder $1 (only looked up).
servers_of() { pgrep -f -- "--config-file=$1/" || true; }
wait_for() {
  local t
  for t in $(seq 600); do [ -e "$1" ] && return 0; sleep 0.1; done
  return 1
}
wait_gone() {
  local t
  for t in $(seq 100); do [ -z "$(servers_of "$1")" ] && return 0; sleep 0.05; done
  return 1
}
touch "$work/since"

# --- run: the variables, every server answering, https, the users, the
# cluster over both, the command's exit status, nothing left behind.
"$script" run -n 2 --quiet -- bash -c '
  set -eu
  echo "$QRLOG_CLICKHOUSE_DIR" >"$0/dir"
  q() { curl -sS --fail-with-body "$@"; }
  {
    q "$QRLOG_CLICKHOUSE_URL_1/?query=SELECT%201"
    q "http://127.0.0.1:$QRLOG_CLICKHOUSE_HTTP_PORT_2/?query=SELECT%202"
    q --cacert "$QRLOG_CLICKHOUSE_CA" "https://localhost:$QRLOG_CLICKHOUSE_HTTPS_PORT_2/?query=SELECT%203"
    q -u "$QRLOG_CLICKHOUSE_USER:$QRLOG_CLICKHOUSE_PASSWORD" "$QRLOG_CLICKHOUSE_URL_1/?query=SELECT%204"
    q -u "$QRLOG_CLICKHOUSE_USER:wrong" "$QRLOG_CLICKHOUSE_URL_1/?query=SELECT%205" || echo refused
    q "$QRLOG_CLICKHOUSE_URL_1/?user=$QRLOG_CLICKHOUSE_READER" --data-binary "CREATE TABLE x (n UInt8) ENGINE = Memory" ||
      echo read-only
    q "$QRLOG_CLICKHOUSE_URL_2" --data-binary \
      "CREATE TABLE one AS system.one ENGINE = Distributed($QRLOG_CLICKHOUSE_CLUSTER, system, one)"
    q "$QRLOG_CLICKHOUSE_URL_2/?query=SELECT%20count()%20FROM%20one"
    stat -c %U "$QRLOG_CLICKHOUSE_DIR/1/data"
  } >"$0/answers" 2>&1
  exit 7' "$work"
rc=$?
[ "$rc" -eq 7 ] || fail "run exited with $rc, not the command's 7"
user=$(id -un)
expected=$(printf '%s\n' 1 2 3 4 "Code: 193, e.displayText() = DB::Exception: Wrong password for user qrlog, e.what() = DB::Exception" \
  refused \
  "Code: 164, e.displayText() = DB::Exception: Cannot create table in readonly mode, e.what() = DB::Exception" \
  read-only 2 "$user")
diff <(echo "$expected") <(sed 's/^curl: (22).*//; /^$/d' "$work/answers") || fail "run: the answers differ"
dir=$(cat "$work/dir")
[ ! -e "$dir" ] || fail "run left $dir"
wait_gone "$dir" || fail "run left servers running: $(servers_of "$dir")"

# --- start and stop, a start over an earlier one, stop refusing a folder
# that is not its own.
d=$work/servers
"$script" start -n 1 --quiet "$d" || fail "start failed"
# shellcheck source=/dev/null
source "$d/servers.env"
first=$(servers_of "$d")
[ -n "$first" ] || fail "start: no server running after it returned"
[ "$(curl -sf "$QRLOG_CLICKHOUSE_URL_1/ping")" = "Ok." ] || fail "start: the server does not answer"
"$script" start -n 1 --quiet "$d" || fail "a start over an earlier one failed"
for pid in $first; do
  state=$(cat "/proc/$pid/stat" 2>/dev/null) && state=${state##*) } && [ "${state:0:1}" != Z ] &&
    fail "the earlier server $pid still runs"
done
source "$d/servers.env"
[ "$(curl -sf "$QRLOG_CLICKHOUSE_URL_1/ping")" = "Ok." ] || fail "the second start does not answer"
"$script" stop --quiet "$d" || fail "stop failed"
[ ! -e "$d" ] || fail "stop left $d"
wait_gone "$d" || fail "stop left servers running"
mkdir "$work/mine" && touch "$work/mine/keep"
"$script" stop --quiet "$work/mine" 2>/dev/null && fail "stop took a folder that is not its own"
[ -e "$work/mine/keep" ] || fail "stop removed a folder that is not its own"
"$script" start --quiet "$work/mine" 2>/dev/null && fail "start took a folder with other files"
[ -e "$work/mine/keep" ] || fail "start removed other files"

# --- serve: SIGTERM stops and removes; SIGKILL of the script still ends its servers.
for signal in TERM KILL; do
  d=$work/serve-$signal
  "$script" serve "$d" >"$work/serve.log" 2>&1 &
  spid=$!
  wait_for "$d/servers.env" || fail "serve ($signal): the servers did not start"
  [ -n "$(servers_of "$d")" ] || fail "serve ($signal): no server"
  kill -"$signal" "$spid"
  wait "$spid" 2>/dev/null
  wait_gone "$d" || fail "serve killed by SIG$signal left servers running: $(servers_of "$d")"
  if [ "$signal" = TERM ]; then
    [ ! -e "$d" ] || fail "serve stopped by SIGTERM left $d"
  fi
  rm -rf "$d"
done

# --- serve: what it prints; a server that ends by itself ends the others.
d=$work/serve-lost
"$script" serve -n 2 "$d" >"$work/serve.log" 2>&1 &
spid=$!
if wait_for "$d/servers.env"; then
  source "$d/servers.env"
  for text in "1: http://127.0.0.1:$QRLOG_CLICKHOUSE_HTTP_PORT_1" "https://localhost:$QRLOG_CLICKHOUSE_HTTPS_PORT_2" \
              "clickhouse-client --port $QRLOG_CLICKHOUSE_NATIVE_PORT_2" "password $QRLOG_CLICKHOUSE_PASSWORD" \
              "Distributed(qrlog_shards, db, t_local, rand())" "Ctrl-C stops them and removes $d"; do
    grep -qF -- "$text" "$work/serve.log" || fail "serve did not print \"$text\""
  done
  kill -KILL "$(cat "$d/1/pid")"
  wait "$spid"
  rc=$?
  [ "$rc" -eq 1 ] || fail "serve exited with $rc after a server ended"
  grep -q "a server stopped by itself" "$work/serve.log" || fail "serve did not say a server ended"
  wait_gone "$d" || fail "serve left servers running after one ended"
  [ ! -e "$d" ] || fail "serve left $d after a server ended"
else
  fail "serve -n 2: the servers did not start"
fi

# --- another user: as root, the same script run as nobody keeps everything
# its own.
if [ "$(id -u)" -eq 0 ]; then
  copy=$work/scripts
  mkdir -p "$copy"
  cp "$script" "$(dirname "$script")/deps" "$copy"/
  chmod -R a+rX "$work"
  out=$(env -u TMPDIR setpriv --reuid=nobody --regid=nogroup --clear-groups \
    bash "$copy/clickhouse" run -n 1 --quiet -- bash -c '
      curl -sS "$QRLOG_CLICKHOUSE_URL_1/?query=SELECT%20version()"
      id -un
      stat -c %U "$QRLOG_CLICKHOUSE_DIR/1/data" "$QRLOG_CLICKHOUSE_DIR/1/log/server.log"' 2>&1)
  expected=$(printf '%s\n' "$(clickhouse-client --version | grep -o '[0-9][0-9.]*[0-9]' | head -n 1)" nobody nobody nobody)
  [ "$out" = "$expected" ] || fail "as nobody: got \"$out\", expected \"$expected\""
fi

# Nothing of the package's own places was written.
for place in /var/lib/clickhouse /var/log/clickhouse-server /etc/clickhouse-server; do
  [ -d "$place" ] || continue
  changed=$(find "$place" -newer "$work/since" 2>/dev/null | head -n 3)
  [ -z "$changed" ] || fail "$place was written: $changed"
done

[ "$failed" -eq 0 ] && echo "clickhouse script: all checks passed"
exit "$failed"
