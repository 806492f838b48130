# The flags a Debian package build gives the compiler and linker, as dpkg-buildflags reports
# them with every hardening feature on (the way debian/rules asks for them), and the hardening
# they lack (hardening.cmake): on Debian 12, stack clash protection and, on x86, CET branch
# protection, which Debian's next release turns on by default. Applied to hello alone, which
# is what the package ships.

find_program(HELLO_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT HELLO_DPKG_BUILDFLAGS)
  message(STATUS "hello: dpkg-buildflags not found; building without the distribution's flags")
  return()
endif()

string(STRIP "$ENV{DEB_BUILD_MAINT_OPTIONS} hardening=+all" hello_maint_options)
# A cross build takes the flags of its target, as a cross package build does.
set(hello_host_arch)
if(CMAKE_CROSSCOMPILING)
  set(hello_host_arch "DEB_HOST_ARCH=${HELLO_ARCH}")
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  # Run in the source tree, as a package build does: the path map it adds maps that folder.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env
      "DEB_BUILD_MAINT_OPTIONS=${hello_maint_options}" ${hello_host_arch}
      "${HELLO_DPKG_BUILDFLAGS}" --get ${kind}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(hello_${kind} UNIX_COMMAND "${flags}")
endforeach()

list(JOIN hello_CPPFLAGS " " cppflags)
list(JOIN hello_CXXFLAGS " " cxxflags)
list(JOIN hello_LDFLAGS " " ldflags)
message(STATUS "hello: distribution flags: ${cppflags} ${cxxflags}; link: ${ldflags}")
target_compile_options(hello PRIVATE ${hello_CPPFLAGS} ${hello_CXXFLAGS})
target_link_options(hello PRIVATE ${hello_LDFLAGS})

# What dpkg-buildflags leaves out of the hardening that the package carries.
set(hello_flags "${cppflags} ${cxxflags} ${ldflags}")
include("${CMAKE_CURRENT_LIST_DIR}/hardening.cmake")
