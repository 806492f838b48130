# The part every file in cmake/toolchains/ shares. Each sets HELLO_ARCH, Debian's name of the
# architecture, and includes this, which takes the rest from that row of architectures.txt:
# the GNU triplet of Debian's cross compiler (package g++-<triplet>) and qemu-user's program
# for the processor.

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/architectures.txt" hello_row REGEX "^${HELLO_ARCH} ")
if(NOT hello_row MATCHES "^[^ ]+ +([^ ]+) +([^ ]+) +[^ ]+ +[^ ]+ +[^ ]+ +[^ ]+ +([^ ]+) ")
  message(FATAL_ERROR "hello: no architecture ${HELLO_ARCH} in cmake/architectures.txt")
endif()
set(HELLO_TRIPLET "${CMAKE_MATCH_1}")
set(HELLO_QEMU "${CMAKE_MATCH_2}")
set(hello_debian "${CMAKE_MATCH_3}")

string(REGEX MATCH "^[^-]+" hello_processor "${HELLO_TRIPLET}")
set(CMAKE_C_COMPILER "${HELLO_TRIPLET}-gcc")
set(CMAKE_CXX_COMPILER "${HELLO_TRIPLET}-g++")
# Say which package brings the compiler, rather than leave CMake to say only that it is missing.
find_program(hello_cxx "${CMAKE_CXX_COMPILER}" NO_CACHE)
if(NOT hello_cxx)
  string(REPLACE "_" "-" hello_package "g++-${HELLO_TRIPLET}")
  message(FATAL_ERROR "hello: ${HELLO_ARCH} needs ${CMAKE_CXX_COMPILER}, from the package ${hello_package} (Debian ${hello_debian} and later)")
endif()

# Building for the machine that builds: the toolchain is the native one under its full name.
if(CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL hello_processor)
  return()
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR "${hello_processor}")

# Libraries, headers and packages of the target only; programs (the emulator) of the host.
set(CMAKE_FIND_ROOT_PATH "/usr/${HELLO_TRIPLET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Configure checks, test discovery and ctest run target programs through this; -L lets a
# dynamically linked one find the target's loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR "${HELLO_QEMU};-L;/usr/${HELLO_TRIPLET}")
