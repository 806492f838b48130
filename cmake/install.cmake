# Installed the way distributions lay a command out: the man page and the changelog gzipped
# without name or time stamp, so they too come out the same on every build. Both name the
# version of the build (HELLO_VERSION).

configure_file(man/hello.1 hello.1 @ONLY)

# A snapshot's changelog starts with an entry of its own, which names its version and commit
# and says that it is not a release; dated by the commit, so every build of it says the same.
file(READ packaging/changelog hello_changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/changelog)
if(NOT HELLO_VERSION STREQUAL PROJECT_VERSION)
  string(REGEX MATCH "\n -- ([^\n]+>)  ([^\n]+)\n" hello_signature "${hello_changelog}")
  set(hello_maintainer "${CMAKE_MATCH_1}")
  set(hello_date "${CMAKE_MATCH_2}")  # the release's, where the tree names no commit
  set(hello_commit "of an unknown commit")
  execute_process(
    COMMAND sh "${PROJECT_SOURCE_DIR}/packaging/stamp"
    OUTPUT_VARIABLE hello_stamp OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(hello_stamp MATCHES "^([0-9]+) ([0-9a-f]+|unknown)$")
    set(hello_epoch "${CMAKE_MATCH_1}")
    set(hello_hash "${CMAKE_MATCH_2}")
    if(HELLO_VERSION MATCHES "[.]dirty$")
      set(hello_commit "of uncommitted changes to commit\n    ${hello_hash}")
    elseif(NOT hello_hash STREQUAL "unknown")
      set(hello_commit "of commit ${hello_hash}")
    endif()
    # string(TIMESTAMP) reads the time from SOURCE_DATE_EPOCH; the variable is put back as it
    # was after, and left unset where it was unset, for compilers refuse an empty one.
    set(hello_saved_epoch)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
      set(hello_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${hello_epoch}")
    string(TIMESTAMP hello_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    if(DEFINED hello_saved_epoch)
      set(ENV{SOURCE_DATE_EPOCH} "${hello_saved_epoch}")
    else()
      unset(ENV{SOURCE_DATE_EPOCH})
    endif()
  endif()
  string(PREPEND hello_changelog "hello (${HELLO_VERSION}) UNRELEASED; urgency=medium\n\n"
    "  * A snapshot ${hello_commit},\n    not a release.\n\n"
    " -- ${hello_maintainer}  ${hello_date}\n\n")
endif()
# Written only when it changes, so that a new configure does not rebuild what depends on it.
file(WRITE "${PROJECT_BINARY_DIR}/changelog.new" "${hello_changelog}")
file(COPY_FILE "${PROJECT_BINARY_DIR}/changelog.new" "${PROJECT_BINARY_DIR}/changelog" ONLY_IF_DIFFERENT)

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

install(TARGETS hello RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_BINARY_DIR}/hello.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES packaging/copyright "${PROJECT_BINARY_DIR}/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}")
