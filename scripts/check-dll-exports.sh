#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check-dll-exports.sh DLL DEF [OBJDUMP [FORMAT]]
#
# Checks the PE tables of Ormvale.dll against its export list (.def):
# - the file is of the PE format FORMAT when given (pei-i386 for the 32-bit
#   DLL, pei-x86-64 for the 64-bit one);
# - the module name in the export table is the .def's LIBRARY name;
# - the DLL exports exactly the names of the .def, each at its ordinal, and
#   nothing else (no extra name, no ordinal-only entry);
# - it imports qmcsp.dll by name, and only QMCSP_* functions from it; once
#   the .def lists all seven exports, all seven QMCSP_* functions.
set -euo pipefail
dll=$1
def=$2
objdump=${3:-i686-w64-mingw32-objdump}
format=${4:-}

dump=$(mktemp)
trap 'rm -f "$dump"' EXIT
"$objdump" -p "$dll" >"$dump"

fail=0
bad() { echo "FAIL: $*"; fail=1; }

# What the .def asks for: "NAME @ordinal" lines after EXPORTS.
library=$(awk '$1 == "LIBRARY" { print $2; exit }' "$def")
expected=$(awk '/^EXPORTS/ { on = 1; next } on && NF >= 2 && $2 ~ /^@[0-9]+$/ { print substr($2, 2), $1 }' "$def" | sort -n)
[ -n "$library" ] || bad "no LIBRARY line in $def"
[ -n "$expected" ] || bad "no exports in $def"

# What the DLL has.  objdump prints the name pointer table as
# "[index] name", where the ordinal is the ordinal base plus the index.
module=$(awk '/^Name[ \t]/ && !done { print $NF; done = 1 }' "$dump")
base=$(awk '/^Ordinal Base/ { print $3; exit }' "$dump")
# The non-empty entries of the export address table (gaps between
# ordinals are not listed), by ordinal.
eat_ordinals=$(awk '
  /^Export Address Table -- / { on = 1; next }
  on && /\+base\[/ { sub(/.*\+base\[ */, ""); sub(/\].*/, ""); print $0 + 0; next }
  on { on = 0 }' "$dump" | sort -n)
actual=$(awk -v base="${base:-0}" '
  /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
  on && /^[ \t]*\[ *[0-9]+\]/ { gsub(/[][]/, " "); print $1 + base, $2; next }
  on { on = 0 }' "$dump" | sort -n)

if [ -n "$format" ] && ! grep -qE "file format $format\$" "$dump"; then
  bad "not a $format file: $(sed -nE 's/.*file format //p' "$dump" | head -n 1)"
fi
[ "$module" = "$library.dll" ] || bad "module name is '$module', expected '$library.dll'"
if [ "$actual" != "$expected" ]; then
  bad "exports differ from $def"
  diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /' || true
fi
want_count=$(grep -c . <<<"$expected" || true)
[ "$eat_ordinals" = "$(awk '{ print $1 }' <<<"$expected")" ] ||
  bad "export address table has the ordinals $(echo $eat_ordinals), expected those of $def"

# Imports from qmcsp.dll: the member names listed under its "DLL Name" line.
imports=$(awk '
  /DLL Name:/ { on = (tolower($NF) == "qmcsp.dll"); seen = seen || on; next }
  on && /^[ \t]*[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z_]/ { print $3 }
  on && /^[ \t]*$/ { on = 0 }
  END { if (!seen) print "<none>" }' "$dump" | sort)
if [ "$imports" = "<none>" ]; then
  bad "no import of qmcsp.dll"
else
  all_qmcsp="QMCSP_DecMsgSystemMasterKeyCur QMCSP_EncMsgSystemMasterKeyCur QMCSP_End QMCSP_GenerateRSAKeyPair QMCSP_Init QMCSP_SSF33Decrypt QMCSP_SSF33Encrypt"
  for name in $imports; do
    grep -qw -- "$name" <<<"$all_qmcsp" || bad "unexpected import from qmcsp.dll: $name"
  done
  if [ "$want_count" -eq 7 ] && [ "$(echo $imports)" != "$all_qmcsp" ]; then
    bad "imports from qmcsp.dll are '$(echo $imports)', expected all seven"
  fi
fi

if [ "$fail" -eq 0 ]; then
  [ -z "$format" ] || echo "ok: $module is $format"
  echo "ok: $module exports $(echo "$expected" | awk '{ printf "%s%s@%s", sep, $2, $1; sep = " " }')"
  echo "ok: imports from qmcsp.dll: $(echo $imports)"
fi
exit "$fail"
