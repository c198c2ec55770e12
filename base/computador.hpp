#pragma once
// This computer and its user as the system knows them; computador_linux.cpp and
// computador_windows.cpp ask each system.
#include <string>

// The host name; empty when it cannot be read.
std::string nomeDoComputador();
// The user's home folder (the profile folder on Windows); empty when it cannot be found.
std::string pastaPessoal();
