#!/usr/bin/env bash
# The built man page reads with man -l and shows every command the program
# lists, with its options, a description that leads to each of them, and the
# hand-written section on the BBS directory.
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
for heading in NAME SYNOPSIS DESCRIPTION COMMANDS "THE BBS DIRECTORY" ENVIRONMENT "EXIT STATUS"; do
  grep -q "^$heading" <<<"$shown" || fail "the man page has no $heading"
done
grep -q "tolvane init --empty" <<<"$shown" || fail "the man page does not say how to start a BBS directory"
# The hand-written description leads to each job a sysop comes for, its
# paragraphs on one line each so that no word is broken.
description=$(MANWIDTH=1000 MANPAGER=cat man -l "$page" | awk '/^DESCRIPTION/ { on = 1; next } on && /^[A-Z]/ { on = 0 } on')
for named in "tolvane import" "tolvane door" "tolvane serve" "tolvane check" PostgreSQL tolvane.conf; do
  grep -qF "$named" <<<"$description" || fail "the man page's DESCRIPTION does not name $named"
done
# A door host acts on the exit status: each one the program gives is listed.
exits=$(awk '/^EXIT STATUS/ { on = 1; next } on && /^[A-Z]/ { on = 0 } on' <<<"$shown")
for status in 0 1 2 3; do
  grep -q "^ *$status\$\|^ *$status  " <<<"$exits" || fail "the man page's EXIT STATUS lacks $status"
done
