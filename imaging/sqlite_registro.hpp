#pragma once
// The record format of SQLite files: varints, records and their texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "imaging/sqlite_leitor.hpp"

// The big-endian number of 4 bytes at pos (the caller checked that they are there).
inline std::uint32_t sqlBe32(std::string_view s, std::size_t pos) {
  auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(s[pos + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

struct sqlVarint {
  std::uint64_t v = 0;
  std::size_t n = 0;  // bytes it took
};
// The varint at pos; nothing when it would run past the end of s.
std::optional<sqlVarint> sqlLerVarint(std::string_view s, std::size_t pos);

// Text bytes in the database's encoding (1 UTF-8, 2 UTF-16LE, 3 UTF-16BE) as UTF-8; every
// invalid UTF-8 run and every lone surrogate becomes one U+FFFD.
std::string textoDe(std::string_view bytes, int texto);

// One value of a record: its serial type and where its bytes lie in the payload.
struct sqlCampo {
  std::uint64_t tipo = 0;
  std::size_t pos = 0, n = 0;
};
// The fields of one record, checked as a whole: every header varint reads, no type is 10 or 11
// and every value lies inside the payload. campos is refilled, so one vector serves every row.
Resultado<void> sqlCampos(std::string_view carga, std::vector<sqlCampo>& campos);
// The field's value; a text that textoDe would change is converted into buf, else it is a view
// of carga.
sqlVista sqlVistaDoCampo(std::string_view carga, const sqlCampo& campo, int texto, std::string& buf);

// The values of one record.
Resultado<std::vector<sqlValor>> registro(std::string_view carga, int texto);
