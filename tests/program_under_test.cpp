// The program's source, compiled once more for the tests with `main` renamed to `helloMain`.
#include "main.cpp"  // NOLINT(bugprone-suspicious-include): the point of this file

#include <type_traits>

// printString must work on its own copy: a reference parameter would let it see or change
// the caller's string.
static_assert(std::is_same_v<decltype(printString), void(std::string)>,
              "printString takes its string by value");
