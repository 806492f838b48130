# cmake -DHELLO_SOURCE_DIR=... -DHELLO_BINARY_DIR=... -P cmake/build-info.cmake
# What the tree is now (packaging/tree), and the files of the build that say it:
#   tree       its answer, which the packaging reads
#   version    the version alone
#   changelog  packaging/changelog; a snapshot's starts with an entry of its own, which names its
#              version and commit, says it is not a release, and is dated by the commit
#   hello.1    the man page, with the version and the date of the changelog's newest entry
# Each is written only when it changes, so a build that changes nothing rebuilds nothing.
execute_process(
  COMMAND "${HELLO_SOURCE_DIR}/packaging/tree"
  OUTPUT_VARIABLE tree
  COMMAND_ERROR_IS_FATAL ANY)
foreach(name IN ITEMS version base commit epoch dirty)
  string(REGEX MATCH "(^|\n)${name}=([^\n]*)" match "${tree}")
  set(${name} "${CMAKE_MATCH_2}")
endforeach()

function(write name content)
  file(WRITE "${HELLO_BINARY_DIR}/${name}.new" "${content}")
  file(COPY_FILE "${HELLO_BINARY_DIR}/${name}.new" "${HELLO_BINARY_DIR}/${name}" ONLY_IF_DIFFERENT)
  file(REMOVE "${HELLO_BINARY_DIR}/${name}.new")
endfunction()

file(READ "${HELLO_SOURCE_DIR}/packaging/changelog" changelog)
if(NOT changelog MATCHES "\n -- ([^\n]+>)  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "hello: packaging/changelog has no signature line with a date")
endif()
set(maintainer "${CMAKE_MATCH_1}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${CMAKE_MATCH_3}" month)
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
string(LENGTH "${month}" digits)
string(LENGTH "${CMAKE_MATCH_2}" day_digits)
set(day "${CMAKE_MATCH_2}")
if(digits EQUAL 1)
  set(month "0${month}")
endif()
if(day_digits EQUAL 1)
  set(day "0${day}")
endif()
set(HELLO_DATE "${CMAKE_MATCH_4}-${month}-${day}")

if(NOT version STREQUAL base)
  string(REGEX MATCH "\n -- [^\n]+>  ([^\n]+)\n" match "${changelog}")
  set(date "${CMAKE_MATCH_1}")  # the release's, where no commit is known
  if(epoch)
    # string(TIMESTAMP) reads the time from SOURCE_DATE_EPOCH: the commit's, in UTC.
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    string(TIMESTAMP HELLO_DATE "%Y-%m-%d" UTC)
  endif()
  if(dirty STREQUAL "yes")
    set(what "of uncommitted changes to commit\n    ${commit}")
  elseif(commit)
    set(what "of commit ${commit}")
  else()
    set(what "of an unknown commit")
  endif()
  string(PREPEND changelog "hello (${version}) UNRELEASED; urgency=medium\n\n"
    "  * A snapshot ${what},\n    not a release.\n\n"
    " -- ${maintainer}  ${date}\n\n")
endif()

write(tree "${tree}")
write(version "${version}\n")
write(changelog "${changelog}")
set(HELLO_VERSION "${version}")
configure_file("${HELLO_SOURCE_DIR}/man/hello.1" "${HELLO_BINARY_DIR}/hello.1" @ONLY)
