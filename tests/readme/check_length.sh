#!/usr/bin/env bash
# Fails when FILE has more than MAX lines.
#   check_length.sh FILE MAX
set -euo pipefail
lines=$(wc -l < "$1")
if [ "$lines" -gt "$2" ]; then
  echo "check_length: $1 has $lines lines, more than $2: move what only a developer needs to docs/" >&2
  exit 1
fi
echo "check_length: $1 has $lines lines (at most $2)"
