# SPDX-License-Identifier: Apache-2.0
# The pass's sizes for what is written in Python and prose and must agree with the code: the
# end-to-end tests, the benchmarks and the check of the documents read pass_parameters.json in the
# build tree, printed by a program that includes the one header defining them. It also says
# whether BLAKE3's sink prepares its blocks on several threads.
add_executable(pass_parameters_json ${PROJECT_SOURCE_DIR}/tests/support/pass_parameters_json.cpp)
target_include_directories(pass_parameters_json PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(pass_parameters_json PRIVATE fd_warnings)
# With the sizes, which BLAKE3 sink cmake/Blake3.cmake chose: the tests that count threads expect
# what it keeps busy.
target_compile_definitions(pass_parameters_json PRIVATE
  FILEDIGEST_BLAKE3_PREPARES=$<IF:$<BOOL:${FILEDIGEST_BLAKE3_PREPARES}>,true,false>)

set(FILEDIGEST_PASS_PARAMETERS ${PROJECT_BINARY_DIR}/pass_parameters.json)
# A cross build runs the program under its emulator (CROSSCOMPILING_EMULATOR).
add_custom_command(OUTPUT ${FILEDIGEST_PASS_PARAMETERS}
  COMMAND pass_parameters_json > ${FILEDIGEST_PASS_PARAMETERS}
  DEPENDS pass_parameters_json
  COMMENT "Writing the pass's sizes to pass_parameters.json")
add_custom_target(pass_parameters ALL DEPENDS ${FILEDIGEST_PASS_PARAMETERS})
