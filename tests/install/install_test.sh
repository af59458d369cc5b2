#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR as a package would (prefix
# /usr) and uses what was installed, from there alone: the files in their
# places, each program run, the DOS program on the installed dosrun, the
# installed romsend-many running the installed romsend, each manual page
# rendered without a warning, each completion answering.
#   install_test.sh BUILD_DIR DOS_BUILT WINDOWS_BUILT   (the last two: 1 or 0)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
dos_built=$2
windows_built=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/install-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
dest=$work/dest
usr=$dest/usr
. "$top/tests/install/checks.sh"

DESTDIR=$dest cmake --install "$build" --prefix /usr > "$work/install.log"

programs=(romsend romsend-many flashprog flashsave boardsim dosrun)
expected=(usr/share/doc/torvane-flash-tools/README.md usr/share/doc/torvane-flash-tools/docs/romsend.md)
for p in "${programs[@]}"; do
  expected+=("usr/bin/$p" "usr/share/man/man1/$p.1.gz")
done
for p in romsend-many flashsave boardsim dosrun; do
  expected+=("usr/share/bash-completion/completions/$p")
done
[ "$dos_built" = 1 ] && expected+=(usr/share/torvane-flash-tools/FLASHPRO.EXE usr/share/torvane-flash-tools/FLASHSAV.EXE)
[ "$windows_built" = 1 ] && expected+=(usr/share/torvane-flash-tools/romsend.exe)
for f in "${expected[@]}"; do
  [ -f "$dest/$f" ] || fail "not installed: /$f"
done
for p in "${programs[@]}"; do
  [ -x "$usr/bin/$p" ] || fail "/usr/bin/$p is not executable"
done
# Nothing lands outside the prefix.
unexpected=$(cd "$dest" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$unexpected" ] || fail "installed outside /usr: $unexpected"

version=$(tr -d '[:space:]' < "$top/VERSION")
use_installed "$usr" "$work/run" "$version"

# The manual pages, as man(1) renders them at 80 columns with every groff
# warning on: any warning fails, and so does a line wider than 80 columns,
# a word hyphenated at a line's end (U+2010, as man shows a hyphen), or a
# path of the package the install does not hold.
for p in "${programs[@]}"; do
  page=$usr/share/man/man1/$p.1.gz
  [ -f "$page" ] || continue
  if ! MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=w -E UTF-8 -l "$page" > "$work/page" 2> "$work/warnings"; then
    fail "man -l $p.1.gz failed: $(cat "$work/warnings")"
  elif [ -s "$work/warnings" ]; then
    fail "man -l $p.1.gz warns: $(cat "$work/warnings")"
  elif ! grep -q "^NAME" "$work/page" || ! grep -q "$version" "$work/page"; then
    fail "$p.1.gz has no NAME section or no version"
  fi
  wide=$(LC_ALL=C.UTF-8 awk 'length($0) > 80' "$work/page")
  [ -z "$wide" ] || fail "$p.1.gz has lines wider than 80 columns: $wide"
  ! grep -n '‐$' "$work/page" > "$work/hyphenated" || fail "$p.1.gz hyphenates at a line end: $(cat "$work/hyphenated")"
  while read -r path; do
    [ -e "$dest$path" ] || fail "$p.1.gz names $path, which the install does not hold"
  done < <(grep -o '/usr/share/[^ ,;)]*' "$work/page" | sed 's/\.$//' | sort -u)
done
# The paths a page names follow the prefix given at install time.
DESTDIR=$work/opt cmake --install "$build" --prefix /opt/torvane > "$work/install-opt.log"
MANWIDTH=80 man -l "$work/opt/opt/torvane/share/man/man1/romsend.1.gz" 2> /dev/null |
  grep -q '/opt/torvane/share/doc/torvane-flash-tools/README.md' ||
  fail "romsend.1.gz installed under /opt/torvane does not name /opt/torvane/share/doc/torvane-flash-tools/README.md"

# Each completion, loaded as bash-completion loads it, completes an option.
completion_case() {  # PROGRAM WORD... -- EXPECTED: completes the last word
  local program=$1
  shift
  local words=() expected
  while [ "$1" != -- ]; do words+=("$1"); shift; done
  expected=$2
  local got
  got=$(bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    "$(complete -p "$1" | sed "s/.*-F \([^ ]*\) .*/\1/")" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$usr/share/bash-completion/completions/$program" "$program" "${words[@]}")
  printf '%s\n' "$got" | grep -qxF -e "$expected" || fail "completion of '$program ${words[*]}' lacks '$expected': $got"
}
if [ -f /usr/share/bash-completion/bash_completion ]; then
  completion_case romsend-many --st -- --stall-limit
  # Ports: serial devices, never the virtual consoles /dev/tty0...
  [ -e /dev/ttyS0 ] && completion_case romsend-many /dev/tty -- /dev/ttyS0
  ports=$(bash -c '
    source /usr/share/bash-completion/bash_completion; source "$1"
    COMP_WORDS=(romsend-many /dev/tty); COMP_CWORD=1; COMP_LINE="romsend-many /dev/tty"; COMP_POINT=${#COMP_LINE}
    _romsend_many romsend-many /dev/tty romsend-many; printf "%s\n" "${COMPREPLY[@]}"' _ \
    "$usr/share/bash-completion/completions/romsend-many")
  ! printf '%s\n' "$ports" | grep -E '^/dev/tty[0-9]*$' > /dev/null ||
    fail "romsend-many's completion offers consoles for a port: $ports"
  completion_case boardsim --start-sign n -- nak
  completion_case boardsim --dtr -- --dtr-reset
  completion_case flashsave /a -- /ALL
  completion_case dosrun --he -- --help
else
  fail "bash-completion is not installed (scripts/install-deps)"
fi

if [ "$failures" -ne 0 ]; then
  echo "install_test: $failures failures" >&2
  exit 1
fi
echo "install_test: installed into $dest and used from there"
