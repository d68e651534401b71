# Installs qrlog as a Linux desktop program (GNU layout: the programs, the
# desktop entry, the icon, the AppStream data, the manual page, the bash
# completion, the licence) and packs the same files as a Debian package with
# CPack: cpack -G DEB in the build folder, or scripts/package.
include(GNUInstallDirs)

set(QRLOG_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)
set(QRLOG_DIST_BUILD_DIR ${PROJECT_BINARY_DIR}/dist)

set(QRLOG_SCREENSHOT_URL "" CACHE STRING
    "Web address of the published main-window screenshot (dist/screenshots/main-window.png) for the AppStream data")

# ---------------------------------------------------------------- the window's icon

# Built into the program, so that the window has its icon wherever it runs from.
if(TARGET qrlog)
  qt_add_resources(qrlog qrlog_icon
    PREFIX /qrlog
    BASE ${QRLOG_DIST_DIR}/icons
    FILES ${QRLOG_DIST_DIR}/icons/256x256/qrlog.png)
endif()

# ---------------------------------------------------------------- the release

# The version is the project's; its date is that of its section in the
# changelog, which must have one.
set(QRLOG_ID io.github.qrlog.qrlog)  # the desktop entry's and the AppStream component's name
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md QRLOG_CHANGELOG)
string(REPLACE "." "\\." _version "${PROJECT_VERSION}")
if(NOT QRLOG_CHANGELOG MATCHES "\n## \\[${_version}\\] - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\n")
  message(FATAL_ERROR "CHANGELOG.md has no section \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"")
endif()
set(QRLOG_RELEASE_DATE ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

# ---------------------------------------------------------------- generated files

configure_file(${QRLOG_DIST_DIR}/man/qrlog.1.in ${QRLOG_DIST_BUILD_DIR}/qrlog.1 @ONLY)

# Without a web address the screenshot stays in the file as a comment: AppStream
# takes only a screenshot it can fetch.
if(QRLOG_SCREENSHOT_URL)
  set(QRLOG_SCREENSHOT_BEGIN "")
  set(QRLOG_SCREENSHOT_END "")
else()
  set(QRLOG_SCREENSHOT_BEGIN "<!-- Set QRLOG_SCREENSHOT_URL to publish the screenshot:")
  set(QRLOG_SCREENSHOT_END "-->")
endif()
configure_file(${QRLOG_DIST_DIR}/${QRLOG_ID}.metainfo.xml.in ${QRLOG_DIST_BUILD_DIR}/${QRLOG_ID}.metainfo.xml @ONLY)

# The licence in the machine-readable form Debian reads from
# share/doc/<package>/copyright ("Expat" is Debian's name for the MIT licence).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QRLOG_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${QRLOG_LICENSE}")
set(QRLOG_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${QRLOG_LICENSE}" "Permission is hereby granted" _terms)
string(SUBSTRING "${QRLOG_LICENSE}" ${_terms} -1 _terms)
string(STRIP "${_terms}" _terms)
string(REPLACE "\n\n" "\n.\n" _terms "${_terms}")
string(REPLACE "\n" "\n " _terms "${_terms}")
file(CONFIGURE OUTPUT ${QRLOG_DIST_BUILD_DIR}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: qrlog

Files: *
Copyright: ${QRLOG_COPYRIGHT}
License: Expat
 ${_terms}
")

# ---------------------------------------------------------------- install rules

# The programs go in stripped (cmake --install, and the package): their debug
# information is dropped. The crash report names qrlog's functions from its
# linker map, installed in lib/qrlog/ where the report looks for a program
# of PREFIX/bin.
option(QRLOG_INSTALL_STRIP "Strip the installed programs" ON)
if(QRLOG_INSTALL_STRIP)
  install(CODE "if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)\n  set(CMAKE_INSTALL_DO_STRIP TRUE)\nendif()")
endif()
install(TARGETS qrlog-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QRLOG_DIST_BUILD_DIR}/qrlog.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QRLOG_DIST_DIR}/man/qrlog-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QRLOG_DIST_DIR}/bash-completion/qrlog
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# bash loads a completion by the name of the command.
install(FILES ${QRLOG_DIST_DIR}/bash-completion/qrlog
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qrlog-cli)
install(FILES ${QRLOG_DIST_BUILD_DIR}/copyright ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET qrlog)
  install(TARGETS qrlog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES $<TARGET_FILE:qrlog>.map DESTINATION lib/qrlog)
  install(FILES ${QRLOG_DIST_DIR}/${QRLOG_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${QRLOG_DIST_BUILD_DIR}/${QRLOG_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${QRLOG_DIST_DIR}/${QRLOG_ID}.mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME ${QRLOG_ID}.xml)
  set(_icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${QRLOG_DIST_DIR}/icons/qrlog.svg DESTINATION ${_icons}/scalable/apps)
  foreach(size 48x48 256x256)
    install(FILES ${QRLOG_DIST_DIR}/icons/${size}/qrlog.png DESTINATION ${_icons}/${size}/apps)
  endforeach()
endif()

# ---------------------------------------------------------------- the Debian package

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qrlog)
set(CPACK_PACKAGE_VENDOR "The qrlog authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Proxy log viewer for Squid access logs")
set(CPACK_PACKAGE_DESCRIPTION
"qrlog loads Squid native access logs and browse logs into one window, one row
per distinct request with its site, URL, user host, size and date. The rows
collapse per site, address or day, filter to one of them and sort by any
column; the totals and the selected request show below. IP addresses can be
given readable names, and big logs cut into one file per day, week, ten days
or month.

The same program splits and summarises logs on the command line; qrlog-cli
does so without the Qt libraries.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(QRLOG_MAINTAINER "The qrlog authors" CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QRLOG_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # qrlog_<version>_<arch>.deb
# dpkg-shlibdeps finds the libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs come stripped from the install rules; the compiler's notes go too.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StripDebug.cmake)
set(CPACK_QRLOG_STRIP ${CMAKE_STRIP})
include(CPack)

# ---------------------------------------------------------------- tests

if(QRLOG_TESTS)
  add_test(NAME Dist.BashCompletion
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/dist/bash_completion_test.sh ${QRLOG_DIST_DIR}/bash-completion/qrlog)
  if(TARGET qrlog)
    add_test(NAME Dist.InstalledProgramsAreStrippedAndCrashReportsNameThem
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/dist/installed_test.sh ${PROJECT_BINARY_DIR}
                     ${PROJECT_SOURCE_DIR}/samples/access.sample.log)
  endif()
  # The README's commands run as qrlog; qrlog-cli stands in for it in a build without the window.
  if(TARGET qrlog)
    set(_readme_program $<TARGET_FILE:qrlog>)
  else()
    set(_readme_program $<TARGET_FILE:qrlog-cli>)
  endif()
  add_test(NAME Dist.ReadmeExamplesRunOnTheSamples
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/dist/readme_examples_test.sh ${PROJECT_SOURCE_DIR}/README.md
                   ${_readme_program})
  add_test(NAME Dist.OptionsDocumented
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/dist/options_documented_test.sh $<TARGET_FILE:qrlog-cli>
                   ${QRLOG_DIST_DIR}/man/qrlog.1.in ${QRLOG_DIST_DIR}/bash-completion/qrlog)
endif()
