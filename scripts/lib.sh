# SPDX-License-Identifier: Apache-2.0
# Shared helpers of the build and test scripts (sourced, not run).

ORMVALE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ORMVALE_ROOT
ORMVALE_JOBS=${ORMVALE_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Interrupted or stopped (Ctrl-C, a CI timeout), a script exits through
# its EXIT trap, which removes its temporary folders and stops what it
# started; bash runs no EXIT trap on a signal it does not handle.
trap 'exit 130' INT
trap 'exit 143' TERM

say() { printf '\n==> %s\n' "$*"; }

# ensure_packages PKG...: installs the Debian packages that are missing.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  # The package lists are read once per run (the stages inherit the
  # setting), never trusted from an earlier run: a marker left in /tmp
  # would skip the update for good, with lists that go stale.
  if [ -z "${ORMVALE_APT_UPDATED:-}" ]; then
    $sudo apt-get update -qq
    export ORMVALE_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# ensure_i386_packages PKG...: installs Debian packages of the i386
# architecture (PKG:i386) and those that build or run for it, adding the
# architecture to dpkg first where it is missing.
ensure_i386_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 architecture"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo dpkg --add-architecture i386
    unset ORMVALE_APT_UPDATED  # the package lists must be read again
  fi
  ensure_packages "$@"
}

# The packages every build and every suite needs, installed before the
# first suite runs: a minimal Debian has none of them.  p11-kit and
# p11-kit-modules give the p11-kit command and its modules
# (p11-kit-proxy.so, p11-kit-client.so) that the device suites load; gcc
# and make build the example host the way docs/api.md does (CMake's default
# generator, a C compiler); libnss3 holds NSS's softoken and libnss3-tools
# its database tools; strace injects faults into device calls; python3
# checks the CLI's JSON summaries.
ORMVALE_BASE_PACKAGES=(cmake ninja-build make gcc g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libgmp-dev openssl
  valgrind softhsm2 libp11-kit-dev p11-kit p11-kit-modules libnss3 libnss3-tools strace python3)

# Test tallies, summed over every ctest run of one script.
ORMVALE_PASSED=0
ORMVALE_FAILED=0

# run_ctest BUILD_DIR [ctest args...]: runs CTest and adds to the tallies.
run_ctest() {
  local dir=$1; shift
  local log
  log=$(mktemp)
  local rc
  set +e
  ctest --test-dir "$dir" --output-on-failure -j "$ORMVALE_JOBS" "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  local line total failed
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    ORMVALE_PASSED=$((ORMVALE_PASSED + total - failed))
    ORMVALE_FAILED=$((ORMVALE_FAILED + failed))
  fi
  rm -f "$log"
  return "$rc"
}

# A stage's own tallies.  check DESCRIPTION COMMAND... runs the command and
# counts it as passed or failed; finish prints the stage's tally line (which
# test-all.sh adds up) and exits, nonzero when anything failed.
passed=0
failed=0
check() {
  if "${@:2}"; then echo "ok: $1"; passed=$((passed + 1)); else echo "FAILED: $1"; failed=$((failed + 1)); fi
}
finish() {
  echo "stage: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
