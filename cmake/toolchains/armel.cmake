# armel: Debian's g++-arm-linux-gnueabi, run under qemu-arm.
set(HELLO_TRIPLET arm-linux-gnueabi)
set(HELLO_QEMU qemu-arm)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
