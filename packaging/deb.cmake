# The Debian package, made by `cpack -G DEB` in a build folder of the `package` preset.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hello)
# The version as the configure saw it; cpack takes the one the last build saw (cpack-project.cmake).
set(CPACK_PACKAGE_VERSION "${HELLO_VERSION}")
set(CPACK_PACKAGE_CONTACT "The hello developers <maintainers@users.noreply.c-seed-b1f7d849.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write hello world to standard output")
# The summary above is the synopsis line; this is the extended description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "hello writes one line, hello world, to standard output and exits 0, or\n\
reports a failed write on standard error and exits 1. It is the smallest\n\
real program: a first build on a new toolchain, or a smoke test for a\n\
machine, chroot or container.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build packages for its target: the toolchain file names it (HELLO_ARCH).
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${HELLO_ARCH}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_HELLO_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/strip.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/normalize.cmake")
set(CPACK_HELLO_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_HELLO_BINARY_DIR "${PROJECT_BINARY_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/cpack-project.cmake")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
