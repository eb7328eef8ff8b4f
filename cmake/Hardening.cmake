# SPDX-License-Identifier: Apache-2.0
#
# The hardening that Debian's security policy asks of its binaries, for
# every ELF target of the build (the shipped library, libqmcsp.so and the
# tools, and the tests with them):
#   -D_FORTIFY_SOURCE=2          checked string and memory functions where
#                                the compiler knows the buffer sizes
#                                (optimised builds only: it needs -O)
#   -fstack-protector-strong     canaries in functions with arrays or
#                                addresses taken of locals
#   -fstack-clash-protection     large stack frames are probed page by page
#   -fcf-protection              CET branch and return markers (x86)
#   -Wl,-z,relro -Wl,-z,now      relocations resolved at start, then made
#                                read-only
#   PIE for the executables      (POSITION_INDEPENDENT_CODE, set for the
#                                whole build)
# None of these touches the constant-time code's timing: they add checks
# at function entry and exit and around known-size buffers, never a branch
# on data.  ORMVALE_HARDEN=OFF leaves them out (to measure their cost); the
# sanitizer build leaves out _FORTIFY_SOURCE, whose checked functions
# AddressSanitizer does not intercept.
option(ORMVALE_HARDEN "Build with the hardening flags (fortify, stack protector, RELRO, BIND_NOW, PIE)" ON)

if(ORMVALE_HARDEN AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)

  if(NOT ORMVALE_SANITIZE)
    # Redefined, not just defined: a toolchain that sets a level of its own
    # would otherwise warn about the redefinition.
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
