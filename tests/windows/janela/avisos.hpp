#pragma once
// The message boxes the code under test asked for, in order: the tests' avisar records them
// instead of opening a box that nobody would close.
#include <string>
#include <vector>

std::vector<std::string>& avisos();
