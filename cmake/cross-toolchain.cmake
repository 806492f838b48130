# The part every file in cmake/toolchains/ shares. Each sets HELLO_ARCH, Debian's name of the
# architecture, and includes this, which takes the rest from that row of architectures.txt:
# the GNU triplet of Debian's cross compiler (package g++-<triplet>) and qemu-user's program
# for the processor.

# The table's first line that is no comment names its columns: fields are found by name.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/architectures.txt" hello_lines REGEX "^[^#]")
list(GET hello_lines 0 hello_header)
string(REGEX REPLACE " +" ";" hello_columns "${hello_header}")
set(hello_row)
foreach(hello_line IN LISTS hello_lines)
  if(hello_line MATCHES "^${HELLO_ARCH} ")
    string(REGEX REPLACE " +" ";" hello_row "${hello_line}")
  endif()
endforeach()
if(NOT hello_row)
  message(FATAL_ERROR "hello: no architecture ${HELLO_ARCH} in cmake/architectures.txt")
endif()
foreach(hello_field IN ITEMS triplet qemu debian)
  list(FIND hello_columns "${hello_field}" hello_index)
  if(hello_index LESS 0)
    message(FATAL_ERROR "hello: no column ${hello_field} in cmake/architectures.txt")
  endif()
  list(GET hello_row ${hello_index} hello_${hello_field})
endforeach()
set(HELLO_TRIPLET "${hello_triplet}")
set(HELLO_QEMU "${hello_qemu}")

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
