# hppa: Debian's g++-hppa-linux-gnu, run under qemu-hppa.
set(HELLO_TRIPLET hppa-linux-gnu)
set(HELLO_QEMU qemu-hppa)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
