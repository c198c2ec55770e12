#pragma once
// The computer's own IPv4 addresses, for the clinic network's address list and discovery.
// rede_interfaces_linux.cpp and rede_interfaces_windows.cpp ask each system.
#include <cstdint>
#include <vector>

struct InterfaceIPv4 {
  uint32_t endereco = 0, mascara = 0;  // host byte order
};
// Every IPv4 address of an interface that is up, loopback left out; empty when they cannot be read.
std::vector<InterfaceIPv4> interfacesIPv4();
