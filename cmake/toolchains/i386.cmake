# i386: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH i386)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
