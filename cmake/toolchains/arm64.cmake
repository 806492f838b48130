# arm64: Debian's g++-aarch64-linux-gnu, run under qemu-aarch64.
set(HELLO_TRIPLET aarch64-linux-gnu)
set(HELLO_QEMU qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/../cross-toolchain.cmake")
