# Read by cpack before it makes a package: the time stamps inside come from SOURCE_DATE_EPOCH,
# and where it is not set, from the last commit (packaging/stamp), so that the same commit
# gives the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND sh "${CPACK_HELLO_SOURCE_DIR}/packaging/stamp"
    OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT stamp MATCHES "^([0-9]+) ")
    message(WARNING "hello: neither SOURCE_DATE_EPOCH nor a git checkout or source tarball; the package takes today's time stamps")
  else()
    set(ENV{SOURCE_DATE_EPOCH} "${CMAKE_MATCH_1}")
  endif()
endif()
