#pragma once
// Small text helpers shared by every module.
#include <cstdint>
#include <string>
#include <string_view>

// Appends the code point as UTF-8.
void utf8Acrescentar(uint32_t cp, std::string& r);

// Without white space at either end: a view into s, or a copy.
std::string_view aparar(std::string_view s);
std::string aparado(std::string_view s);
// ASCII letters in lower case; every other byte as it is.
std::string minusculas(std::string_view s);
// Equal but for the case of ASCII letters.
bool iguaisSemCaixa(std::string_view a, std::string_view b);
// Length of the well-formed UTF-8 sequence that starts at i (no overlong forms, surrogates or
// code points past U+10FFFF), 0 when the byte there starts none.
size_t sequenciaUTF8(std::string_view s, size_t i);
// Every byte belongs to a well-formed UTF-8 sequence.
bool utf8Valido(std::string_view s);
// Code points of a valid UTF-8 text.
size_t pontosDeCodigo(std::string_view s);
// Percent-encodes every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") and
// those in manter; with nothing kept the text stays one segment of a URL path.
std::string codificarURL(std::string_view s, std::string_view manter = "");
