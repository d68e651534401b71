#!/usr/bin/env bash
# The bash completion of qrlog: each case is a command line cut into words as
# bash cuts it (at blanks, "=" and ":"), the cursor on the last word, and the
# words the completion must offer, sorted.
set -uo pipefail
completion=$(realpath "${1:?the completion file}") || exit 1

cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
mkdir logs
touch access.log browse-1.txt crash-1.trap

compopt() { :; }  # only works while readline completes
# shellcheck source=/dev/null
source "$completion" || exit 1

failed=0
check() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qrlog "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [[ $got != "$expected" ]]; then
    echo "FAIL: $* -> \"$got\", expected \"$expected\""
    failed=1
  fi
}

# The first word: the commands, the window's files, the general options.
check "access.log browse-1.txt crash-1.trap logs split summary" qrlog ""
check "split summary" /usr/bin/qrlog-cli ""
check "summary" qrlog su
check "--crash-report --help --version" qrlog --
check "--help --version" qrlog-cli --
check "crash-1.trap logs" qrlog --crash-report ""
# The options of each command, each once.
check "--all-requests --format --out --period" qrlog split --
check "--all-requests --csv --encoding --filter --from --human --iso-dates --match --names --sort --to --wide" qrlog summary --by site --
check "--csv" qrlog summary --names --c
check "--all-requests --encoding --human --iso-dates --wide" qrlog summary --csv --names --by date --filter site = x --sort size --from 2008-01-04 --to = 2008-01-05 --match x --
# Values, after a blank or an "=".
check "days decades months weeks" qrlog split --period ""
check "days decades months weeks" qrlog split --period =
check "days decades" qrlog split --period = d
check "browse squid" qrlog split --out logs --format ""
check "logs" qrlog split --out ""
check "logs" qrlog split --out = l
check "address date site" qrlog summary --by ""
check "address= date= site=" qrlog summary --filter ""
check "" qrlog summary --filter site = ""
check "date host requests site size url" qrlog summary --sort ""
check "desc" qrlog summary --sort requests :
# A time or a search text is typed: nothing to offer.
check "" qrlog summary --from ""
check "" qrlog summary --match ""
check "KOI8-R KOI8-U" qrlog summary --encoding K
check "desc" qrlog summary --sort size :
check "desc" qrlog summary --sort size : d
# Files after the options, and after "--" even when they look like options.
check "access.log" qrlog summary --by site a
check "browse-1.txt" qrlog split --period days --out logs b
check "" qrlog summary -- --c

exit $failed
