// Windows names its zones otherwise and has no copy of the zone database: the installer puts the
// database's compiled files beside the program (zoneinfo\America\Sao_Paulo), read here.
#include "calendar/gagenda_fuso.hpp"

#include <cstdint>

#include "base/arquivo.hpp"
#include "base/config.hpp"

namespace {
// Area and place names only: no empty, "." or ".." part can lead outside the folder.
bool nomeDoBanco(const std::string& n) {
  if (n.empty() || n.front() == '/' || n.back() == '/' || n.find("//") != std::string::npos) return false;
  for (char c : n)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '+' || c == '/'))
      return false;
  return true;
}

// A big-endian signed number of n bytes at i.
int64_t numero(const std::string& d, size_t i, int n) {
  uint64_t v = 0;
  for (int k = 0; k < n; ++k) v = (v << 8) | uint8_t(d[i + k]);
  if (n < 8 && (v >> (8 * n - 1))) v |= ~uint64_t(0) << (8 * n);
  return int64_t(v);
}
}  // namespace

std::optional<std::chrono::seconds> gaDeslocamentoFuso(const std::string& fuso, relogio::Instante t) {
  if (!nomeDoBanco(fuso)) return std::nullopt;
  auto lido = lerArquivo(pastaPrograma() + "/zoneinfo/" + fuso);
  if (!lido) return std::nullopt;
  const std::string& d = *lido;
  // The header ("TZif", version, 15 reserved bytes, six counts) and the data in 32-bit times; a
  // file of version 2 or later repeats both in 64-bit times, read instead.
  auto cabe = [&](size_t fim) { return fim <= d.size(); };
  if (!cabe(44) || d.compare(0, 4, "TZif") != 0) return std::nullopt;
  size_t i = 0;
  int largura = 4;
  auto corpo = [&](size_t c) {
    const int64_t ut = numero(d, c + 20, 4), st = numero(d, c + 24, 4), leap = numero(d, c + 28, 4),
                  tempos = numero(d, c + 32, 4), tipos = numero(d, c + 36, 4), letras = numero(d, c + 40, 4);
    return tempos * (largura + 1) + tipos * 6 + letras + leap * (largura + 4) + st + ut;
  };
  if (d[4] >= '2') {
    i = 44 + size_t(corpo(0));
    largura = 8;
    if (!cabe(i + 44) || d.compare(i, 4, "TZif") != 0) return std::nullopt;
  }
  const int64_t tempos = numero(d, i + 32, 4), tipos = numero(d, i + 36, 4);
  const size_t ts = i + 44, idx = ts + size_t(tempos) * largura, info = idx + size_t(tempos);
  if (tipos < 1 || tempos < 0 || !cabe(info + size_t(tipos) * 6)) return std::nullopt;
  // the last change at or before t (the files list the changes to 2037); before the first, the
  // zone's first kind of time
  const int64_t s = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  size_t tipo = 0;
  for (int64_t k = 0; k < tempos && numero(d, ts + size_t(k) * largura, largura) <= s; ++k)
    tipo = uint8_t(d[idx + size_t(k)]);
  if (tipo >= size_t(tipos)) return std::nullopt;
  return std::chrono::seconds(numero(d, info + tipo * 6, 4));
}
