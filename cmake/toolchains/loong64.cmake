# loong64: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH loong64)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
