#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The layering check on a small tree of its own: a clean tree passes, and
# each kind of violation is reported with its file and line.
#   check_layering_test.sh PATH-TO-check-layering.sh
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# A tree with the layers low, mid and top, the two public headers, a test
# fake under tests/ and a tools folder.
make_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"/{low,mid,top,include,qmcsp/include,tests/fake}
  cd "$work/tree" || exit 1
  echo 'foreach(sub low mid qmcsp top)' >CMakeLists.txt
  echo '#include <cstdint>' >low/low.h
  printf '#include "low/low.h"\n#include "mid.h"\n' >mid/mid.cpp
  echo '#include "qmcsp.h"' >mid/mid.h
  printf '#include "mid/mid.h"\n#include <ormvale.h>\n#include "wipe.h"\n' >top/top.cpp
  echo '// public' >include/ormvale.h
  echo '// device interface' >qmcsp/include/qmcsp.h
  echo '#include "qmcsp.h"' >tests/fake/fake.h
  echo '// test helper' >tests/helper.h
  echo '// found through the target include folder' >low/wipe.h
  cd - >/dev/null || exit 1
}

# expect NAME WANT-RC PATTERN: runs the check on the tree.
expect() {
  local out rc
  out=$(bash "$check" "$work/tree" 2>&1)
  rc=$?
  if [ "$rc" -eq "$2" ] && grep -qE -- "$3" <<<"$out"; then
    echo "ok: $1"
  else
    echo "FAILED: $1 (exit $rc, wanted $2 and /$3/):"; sed 's/^/  /' <<<"$out"; failed=1
  fi
}

make_tree
expect "a clean tree passes" 0 "files follow the layer order \(low mid qmcsp top\)"

cases=(
  "an include of a later layer|low/low.h|#include \"mid/mid.h\"|^low/low.h:2: includes mid/mid.h, of mid/, which comes after low/"
  "a bare name found through a target folder|low/low.h|#include \"mid.h\"|^low/low.h:2: includes mid/mid.h"
  "an include of the test fake|top/top.cpp|#include \"tests/fake/fake.h\"|^top/top.cpp:4: includes tests/fake/fake.h, which is no part"
  "an include of a test helper|mid/mid.cpp|#include \"tests/helper.h\"|^mid/mid.cpp:3: includes tests/helper.h, which is no part"
  "a second header in include/|include/extra.h|// another public header|^include/extra.h: include/ holds only"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name file line want <<<"$c"
  make_tree
  echo "$line" >>"$work/tree/$file"
  expect "$name" 1 "$want"
done

exit "$failed"
