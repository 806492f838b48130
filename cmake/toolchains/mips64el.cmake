# mips64el: Debian's g++-mips64el-linux-gnuabi64, run under qemu-mips64el.
set(HELLO_TRIPLET mips64el-linux-gnuabi64)
set(HELLO_QEMU qemu-mips64el)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
