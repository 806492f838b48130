#pragma once

#include <string>

// The program's two functions, from its source compiled into the tests.
void printString(std::string str);
int helloMain();
