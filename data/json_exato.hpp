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
// text is not a valid JSON object. With crus, each value is its bytes exactly as written; with
// justos, each compact value without spare room, for values that are kept (a large clinic's
// records would hold a third more memory).
std::optional<std::vector<Membro>> membros(std::string_view objeto, bool crus = false, bool justos = false);
// The members by name; a repeated name keeps its last value, as decoders do.
std::map<std::string, std::string> porNome(std::vector<Membro> membros);
// The elements of a list, each compact (with crus, each exactly as written). Nothing when the text
// is not a valid JSON list.
std::optional<std::vector<std::string>> elementos(std::string_view lista, bool crus = false);
// The decoded value of a JSON text such as "\"a\\u0062\"". Nothing when it is not a JSON string.
std::optional<std::string> texto(std::string_view valor);

// A text as a JSON string, escaped as compactar writes texts; without html, "<", ">" and "&"
// are written as they are.
std::string citar(std::string_view texto, bool html = true);
// citar appended to r, with no text of its own.
void citarEm(std::string& r, std::string_view texto, bool html = true);
// {"nome":valor,...} in the given order; the values must already be compact JSON.
std::string objeto(const std::vector<Membro>& membros);

// A decoded JSON value. Numbers keep their literal text; an object keeps its members sorted by
// the bytes of their names, a repeated name keeping its last value.
struct Valor {
  enum class Tipo : unsigned char { nulo, falso, verdadeiro, numero, texto, lista, objeto };
  Tipo tipo = Tipo::nulo;
  std::string texto;                // numero: its literal; texto: the decoded UTF-8 bytes
  std::vector<std::string> chaves;  // objeto: the member names, sorted, no repeats
  std::vector<Valor> itens;         // lista: the elements; objeto: the values of chaves

  Valor() = default;
  explicit Valor(Tipo t, std::string s = {}) : tipo(t), texto(std::move(s)) {}
  Valor(const Valor&) = default;
  Valor(Valor&&) noexcept = default;
  Valor& operator=(const Valor&) = default;
  Valor& operator=(Valor&&) noexcept = default;
  // Deep values are taken apart level by level, never by recursion down the call stack.
  ~Valor();

  // The value of a member of an object; null when absent.
  const Valor* membro(std::string_view nome) const;
  // Sets a member of an object, keeping the names sorted.
  void definir(std::string nome, Valor v);
  // Removes a member of an object, when present.
  void remover(std::string_view nome);
};

// The first JSON value of the text, blanks before it skipped; with inteiro only blanks may follow
// it, otherwise whatever follows is ignored. Nothing on a syntax error or on nesting deeper than
// profundidadeMaxima.
std::optional<Valor> decodificar(std::string_view texto, bool inteiro = true);
// The value as compact text, members in the order of their names, texts escaped as citar does.
// Nothing when it cannot be written: a number that is not a JSON literal, names out of order or
// repeated, nesting deeper than profundidadeMaxima.
std::optional<std::string> escrever(const Valor& v, bool html = true);
// Where a value's text lies in what escrever wrote.
struct Trecho {
  const Valor* v;
  size_t inicio, fim;
};
// As escrever; trechos gets the place of each value at most ate levels below v (v itself at 0),
// in the order they were written, so that the text of any of them is a slice of the whole.
std::optional<std::string> escrever(const Valor& v, bool html, std::vector<Trecho>& trechos, size_t ate);

// Blanks around, nothing else: empty; or the literal null.
bool vazioOuNulo(std::string_view valor);
// Text for comparisons: compact, members sorted by name (a repeated name keeps its last value),
// texts in one escaped form, numbers as their literal. Nothing when the text is not valid JSON.
std::optional<std::string> canonico(std::string_view valor);
// Both texts are valid JSON and equal as canonico sees them.
bool mesmoJSON(std::string_view a, std::string_view b);

}  // namespace jsonExato
