# The hardening a distribution package carries: fortify, stack protector, stack clash
# protection, CET branch protection on x86, PIE, read-only relocations bound at start. Each is
# added to hello only where the flags the build already has (those of the cache, as a Debian or
# RPM package build passes them) lack it, and only where this compiler has it: a flag that it
# merely warns about is left out.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

string(TOUPPER "${CMAKE_BUILD_TYPE}" hello_config)
set(hello_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${hello_config}} ${CMAKE_EXE_LINKER_FLAGS}")

set(hello_harden_compile)
set(hello_harden_link)
if(NOT hello_flags MATCHES "_FORTIFY_SOURCE")
  list(APPEND hello_harden_compile -D_FORTIFY_SOURCE=2)
endif()
if(NOT hello_flags MATCHES "-fstack-protector-(strong|all)")
  list(APPEND hello_harden_compile -fstack-protector-strong)
endif()
cmake_push_check_state()
set(CMAKE_REQUIRED_FLAGS -Werror)
if(NOT hello_flags MATCHES "-fstack-clash-protection")
  check_cxx_compiler_flag(-fstack-clash-protection HELLO_HAVE_STACK_CLASH)
  if(HELLO_HAVE_STACK_CLASH)
    list(APPEND hello_harden_compile -fstack-clash-protection)
  endif()
endif()
cmake_pop_check_state()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$" AND NOT hello_flags MATCHES "-fcf-protection")
  list(APPEND hello_harden_compile -fcf-protection)
endif()
# Debian's compilers build PIE by default; others are told.
check_cxx_source_compiles("#ifndef __PIE__\n#error not PIE\n#endif\nint main() {}" HELLO_PIE_BY_DEFAULT)
if(NOT HELLO_PIE_BY_DEFAULT AND NOT hello_flags MATCHES "-f(PIE|pie)")
  list(APPEND hello_harden_compile -fPIE)
  list(APPEND hello_harden_link -pie)
endif()
if(NOT hello_flags MATCHES "-z,?relro")
  list(APPEND hello_harden_link -Wl,-z,relro)
endif()
if(NOT hello_flags MATCHES "-z,?now")
  list(APPEND hello_harden_link -Wl,-z,now)
endif()

if(hello_harden_compile OR hello_harden_link)
  list(JOIN hello_harden_compile " " compile)
  list(JOIN hello_harden_link " " link)
  message(STATUS "hello: hardening the flags lack, added: ${compile}; link: ${link}")
endif()
target_compile_options(hello PRIVATE ${hello_harden_compile})
target_link_options(hello PRIVATE ${hello_harden_link})
