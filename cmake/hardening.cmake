# hello_harden(TARGET FEATURE...): the one way hardening is added. The features:
#   fortify         -D_FORTIFY_SOURCE=2
#   stack-protector -fstack-protector-strong
#   stack-clash     -fstack-clash-protection
#   cet             -fcf-protection (x86 only: elsewhere the compiler refuses it, so it is not
#                   asked)
#   pie             -fPIE and -pie, where the compiler does not build PIE already
#   relro, now      -Wl,-z,relro and -Wl,-z,now: relocations read-only, bound at start
# Each is added only where the flags the build already has (those of the cache, as a Debian or
# RPM package build passes them) lack it, and only where this compiler has it: a flag that it
# merely warns about (as hppa's does for stack clash protection) is left out. The probes are
# quiet; one line says what was added, and what this compiler lacks.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

# A compiler flag, where the given flags match no PATTERN and the compiler takes FLAG, is added
# to compile (the caller's list); HAVE caches the answer.
macro(hello_harden_flag pattern flag have)
  if(NOT given MATCHES "${pattern}")
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
      list(APPEND compile ${flag})
    else()
      list(APPEND lacking ${flag})
    endif()
  endif()
endmacro()

function(hello_harden target)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  set(given "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} ${CMAKE_EXE_LINKER_FLAGS}")
  set(compile)
  set(link)
  set(lacking)
  cmake_push_check_state()
  set(CMAKE_REQUIRED_FLAGS -Werror)
  set(CMAKE_REQUIRED_QUIET ON)
  foreach(feature IN LISTS ARGN)
    if(feature STREQUAL "fortify")
      if(NOT given MATCHES "_FORTIFY_SOURCE")
        list(APPEND compile -D_FORTIFY_SOURCE=2)
      endif()
    elseif(feature STREQUAL "stack-protector")
      hello_harden_flag("-fstack-protector-(strong|all)" -fstack-protector-strong HELLO_HAVE_STACK_PROTECTOR)
    elseif(feature STREQUAL "stack-clash")
      hello_harden_flag("-fstack-clash-protection" -fstack-clash-protection HELLO_HAVE_STACK_CLASH)
    elseif(feature STREQUAL "cet")
      if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
        hello_harden_flag("-fcf-protection" -fcf-protection HELLO_HAVE_CET)
      endif()
    elseif(feature STREQUAL "pie")
      # Debian's compilers build PIE by default; others are told.
      check_cxx_source_compiles("#ifndef __PIE__\n#error not PIE\n#endif\nint main() {}"
        HELLO_PIE_BY_DEFAULT)
      if(NOT HELLO_PIE_BY_DEFAULT AND NOT given MATCHES "-f(PIE|pie)")
        list(APPEND compile -fPIE)
        list(APPEND link -pie)
      endif()
    elseif(feature STREQUAL "relro")
      if(NOT given MATCHES "-z,?relro")
        list(APPEND link -Wl,-z,relro)
      endif()
    elseif(feature STREQUAL "now")
      if(NOT given MATCHES "-z,?now")
        list(APPEND link -Wl,-z,now)
      endif()
    else()
      message(FATAL_ERROR "hello_harden: no feature ${feature}")
    endif()
  endforeach()
  cmake_pop_check_state()
  if(compile OR link)
    list(JOIN compile " " shown)
    list(JOIN link " " shown_link)
    set(shown_lacking)
    if(lacking)
      list(JOIN lacking " " shown_lacking)
      set(shown_lacking "; this compiler lacks ${shown_lacking}")
    endif()
    message(STATUS "hello: hardening added: ${shown} (link: ${shown_link})${shown_lacking}")
  endif()
  target_compile_options(${target} PRIVATE ${compile})
  target_link_options(${target} PRIVATE ${link})
endfunction()
