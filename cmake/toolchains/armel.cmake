# armel: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH armel)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
