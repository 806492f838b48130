# mipsr6: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH mipsr6)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
