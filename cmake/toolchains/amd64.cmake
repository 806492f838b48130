# amd64: Debian's g++-x86_64-linux-gnu, run under qemu-x86_64.
set(HELLO_TRIPLET x86_64-linux-gnu)
set(HELLO_QEMU qemu-x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
