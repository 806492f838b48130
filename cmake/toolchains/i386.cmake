# i386: Debian's g++-i686-linux-gnu, run under qemu-i386.
set(HELLO_TRIPLET i686-linux-gnu)
set(HELLO_QEMU qemu-i386)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
