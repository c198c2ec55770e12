#pragma once
// .iosb files written by hand: the FlatBuffers fields NanoPix's images hold, as the reader
// finds them (vtables, offsets relative to their field, byte vectors with their count).
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace apoio {

inline void u32(std::string& b, std::size_t pos, std::uint32_t v) { std::memcpy(&b[pos], &v, 4); }
inline void f32(std::string& b, std::size_t pos, float v) { u32(b, pos, std::bit_cast<std::uint32_t>(v)); }
inline void u16(std::string& b, std::size_t pos, std::uint16_t v) { std::memcpy(&b[pos], &v, 2); }

// The fields of an .iosb that the reader uses; an absent optional is an absent field.
struct Iosb {
  bool aquisicao = true;
  std::uint32_t linhas = 3, colunas = 4;
  std::optional<float> mmLinha = 0.0185f, mmCol = 0.0185f;
  int camposNaVtable = 33;  // of the acquisition table: 31 leaves out the spacings
  std::optional<std::pair<float, float>> estrutura;  // width, height
  std::optional<std::string> campo2, campo3;
};

inline std::string amostras(std::size_t n, std::uint16_t semente = 1) {
  std::string r(n * 2, '\0');
  for (std::size_t i = 0; i < n; ++i) u16(r, 2 * i, std::uint16_t(i * 7919u + semente * 40503u));
  return r;
}

inline std::string montar(const Iosb& x) {
  std::string b(16, '\0');
  // root vtable at 4: fields 0 to 3; the root table at 16
  u32(b, 0, 16);
  u16(b, 4, 12);
  u16(b, 6, 40);
  u16(b, 8, 4);
  u16(b, 10, x.estrutura ? 8 : 0);
  u16(b, 12, x.campo2 ? 32 : 0);
  u16(b, 14, x.campo3 ? 36 : 0);
  b.resize(56, '\0');
  u32(b, 16, 12);  // the table's vtable lies 12 bytes before it
  if (x.estrutura) {
    f32(b, 16 + 8 + 16, x.estrutura->first);
    f32(b, 16 + 8 + 20, x.estrutura->second);
  }
  if (x.aquisicao) {
    std::size_t v = b.size(), z = 4 + 2 * std::size_t(x.camposNaVtable);
    b.resize(v + z + (4 - z % 4) % 4, '\0');
    u16(b, v, std::uint16_t(z));
    u16(b, v + 2, 20);
    auto entrada = [&](int i, std::uint16_t o) {
      if (i < x.camposNaVtable) u16(b, v + 4 + 2 * std::size_t(i), o);
    };
    entrada(29, 4);
    entrada(30, 8);
    entrada(31, x.mmLinha ? 12 : 0);
    entrada(32, x.mmCol ? 16 : 0);
    std::size_t t = b.size();
    b.resize(t + 20, '\0');
    u32(b, t, std::uint32_t(t - v));
    u32(b, t + 4, x.linhas);
    u32(b, t + 8, x.colunas);
    f32(b, t + 12, x.mmLinha.value_or(0));
    f32(b, t + 16, x.mmCol.value_or(0));
    u32(b, 16 + 4, std::uint32_t(t - (16 + 4)));
  }
  for (auto [campo, valor] : {std::pair{32, &x.campo2}, std::pair{36, &x.campo3}}) {
    if (!*valor) continue;
    std::size_t v = b.size();
    b.resize(v + 4, '\0');
    u32(b, v, std::uint32_t((*valor)->size()));
    b += **valor;
    u32(b, std::size_t(16 + campo), std::uint32_t(v - std::size_t(16 + campo)));
  }
  return b;
}

}  // namespace apoio
