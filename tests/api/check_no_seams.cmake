# SPDX-License-Identifier: Apache-2.0
# Checks the full symbol table (`nm -C`, static symbols included) of a built
# library for the core's test seams (run with cmake -P):
# - EXPECT=absent: none of SEAMS is there (the shipped libormvale.so), and
#   REQUIRED is, so that a stripped file cannot pass for a clean one;
# - EXPECT=present: every one of SEAMS is there (the test build of the
#   core), so that a seam renamed in the code cannot slip past the list.
# A name matches a function of that name (any parameters) or a variable,
# in any namespace (the seams' state lives in anonymous namespaces).
# Variables: LIB, NM, SEAMS (list), EXPECT (absent|present), REQUIRED (list).
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${NM} -C ${LIB} OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -C ${LIB} failed: ${err}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${text}")

# The unqualified names of the defined symbols: "value type name" with the
# parameter list and the namespaces taken off.
set(defined "")
foreach(l IN LISTS lines)
  if(l MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    string(REPLACE "(anonymous namespace)::" "" name "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "\\(.*$" "" name "${name}")
    string(REGEX REPLACE "^.*::" "" name "${name}")
    list(APPEND defined "${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES defined)

set(failed FALSE)
foreach(name IN LISTS REQUIRED)
  if(NOT name IN_LIST defined)
    message(SEND_ERROR "${LIB}: no symbol ${name}: is the symbol table stripped?")
    set(failed TRUE)
  endif()
endforeach()
foreach(name IN LISTS SEAMS)
  if(name IN_LIST defined)
    set(found TRUE)
  else()
    set(found FALSE)
  endif()
  if(EXPECT STREQUAL "absent" AND found)
    message(SEND_ERROR "${LIB}: holds the test seam ${name}")
    set(failed TRUE)
  elseif(EXPECT STREQUAL "present" AND NOT found)
    message(SEND_ERROR "${LIB}: lacks the test seam ${name}")
    set(failed TRUE)
  else()
    message(STATUS "${name}: ${EXPECT}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "test seam check failed")
endif()
