#pragma once
// The Whisper model's byte-level BPE tokenizer, read from its "tokenizer.json": text to token
// ids with the fixed pre-tokenizer and byte mapping, and ids back to text.
#include <array>
#include <optional>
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

  // The loops speech models fall into, cut at the end of a list of generated ids (voz_volta.cpp).
  // Whether the token alone, decoded and right-trimmed, ends in ".", "!" or "?".
  bool fimDeFrase(int id) const;
  // Where to cut an exact repeat of the last 14 ids, or a stuttered repeat of a sentence.
  std::optional<size_t> voltaIgual(std::span<const int> ids) const;
  std::optional<size_t> voltaGagueira(std::span<const int> ids) const;
  // The first of the two cuts; semVolta cuts until neither finds one.
  std::optional<size_t> volta(std::span<const int> ids) const;
  std::vector<int> semVolta(std::vector<int> ids) const;
};

Resultado<VozTokenizador> vozLerTokenizador(const std::string& caminho);
// The pre-tokenizer: letters, numbers, other symbols and white space in runs, a leading space
// joined to the word after it, English contractions apart. The pieces joined give the text back.
std::vector<std::string> vozPedacos(std::string_view texto);
