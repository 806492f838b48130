# mips: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH mips)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
