/*
 * Finds where a list of token ids starts to loop and cuts the loop off. volta first tries
 * voltaIgual, which needs an exact repeat at the end, then voltaGagueira, which joins stuttered
 * groups before it compares. Both return the length to keep, just after a sentence end, and
 * semVolta cuts and asks again until neither finds a loop.
 */
#include <algorithm>

#include "dictation/voz_token.hpp"

namespace {
constexpr size_t repeticao = 14;  // ids of an exact repeat at the end
constexpr size_t alcance = 20;    // how far before a repeat its sentence end may lie

bool igual(std::span<const int> a, std::span<const int> b) { return std::ranges::equal(a, b); }
}  // namespace

bool VozTokenizador::fimDeFrase(int id) const {
  const int um[] = {id};
  std::string t = decodificar(um);
  while (!t.empty() && (t.back() == ' ' || (t.back() >= '\t' && t.back() <= '\r'))) t.pop_back();
  return !t.empty() && (t.back() == '.' || t.back() == '!' || t.back() == '?');
}

std::optional<size_t> VozTokenizador::voltaIgual(std::span<const int> ids) const {
  const size_t n = ids.size();
  // With fewer than 28 ids there is no room for the last 14 and an earlier copy that doesn't
  // overlap them.
  if (n < 2 * repeticao) return std::nullopt;
  auto fim = ids.last(repeticao);
  size_t i = 0;
  while (i <= n - 2 * repeticao && !igual(ids.subspan(i, repeticao), fim)) ++i;
  if (i > n - 2 * repeticao) return std::nullopt;
  size_t k = n - repeticao;
  while (i > 0 && k > i + repeticao && ids[k - 1] == ids[i - 1]) --i, --k;
  // only the sentence end nearest the repeat counts
  for (size_t e = k; e-- > 0 && k - e <= alcance;) {
    if (!fimDeFrase(ids[e])) continue;
    // The ids between the sentence end and the repeat must occur earlier too; if there are none,
    // the cut falls at k.
    auto frase = ids.subspan(e + 1, k - (e + 1));
    for (size_t j = 0; j + frase.size() <= e + 1; ++j)
      if (igual(ids.subspan(j, frase.size()), frase)) return e + 1;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<size_t> VozTokenizador::voltaGagueira(std::span<const int> ids) const {
  const size_t n = ids.size();
  if (n < 2) return std::nullopt;
  // The last id is skipped, so a full stop closing the stuttered sentence isn't taken for the end
  // of the one before.
  size_t e = n - 1;
  while (e-- > 0 && !fimDeFrase(ids[e])) {
  }
  if (e == size_t(-1)) return std::nullopt;
  std::vector<int> lista;
  bool juntou = false;
  for (size_t i = e + 1; i < n; ++i) {
    lista.push_back(ids[i]);
    for (size_t l = 2; l <= 8; ++l) {
      if (lista.size() < 2 * l) break;
      std::span<const int> v(lista);
      // With l = 2, A B C B C shrinks to A B C, and later ids are compared against the shortened
      // list.
      if (igual(v.last(l), v.subspan(v.size() - 2 * l, l))) {
        lista.resize(lista.size() - l);
        juntou = true;
        break;
      }
    }
  }
  if (!juntou || lista.size() < 8) return std::nullopt;
  for (size_t p = 0; p + lista.size() <= e + 1; ++p)
    if ((p == 0 || fimDeFrase(ids[p - 1])) && igual(ids.subspan(p, lista.size()), lista)) return e + 1;
  return std::nullopt;
}

std::optional<size_t> VozTokenizador::volta(std::span<const int> ids) const {
  if (auto c = voltaIgual(ids)) return c;
  return voltaGagueira(ids);
}

std::vector<int> VozTokenizador::semVolta(std::vector<int> ids) const {
  // every cut lies before the last id, so this ends
  while (auto c = volta(ids)) ids.resize(*c);
  return ids;
}
