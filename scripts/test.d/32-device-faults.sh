#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The default device under faults and load: on an NSS softoken device made
# by `qmcsp-admin init`, commands killed at random points and at each of
# their first writes leave it working with no operator action (the
# envelope sealed before still opens to its plaintext), and 16 processes
# sealing and opening at once never fail.  The same, shortened, on a
# SoftHSM2 device prints how that store fares (a figure, not a check).
#
#   ORMVALE_FAULT_KILLS   random kills (default 400)
#   ORMVALE_FAULT_SECONDS seconds of the concurrent run (default 20)
#
# It stops only the processes it started, by their ids.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"
ensure_packages "${ORMVALE_BASE_PACKAGES[@]}" strace

# The release build of scripts/test-all.sh (its preset's folder).
build=build/test-release
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset release
fi
cmake --build --preset release -j "$ORMVALE_JOBS"
ormvale=$PWD/$build/cli/ormvale
admin=$PWD/$build/qmcsp/admin/qmcsp-admin
kills=${ORMVALE_FAULT_KILLS:-400}
seconds=${ORMVALE_FAULT_SECONDS:-20}

work=$(mktemp -d "${TMPDIR:-/tmp}/qmcsp-faults.XXXXXX")
workers=()
stop_workers() {
  local p
  for p in "${workers[@]}"; do kill "$p" 2>/dev/null || true; done
  workers=()
}
trap 'stop_workers; rm -rf "$work"' EXIT
cd "$work"
umask 077
printf 'Ft%06d\n' "$RANDOM" >user.pin
printf 'so-pin-%s\n' "$RANDOM" >so.pin
export ORMVALE_PIN_FILE=$work/user.pin
head -c 3000 /dev/urandom >plain

# opens_sealed: the envelope sealed at the start opens to its plaintext.
opens_sealed() {
  "$ormvale" open --in sealed.env --out opened --force >/dev/null 2>opened.err && cmp -s plain opened
}

# random_kills N: N runs of `ormvale open`, each killed (SIGKILL) 0-12 ms
# after its start; prints how many were killed before they finished.
random_kills() {
  local n=$1 i pid hit=0
  for i in $(seq "$n"); do
    "$ormvale" open --in sealed.env --out "killed.out" --force >/dev/null 2>&1 &
    pid=$!
    sleep "0.$(printf '%03d' $((RANDOM % 13)))"
    kill -KILL "$pid" 2>/dev/null || true
    if ! wait "$pid" 2>/dev/null; then hit=$((hit + 1)); fi
  done
  echo "$hit"
}

# injected_kills COMMAND...: the command killed by strace at the Nth call
# of each writing system call, N = 1..8, each followed by opens_sealed.
# Prints "runs killed reopened".
injected_kills() {
  local call n rc runs=0 killed=0 reopened=0
  for call in write pwrite64 fsync fdatasync ftruncate rename; do
    for n in $(seq 8); do
      rc=0
      strace -f -o /dev/null -e trace="$call" -e inject="$call:signal=SIGKILL:when=$n" "$@" >/dev/null 2>&1 || rc=$?
      runs=$((runs + 1))
      [ "$rc" -eq 0 ] || killed=$((killed + 1))
      if opens_sealed; then reopened=$((reopened + 1)); fi
    done
  done
  echo "$runs $killed $reopened"
}

# concurrent N SECONDS: N processes sealing a fresh plaintext and opening
# it again, for SECONDS; every opened envelope is compared with its
# plaintext.  Prints "commands failed mismatched".
concurrent() {
  local n=$1 secs=$2 i end commands=0 fails=0 wrong=0 c f w
  end=$(($(date +%s) + secs))
  workers=()
  for i in $(seq "$n"); do
    (
      c=0 f=0 w=0
      while [ "$(date +%s)" -lt "$end" ]; do
        head -c $((RANDOM % 4000 + 1)) /dev/urandom >"w$i.plain"
        c=$((c + 1))
        if ! "$ormvale" seal --in "w$i.plain" --out "w$i.env" --force >/dev/null 2>>"w$i.err"; then
          f=$((f + 1))
          continue
        fi
        c=$((c + 1))
        if ! "$ormvale" open --in "w$i.env" --out "w$i.out" --force >/dev/null 2>>"w$i.err"; then
          f=$((f + 1))
        elif ! cmp -s "w$i.plain" "w$i.out"; then
          w=$((w + 1))
        fi
      done
      echo "$c $f $w" >"w$i.count"
    ) &
    workers+=($!)
  done
  for i in "${workers[@]}"; do wait "$i" || true; done
  workers=()
  for i in $(seq "$n"); do
    read -r c f w <"w$i.count"
    commands=$((commands + c)) fails=$((fails + f)) wrong=$((wrong + w))
  done
  echo "$commands $fails $wrong"
}

say "NSS softoken device (qmcsp-admin init's default)"
"$admin" init "$work/nss" --pin-file user.pin >/dev/null
export QMCSP_CONF=$work/nss/qmcrypt.ini
"$ormvale" seal --in plain --out sealed.env >/dev/null
check "the envelope sealed before opens" opens_sealed

hit=$(random_kills "$kills")
echo "random kills: $kills runs of 'ormvale open' killed 0-12 ms in, $hit of them before they finished"
check "after $kills random kills the envelope still opens to its plaintext" opens_sealed
check "after them status finds the device whole" bash -c "'$admin' status --pin-file user.pin >status.out"

read -r runs killed reopened < <(injected_kills "$ormvale" open --in sealed.env --out injected.out --force)
echo "injected kills (open): $runs runs, $killed killed at a write, fsync, rename...; $reopened followed by a good open"
check "every kill injected into 'ormvale open' is followed by a good open" test "$reopened" -eq "$runs"
read -r runs killed reopened < <(injected_kills "$ormvale" seal --in plain --out injected.env --force)
echo "injected kills (seal): $runs runs, $killed killed; $reopened followed by a good open"
check "every kill injected into 'ormvale seal' is followed by a good open" test "$reopened" -eq "$runs"

read -r commands fails wrong < <(concurrent 16 "$seconds")
echo "concurrency: 16 processes for $seconds s: $commands commands, $fails failed, $wrong opened to another text"
check "16 processes sealing and opening at once: no command failed" test "$fails" -eq 0
check "16 processes sealing and opening at once: every envelope opened to its plaintext" test "$wrong" -eq 0
check "some commands ran" test "$commands" -gt 16
check "the envelope sealed first still opens" opens_sealed

# SoftHSM2, for comparison only: its file store rewrites token.object at
# every login, and a kill in the middle empties it.
say "SoftHSM2 device, for comparison (figures only)"
"$admin" init "$work/softhsm" --backend softhsm2 --so-pin-file so.pin --pin-file user.pin >/dev/null
export SOFTHSM2_CONF=$work/softhsm/softhsm2.conf QMCSP_CONF=$work/softhsm/qmcrypt.ini
"$ormvale" seal --in plain --out sealed.env --force >/dev/null
read -r commands fails wrong < <(concurrent 16 5)
echo "SoftHSM2: 16 processes for 5 s: $commands commands, $fails failed, $wrong opened to another text"

# Backups taken while 8 processes log in (and so rewrite token.object)
# are whole: each passes its manifest, and the last one, restored, opens
# the envelope sealed before.
backups_under_load() {
  local i ok=0
  concurrent 8 4 >load.out &
  local load=$!
  for i in $(seq 5); do
    if "$admin" backup "$work/backup.$i" >/dev/null 2>>backup.err &&
      (cd "$work/backup.$i" && sha256sum --quiet --strict -c MANIFEST); then
      ok=$((ok + 1))
    fi
    sleep 0.3
  done
  wait "$load" || true
  echo "SoftHSM2: $ok of 5 backups taken under load passed their manifest"
  sed "s/^/  | /" backup.err
  [ "$ok" -eq 5 ] && "$admin" restore "$work/backup.5" >/dev/null && opens_sealed
}
check "SoftHSM2: backups taken while 8 processes log in are whole and restore" backups_under_load
lost=never
for round in $(seq 10); do
  random_kills 20 >/dev/null
  if ! opens_sealed; then
    lost="after $((round * 20)) kills"
    break
  fi
done
echo "SoftHSM2: random kills 0-12 ms into 'ormvale open': envelope lost $lost (of at most 200)"
if [ "$lost" != never ]; then
  "$admin" status --pin-file user.pin 2>&1 | grep -E '^device: ' | sed 's/^/SoftHSM2: status says: /' || true
fi
unset SOFTHSM2_CONF

finish
