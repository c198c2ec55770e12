#pragma once
// The Whisper model's byte-level BPE tokenizer, read from its "tokenizer.json": text to token
// ids with the fixed pre-tokenizer and byte mapping, and ids back to text.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/erro.hpp"

struct VozTokenizador {
  struct HashPar {
    size_t operator()(const std::pair<std::string, std::string>& p) const {
      return std::hash<std::string>()(p.first) * 31 + std::hash<std::string>()(p.second);
    }
  };
  std::unordered_map<std::string, int> vocab;
  std::vector<std::string> porId;  // texts by id; ids nobody names hold ""
  std::unordered_map<std::string, int> especial;
  std::unordered_map<std::pair<std::string, std::string>, int, HashPar> ranks;  // first position wins
  std::array<char32_t, 256> byteRune{};
  std::unordered_map<char32_t, unsigned char> runeByte;

  std::vector<int> codificar(std::string_view texto) const;
  std::string decodificar(std::span<const int> ids) const;
  // The added tokens first, then the vocabulary; -1 when neither has it.
  int id(std::string_view token) const;
  std::vector<int> bpe(std::string_view pedaco) const;
};

Resultado<VozTokenizador> vozLerTokenizador(const std::string& caminho);
// The pre-tokenizer: letters, numbers, other symbols and white space in runs, a leading space
// joined to the word after it, English contractions apart. The pieces joined give the text back.
std::vector<std::string> vozPedacos(std::string_view texto);
