# Read by cpack before it makes a package. The package is of what the last build saw (the
# build folder's tree, from cmake/build-info.cmake), not of what the configure saw: an edit
# since then says .dirty. Time stamps inside come from SOURCE_DATE_EPOCH, and where it is not
# set, from the commit, so that the same commit gives the same bytes.
if(NOT EXISTS "${CPACK_HELLO_BINARY_DIR}/tree")
  message(FATAL_ERROR "hello: ${CPACK_HELLO_BINARY_DIR} is not built; build it before cpack")
endif()
file(READ "${CPACK_HELLO_BINARY_DIR}/tree" hello_tree)
string(REGEX MATCH "(^|\n)version=([^\n]*)" hello_match "${hello_tree}")
set(CPACK_PACKAGE_VERSION "${CMAKE_MATCH_2}")
string(REGEX MATCH "(^|\n)epoch=([^\n]*)" hello_match "${hello_tree}")
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  if(CMAKE_MATCH_2)
    set(ENV{SOURCE_DATE_EPOCH} "${CMAKE_MATCH_2}")
  else()
    message(WARNING "hello: neither SOURCE_DATE_EPOCH nor a git checkout or source tarball; the package takes today's time stamps")
  endif()
endif()
