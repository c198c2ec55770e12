#pragma once
// Dental and drug terms the speech model mishears, and the correction of dictated texts: whole
// words only, ignoring case and accents, longest phrase first, a sentence's capital kept.
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Misheard phrase → correct form.
using VozTabela = std::map<std::string, std::string>;

struct VozCorrecao {
  std::vector<std::string> de;  // the misheard phrase as folded words
  std::string para;             // the replacement, as written
};
using VozCorrecoes = std::vector<VozCorrecao>;

// The built-in table as the program carries it (a JSON object).
std::string_view vozTabelaEmbutida();
// The built-in table parsed.
const VozTabela& vozTabelaBase();

// A word character: a Unicode letter (category L) or a decimal digit (Nd).
bool vozLetra(char32_t c);
// Simple lower case, then the base letter of the 24 accented Portuguese (and Spanish) letters.
char32_t vozDobrar(char32_t c);
// The folded words of a text: every code point that is no word character separates.
std::vector<std::string> vozPalavrasDobradas(std::string_view texto);
// A negation word (folded): a correction never adds or removes one.
bool vozNegacao(std::string_view palavraDobrada);

// The ordered list: more words first, then by the joined words in byte order. Members whose
// words hold a negation or a digit, or that are empty, are dropped.
VozCorrecoes vozMontarCorrecoes(const VozTabela& tabela);
std::string vozCorrigir(std::string_view texto, const VozCorrecoes& lista);
