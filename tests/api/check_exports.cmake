# SPDX-License-Identifier: Apache-2.0
# Checks the export list of libormvale.so (run with cmake -P):
# - `nm -D --defined-only` lists exactly the expected C functions, each as
#   the default version of the symbol version node (name@@VERSION_NODE),
#   and beside them only the node's own absolute symbol;
# - the seven QMCSP_* functions are undefined, imported by name;
# - `readelf -d` shows NEEDED libqmcsp.so and the SONAME;
# - the version script names the node and lists exactly the same names, and
#   the Windows .def file (with the ordinals) too, under the module name
#   Ormvale.
# Variables: LIB, NM, READELF, MAP, DEF, EXPECTED (name@ordinal;...),
# VERSION_NODE (e.g. ORMVALE_1), SONAME (e.g. libormvale.so.1).
set(expected_names "")
set(expected_def "")
foreach(entry IN LISTS EXPECTED)
  string(REPLACE "@" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 ordinal)
  list(APPEND expected_names "${name}")
  list(APPEND expected_def "${name}@${ordinal}")
endforeach()
list(SORT expected_names)
list(SORT expected_def)

set(failed FALSE)
macro(check what got want)
  if(NOT "${got}" STREQUAL "${want}")
    message(SEND_ERROR "${what}:\n  got:      ${got}\n  expected: ${want}")
    set(failed TRUE)
  else()
    message(STATUS "${what}: ${got}")
  endif()
endmacro()

# The symbols of nm output lines ("[value] type name[@[@]version]"):
# <out> gets the names without their versions, <out>_versioned the names as
# nm shows them, and <out>_absolute the names of type A.
function(nm_names out)
  execute_process(COMMAND ${NM} -D ${ARGN} ${LIB} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIB}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(names "")
  set(versioned "")
  set(absolute "")
  foreach(l IN LISTS lines)
    if(NOT l MATCHES "([A-Za-z]) ([^ \t]+)$")
      message(FATAL_ERROR "unexpected nm line: ${l}")
    endif()
    set(type ${CMAKE_MATCH_1})
    set(full ${CMAKE_MATCH_2})
    string(REGEX REPLACE "@.*" "" name "${full}")
    if(type STREQUAL "A")
      list(APPEND absolute "${name}")
    else()
      list(APPEND names "${name}")
      list(APPEND versioned "${full}")
    endif()
  endforeach()
  list(SORT names)
  list(SORT versioned)
  set(${out} "${names}" PARENT_SCOPE)
  set(${out}_versioned "${versioned}" PARENT_SCOPE)
  set(${out}_absolute "${absolute}" PARENT_SCOPE)
endfunction()

nm_names(defined --defined-only)
check("defined dynamic symbols" "${defined}" "${expected_names}")
# Each export is the default version (@@) of the node; GNU ld also defines
# the node's name as an absolute symbol, and nothing else may be absolute.
set(expected_versioned "")
foreach(name IN LISTS expected_names)
  list(APPEND expected_versioned "${name}@@${VERSION_NODE}")
endforeach()
check("symbol versions" "${defined_versioned}" "${expected_versioned}")
check("absolute symbols" "${defined_absolute}" "${VERSION_NODE}")

nm_names(undefined --undefined-only)
set(device_imports "")
foreach(s IN LISTS undefined)
  if(s MATCHES "^QMCSP_")
    list(APPEND device_imports "${s}")
  endif()
endforeach()
set(want_imports QMCSP_DecMsgSystemMasterKeyCur QMCSP_EncMsgSystemMasterKeyCur QMCSP_End
    QMCSP_GenerateRSAKeyPair QMCSP_Init QMCSP_SSF33Decrypt QMCSP_SSF33Encrypt)
check("imported device functions" "${device_imports}" "${want_imports}")

execute_process(COMMAND ${READELF} -d ${LIB} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dyn MATCHES "\\(NEEDED\\)[^\n]*\\[libqmcsp\\.so\\]")
  message(SEND_ERROR "readelf -d shows no NEEDED libqmcsp.so:\n${dyn}")
  set(failed TRUE)
endif()
string(REPLACE "." "\\." soname_re "${SONAME}")
if(NOT dyn MATCHES "\\(SONAME\\)[^\n]*\\[${soname_re}\\]")
  message(SEND_ERROR "readelf -d shows no SONAME ${SONAME}:\n${dyn}")
  set(failed TRUE)
else()
  message(STATUS "soname: ${SONAME}")
endif()

# The version script: one node, its global names.
file(READ ${MAP} map)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" map "${map}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_.]*[ \t\n]*{" map_nodes "${map}")
string(REGEX REPLACE "[ \t\n]*{" "" map_nodes "${map_nodes}")
check("version script node" "${map_nodes}" "${VERSION_NODE}")
string(REGEX MATCH "global:([^}]*)local:" globals "${map}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" map_names "${CMAKE_MATCH_1}")
list(SORT map_names)
check("version script" "${map_names}" "${expected_names}")

# The .def file: module name Ormvale, and its EXPORTS as name@ordinal.
file(STRINGS ${DEF} def_module REGEX "^LIBRARY[ \t]")
check(".def module" "${def_module}" "LIBRARY Ormvale")
file(STRINGS ${DEF} def_lines REGEX "^[ \t]+[A-Za-z_]")
set(def_entries "")
foreach(l IN LISTS def_lines)
  if(l MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)")
    list(APPEND def_entries "${CMAKE_MATCH_1}@${CMAKE_MATCH_2}")
  endif()
endforeach()
list(SORT def_entries)
check(".def exports" "${def_entries}" "${expected_def}")

if(failed)
  message(FATAL_ERROR "export list check failed")
endif()
