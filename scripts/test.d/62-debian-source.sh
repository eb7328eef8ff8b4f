#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian source package (debian/, debhelper with the CMake build
# system): builds its binary packages with dpkg-buildpackage -us -uc -b
# twice, each out of a fresh copy of the tree in another folder and with
# the same SOURCE_DATE_EPOCH (the checkout stays as it was), and checks
# that the two builds give the same bytes, that lintian reports no error
# or warning, and that the packages are CPack's (cmake/Packaging.cmake,
# built here from the packages preset as 60-packages.sh does): the same
# packages, each with the same files and the same relations and fields.
# The test suites are left out (nocheck): 60-packages.sh and the suites
# test what is built.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"
ensure_packages build-essential debhelper dpkg-dev fakeroot lintian cmake ninja-build g++ gcc pkg-config libssl-dev \
  libp11-kit-dev git file binutils

work=$(mktemp -d /tmp/ormvale-debsrc.XXXXXX)
trap 'rm -rf "$work"' EXIT
packages=(libormvale1 libormvale-dev ormvale-tools qmcsp-pkcs11 python3-ormvale)
dbgsym_of=(libormvale1 ormvale-tools qmcsp-pkcs11)

upstream=$(sed -nE 's/^project\(Ormvale VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
version=$(dpkg-parsechangelog -l debian/changelog -SVersion)
arch=$(dpkg --print-architecture)
revision_ok() { [ "${version%-*}" = "$upstream" ] && [[ ${version##*-} =~ ^[0-9]+$ ]]; }
check "debian/changelog's version $version is the project's $upstream with a Debian revision" revision_ok
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l debian/changelog -STimestamp)

# ---- CPack's packages, to compare with ----------------------------------

say "CPack's packages (the packages preset)"
cpack_build=build/test-pkg
cmake --preset packages >/dev/null
cmake --build --preset packages -j "$ORMVALE_JOBS" >"$work/cpack-build.log" 2>&1 ||
  { cat "$work/cpack-build.log"; check "the packages preset builds" false; finish; }
cpack_debs=$work/cpack
if ! (cd "$cpack_build" && cpack -G DEB -B "$cpack_debs" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  check "cpack builds the packages" false
  finish
fi

# ---- two builds of the source package -----------------------------------

status_before=$(git status --porcelain --untracked-files=all)
# dpkg-buildpackage writes the packages into the parent of the source
# folder: ROOT/ormvale is the copy, ROOT the packages.
build_source() {  # build_source ROOT
  local root=$1
  mkdir -p "$root/ormvale"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    xargs -0 cp -P --parents -t "$root/ormvale"
  (cd "$root/ormvale" &&
    DEB_BUILD_OPTIONS="nocheck parallel=$ORMVALE_JOBS" DEB_BUILD_PROFILES=nocheck \
      dpkg-buildpackage -us -uc -b) >"$root/build.log" 2>&1 || { tail -n 60 "$root/build.log"; false; }
}
say "dpkg-buildpackage -us -uc -b (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH), twice"
check "first build (in $work/a)" build_source "$work/a"
check "second build (in $work/b)" build_source "$work/b"
check "the checkout is as it was" test "$(git status --porcelain --untracked-files=all)" = "$status_before"
[ "$failed" -eq 0 ] || finish

# Debian names the debug symbols packages NAME-dbgsym_*.deb, CPack .ddeb.
deb() {  # deb DIR PACKAGE
  local a=$arch
  [ "$2" = python3-ormvale ] && a=all
  echo "$1/${2}_${version}_${a}.deb"
}
dbgsym() { echo "$work/a/${1}-dbgsym_${version}_${arch}.deb"; }
built=()
for p in "${packages[@]}"; do built+=("$(deb "$work/a" "$p")"); done
for p in "${dbgsym_of[@]}"; do built+=("$(dbgsym "$p")"); done
for f in "${built[@]}"; do
  check "built $(basename "$f")" test -f "$f"
done
check "no other package built" \
  test "$(find "$work/a" -maxdepth 1 -name '*.deb' | wc -l)" -eq "${#built[@]}"
[ "$failed" -eq 0 ] || finish

# ---- reproducible -------------------------------------------------------

for f in "${built[@]}"; do
  check "reproducible: $(basename "$f") is the same in both builds" cmp "$f" "$work/b/$(basename "$f")"
done

# ---- lintian ------------------------------------------------------------

say "lintian"
check "lintian: no error or warning on the ${#built[@]} packages" \
  lintian --fail-on error,warning --tag-display-limit 0 "${built[@]}"

# ---- the same packages as CPack's ---------------------------------------

say "the same packages as CPack's"
# The files (and symlinks, with their targets) of a package, without its
# folders, one a line, with their mode and owner.
contents() {
  dpkg-deb -c "$1" | awk '{ m = $1 " " $2; $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print $0, m }' |
    sed 's|^\./|/|' | grep -v '/ [^ ]* [^ ]*$' | sort
}
# A field with its comma-separated items sorted (the order of the
# relations is not theirs to agree on).
items() { dpkg-deb -f "$1" "$2" | tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -v '^$' | sort; }
fields=(Version Architecture Multi-Arch Section Priority Depends Recommends Provides Conflicts Breaks Replaces)
for p in "${packages[@]}"; do
  ours=$(deb "$work/a" "$p") theirs=$(deb "$cpack_debs" "$p")
  check "$p: CPack built it too" test -f "$theirs"
  [ -f "$theirs" ] || continue
  check "$p: the same files as CPack's" diff -u <(contents "$theirs") <(contents "$ours")
  for fld in "${fields[@]}"; do
    check "$p: the same $fld as CPack's ($(dpkg-deb -f "$ours" "$fld" | tr -d '\n'))" \
      diff -u <(items "$theirs" "$fld") <(items "$ours" "$fld")
  done
  for c in shlibs triggers; do
    check "$p: the same $c control file as CPack's" \
      diff -u <(dpkg-deb --info "$theirs" "$c" 2>/dev/null | grep -v '^#') \
      <(dpkg-deb --info "$ours" "$c" 2>/dev/null | grep -v '^#')
  done
  check "$p: no maintainer script" bash -c "! dpkg-deb --info '$ours' | grep -qE ' (pre|post)(inst|rm)\$'"
done
for p in libormvale1 libormvale-dev; do
  check "$p: Multi-Arch: same" test "$(dpkg-deb -f "$(deb "$work/a" "$p")" Multi-Arch)" = same
done
# The binaries are the same programs: the same dynamic symbols and the same
# needed libraries (the bytes differ with the build paths and flags' order).
mkdir -p "$work/look-a" "$work/look-c"
for p in "${packages[@]}"; do
  dpkg-deb -x "$(deb "$work/a" "$p")" "$work/look-a"
  dpkg-deb -x "$(deb "$cpack_debs" "$p")" "$work/look-c"
done
elf_face() { readelf -d "$1" | grep -E 'NEEDED|SONAME|RPATH|RUNPATH' | awk '{print $2, $NF}'; nm -D "$1" | awk '{print $NF}' | sort; }
while read -r f; do
  check "$f: the same dynamic section and symbols as CPack's" \
    diff -u <(elf_face "$work/look-c$f") <(elf_face "$work/look-a$f")
done < <(cd "$work/look-a" && find . -type f -exec sh -c 'file -b "$1" | grep -q ^ELF' _ {} \; -print | sed 's|^\.||' | sort)
for p in "${dbgsym_of[@]}"; do
  check "$p-dbgsym: debug symbols of $p (= $version)" \
    test "$(dpkg-deb -f "$(dbgsym "$p")" Depends)" = "$p (= $version)"
done

finish
