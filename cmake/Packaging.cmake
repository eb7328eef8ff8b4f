# SPDX-License-Identifier: Apache-2.0
# What a host developer installs: the CMake package (find_package(Ormvale
# CONFIG) gives the imported target Ormvale::ormvale), the pkg-config file
# ormvale.pc, and the Debian packages that CPack builds from the install
# components.  Included from the top-level CMakeLists.txt after every
# target is defined; POSIX only.
#
# Install components and their Debian packages:
#   runtime      libormvale1     libormvale.so.1*
#   development  libormvale-dev  ormvale.h, libormvale.so, CMake package, ormvale.pc
#   tools        ormvale-tools   ormvale (and any install() without COMPONENT)
#   pkcs11       qmcsp-pkcs11    libqmcsp.so, the device library stand-in, and
#                                its tool qmcsp-admin
#   python       python3-ormvale the Python package of bindings/python (with
#                                ORMVALE_PYTHON_PACKAGE=ON, as in the
#                                packages preset)
# Nothing else is packaged: test programs, the fake device library and the
# benchmarks have no install() rule.

include(CMakePackageConfigHelpers)

set(ORMVALE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ormvale)
find_program(ORMVALE_GZIP gzip REQUIRED)

# ---- CMake package ------------------------------------------------------

install(EXPORT OrmvaleTargets
  NAMESPACE Ormvale::
  FILE OrmvaleTargets.cmake
  DESTINATION ${ORMVALE_CMAKE_PACKAGE_DIR}
  COMPONENT development)
# The stand-in's libqmcsp.so as Ormvale::qmcsp, read by OrmvaleConfig.cmake
# only when that file is installed.
if(TARGET qmcsp)
  install(EXPORT OrmvaleDeviceTargets
    NAMESPACE Ormvale::
    FILE OrmvaleDeviceTargets.cmake
    DESTINATION ${ORMVALE_CMAKE_PACKAGE_DIR}
    COMPONENT development)
endif()
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/OrmvaleConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrmvaleConfig.cmake
  INSTALL_DESTINATION ${ORMVALE_CMAKE_PACKAGE_DIR})
# Any 1.x satisfies find_package(Ormvale 1.y) with y up to x: the major
# version is the ABI.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/OrmvaleConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/OrmvaleConfig.cmake
    ${PROJECT_BINARY_DIR}/OrmvaleConfigVersion.cmake
  DESTINATION ${ORMVALE_CMAKE_PACKAGE_DIR}
  COMPONENT development)

# ---- run paths ----------------------------------------------------------

# libormvale.so.1 finds libqmcsp.so beside it through a run path of
# $ORIGIN, so that a host runs without LD_LIBRARY_PATH from any prefix it
# was built against.  Installed into one of the system's library folders
# (the Debian packages, a /usr install) it needs none, and takes none: the
# run path is removed at install time, when the final folder is known
# (cmake --install --prefix, or CPack's /usr under its DESTDIR).  The
# same holds for the ormvale tool's run path to its library folder.
set_target_properties(ormvale PROPERTIES INSTALL_RPATH "$ORIGIN")
set(ORMVALE_SYSTEM_LIBDIRS /lib /usr/lib /lib64 /usr/lib64
  ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
set(ORMVALE_RUNPATH_BINARIES runtime:LIBDIR:ormvale)
if(TARGET ormvale_cli)
  list(APPEND ORMVALE_RUNPATH_BINARIES tools:BINDIR:ormvale_cli)
endif()
foreach(pair ${ORMVALE_RUNPATH_BINARIES})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 dir)
  list(GET pair 2 target)
  install(CODE "
    set(ORMVALE_RUNPATH_SYSTEM_LIBDIRS \"${ORMVALE_SYSTEM_LIBDIRS}\")
    set(ORMVALE_RUNPATH_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(ORMVALE_RUNPATH_FILE \"${CMAKE_INSTALL_${dir}}/$<TARGET_FILE_NAME:${target}>\")"
    COMPONENT ${component})
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallRunPath.cmake COMPONENT ${component})
endforeach()

# ---- pkg-config ---------------------------------------------------------

# ormvale.pc names the prefix it is installed under, which is known only at
# install time (cmake --install --prefix, or CPack's packaging prefix): the
# file is written then, from cmake/ormvale.pc.in.
install(CODE "
  set(ORMVALE_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/ormvale.pc.in\")
  set(ORMVALE_PC_OUTPUT \"${PROJECT_BINARY_DIR}/pkgconfig/ormvale.pc\")
  set(ORMVALE_PC_VERSION \"${PROJECT_VERSION}\")
  set(ORMVALE_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(ORMVALE_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")"
  COMPONENT development)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallPkgConfig.cmake COMPONENT development)

# ---- man pages and bash completion --------------------------------------

# The pages name the project's version; they are installed compressed
# (gzip -9n, reproducible), as man finds them and Debian wants them.
set(ORMVALE_VERSION ${PROJECT_VERSION})
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
foreach(page ormvale.1:tools qmcsp-admin.1:pkcs11 libormvale.3:development)
  string(REPLACE ":" ";" page ${page})
  list(GET page 0 name)
  list(GET page 1 component)
  string(REGEX REPLACE ".*\\." "" section ${name})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/${name})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${name} ${PROJECT_BINARY_DIR}/man/${name} @ONLY)
  execute_process(COMMAND ${ORMVALE_GZIP} -9nc ${PROJECT_BINARY_DIR}/man/${name}
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/man/${name}.gz
    COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${name}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${component})
endforeach()
foreach(tool ormvale:tools qmcsp-admin:pkcs11)
  string(REPLACE ":" ";" tool ${tool})
  list(GET tool 0 name)
  list(GET tool 1 component)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/${name}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
    COMPONENT ${component})
endforeach()

# ---- Python package -----------------------------------------------------

# The pure-Python package of bindings/python, where Debian's python3 finds
# it (lib/python3/dist-packages under /usr), with the metadata that
# importlib.metadata and pip read.  Off by default: under another prefix
# no python3 would look there, and a wheel (bindings/python/README.md) is
# the way to install it into an environment of one's own.
option(ORMVALE_PYTHON_PACKAGE "Install the Python package (component python, Debian package python3-ormvale)" OFF)
if(ORMVALE_PYTHON_PACKAGE)
  set(ORMVALE_PYTHON_DIR lib/python3/dist-packages)
  set(ORMVALE_PYTHON_SOURCE ${PROJECT_SOURCE_DIR}/bindings/python)
  file(STRINGS ${ORMVALE_PYTHON_SOURCE}/pyproject.toml ORMVALE_PYTHON_VERSION_LINE REGEX "^version = ")
  if(NOT ORMVALE_PYTHON_VERSION_LINE STREQUAL "version = \"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "bindings/python/pyproject.toml has '${ORMVALE_PYTHON_VERSION_LINE}', "
      "not version ${PROJECT_VERSION}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORMVALE_PYTHON_SOURCE}/pyproject.toml)
  install(FILES
      ${ORMVALE_PYTHON_SOURCE}/ormvale/__init__.py
      ${ORMVALE_PYTHON_SOURCE}/ormvale/_library.py
      ${ORMVALE_PYTHON_SOURCE}/ormvale/py.typed
    DESTINATION ${ORMVALE_PYTHON_DIR}/ormvale
    COMPONENT python)
  set(ORMVALE_PYTHON_DIST_INFO ${PROJECT_BINARY_DIR}/python/ormvale-${PROJECT_VERSION}.dist-info)
  file(WRITE ${ORMVALE_PYTHON_DIST_INFO}/METADATA
    "Metadata-Version: 2.1\nName: ormvale\nVersion: ${PROJECT_VERSION}\n"
    "Summary: RSA key pairs managed with a cryptographic device (Python binding of libormvale.so.1)\n"
    "License: Apache-2.0\nRequires-Python: >=3.11\n")
  install(FILES ${ORMVALE_PYTHON_DIST_INFO}/METADATA
    DESTINATION ${ORMVALE_PYTHON_DIR}/ormvale-${PROJECT_VERSION}.dist-info
    COMPONENT python)
endif()

# ---- Debian packages ----------------------------------------------------

# The packages are the same as those of the Debian source package
# (debian/, built with dpkg-buildpackage), and share its files: the
# machine-readable copyright file, the lintian overrides, and the version,
# the project's with the Debian revision of debian/changelog's newest
# entry (1.0.0-1).  Each package's documentation folder holds the
# copyright file, the upstream changelog (packaging/debian/changelog) as
# changelog.gz and debian/changelog as changelog.Debian.gz, compressed as
# Debian wants them (gzip -9n: no name, no time stamp, so the same sources
# give the same bytes).  Both changelogs' newest entries must name the
# project's version.
set(ORMVALE_DEB_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
set(ORMVALE_DEB_SOURCE_DIR ${PROJECT_SOURCE_DIR}/debian)
file(STRINGS ${ORMVALE_DEB_DIR}/changelog ORMVALE_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT ORMVALE_CHANGELOG_TOP MATCHES "^ormvale \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog starts with '${ORMVALE_CHANGELOG_TOP}', "
    "not with an entry for version ${PROJECT_VERSION}")
endif()
file(STRINGS ${ORMVALE_DEB_SOURCE_DIR}/changelog ORMVALE_DEB_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT ORMVALE_DEB_CHANGELOG_TOP MATCHES "^ormvale \\(${PROJECT_VERSION}-([0-9]+)\\) ")
  message(FATAL_ERROR "debian/changelog starts with '${ORMVALE_DEB_CHANGELOG_TOP}', "
    "not with an entry for version ${PROJECT_VERSION}-REVISION")
endif()
set(ORMVALE_DEB_REVISION ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ORMVALE_DEB_DIR}/changelog ${ORMVALE_DEB_SOURCE_DIR}/changelog)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/deb-doc)
execute_process(COMMAND ${ORMVALE_GZIP} -9nc ${ORMVALE_DEB_DIR}/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/deb-doc/changelog.gz
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${ORMVALE_GZIP} -9nc ${ORMVALE_DEB_SOURCE_DIR}/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/deb-doc/changelog.Debian.gz
  COMMAND_ERROR_IS_FATAL ANY)
set(ORMVALE_DEB_PACKAGES runtime:libormvale1 development:libormvale-dev tools:ormvale-tools pkcs11:qmcsp-pkcs11)
if(ORMVALE_PYTHON_PACKAGE)
  list(APPEND ORMVALE_DEB_PACKAGES python:python3-ormvale)
endif()
foreach(pair ${ORMVALE_DEB_PACKAGES})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${ORMVALE_DEB_SOURCE_DIR}/copyright
      ${PROJECT_BINARY_DIR}/deb-doc/changelog.gz ${PROJECT_BINARY_DIR}/deb-doc/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component})
endforeach()
# The stand-in's unversioned library name is fixed by the device interface;
# lintian is told so, with the reasons in the file.
install(FILES ${ORMVALE_DEB_SOURCE_DIR}/qmcsp-pkcs11.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME qmcsp-pkcs11
  COMPONENT pkcs11)

set(CPACK_PACKAGE_NAME ormvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ormvale developers")
set(CPACK_PACKAGE_CONTACT "Ormvale developers <ormvale@example.org>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools pkcs11)
if(ORMVALE_PYTHON_PACKAGE)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
# The packages install under the prefix the build was configured for
# (configure with -DCMAKE_INSTALL_PREFIX=/usr for Debian's multiarch
# library folder).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# dpkg-shlibdeps finds the system libraries' packages.  The project's own
# libraries are in packages being built, not installed, so it finds them
# in the build tree and cannot name their packages: those dependencies are
# written out below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${PROJECT_BINARY_DIR}/api
  ${PROJECT_BINARY_DIR}/qmcsp/pkcs11)

set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORMVALE_DEB_REVISION})
set(ORMVALE_DEB_VERSION ${CPACK_PACKAGE_VERSION}-${ORMVALE_DEB_REVISION})

# Stripped binaries; their debug symbols go to a package of their own for
# each package with binaries (NAME-dbgsym, a .ddeb file as Debian names
# them), found by build ID under /usr/lib/debug/.build-id.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_DEVELOPMENT_DEBUGINFO_PACKAGE OFF)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebFixups.cmake)

# The two library packages have dpkg run ldconfig through its trigger,
# once after all packages are unpacked, instead of from maintainer scripts
# (the ones CPack writes are taken out again by cmake/DebFixups.cmake).
set(ORMVALE_DEB_LIBRARY_CONTROL ${ORMVALE_DEB_DIR}/triggers)

# Per package: name, section, relations, and the description (its synopsis
# line, then the long text).

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libormvale1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The library packages install for several architectures side by side
# (their files are under the multiarch folder, or the same for each):
# Multi-Arch: same, written by cmake/DebFixups.cmake.  qmcsp-pkcs11 cannot
# (it has /usr/bin/qmcsp-admin, and one device library at a time, below).
set(CPACK_ORMVALE_MULTIARCH_SAME libormvale1 libormvale-dev)
# libormvale.so.1 needs a libqmcsp.so: any package that provides the
# virtual package qmcsp-device, the stand-in's by default.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "qmcsp-pkcs11 | qmcsp-device")
# Its shlibs file, so that dpkg-shlibdeps gives packages of hosts
# "libormvale1 (>= version)".  (CPack's own generator would also try
# libqmcsp.so, which has no version in its SONAME.)
file(WRITE ${PROJECT_BINARY_DIR}/deb-runtime/shlibs
  "libormvale ${PROJECT_VERSION_MAJOR} libormvale1 (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb-runtime/shlibs ${ORMVALE_DEB_LIBRARY_CONTROL})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "RSA key pairs managed with a cryptographic device (shared library)
libormvale.so.1: RSA key pair generation, transfer to a recipient and
recovery, and message envelopes under the device's master key, through the
QMCSP device library (libqmcsp.so).")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libormvale-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libormvale1 (= ${ORMVALE_DEB_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "RSA key pairs managed with a cryptographic device (development files)
The header ormvale.h, the link-time name libormvale.so, the CMake package
(find_package(Ormvale CONFIG), target Ormvale::ormvale) and the pkg-config
file ormvale.pc.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ormvale-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libormvale1 (= ${ORMVALE_DEB_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "RSA key pairs managed with a cryptographic device (tools)
ormvale, the command-line front end of the library.")

set(CPACK_DEBIAN_PKCS11_PACKAGE_NAME qmcsp-pkcs11)
set(CPACK_DEBIAN_PKCS11_PACKAGE_SECTION libs)
# The stand-in and qmcsp-admin dlopen NSS softoken (libsoftokn3.so, in
# libnss3), the token of the devices qmcsp-admin init makes (and the
# digests of its backups); dpkg-shlibdeps cannot see a dlopen'd library.
# SoftHSM2 serves the devices made before.
set(CPACK_DEBIAN_PKCS11_PACKAGE_DEPENDS libnss3)
set(CPACK_DEBIAN_PKCS11_PACKAGE_RECOMMENDS softhsm2)
# One device library at a time: every package of a libqmcsp.so provides
# qmcsp-device and conflicts with (and replaces) the others, so that
# installing a vendor's takes the stand-in's place.
set(CPACK_DEBIAN_PKCS11_PACKAGE_PROVIDES qmcsp-device)
set(CPACK_DEBIAN_PKCS11_PACKAGE_CONFLICTS qmcsp-device)
# qmcsp-admin, its man page and completion came in ormvale-tools before
# 1.0.0-1.
set(CPACK_DEBIAN_PKCS11_PACKAGE_REPLACES "qmcsp-device, ormvale-tools (<< 1.0.0-1)")
set(CPACK_DEBIAN_PKCS11_PACKAGE_BREAKS "ormvale-tools (<< 1.0.0-1)")
set(CPACK_DEBIAN_PKCS11_PACKAGE_CONTROL_EXTRA ${ORMVALE_DEB_LIBRARY_CONTROL})
set(CPACK_COMPONENT_PKCS11_DESCRIPTION
  "QMCSP device library stand-in over PKCS#11
libqmcsp.so with the seven QMCSP_* functions, working on a PKCS#11 token
(NSS softoken by default, SoftHSM2, or the PKCS#11 module of a hardware
security module), and qmcsp-admin, which sets up its token.
Its ciphers stand in for the device's own: envelopes made through it open
only through it.")

# The Python package: no binary, the same for every architecture.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ormvale)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_DEBUGINFO_PACKAGE OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
# It loads libormvale.so.1 by its SONAME at run time: the runtime package,
# of this version or a later one of the same ABI.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any (>= 3.11~), libormvale1 (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "RSA key pairs managed with a cryptographic device (Python 3)
The ormvale module: the functions of libormvale.so.1 through ctypes, with
every buffer sized from the library's header, and failures raised as
exceptions (ormvale.Error, and ormvale.RecoverError with the stage of the
recovery that failed).")

include(CPack)
