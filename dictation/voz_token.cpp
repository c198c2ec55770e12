/*
 * Turns text into the ids of a byte-level BPE vocabulary and ids back into text. vozLerTokenizador
 * fills the tables from the JSON file, and the const methods then only read them. Encoding goes
 * from vozPedacos to bpe, which spells each byte as one code point through byteRune, merges
 * neighbours by ranks and looks the results up in vocab. Decoding takes the texts in porId back to
 * bytes through runeByte. The two byte tables must stay exact inverses, or text would not survive
 * the round trip.
 */
#include "dictation/voz_token.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <climits>

#include "base/arquivo.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"

namespace {
// bpe reads this value as "no pair found", so a merge's position must be lower to count.
constexpr int rankMaximo = 1 << 30;

// The code point at i and its length in bytes; an invalid byte is U+FFFD of length 1.
std::pair<char32_t, size_t> pontoEm(std::string_view s, size_t i) {
  size_t n = sequenciaUTF8(s, i);
  if (n == 0) return {U'\uFFFD', 1};
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte keeps 7, 5, 4 or 3 bits and each later byte adds 6: C3 A9 gives 3, then 3 << 6 |
  // 0x29 = U+00E9.
  char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, n};
}

enum class Classe { letra, numero, espaco, outro };

// Combining marks are neither letters nor numbers here, so they land in outro and split a word
// written with separate accents.
Classe classeDe(char32_t cp) {
  auto mascara = U_GET_GC_MASK(UChar32(cp));
  if (mascara & U_GC_L_MASK) return Classe::letra;
  if (mascara & U_GC_N_MASK) return Classe::numero;
  if (u_isUWhiteSpace(UChar32(cp))) return Classe::espaco;
  return Classe::outro;
}

std::string utf8De(char32_t cp) {
  std::string s;
  utf8Acrescentar(uint32_t(cp), s);
  return s;
}
}  // namespace

// Classes are compared per code point, but pieces are cut from the original bytes, so invalid
// bytes pass through unchanged. "don't go  on", with two spaces, gives "don", "'t", " go", " " and
// " on".
std::vector<std::string> vozPedacos(std::string_view texto) {
  struct Ponto {
    char32_t cp;
    size_t inicio, fim;  // its bytes in the text
    Classe classe;
  };
  std::vector<Ponto> p;
  for (size_t i = 0; i < texto.size();) {
    auto [cp, n] = pontoEm(texto, i);
    p.push_back({cp, i, i + n, classeDe(cp)});
    i += n;
  }
  static constexpr std::u32string_view sufixos[] = {U"s", U"t", U"re", U"ve", U"m", U"ll", U"d"};
  std::vector<std::string> pedacos;
  const size_t n = p.size();
  auto pedaco = [&](size_t de, size_t ate) {
    pedacos.emplace_back(texto.substr(p[de].inicio, p[ate - 1].fim - p[de].inicio));
  };
  for (size_t i = 0; i < n;) {
    if (p[i].cp == U'\'' && i + 1 < n) {
      size_t achou = 0;
      // No suffix begins another, so their order is free. Case counts and what follows does not:
      // "'sol" gives "'s" and "ol", while "'S" is no contraction.
      for (auto s : sufixos) {
        if (i + 1 + s.size() > n) continue;
        bool igual = true;
        for (size_t k = 0; k < s.size() && igual; ++k) igual = p[i + 1 + k].cp == s[k];
        if (igual) {
          achou = s.size();
          break;
        }
      }
      if (achou) {
        pedaco(i, i + 1 + achou);
        i += 1 + achou;
        continue;
      }
    }
    size_t j = i;
    // The class comes from the word after the space, while the piece still starts at i and so
    // keeps the space.
    if (p[i].cp == U' ' && i + 1 < n && p[i + 1].classe != Classe::espaco) j = i + 1;
    Classe c = p[j].classe;
    size_t k = j + 1;
    while (k < n && p[k].classe == c) ++k;
    // a run of white space before a word leaves its last code point to that word's piece
    if (c == Classe::espaco && k - j >= 2 && k < n) --k;
    pedaco(i, k);
    i = k;
  }
  return pedacos;
}

Resultado<VozTokenizador> vozLerTokenizador(const std::string& caminho) {
  auto texto = lerArquivo(caminho);
  if (!texto) return std::unexpected(texto.error());
  json j;
  try {
    j = json::parse(*texto);
  } catch (const json::exception& e) {
    return falha(e.what());
  }
  const std::string desconhecido = "vocabulário do ditado em formato desconhecido";
  if (!j.is_object() || !j.contains("model") || !j["model"].is_object()) return falha(desconhecido);
  const json& m = j["model"];
  auto tipo = m.find("type");
  auto vocab = m.find("vocab");
  if (tipo == m.end() || *tipo != "BPE" || vocab == m.end() || !vocab->is_object() || vocab->empty())
    return falha(desconhecido);

  VozTokenizador t;
  int maior = -1;
  for (auto it = vocab->begin(); it != vocab->end(); ++it) {
    if (!it.value().is_number_integer() || it.value().get<long long>() < 0 || it.value().get<long long>() > INT_MAX)
      return falha(desconhecido);
    int id = it.value().get<int>();
    t.vocab[it.key()] = id;
    maior = std::max(maior, id);
  }
  std::vector<std::pair<std::string, int>> adicionados;
  if (auto a = j.find("added_tokens"); a != j.end() && a->is_array()) {
    for (const auto& e : *a) {
      long long id = -1;
      std::string conteudo;
      if (!e.is_object() || !e.contains("id") || !e.contains("content") || !membro(e, "id", id) ||
          !membro(e, "content", conteudo) || id < 0 || id > INT_MAX)
        continue;
      adicionados.emplace_back(conteudo, int(id));
      maior = std::max(maior, int(id));
    }
  }
  // The vocabulary was checked not to be empty, so maior is at least 0.
  t.porId.assign(size_t(maior) + 1, "");
  for (const auto& [texto, id] : t.vocab) t.porId[size_t(id)] = texto;
  // Added tokens are written second, so their text wins where the vocabulary uses the same id.
  for (const auto& [texto, id] : adicionados) {
    t.porId[size_t(id)] = texto;
    t.especial[texto] = id;
  }
  if (auto ms = m.find("merges"); ms != m.end() && ms->is_array()) {
    t.ranks.reserve(ms->size());
    int pos = 0;
    for (const auto& e : *ms) {
      if (e.is_string()) {
        const std::string& s = e.get_ref<const std::string&>();
        if (size_t sp = s.find(' '); sp != std::string::npos) t.ranks.try_emplace({s.substr(0, sp), s.substr(sp + 1)}, pos);
      } else if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string()) {
        t.ranks.try_emplace({e[0].get<std::string>(), e[1].get<std::string>()}, pos);
      }
      // Malformed entries count too, so a rank is the entry's place in the list.
      ++pos;
    }
  }
  // The remaining bytes take code points from 256 up in byte order: byte 0 becomes 256 and the
  // space, 32, becomes 288.
  char32_t proximo = 256;
  for (int b = 0; b < 256; ++b) {
    bool proprio = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
    t.byteRune[b] = proprio ? char32_t(b) : proximo++;
    t.runeByte[t.byteRune[b]] = static_cast<unsigned char>(b);
  }
  return t;
}

int VozTokenizador::id(std::string_view token) const {
  std::string k(token);
  if (auto it = especial.find(k); it != especial.end()) return it->second;
  if (auto it = vocab.find(k); it != vocab.end()) return it->second;
  return -1;
}

// Each round merges every occurrence of the lowest-ranked neighbouring pair, until no pair has a
// rank. With (l,o) at 0 and (lo,w) at 1, "low" goes l o w, lo w, low. A final symbol missing from
// vocab yields no id.
std::vector<int> VozTokenizador::bpe(std::string_view pedaco) const {
  std::vector<std::string> s;
  for (unsigned char b : pedaco) s.push_back(utf8De(byteRune[b]));
  while (s.size() > 1) {
    int melhor = rankMaximo;
    size_t onde = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
      auto it = ranks.find({s[i], s[i + 1]});
      if (it != ranks.end() && it->second < melhor) {
        melhor = it->second;
        onde = i;
      }
    }
    if (melhor == rankMaximo) break;
    // Copies, because the loop below moves strings out of s while still comparing with this pair.
    const std::string a = s[onde], b = s[onde + 1];
    std::vector<std::string> novo;
    for (size_t i = 0; i < s.size();) {
      if (i + 1 < s.size() && s[i] == a && s[i + 1] == b) {
        novo.push_back(a + b);
        i += 2;
      } else {
        novo.push_back(std::move(s[i]));
        ++i;
      }
    }
    s = std::move(novo);
  }
  std::vector<int> ids;
  for (const auto& simbolo : s)
    if (auto it = vocab.find(simbolo); it != vocab.end()) ids.push_back(it->second);
  return ids;
}

// especial is not consulted: "<|endoftext|>" inside the text is split and merged like ordinary
// characters.
std::vector<int> VozTokenizador::codificar(std::string_view texto) const {
  std::vector<int> ids;
  for (const auto& p : vozPedacos(texto)) {
    auto b = bpe(p);
    ids.insert(ids.end(), b.begin(), b.end());
  }
  return ids;
}

std::string VozTokenizador::decodificar(std::span<const int> ids) const {
  const int fim = id("<|endoftext|>");
  // Bytes are gathered across all tokens before UTF-8 is checked, since one character may be split
  // between two tokens.
  std::string bytes;
  for (int i : ids) {
    // Ids from the end token upward give no text; when the vocabulary has no such token, only the
    // range is checked.
    if (i < 0 || size_t(i) >= porId.size() || (fim >= 0 && i >= fim)) continue;
    const std::string& t = porId[size_t(i)];
    for (size_t k = 0; k < t.size();) {
      auto [cp, n] = pontoEm(t, k);
      k += n;
      if (auto it = runeByte.find(cp); it != runeByte.end()) bytes += char(it->second);
    }
  }
  // each run of bytes that are no valid UTF-8 becomes one U+FFFD
  std::string texto;
  bool emInvalido = false;
  for (size_t k = 0; k < bytes.size();) {
    if (size_t n = sequenciaUTF8(bytes, k)) {
      texto.append(bytes, k, n);
      k += n;
      emInvalido = false;
    } else {
      if (!emInvalido) texto += "\xEF\xBF\xBD";
      emInvalido = true;
      ++k;
    }
  }
  return texto;
}
