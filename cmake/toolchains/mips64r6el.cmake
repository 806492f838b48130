# mips64r6el: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH mips64r6el)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
