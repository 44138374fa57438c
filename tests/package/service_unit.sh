#!/usr/bin/env bash
# The unit tolvane-serve@.service: systemd takes it as it is for an instance
# whose directory has a space in its name, rates its hardening as OK (2.0
# at most), and its command runs `tolvane serve` for that directory, with
# the listen address, and the token file once systemd hands one over.
#   service_unit.sh UNIT_FILE
set -euo pipefail
unit=$1
fail() { echo "$*" >&2; exit 1; }
if ! command -v systemd-analyze >/dev/null; then
  [[ ${CI:-} == true ]] && fail "systemd-analyze is missing (package systemd)"
  echo "service_unit.sh: no systemd-analyze (skipped)"; exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$unit" "$work/tolvane-serve@.service"
instance='tolvane-serve@srv-my\x20bbs.service'   # systemd-escape --path "/srv/my bbs"
ln -s tolvane-serve@.service "$work/$instance"
out=$(cd "$work" && systemd-analyze verify --man=no "$work/$instance" 2>&1) || fail "systemd-analyze verify: $out"
[[ -z $out ]] || fail "systemd-analyze verify finds: $out"
out=$(cd "$work" && systemd-analyze security --offline=yes --threshold=20 "$work/$instance" 2>&1) ||
  fail "the unit's exposure is above 2.0: $(tail -n 3 <<<"$out")"

# The command line as systemd runs it: %f is the directory, $NAME and
# ${NAME} the unit's environment (empty when unset), $$ a $ left for the
# shell; the program is a stand-in that writes out its arguments.
cat >"$work/tolvane" <<'SH'
#!/bin/sh
for word in "$@"; do printf '[%s]' "$word"; done
SH
chmod +x "$work/tolvane"
command=$(sed -n 's/^ExecStart=//p' "$unit")
listen=$(sed -n 's/^Environment=TOLVANE_SERVE_LISTEN=//p' "$unit")
[[ -n $command && -n $listen ]] || fail "the unit has no ExecStart or no TOLVANE_SERVE_LISTEN"
command=$(TOLVANE_SERVE_LISTEN=$listen perl -pe 's/\$\$/\x01/g; s/\$\{(\w+)\}|\$(\w+)/$ENV{$1 \/\/ $2} \/\/ ""/ge; s/\x01/\$/g' <<<"$command")
command=${command//'%f'/'"/srv/my bbs"'}
command=${command//'/usr/bin/tolvane'/"$work/tolvane"}
eval "words=($command)"
got=$(env -i TOLVANE_SERVE_LISTEN="$listen" "${words[@]}")
[[ $got == "[serve][/srv/my bbs][--listen][127.0.0.1:8080]" ]] || fail "without a token it runs $got"
got=$(env -i TOLVANE_SERVE_LISTEN="$listen" CREDENTIALS_DIRECTORY="/run/credentials/$instance" "${words[@]}")
[[ $got == "[serve][/srv/my bbs][--listen][127.0.0.1:8080][--token-file][/run/credentials/$instance/token]" ]] ||
  fail "with a token it runs $got"
