# armhf: Debian's g++-arm-linux-gnueabihf, run under qemu-arm.
set(HELLO_TRIPLET arm-linux-gnueabihf)
set(HELLO_QEMU qemu-arm)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
