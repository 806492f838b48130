# Installed the way distributions lay a command out: the man page and the changelog gzipped
# without name or time stamp, so they too come out the same on every build. Both say what the
# build is (cmake/build-info.cmake makes them at every build).

find_program(HELLO_GZIP gzip REQUIRED)
set(hello_gzipped)
foreach(name hello.1 changelog)
  add_custom_command(
    OUTPUT "${name}.gz"
    COMMAND "${HELLO_GZIP}" -9 -n -c "${PROJECT_BINARY_DIR}/${name}" > "${name}.gz"
    DEPENDS "${PROJECT_BINARY_DIR}/${name}"
    VERBATIM)
  list(APPEND hello_gzipped "${PROJECT_BINARY_DIR}/${name}.gz")
endforeach()
add_custom_target(hello_docs ALL DEPENDS ${hello_gzipped})
add_dependencies(hello_docs hello_build_info)

install(TARGETS hello RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_BINARY_DIR}/hello.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES debian/copyright "${PROJECT_BINARY_DIR}/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}")
