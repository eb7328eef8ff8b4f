# SPDX-License-Identifier: Apache-2.0
# What the ormvale end-to-end scripts share, sourced once they are in their
# work folder ($work): the count of passed and failed checks, expect and
# check, and a throwaway device.

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok - $1"; }
flunk() { failed=$((failed + 1)); echo "FAIL - $1"; }

# expect NAME CODE TEXT COMMAND...: the command exits with CODE and, when
# TEXT is not empty, standard error is one line that contains TEXT.  Every
# output is kept in $work/all-output, to look for secrets in.
expect() {
  local name=$1 code=$2 text=$3
  shift 3
  "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  cat "$work/out" "$work/err" >>"$work/all-output"
  if [ "$rc" -ne "$code" ]; then
    flunk "$name: exit $rc, expected $code; stderr: $(head -c 400 "$work/err")"
    return
  fi
  if [ -n "$text" ]; then
    if [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -qF -- "$text" "$work/err"; then
      flunk "$name: stderr does not hold one line with '$text': $(head -c 400 "$work/err")"
      return
    fi
  fi
  pass "$name"
}

# check NAME COMMAND...: the command succeeds (a plain assertion).
check() {
  local name=$1
  shift
  if "$@" >/dev/null 2>&1; then pass "$name"; else flunk "$name"; fi
}

size_of() { stat -c %s "$1"; }

# make_device SUITE [INIT-OPTION...]: a device that `$ADMIN init` makes in
# $work/device (with the options given, e.g. --backend softhsm2), with a
# random user PIN in $PIN (and $work/user.pin), QMCSP_CONF and
# ORMVALE_PIN_FILE exported.  Ends the script when init fails.
make_device() {
  PIN=Pn$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
  printf 'so-pin-%s' "$PIN" >"$work/so.pin"
  printf '%s\n' "$PIN" >"$work/user.pin"
  chmod 600 "$work/so.pin" "$work/user.pin"
  if ! "$ADMIN" init "$work/device" --so-pin-file "$work/so.pin" --pin-file "$work/user.pin" "${@:2}" >"$work/init.out" 2>&1; then
    cat "$work/init.out"
    echo "$1: 0 passed, 1 failed"
    exit 1
  fi
  eval "$(grep '^export ' "$work/init.out")"
  export ORMVALE_PIN_FILE=$work/user.pin
}
