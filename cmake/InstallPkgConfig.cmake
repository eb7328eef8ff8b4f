# SPDX-License-Identifier: Apache-2.0
# Run at install time (install(SCRIPT) in cmake/Packaging.cmake): writes
# ormvale.pc for the prefix being installed to and installs it into
# LIBDIR/pkgconfig.  The configure-time values come in ORMVALE_PC_*; a
# relative LIBDIR or INCLUDEDIR is taken under ${prefix}.
set(ORMVALE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
if(IS_ABSOLUTE "${ORMVALE_PC_LIBDIR}")
  set(pc_dir "${ORMVALE_PC_LIBDIR}/pkgconfig")
else()
  set(pc_dir "${CMAKE_INSTALL_PREFIX}/${ORMVALE_PC_LIBDIR}/pkgconfig")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${ORMVALE_PC_${dir}}")
    set(ORMVALE_PC_${dir} "\${prefix}/${ORMVALE_PC_${dir}}")
  endif()
endforeach()
configure_file("${ORMVALE_PC_TEMPLATE}" "${ORMVALE_PC_OUTPUT}" @ONLY)
file(INSTALL "${ORMVALE_PC_OUTPUT}" DESTINATION "${pc_dir}")
