# SPDX-License-Identifier: Apache-2.0
# The project's version, from project(), in a version resource of each Windows program
# (packaging/windows/version.rc.in), compiled by mingw-w64's windres.
include_guard(GLOBAL)
enable_language(RC)

function(filedigest_version_resource target description)
  set(FILEDIGEST_RESOURCE_PROGRAM ${target})
  set(FILEDIGEST_RESOURCE_DESCRIPTION ${description})
  set(resource ${CMAKE_CURRENT_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${resource} @ONLY)
  target_sources(${target} PRIVATE ${resource})
endfunction()
