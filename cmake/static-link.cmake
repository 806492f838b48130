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
# clash protection, CET branch protection on x86, read-only relocations bound at start. Each
# only where this compiler has it.
include(CheckCXXCompilerFlag)
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "HELLO_HAVE${flag}" have)
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    target_compile_options(hello PRIVATE ${flag})
  endif()
endforeach()
target_link_options(hello PRIVATE -Wl,-z,relro -Wl,-z,now)

include("${CMAKE_CURRENT_LIST_DIR}/startup-order.cmake")
