# alpha: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH alpha)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
