#!/usr/bin/env bash
# Writes the man pages from the program's own help: tolvane(1), with the
# help of each command the program lists and the hand-written sections of
# tolvane.h2m beside this script, and beside it a page tolvane-COMMAND(1)
# for each of those commands, as help2man makes it from the command's help.
#   make_man_page.sh TOLVANE OUTPUT
# OUTPUT is tolvane(1); the commands' pages go into its folder.
set -euo pipefail
tolvane=$1 output=$2
here=$(cd "$(dirname "$0")" && pwd)
pages=$(dirname "$output")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Help text as roff: set as it is printed, with the characters that roff
# would take for its own escaped.
as_roff() { sed -e 's/\\/\\e/g' -e 's/^\./\\\&./' -e "s/^'/\\\\\&'/"; }

commands=$("$tolvane" --help | awk '/^Subcommands:/ { listing = 1; next } listing && NF { print $1 }')
[[ -n $commands ]] || { echo "make_man_page.sh: $tolvane --help lists no commands" >&2; exit 1; }
version=$("$tolvane" --version | awk 'NR == 1 { print $2 }')
[[ -n $version ]] || { echo "make_man_page.sh: $tolvane --version names no version" >&2; exit 1; }

# The whatis line of a command's page: its line in the program's help, as
# a NAME section has it (no capital, no full stop).
page_name() {
  local description
  description=$("$tolvane" "$1" --help | head -n 1)
  description=${description%.}
  echo "${description,}"
}

mkdir -p "$pages"
# A command renamed or dropped leaves no page of its old name behind.
rm -f "$pages"/tolvane-*.1
printf '[SEE ALSO]\n.BR tolvane (1)\n' >"$work/command.h2m"
for command in $commands; do
  # help2man names the page after the program it runs.
  printf '#!/bin/sh\nexec %q %q "$@"\n' "$tolvane" "$command" >"$work/tolvane-$command"
  chmod +x "$work/tolvane-$command"
  help2man --no-info --section 1 --name "$(page_name "$command")" --version-string "$version" \
    --include "$work/command.h2m" --output "$pages/tolvane-$command.1.new" "$work/tolvane-$command"
  mv "$pages/tolvane-$command.1.new" "$pages/tolvane-$command.1"
done

{
  echo "[COMMANDS]"
  for command in $commands; do
    echo ".SS \"tolvane $command\""
    echo "Its page is"
    echo ".BR tolvane\\-$command (1)."
    echo ".PP"
    echo ".nf"
    "$tolvane" "$command" --help | as_roff
    echo ".fi"
  done
  # The commands' pages first; tolvane.h2m ends the list.
  echo "[SEE ALSO]"
  for command in $commands; do
    echo ".BR tolvane\\-$command (1),"
  done
} >"$work/commands.h2m"

help2man --no-info --section 1 --name "run the TOLVANE download-ratio module for the callers of a BBS directory" \
  --include "$work/commands.h2m" --include "$here/tolvane.h2m" --output "$output.new" "$tolvane"
mv "$output.new" "$output"
