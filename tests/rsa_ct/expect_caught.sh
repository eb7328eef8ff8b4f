#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# expect_caught.sh COMMAND...: runs a ct_check built with a planted fault
# (under valgrind) and passes only when the run caught it: a nonzero exit,
# cases failed on valgrind's reports, and a closing line that counts them.
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" >"$log" 2>&1
rc=$?
summary=$(grep -E '^ct_check: [0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
caught=$(grep -c -E '^ct_check: FAILED .*: [0-9]+ valgrind reports$' "$log")
if [ "$rc" -ne 0 ] && [ "$caught" -gt 0 ] && [[ $summary =~ \ ([1-9][0-9]*)\ failed$ ]]; then
  echo "planted fault caught (exit $rc, $caught cases with reports): $summary"
  grep -m 1 -E '^ct_check: FAILED ' "$log"
  exit 0
fi
echo "planted fault NOT caught (exit $rc, $caught cases with reports); the run said:"
cat "$log"
exit 1
