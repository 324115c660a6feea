# What an install puts where, and the packages CPack makes of it: a Debian package (cpack -G DEB)
# from a build on Linux, a zip (cpack -G ZIP) from the Windows build.

if(WIN32)
  # The zip holds kalmur.exe, the licence and the man pages as text (the German one as
  # kalmur.de.txt), side by side.
  find_program(KALMUR_GROFF groff)
  if(NOT KALMUR_GROFF)
    message(FATAL_ERROR "The Windows build renders the man page as text with groff, which was not "
      "found. On Debian: apt-get install groff-base.")
  endif()
  foreach(page kalmur kalmur.de)
    add_custom_command(OUTPUT ${page}.txt
      COMMAND ${CMAKE_COMMAND} -DGROFF=${KALMUR_GROFF}
        -DMAN_PAGE=${PROJECT_SOURCE_DIR}/doc/${page}.1 -DTEXT=${page}.txt
        -P ${PROJECT_SOURCE_DIR}/cmake/render_man_page.cmake
      DEPENDS doc/${page}.1 cmake/render_man_page.cmake
      VERBATIM)
  endforeach()
  add_custom_target(kalmur_docs ALL DEPENDS kalmur.txt kalmur.de.txt)
  install(TARGETS kalmur RUNTIME DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${PROJECT_BINARY_DIR}/kalmur.txt ${PROJECT_BINARY_DIR}/kalmur.de.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  # Debian's policy: the man pages and the changelog compressed with gzip -9n (no name, no time, so
  # that a rebuild gives the same bytes).
  add_custom_command(OUTPUT kalmur.1.gz kalmur.de.1.gz changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/kalmur.1 kalmur.1
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/kalmur.de.1 kalmur.de.1
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/debian/changelog changelog
    COMMAND gzip -9nf kalmur.1 kalmur.de.1 changelog
    DEPENDS doc/kalmur.1 doc/kalmur.de.1 debian/changelog
    VERBATIM)
  add_custom_target(kalmur_docs ALL DEPENDS kalmur.1.gz kalmur.de.1.gz changelog.gz)
  install(TARGETS kalmur RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped binary keeps no compiler notes either, as in Debian's own packages.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kalmur\")
    endif()")
  install(FILES ${PROJECT_BINARY_DIR}/kalmur.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The German page where man -L de (or a German locale) looks for it.
  install(FILES ${PROJECT_BINARY_DIR}/kalmur.de.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/de/man1
    RENAME kalmur.1.gz)
  # What a Debian package holds besides: the copyright file, the changelog and the lintian
  # override, from debian/. A make-style install leaves them out, and so does the build of the
  # source package, where debhelper puts them in place; cpack -G DEB asks for them by name.
  install(FILES debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian_package EXCLUDE_FROM_ALL)
  install(FILES debian/kalmur.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kalmur
    COMPONENT debian_package EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME kalmur)
set(CPACK_PACKAGE_VENDOR "the kalmur developers")
set(CPACK_PACKAGE_CONTACT "kalmur developers <kalmur@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sort a text file of units by a key taken from each unit")
set(CPACK_PACKAGE_DESCRIPTION
  "kalmur sorts a text file made of sort units: stretches of text that each end
with an end marker given on the command line, such as the empty line between
the entries of an address list. Every unit gets a sort key from its own text
(its first line, or the rest of the line after a field marker such as Name:)
and the units are written, byte for byte, in key order to an output file named
after the input. It is for records kept as plain text, such as address lists,
DOS-era data files in code page 437 and Debian control paragraphs (beyond 960
units, as in /var/lib/dpkg/status, with --no-limits).")
# The project's install, and then the part that only a Debian package has.
if(NOT WIN32)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};kalmur;ALL;/" "${PROJECT_BINARY_DIR};kalmur;debian_package;/")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_CHECKSUM SHA256)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kalmur developers <kalmur@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
