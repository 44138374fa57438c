#!/usr/bin/env bash
# The bash completion offers every command of `tolvane --help` and every
# option of each command's help, the choices of an option that takes one of
# a few words, and directories where a command takes DIR.
#   bash_completion.sh TOLVANE COMPLETION
set -euo pipefail
tolvane=$1 completion=$2
# shellcheck source=/dev/null
source "$completion"
fail() { echo "$*" >&2; exit 1; }

# The words offered for the command line "$@", the last word being completed.
offered() {
  COMP_WORDS=(tolvane "$@")
  COMP_CWORD=$(($# ))
  COMPREPLY=()
  _tolvane 2>/dev/null
  printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "
}
has() { [[ " $1 " == *" $2 "* ]]; }

commands=$("$tolvane" --help | awk '/^Subcommands:/ { l = 1; next } l && NF { print $1 }')
[[ -n $commands ]] || fail "tolvane --help lists no commands"
got=$(offered "")
for command in $commands; do
  has "$got" "$command" || fail "\"tolvane \" does not offer $command: $got"
  got_options=$(offered "$command" --)
  # Every long option in the first column of the command's help.
  for option in $("$tolvane" "$command" --help | grep -oE '^  (-[a-z],)?--[a-z][a-z-]*' | sed 's/.*--/--/'); do
    has "$got_options" "$option" || fail "\"tolvane $command --\" does not offer $option: $got_options"
  done
done

while IFS='|' read -r line expected; do
  read -ra words <<<"$line"
  [[ $line == *" " ]] && words+=("")
  got=$(offered "${words[@]}")
  [[ $got == "$expected" ]] || fail "\"tolvane $line\" offers \"$got\", not \"$expected\""
done <<'CASES'
au|audit
run x --screen |ansi bbs plain raw
audit x --only a|all at-risk
messages x --format c|csv
run x --user |
run x -- --scr|
CASES

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bbs-one" "$work/bbs-two"
touch "$work/bbs-file"
got=$(offered check "$work/bbs-")
[[ $got == "$work/bbs-one $work/bbs-two" ]] || fail "DIR offers \"$got\", not the two directories"
got=$(offered check x --ini "$work/bbs-f")
[[ $got == "$work/bbs-file" ]] || fail "--ini offers \"$got\", not the file"
