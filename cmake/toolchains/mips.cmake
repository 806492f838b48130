# mips: Debian's g++-mips-linux-gnu, run under qemu-mips.
set(HELLO_TRIPLET mips-linux-gnu)
set(HELLO_QEMU qemu-mips)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
