# powerpc: Debian's g++-powerpc-linux-gnu, run under qemu-ppc.
set(HELLO_TRIPLET powerpc-linux-gnu)
set(HELLO_QEMU qemu-ppc)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
