#pragma once
// JSON settings files and the escaping every JSON text of the program gets.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "shell/arquivo.hpp"
#include "shell/erro.hpp"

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

// Copies j[nome] into destino only when it has the destino's type; others are left as they were.
template <class T>
void campo(const json& j, const char* nome, T& destino) {
  auto it = j.find(nome);
  if (it == j.end()) return;
  try {
    if constexpr (std::is_same_v<T, bool>) {
      if (it->is_boolean()) destino = it->template get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      if (it->is_number_integer()) destino = it->template get<T>();
    } else if constexpr (std::is_floating_point_v<T>) {
      if (it->is_number()) destino = it->template get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (it->is_string()) destino = it->template get<std::string>();
    } else {
      destino = it->template get<T>();
    }
  } catch (const std::exception&) {
  }
}

// Sets j[nome] unless the value is empty, zero or false: state files leave such members out.
template <class J, class T>
void campoSeHouver(J& j, const char* nome, const T& valor) {
  if (valor != T{}) j[nome] = valor;
}

// A member by name in any letter case, an exact match first; null when there is none.
const json* membroSemCaixa(const json& j, std::string_view nome);

// The member named in any letter case into destino when it has destino's type (a text, a flag, or
// a whole number that fits); absent or null leaves destino as it was. False for any other type,
// as a strict decoder refuses the whole value.
template <class T>
bool membroDoTipo(const json& j, std::string_view nome, T& destino) {
  const json* m = membroSemCaixa(j, nome);
  if (!m || m->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!m->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!m->is_boolean()) return false;
  } else {
    static_assert(std::is_same_v<T, int64_t>);
    if (!m->is_number_integer() || (m->is_number_unsigned() && m->get<uint64_t>() > uint64_t(INT64_MAX)))
      return false;
  }
  destino = m->template get<T>();
  return true;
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

// Grows a JSON list file; a damaged file is never overwritten, the new items go aside instead.
Resultado<void> crescerLista(const std::string& caminho, const json& novos,
                             const std::function<json(json lista)>& juntar);
