#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The device stand-in on a token exported by `p11-kit server` and loaded
# through p11-kit-client.so, the way application hosts share one token: a
# throwaway SoftHSM2 token in a temporary folder (its own SOFTHSM2_CONF),
# the server on a socket there, and an INI that names p11-kit-client.so and
# the token by token_uri.  It runs the whole road with the CLI, envelopes
# from several processes at once, envelopes sealed remotely and opened
# locally and the other way round, the server stopped between commands and
# restarted, a host whose session outlives a restart of the server, and
# the device suite over the remoting (the server stopped in
# the middle of a session is one of its cases).  It stops only the server
# it started, by its process id.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"
ensure_packages "${ORMVALE_BASE_PACKAGES[@]}" p11-kit

# The release build of scripts/test-all.sh (its preset's folder).
build=build/test-release
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset release
fi
cmake --build --preset release -j "$ORMVALE_JOBS"
ormvale=$PWD/$build/cli/ormvale
admin=$PWD/$build/qmcsp/admin/qmcsp-admin
suite=$PWD/$build/tests/qmcsp/qmcsp_e2e_tests
helper=$PWD/$build/tests/qmcsp/qmcsp_envelope_helper
host=$PWD/$build/tests/e2e/e2e_library_tests
client=$(pkg-config --variable=p11_module_path p11-kit-1)/p11-kit-client.so
softhsm=/usr/lib/softhsm/libsofthsm2.so

work=$(mktemp -d "${TMPDIR:-/tmp}/qmcsp-remote.XXXXXX")
server_pid=
stop_server() {
  [ -n "$server_pid" ] || return 0
  # The server serves each connection from a child of its own: those first.
  local children
  children=$(cat "/proc/$server_pid/task/$server_pid/children" 2>/dev/null || true)
  kill "$server_pid" $children 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}
trap 'stop_server; rm -rf "$work"' EXIT
cd "$work"
umask 077

passed=0; failed=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}" >"$work/last.out" 2>&1; then
    echo "ok: $1"; passed=$((passed + 1))
  else
    echo "FAILED: $1"; sed 's/^/  | /' "$work/last.out" | head -n 20; failed=$((failed + 1))
  fi
}

printf 'so-pin-%s\n' "$RANDOM" >so.pin
printf 'Rm%06d\n' "$RANDOM" >user.pin
"$admin" init "$work/device" --backend softhsm2 --so-pin-file so.pin --pin-file user.pin --token-label remote >/dev/null
export SOFTHSM2_CONF=$work/device/softhsm2.conf ORMVALE_PIN_FILE=$work/user.pin
uri=$(sed -n 's/^token_uri = //p' device/qmcrypt.ini)
local_ini=$work/device/qmcrypt.ini
remote_ini=$work/remote.ini
printf '[pkcs11]\nmodule = %s\ntoken_uri = %s\n' "$client" "$uri" >"$remote_ini"

start_server() {
  rm -f "$work/p11-kit.sock"
  p11-kit server -f -n "$work/p11-kit.sock" --provider "$softhsm" "$uri" >/dev/null &
  server_pid=$!
  for _ in $(seq 100); do [ -S "$work/p11-kit.sock" ] && return 0; sleep 0.05; done
  return 1
}
check "p11-kit server exports $uri" start_server
export P11_KIT_SERVER_ADDRESS=unix:path=$work/p11-kit.sock

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# road INI NAME: genkey, transfer to an OpenSSL recipient, recover; the
# recovered key is byte for byte the key in the opened envelope.
road() {
  local ini=$1 n=$2
  QMCSP_CONF=$ini "$ormvale" genkey --public "$n.pub" --envelope "$n.env" &&
    QMCSP_CONF=$ini "$ormvale" transfer --envelope "$n.env" --recipient recipient.pub.pem \
      --session-key "$n.sk" --wrapped-key "$n.wk" &&
    QMCSP_CONF=$ini "$ormvale" recover --recipient-key recipient.pem --session-key "$n.sk" \
      --wrapped-key "$n.wk" --out "$n.recovered.der" &&
    QMCSP_CONF=$ini "$ormvale" open --in "$n.env" --out "$n.opened.der" &&
    cmp "$n.recovered.der" "$n.opened.der"
}
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out recipient.pem 2>/dev/null
openssl pkey -in recipient.pem -pubout -out recipient.pub.pem
t0=$(now_ms); check "whole road through the remote token" road "$remote_ini" remote; t1=$(now_ms)
check "whole road through the local module" road "$local_ini" local; t2=$(now_ms)
echo "time of the whole road (genkey, transfer, recover, open): remote $((t1 - t0)) ms, local $((t2 - t1)) ms"

# Envelopes from several processes at once: 8 processes, each with its own
# session through the server, seal and open 25 envelopes each at the same
# time; every envelope then opens to its plaintext through the local
# module.  The sessions open one after the other: SoftHSM2's file store
# answers concurrent logins from several processes with CKR_GENERAL_ERROR
# now and then, locally as well as behind the server.
several() {
  local pids=() i f
  rm -f go
  for i in $(seq 8); do
    QMCSP_CONF=$remote_ini "$helper" many user.pin "ready$i" go "many$i" 25 & pids+=($!)
    for _ in $(seq 200); do [ -e "ready$i" ] && break; sleep 0.02; done
  done
  touch go
  for i in "${pids[@]}"; do wait "$i" || return 1; done
  for f in many*.env; do
    QMCSP_CONF=$local_ini "$helper" dec user.pin "$f" "$f.opened" && cmp "${f%.env}.plain" "$f.opened" || return 1
  done
  [ "$(ls many*.env | wc -l)" -eq 200 ]
}
check "8 processes seal and open 25 envelopes each at once through the server; all 200 open locally" several
crossed() {  # crossed SEAL_INI OPEN_INI NAME
  head -c 1000 /dev/urandom >"$3.plain"
  QMCSP_CONF=$1 "$ormvale" seal --in "$3.plain" --out "$3.env" &&
    QMCSP_CONF=$2 "$ormvale" open --in "$3.env" --out "$3.opened" && cmp "$3.plain" "$3.opened"
}
check "sealed remotely, opened locally" crossed "$remote_ini" "$local_ini" r2l
check "sealed locally, opened remotely" crossed "$local_ini" "$remote_ini" l2r
check "the remote and the local envelope of one plaintext are the same bytes" bash -c \
  "QMCSP_CONF='$remote_ini' '$ormvale' seal --in r2l.plain --out same.r && QMCSP_CONF='$local_ini' '$ormvale' seal --in r2l.plain --out same.l && cmp same.r same.l"

# The server stopped between commands: a clean failure with nothing
# written, then a restart and the next session works.
stop_server
stopped() {
  local rc=0
  echo text | QMCSP_CONF=$remote_ini "$ormvale" seal --out down.env 2>down.err || rc=$?
  [ "$rc" -eq 4 ] && [ ! -e down.env ] && grep -q 'C_InitDevice' down.err
}
check "server down: seal exits 4 (device session) and writes nothing" stopped
check "p11-kit server restarted" start_server
check "after the restart the next session seals and opens" crossed "$remote_ini" "$remote_ini" again

# A host that keeps its session (libormvale.so, SIGPIPE at its default
# action): the server dies under it and the call fails cleanly, the server
# comes back and the next call works again without a new C_InitDevice.
across_restart() {
  local reply
  coproc HOST { QMCSP_CONF=$remote_ini exec "$host" --session-host; }
  ask() {  # ask EXPECTED: one seal and open, and its answer
    echo seal >&"${HOST[1]}" && read -r -t 60 reply <&"${HOST[0]}" && [ "$reply" = "$1" ]
  }
  if read -r -t 60 reply <&"${HOST[0]}" && [ "$reply" = open ] && ask 0 && { stop_server; ask 1; } &&
    start_server && ask 0; then
    echo end >&"${HOST[1]}"
    wait "$HOST_PID"
  else
    echo "the host answered '${reply:-nothing}'"
    kill "$HOST_PID" 2>/dev/null
    return 1
  fi
}
check "a host survives the server's death (no SIGPIPE) and works again after the restart without C_InitDevice" \
  across_restart
stop_server

# The device suite over the remoting: it starts and stops a server of its
# own (and stops it once in the middle of a session).
out=$work/suite.out
set +e
QMCSP_E2E_REMOTE=1 "$suite" --gtest_brief=1 >"$out" 2>&1
rc=$?
set -e
grep -E '^\[  (PASSED|FAILED) ' "$out" || true
p=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?.*/\1/p' "$out" | tail -n 1)
f=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below.*/\1/p' "$out" | tail -n 1)
# A suite killed by a signal leaves no failure line: say so, and count it.
if [ "$rc" -ne 0 ]; then
  sed 's/^/  | /' "$out" | grep -E 'Failure|FAILED' | head -n 20 || true
  [ "$rc" -le 128 ] || echo "  | the suite was killed by SIG$(kill -l $((rc - 128)))"
fi
passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))
[ "$rc" -eq 0 ] || [ "${f:-0}" -gt 0 ] || failed=$((failed + 1))

echo "stage: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
