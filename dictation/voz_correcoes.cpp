/*
 * Replaces misheard words in dictated text by their correct forms. vozMontarCorrecoes turns a
 * table into a list of folded word sequences, drops entries that touch negations or digits, and
 * puts longer phrases first. vozCorrigir cuts the text into words by the same rules, takes the
 * first entry that matches at each word, and copies the bytes between matches as they came. Since
 * table keys and text are folded alike, upper case and the common accents make no difference to a
 * match.
 */
#include "dictation/voz_correcoes.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>

#include "base/json.hpp"
#include "base/texto.hpp"

namespace {
// Grouped by correct form; kept as the JSON text the page also receives through the routes.
constexpr std::string_view tabelaTexto = R"TABELA({
  "molibilidade": "mobilidade",
  "renômero": "ionômero",
  "fenômero": "ionômero",
  "pionomero": "ionômero",
  "eunômero": "ionômero",
  "enômero": "ionômero",
  "número de vidro": "ionômero de vidro",
  "inúmero de vidro": "ionômero de vidro",
  "quipoclorito": "hipoclorito",
  "hipoclorita": "hipoclorito",
  "mesovestibular": "mesiovestibular",
  "meso vestibular": "mesiovestibular",
  "vésio vestibular": "mesiovestibular",
  "vésil vestibular": "mesiovestibular",
  "mésio vestibular": "mesiovestibular",
  "mésiovestibular": "mesiovestibular",
  "mesio vestibular": "mesiovestibular",
  "médiovestibular": "mesiovestibular",
  "disto vestibular": "distovestibular",
  "lixovestibular": "distovestibular",
  "mésio lingual": "mesiolingual",
  "mesio lingual": "mesiolingual",
  "mesolingual": "mesiolingual",
  "mesuringual": "mesiolingual",
  "médiolingual": "mesiolingual",
  "pré-apical": "periapical",
  "preapical": "periapical",
  "peripical": "periapical",
  "perapical": "periapical",
  "limesulida": "nimesulida",
  "dimesolida": "nimesulida",
  "em mesurida": "nimesulida",
  "nimesurida": "nimesulida",
  "de pirona": "dipirona",
  "buprofeno": "ibuprofeno",
  "amoxicirina": "amoxicilina",
  "pulpootomia": "pulpotomia",
  "pupotomia": "pulpotomia",
  "pupotamia": "pulpotomia",
  "fístola": "fístula",
  "iodontometria": "odontometria",
  "coedróxido": "hidróxido",
  "pedrocosia": "hidróxido",
  "gutapeste": "guta-percha",
  "gutapécha": "guta-percha",
  "gutapesta": "guta-percha",
  "gutapérsico": "guta-percha",
  "glutapéja": "guta-percha",
  "gluta percha": "guta-percha",
  "buta percha": "guta-percha",
  "gutapécia": "guta-percha",
  "endodontico": "endodôntico",
  "odontico": "endodôntico",
  "hedodôntico": "endodôntico",
  "adodôntico": "endodôntico",
  "dexametazona": "dexametasona",
  "clindamiscina": "clindamicina",
  "cephaloxina": "cefalexina",
  "para cetamol": "paracetamol",
  "bichofonato": "bifosfonato",
  "ouve sangramento": "houve sangramento",
  "percursão": "percussão",
  "perpulsão": "percussão",
  "profisória": "provisória",
  "cario": "cárie",
  "aclusal": "oclusal",
  "pical": "apical",
  "opical": "apical",
  "cumprimentos de trabalho": "comprimentos de trabalho",
  "complementos de trabalho": "comprimentos de trabalho",
  "cumprimento de trabalho": "comprimento de trabalho",
  "hexodontia": "exodontia",
  "exodontinha": "exodontia",
  "adema": "edema",
  "em dolor": "indolor",
  "estroral": "extraoral",
  "estro oral": "extraoral",
  "extra oral": "extraoral",
  "celante": "selante",
  "gase": "gaze",
  "intercospidação": "intercuspidação",
  "micronasol": "miconazol",
  "cilano": "silano",
  "lique implano": "líquen plano",
  "arcolingual": "arco lingual",
  "riva roxabana": "rivaroxabana",
  "sub gengival": "subgengival",
  "metal cerâmica": "metalocerâmica",
  "barparina": "varfarina",
  "barfarina": "varfarina",
  "pupectomia": "pulpectomia",
  "gergiva": "gengiva",
  "fluorídico": "fluorídrico",
  "carbamide": "carbamida",
  "câmara por par": "câmara pulpar",
  "ossointegração": "osseointegração",
  "resceção": "recessão",
  "distrangulado": "distoangulado",
  "terceiro mola": "terceiro molar",
  "terceiro malar": "terceiro molar",
  "bucar": "bucal",
  "dura instrumentação": "dor à instrumentação",
  "sabagista": "tabagista",
  "sertura": "sutura",
  "flúo": "flúor"
}
)TABELA";

// In folded form, like the words they are compared with. An entry with one of these on either side
// is dropped from the list, so no correction can add or remove a listed negation.
constexpr std::array<std::string_view, 13> negacoes = {"nao",      "sem",   "nega", "negou",  "negativo",
                                                      "negativa", "ausencia", "ausente", "nunca", "nem",
                                                      "nenhum",   "nenhuma",  "jamais"};

// The text as code points with the byte where each starts; a malformed byte counts as U+FFFD
// (no word character) and is copied as it came.
struct Ponto {
  char32_t c;
  size_t byte;
};
std::vector<Ponto> pontosDe(std::string_view s) {
  std::vector<Ponto> v;
  v.reserve(s.size());
  int32_t i = 0, n = int32_t(s.size());
  while (i < n) {
    int32_t ini = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    v.push_back({c < 0 ? U'\uFFFD' : char32_t(c), size_t(ini)});
  }
  return v;
}

struct Palavra {
  size_t ini, fim;  // code point positions, fim past the last
  std::string dobrada;
};
// A word is a run of letters and digits, and anything else parts it: "pré-apical" gives "pre" and
// "apical". Folding goes code point by code point, so ini and fim still point into the original
// text.
std::vector<Palavra> palavras(const std::vector<Ponto>& p) {
  std::vector<Palavra> v;
  for (size_t i = 0; i < p.size();) {
    if (!vozLetra(p[i].c)) {
      ++i;
      continue;
    }
    Palavra w{i, i, {}};
    for (; w.fim < p.size() && vozLetra(p[w.fim].c); ++w.fim) utf8Acrescentar(vozDobrar(p[w.fim].c), w.dobrada);
    i = w.fim;
    v.push_back(std::move(w));
  }
  return v;
}

bool temDigito(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

std::string_view vozTabelaEmbutida() { return tabelaTexto; }

const VozTabela& vozTabelaBase() {
  // Parsed at the first call. The language runs a local static's initialisation once, even when
  // several threads arrive together.
  static const VozTabela t = [] {
    VozTabela t;
    const json j = json::parse(tabelaTexto);
    for (auto it = j.begin(); it != j.end(); ++it) t[it.key()] = it.value().get<std::string>();
    return t;
  }();
  return t;
}

// Combining marks are neither letters nor digits, so matching counts on composed accents: an "e"
// followed by U+0301 ends the word there.
bool vozLetra(char32_t c) { return u_isalpha(UChar32(c)) || u_charType(UChar32(c)) == U_DECIMAL_DIGIT_NUMBER; }

// One code point in, one out. Letters not listed below come back in lower case with their accents
// kept.
char32_t vozDobrar(char32_t c) {
  c = char32_t(u_tolower(UChar32(c)));
  switch (c) {
    case U'á': case U'à': case U'â': case U'ã': case U'ä': return U'a';
    case U'é': case U'è': case U'ê': case U'ë': return U'e';
    case U'í': case U'ì': case U'î': case U'ï': return U'i';
    case U'ó': case U'ò': case U'ô': case U'õ': case U'ö': return U'o';
    case U'ú': case U'ù': case U'û': case U'ü': return U'u';
    case U'ç': return U'c';
    case U'ñ': return U'n';
    default: return c;
  }
}

std::vector<std::string> vozPalavrasDobradas(std::string_view texto) {
  std::vector<std::string> v;
  for (auto& w : palavras(pontosDe(texto))) v.push_back(std::move(w.dobrada));
  return v;
}

bool vozNegacao(std::string_view p) { return std::find(negacoes.begin(), negacoes.end(), p) != negacoes.end(); }

VozCorrecoes vozMontarCorrecoes(const VozTabela& tabela) {
  VozCorrecoes lista;
  // Digits are refused on both sides as well, so a correction never changes a number written in
  // figures.
  auto vetada = [](const std::vector<std::string>& ps) {
    return std::any_of(ps.begin(), ps.end(), [](const std::string& p) { return vozNegacao(p) || temDigito(p); });
  };
  for (const auto& [chave, valor] : tabela) {
    VozCorrecao c{vozPalavrasDobradas(chave), aparado(valor)};
    // An entry without words has to go: in vozCorrigir it would match everywhere, and with ultima
    // at k - 1 the scan would never move on.
    if (c.de.empty() || c.para.empty() || vetada(c.de) || vetada(vozPalavrasDobradas(c.para))) continue;
    lista.push_back(std::move(c));
  }
  auto junto = [](const VozCorrecao& c) {
    std::string s;
    for (const auto& p : c.de) s += (s.empty() ? "" : " ") + p;
    return s;
  };
  std::vector<std::string> chaves;
  for (const auto& c : lista) chaves.push_back(junto(c));
  // Positions are sorted in place of the entries, so that chaves stays aligned with lista while
  // the comparison reads both.
  std::vector<size_t> ordem(lista.size());
  std::iota(ordem.begin(), ordem.end(), 0);
  // More words come first because vozCorrigir takes the first match: were "buta" also a key, "buta
  // percha" would still be tried before it. Equal lengths go by the joined words. Keys that fold
  // alike, such as "mésio vestibular" and "mesio vestibular", keep the table's order, and the
  // earlier one wins.
  std::stable_sort(ordem.begin(), ordem.end(), [&](size_t a, size_t b) {
    if (lista[a].de.size() != lista[b].de.size()) return lista[a].de.size() > lista[b].de.size();
    return chaves[a] < chaves[b];
  });
  VozCorrecoes ordenada;
  ordenada.reserve(lista.size());
  for (size_t i : ordem) ordenada.push_back(std::move(lista[i]));
  return ordenada;
}

// One pass from left to right. The scan resumes after the replaced phrase, so a replacement is not
// corrected again.
std::string vozCorrigir(std::string_view texto, const VozCorrecoes& lista) {
  if (lista.empty() || texto.empty()) return std::string(texto);
  const auto p = pontosDe(texto);
  const auto ws = palavras(p);
  // A word that ends the text has fim equal to p.size(), where no code point stands, so the text's
  // length serves as its end.
  auto byteEm = [&](size_t ponto) { return ponto < p.size() ? p[ponto].byte : texto.size(); };
  // only spaces and hyphens may join the words of one phrase
  auto juntas = [&](const Palavra& a, const Palavra& b) {
    for (size_t i = a.fim; i < b.ini; ++i)
      if (p[i].c != U' ' && p[i].c != U'-') return false;
    return true;
  };
  std::string r;
  size_t copia = 0;  // byte
  for (size_t k = 0; k < ws.size();) {
    const VozCorrecao* achou = nullptr;
    for (const auto& c : lista) {
      if (k + c.de.size() > ws.size()) continue;
      // Each word must equal its folded counterpart and be joined to the one before: "extra-oral"
      // matches the entry "extra oral", while "extra, oral" does not.
      bool ok = true;
      for (size_t j = 0; ok && j < c.de.size(); ++j)
        ok = c.de[j] == ws[k + j].dobrada && (j == 0 || juntas(ws[k + j - 1], ws[k + j]));
      if (ok) {
        achou = &c;
        break;
      }
    }
    if (!achou) {
      ++k;
      continue;
    }
    // In "Dor pical." the match starts at byte 4: "Dor " is copied, "apical" added, and copia
    // moves to 9, so the append after the loop brings the final point.
    const size_t ini = byteEm(ws[k].ini);
    r.append(texto.substr(copia, ini - copia));
    // Only the phrase's first letter decides, and the rest follows the table: "Pical" and "PICAL"
    // both give "Apical".
    if (u_isupper(UChar32(p[ws[k].ini].c)) && !achou->para.empty()) {
      auto q = pontosDe(achou->para);
      utf8Acrescentar(char32_t(u_toupper(UChar32(q[0].c))), r);
      // The rest starts at the second code point's byte, since an accented first letter takes more
      // than one. A replacement of a single code point has no rest, and substr at its size gives
      // an empty text.
      r.append(achou->para.substr(q.size() > 1 ? q[1].byte : achou->para.size()));
    } else {
      r += achou->para;
    }
    const size_t ultima = k + achou->de.size() - 1;
    copia = byteEm(ws[ultima].fim);
    k = ultima + 1;
  }
  r.append(texto.substr(copia));
  return r;
}
