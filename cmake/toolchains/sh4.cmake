# sh4: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH sh4)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
