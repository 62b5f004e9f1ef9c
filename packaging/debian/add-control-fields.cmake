# SPDX-License-Identifier: Apache-2.0
# Run by CPack once it has built the packages (CPACK_POST_BUILD_SCRIPTS): adds to each .deb the
# control fields that CPack has no variable for, Built-Using and Static-Built-Using, as
# packaging/third_party.py wrote them from what the linker took (CPACK_FILEDIGEST_CONTROL_FIELDS).
file(READ "${CPACK_FILEDIGEST_CONTROL_FIELDS}" fields)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  # Before the description, which ends the paragraph by custom.
  file(READ "${tree}/DEBIAN/control" control)
  string(FIND "${control}" "Description:" description)
  string(SUBSTRING "${control}" 0 ${description} head)
  string(SUBSTRING "${control}" ${description} -1 tail)
  file(WRITE "${tree}/DEBIAN/control" "${head}${fields}${tail}")
  # The compressor pinned (dpkg's default may change, and xz's output differs between its single
  # and multi-threaded encoders), so that a package depends on its contents alone; dpkg-deb
  # takes its time stamps from SOURCE_DATE_EPOCH when it is set.
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -z6 --threads-max=1
                          --build "${tree}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
