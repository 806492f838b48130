# s390x: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH s390x)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
