# mips64: Debian's g++-mips64-linux-gnuabi64, run under qemu-mips64.
set(HELLO_TRIPLET mips64-linux-gnuabi64)
set(HELLO_QEMU qemu-mips64)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
