#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages (Release with debug symbols, no tests), checks
# what each one holds and declares, runs lintian on every one, installs
# them, builds the example host against the
# installed files twice (the CMake package and pkg-config) and runs both
# through the whole road on a throwaway device (NSS softoken) made with the
# installed qmcsp-admin, and the installed Python package's tests on such
# a device.
#
# Installing: as root the packages are installed with dpkg -i and purged
# at the end (CI runs on a throwaway machine).  Otherwise, when any of them
# is already installed, or with ORMVALE_PKG_INSTALL=extract, they are
# unpacked with dpkg -x into a fresh folder instead, leaving the machine
# as it was.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ORMVALE_ROOT"
ensure_packages cmake ninja-build g++ gcc make libssl-dev pkg-config dpkg-dev file binutils lintian devscripts man-db bash-completion softhsm2 libnss3 openssl libp11-kit-dev python3 python3-pytest

build=build/test-pkg
debs=$build/debs
work=$(mktemp -d /tmp/ormvale-pkg.XXXXXX)
packages=(libormvale1 libormvale-dev ormvale-tools qmcsp-pkcs11 python3-ormvale)
# The packages with binaries, each with its debug symbols package.
dbgsym_of=(libormvale1 ormvale-tools qmcsp-pkcs11)
installed_here=0
cleanup() {
  if [ "$installed_here" -eq 1 ]; then
    dpkg --purge "${packages[@]}" >/dev/null || echo "warning: could not purge ${packages[*]}"
  fi
  rm -rf "$work"
}
trap cleanup EXIT


# ---- build the packages -------------------------------------------------

# RelWithDebInfo is -O2 -g, as Debian builds its packages: the binaries are
# stripped into the packages and their symbols go to the -dbgsym packages.
say "packages: build (RelWithDebInfo, tests off)"
# The packages preset, whose folder is $build.
cmake --preset packages >/dev/null
cmake --build --preset packages -j "$ORMVALE_JOBS"
rm -rf "$debs"
if ! (cd "$build" && cpack -G DEB -B "$PWD/debs" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  check "cpack builds the packages" false
  finish
fi

version=$(sed -nE 's/^CMAKE_PROJECT_VERSION:STATIC=(.*)$/\1/p' "$build/CMakeCache.txt")
# The packages' version: the project's with debian/changelog's revision.
debversion=$(dpkg-parsechangelog -l debian/changelog -SVersion)
libdir=$(sed -nE 's/^CMAKE_INSTALL_LIBDIR:PATH=(.*)$/\1/p' "$build/CMakeCache.txt")
major=${version%%.*}
arch=$(dpkg --print-architecture)
deb() {  # the Python package is the same for every architecture
  local a=$arch
  [ "$1" = python3-ormvale ] && a=all
  echo "$debs/${1}_${debversion}_${a}.deb"
}
ddeb() { echo "$debs/${1}-dbgsym_${debversion}_${arch}.ddeb"; }
for p in "${packages[@]}"; do
  check "package $p built" test -f "$(deb "$p")"
done
for p in "${dbgsym_of[@]}"; do
  check "package $p-dbgsym built" test -f "$(ddeb "$p")"
done
check "no other package built" test "$(find "$debs" -maxdepth 1 -name '*deb' | wc -l)" -eq 8
[ "$failed" -eq 0 ] || finish

# ---- what each package holds --------------------------------------------

# The files (and symlinks) of a package, without its folders, one a line.
contents() {
  dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort
}
expect_contents() {  # expect_contents PACKAGE FILE...
  local want
  want=$(printf '%s\n' "${@:2}" | sort)
  if [ "$(contents "$1")" = "$want" ]; then
    echo "ok: $1 holds exactly its files"; passed=$((passed + 1))
  else
    echo "FAILED: $1 holds other files than these:"; printf '  %s\n' "${@:2}"
    echo "  it holds:"; contents "$1" | sed 's/^/  /'
    failed=$((failed + 1))
  fi
}
L=/usr/$libdir
doc() { echo "/usr/share/doc/$1/copyright" "/usr/share/doc/$1/changelog.gz" "/usr/share/doc/$1/changelog.Debian.gz"; }
expect_contents libormvale1 "$L/libormvale.so.$major" "$L/libormvale.so.$version" $(doc libormvale1)
expect_contents libormvale-dev /usr/include/ormvale.h "$L/libormvale.so" \
  "$L/cmake/Ormvale/OrmvaleConfig.cmake" "$L/cmake/Ormvale/OrmvaleConfigVersion.cmake" \
  "$L/cmake/Ormvale/OrmvaleTargets.cmake" "$L/cmake/Ormvale/OrmvaleTargets-relwithdebinfo.cmake" \
  "$L/cmake/Ormvale/OrmvaleDeviceTargets.cmake" "$L/cmake/Ormvale/OrmvaleDeviceTargets-relwithdebinfo.cmake" \
  "$L/pkgconfig/ormvale.pc" /usr/share/man/man3/libormvale.3.gz $(doc libormvale-dev)
expect_contents ormvale-tools /usr/bin/ormvale /usr/share/man/man1/ormvale.1.gz \
  /usr/share/bash-completion/completions/ormvale $(doc ormvale-tools)
# qmcsp-admin is the stand-in's tool: in its package, not ormvale-tools,
# which hosts with a vendor's device library install too.
expect_contents qmcsp-pkcs11 "$L/libqmcsp.so" /usr/bin/qmcsp-admin /usr/share/man/man1/qmcsp-admin.1.gz \
  /usr/share/bash-completion/completions/qmcsp-admin /usr/share/lintian/overrides/qmcsp-pkcs11 $(doc qmcsp-pkcs11)
P=/usr/lib/python3/dist-packages
expect_contents python3-ormvale $P/ormvale/__init__.py $P/ormvale/_library.py $P/ormvale/py.typed \
  "$P/ormvale-$version.dist-info/METADATA" $(doc python3-ormvale)

for p in "${packages[@]}"; do contents "$p"; done >"$work/all-files"
check "no test, fake, benchmark or gtest file in any package" \
  bash -c "! grep -Ei 'test|fake|bench|fuzz|gtest|gmock' '$work/all-files'"

# Unpacked, for a look at the binaries.
mkdir -p "$work/look"
for p in "${packages[@]}"; do dpkg-deb -x "$(deb "$p")" "$work/look"; done
lib="$work/look$L/libormvale.so.$version"
check "libormvale: SONAME libormvale.so.$major" \
  bash -c "readelf -d '$lib' | grep -q 'Library soname: \[libormvale.so.$major\]'"
check "libormvale: NEEDED libqmcsp.so" \
  bash -c "readelf -d '$lib' | grep -q 'Shared library: \[libqmcsp.so\]'"
check "libormvale: no RPATH or RUNPATH" bash -c "! readelf -d '$lib' | grep -qE 'RPATH|RUNPATH'"
check "ormvale: no RPATH or RUNPATH" bash -c "! readelf -d '$work/look/usr/bin/ormvale' | grep -qE 'RPATH|RUNPATH'"
check "libormvale: the seven exports under ORMVALE_$major" bash -c \
  "[ \"\$(nm -D --defined-only '$lib' | awk '{print \$3}' | sort | tr '\n' ' ')\" = \
'C_DecMsgAppMasterKeyCur@@ORMVALE_$major C_EncMsgAppMasterKeyCur@@ORMVALE_$major C_EndDevice@@ORMVALE_$major C_GenKeyPair@@ORMVALE_$major C_GetPriKey@@ORMVALE_$major C_InitDevice@@ORMVALE_$major C_Ormvale@@ORMVALE_$major ORMVALE_$major ' ]"
# The stand-in, not the test fake: the seven device functions and no
# fake_* control functions.
check "qmcsp-pkcs11: the stand-in's seven QMCSP_ functions only" bash -c \
  "[ \"\$(nm -D --defined-only '$work/look$L/libqmcsp.so' | awk '{print \$3}' | sort | tr '\n' ' ')\" = \
'QMCSP_DecMsgSystemMasterKeyCur QMCSP_EncMsgSystemMasterKeyCur QMCSP_End QMCSP_GenerateRSAKeyPair QMCSP_Init QMCSP_SSF33Decrypt QMCSP_SSF33Encrypt ' ]"

# Stripped binaries, each with its debug symbols (DWARF) under its build ID
# in the -dbgsym package of its own package.
mkdir -p "$work/dbgsym"
for p in "${dbgsym_of[@]}"; do dpkg-deb -x "$(ddeb "$p")" "$work/dbgsym/$p"; done
build_id() { readelf -n "$1" | sed -nE 's/^ *Build ID: ([0-9a-f]+)$/\1/p'; }
for pair in libormvale1:"$L/libormvale.so.$version" ormvale-tools:/usr/bin/ormvale \
  qmcsp-pkcs11:/usr/bin/qmcsp-admin qmcsp-pkcs11:"$L/libqmcsp.so"; do
  p=${pair%%:*} f=$work/look${pair#*:}
  id=$(build_id "$f")
  check "$(basename "$f"): stripped, with a build ID" \
    bash -c "[ -n '$id' ] && ! readelf -S '$f' | grep -qE '\.symtab|\.debug_info'"
  check "$(basename "$f"): its debug symbols in $p-dbgsym" \
    bash -c "readelf -S '$work/dbgsym/$p/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug' 2>/dev/null | grep -q '\.debug_info'"
done

# Hardened as Debian's security policy asks: hardening-check finds PIE
# (the tools), the stack protector, fortified functions, RELRO and
# BIND_NOW.  Its two other lines cannot say yes here: it sees stack clash
# protection only in a probe loop (our frames are probed page by page
# without one), and control flow protection only in the x86 IBT/SHSTK
# property, which the linker drops because Debian 12's C start files
# (Scrt1.o, crti.o, crtn.o) lack it; every Debian 12 binary reads "no"
# there.  Both are checked instead from the debug symbols (the compiler
# records its flags in every unit) and the code (the page probes, and an
# endbr64 marker at the entries).
for pair in libormvale1:"$L/libormvale.so.$version" ormvale-tools:/usr/bin/ormvale \
  qmcsp-pkcs11:/usr/bin/qmcsp-admin qmcsp-pkcs11:"$L/libqmcsp.so"; do
  p=${pair%%:*} f=$work/look${pair#*:}
  name=$(basename "$f")
  check "$name: hardening-check finds PIE, stack protector, fortify, RELRO, BIND_NOW" \
    bash -c "hardening-check --nocfprotection '$f' >'$work/hc.log' 2>&1 || { cat '$work/hc.log'; false; }"
  id=$(build_id "$f")
  readelf --debug-dump=info "$work/dbgsym/$p/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" 2>/dev/null |
    sed -nE 's/.*DW_AT_producer *: (\(indirect string[^)]*\): )?//p' | grep -E '^GNU C' | sort -u >"$work/producers"
  check "$name: every unit built with -fstack-protector-strong -fstack-clash-protection -fcf-protection" \
    bash -c "[ -s '$work/producers' ] && ! grep -vE -- '-fstack-protector-strong.*-fstack-clash-protection.*-fcf-protection|-fstack-protector-strong.*-fcf-protection.*-fstack-clash-protection' '$work/producers'"
  check "$name: stack pages probed, endbr64 markers" bash -c \
    "objdump -d -M intel '$f' | grep -qE 'or +QWORD PTR \[rsp(\+0x[0-9a-f]+)?\],0x0' &&
     objdump -d '$f' | grep -q endbr64"
done

# ---- what each package declares -----------------------------------------

field() { dpkg-deb -f "$(deb "$1")" "$2"; }
has_dep() {  # has_dep PACKAGE FIELD ENTRY: ENTRY is one of FIELD's comma-separated items
  tr ',' '\n' <<<"$(field "$1" "$2")" | sed 's/^ *//; s/ *$//' | grep -qxF "$3"
}
revision_ok() { [ "${debversion%-*}" = "$version" ] && [[ ${debversion##*-} =~ ^[0-9]+$ ]]; }
check "package version $debversion: the project's $version with a Debian revision" revision_ok
for p in "${packages[@]}"; do
  check "$p: version $debversion" test "$(field "$p" Version)" = "$debversion"
done
check "libormvale1 depends on qmcsp-pkcs11 | qmcsp-device" has_dep libormvale1 Depends "qmcsp-pkcs11 | qmcsp-device"
for f in Provides Conflicts Replaces; do
  check "qmcsp-pkcs11: $f qmcsp-device" has_dep qmcsp-pkcs11 $f qmcsp-device
done
# qmcsp-admin came in ormvale-tools up to 1.0.0.
for f in Breaks Replaces; do
  check "qmcsp-pkcs11: $f ormvale-tools (<< 1.0.0-1)" has_dep qmcsp-pkcs11 $f "ormvale-tools (<< 1.0.0-1)"
done
for p in libormvale1 libormvale-dev; do
  check "$p: Multi-Arch: same" test "$(field $p Multi-Arch)" = same
done
check "libormvale1 depends on libc6 (dpkg-shlibdeps)" bash -c "dpkg-deb -f '$(deb libormvale1)' Depends | grep -qF 'libc6 (>='"
check "libormvale-dev depends on libormvale1 (= $debversion)" has_dep libormvale-dev Depends "libormvale1 (= $debversion)"
check "ormvale-tools depends on libormvale1 (= $debversion)" has_dep ormvale-tools Depends "libormvale1 (= $debversion)"
check "qmcsp-pkcs11 recommends softhsm2" has_dep qmcsp-pkcs11 Recommends softhsm2
check "qmcsp-pkcs11 depends on libnss3 (it dlopens NSS softoken)" has_dep qmcsp-pkcs11 Depends libnss3
check "python3-ormvale: Architecture all" test "$(field python3-ormvale Architecture)" = all
check "python3-ormvale depends on libormvale1 (>= $version)" has_dep python3-ormvale Depends "libormvale1 (>= $version)"
check "python3-ormvale depends on python3:any (>= 3.11~)" has_dep python3-ormvale Depends "python3:any (>= 3.11~)"
for p in libormvale1 qmcsp-pkcs11; do
  check "$p: ldconfig by trigger, no maintainer script" bash -c \
    "[ \"\$(dpkg-deb --info '$(deb "$p")' triggers | grep -v '^#')\" = 'activate-noawait ldconfig' ] &&
     ! dpkg-deb --info '$(deb "$p")' | grep -qE ' (pre|post)(inst|rm)\$'"
done
check "libormvale1 ships its shlibs" \
  bash -c "[ \"\$(dpkg-deb --info '$(deb libormvale1)' shlibs)\" = 'libormvale $major libormvale1 (>= $version)' ]"

# ---- lintian ------------------------------------------------------------

# Every package, the debug symbols packages too: any error or warning fails.
say "packages: lintian"
lintian_files=()
for p in "${packages[@]}"; do lintian_files+=("$(deb "$p")"); done
for p in "${dbgsym_of[@]}"; do lintian_files+=("$(ddeb "$p")"); done
check "lintian: no error or warning on the eight packages" \
  lintian --fail-on error,warning --tag-display-limit 0 "${lintian_files[@]}"

# The man pages as lintian reads them (man --warnings, which lintian also
# runs, prints nothing), each for this version.
for page in man1/ormvale.1 man1/qmcsp-admin.1 man3/libormvale.3; do
  f=$work/look/usr/share/man/$page.gz
  check "$(basename "$page"): man --warnings is silent, version $version" bash -c \
    "w=\$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z '$f' 2>&1 >/dev/null) &&
     [ -z \"\$w\" ] && zcat '$f' | grep -q '^\.TH .* \"Ormvale $version\"' || { echo \"\$w\"; false; }"
done

# Bash completion, as bash-completion loads it: a table of command lines
# (the word under the cursor last) and the words offered.
completes() {  # completes "WORDS..." "EXPECTED..."
  local line=$1 want=$2
  bash -c '
    source /usr/share/bash-completion/bash_completion
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$1 COMP_POINT=${#1}
    source "$2/usr/share/bash-completion/completions/${COMP_WORDS[0]}"
    fn=$(complete -p "${COMP_WORDS[0]}" | sed -E "s/.*-F ([^ ]+) .*/\1/")
    "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
  ' _ "$line" "$work/look" | grep -qxF -- "$want "
}
while IFS='|' read -r line want; do
  check "completion: '$line' offers '$want'" completes "$line" "$want"
done <<'EOF_COMPLETION'
ormvale |--help --version demo export genkey import open recover seal transfer
ormvale ex|export
ormvale export --envelope e --oaep-hash |sha1 sha256
ormvale export --aes-bits=|128 256
ormvale import --in x --recipient-key k |--envelope-out --force --help --json --oaep-hash --passin --quiet --token
ormvale re|recover
ormvale genkey --public a.pub |--envelope --force --form --help --json --quiet --token
ormvale genkey --form |der pem
ormvale recover --form=p|pem
ormvale demo --recipient-bits |1024 2048 512 768
qmcsp-admin |--help --version backup create-master-key env init restore status
qmcsp-admin status --ini x |--help --json --label --module --pin-file --token-label --token-uri
qmcsp-admin init d --so|--so-pin-file
qmcsp-admin init d --backend |nss softhsm2
qmcsp-admin restore d --|--force --help --ini
EOF_COMPLETION

# ---- a vendor's device library in the stand-in's place ------------------

# A package of another libqmcsp.so (control data only) that provides
# qmcsp-device satisfies libormvale1 without qmcsp-pkcs11: apt, asked to
# install the two, installs no stand-in.
mkdir -p "$work/vendor/DEBIAN"
cat >"$work/vendor/DEBIAN/control" <<EOF_CONTROL
Package: vendor-qmcsp
Version: 1.0
Architecture: $arch
Maintainer: Nobody <nobody@example.org>
Provides: qmcsp-device
Conflicts: qmcsp-device
Replaces: qmcsp-device
Description: a vendor's device library (test package)
EOF_CONTROL
dpkg-deb --root-owner-group -b "$work/vendor" "$work/vendor-qmcsp.deb" >/dev/null
apt-get install --simulate --no-install-recommends "$work/vendor-qmcsp.deb" "$(realpath "$(deb libormvale1)")" \
  >"$work/apt-vendor.log" 2>&1 || true
vendor_ok() {
  grep -q '^Inst libormvale1 ' "$work/apt-vendor.log" && grep -q '^Inst vendor-qmcsp ' "$work/apt-vendor.log" &&
    ! grep -q '^Inst qmcsp-pkcs11 ' "$work/apt-vendor.log"
}
vendor_ok || sed 's/^/  apt: /' "$work/apt-vendor.log"
check "a vendor's qmcsp-device package takes the stand-in's place" vendor_ok

# ---- the upgrade from 1.0.0 ---------------------------------------------

# Up to 1.0.0 qmcsp-admin, its man page and completion came in
# ormvale-tools.  Into a dpkg database of its own: that ormvale-tools, then
# the new packages the way apt upgrades them: qmcsp-pkcs11 unpacked first
# (--auto-deconfigure, for its Breaks), taking the files over (Replaces),
# then the others, then everything configured.
say "packages: the upgrade from ormvale-tools 1.0.0"
old=$work/old-tools
mkdir -p "$old/DEBIAN" "$old/usr/bin" "$old/usr/share/man/man1" "$old/usr/share/bash-completion/completions"
cat >"$old/DEBIAN/control" <<EOF_CONTROL
Package: ormvale-tools
Version: 1.0.0
Architecture: $arch
Maintainer: Nobody <nobody@example.org>
Description: ormvale-tools as 1.0.0 had it (test package)
EOF_CONTROL
for f in usr/bin/ormvale usr/bin/qmcsp-admin usr/share/man/man1/qmcsp-admin.1.gz \
  usr/share/bash-completion/completions/qmcsp-admin; do
  echo "1.0.0" >"$old/$f"
done
dpkg-deb --root-owner-group -b "$old" "$work/old-tools.deb" >/dev/null
up=$work/upgrade
mkdir -p "$up/var/lib/dpkg/info" "$up/var/lib/dpkg/updates"
touch "$up/var/lib/dpkg/status"
failed_before_upgrade=$failed
in_up() { dpkg --root="$up" --force-not-root --force-depends --log=/dev/null "$@" >>"$work/upgrade.log" 2>&1; }
owner() { dpkg-query --admindir="$up/var/lib/dpkg" -S "$1" 2>/dev/null | sed 's/: .*//'; }
check "upgrade: ormvale-tools 1.0.0 installs" in_up -i "$work/old-tools.deb"
owned_by_pkcs11() { [ "$(owner "$1")" = qmcsp-pkcs11 ] && cmp -s "$up$1" "$work/look$1"; }
check "upgrade: qmcsp-pkcs11 $debversion unpacks over it" in_up --auto-deconfigure --unpack "$(deb qmcsp-pkcs11)"
check "upgrade: ormvale-tools and libormvale1 $debversion install" in_up -i "$(deb ormvale-tools)" "$(deb libormvale1)"
check "upgrade: dpkg --configure -a" in_up --configure -a
for f in /usr/bin/qmcsp-admin /usr/share/man/man1/qmcsp-admin.1.gz /usr/share/bash-completion/completions/qmcsp-admin; do
  check "upgrade: $f is qmcsp-pkcs11's, as it ships it" owned_by_pkcs11 "$f"
done
check "upgrade: /usr/bin/ormvale is the new ormvale-tools'" cmp -s "$up/usr/bin/ormvale" "$work/look/usr/bin/ormvale"
for p in qmcsp-pkcs11 ormvale-tools libormvale1; do
  check "upgrade: $p $debversion installed" test \
    "$(dpkg-query --admindir="$up/var/lib/dpkg" -W -f='${db:Status-Abbrev}${Version}' "$p")" = "ii $debversion"
done
[ "$failed" -eq "$failed_before_upgrade" ] || sed 's/^/  dpkg: /' "$work/upgrade.log"

# ---- the CMake package with a vendor's device library -------------------

# A prefix install without the stand-in's libqmcsp.so, and a vendor's
# (here a stub of the seven functions) in a folder of its own that the
# linker and the loader search (LD_LIBRARY_PATH): find_package(Ormvale)
# configures, the example host links and loads the vendor's library.
say "CMake package: a vendor's libqmcsp.so in the stand-in's place"
prefix=$work/prefix
vendor_lib=$work/vendor-lib
mkdir -p "$vendor_lib"
cmake --install "$build" --prefix "$prefix" >/dev/null
rm "$prefix/$libdir/libqmcsp.so"
printf 'int %s(void) { return 0; }\n' QMCSP_Init QMCSP_End QMCSP_GenerateRSAKeyPair \
  QMCSP_EncMsgSystemMasterKeyCur QMCSP_DecMsgSystemMasterKeyCur QMCSP_SSF33Encrypt QMCSP_SSF33Decrypt \
  >"$work/vendor-qmcsp.c"
check "a vendor's stub libqmcsp.so builds" \
  cc -shared -fPIC -Wl,-soname,libqmcsp.so -o "$vendor_lib/libqmcsp.so" "$work/vendor-qmcsp.c"
check "find_package(Ormvale) configures without the stand-in's libqmcsp.so" bash -c \
  "cmake -S examples -B '$work/host-vendor' -G Ninja -DCMAKE_PREFIX_PATH='$prefix' >'$work/host-vendor.log' 2>&1 ||
   { cat '$work/host-vendor.log'; false; }"
check "the example host links against the vendor's libqmcsp.so" bash -c \
  "LD_LIBRARY_PATH='$vendor_lib' cmake --build '$work/host-vendor' >'$work/host-vendor.log' 2>&1 ||
   { cat '$work/host-vendor.log'; false; }"
check "the example host loads the vendor's libqmcsp.so" bash -c \
  "LD_LIBRARY_PATH='$vendor_lib' ldd '$work/host-vendor/ormvale-host' | grep -qF 'libqmcsp.so => $vendor_lib/libqmcsp.so '"

# ---- install ------------------------------------------------------------

failed_before_install=$failed
mode=${ORMVALE_PKG_INSTALL:-}
if [ -z "$mode" ]; then
  mode=extract
  if [ "$(id -u)" -eq 0 ]; then
    mode=dpkg
    for p in "${packages[@]}"; do
      if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        echo "note: $p is installed on this machine; unpacking into a folder instead"
        mode=extract
      fi
    done
  fi
fi

if [ "$mode" = dpkg ]; then
  say "packages: dpkg -i"
  debfiles=()
  for p in "${packages[@]}"; do debfiles+=("$(deb "$p")"); done
  installed_here=1
  check "dpkg -i of the four packages" dpkg -i "${debfiles[@]}"
  root=""
  for p in "${packages[@]}"; do
    check "$p installed" bash -c "dpkg-query -W -f='\${Status}' $p | grep -q 'install ok installed'"
  done
  check "ldconfig knows libormvale.so.$major" bash -c "ldconfig -p | grep -q 'libormvale.so.$major '"
  cmake_args=()
  pc_path=""
  run_env=()
  python_dir=/usr/lib/python3/dist-packages
else
  say "packages: dpkg -x into a fresh folder"
  root=$work/root
  mkdir -p "$root"
  for p in "${packages[@]}"; do
    check "dpkg -x $p" dpkg-deb -x "$(deb "$p")" "$root"
  done
  # The unpacked ormvale.pc still names /usr: point it at the folder.
  sed -i "s|^prefix=.*|prefix=$root/usr|" "$root$L/pkgconfig/ormvale.pc"
  cmake_args=(-DCMAKE_PREFIX_PATH="$root/usr")
  pc_path=$root$L/pkgconfig
  run_env=(LD_LIBRARY_PATH="$root$L")
  python_dir=$root/usr/lib/python3/dist-packages
fi
[ "$failed" -eq "$failed_before_install" ] || finish

check "qmcsp-admin --version is $version" test "$("$root/usr/bin/qmcsp-admin" --version)" = "qmcsp-admin $version"
check "ormvale --version is $version" \
  bash -c "env ${run_env[*]} '$root/usr/bin/ormvale' --version | grep -qx 'ormvale $version'"
# The man pages name every option the tools' own help names, and no other.
options_of() { grep -oE -- '--[a-z][a-z0-9-]+' | sort -u; }
man_options() {  # outside the examples, which may show other tools' options
  zcat "$root/usr/share/man/man1/$1.1.gz" | sed '/^\.SH EXAMPLES/,/^\.SH /d; s/\\-/-/g; s/\\f[BIRP]//g' | options_of
}
ormvale_help() {
  env "${run_env[@]}" "$root/usr/bin/ormvale" --help
  for c in genkey transfer recover seal open export import demo; do env "${run_env[@]}" "$root/usr/bin/ormvale" "$c" --help; done
}
check "ormvale(1) has the options of ormvale's help" \
  diff <(ormvale_help | options_of) <(man_options ormvale)
check "qmcsp-admin(1) has the options of qmcsp-admin's help" \
  diff <("$root/usr/bin/qmcsp-admin" --help | options_of) <(man_options qmcsp-admin)
check "installed ormvale.h says $version" \
  grep -qx "#define ORMVALE_VERSION_STRING \"$version\"" "$root/usr/include/ormvale.h"

# ---- the example host, built twice against the installed files ----------

say "example host: find_package(Ormvale CONFIG)"
host_flags="-O2 -Wall -Wextra -Wpedantic -Werror"
check "host builds through find_package" bash -c \
  "cmake -S examples -B '$work/host-cmake' -G Ninja -DCMAKE_C_FLAGS='$host_flags' ${cmake_args[*]} >/dev/null &&
   cmake --build '$work/host-cmake'"
say "example host: pkg-config --cflags --libs ormvale"
mkdir -p "$work/host-pc"
cp examples/host.c examples/Makefile "$work/host-pc/"
check "host builds through pkg-config" \
  env PKG_CONFIG_PATH="$pc_path" make -C "$work/host-pc" CFLAGS="$host_flags"
hosts=()
[ -x "$work/host-cmake/ormvale-host" ] && hosts+=("$work/host-cmake/ormvale-host")
[ -x "$work/host-pc/ormvale-host" ] && hosts+=("$work/host-pc/ormvale-host")
# The file that the loader picks for libormvale.so.1, symlinks resolved
# (/lib may be a symlink to /usr/lib).
loaded_lib() {
  env "${run_env[@]}" ldd "$1" | sed -nE "s|^[[:space:]]*libormvale\.so\.$major => ([^ ]+) .*|\1|p" |
    xargs -r realpath
}
installed_lib=$(realpath "$root$L/libormvale.so.$major")
for h in "${hosts[@]}"; do
  check "$(basename "$(dirname "$h")"): NEEDED libormvale.so.$major" \
    bash -c "readelf -d '$h' | grep -q 'Shared library: \[libormvale.so.$major\]'"
  check "$(basename "$(dirname "$h")"): loads the installed library" \
    test "$(loaded_lib "$h")" = "$installed_lib"
done

# ---- run them on a throwaway token --------------------------------------

say "example host: the whole road on a throwaway device"
dev=$work/device
mkdir -p "$dev"
printf 'pkg-so-pin\n' >"$dev/so.pin"
printf 'Pkg-p1n8\n' >"$dev/user.pin"
chmod 600 "$dev/so.pin" "$dev/user.pin"
if ! settings=$("$root/usr/bin/qmcsp-admin" init "$dev/token" --pin-file "$dev/user.pin"); then
  check "qmcsp-admin init makes the token" false
  finish
fi
check "qmcsp-admin init makes the token" true
eval "$settings"
export SOFTHSM2_CONF QMCSP_CONF
export ORMVALE_PIN_FILE=$dev/user.pin

recipient_keys() {  # recipient_keys NAME: NAME-public.der and NAME-private.der in $dev
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$dev/$1.pem" 2>/dev/null &&
    openssl rsa -in "$dev/$1.pem" -traditional -outform DER -out "$dev/$1-private.der" 2>/dev/null &&
    openssl rsa -in "$dev/$1.pem" -RSAPublicKey_out -outform DER -out "$dev/$1-public.der" 2>/dev/null
}
check "recipient keys from openssl" recipient_keys recipient
check "a second recipient's keys" recipient_keys other

for h in "${hosts[@]}"; do
  name=$(basename "$(dirname "$h")")
  out=$work/$name.out
  set +e
  env "${run_env[@]}" "$h" "$dev/recipient-public.der" "$dev/recipient-private.der" >"$out" 2>&1
  rc=$?
  set -e
  sed "s/^/  $name: /" "$out"
  check "$name: the whole road runs (exit 0)" test "$rc" -eq 0
  steps=0
  for step in "[1/6] C_InitDevice" "[2/6] C_GenKeyPair" "[3/6] C_Ormvale" "[4/6] C_GetPriKey" \
    "[5/6] C_DecMsgAppMasterKeyCur" "[6/6] C_EndDevice" "keys match" "whole road: ok"; do
    grep -qF "$step" "$out" && steps=$((steps + 1))
  done
  check "$name: reports the six steps, matching keys and success" test "$steps" -eq 8
  check "$name: reports header version $version" grep -qF "ormvale.h $version" "$out"

  # Failures are reported, not passed over: another recipient's private
  # key, and no PIN setting.
  set +e
  env "${run_env[@]}" "$h" "$dev/recipient-public.der" "$dev/other-private.der" >"$out" 2>&1
  rc=$?
  set -e
  check "$name: the wrong recipient key fails in C_GetPriKey (exit 1)" \
    bash -c "[ $rc -eq 1 ] && grep -q 'FAILED: C_GetPriKey' '$out' && grep -qF '[6/6] C_EndDevice' '$out'"
  set +e
  env -u ORMVALE_PIN_FILE "${run_env[@]}" "$h" "$dev/recipient-public.der" "$dev/recipient-private.der" >"$out" 2>&1
  rc=$?
  set -e
  check "$name: no PIN setting fails in C_InitDevice (exit 1)" \
    bash -c "[ $rc -eq 1 ] && grep -q 'FAILED: C_InitDevice' '$out'"
done

# ---- the Python package on the token -----------------------------------

# The package's own tests from a copy of bindings/python/tests, against
# the installed package and library (no fake device in this build).
say "python3-ormvale: its tests on the throwaway token"
cp -r bindings/python/tests "$work/py-tests"
python_tests() {
  local rc python_path=""
  [ -n "$root" ] && python_path=$python_dir
  set +e
  env "${run_env[@]}" PYTHONPATH="$python_path" PYTHONDONTWRITEBYTECODE=1 ORMVALE_TEST_DEVICE=softhsm \
    ORMVALE_TEST_INSTALLED="$python_dir" ORMVALE_TEST_HEADER="$root/usr/include/ormvale.h" \
    ORMVALE_TEST_QMCSP_ADMIN="$root/usr/bin/qmcsp-admin" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider "$work/py-tests" >"$work/py.out" 2>&1
  rc=$?
  set -e
  sed 's/^/  pytest: /' "$work/py.out" | tail -n 20
  [ "$rc" -eq 0 ]
}
check "python3-ormvale: the tests pass against the installed package" python_tests

finish
