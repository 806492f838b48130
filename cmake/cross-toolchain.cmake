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

# The C and C++ libraries a cross build links: "cross", the cross compiler's own copies
# (libc6-dev-<arch>-cross and libstdc++-N-dev-<arch>-cross, in /usr/<triplet>), or "multiarch",
# Debian's own packages of the architecture (libc6-dev:<arch> and libstdc++-N-dev:<arch>), which
# its point releases and security archive keep current. The machine's own build takes its own.
set(HELLO_LIBRARIES cross CACHE STRING "The C and C++ libraries a cross build links: cross or multiarch")
set_property(CACHE HELLO_LIBRARIES PROPERTY STRINGS cross multiarch)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HELLO_LIBRARIES)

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

execute_process(COMMAND "${hello_cxx}" -dumpversion OUTPUT_VARIABLE hello_gcc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(HELLO_LIBRARIES STREQUAL cross)
  set(HELLO_LIBC_DIR "/usr/${HELLO_TRIPLET}/lib")
  set(HELLO_LIBSTDCXX_DIR "/usr/lib/gcc-cross/${HELLO_TRIPLET}/${hello_gcc}")
  return()
elseif(NOT HELLO_LIBRARIES STREQUAL multiarch)
  message(FATAL_ERROR "hello: HELLO_LIBRARIES is cross or multiarch, not ${HELLO_LIBRARIES}")
endif()
# Debian's own libraries of the architecture, where multiarch puts them: the compiler is told to
# take their headers, start files and archives, and none of its own copies. Its own headers
# (stddef.h, the intrinsics) stay.
execute_process(COMMAND dpkg-architecture "-a${HELLO_ARCH}" -qDEB_HOST_MULTIARCH
  OUTPUT_VARIABLE hello_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT hello_multiarch)
  message(FATAL_ERROR "hello: HELLO_LIBRARIES=multiarch needs dpkg-architecture (dpkg-dev) to name ${HELLO_ARCH}'s folders")
endif()
set(HELLO_LIBC_DIR "/usr/lib/${hello_multiarch}")
set(HELLO_LIBSTDCXX_DIR "/usr/lib/gcc/${HELLO_TRIPLET}/${hello_gcc}")
string(REGEX MATCH "^[0-9]+" hello_gcc_major "${hello_gcc}")
foreach(hello_need IN ITEMS "${HELLO_LIBC_DIR}/libc.a|libc6-dev:${HELLO_ARCH}"
    "${HELLO_LIBSTDCXX_DIR}/libstdc++.a|libstdc++-${hello_gcc_major}-dev:${HELLO_ARCH}")
  string(REPLACE "|" ";" hello_need "${hello_need}")
  list(GET hello_need 0 hello_file)
  list(GET hello_need 1 hello_package)
  if(NOT EXISTS "${hello_file}")
    message(FATAL_ERROR "hello: HELLO_LIBRARIES=multiarch needs ${hello_file}, from the package ${hello_package}")
  endif()
endforeach()
# The flags go in as the flags' first values (CMake adds CXXFLAGS and LDFLAGS to them);
# libraries.cmake refuses flags given in place of them.
set(HELLO_LIBRARIES_CXX_FLAGS -nostdinc)
set(HELLO_LIBRARIES_LINK_FLAGS "-B${HELLO_LIBSTDCXX_DIR}/ -B${HELLO_LIBC_DIR}/")
set(CMAKE_CXX_FLAGS_INIT "${HELLO_LIBRARIES_CXX_FLAGS}")
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
  "/usr/include/c++/${hello_gcc}" "/usr/include/${hello_multiarch}/c++/${hello_gcc}"
  "/usr/include/c++/${hello_gcc}/backward" "/usr/lib/gcc-cross/${HELLO_TRIPLET}/${hello_gcc}/include"
  "/usr/include/${hello_multiarch}" /usr/include)
set(CMAKE_EXE_LINKER_FLAGS_INIT "${HELLO_LIBRARIES_LINK_FLAGS}")
