/*
 * Turns the payload of one record into values. sqlCampos first reads the header and places every
 * value, then sqlVistaDoCampo decodes a single field, so a table walk pays only for the columns it
 * asks. registro runs both over all fields and returns copies. The views point into the payload or
 * the caller's buffer and hold only while those stay unchanged.
 */
#include "imaging/sqlite_registro.hpp"

#include <bit>
#include <cstring>

#include "base/texto.hpp"

// Each of the first eight bytes gives seven bits and a flag that another follows; a ninth gives
// all its eight bits and ends the number. The bytes 81 00 read as 1, then 1 << 7 | 0 = 128, with n
// = 2.
std::optional<sqlVarint> sqlLerVarint(std::string_view s, std::size_t pos) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    if (pos + i >= s.size()) return std::nullopt;
    auto c = static_cast<unsigned char>(s[pos + i]);
    if (i == 8) return sqlVarint{(v << 8) | c, 9};
    v = (v << 7) | (c & 0x7f);
    if (!(c & 0x80)) return sqlVarint{v, i + 1};
  }
  return std::nullopt;
}

std::string textoDe(std::string_view bytes, int texto) {
  std::string r;
  r.reserve(bytes.size());
  if (texto == 1) {
    // Stays set over neighbouring bad bytes, so 61 FF FE 62 becomes a, one U+FFFD and b.
    bool emFalha = false;
    for (std::size_t i = 0; i < bytes.size();) {
      // ASCII runs go whole: most texts are nothing else
      std::size_t j = i;
      for (std::uint64_t w; j + 8 <= bytes.size(); j += 8) {
        std::memcpy(&w, bytes.data() + j, 8);
        if (w & 0x8080808080808080ULL) break;
      }
      while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      if (j > i) {
        r.append(bytes.substr(i, j - i));
        i = j;
        emFalha = false;
        continue;
      }
      if (std::size_t n = sequenciaUTF8(bytes, i)) {
        r.append(bytes.substr(i, n));
        i += n;
        emFalha = false;
      } else {
        if (!emFalha) utf8Acrescentar(0xFFFD, r);
        emFalha = true;
        ++i;
      }
    }
    return r;
  }
  auto unidade = [&](std::size_t i) -> std::uint32_t {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return texto == 3 ? (a << 8 | b) : (b << 8 | a);
  };
  std::size_t n = bytes.size() / 2 * 2;  // a trailing odd byte is dropped
  for (std::size_t i = 0; i < n; i += 2) {
    std::uint32_t u = unidade(i);
    // n is even, so i + 2 < n means a whole second unit is there. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600; a half without its partner falls through to U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 2 < n) {
      std::uint32_t baixo = unidade(i + 2);
      if (baixo >= 0xDC00 && baixo <= 0xDFFF) {
        utf8Acrescentar(0x10000 + ((u - 0xD800) << 10) + (baixo - 0xDC00), r);
        i += 2;
        continue;
      }
    }
    utf8Acrescentar(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u, r);
  }
  return r;
}

namespace {
// bytes of a value of serial type t (10 and 11 are refused before this is asked)
std::uint64_t tamanhoDoTipo(std::uint64_t t) {
  static constexpr std::uint8_t fixos[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
  // From 12 on the type carries the length, even for blobs and odd for texts: 18 and 19 both give
  // 3 bytes.
  return t < 10 ? fixos[t] : (t - 12 - (t & 1)) / 2;
}
}  // namespace

Resultado<void> sqlCampos(std::string_view carga, std::vector<sqlCampo>& campos) {
  campos.clear();
  auto h = sqlLerVarint(carga, 0);
  // The header length counts its own varint, so a value below h->n is damage; the upper bound
  // keeps the header inside the payload.
  if (!h || h->v < h->n || h->v > carga.size()) return falha("registro ilegível");
  std::string_view cabecalho = carga.substr(0, std::size_t(h->v));
  // the whole header must read before any value counts
  for (std::size_t p = h->n; p < cabecalho.size();) {
    auto lido = sqlLerVarint(cabecalho, p);
    if (!lido) return falha("registro ilegível");
    p += lido->n;
    campos.push_back({lido->v, 0, 0});
  }
  std::size_t pos = cabecalho.size();
  for (sqlCampo& c : campos) {
    if (c.tipo == 10 || c.tipo == 11) return falha("tipo de valor desconhecido");
    std::uint64_t n = tamanhoDoTipo(c.tipo);
    // pos starts within the payload and grows only by sizes that fitted, so the subtraction cannot
    // wrap, even for a huge n.
    if (n > carga.size() - pos) {
      // a short integer is a damaged file rather than a damaged value
      if (c.tipo >= 1 && c.tipo <= 6) return falha("banco ilegível (registro curto)");
      return falha("registro curto");
    }
    c.pos = pos;
    c.n = std::size_t(n);
    pos += c.n;
  }
  return {};
}

namespace {
// UTF-8 that textoDe leaves as it is; ASCII runs are checked 8 bytes at a time
bool utf8Intacto(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::uint64_t w;
    if (i + 8 <= s.size() && (std::memcpy(&w, s.data() + i, 8), !(w & 0x8080808080808080ULL))) {
      i += 8;
    } else if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else if (std::size_t n = sequenciaUTF8(s, i)) {
      i += n;
    } else {
      return false;
    }
  }
  return true;
}
}  // namespace

sqlVista sqlVistaDoCampo(std::string_view carga, const sqlCampo& campo, int texto, std::string& buf) {
  sqlVista r;
  std::uint64_t t = campo.tipo;
  std::string_view v = carga.substr(campo.pos, campo.n);
  if (t == 0) return r;
  if (t <= 7) {
    std::uint64_t x = 0;
    for (char c : v) x = (x << 8) | static_cast<unsigned char>(c);
    if (t == 7) {
      r.tipo = sqlVista::Tipo::real;
      r.real = std::bit_cast<double>(x);
    } else {
      // Types 1 to 6 have 1 to 8 bytes, so the shift stays between 0 and 56. A single FF is
      // shifted up by 56 and back down to give -1.
      unsigned desloca = unsigned(64 - 8 * campo.n);  // sign-extends from the top byte
      r.tipo = sqlVista::Tipo::inteiro;
      r.inteiro = static_cast<std::int64_t>(x << desloca) >> desloca;
    }
  } else if (t == 8 || t == 9) {
    // The type itself is the value, 0 or 1; no payload bytes belong to it.
    r.tipo = sqlVista::Tipo::inteiro;
    r.inteiro = std::int64_t(t - 8);
  } else if (t % 2 == 0) {
    r.tipo = sqlVista::Tipo::blob;
    r.bytes = v;
  } else {
    r.tipo = sqlVista::Tipo::texto;
    if (texto == 1 && utf8Intacto(v)) {
      r.bytes = v;
    } else {
      buf = textoDe(v, texto);
      r.bytes = buf;
    }
  }
  return r;
}

Resultado<std::vector<sqlValor>> registro(std::string_view carga, int texto) {
  std::vector<sqlCampo> campos;
  if (auto r = sqlCampos(carga, campos); !r) return std::unexpected(r.error());
  std::vector<sqlValor> valores;
  valores.reserve(campos.size());
  std::string buf;
  // buf can serve every field because sqlValorDe copies the bytes before the next call overwrites
  // them.
  for (const sqlCampo& c : campos) valores.push_back(sqlValorDe(sqlVistaDoCampo(carga, c, texto, buf)));
  return valores;
}
