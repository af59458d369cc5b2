#!/usr/bin/env bash
# Checks that every relative link of README.md and docs/*.md leads to a file
# of the tree and, with #anchor, to a heading of that file (anchors as the
# repository's web view makes them: lower case, punctuation dropped, blanks
# turned into hyphens).
#   check_links.sh SOURCE_DIR
set -uo pipefail
src=$1
status=0
anchors() {
  awk '/^```/ { fence = !fence } !fence && /^#+ / {
         h = tolower($0); sub(/^#+ /, "", h); gsub(/[^a-z0-9 _-]/, "", h); gsub(/ /, "-", h); print h }' "$1"
}
for md in "$src"/README.md "$src"/docs/*.md; do
  dir=$(dirname "$md")
  while IFS= read -r link; do
    target=${link%%#*}
    anchor=
    [ "$target" != "$link" ] && anchor=${link#*#}
    file=$md
    [ -n "$target" ] && file="$dir/$target"
    if [ ! -e "$file" ]; then
      echo "${md#"$src"/}: link to a missing file: $link"
      status=1
    elif [ -n "$anchor" ] && ! anchors "$file" | grep -qxF "$anchor"; then
      echo "${md#"$src"/}: link to a missing heading: $link"
      status=1
    fi
  done < <(grep -o '](\([^)]*\))' "$md" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*://')
done
[ "$status" -eq 0 ] && echo "check_links: every link leads somewhere"
exit "$status"
