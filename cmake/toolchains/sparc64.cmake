# sparc64: Debian's g++-sparc64-linux-gnu, run under qemu-sparc64.
set(HELLO_TRIPLET sparc64-linux-gnu)
set(HELLO_QEMU qemu-sparc64)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
