# mips64r6: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH mips64r6)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
