# What this tree is (packaging/tree). The configure says its version (HELLO_VERSION); what the
# build makes takes the answer anew at every build (cmake/build-info.cmake), so that an edit
# after the configure is seen in everything built from it.
execute_process(
  COMMAND "${PROJECT_SOURCE_DIR}/packaging/tree"
  OUTPUT_VARIABLE hello_tree
  COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "(^|\n)version=([^\n]*)" hello_match "${hello_tree}")
set(HELLO_VERSION "${CMAKE_MATCH_2}" CACHE INTERNAL "The version of this tree when it was configured")
string(REGEX MATCH "(^|\n)why=([^\n]*)" hello_match "${hello_tree}")
if(CMAKE_MATCH_2)
  message(WARNING "hello: ${CMAKE_MATCH_2}; taking ${HELLO_VERSION}")
endif()
message(STATUS "hello: version ${HELLO_VERSION}")

# Run at every build, and written only when they change: the tree's answer (tree), its version
# (version), the changelog and the man page, which say it.
add_custom_target(hello_build_info ALL
  COMMAND "${CMAKE_COMMAND}" "-DHELLO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "-DHELLO_BINARY_DIR=${PROJECT_BINARY_DIR}" -P "${PROJECT_SOURCE_DIR}/cmake/build-info.cmake"
  BYPRODUCTS "${PROJECT_BINARY_DIR}/tree" "${PROJECT_BINARY_DIR}/version"
    "${PROJECT_BINARY_DIR}/changelog" "${PROJECT_BINARY_DIR}/hello.1"
  VERBATIM)
