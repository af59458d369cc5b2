#!/usr/bin/env bash
# Runs the README's commands for the simulated board as a user types them:
# every fenced block that follows a line "<!-- test: run -->", or
# "<!-- test: run if PROGRAM -->" (run only when PROGRAM is installed), in
# the README's order and then those of docs/boardsim.md (which go on in the
# README's folder), in one shell, in a copy of the source tree whose
# build-demo/bin holds the build under test's programs that scripts/demo
# builds and no others (and no build/ beside it): a block that needs a
# program the demo does not build fails. A command that fails fails the test.
#   run_readme_commands.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/readme-commands-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/repo" "$work/home"
tar -C "$src" --exclude=./.git --exclude='./build*' --exclude=./demo --exclude=./try -cf - . | tar -C "$work/repo" -xf -
mkdir -p "$work/repo/build-demo/bin"
while IFS= read -r program; do
  [ -e "$build/bin/$program" ] || { echo "run_readme_commands: $build/bin/$program was not built" >&2; exit 1; }
  ln -s "$build/bin/$program" "$work/repo/build-demo/bin/$program"
done < <("$src/scripts/demo" --programs)

# The blocks, each wrapped so that a block whose program is missing is
# skipped; background jobs (boardsim) are ended when the script ends.
awk '
  BEGIN { print "trap '\''kill $(jobs -rp) 2>/dev/null || true'\'' EXIT" }
  /^<!-- test: run( if [^ ]+)? -->$/ { want = 1; need = ($3 == "if") ? $4 : ""; next }
  want && !inside && /^```/ { inside = 1; blocks++
    print need == "" ? "{" : "if command -v " need " >/dev/null; then"; next }
  inside && /^```/ { inside = 0; want = 0
    print need == "" ? "}" : "else echo \"readme: " need " is not installed: its block was not run\" >&2; fi"; next }
  inside { print }
  END { if (blocks == 0) exit 1 }' "$src/README.md" "$src/docs/boardsim.md" > "$work/commands.sh" || {
  echo "run_readme_commands: no block marked <!-- test: run --> in $src/README.md" >&2
  exit 1
}

cd "$work/repo"
HOME="$work/home" bash -e -o pipefail -x "$work/commands.sh"
echo "run_readme_commands: every marked block ran"
