#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The command-line rules that ormvale and qmcsp-admin share (common/args),
# as one table of cases run against both tools: the spellings of an
# option, an option given twice, help and version, and the one-line usage
# error with exit code 2.  No case reaches a device: each stops at the
# parser, or at an error the parser finds after the word under test.
#
# usage: tool_args.sh ORMVALE QMCSP_ADMIN
set -uo pipefail

declare -A tool=([ormvale]=$(realpath "$1") [qmcsp-admin]=$(realpath "$2"))
work=$(mktemp -d "${TMPDIR:-/tmp}/ormvale-tool-args.XXXXXX")
trap 'rm -rf "$work"' EXIT

passed=0
failed=0

# Each case: NAME | ormvale's words | qmcsp-admin's words | exit code |
# the stream that holds the answer | the whole of its first line, an
# extended regular expression in which %P stands for the program and %C
# for its command (the first word).  "~" is no words at all.  An answer on standard error must be
# its only line, and an answer on standard output leaves standard error
# empty.
cases=(
  "no command|~|~|2|err|%P: usage: no command given \(see '%P --help'\)"
  "unknown command|frobnicate|frobnicate|2|err|%P: usage: unknown command 'frobnicate' \(see '%P --help'\)"
  "an option before the command|--frob|--frob|2|err|%P: usage: unknown option --frob.* \(see '%P --help'\)"
  "--help|--help|--help|0|out|[Uu]sage: %P COMMAND.*"
  "-h|-h|-h|0|out|[Uu]sage: %P COMMAND.*"
  "--version|--version|--version|0|out|%P [0-9]+\.[0-9]+\.[0-9]+"
  "-V|-V|-V|0|out|%P [0-9]+\.[0-9]+\.[0-9]+"
  "a command's --help|seal --help|backup --help|0|out|[Uu]sage: %P %C .*"
  "a command's -h|seal -h|backup -h|0|out|[Uu]sage: %P %C .*"
  "help after an error on the line|seal --frob --help|backup --frob --help|0|out|[Uu]sage: %P %C .*"
  "an unknown option|seal --frob|backup d --frob|2|err|%P %C: usage: unknown option --frob \(see '%P %C --help'\)"
  "--name VALUE, then an error|seal --in a --frob|backup d --ini a --frob|2|err|%P %C: usage: unknown option --frob \(see '%P %C --help'\)"
  "--name=VALUE, then an error|seal --in=a --frob|backup d --ini=a --frob|2|err|%P %C: usage: unknown option --frob \(see '%P %C --help'\)"
  "an option twice|seal --in a --in b|backup d --ini a --ini b|2|err|%P %C: usage: option --(in|ini) given twice \(see '%P %C --help'\)"
  "an option twice, in both spellings|seal --in a --in=b|backup d --ini=a --ini b|2|err|%P %C: usage: option --(in|ini) given twice \(see '%P %C --help'\)"
  "a flag twice|seal --force --force|restore d --force --force|2|err|%P %C: usage: option --force given twice \(see '%P %C --help'\)"
  "no value at the end|seal --in|backup d --ini|2|err|%P %C: usage: option --(in|ini) needs a value \(FILE\) \(see '%P %C --help'\)"
  "an option where the value should be|seal --in --force|backup d --ini --frob|2|err|%P %C: usage: option --(in|ini) needs a value \(FILE\) \(see '%P %C --help'\)"
  "an empty value|seal --in=|backup d --ini=|2|err|%P %C: usage: option --(in|ini) needs a non-empty value \(see '%P %C --help'\)"
  "a value for a flag|seal --force=yes|restore d --force=yes|2|err|%P %C: usage: option --force takes no value \(see '%P %C --help'\)"
  "a value outside the choices|genkey --form xml|init d --backend xml|2|err|%P %C: usage: option --(form|backend) takes [a-z0-9]+\|[a-z0-9]+, not 'xml' \(see '%P %C --help'\)"
  "an argument too many|seal extra|env d extra|2|err|%P %C: usage: unexpected argument 'extra' \(see '%P %C --help'\)"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name ormvale_words admin_words code stream pattern <<<"${row//\\|/$'\x1f'}"
  pattern=${pattern//$'\x1f'/\\|}
  for program in ormvale qmcsp-admin; do
    words=$ormvale_words
    [ "$program" = qmcsp-admin ] && words=$admin_words
    [ "$words" = "~" ] && words=
    read -r -a argv <<<"$words"
    command=${argv[0]:-}
    want=${pattern//%P/$program}
    want=${want//%C/$command}
    "${tool[$program]}" "${argv[@]}" </dev/null >"$work/out" 2>"$work/err"
    rc=$?
    first=$(head -n 1 "$work/$stream")
    why=
    if [ "$rc" -ne "$code" ]; then
      why="exit $rc, expected $code"
    elif ! grep -qxE -- "$want" <<<"$first"; then
      why="first line of standard ${stream/err/error}: '$first'; expected /$want/"
    elif [ "$stream" = err ] && [ "$(wc -l <"$work/err")" -ne 1 ]; then
      why="standard error holds $(wc -l <"$work/err") lines"
    elif [ "$stream" = out ] && [ -s "$work/err" ]; then
      why="standard error is not empty: $(head -c 200 "$work/err")"
    fi
    if [ -z "$why" ]; then
      passed=$((passed + 1))
      echo "ok - $program: $name"
    else
      failed=$((failed + 1))
      echo "FAIL - $program: $name ($program $words): $why"
    fi
  done
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
