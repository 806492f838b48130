# HELLO_VERSION, the version that everything built here says: PROJECT_VERSION for the commit
# that set it, a snapshot version for any other (packaging/version).
execute_process(
  COMMAND sh "${PROJECT_SOURCE_DIR}/packaging/version"
  OUTPUT_VARIABLE HELLO_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_VARIABLE hello_version_note ERROR_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
if(hello_version_note)
  message(WARNING "hello: ${hello_version_note}")
endif()
set(HELLO_VERSION "${HELLO_VERSION}" CACHE INTERNAL "The version of what this build makes")
message(STATUS "hello: version ${HELLO_VERSION}")

# A commit or checkout changes the version: configure again when HEAD moves.
execute_process(
  COMMAND git -C "${PROJECT_SOURCE_DIR}" rev-parse --path-format=absolute --git-path logs/HEAD
  OUTPUT_VARIABLE hello_head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
foreach(file IN ITEMS "${hello_head_log}" "${PROJECT_SOURCE_DIR}/.tarball-version")
  if(EXISTS "${file}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endif()
endforeach()
