/*
 * Keeps a JSON list of the versions that lost to a simultaneous change, for showing until they are
 * marked as seen. scAvisar adds notices, scConflitosNaoVistos returns the unseen ones and
 * scConflitosVistos marks them. The file is the only state they share. Notices are handled as text
 * through jsonExato, so that stored values keep the bytes they were written with.
 */
#include "sync/avisos.hpp"

#include <filesystem>
#include <set>

#include "base/arquivo.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "data/json_exato.hpp"
#include "data/pasta_conta.hpp"

namespace {
constexpr size_t avisosMaximo = 1000;

// The notices of the file's text as they are written; nothing when it is not a JSON list.
std::optional<std::vector<std::string>> avisosDe(const std::string& texto) { return jsonExato::elementos(texto, true); }

// The members of a notice by name, values as they are written.
std::map<std::string, std::string> campos(const std::string& aviso) {
  // A notice that is not an object gives an empty map, so its fields read as empty text.
  auto ms = jsonExato::membros(aviso, true);
  return ms ? jsonExato::porNome(std::move(*ms)) : std::map<std::string, std::string>{};
}

// A missing member and one that is not text both give "".
std::string textoDe(const std::map<std::string, std::string>& cs, const std::string& nome) {
  auto e = cs.find(nome);
  if (e == cs.end()) return "";
  return jsonExato::texto(e->second).value_or("");
}

// One notice a line: the values keep their bytes, so they are not re-indented.
std::string listaDeAvisos(const std::vector<std::string>& avisos) {
  if (avisos.empty()) return "[]\n";
  std::string r = "[\n";
  // A comma follows each notice but the last, so the result stays valid JSON.
  for (size_t i = 0; i < avisos.size(); ++i) r += "  " + avisos[i] + (i + 1 < avisos.size() ? ",\n" : "\n");
  return r + "]\n";
}
}  // namespace

std::string arqScConflitos() {
  return textoDoCaminho(caminhoFs(pastaDados()) / "Nuvem" / "sinc-conflitos.json");
}

void scAvisar(const std::string& colecao, const std::string& id, const std::vector<ScConflito>& conflitos) {
  if (conflitos.empty()) return;
  std::string em = textoRFC3339(relogio::agoraSistema(), false);
  std::vector<std::pair<std::string, std::string>> novos;  // conf, notice
  bool exclusao = false;
  for (const auto& c : conflitos) {
    // One deletion among the conflicts is enough to choose the deletion message in the log below.
    exclusao = exclusao || c.excluido;
    // For a change, the value is taken as written in the conflict's own JSON. at() throws when
    // "valor" is missing, so scConflitoJSON must write it for each conflict that is not a
    // deletion.
    std::vector<jsonExato::Membro> ms = {{"k", jsonExato::citar(colecao)},
                                         {"id", jsonExato::citar(id)},
                                         {"conf", jsonExato::citar(c.id)},
                                         {"campo", jsonExato::citar(c.campo)},
                                         {"valor", c.excluido ? "null" : campos(scConflitoJSON(c)).at("valor")},
                                         {"em", jsonExato::citar(em)}};
    if (c.excluido) ms.push_back({"excluido", "true"});
    novos.push_back({c.id, jsonExato::objeto(ms)});
  }
  std::vector<std::string> soAvisos;
  for (const auto& [conf, a] : novos) soAvisos.push_back(a);
  size_t acrescentados = 0;
  auto r = crescerListaTexto(arqScConflitos(), listaDeAvisos(soAvisos),
                             [&](const std::optional<std::string>& atual) -> Resultado<std::string> {
                               std::vector<std::string> avisos;
                               if (atual) {
                                 auto lidos = avisosDe(*atual);
                                 // An unreadable list ends in an error rather than a fresh list,
                                 // so no text replacing its content is produced here.
                                 if (!lidos) return falha(TipoErro::entrada, "sinc-conflitos.json não é uma lista JSON");
                                 avisos = std::move(*lidos);
                               }
                               std::set<std::string> vistos;
                               // Notices are told apart by "conf". With A in the file and A and B
                               // arriving, only B is added; a repeat within the same call is
                               // dropped too.
                               for (const auto& a : avisos) vistos.insert(textoDe(campos(a), "conf"));
                               for (const auto& [conf, a] : novos)
                                 if (vistos.insert(conf).second) {
                                   avisos.push_back(a);
                                   ++acrescentados;
                                 }
                               // The oldest go first, seen or not: of 1003 notices, the first 3
                               // are dropped.
                               if (avisos.size() > avisosMaximo)
                                 avisos.erase(avisos.begin(), avisos.end() - avisosMaximo);
                               return listaDeAvisos(avisos);
                             });
  // Conflicts that were all in the file already are not logged again.
  if (!r || acrescentados == 0) return;
  if (exclusao)
    logar("sincronização: um registro ({}) foi excluído em outro aparelho; a mudança feita aqui sem ver a exclusão "
          "não foi aplicada",
          colecao);
  else
    logar("sincronização: {} mudança(s) simultânea(s) na mesma parte de um registro ({}); a versão que perdeu ficou "
          "guardada",
          acrescentados, colecao);
}

nlohmann::ordered_json scConflitosNaoVistos() {
  auto r = nlohmann::ordered_json::array();
  auto texto = lerArquivo(arqScConflitos());
  // A file that is absent, unreadable or not a list gives an empty result, without an error.
  auto avisos = texto ? avisosDe(*texto) : std::nullopt;
  for (const auto& a : avisos ? *avisos : std::vector<std::string>{}) {
    auto cs = campos(a);
    if (cs.contains("visto") && cs.at("visto") == "true") continue;
    nlohmann::ordered_json j;
    // The losing value is not part of the result; a field missing from the notice comes out as
    // empty text.
    for (const char* nome : {"k", "id", "conf", "campo", "em"}) j[nome] = textoDe(cs, nome);
    if (cs.contains("excluido") && cs.at("excluido") == "true") j["excluido"] = true;
    r.push_back(std::move(j));
  }
  return r;
}

void scConflitosVistos() {
  auto texto = lerArquivo(arqScConflitos());
  // No file means there were no notices to mark, so this is not logged.
  if (!texto && texto.error().tipo == TipoErro::naoExiste) return;
  auto avisos = texto ? avisosDe(*texto) : std::nullopt;
  if (!avisos) {
    logar("sincronização: sinc-conflitos.json não abriu ({}); ficou como estava",
          texto ? std::string("não é uma lista JSON") : texto.error().msg);
    return;
  }
  if (avisos->empty()) return;
  for (auto& a : *avisos) {
    auto ms = jsonExato::membros(a, true);
    // An item that is not an object is written back unchanged.
    if (!ms) continue;
    // Any earlier "visto" goes first, so the notice ends with exactly one, set to true, and
    // marking twice gives the same text.
    std::erase_if(*ms, [](const jsonExato::Membro& m) { return m.nome == "visto"; });
    ms->push_back({"visto", "true"});
    a = jsonExato::objeto(*ms);
  }
  if (auto r = gravarJSONTexto(arqScConflitos(), listaDeAvisos(*avisos)); !r)
    logar("sincronização: não consegui marcar os conflitos como vistos: {}", r.error().msg);
}
