#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that what the code includes matches the layer order of the
# top-level CMakeLists.txt (its first `foreach(sub ...)`, lowest layer
# first): a file of one layer includes headers of its own layer, of layers
# listed before it, and the two shared public headers, include/ormvale.h
# and qmcsp/include/ (the device library's interface); nothing else.  In
# particular no layer includes anything of tests/ (the test fake
# tests/fake among it), bench/, fuzz/ or examples/, and include/ holds
# ormvale.h only.
#
#   scripts/check-layering.sh [ROOT]
#
# Prints one line per violation and exits 1 when there is any.  Includes
# are resolved as the compiler would find them: beside the file, from the
# root, from include/ or qmcsp/include/, or (quoted names only) as the one
# file of the tree with that name under a target's own include folder.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

read -r -a order < <(sed -nE 's/^[[:space:]]*foreach\(sub ([a-z0-9_ ]+)\)[[:space:]]*$/\1/p' CMakeLists.txt | head -n 1)
if [ ${#order[@]} -eq 0 ]; then
  echo "check-layering: no foreach(sub ...) layer list in $root/CMakeLists.txt" >&2
  exit 2
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp')
else
  mapfile -t files < <(find . \( -path './build*' -o -path './.git' \) -prune -o -type f \
    \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print | sed 's|^\./||' | sort)
fi

layer_of() {  # layer_of PATH: index of its top folder in the order, or -1
  local top=${1%%/*} i
  for i in "${!order[@]}"; do
    [ "${order[$i]}" = "$top" ] && { echo "$i"; return; }
  done
  echo -1
}

# resolve FILE NAME QUOTED: the tree's path of the included header, or
# nothing for a header from outside the tree.
resolve() {
  local dir base cand hits
  dir=$(dirname "$1")
  for base in "$dir" . include qmcsp/include; do
    [ "$3" = angle ] && [ "$base" = "$dir" ] && continue
    cand=$(realpath -m --relative-to=. "$base/$2")
    [ -f "$cand" ] && { echo "$cand"; return; }
  done
  [ "$3" = angle ] && return
  hits=$(printf '%s\n' "${files[@]}" | grep -E "(^|/)$(sed 's/[.[\*^$]/\\&/g' <<<"$2")\$" || true)
  [ -n "$hits" ] && [ "$(wc -l <<<"$hits")" -eq 1 ] && echo "$hits"
  return 0
}

bad=0
report() { echo "$1"; bad=$((bad + 1)); }

for f in "${files[@]}"; do
  case $f in include/*) [ "$f" = include/ormvale.h ] || report "$f: include/ holds only the public header ormvale.h" ;; esac
done

for f in "${files[@]}"; do
  from=$(layer_of "$f")
  [ "$from" -ge 0 ] || continue
  while IFS=: read -r line text; do
    if [[ $text =~ \#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      name=${BASH_REMATCH[1]}; kind=quoted
    elif [[ $text =~ \#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      name=${BASH_REMATCH[1]}; kind=angle
    else
      continue
    fi
    target=$(resolve "$f" "$name" "$kind")
    [ -n "$target" ] || continue
    case $target in include/ormvale.h | qmcsp/include/*) continue ;; esac
    to=$(layer_of "$target")
    why=""
    if [ "$to" -lt 0 ]; then
      why="which is no part of the library's layers"
    elif [ "$to" -gt "$from" ]; then
      why="of ${order[$to]}/, which comes after ${order[$from]}/ in the layer order (${order[*]})"
    fi
    [ -n "$why" ] || continue
    report "$f:$line: includes $target, $why"
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$f" || true)
done

if [ "$bad" -ne 0 ]; then
  echo "check-layering: $bad include(s) break the layer order (${order[*]})"
  exit 1
fi
echo "check-layering: ${#files[@]} files follow the layer order (${order[*]})"
