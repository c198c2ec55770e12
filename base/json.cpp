/*
 * Decodes, escapes and stores JSON, turning parse failures into empty results or errors instead of
 * exceptions. The list-growing functions share one path: read the file, have the caller's juntar
 * build the new text, write it back. A failure at any of those steps sends the new items to a file
 * beside the list, and the caller gets an error only when that second write fails too.
 */
#include "base/json.hpp"

#include <filesystem>
#include <sstream>

#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"

std::string escaparJSON(std::string t) {
  std::string r;
  r.reserve(t.size() + 16);
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '<') r += "\\u003c";
    else if (c == '>') r += "\\u003e";
    else if (c == '&') r += "\\u0026";
    else if (c == '\xE2' && i + 2 < t.size() && t[i + 1] == '\x80' &&
             (t[i + 2] == '\xA8' || t[i + 2] == '\xA9')) {
      r += t[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // U+2028 is the bytes E2 80 A8: two are skipped here and the loop's ++i passes the third.
      i += 2;
    } else r += c;
  }
  return r;
}

std::optional<json> jsonDecodificar(std::string_view texto) {
  json v = json::parse(texto, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::optional<json> jsonPrimeiroValor(std::string_view texto) {
  std::istringstream in{std::string(texto)};
  try {
    json v;
    in >> v;  // reads one value and stops
    return v;
  } catch (const json::exception&) {
    // Reached on empty text as well as on a malformed first value.
    return std::nullopt;
  }
}

const json* membroSemCaixa(const json& j, std::string_view nome) {
  if (!j.is_object()) return nullptr;
  if (auto it = j.find(nome); it != j.end()) return &*it;
  // Among names that differ only in case, the first in byte order wins: "NOME" before "Nome". The
  // pointer is into j and lasts no longer than it.
  for (const auto& [k, v] : j.items())
    if (iguaisSemCaixa(k, nome)) return &v;
  return nullptr;
}

Resultado<json> lerJSONValor(const std::string& caminho) {
  auto bytes = lerArquivo(caminho);
  if (!bytes) return std::unexpected(bytes.error());
  auto v = jsonDecodificar(*bytes);
  if (!v) return falha(TipoErro::entrada, caminho + ": JSON inválido");
  return *v;
}

Resultado<void> gravarJSONTexto(const std::string& caminho, const std::string& texto) {
  auto pasta = textoDoCaminho(caminhoFs(caminho).parent_path());
  if (auto r = criarPasta(pasta); !r) return r;
  return escreverAtomico(caminho, texto);
}

namespace {
std::string nomeSo(const std::string& caminho) {
  return textoDoCaminho(caminhoFs(caminho).filename());
}
}  // namespace

Resultado<void> guardarAParte(const std::string& caminho, const json& novos, const Erro& causa) {
  return guardarAParteTexto(caminho, jsonIndentado(novos), causa);
}

Resultado<void> guardarAParteTexto(const std::string& caminho, const std::string& novos, const Erro& causa) {
  std::string base = caminho;
  // lista.json put aside at 14:05:09 becomes lista-a-parte-, the date, then -140509 and nine
  // digits of nanoseconds, which tell apart two saves within one second.
  if (base.ends_with(".json")) base.resize(base.size() - 5);
  DataHora d = localDe(relogio::agoraSistema());
  std::string lado = base + fmt::format("-a-parte-{:04}-{:02}-{:02}-{:02}{:02}{:02}.{:09}.json",
                                        d.ano, d.mes, d.dia, d.hora, d.minuto, d.segundo, d.nanos);
  auto r = gravarJSONTexto(lado, novos);
  if (!r) {
    logar("{} falhou ({}) e os itens novos também não foram guardados à parte: {}",
          nomeSo(caminho), causa.msg, r.error().msg);
    return r;
  }
  logar("{} falhou ({}): ela ficou como estava, e os itens novos foram guardados em {}",
        nomeSo(caminho), causa.msg, nomeSo(lado));
  return {};
}

// novos is only the copy to put aside: juntar gets just the old text and must add the new items
// itself.
Resultado<void> crescerListaTexto(
    const std::string& caminho, const std::string& novos,
    const std::function<Resultado<std::string>(const std::optional<std::string>& atual)>& juntar) {
  auto lido = lerArquivo(caminho);
  // A missing file counts as an empty list; any other read error must stop here, or the write
  // below would replace the existing items with just the new ones.
  if (!lido && lido.error().tipo != TipoErro::naoExiste) return guardarAParteTexto(caminho, novos, lido.error());
  auto texto = juntar(lido ? std::optional(*lido) : std::nullopt);
  if (!texto) return guardarAParteTexto(caminho, novos, texto.error());
  auto r = gravarJSONTexto(caminho, *texto);
  if (!r) return guardarAParteTexto(caminho, novos, r.error());
  return {};
}

Resultado<void> crescerLista(const std::string& caminho, const json& novos,
                             const std::function<json(json lista)>& juntar) {
  return crescerListaTexto(caminho, jsonIndentado(novos), [&](const std::optional<std::string>& atual) -> Resultado<std::string> {
    json lista = json::array();
    if (atual) {
      auto v = jsonDecodificar(*atual);
      if (!v) return falha(TipoErro::entrada, caminho + ": JSON inválido");
      // Valid JSON such as {} is refused too, so the file stays untouched.
      if (!v->is_array()) return std::unexpected(Erro(caminho + ": não é uma lista"));
      lista = std::move(*v);
    }
    return jsonIndentado(juntar(std::move(lista)));
  });
}
