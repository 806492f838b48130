# lld can lay out the sections that start-up touches side by side, so the process faults in a
# few pages of the binary instead of pages from all over it. The list of those sections
# (link/make-order) fits one C and C++ library on one processor: link/<key>.order, with the
# key made of the processor and the libraries' versions (static-link.cmake). Without a list
# for this toolchain, or without lld, the link goes ahead in the default layout; start-up is
# then slower, never wrong.

set(hello_linker)  # the options that choose the linker, when this file chooses one
set(hello_key "${CMAKE_SYSTEM_PROCESSOR}-${hello_libraries}")
# link/make-order reads it to name the list it writes.
set(HELLO_STARTUP_KEY "${hello_key}" CACHE INTERNAL "Names the start-up section order that fits this toolchain")

set(hello_order "${PROJECT_SOURCE_DIR}/link/${hello_key}.order")
if(NOT EXISTS "${hello_order}")
  message(STATUS "hello: start-up layout not tuned for ${hello_key} (no link/${hello_key}.order)")
  return()
endif()

include(CheckLinkerFlag)
set(hello_variants "${PROJECT_SOURCE_DIR}/link/variants.ld")
check_linker_flag(CXX "-fuse-ld=lld;-Wl,--symbol-ordering-file=${hello_order};-Wl,-T,${hello_variants}" HELLO_HAVE_LLD)
if(NOT HELLO_HAVE_LLD)
  message(STATUS "hello: lld not found; linking without the start-up section order")
  return()
endif()
set(hello_linker -fuse-ld=lld)
target_link_options(hello PRIVATE ${hello_linker}
  "-Wl,--symbol-ordering-file=${hello_order}" -Wl,--no-warn-symbol-ordering
  "-Wl,-T,${hello_variants}")
set_property(TARGET hello APPEND PROPERTY LINK_DEPENDS "${hello_order}" "${hello_variants}")
