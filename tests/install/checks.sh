# Shared by the install tests (sourced): failures counted, and the
# installed programs used from an installed tree.

failures=0
fail() { echo "${0##*/}: $*" >&2; failures=$((failures + 1)); }

# run EXPECTED_STATUS PATTERN COMMAND...: the command's status, and a
# pattern that its output (standard output and error) must hold.
run() {
  local want=$1 pattern=$2 status=0 out
  shift 2
  out=$(mktemp)
  "$@" > "$out" 2>&1 < /dev/null || status=$?
  if [ "$status" -ne "$want" ]; then
    fail "$* ended with status $status, not $want: $(head -c 400 "$out")"
  elif ! grep -aq -e "$pattern" "$out"; then
    fail "$* did not print '$pattern': $(head -c 400 "$out")"
  fi
  rm -f "$out"
}

# use_installed USR WORK VERSION: runs every program of USR/bin (an
# installed /usr) in the new folder WORK: the host programs on a
# simulated flash, the board's DOS program on the installed dosrun, and
# romsend-many with the romsend beside it.
use_installed() {
  local usr=$1 work=$2 version=$3 p before=$failures
  mkdir "$work"
  # In a subshell (its folder, its settings): it hands back the failures
  # it added as its status.
  (
    cd "$work"
    head -c 262144 /dev/urandom > BIOS.ROM
    head -c 300 /dev/urandom > DORN.BIN
    head -c 200 /dev/urandom > RESET.BIN
    export TORVANE_FLASH_IMAGE=$work/flash.bin
    run 1 'romsend \[--port device\] dorn_pgm_name bios_filename reset_pgm_name' "$usr/bin/romsend"
    run 0 'ErrorCount = 0' "$usr/bin/flashprog" 0
    run 0 '0 bytes differ' "$usr/bin/flashsave" /C BIOS.ROM
    run 0 "^flashsave $version" "$usr/bin/flashsave" '/?'
    run 0 'Usage: flashprog' "$usr/bin/flashprog" --help
    run 0 'usage: romsend-many' "$usr/bin/romsend-many" --help
    run 0 'usage: boardsim' "$usr/bin/boardsim" --help
    run 0 'usage: dosrun' "$usr/bin/dosrun" --help
    if [ -f "$usr/share/torvane-flash-tools/FLASHSAV.EXE" ]; then
      run 0 '0 bytes differ' "$usr/bin/dosrun" "$usr/share/torvane-flash-tools/FLASHSAV.EXE" /C BIOS.ROM
      # On DOS /? shows the version: FLASHSAV's with its usage, FLASHPRO's
      # with the selections (status 5: no item ran).
      run 0 "^flashsave $version" "$usr/bin/dosrun" "$usr/share/torvane-flash-tools/FLASHSAV.EXE" '/?'
      run 5 "^flashprog $version" "$usr/bin/dosrun" "$usr/share/torvane-flash-tools/FLASHPRO.EXE" '/?'
    fi
    # The installed romsend, run by romsend-many, logs the missing port.
    run 1 '0 of 1 boards loaded' "$usr/bin/romsend-many" --logs logs "$work/no-such-port" -- DORN.BIN BIOS.ROM RESET.BIN
    grep -rqa 'CreateFile failed with error 2\.' logs || fail "romsend-many's romsend left no log of the missing port"
    # Every program prints "PROGRAM VERSION" for --version.
    for p in romsend romsend-many flashprog flashsave boardsim dosrun; do
      run 0 "^$p $version\$" "$usr/bin/$p" --version
    done
    exit $((failures - before))
  ) || failures=$((failures + $?))
}
