# Run by CPack after it has made the packages (CPACK_POST_BUILD_SCRIPTS;
# CPACK_PACKAGE_FILES lists them). Finishes what CPack's DEB generator cannot
# express, and rebuilds each changed package with dpkg-deb:
# - every ELF file (programs and library) loses its .comment section, the
#   compilers' version strings that Debian's own strip step removes too;
#   md5sums is written again for the changed files;
# - the run-time library package gets its symbols file, made by
#   dpkg-gensymbols from cmake/debian/<package>.symbols
#   (CPACK_ZYL_SYMBOLS_FILE) at the strictest check level: packaging fails
#   when the library exports a name the file does not list, or lacks one
#   that it lists;
# - the library packages are "Multi-Arch: same" when the library folder is
#   the multiarch one (CPACK_ZYL_MULTIARCH): their files then lie in it or
#   are the same on every architecture, so the library of several
#   architectures can be installed side by side;
# - the run-time library package keeps its ldconfig trigger only: CPack adds
#   a postinst and a postrm that call ldconfig for any library under
#   /usr/lib, which the trigger makes needless (Debian's tools warn about
#   it). They are removed only when they are exactly that call.
find_program(dpkg_deb dpkg-deb REQUIRED)
find_program(dpkg_gensymbols dpkg-gensymbols REQUIRED)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

# Removes .comment from every ELF file of an unpacked package; sets
# <changed> when it touched one, and writes DEBIAN/md5sums again then.
function(drop_comment_sections tree changed)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${tree}/usr/*")
  set(touched FALSE)
  foreach(f IN LISTS files)
    if(IS_SYMLINK "${f}")
      continue()
    endif()
    file(READ "${f}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    execute_process(COMMAND ${CPACK_ZYL_READELF} -S -W "${f}" OUTPUT_VARIABLE sections
                    RESULT_VARIABLE rc COMMAND_ERROR_IS_FATAL ANY)
    if(sections MATCHES " \\.comment ")
      run(${CPACK_ZYL_OBJCOPY} --remove-section=.comment "${f}")
      set(touched TRUE)
    endif()
  endforeach()
  if(touched AND EXISTS "${tree}/DEBIAN/md5sums")
    file(STRINGS "${tree}/DEBIAN/md5sums" lines)
    set(text "")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[0-9a-f]+  (.+)$")
        message(FATAL_ERROR "${tree}/DEBIAN/md5sums: unexpected line \"${line}\"")
      endif()
      set(path "${CMAKE_MATCH_1}")
      file(MD5 "${tree}/${path}" sum)
      string(APPEND text "${sum}  ${path}\n")
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${text}")
  endif()
  set(${changed} ${touched} PARENT_SCOPE)
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  get_filename_component(name "${deb}" NAME)
  string(REGEX REPLACE "_.*" "" package "${name}")
  set(tree "${deb}.unpacked")
  file(REMOVE_RECURSE "${tree}")
  run(${dpkg_deb} --raw-extract "${deb}" "${tree}")
  file(READ "${tree}/DEBIAN/control" control)
  drop_comment_sections("${tree}" changed)
  if(package STREQUAL CPACK_ZYL_RUNTIME_PACKAGE)
    string(REGEX MATCH "\nVersion: ([^\n]+)" version "\n${control}")
    set(version "${CMAKE_MATCH_1}")
    # dpkg-gensymbols finds the libraries in the package's tree itself; it
    # runs in a folder of its own, so that no debian/ folder of the caller's
    # is read. Newer dpkg (1.22, Debian 13) reads debian/control whatever the
    # options (for the build API level), so the folder holds a control file
    # naming just the source and this package.
    set(scratch "${tree}.gensymbols")
    file(MAKE_DIRECTORY "${scratch}/debian")
    file(WRITE "${scratch}/debian/control" "Source: ${CPACK_DEBIAN_PACKAGE_SOURCE}\n\nPackage: ${package}\nArchitecture: any\n")
    execute_process(COMMAND ${dpkg_gensymbols} -c4 -p${package} -v${version} -P${tree}
                            -I${CPACK_ZYL_SYMBOLS_FILE} -O${tree}/DEBIAN/symbols
                    WORKING_DIRECTORY "${scratch}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    file(REMOVE_RECURSE "${scratch}")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${package}: the library's exports and ${CPACK_ZYL_SYMBOLS_FILE} differ "
                          "(lines marked + are exported but not listed, - listed but not exported; "
                          "a new name is listed with the version that introduces it):\n${out}\n${err}")
    endif()
    file(CHMOD "${tree}/DEBIAN/symbols" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    set(changed TRUE)
  endif()
  if(CPACK_ZYL_MULTIARCH AND name MATCHES "^libzylscan")
    string(STRIP "${control}" control)
    string(APPEND control "\nMulti-Arch: same\n")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    set(changed TRUE)
  endif()
  if(EXISTS "${tree}/DEBIAN/triggers")
    foreach(script postinst postrm)
      if(EXISTS "${tree}/DEBIAN/${script}")
        file(READ "${tree}/DEBIAN/${script}" text)
        string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
        if(text MATCHES "^#!/bin/sh set -e if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then ldconfig fi ?$")
          file(REMOVE "${tree}/DEBIAN/${script}")
          set(changed TRUE)
        endif()
      endif()
    endforeach()
  endif()
  if(changed)
    run(${dpkg_deb} --root-owner-group -Zxz --build "${tree}" "${deb}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
