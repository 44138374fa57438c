#!/usr/bin/env bash
# The built man page reads with man -l and shows every command the program
# lists, with its options, and the hand-written section on the BBS directory.
#   man_page.sh TOLVANE PAGE
set -euo pipefail
tolvane=$1 page=$2
fail() { echo "$*" >&2; exit 1; }

shown=$(MANWIDTH=200 MANPAGER=cat man -l "$page" 2>&1) || fail "man -l $page failed: $shown"
commands=$("$tolvane" --help | awk '/^Subcommands:/ { listing = 1; next } listing && NF { print $1 }')
[[ -n $commands ]] || fail "tolvane --help lists no commands"
for command in $commands; do
  grep -q "^ *tolvane $command\$" <<<"$shown" || fail "the man page has no section for $command"
  for option in $("$tolvane" "$command" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$shown" || fail "the man page lacks $option of $command"
  done
done
for heading in NAME SYNOPSIS COMMANDS "THE BBS DIRECTORY" "EXIT STATUS"; do
  grep -q "^$heading" <<<"$shown" || fail "the man page has no $heading"
done
grep -q "tolvane init --empty" <<<"$shown" || fail "the man page does not say how to start a BBS directory"
# A door host acts on the exit status: each one the program gives is listed.
exits=$(awk '/^EXIT STATUS/ { on = 1; next } on && /^[A-Z]/ { on = 0 } on' <<<"$shown")
for status in 0 1 2 3; do
  grep -q "^ *$status\$\|^ *$status  " <<<"$exits" || fail "the man page's EXIT STATUS lacks $status"
done
