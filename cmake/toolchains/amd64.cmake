# amd64: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH amd64)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
