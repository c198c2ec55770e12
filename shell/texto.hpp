#pragma once
// Small text helpers shared by the codecs.
#include <cstdint>
#include <string>

// Appends the code point as UTF-8.
void utf8Acrescentar(uint32_t cp, std::string& r);
