#pragma once
// This computer's host name as the system gives it; empty when it cannot be read.
// computador_linux.cpp and computador_windows.cpp ask each system.
#include <string>

std::string nomeDoComputador();
