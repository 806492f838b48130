# mipsel: Debian's g++-mipsel-linux-gnu, run under qemu-mipsel.
set(HELLO_TRIPLET mipsel-linux-gnu)
set(HELLO_QEMU qemu-mipsel)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
