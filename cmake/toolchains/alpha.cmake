# alpha: Debian's g++-alpha-linux-gnu, run under qemu-alpha.
set(HELLO_TRIPLET alpha-linux-gnu)
set(HELLO_QEMU qemu-alpha)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
