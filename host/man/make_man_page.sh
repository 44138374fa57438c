#!/usr/bin/env bash
# Writes the man page tolvane(1) from the program's own help: the help of
# the program and of each command it lists, and the hand-written sections of
# tolvane.h2m beside this script.
#   make_man_page.sh TOLVANE OUTPUT
set -euo pipefail
tolvane=$1 output=$2
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Help text as roff: set as it is printed, with the characters that roff
# would take for its own escaped.
as_roff() { sed -e 's/\\/\\e/g' -e 's/^\./\\\&./' -e "s/^'/\\\\\&'/"; }

commands=$("$tolvane" --help | awk '/^Subcommands:/ { listing = 1; next } listing && NF { print $1 }')
[[ -n $commands ]] || { echo "make_man_page.sh: $tolvane --help lists no commands" >&2; exit 1; }
{
  echo "[COMMANDS]"
  for command in $commands; do
    echo ".SS \"tolvane $command\""
    echo ".nf"
    "$tolvane" "$command" --help | as_roff
    echo ".fi"
  done
} >"$work/commands.h2m"

mkdir -p "$(dirname "$output")"
help2man --no-info --section 1 --name "run the TOLVANE download-ratio module for the callers of a BBS directory" \
  --include "$work/commands.h2m" --include "$here/tolvane.h2m" --output "$output.new" "$tolvane"
mv "$output.new" "$output"
