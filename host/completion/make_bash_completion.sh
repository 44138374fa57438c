#!/usr/bin/env bash
# Writes the bash completion of tolvane from the program's own help: the
# commands `tolvane --help` lists and, for each, the options its --help
# shows, with the choices of those that take one of a few words.
#   make_bash_completion.sh TOLVANE OUTPUT
set -euo pipefail
tolvane=$1 output=$2

commands=$("$tolvane" --help | awk '/^Subcommands:/ { listing = 1; next } listing && NF { print $1 }')
[[ -n $commands ]] || { echo "make_bash_completion.sh: $tolvane --help lists no commands" >&2; exit 1; }

# One line per option of a command's help: NAMES KIND [CHOICES...], KIND
# being flag, file, word (choices follow) or value. CLI11 prints an option
# as "  -h,--help  Text" or "  --name TYPE[:{a,b}][=default]  Text", the
# text after two spaces or on the next line.
options_of() {
  "$tolvane" "$1" --help | awk '
    /^[A-Za-z].*:$/ { section = $0; next }
    section == "Options:" && /^  -/ {
      line = substr($0, 3)
      cut = index(line, "  "); if (cut) line = substr(line, 1, cut - 1)
      names = line; sub(/ .*/, "", names); gsub(/,/, " ", names)
      type = line; if (!sub(/^[^ ]+ /, "", type)) type = ""
      if (type == "") { print names "\tflag"; next }
      if (match(type, /:\{[^}]*\}/)) {
        choices = substr(type, RSTART + 2, RLENGTH - 3); gsub(/,/, " ", choices)
        print names "\tword\t" choices; next
      }
      if (type ~ /^(FILE|PATH)/) { print names "\tfile"; next }
      print names "\tvalue"
    }'
}

mkdir -p "$(dirname "$output")"
{
  echo "# bash completion for tolvane, made from its help at build time."
  echo "_tolvane() {"
  echo '  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i'
  echo '  for ((i = 1; i < COMP_CWORD; i++)); do'
  echo '    [[ ${COMP_WORDS[i]} == -- ]] && return 0'
  echo '    [[ -z $command && ${COMP_WORDS[i]} != -* ]] && command=${COMP_WORDS[i]}'
  echo '  done'
  echo '  if [[ -z $command ]]; then'
  echo "    COMPREPLY=(\$(compgen -W \"$(echo $commands) --help --version\" -- \"\$cur\"))"
  echo '    return 0'
  echo '  fi'
  echo '  local options= values='
  echo '  case $command in'
  for command in $commands; do
    table=$(options_of "$command")
    [[ -n $table ]] || { echo "make_bash_completion.sh: tolvane $command --help shows no options" >&2; exit 1; }
    all=$(cut -f1 <<<"$table" | tr '\n' ' ')
    echo "    $command)"
    echo "      options=\"${all% }\""
    echo '      case $prev in'
    while IFS=$'\t' read -r names kind choices; do
      pattern=${names// /|}
      case $kind in
        word) echo "        $pattern) COMPREPLY=(\$(compgen -W \"$choices\" -- \"\$cur\")); return 0 ;;" ;;
        file) echo "        $pattern) COMPREPLY=(\$(compgen -f -- \"\$cur\")); compopt -o filenames; return 0 ;;" ;;
        # Some other value (a name, a number, a connection text): the
        # user types it.
        value) echo "        $pattern) return 0 ;;" ;;
      esac
    done <<<"$table"
    echo '      esac'
    echo '      ;;'
  done
  echo '  esac'
  echo '  if [[ $cur == -* ]]; then'
  echo '    COMPREPLY=($(compgen -W "$options" -- "$cur"))'
  echo '  else'
  echo '    COMPREPLY=($(compgen -d -- "$cur")); compopt -o filenames'
  echo '  fi'
  echo "}"
  echo "complete -F _tolvane tolvane"
} >"$output.new"
mv "$output.new" "$output"
