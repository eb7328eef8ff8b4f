# SPDX-License-Identifier: Apache-2.0
# The project's version is set once, by project() in the top-level
# CMakeLists.txt.  The public header spells it out for hosts
# (ORMVALE_VERSION_*); configuring stops when the two disagree, so that a
# release cannot ship a header with another version than its library.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/ormvale.h ormvale_version_lines
  REGEX "^#define ORMVALE_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
set(ormvale_header_version "")
foreach(part MAJOR MINOR PATCH)
  set(value "")
  foreach(line IN LISTS ormvale_version_lines)
    if(line MATCHES "^#define ORMVALE_VERSION_${part} ([0-9]+)$")
      set(value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(APPEND ormvale_header_version "${value}")
endforeach()
list(JOIN ormvale_header_version "." ormvale_header_version)
set(ormvale_header_string "")
foreach(line IN LISTS ormvale_version_lines)
  if(line MATCHES "^#define ORMVALE_VERSION_STRING \"([^\"]*)\"$")
    set(ormvale_header_string ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT ormvale_header_version STREQUAL PROJECT_VERSION OR NOT ormvale_header_string STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/ormvale.h says version ${ormvale_header_version} (string "
    "\"${ormvale_header_string}\"), the project is ${PROJECT_VERSION}: update ORMVALE_VERSION_* "
    "in the header together with project(VERSION)")
endif()
