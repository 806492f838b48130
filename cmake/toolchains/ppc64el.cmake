# ppc64el: Debian's g++-powerpc64le-linux-gnu, run under qemu-ppc64le.
set(HELLO_TRIPLET powerpc64le-linux-gnu)
set(HELLO_QEMU qemu-ppc64le)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
