#pragma once
// The exact JSON codec of clinic records: values are validated and re-emitted compact with their
// number literals, member order and member bytes as they came. Settings and replies use nlohmann;
// record bytes never do (it would rewrite 1.50 as 1.5).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The deepest nesting of arrays and objects in any JSON the program reads or keeps: clinic
// records, change batches and backup files alike. Both readers keep their open containers on a
// stack of their own, so the limit guards memory, not the call stack.
inline constexpr int profundidadeMaxima = 10000;

namespace jsonExato {

// One JSON value (blanks around it allowed) in compact form: no blanks between tokens; "<", ">",
// "&", U+2028 and U+2029 inside texts written as \u escapes; bytes that are not UTF-8 as \ufffd;
// everything else byte for byte. Nothing when the text is not one valid JSON value.
std::optional<std::string> compactar(std::string_view texto);
bool valido(std::string_view texto);

struct Membro {
  std::string nome;   // decoded
  std::string valor;  // compact, as compactar gives it
};

// The members of an object in their order (a repeated name appears each time). Nothing when the
// text is not a valid JSON object.
std::optional<std::vector<Membro>> membros(std::string_view objeto);
// The members by name; a repeated name keeps its last value, as decoders do.
std::map<std::string, std::string> porNome(std::vector<Membro> membros);
// The elements of a list, each compact. Nothing when the text is not a valid JSON list.
std::optional<std::vector<std::string>> elementos(std::string_view lista);
// The decoded value of a JSON text such as "\"a\\u0062\"". Nothing when it is not a JSON string.
std::optional<std::string> texto(std::string_view valor);

// A text as a JSON string, escaped as compactar writes texts.
std::string citar(std::string_view texto);
// {"nome":valor,...} in the given order; the values must already be compact JSON.
std::string objeto(const std::vector<Membro>& membros);

// Blanks around, nothing else: empty; or the literal null.
bool vazioOuNulo(std::string_view valor);
// Text for comparisons: compact, members sorted by name (a repeated name keeps its last value),
// texts in one escaped form, numbers as their literal. Nothing when the text is not valid JSON.
std::optional<std::string> canonico(std::string_view valor);
// Both texts are valid JSON and equal as canonico sees them.
bool mesmoJSON(std::string_view a, std::string_view b);

}  // namespace jsonExato
