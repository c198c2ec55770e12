#pragma once
// The few DER encodings the signature structures are built from.
#include <string>
#include <string_view>
#include <vector>

namespace sign::der {

std::string tlv(unsigned char tag, std::string_view conteudo);
inline std::string seq(std::string_view c) { return tlv(0x30, c); }
inline std::string octetos(std::string_view c) { return tlv(0x04, c); }
inline std::string nulo() { return std::string("\x05\x00", 2); }
std::string inteiro(long v);
// A dotted object identifier; empty when it is not one.
std::string oid(const std::string& pontuado);
// AlgorithmIdentifier with parameters left out.
inline std::string algoritmo(const std::string& pontuado) { return seq(oid(pontuado)); }

// The encodings sorted as a DER SET OF (byte by byte, a prefix first) under the given tag.
std::string derSet(std::vector<std::string> itens, unsigned char tag);
// Attribute ::= SEQUENCE { type, SET { value } }
std::string atributo(const std::string& tipo, std::string_view valor);

}  // namespace sign::der
