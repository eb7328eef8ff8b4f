# SPDX-License-Identifier: Apache-2.0
#
# Run at install time, after the binary ORMVALE_RUNPATH_FILE (relative to
# the prefix, or absolute) is installed (install(SCRIPT) in
# cmake/Packaging.cmake): removes its run path when the library folder
# being installed to is one of the system's, ORMVALE_RUNPATH_SYSTEM_LIBDIRS,
# where the loader finds libormvale.so.1 and libqmcsp.so by itself.  The
# folder is compared without DESTDIR, which only stages the files (CPack
# installs to /usr under one).
function(ormvale_normal_dir var path)
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${CMAKE_INSTALL_PREFIX}/${path}")
  endif()
  cmake_path(NORMAL_PATH path)
  string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

ormvale_normal_dir(libdir "${ORMVALE_RUNPATH_LIBDIR}")
set(system_libdirs "")
foreach(dir IN LISTS ORMVALE_RUNPATH_SYSTEM_LIBDIRS)
  ormvale_normal_dir(dir "${dir}")
  list(APPEND system_libdirs "${dir}")
endforeach()

# (list(FIND), not IN_LIST: install scripts run without the project's
# policies.)
list(FIND system_libdirs "${libdir}" system)
if(system GREATER -1)
  ormvale_normal_dir(file "${ORMVALE_RUNPATH_FILE}")
  set(file "$ENV{DESTDIR}${file}")
  if(EXISTS "${file}")
    message(STATUS "No run path (${libdir} is a system library folder): ${file}")
    file(RPATH_REMOVE FILE "${file}")
  endif()
endif()
