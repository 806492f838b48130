# ppc64: Debian's g++-powerpc64-linux-gnu, run under qemu-ppc64.
set(HELLO_TRIPLET powerpc64-linux-gnu)
set(HELLO_QEMU qemu-ppc64)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
