# riscv64: Debian's g++-riscv64-linux-gnu, run under qemu-riscv64.
set(HELLO_TRIPLET riscv64-linux-gnu)
set(HELLO_QEMU qemu-riscv64)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
