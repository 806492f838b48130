# powerpc: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH powerpc)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
