# The default link of hello: fully static, with the parts of the C and C++ libraries that
# nothing calls left out, and the sections that start-up touches laid side by side.

include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)
include(CMakePushCheckState)

set(hello_probe "#include <iostream>\nint main() { std::cout << 1; }")
cmake_push_check_state()
list(APPEND CMAKE_REQUIRED_LINK_OPTIONS -static)
check_cxx_source_compiles("${hello_probe}" HELLO_CAN_LINK_STATIC)
if(HELLO_CAN_LINK_STATIC)
  # Run too, under the toolchain's emulator when cross-compiling: on some targets a static
  # C++ program links and then crashes at start.
  check_cxx_source_runs("${hello_probe}" HELLO_STATIC_RUNS)
endif()
cmake_pop_check_state()

if(NOT HELLO_CAN_LINK_STATIC)
  message(WARNING "hello: this toolchain cannot link statically (no static C or C++ library); building hello dynamically")
  return()
endif()
# A probe that crashed under an emulator leaves the word FAILED_TO_RUN here, not a false value.
if(NOT HELLO_STATIC_RUNS STREQUAL "1")
  message(STATUS "hello: a static C++ program links but does not run on this target; building hello dynamically")
  return()
endif()

# Start-up: no dynamic loader, no relocation of a position-independent image, and the
# parts of the C and C++ libraries that nothing calls left out.
target_compile_options(hello PRIVATE -ffunction-sections -fdata-sections)
target_link_options(hello PRIVATE -static -Wl,--gc-sections)

# The hardening that costs start-up nothing measurable (bench/pair): stack protector, stack
# clash protection, CET branch protection on x86, read-only relocations bound at start.
hello_harden(hello stack-protector stack-clash cet relro now)

# The versions of the C and C++ libraries, as their headers give them.
set(hello_versions_source "${PROJECT_BINARY_DIR}/CMakeFiles/hello-libraries.cpp")
file(WRITE "${hello_versions_source}" "#include <cstddef>\nhello_key glibc __GLIBC__ __GLIBC_MINOR__ libstdcxx _GLIBCXX_RELEASE\n")
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -E -P "${hello_versions_source}"
  OUTPUT_VARIABLE hello_versions ERROR_QUIET)
set(hello_libstdcxx 0)
if(hello_versions MATCHES "hello_key glibc ([0-9]+) ([0-9]+) libstdcxx ([0-9]+)")
  set(hello_libraries "glibc${CMAKE_MATCH_1}.${CMAKE_MATCH_2}-libstdc++${CMAKE_MATCH_3}")
  set(hello_libstdcxx ${CMAKE_MATCH_3})
else()
  set(hello_libraries unknown-libraries)
endif()

include("${CMAKE_CURRENT_LIST_DIR}/startup-order.cmake")

# From GCC 13 on, the start files of a static program register its unwind tables at start-up,
# and registering walks every table in the binary: most of start-up's instructions, and pages
# that nothing else reads. The unwinder finds the tables as well through the header that
# --eh-frame-hdr adds, so the registration is linked out: the start files call it only where
# its address is not null. Kept only where a static program still catches what it throws.
if(hello_libstdcxx GREATER_EQUAL 13)
  set(hello_no_registry -Wl,--eh-frame-hdr
    -Wl,--wrap=__register_frame_info -Wl,--defsym=__wrap___register_frame_info=0
    -Wl,--wrap=__deregister_frame_info -Wl,--defsym=__wrap___deregister_frame_info=0)
  cmake_push_check_state()
  # Probed with the linker that links hello.
  list(APPEND CMAKE_REQUIRED_LINK_OPTIONS -static ${hello_linker} ${hello_no_registry})
  check_cxx_source_runs([[
#include <stdexcept>
#include <string>
int main() {
  try { return std::string("ab").at(2); } catch (const std::out_of_range&) { return 0; }
}]] HELLO_CATCHES_WITHOUT_REGISTRY)
  cmake_pop_check_state()
  if(HELLO_CATCHES_WITHOUT_REGISTRY STREQUAL "1")
    target_link_options(hello PRIVATE ${hello_no_registry})
  endif()
endif()
