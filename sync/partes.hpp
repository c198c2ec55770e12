#pragma once
// Record parts: the pieces (fields, nested fields, items of id lists) into which a record of the
// clinic data is split so that changes are merged, registered and sent piece by piece; with the
// canonical JSON that every comparison and digest uses.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/json_exato.hpp"

using ScValor = jsonExato::Valor;

// Compact, members sorted by the bytes of their names, number literals as they came, "<", ">"
// and "&" unescaped. "" when the value cannot be written.
std::string scCanon(const ScValor& v);
// The first JSON value of the bytes (what follows it is ignored), numbers kept as their
// literals, a repeated name keeping its last value. Nothing on a syntax error or on nesting
// deeper than the codec's limit.
std::optional<ScValor> scDecodificar(std::string_view bytes);

// Joins the segments of a part's path.
inline constexpr char scSeparador = '\x1F';

struct ScParte {
  char t = 'v';   // 'o' an object, 'l' an id list, 'v' a value
  std::string v;  // 'v': canonical JSON of the value; 'l': of the list of item ids; 'o': empty
  bool operator==(const ScParte&) const = default;
};
using ScPartes = std::map<std::string, ScParte>;

// The id texts of an id list: a non-empty list of objects whose "id" is a number (its literal)
// or a non-empty text (its canonical JSON, quotes included), no id repeated. Nothing when the
// value is not such a list.
std::optional<std::vector<std::string>> scListaIds(const ScValor& v);
// The parts of a record: only a text that begins with "{" and decodes to an object splits.
std::optional<ScPartes> scPartes(std::string_view registro);
// The parts of a decoded record object; its top-level "_conflitos" is never a part.
ScPartes scPartesDe(const ScValor& objeto);
// The first 6 bytes of SHA-256 over the kind and the value, as 12 hexadecimal digits; "-" for
// a part that is absent.
std::string scResumoParte(char t, std::string_view v, bool presente);

// Lists that only ever grow on every computer: merged by union rather than by one side winning.
extern const std::map<std::string, std::string, std::less<>> listasSoCrescem;
// The path of the record (key: collection "/" id) holds such a list.
bool scSoCresce(std::string_view chave, std::string_view caminho);
