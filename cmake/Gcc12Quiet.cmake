# SPDX-License-Identifier: Apache-2.0
#
# GCC 12 reports, at -O2 and -O3, writes, overlaps, bounds and
# uninitialised reads inside libstdc++ that cannot happen (the false
# positives of cmake/Warnings.cmake): std::string's operator+ with a
# literal (-Wrestrict), a short string built in place
# (-Wstringop-overflow), a byte vector grown by resize (-Warray-bounds,
# -Wstringop-overread), a std::array of bytes copied from a constant
# (-Wmaybe-uninitialized) and a string inserted into a vector of strings
# (-Wnull-dereference).
# They are switched off here for exactly the files in which GCC 12 reports
# them, and no other warning: so the Release build prints none, and every
# other file keeps them all.  Included after every target is defined.
if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
        AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13))
  return()
endif()

# The folders that are part of this build (the tests' are not always).
function(ormvale_build_dirs dir out)
  set(all ${${out}} ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    ormvale_build_dirs(${sub} all)
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()
ormvale_build_dirs(${PROJECT_SOURCE_DIR} ORMVALE_BUILD_DIRS)

# ormvale_gcc12_quiet(FILE WARNING...): FILE relative to the source tree,
# compiled by a target of FILE's folder.
function(ormvale_gcc12_quiet file)
  get_filename_component(dir ${PROJECT_SOURCE_DIR}/${file} DIRECTORY)
  if(NOT dir IN_LIST ORMVALE_BUILD_DIRS)
    return()
  endif()
  foreach(w ${ARGN})
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${dir}
      APPEND PROPERTY COMPILE_OPTIONS -Wno-${w})
  endforeach()
endfunction()

ormvale_gcc12_quiet(common/args.cpp restrict)
ormvale_gcc12_quiet(qmcsp/admin/main.cpp null-dereference)
ormvale_gcc12_quiet(cli/device.cpp restrict)
ormvale_gcc12_quiet(cli/key_files.cpp stringop-overflow)
ormvale_gcc12_quiet(tests/cli/files_test.cpp restrict)
ormvale_gcc12_quiet(tests/flows/transfer_test.cpp array-bounds stringop-overread)
ormvale_gcc12_quiet(tests/qmcsp/records_test.cpp maybe-uninitialized)
