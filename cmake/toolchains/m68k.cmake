# m68k: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH m68k)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
