#!/usr/bin/env bash
# scripts/release on the build under test, twice under different umasks
# and time zones with the same files, and what it wrote used as a
# user gets it: the sums checked; the package's control data, and its
# programs run from a dpkg-deb -x folder; the zip's romsend.exe a 32-bit
# Windows program beside a CR LF README.TXT; the disk image a 1.44 MB FAT12
# floppy that mdir lists, with 8.3 names and a CR LF README.TXT.
#   release_test.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/release-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$top/tests/install/checks.sh"
version=$(tr -d '[:space:]' < "$top/VERSION")
dist=$work/dist
deb=torvane-flash-tools_${version}_amd64.deb
zip=torvane-flash-tools-$version-win32.zip
img=torvane-flash-tools-$version-dos.img

# Two releases of the one build, under a packager's settings far apart
# (a umask that leaves others and the group nothing, a time zone ahead of
# UTC) and under the usual ones: alike byte for byte. The second leaves
# lintian out, which writes nothing.
release() {  # UMASK TZ DIR [OPTION]
  local log=$work/release-${3##*/}.log
  (umask "$1"; TZ=$2 "$top/scripts/release" "$3" --build "$build" "${@:4}") > "$log" 2>&1 || {
    cat "$log" >&2; echo "release_test: scripts/release under umask $1 and TZ=$2 failed" >&2; exit 1; }
}
release 077 Asia/Tokyo "$dist"
release 022 UTC "$work/dist-utc" --no-lintian
cmp -s "$dist/SHA256SUMS" "$work/dist-utc/SHA256SUMS" ||
  fail "a release under umask 077 and TZ=Asia/Tokyo differs from one under umask 022 and TZ=UTC: $(diff "$dist/SHA256SUMS" "$work/dist-utc/SHA256SUMS")"

(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
for f in "$deb" "$zip" "$img"; do
  grep -q "  $f\$" "$dist/SHA256SUMS" || fail "SHA256SUMS has no line for $f"
done

# crlf_text FILE: every line ends in CR LF, and there is text.
crlf_text() {
  [ -s "$1" ] && ! LC_ALL=C grep -q $'[^\r]$' "$1" && [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ]
}

# The package.
for field in Package:torvane-flash-tools Version:$version Architecture:amd64; do
  [ "$(dpkg-deb -f "$dist/$deb" "${field%%:*}")" = "${field#*:}" ] || fail "the package's ${field%%:*} is not ${field#*:}"
done
depends=$(dpkg-deb -f "$dist/$deb" Depends)
for lib in libx86emu libstdc++6 libc6; do
  [[ $depends == *"$lib"* ]] || fail "the package's Depends ($depends) lacks $lib"
done
dpkg-deb -x "$dist/$deb" "$work/root"
for f in FLASHPRO.EXE FLASHSAV.EXE romsend.exe; do
  [ -f "$work/root/usr/share/torvane-flash-tools/$f" ] || fail "the package lacks /usr/share/torvane-flash-tools/$f"
done
for f in copyright changelog.gz README.md; do
  [ -f "$work/root/usr/share/doc/torvane-flash-tools/$f" ] || fail "the package lacks /usr/share/doc/torvane-flash-tools/$f"
done
[ "$(ls "$work/root/usr/share/man/man1" | wc -l)" -eq 6 ] || fail "the package has not six manual pages"
use_installed "$work/root/usr" "$work/run" "$version"

# The Windows zip.
mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$dist/$zip")
[ "$(cd "$work/zip" && ls | LC_ALL=C sort | tr '\n' ' ')" = "README.TXT romsend.exe " ] ||
  fail "the zip holds $(ls "$work/zip"), not README.TXT and romsend.exe"
# A PE program whose machine is i386 (014CH): 32-bit Windows.
exe=$work/zip/romsend.exe
pe=$(od -An -tu4 -j 60 -N 4 "$exe" | tr -d ' ')
[ "$(od -An -tx1 -j "$pe" -N 6 "$exe" | tr -d ' ')" = "504500004c01" ] || fail "romsend.exe is not a 32-bit (i386) Windows program"
cmp -s "$exe" "$work/root/usr/share/torvane-flash-tools/romsend.exe" || fail "the zip's romsend.exe differs from the package's"
# Stripped: no symbol table, no debugging sections.
i686-w64-mingw32-objdump -h "$exe" > "$work/sections.txt" || fail "objdump cannot read romsend.exe"
! grep -q '\.debug' "$work/sections.txt" || fail "romsend.exe keeps debugging sections: $(grep -c '\.debug' "$work/sections.txt")"
[ "$(od -An -tu4 -j $((pe + 16)) -N 4 "$exe" | tr -d " ")" -eq 0 ] || fail "romsend.exe keeps symbols (its COFF header counts them)"
crlf_text "$work/zip/README.TXT" || fail "the zip's README.TXT does not end every line in CR LF"

# The DOS disk image.
[ "$(stat -c %s "$dist/$img")" -eq 1474560 ] || fail "$img is not 1,474,560 bytes"
mdir -i "$dist/$img" :: > "$work/mdir.txt" || fail "mdir cannot list $img"
[ "$(mdir -b -i "$dist/$img" :: | sed 's|^::/||' | LC_ALL=C sort | tr '\n' ' ')" = "FLASHPRO.EXE FLASHSAV.EXE README.TXT " ] ||
  fail "the disk holds $(cat "$work/mdir.txt"), not FLASHPRO.EXE, FLASHSAV.EXE and README.TXT"
# The boot sector's file system type, and 2,880 sectors of a 1.44 MB floppy.
[ "$(dd if="$dist/$img" bs=1 skip=54 count=8 status=none)" = "FAT12   " ] &&
  [ "$(od -An -tu2 -j 19 -N 2 "$dist/$img" | tr -d ' ')" -eq 2880 ] || fail "$img is not a FAT12 1.44 MB floppy"
for f in FLASHPRO.EXE FLASHSAV.EXE; do
  mcopy -n -i "$dist/$img" "::$f" "$work/$f"
  cmp -s "$work/$f" "$work/root/usr/share/torvane-flash-tools/$f" || fail "the disk's $f differs from the package's"
done
mcopy -n -i "$dist/$img" ::README.TXT "$work/README.TXT"
crlf_text "$work/README.TXT" || fail "the disk's README.TXT does not end every line in CR LF"
grep -q 'FLASHSAV OLDBIOS.ROM' "$work/README.TXT" && grep -q 'FLASHPRO 0' "$work/README.TXT" ||
  fail "the disk's README.TXT does not say how to back up and flash"

if [ "$failures" -ne 0 ]; then
  echo "release_test: $failures failures" >&2
  exit 1
fi
echo "release_test: the package, the zip, the disk image and their sums are sound"
