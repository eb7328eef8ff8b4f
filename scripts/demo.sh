#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The demo on a Debian 12 machine: installs what is missing, builds Ormvale
# (Release) into build/demo and runs `ormvale demo`, which shows the whole
# road of a key pair on a throwaway NSS softoken device.  Extra arguments go to
# the demo (e.g. --recipient-bits 1024).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ORMVALE_ROOT"

ensure_packages cmake ninja-build g++ pkg-config libssl-dev openssl softhsm2 libnss3 libnss3-tools libp11-kit-dev

say "build: Release into build/demo"
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DORMVALE_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo -j "$ORMVALE_JOBS"

say "ormvale demo"
exec build/demo/cli/ormvale demo "$@"
