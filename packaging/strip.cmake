# Run by cpack on the staged files, after its own strip: drop the sections that Debian's
# dh_strip drops too (the compilers' .comment notes), which nothing at run time reads.
file(GLOB_RECURSE hello_programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
foreach(program IN LISTS hello_programs)
  execute_process(
    COMMAND "${CPACK_HELLO_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
