# What an installation holds beyond the programs and their pages (the copyright file, the user's
# README and the examples; for Windows a notice beside the executables), and the Debian package
# made by CPack from the same installation with its changelog and NEWS added. Debian wants the
# changelog, the news, the manual pages and any document over 4 KB compressed with gzip -9n (no
# name, no time stamp), and the package takes its time stamps from the changelog, so that two
# builds of one tree give the same bytes; the copyright file and the small examples stay as they
# are.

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

# The licences of what the programs hold: ours (LICENSE) and xxHash's, whose XXH3 code every
# program compiles in from its one header (libxxhash-dev's, or the same file in third_party/ for
# the Windows build). The notice is taken from the header itself, so it is the one shipped.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tr_license)
string(REGEX REPLACE "^MIT License\n\n" "" tr_license "${tr_license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" tr_copyright_line "${tr_license}")
set(tr_copyright_holders "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^Copyright[^\n]*\n\n" "" tr_license "${tr_license}")
string(STRIP "${tr_license}" tr_license)

file(READ ${PROJECT_SOURCE_DIR}/third_party/xxhash/xxhash.h tr_xxhash_head LIMIT 4096)
string(REGEX MATCH " \\* Copyright \\(C\\) ([^\n]*)\n" tr_found "${tr_xxhash_head}")
set(tr_xxhash_holders "${CMAKE_MATCH_1}")
string(REGEX MATCH " \\* Redistribution.* SUCH DAMAGE\\.\n" tr_xxhash_license "${tr_xxhash_head}")
if(NOT tr_xxhash_holders OR NOT tr_xxhash_license)
  message(FATAL_ERROR "third_party/xxhash/xxhash.h: its licence notice is not where it was")
endif()
string(REGEX REPLACE "\n \\*[ ]?" "\n" tr_xxhash_license "\n${tr_xxhash_license}")
string(STRIP "${tr_xxhash_license}" tr_xxhash_license)

# A licence text as a DEP-5 field's continuation lines: indented, " ." for an empty line.
function(tr_dep5_text out text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()
tr_dep5_text(tr_license_dep5 "${tr_license}")
tr_dep5_text(tr_xxhash_dep5 "${tr_xxhash_license}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Comment: Every program contains xxHash's XXH3 code, compiled in from its header
 (the header of libxxhash-dev in this build; third_party/xxhash/xxhash.h, the
 same file, in the Windows build).

Files: *
Copyright: ${tr_copyright_holders}
License: Expat

Files: third_party/xxhash/*
Copyright: ${tr_xxhash_holders}
License: BSD-2-clause

License: Expat
${tr_license_dep5}

License: BSD-2-clause
${tr_xxhash_dep5}
")
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Beside the Windows executables, in their build folder and where they are installed, one
# notice in Windows' line ends: our licence, then xxHash's.
if(WIN32)
  set(tr_notice "thornreach-cmd\n\nCopyright (c) ${tr_copyright_holders}\n\n${tr_license}\n\n\n"
      "The programs contain the code of xxHash (https://www.xxhash.com), under its licence:\n\n"
      "xxHash - Extremely Fast Hash algorithm\nCopyright (C) ${tr_xxhash_holders}\n\n"
      "BSD 2-Clause License (https://www.opensource.org/licenses/bsd-license.php)\n\n${tr_xxhash_license}\n")
  string(CONCAT tr_notice ${tr_notice})
  string(REPLACE "\n" "\r\n" tr_notice "${tr_notice}")
  file(WRITE ${PROJECT_BINARY_DIR}/hosts/NOTICE.txt "${tr_notice}")
  install(FILES ${PROJECT_BINARY_DIR}/hosts/NOTICE.txt DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The user's README, not the developers': what the programs do, how to run them, where the
# pages are.
if(TR_GZIP)
  tr_gzip_file(tr_readme ${PROJECT_SOURCE_DIR}/packaging/README.md ${PROJECT_BINARY_DIR}/README.md.gz)
  install(FILES ${PROJECT_BINARY_DIR}/README.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN run.sh EXCLUDE)

# What only a Debian package holds (its changelog, and NEWS.Debian, which apt-listchanges shows
# before an upgrade) is the component "debian", which a plain `cmake --install` leaves out and
# the package adds.
foreach(tr_debian_file changelog NEWS)
  if(TR_GZIP)
    tr_gzip_file(tr_${tr_debian_file} ${PROJECT_SOURCE_DIR}/packaging/${tr_debian_file}
                 ${PROJECT_BINARY_DIR}/${tr_debian_file}.Debian.gz)
    install(FILES ${PROJECT_BINARY_DIR}/${tr_debian_file}.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT debian EXCLUDE_FROM_ALL)
  else()
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/${tr_debian_file} DESTINATION ${CMAKE_INSTALL_DOCDIR}
            RENAME ${tr_debian_file}.Debian COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
endforeach()

# The package's time stamps are the date of the changelog's latest entry, so that two builds of
# one tree give the same bytes; a SOURCE_DATE_EPOCH in cpack's environment wins.
function(tr_changelog_epoch out changelog)
  file(STRINGS ${changelog} trailer REGEX "^ -- .*  [A-Z][a-z][a-z], " LIMIT_COUNT 1)
  string(REGEX MATCH "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([+-])([0-9][0-9])([0-9][0-9])$"
         found "${trailer}")
  if(NOT found)
    message(FATAL_ERROR "${changelog}: the latest entry has no date of the form 'Sun, 20 Dec 2026 09:00:00 +0000'")
  endif()
  set(day ${CMAKE_MATCH_1})
  list(FIND tr_months ${CMAKE_MATCH_2} month)
  set(year ${CMAKE_MATCH_3})
  set(seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  set(offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  # Days since 1970-01-01 of a date in the proleptic Gregorian calendar (March-based years).
  math(EXPR month "${month} + 1")
  set(y ${year})
  if(month LESS_EQUAL 2)
    math(EXPR y "${year} - 1")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR mp "(${month} + 9) % 12")
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${day} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  math(EXPR epoch "${days} * 86400 + ${seconds} - ${offset}")
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()
set(tr_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
tr_changelog_epoch(tr_changelog_epoch ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(WRITE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake
"if(\"\$ENV{SOURCE_DATE_EPOCH}\" STREQUAL \"\")
  set(ENV{SOURCE_DATE_EPOCH} ${tr_changelog_epoch})
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                 "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")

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
