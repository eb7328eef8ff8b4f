# SPDX-License-Identifier: Apache-2.0
# Warnings are errors on GCC and Clang.

# GCC 12 at -O3 reports writes, overlaps and uninitialised reads that cannot
# happen inside libstdc++'s std::string and algorithms (GCC bugs 105329,
# 105651, 107138); they are not about our code, so they stay warnings.
# Extra warning names may be given for targets that need more.
function(ormvale_gcc12_false_positives target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=stringop-overflow)
    foreach(w ${ARGN})
      target_compile_options(${target} PRIVATE -Wno-error=${w})
    endforeach()
  endif()
endfunction()

function(ormvale_set_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wcast-qual -Wformat=2 -Wundef -Wnull-dereference)
    ormvale_gcc12_false_positives(${target})
    if(ORMVALE_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
