# Checks the export list of libormvale.so (run with cmake -P):
# - `nm -D --defined-only` lists exactly the expected C functions;
# - the seven QMCSP_* functions are undefined, imported by name;
# - `readelf -d` shows NEEDED libqmcsp.so;
# - the version script and the Windows .def file (with the ordinals) list
#   exactly the same names, the .def file under the module name Ormvale.
# Variables: LIB, NM, READELF, MAP, DEF, EXPECTED (name@ordinal;...).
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

# The symbol names (last column) of nm output lines.
function(nm_names out)
  execute_process(COMMAND ${NM} -D ${ARGN} ${LIB} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIB}")
  endif()
  string(REGEX MATCHALL "[^ \t\n]+\n" lines "${text}")
  set(names "")
  foreach(l IN LISTS lines)
    string(STRIP "${l}" l)
    string(REGEX REPLACE "@.*" "" l "${l}")  # symbol versions, if any
    list(APPEND names "${l}")
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

nm_names(defined --defined-only)
check("defined dynamic symbols" "${defined}" "${expected_names}")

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

# The version script's global names.
file(READ ${MAP} map)
string(REGEX REPLACE "/\\*[^*]*\\*/" "" map "${map}")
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
