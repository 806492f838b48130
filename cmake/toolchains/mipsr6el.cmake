# mipsr6el: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH mipsr6el)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
