# SPDX-License-Identifier: Apache-2.0
# ormvale_core_variant(name DEFS ...): the core's sources compiled again with
# extra definitions, which its users see too.  A variant has the core's
# include directories, private and published alike; since only white-box
# users (the test suites, the fuzz targets) link a variant, it also passes
# the whole source tree on to them (ormvale_internal_headers).
function(ormvale_core_variant name)
  cmake_parse_arguments(V "" "" "DEFS" ${ARGN})
  get_target_property(srcs ormvale_core SOURCES)
  get_target_property(private_incs ormvale_core INCLUDE_DIRECTORIES)
  get_target_property(incs ormvale_core INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(libs ormvale_core LINK_LIBRARIES)
  get_target_property(defs ormvale_core COMPILE_DEFINITIONS)
  add_library(${name} STATIC ${srcs})
  # The core's own view of the tree for its sources; its users see what
  # the core publishes.
  set_property(TARGET ${name} PROPERTY INCLUDE_DIRECTORIES ${private_incs})
  set_property(TARGET ${name} PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${incs})
  if(libs)
    target_link_libraries(${name} PRIVATE ${libs})
  endif()
  target_link_libraries(${name} PUBLIC ormvale_internal_headers)
  if(defs)
    target_compile_definitions(${name} PRIVATE ${defs})
  endif()
  target_compile_definitions(${name} PUBLIC ${V_DEFS})
  ormvale_set_warnings(${name})
endfunction()
