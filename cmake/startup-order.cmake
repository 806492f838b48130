# The link can lay out the sections that start-up touches side by side, so the process faults
# in a few pages of the binary instead of pages from all over it. The list of those sections
# (link/make-order) fits one C and C++ library on one processor, with the key made of the
# processor and the libraries' versions (static-link.cmake):
#   link/<key>.order     symbols, for lld's --symbol-ordering-file
#   link/<key>.sections  input sections, for GNU ld, where lld cannot link for the processor
# Without a list for this toolchain, or without the linker it needs, the link goes ahead in
# the default layout; start-up is then slower, never wrong.

set(hello_linker)  # the options that choose the linker, when this file chooses one
# armel and armhf are both arm, on libraries built for other processors and float ABIs.
set(hello_processor_key "${CMAKE_SYSTEM_PROCESSOR}")
if(HELLO_TRIPLET MATCHES "gnueabihf$")
  string(APPEND hello_processor_key hf)
endif()
set(hello_key "${hello_processor_key}-${hello_libraries}")
# A cross toolchain's own copies of the libraries are other builds than Debian's own of the
# architecture, of the same versions: their lists are apart.
if(HELLO_LIBC_DIR AND HELLO_LIBRARIES STREQUAL cross)
  string(APPEND hello_key -cross)
endif()
# link/make-order reads it to name the list it writes.
set(HELLO_STARTUP_KEY "${hello_key}" CACHE INTERNAL "Names the start-up section order that fits this toolchain")

if(NOT HELLO_STARTUP_LAYOUT)
  message(STATUS "hello: start-up layout left as the linker makes it (HELLO_STARTUP_LAYOUT is off)")
  return()
endif()
# Whether a static C++ program linked with these options runs (under the toolchain's emulator
# when cross-compiling): lld 19 links loong64's static programs, which then crash at start.
# An emulator's crash leaves FAILED_TO_RUN, not a false value.
function(hello_order_runs result)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static ${ARGN})
  check_cxx_source_runs("${hello_probe}" ${result})
  cmake_pop_check_state()
endfunction()
set(hello_order "${PROJECT_SOURCE_DIR}/link/${hello_key}.order")
set(hello_sections "${PROJECT_SOURCE_DIR}/link/${hello_key}.sections")

if(EXISTS "${hello_sections}")
  # GNU ld before 2.43 orders input sections only by a linker script: the listed ones in an
  # output section of their own just before .text, the rest of the default script unchanged.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${hello_sections}")
  file(STRINGS "${hello_sections}" hello_listed)
  list(JOIN hello_listed "\n    " hello_listed)
  set(hello_script "${PROJECT_BINARY_DIR}/startup-order.ld")
  file(WRITE "${hello_script}" "/* From link/${hello_key}.sections */\nSECTIONS\n{\n  .text.hello :\n  {\n    ${hello_listed}\n  }\n}\nINSERT BEFORE .text;\n")
  hello_order_runs(HELLO_BFD_ORDER_RUNS -fuse-ld=bfd "-Wl,-T,${hello_script}")
  if(NOT HELLO_BFD_ORDER_RUNS STREQUAL "1")
    message(STATUS "hello: GNU ld cannot link for ${hello_key} here, or what it links does not run; linking without the start-up section order")
    return()
  endif()
  message(STATUS "hello: start-up sections in the order of link/${hello_key}.sections (GNU ld)")
  set(hello_linker -fuse-ld=bfd)
  target_link_options(hello PRIVATE ${hello_linker} "-Wl,-T,${hello_script}")
  set_property(TARGET hello APPEND PROPERTY LINK_DEPENDS "${hello_script}")
  return()
endif()

if(NOT EXISTS "${hello_order}")
  message(STATUS "hello: start-up layout not tuned for ${hello_key} (no link/${hello_key}.order or .sections)")
  return()
endif()
set(hello_linker -fuse-ld=lld)
if(CMAKE_CROSSCOMPILING)
  # A cross compiler's collect2 looks for <triplet>-ld.lld, which Debian does not install, or
  # for ld.lld in a folder named by -B: one of the build's own, holding the machine's lld.
  find_program(HELLO_LLD_PROGRAM ld.lld NO_CMAKE_FIND_ROOT_PATH)
  if(HELLO_LLD_PROGRAM)
    file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/lld")
    file(CREATE_LINK "${HELLO_LLD_PROGRAM}" "${PROJECT_BINARY_DIR}/lld/ld.lld" SYMBOLIC)
    list(APPEND hello_linker "-B${PROJECT_BINARY_DIR}/lld/")
  endif()
endif()
set(hello_order_options "-Wl,--symbol-ordering-file=${hello_order}")
# The read-only data of the x86-64 string functions' variants that no symbol names.
set(hello_variants)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(hello_variants "${PROJECT_SOURCE_DIR}/link/variants.ld")
  list(APPEND hello_order_options "-Wl,-T,${hello_variants}")
endif()
hello_order_runs(HELLO_LLD_ORDER_RUNS ${hello_linker} ${hello_order_options})
if(NOT HELLO_LLD_ORDER_RUNS STREQUAL "1")
  message(STATUS "hello: lld cannot link for ${hello_key} here, or what it links does not run; linking without the start-up section order")
  set(hello_linker)
  return()
endif()
message(STATUS "hello: start-up sections in the order of link/${hello_key}.order (lld)")
target_link_options(hello PRIVATE ${hello_linker} ${hello_order_options} -Wl,--no-warn-symbol-ordering)
set_property(TARGET hello APPEND PROPERTY LINK_DEPENDS "${hello_order}" ${hello_variants})
