#!/usr/bin/env bash
# The packages' version (the first entry of debian/changelog) is the
# project's version, with a Debian revision after it.
#   changelog_version.sh CHANGELOG PROJECT_VERSION
set -euo pipefail
changelog=$1 project=$2
entry=$(sed -n '1s/^tolvane (\([^)]*\)).*/\1/p' "$changelog")
[[ $entry =~ ^(.+)-[0-9]+$ ]] || { echo "debian/changelog's first entry has no version with a revision: $(head -1 "$changelog")" >&2; exit 1; }
[[ ${BASH_REMATCH[1]} == "$project" ]] ||
  { echo "debian/changelog is at ${BASH_REMATCH[1]}, the project at $project: add an entry for $project" >&2; exit 1; }
