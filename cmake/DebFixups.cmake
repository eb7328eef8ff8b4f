# SPDX-License-Identifier: Apache-2.0
#
# Run by CPack after it has built the packages (CPACK_POST_BUILD_SCRIPTS):
# brings what CPack 3.25 cannot be told into the form that dpkg and lintian
# expect, by unpacking a package and building it again.
#
# - A package with the ldconfig trigger (DEBIAN/triggers) loses the
#   postinst and postrm that CPack writes for every package with a library
#   under /usr/lib, when they do nothing but call ldconfig: dpkg runs it
#   through the trigger.
# - A debug symbol package (NAME-dbgsym_*.ddeb) gets md5sums of its files as
#   installed (CPack writes the absolute paths of its staging folder),
#   usr/share/doc/NAME-dbgsym as a symbolic link to NAME's folder (the
#   package depends on NAME of the same version, whose copyright applies),
#   and its .debug files mode 0644, as data.
# - The packages named in CPACK_ORMVALE_MULTIARCH_SAME, and their debug
#   symbol packages, get "Multi-Arch: same" (CPack 3.25 writes no
#   Multi-Arch field).

# Whether the maintainer script SCRIPT holds nothing but CPack's ldconfig
# call: a shebang, "set -e" and 'if [ "$1" = "..." ]; then ldconfig fi'.
function(only_calls_ldconfig script out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT EXISTS ${script})
    return()
  endif()
  file(STRINGS ${script} lines)
  set(calls FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "ldconfig")
      set(calls TRUE)
    elseif(NOT line MATCHES "^(#!.*|set -e|if \\[ \"\\$1\" = \"[a-z-]+\" \\]; then|fi|)$")
      return()
    endif()
  endforeach()
  set(${out} ${calls} PARENT_SCOPE)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)

  if(EXISTS ${tree}/DEBIAN/triggers)
    file(STRINGS ${tree}/DEBIAN/triggers triggers REGEX "^activate-noawait ldconfig$")
    if(triggers)
      foreach(script postinst postrm)
        only_calls_ldconfig(${tree}/DEBIAN/${script} drop)
        if(drop)
          file(REMOVE ${tree}/DEBIAN/${script})
          set(changed TRUE)
        endif()
      endforeach()
    endif()
  endif()

  file(READ ${tree}/DEBIAN/control control)
  string(REGEX MATCH "(^|\n)Package: ([^\n]+)" line "${control}")
  string(REGEX REPLACE "-dbgsym$" "" name "${CMAKE_MATCH_2}")
  if(NOT control MATCHES "(^|\n)Multi-Arch:")
    list(FIND CPACK_ORMVALE_MULTIARCH_SAME "${name}" index)
    if(index GREATER -1)
      string(STRIP "${control}" control)
      file(WRITE ${tree}/DEBIAN/control "${control}\nMulti-Arch: same\n")
      set(changed TRUE)
    endif()
  endif()

  if(package MATCHES "/([^/_]+)-dbgsym_[^/]*\\.ddeb$")
    set(name ${CMAKE_MATCH_1})
    file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
    list(SORT debug_files)
    set(md5sums "")
    foreach(f IN LISTS debug_files)
      file(CHMOD ${tree}/${f} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      file(MD5 ${tree}/${f} sum)
      string(APPEND md5sums "${sum}  ${f}\n")
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${name} ${tree}/usr/share/doc/${name}-dbgsym SYMBOLIC)
    set(changed TRUE)
  endif()

  if(changed)
    file(REMOVE ${package})
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${package}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
