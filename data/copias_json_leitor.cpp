#include "data/copias_json_leitor.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
using Byte = const unsigned char*;

struct Tabelas {
  bool espaco[256] = {};
  bool fimDeTrecho[256] = {};  // what stops a run of plain string bytes
  bool digito[256] = {};
  bool hex[256] = {};
  constexpr Tabelas() {
    for (unsigned char c : {' ', '\t', '\n', '\r'}) espaco[c] = true;
    for (int c = 0; c < 32; ++c) fimDeTrecho[c] = true;
    fimDeTrecho['"'] = fimDeTrecho['\\'] = true;
    for (int c = '0'; c <= '9'; ++c) digito[c] = hex[c] = true;
    for (int c = 'a'; c <= 'f'; ++c) hex[c] = hex[c - 'a' + 'A'] = true;
  }
};
constexpr Tabelas tab;

Byte digitos(Byte s, Byte f) {
  while (s < f && tab.digito[*s]) ++s;
  return s;
}

// Backups are mostly long strings (Base64 of the protected form, notes, images): their plain
// bytes are skipped sixteen at a time.
Byte trecho(Byte s, Byte f) {
#ifdef __SSE2__
  const __m128i aspas = _mm_set1_epi8('"'), barra = _mm_set1_epi8('\\'), controle = _mm_set1_epi8(0x1f);
  while (f - s >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, aspas), _mm_cmpeq_epi8(v, barra)),
                             _mm_cmpeq_epi8(_mm_min_epu8(v, controle), v));  // v <= 31
    if (int bits = _mm_movemask_epi8(m)) return s + __builtin_ctz(unsigned(bits));
    s += 16;
  }
#endif
  while (s < f && !tab.fimDeTrecho[*s]) ++s;
  return s;
}
}  // namespace

// One label per state. Within a piece the reader goes from label to label without leaving the
// loop; at the end of the piece it notes the label it stopped at and returns, and the next piece
// resumes there. A number ends at the first byte that cannot continue it, which is left for the
// state after it.
bool leitorJSON::ler(const char* dados, size_t n) {
  Byte s = reinterpret_cast<Byte>(dados);
  const Byte f = s + n;
  // the hot state lives in locals while the piece lasts
  bool nome = nome_;
  int prof = profundidade_;
  bool objeto = prof > 0 && objetoAberto();  // the innermost open container is an object
  unsigned char c;
  auto abrir = [&](bool ehObjeto) {
    if (prof >= profundidadeMaxima) return false;
    uint64_t bit = uint64_t(1) << (unsigned(prof) % 64);
    auto& palavraDaPilha = pilha_[unsigned(prof) / 64];
    palavraDaPilha = ehObjeto ? (palavraDaPilha | bit) : (palavraDaPilha & ~bit);
    ++prof;
    objeto = ehObjeto;
    return true;
  };
  auto fechar = [&] {
    --prof;
    objeto = prof > 0 && ((pilha_[unsigned(prof - 1) / 64] >> (unsigned(prof - 1) % 64)) & 1);
  };

#define PAUSA_SE_ACABOU(e)  \
  if (s == f) {             \
    estado_ = Estado::e;    \
    goto pausa;             \
  }
#define BRANCOS(e)                          \
  while (s < f && tab.espaco[*s]) ++s;      \
  PAUSA_SE_ACABOU(e)

  switch (estado_) {
    case Estado::valor: goto valor;
    case Estado::valorOuFecha: goto valorOuFecha;
    case Estado::chaveOuFecha: goto chaveOuFecha;
    case Estado::chave: goto chave;
    case Estado::doisPontos: goto doisPontos;
    case Estado::depois: goto depois;
    case Estado::texto: goto texto;
    case Estado::escape: goto escape;
    case Estado::hex: goto hex;
    case Estado::menos: goto menos;
    case Estado::zero: goto zero;
    case Estado::inteiro: goto inteiro;
    case Estado::ponto: goto ponto;
    case Estado::fracao: goto fracao;
    case Estado::expoente: goto expoente;
    case Estado::sinal: goto sinal;
    case Estado::expDigitos: goto expDigitos;
    case Estado::palavra: goto palavra;
    case Estado::erro: return false;
  }

valor:
  BRANCOS(valor)
  c = *s++;
  switch (c) {
    case '"': nome = false; goto texto;
    case '-': goto menos;
    case '0': goto zero;
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': goto inteiro;
    case '[':
      if (!abrir(false)) goto erro;
      goto valorOuFecha;
    case '{':
      if (!abrir(true)) goto erro;
      goto chaveOuFecha;
    case 't': resto_ = "rue"; goto palavra;
    case 'f': resto_ = "alse"; goto palavra;
    case 'n': resto_ = "ull"; goto palavra;
    default: goto erro;
  }

valorOuFecha:
  BRANCOS(valorOuFecha)
  if (*s != ']') goto valor;
  ++s;
  fechar();
  goto depois;

chaveOuFecha:
  BRANCOS(chaveOuFecha)
  if (*s == '}') {
    ++s;
    fechar();
    goto depois;
  }
  goto chave;

chave:
  BRANCOS(chave)
  if (*s++ != '"') goto erro;
  nome = true;
  goto texto;

doisPontos:
  BRANCOS(doisPontos)
  if (*s++ != ':') goto erro;
  goto valor;

depois:
  BRANCOS(depois)
  if (prof == 0) goto erro;  // a second value or trailing garbage
  c = *s++;
  if (c == ',') {
    if (objeto) goto chave;
    goto valor;
  }
  if (c != (objeto ? '}' : ']')) goto erro;
  fechar();
  goto depois;

texto:
  s = trecho(s, f);
  PAUSA_SE_ACABOU(texto)
  c = *s++;
  if (c == '"') {
    if (nome) goto doisPontos;
    goto depois;
  }
  if (c != '\\') goto erro;  // a raw control character
  goto escape;

escape:
  PAUSA_SE_ACABOU(escape)
  switch (*s++) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': goto texto;
    case 'u': hexFaltam_ = 4; goto hex;
    default: goto erro;
  }

hex:
  while (hexFaltam_ > 0) {
    PAUSA_SE_ACABOU(hex)
    if (!tab.hex[*s++]) goto erro;
    --hexFaltam_;
  }
  goto texto;

menos:
  PAUSA_SE_ACABOU(menos)
  c = *s++;
  if (c == '0') goto zero;
  if (c < '1' || c > '9') goto erro;
  goto inteiro;

inteiro:
  s = digitos(s, f);
  PAUSA_SE_ACABOU(inteiro)
  goto zero;

zero:
  PAUSA_SE_ACABOU(zero)
  if (*s == '.') {
    ++s;
    goto ponto;
  }
  if (*s == 'e' || *s == 'E') {
    ++s;
    goto expoente;
  }
  goto depois;

ponto:
  PAUSA_SE_ACABOU(ponto)
  if (!tab.digito[*s++]) goto erro;
  goto fracao;

fracao:
  s = digitos(s, f);
  PAUSA_SE_ACABOU(fracao)
  if (*s == 'e' || *s == 'E') {
    ++s;
    goto expoente;
  }
  goto depois;

expoente:
  PAUSA_SE_ACABOU(expoente)
  if (*s == '+' || *s == '-') ++s;
  goto sinal;

sinal:
  PAUSA_SE_ACABOU(sinal)
  if (!tab.digito[*s++]) goto erro;
  goto expDigitos;

expDigitos:
  s = digitos(s, f);
  PAUSA_SE_ACABOU(expDigitos)
  goto depois;

palavra:
  while (*resto_) {
    PAUSA_SE_ACABOU(palavra)
    if (*s++ != static_cast<unsigned char>(*resto_)) goto erro;
    ++resto_;
  }
  goto depois;

#undef BRANCOS
#undef PAUSA_SE_ACABOU

erro:
  estado_ = Estado::erro;
  profundidade_ = prof;
  return false;
pausa:
  nome_ = nome;
  profundidade_ = prof;
  return true;
}

bool leitorJSON::fim() {
  bool inteiro = false;
  switch (estado_) {
    case Estado::depois: case Estado::zero: case Estado::inteiro: case Estado::fracao:
    case Estado::expDigitos:
      inteiro = profundidade_ == 0;  // a number at the top ends with the input
      break;
    default:
      break;
  }
  if (!inteiro) estado_ = Estado::erro;
  return inteiro;
}
