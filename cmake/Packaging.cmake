# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts where, and the packages CPack makes of it:
#
#   Linux:    cpack -G DEB  ->  filedigest_<version>_<arch>.deb, installing under /usr
#   Windows:  cpack -G ZIP  ->  filedigest-<version>-win64.zip, one folder holding the programs and
#                               their documents (cross build, cmake/toolchain-mingw-w64.cmake)
#
# Each installs the three programs, filedigest and its companions filedigest-verify and
# filedigest-tree, with a manual page
# each whose footer carries the project's version, and the notices of every component built into
# them. Which components those are is
# read from the linker's map file and dpkg after the link (packaging/third_party.py), so that the
# notices, Built-Using and Static-Built-Using name what this build took, for the architecture
# being built, and never a list kept by hand.
#
# Instrumented builds link the program with the sanitizers' shared runtimes: nothing there to ship.
if(FILEDIGEST_INSTRUMENTED)
  return()
endif()
include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(FILEDIGEST_DPKG_QUERY dpkg-query REQUIRED)

set(FILEDIGEST_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(FILEDIGEST_NOTICES_DIR ${CMAKE_CURRENT_BINARY_DIR}/notices)
set(FILEDIGEST_PROGRAMS filedigest filedigest-verify filedigest-tree)
file(MAKE_DIRECTORY ${FILEDIGEST_NOTICES_DIR})
set(link_maps)
set(program_names)
foreach(program ${FILEDIGEST_PROGRAMS})
  set(link_map ${FILEDIGEST_NOTICES_DIR}/${program}.map)
  target_link_options(${program} PRIVATE "LINKER:-Map=${link_map}")
  list(APPEND link_maps --map ${link_map})
  list(APPEND program_names --program $<IF:$<BOOL:${WIN32}>,${program}.exe,usr/bin/${program}>)
endforeach()

# The manual pages are installed as they stand in docs/, where `man -l` reads them too: their footer
# names the release, so a version changed in project() alone stops here, as the changelog's does.
set(FILEDIGEST_MANUALS_DIR ${PROJECT_SOURCE_DIR}/docs)
string(REPLACE "." "\\." version_pattern ${PROJECT_VERSION})
foreach(program ${FILEDIGEST_PROGRAMS})
  set(manual ${FILEDIGEST_MANUALS_DIR}/${program}.1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manual})
  file(STRINGS ${manual} title REGEX "^\\.TH " LIMIT_COUNT 1)
  if(NOT title MATCHES " \"filedigest ${version_pattern}\" ")
    message(FATAL_ERROR "docs/${program}.1 has the title line '${title}': its footer must be "
                        "\"filedigest ${PROJECT_VERSION}\"")
  endif()
endforeach()

# Sources compiled in from packages rather than linked as archives: the map does not see them.
find_path(FILEDIGEST_JSON_HEADERS json.hpp
  PATHS /usr/include/nlohmann NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(compiled_in ${FILEDIGEST_JSON_HEADERS} ${BLAKE3_SOURCE_DIR})
if(WIN32)
  find_file(FILEDIGEST_XXHASH_HEADER xxhash.h
    PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  list(APPEND compiled_in ${FILEDIGEST_XXHASH_HEADER})
endif()
list(TRANSFORM compiled_in PREPEND --compiled-in=)

set(notices_outputs
  ${FILEDIGEST_NOTICES_DIR}/copyright
  ${FILEDIGEST_NOTICES_DIR}/THIRD-PARTY-NOTICES.txt
  ${FILEDIGEST_NOTICES_DIR}/control-fields)
add_custom_command(
  OUTPUT ${notices_outputs}
  COMMAND ${Python3_EXECUTABLE} ${FILEDIGEST_PACKAGING_DIR}/third_party.py
    ${link_maps} --build-dir ${CMAKE_BINARY_DIR} ${compiled_in} ${program_names}
    --copyright ${FILEDIGEST_NOTICES_DIR}/copyright
    --notices ${FILEDIGEST_NOTICES_DIR}/THIRD-PARTY-NOTICES.txt
    --fields ${FILEDIGEST_NOTICES_DIR}/control-fields
  DEPENDS ${FILEDIGEST_PROGRAMS} ${FILEDIGEST_PACKAGING_DIR}/third_party.py
  COMMENT "Finding the components built into the programs and writing their notices"
  VERBATIM)
add_custom_target(third_party_notices ALL DEPENDS ${notices_outputs})

# README and the guides it links to, which keep those links only when they travel together: in the
# Windows ZIP, and in the release tarballs (scripts/release turns the option on for them). The
# Debian package leaves them out, as Debian's own documents for the command are the man pages.
set(FILEDIGEST_GUIDES README.md docs/script-authors.md docs/many-files.md docs/windows.md
    docs/arm64.md docs/releases.md docs/development.md)
option(FILEDIGEST_INSTALL_GUIDES "Install README and the guides it links to with the documents" OFF)
function(filedigest_install_guides destination)
  foreach(guide ${FILEDIGEST_GUIDES})
    get_filename_component(folder ${guide} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${guide} DESTINATION ${destination}/${folder})
  endforeach()
endfunction()

if(WIN32)
  # One flat folder, as a Windows user unpacks it; the manual as plain text, since man is absent
  # (the option table through tbl, no overstriking, no hyphenation).
  find_program(GROFF_EXECUTABLE groff REQUIRED)
  set(manuals)
  foreach(program ${FILEDIGEST_PROGRAMS})
    set(manual ${CMAKE_CURRENT_BINARY_DIR}/${program}.txt)
    add_custom_command(
      OUTPUT ${manual}
      COMMAND ${GROFF_EXECUTABLE} -t -man -Tascii -P-cbou -rHY=0 -Wbreak
        ${FILEDIGEST_MANUALS_DIR}/${program}.1 > ${manual}
      DEPENDS ${FILEDIGEST_MANUALS_DIR}/${program}.1
      COMMENT "Rendering the manual of ${program} as text"
      VERBATIM)
    list(APPEND manuals ${manual})
  endforeach()
  add_custom_target(manual_text ALL DEPENDS ${manuals})
  install(TARGETS ${FILEDIGEST_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${manuals} ${PROJECT_SOURCE_DIR}/docs/result.schema.json
                ${PROJECT_SOURCE_DIR}/docs/manifest.schema.json DESTINATION .)
  filedigest_install_guides(.)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION . RENAME NOTICE.txt)
  install(FILES ${FILEDIGEST_NOTICES_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME filedigest)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME filedigest-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

install(TARGETS ${FILEDIGEST_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Documents compressed as Debian keeps them (gzip -9n: no name, no time stamp).
find_program(GZIP_EXECUTABLE gzip REQUIRED)
function(filedigest_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()
set(compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed)
file(MAKE_DIRECTORY ${compressed})
set(compressed_manuals)
foreach(program ${FILEDIGEST_PROGRAMS})
  filedigest_gzip(${FILEDIGEST_MANUALS_DIR}/${program}.1 ${compressed}/${program}.1.gz)
  list(APPEND compressed_manuals ${compressed}/${program}.1.gz)
endforeach()
filedigest_gzip(${FILEDIGEST_PACKAGING_DIR}/debian/changelog ${compressed}/changelog.gz)
filedigest_gzip(${FILEDIGEST_NOTICES_DIR}/THIRD-PARTY-NOTICES.txt
                ${compressed}/THIRD-PARTY-NOTICES.gz)
add_custom_target(compressed_documents ALL DEPENDS
  ${compressed_manuals} ${compressed}/changelog.gz ${compressed}/THIRD-PARTY-NOTICES.gz)

install(FILES ${compressed_manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# For callers that check the result document or a manifest before they read it.
install(FILES ${PROJECT_SOURCE_DIR}/docs/result.schema.json
              ${PROJECT_SOURCE_DIR}/docs/manifest.schema.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/filedigest)
install(FILES
    ${FILEDIGEST_NOTICES_DIR}/copyright
    ${compressed}/changelog.gz
    ${compressed}/THIRD-PARTY-NOTICES.gz
    ${PROJECT_SOURCE_DIR}/NOTICE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(FILEDIGEST_INSTALL_GUIDES)
  filedigest_install_guides(${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${FILEDIGEST_PACKAGING_DIR}/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME filedigest)

# Each shell's vendor directory, where it looks without being told; under a prefix other than
# /usr, zsh looks in share/zsh/site-functions instead.
set(FILEDIGEST_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
    CACHE STRING "Where bash completion is installed, under the prefix")
set(FILEDIGEST_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions
    CACHE STRING "Where zsh completion is installed, under the prefix")
set(FILEDIGEST_FISH_COMPLETION_DIR ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d
    CACHE STRING "Where fish completion is installed, under the prefix")
foreach(program ${FILEDIGEST_PROGRAMS})
  install(FILES ${PROJECT_SOURCE_DIR}/completions/${program}.bash
    DESTINATION ${FILEDIGEST_BASH_COMPLETION_DIR} RENAME ${program})
  install(FILES ${PROJECT_SOURCE_DIR}/completions/_${program}
    DESTINATION ${FILEDIGEST_ZSH_COMPLETION_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/completions/${program}.fish
    DESTINATION ${FILEDIGEST_FISH_COMPLETION_DIR})
endforeach()

# The changelog's newest entry is the package's version.
file(STRINGS ${FILEDIGEST_PACKAGING_DIR}/debian/changelog newest_entry LIMIT_COUNT 1)
if(NOT newest_entry MATCHES "^filedigest \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog starts with '${newest_entry}': add an entry "
                      "for version ${PROJECT_VERSION}")
endif()

# The Debian architecture of the program being built, which names the package and chooses the
# packages whose versions Static-Built-Using gives.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(FILEDIGEST_DEB_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(FILEDIGEST_DEB_ARCHITECTURE arm64)
else()
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE FILEDIGEST_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# Debian's convention for who signs a package (DEBFULLNAME, DEBEMAIL), else the project's own
# address; -DFILEDIGEST_PACKAGE_MAINTAINER="Name <address>" overrides both.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(maintainer "filedigest maintainers <maintainers@filedigest.invalid>")
endif()
set(FILEDIGEST_PACKAGE_MAINTAINER "${maintainer}"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME filedigest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${FILEDIGEST_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record file digests in an atomically published JSON file")
# Lines of the extended description; CPack indents them as the control file wants.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "filedigest reads one file once and records one or more of eight digests"
  "(SHA-256, CRC32, BLAKE3, SHA-512, xxHash, SHA-3-256, CRC64, SHA-384) in a"
  "one-line JSON result file. The result is written to a temporary file,"
  "flushed, and renamed over the final path, so a reader never sees a partial"
  "document. It is made for scripts: it prints nothing on success, one line on"
  "standard error on failure, and tells the outcome through its exit code."
  "filedigest-verify checks a file against a result that filedigest wrote."
  "filedigest-tree records every file below a folder in one manifest and"
  "checks a tree against it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FILEDIGEST_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${FILEDIGEST_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The program loads no shared library; dpkg-shlibdeps confirms that it depends on nothing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_FILEDIGEST_CONTROL_FIELDS ${FILEDIGEST_NOTICES_DIR}/control-fields)
set(CPACK_POST_BUILD_SCRIPTS ${FILEDIGEST_PACKAGING_DIR}/debian/add-control-fields.cmake)
include(CPack)
