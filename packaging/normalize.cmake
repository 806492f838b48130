# Run by cpack on each package it made: member modes that do not depend on the umask.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND perl "${CPACK_HELLO_SOURCE_DIR}/packaging/ar-modes.pl" "${package}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
