#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
#
# The documents' commands, as written, and their links.
#
# Every shell block marked runnable (CONTRIBUTING.md, "Runnable blocks":
# a line `<!-- runnable -->` or `<!-- runnable NAME -->` right before a
# block fenced with ```sh) in README.md, CONTRIBUTING.md, SECURITY.md and
# docs/*.md runs with `bash -e -o pipefail` in a fresh folder with a
# temporary HOME, the tools of the release build installed into a
# temporary prefix first on PATH, and none of the device settings of the
# caller's environment.  The blocks of one NAME in one file run in their
# order as one script, so that a walkthrough in steps shares its files and
# settings.  A non-zero exit fails the block.
#
# Every relative Markdown link in those files and in CHANGELOG.md and
# ARCHITECTURE.md must name a file that exists and, after a '#', a heading
# of that file (GitHub's anchors: lower case, punctuation dropped, spaces
# as hyphens, "-1", "-2" for repeated headings).
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"
ensure_packages "${ORMVALE_BASE_PACKAGES[@]}"

docs=(README.md CONTRIBUTING.md SECURITY.md CHANGELOG.md ARCHITECTURE.md docs/*.md)
runnable_docs=(README.md CONTRIBUTING.md SECURITY.md docs/*.md)

work=$(mktemp -d /tmp/ormvale-docs.XXXXXX)
trap 'rm -rf "$work"' EXIT

# ---- Links -----------------------------------------------------------------

# anchors FILE: the anchor of each heading of FILE, one a line.
anchors() {
  awk '
    /^```/ { fence = !fence; next }
    fence || !/^#+ / { next }
    {
      h = $0
      sub(/^#+ +/, "", h)
      h = tolower(h)
      gsub(/[^a-z0-9 _-]/, "", h)
      gsub(/ /, "-", h)
      n = seen[h]++
      print (n ? h "-" n : h)
    }' "$1"
}

# links FILE: every link target of FILE outside code blocks and code spans.
links() {
  awk '
    /^```/ { fence = !fence; next }
    fence || /^    / { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      while (match(line, /\]\([^)]*\)/)) {
        print substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$1"
}

say "docs: relative links of ${docs[*]}"
for doc in "${docs[@]}"; do
  [ -f "$doc" ] || { check "$doc exists" false; continue; }
  bad=0
  while read -r target; do
    case "$target" in http://* | https://* | mailto:*) continue ;; esac
    path=${target%%#*}
    anchor=
    [ "$path" = "$target" ] || anchor=${target#*#}
    if [ -z "$path" ]; then
      file=$doc
    else
      file=$(dirname "$doc")/$path
    fi
    if [ ! -e "$file" ]; then
      echo "  $doc: link to a missing file: $target"; bad=1; continue
    fi
    if [ -n "$anchor" ] && ! anchors "$file" | grep -qxF -- "$anchor"; then
      echo "  $doc: link to a missing heading: $target"; bad=1
    fi
  done < <(links "$doc")
  check "$doc: every relative link names an existing file and heading" test "$bad" -eq 0
done

# ---- Runnable blocks -------------------------------------------------------

say "docs: the release build, installed into a temporary prefix"
build=build/test-release
if [ ! -x "$build/cli/ormvale" ]; then
  log=$work/build.log
  if ! { cmake --preset release && cmake --build --preset release -j "$ORMVALE_JOBS"; } >"$log" 2>&1; then
    tail -n 40 "$log"
    check "the release build" false
    finish
  fi
fi
prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  check "cmake --install $build into a temporary prefix" false
  finish
fi

# Writes each runnable block of FILE into DIR as KEY.NAME.sh (the blocks
# of one NAME appended in order) or KEY.N.sh, and lists the scripts in
# DIR/order; a marker that no ```sh fence follows is an error.
extract() {
  awk -v dir="$2" -v key="$3" '
    function fail(msg) { printf "  %s:%d: %s\n", FILENAME, FNR, msg; bad = 1 }
    pending && !/^```sh[ \t]*$/ { fail("a runnable marker not followed by a ```sh block"); pending = 0 }
    pending {
      pending = 0; inblock = 1
      if (!(out in listed)) { listed[out] = 1; print out >> (dir "/order"); close(dir "/order") }
      next
    }
    inblock && /^```[ \t]*$/ { inblock = 0; close(out); next }
    inblock { print >> out; next }
    /^<!-- runnable( [A-Za-z0-9_-]+)? -->[ \t]*$/ {
      name = $0
      sub(/^<!-- runnable ?/, "", name)
      sub(/ *-->.*$/, "", name)
      if (name == "") name = ++count
      out = dir "/" key "." name ".sh"
      pending = 1
      next
    }
    END {
      if (pending) fail("a runnable marker at the end of the file")
      if (inblock) fail("a runnable block that is never closed")
      exit bad
    }' "$1"
}

blocks=$work/blocks
mkdir -p "$blocks"
: >"$blocks/order"
for doc in "${runnable_docs[@]}"; do
  check "$doc: every runnable marker opens a closed \`\`\`sh block" \
    extract "$doc" "$blocks" "$(printf '%s' "$doc" | tr '/.' '__')"
done

ran=0
while read -r script; do
  [ -n "$script" ] || continue
  ran=$((ran + 1))
  name=$(basename "$script" .sh)
  dir=$work/run/$name
  mkdir -p "$dir/home" "$dir/work"
  say "docs: runnable block $name"
  (
    cd "$dir/work" &&
      env -u QMCSP_CONF -u ORMVALE_PIN_FILE -u SOFTHSM2_CONF -u LD_LIBRARY_PATH -u ORMVALE_CPU \
        HOME="$dir/home" PATH="$prefix/bin:$PATH" bash -e -o pipefail "$script"
  ) >"$dir/log" 2>&1
  rc=$?
  sed 's/^/  | /' "$dir/log" | tail -n 40
  check "runnable block $name exits 0 (exit $rc)" test "$rc" -eq 0
done <"$blocks/order"
check "the documents hold runnable blocks ($ran)" test "$ran" -gt 0

finish
