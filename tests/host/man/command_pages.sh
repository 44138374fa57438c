#!/usr/bin/env bash
# Each command the program lists has its page tolvane-COMMAND(1) beside
# tolvane(1), named after the command's help, with exactly the options and
# arguments of that help, and no page is left of a command the program does
# not list; tolvane(1) names every page in SEE ALSO; `cmake --install` puts
# them where man finds them.
#   command_pages.sh TOLVANE MAN1_DIR BUILD_DIR
set -euo pipefail
tolvane=$1 pages=$2 build=$3
fail() { echo "$*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The first words of a help section's entries, "-h,--help" as -h and --help:
# the lines that START matches, to the next heading at the left edge.
entries() {  # entries HEADING START < TEXT
  awk -v heading="$1" -v start="$2" '
    $0 ~ "^ *" heading "$" { on = 1; next }
    on && /^[^ ]/ { on = 0 }
    on && $0 ~ start { print $1 }' | tr ',' '\n' | sort
}
# A paragraph on one line, so that no line of it starts like an entry.
shown() { MANWIDTH=1000 MANPAGER=cat man -l "$1"; }

commands=$("$tolvane" --help | awk '/^Subcommands:/ { listing = 1; next } listing && NF { print $1 }')
[[ -n $commands ]] || fail "tolvane --help lists no commands"

see_also=$(shown "$pages/tolvane.1" | awk '/^SEE ALSO/ { on = 1; next } on && /^[A-Z]/ { on = 0 } on')
for command in $commands; do
  page=$pages/tolvane-$command.1
  [[ -f $page ]] || fail "no page tolvane-$command(1) in $pages"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
    fail "man cannot set tolvane-$command(1): $warnings"
  [[ -z $warnings ]] || fail "man warns of tolvane-$command(1): $warnings"
  help=$("$tolvane" "$command" --help)
  text=$(shown "$page")
  description=$(head -n 1 <<<"$help")
  description=${description%.}
  grep -qxF "       tolvane-$command - ${description,}" <<<"$text" ||
    fail "the NAME of tolvane-$command(1) is not its help's line: $(grep -A1 '^NAME' <<<"$text")"
  grep -q "^       tolvane $command " <<<"$text" || fail "the SYNOPSIS of tolvane-$command(1) is not tolvane $command"
  diff <(entries Options: '^  -' <<<"$help") <(entries OPTIONS '^       -' <<<"$text") >"$work/options.diff" ||
    fail "the options of tolvane-$command(1) (>) are not its help's (<): $(cat "$work/options.diff")"
  diff <(entries Positionals: '^  [A-Z]' <<<"$help") <(entries Positionals: '^       [A-Z]' <<<"$text") >"$work/arguments.diff" ||
    fail "the arguments of tolvane-$command(1) (>) are not its help's (<): $(cat "$work/arguments.diff")"
  [[ $(grep -A1 "^SEE ALSO" <<<"$text") == *"tolvane(1)"* ]] || fail "tolvane-$command(1) does not point to tolvane(1)"
  grep -q "tolvane-$command(1)" <<<"$see_also" || fail "the SEE ALSO of tolvane(1) does not name tolvane-$command(1)"
done

for page in "$pages"/tolvane-*.1; do
  command=${page##*/tolvane-}
  command=${command%.1}
  grep -qxF "$command" <<<"$commands" || fail "tolvane-$command(1) is the page of no command the program lists"
done

cmake --install "$build" --prefix "$work/tree" >/dev/null
for command in $commands; do
  found=$(MANPATH=$work/tree/share/man man -w "tolvane-$command" 2>&1) ||
    fail "man does not find the installed tolvane-$command(1): $found"
  cmp -s "$found" "$pages/tolvane-$command.1" || fail "the installed $found is not the page built"
done
