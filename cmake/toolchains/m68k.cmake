# m68k: Debian's g++-m68k-linux-gnu, run under qemu-m68k.
set(HELLO_TRIPLET m68k-linux-gnu)
set(HELLO_QEMU qemu-m68k)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
