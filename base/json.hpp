#pragma once
// JSON settings files and the escaping every JSON text of the program gets.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "base/arquivo.hpp"
#include "base/erro.hpp"

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// "<", ">", "&" as \u003c \u003e \u0026 and U+2028/U+2029 as \u2028 \u2029; the input is
// JSON text, where these can only stand inside strings.
std::string escaparJSON(std::string texto);

// Encodes with the escapes above; invalid UTF-8 is replaced, never thrown.
template <class J>
std::string jsonCompacto(const J& v) {
  return escaparJSON(v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}
template <class J>
std::string jsonIndentado(const J& v, int espacos = 2) {
  return escaparJSON(v.dump(espacos, ' ', false, nlohmann::detail::error_handler_t::replace));
}

// Decodes without throwing; nothing on a malformed text.
std::optional<json> jsonDecodificar(std::string_view texto);
// The first JSON value of the text; whatever follows it is not looked at.
std::optional<json> jsonPrimeiroValor(std::string_view texto);

// The one reader of a JSON value into destino: a flag, a text, a whole number that fits in T, a
// number, a list of texts, or a json as it is. Null leaves destino as it was and is true; a value
// of another type, or a number that does not fit, is false and leaves destino as it was.
template <class T>
bool valorDoTipo(const json& v, T& destino) {
  if (v.is_null()) return true;
  if constexpr (std::is_same_v<T, json>) {
    destino = v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return false;
    destino = v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned() ? !std::in_range<T>(v.get<uint64_t>()) : !std::in_range<T>(v.get<int64_t>()))
      return false;
    destino = v.get<T>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return false;
    destino = v.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return false;
    destino = v.get<std::string>();
  } else {
    static_assert(std::is_same_v<T, std::vector<std::string>>);
    if (!v.is_array()) return false;
    for (const auto& x : v)
      if (!x.is_string()) return false;
    destino = v.get<T>();
  }
  return true;
}

// j[nome] read by valorDoTipo; an absent member (or j not an object) leaves destino and is true.
template <class T>
bool membro(const json& j, std::string_view nome, T& destino) {
  if (!j.is_object()) return true;
  auto it = j.find(nome);
  return it == j.end() || valorDoTipo(*it, destino);
}

// For the program's own stored files only: a member of another type reads as absent, so that one
// damaged member does not cost the rest of the file.
template <class T>
void membroTolerante(const json& j, std::string_view nome, T& destino) {
  (void)membro(j, nome, destino);
}

// Sets j[nome] unless the value is empty, zero or false: state files leave such members out.
template <class J, class T>
void campoSeHouver(J& j, const char* nome, const T& valor) {
  if (valor != T{}) j[nome] = valor;
}

// A member by name in any letter case, an exact match first; null when there is none.
const json* membroSemCaixa(const json& j, std::string_view nome);

// As membro, with the member found by membroSemCaixa: for bodies that a decoder blind to the
// letter case of names would read.
template <class T>
bool membroSemCaixa(const json& j, std::string_view nome, T& destino) {
  const json* m = membroSemCaixa(j, nome);
  return !m || valorDoTipo(*m, destino);
}

// Reads the file and decodes it; a missing file gives TipoErro::naoExiste.
Resultado<json> lerJSONValor(const std::string& caminho);

// Fills rec from the file: nlohmann values are replaced whole, records through their
// preencher(json, T&). A missing, unreadable or malformed file leaves rec as it was.
template <class T>
Resultado<void> lerJSONErro(const std::string& caminho, T& rec) {
  auto v = lerJSONValor(caminho);
  if (!v) return std::unexpected(v.error());
  if constexpr (std::is_same_v<T, json>) {
    rec = std::move(*v);
  } else {
    preencher(*v, rec);
  }
  return {};
}
template <class T>
void lerJSON(const std::string& caminho, T& rec) {
  (void)lerJSONErro(caminho, rec);
}

// Indented by two spaces, folder created 0700, written atomically.
Resultado<void> gravarJSONTexto(const std::string& caminho, const std::string& texto);
template <class J>
Resultado<void> gravarJSON(const std::string& caminho, const J& valor) {
  return gravarJSONTexto(caminho, jsonIndentado(valor));
}

// Keeps new list items beside a list file that could not be read or written.
Resultado<void> guardarAParte(const std::string& caminho, const json& novos, const Erro& causa);
// The same for items given as the JSON text of their list.
Resultado<void> guardarAParteTexto(const std::string& caminho, const std::string& novos, const Erro& causa);

// Grows a JSON list file; a damaged file is never overwritten, the new items go aside instead.
Resultado<void> crescerLista(const std::string& caminho, const json& novos,
                             const std::function<json(json lista)>& juntar);
// The same over the file's bytes, for lists whose items must keep theirs: juntar gets the file's
// text (nothing when there is no file) and gives the text to write, or an error when it cannot
// read it; novos is the JSON text of the new items' list.
Resultado<void> crescerListaTexto(
    const std::string& caminho, const std::string& novos,
    const std::function<Resultado<std::string>(const std::optional<std::string>& atual)>& juntar);
