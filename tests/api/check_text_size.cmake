# SPDX-License-Identifier: Apache-2.0
# Fails when the "text" of a built library (size(1), Berkeley format: code
# and read-only data) is above LIMIT bytes (run with cmake -P).
# Variables: LIB, SIZE, LIMIT.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${SIZE} ${LIB} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SIZE} ${LIB} failed: ${err}")
endif()
if(NOT out MATCHES "\n[ \t]*([0-9]+)[ \t]")
  message(FATAL_ERROR "no text size in: ${out}")
endif()
set(text ${CMAKE_MATCH_1})
if(text GREATER LIMIT)
  message(FATAL_ERROR "${LIB}: text is ${text} bytes, over the limit of ${LIMIT}")
endif()
message(STATUS "${LIB}: text ${text} bytes (limit ${LIMIT})")
