# ppc64el: the row of cmake/architectures.txt that names it.
set(HELLO_ARCH ppc64el)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
