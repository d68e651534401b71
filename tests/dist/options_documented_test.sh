#!/usr/bin/env bash
# The manual page and the bash completion name what qrlog --help names: every
# option of --help is in the page and in the completion; the page's option
# entries of each command are that command's --help options, no more and no
# fewer; and the commands are the same in --help, the page and the completion.
set -uo pipefail
cli=${1:?qrlog-cli} page=${2:?the manual page source} completion=${3:?the completion file}

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
options_in() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
# Words one a line, joined by blanks (xargs would run echo on them).
join() { sort -u | tr '\n' ' ' | sed 's/ *$//'; }

help=$("$cli" --help)
options=$(options_in <<<"$help")
[ -n "$options" ] || { echo "FAIL: no options in $cli --help"; exit 1; }
for option in $options; do
  # The page writes each "-" as "\-".
  grep -qF -- "${option//-/\\-}" "$page" || fail "$option is not in $page"
  grep -qw -- "$option" "$completion" || fail "$option is not in $completion"
done
echo "$(wc -w <<<"$options") options of --help in the page and the completion"

# The options the page gives an entry (".TP" then ".B \-\-name" or ".BI \-\-name ...")
# in the subsection that starts with ".SS $1", up to the next subsection or section.
page_entries() {
  sed 's/\\-/-/g' "$page" | awk -v section="$1" '
    /^\.S[SH] / { inside = ($0 == ".SS " section) ; next }
    inside && previous == ".TP" { print }
    { previous = $0 }' | options_in
}

commands=$(sed -n 's/^ *\(usage: \)\{0,1\}qrlog \([a-z][a-z]*\) .*/\2/p' <<<"$help" | join)
[ "$commands" = "split summary" ] || fail "the commands of --help are \"$commands\""
page_commands=$(sed -n '/^\.SH COMMANDS/,/^\.SH /s/^\.SS \([a-z][a-z]*\)$/\1/p' "$page" | join)
[ "$page_commands" = "$commands" ] || fail "the page's commands are \"$page_commands\", --help's \"$commands\""
# What the completion offers as the first word of qrlog-cli.
completion_commands=$(bash -c 'compopt() { :; }; source "$1"; COMP_WORDS=(qrlog-cli ""); COMP_CWORD=1
                               _qrlog qrlog-cli "" qrlog-cli; printf "%s\n" "${COMPREPLY[@]}"' - "$completion" | join)
[ "$completion_commands" = "$commands" ] || fail "the completion's commands are \"$completion_commands\""

for command in $commands; do
  own=$("$cli" "$command" --help | options_in | grep -vx -- --help | join)
  entries=$(page_entries "$command" | join)
  [ "$entries" = "$own" ] || fail "$command: the page has \"$entries\", $command --help \"$own\""
  completed=$(bash -c 'source "$1"; _qrlog_options "$2"' - "$completion" "$command" | tr ' ' '\n' | join)
  [ "$completed" = "$own" ] || fail "$command: the completion has \"$completed\", $command --help \"$own\""
done
# The options of no command: the page's "Other options".
general=$( (comm -23 <(options_in <<<"$help") <(for c in $commands; do "$cli" "$c" --help | options_in; done | sort -u)
           echo --help) | join)
others=$(page_entries "Other options" | join)
[ "$others" = "$general" ] || fail "the page's other options are \"$others\", --help's \"$general\""
echo "commands: $commands; general options: $general"
exit $failed
