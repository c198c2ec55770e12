#include "imaging/sqlite_registro.hpp"

#include <bit>
#include <cstring>

#include "base/texto.hpp"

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
  return t < 10 ? fixos[t] : (t - 12 - (t & 1)) / 2;
}
}  // namespace

Resultado<std::vector<sqlValor>> registro(std::string_view carga, int texto) {
  auto h = sqlLerVarint(carga, 0);
  if (!h || h->v < h->n || h->v > carga.size()) return falha("registro ilegível");
  std::string_view cabecalho = carga.substr(0, std::size_t(h->v));
  // the whole header must read before any value counts
  std::size_t quantos = 0;
  for (std::size_t p = h->n; p < cabecalho.size(); ++quantos) {
    auto lido = sqlLerVarint(cabecalho, p);
    if (!lido) return falha("registro ilegível");
    p += lido->n;
  }
  std::vector<sqlValor> valores;
  valores.reserve(quantos);
  std::size_t pos = cabecalho.size();
  for (std::size_t p = h->n; p < cabecalho.size();) {
    auto lido = sqlLerVarint(cabecalho, p);
    p += lido->n;
    std::uint64_t t = lido->v;
    if (t == 10 || t == 11) return falha("tipo de valor desconhecido");
    std::uint64_t n = tamanhoDoTipo(t);
    if (n > carga.size() - pos) {
      // a short integer is a damaged file rather than a damaged value
      if (t >= 1 && t <= 6) return falha("banco ilegível (registro curto)");
      return falha("registro curto");
    }
    std::string_view v = carga.substr(pos, std::size_t(n));
    pos += std::size_t(n);
    if (t == 0) {
      valores.emplace_back(std::monostate{});
    } else if (t <= 7) {
      std::uint64_t x = 0;
      for (char c : v) x = (x << 8) | static_cast<unsigned char>(c);
      if (t == 7) {
        valores.emplace_back(std::bit_cast<double>(x));
      } else {
        unsigned desloca = unsigned(64 - 8 * n);  // sign-extends from the top byte
        valores.emplace_back(static_cast<std::int64_t>(x << desloca) >> desloca);
      }
    } else if (t == 8 || t == 9) {
      valores.emplace_back(std::int64_t(t - 8));
    } else if (t % 2 == 0) {
      valores.emplace_back(sqlBlob{std::string(v)});
    } else {
      valores.emplace_back(textoDe(v, texto));
    }
  }
  return valores;
}
