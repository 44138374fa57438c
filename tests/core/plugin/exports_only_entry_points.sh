#!/usr/bin/env bash
# The module's dynamic symbol table defines the entry points and
# nothing else: no C++ name of the core or of the standard library leaks
# into a host that loads it.
set -euo pipefail
module=$1

defined=$(nm -D --defined-only "$module" | awk '{ print $NF }' | sort)
expected=$(printf '%s\n' tolvane_exit tolvane_init tolvane_main tolvane_module_info tolvane_run \
  tolvane_preview tolvane_read_preview_settings tolvane_free_preview_settings tolvane_preview_with_settings tolvane_run_and_report \
  tolvane_result_text | sort)

if [[ "$defined" != "$expected" ]]; then
  echo "exported symbols differ from the entry points:" >&2
  diff <(echo "$expected") <(echo "$defined") >&2 || true
  exit 1
fi
