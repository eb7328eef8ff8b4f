# SPDX-License-Identifier: Apache-2.0
# The `uninstall` target: removes every file that the last `cmake --install`
# of this build folder wrote, as install_manifest.txt lists them, then each
# of their folders named after the project (lib/cmake/Ormvale,
# share/doc/PACKAGE, ...) that is left empty.  Shared folders (bin, lib,
# share/man/man1, ...) stay, empty or not.
#
# usage: cmake -DMANIFEST=BUILD/install_manifest.txt -P Uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} does not exist: nothing was installed from this build folder "
    "(run cmake --install first)")
endif()
file(STRINGS "${MANIFEST}" installed)
set(folders)
set(missing 0)
foreach(path IN LISTS installed)
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Removing: ${path}")
    file(REMOVE "${path}")
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
      message(FATAL_ERROR "could not remove ${path}")
    endif()
  else()
    message(STATUS "Not there: ${path}")
    math(EXPR missing "${missing} + 1")
  endif()
  get_filename_component(folder "${path}" DIRECTORY)
  list(APPEND folders "${folder}")
endforeach()
# Deepest first, so that lib/cmake/Ormvale goes before a parent of its name.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  get_filename_component(name "${folder}" NAME)
  if(NOT name MATCHES "^(Ormvale|ormvale.*|libormvale.*|qmcsp.*|python3-ormvale)$")
    continue()
  endif()
  file(GLOB left "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    message(STATUS "Removing folder: ${folder}")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
if(missing GREATER 0)
  message(STATUS "${missing} of the listed files were not there any more")
endif()
