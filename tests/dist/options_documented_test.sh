#!/usr/bin/env bash
# Every option that qrlog --help names has its entry in the manual page and its
# word in the bash completion.
set -uo pipefail
cli=${1:?qrlog-cli} page=${2:?the manual page source} completion=${3:?the completion file}

options=$("$cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || { echo "FAIL: no options in $cli --help"; exit 1; }
failed=0
for option in $options; do
  # The page writes each "-" as "\-".
  grep -qF -- "${option//-/\\-}" "$page" || { echo "FAIL: $option is not in $page"; failed=1; }
  grep -qw -- "$option" "$completion" || { echo "FAIL: $option is not in $completion"; failed=1; }
done
echo "$(wc -w <<<"$options") options checked"
exit $failed
