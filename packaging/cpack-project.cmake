# Read by cpack before it makes a package: the time stamps inside come from SOURCE_DATE_EPOCH,
# and where it is not set, from the time of the last commit, so that the same commit gives
# the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "${CPACK_HELLO_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch)
    message(WARNING "hello: neither SOURCE_DATE_EPOCH nor a git checkout; the package takes today's time stamps")
  else()
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
endif()
