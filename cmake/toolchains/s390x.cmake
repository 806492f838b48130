# s390x: Debian's g++-s390x-linux-gnu, run under qemu-s390x.
set(HELLO_TRIPLET s390x-linux-gnu)
set(HELLO_QEMU qemu-s390x)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
