# What an installation holds beyond the programs and their pages (the copyright file made from
# LICENSE, the Debian changelog, the README and the examples), and the Debian package made by
# CPack from the same installation. Debian wants the changelog, the manual pages and any document
# over 4 KB (the README) compressed with gzip -9n (no name, no time stamp), so that the package's
# bytes do not depend on the build; the copyright file and the small examples stay as they are.

find_program(TR_GZIP gzip)

# A stripped install (the package's) also loses the compiler's .comment and .note sections, as
# Debian's own packaging tools strip them: plain strip keeps them.
function(tr_strip_notes)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  foreach(program ${ARGN})
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" COMMAND_ERROR_IS_FATAL ANY)
endif()")
  endforeach()
endfunction()

# A gzip -9n copy of source, made at build time as output, for install().
function(tr_gzip_file target source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${TR_GZIP} ${source} ${output}
    DEPENDS ${source} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# The machine-readable copyright file: the licence text indented, with " ." for empty lines.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tr_license)
string(REGEX REPLACE "^MIT License\n\n" "" tr_license "${tr_license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" tr_copyright_line "${tr_license}")
set(tr_copyright_holders "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^Copyright[^\n]*\n\n" "" tr_license "${tr_license}")
string(STRIP "${tr_license}" tr_license)
string(REPLACE "\n\n" "\n.\n" tr_license "${tr_license}")
string(REPLACE "\n" "\n " tr_license "${tr_license}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${tr_copyright_holders}
License: Expat
 ${tr_license}
")
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TR_GZIP)
  tr_gzip_file(tr_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME changelog.Debian)
endif()
if(TR_GZIP)
  tr_gzip_file(tr_readme ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/README.md.gz)
  install(FILES ${PROJECT_BINARY_DIR}/README.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN run.sh EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Thornreach command interface: command mail to command blocks")
set(CPACK_PACKAGE_DESCRIPTION
"Four console programs, one per bulletin-board host type (trcmdkt for KTBBS,
trcmdnif for NIFTY-Serve, trcmdvs for VS, trcmdbm for BIG-Model), read an
operator's saved capture of the host's mail display, find the command mails
in it, cancel those from banned senders and append the rest to the Thornreach
command file as command blocks that name their sender. Each run prints how
many command mails it took and cancelled and deletes the files that its
configuration names.

All text is Shift-JIS with CR LF line ends, as the hosts write it. The
package holds the programs, their manual pages and an example per host.")
set(CPACK_PACKAGE_CONTACT "Thornreach maintainers <maintainers@thornreach.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
