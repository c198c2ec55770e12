/*
 * Loads and saves the automatic queue as one JSON file, converting between wfFila and JSON in both
 * directions. Reading is all or nothing: one part of the wrong shape makes the whole file count as
 * unreadable, and it is then moved aside so that an empty queue can take its place. wfLerErr and
 * wfGravar take no lock themselves, so a caller that reads, changes and saves must hold wfTrava
 * throughout. A separate small lock guards the remembered folder.
 */
#include "whatsapp/whatsapp_fila.hpp"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "data/pasta_conta.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "plataforma/relatorios.hpp"

// Fields at their default are left out, so a plain success is just "em" and "modo"; reading has to
// give the same defaults back.
json rsEnvioJSON(const rsEnvio& e) {
  json j = {{"em", e.Em}};
  if (!e.Modo.empty()) j["modo"] = e.Modo;
  if (!e.Erro.empty()) j["erro"] = e.Erro;
  if (e.Tentativas) j["tentativas"] = e.Tentativas;
  return j;
}

std::optional<rsEnvio> rsEnvioDe(const json& j) {
  if (!j.is_object()) return std::nullopt;
  rsEnvio e;
  if (!membro(j, "em", e.Em) || !membro(j, "modo", e.Modo) || !membro(j, "erro", e.Erro)) return std::nullopt;
  if (!membro(j, "tentativas", e.Tentativas)) return std::nullopt;
  return e;
}


// A missing or null "enviados" is an empty record, not an error. On false the map may already hold
// some entries, so the caller must discard it, as wfFilaDe does.
bool rsLerEnviados(const json& j, std::map<std::string, rsEnvio>& enviados) {
  auto es = j.find("enviados");
  if (es == j.end() || es->is_null()) return true;
  if (!es->is_object()) return false;
  for (const auto& [k, v] : es->items()) {
    auto e = rsEnvioDe(v);
    if (!e) return false;
    enviados[k] = std::move(*e);
  }
  return true;
}

json wfFilaJSON(const wfFila& f) {
  json j = {{"on", f.on}, {"itens", json::array()}, {"enviados", json::object()}};
  for (const auto& i : f.itens) j["itens"].push_back(wfItemJSON(i));
  for (const auto& [k, e] : f.enviados) j["enviados"][k] = rsEnvioJSON(e);
  if (f.encRec) j["encRec"] = {{"on", f.encRec->on}, {"de", f.encRec->de}};
  return j;
}

std::optional<wfFila> wfFilaDe(const json& j) {
  if (!j.is_object()) return std::nullopt;
  wfFila f;
  if (!membro(j, "on", f.on) || !rsLerItens(j, f.itens, wfItemDe) || !rsLerEnviados(j, f.enviados)) return std::nullopt;
  // Absent stays absent, so an option that was never set remains distinct from one switched off,
  // and wfFilaJSON writes it back the same way.
  if (auto r = j.find("encRec"); r != j.end() && !r->is_null()) {
    if (!r->is_object()) return std::nullopt;
    wfEncRec e;
    if (!membro(*r, "on", e.on) || !membro(*r, "de", e.de)) return std::nullopt;
    f.encRec = e;
  }
  return f;
}

// Resolved at each use, so the placeholder follows whichever account is open at that moment.
std::string wfPastaReal(const std::string& pasta) { return pasta == pastaDaContaMarcador ? pastaDados() : pasta; }

std::string arqFilaWA(const std::string& pasta) {
  return textoDoCaminho(caminhoFs(wfPastaReal(pasta)) / "whatsapp-fila.json");
}

std::pair<wfFila, std::optional<Erro>> wfLerErr(const std::string& pasta) {
  std::string arq = arqFilaWA(pasta);
  auto bytes = lerArquivo(arq);
  if (!bytes) {
    // Only a missing file counts as an empty queue. Any other read failure is handed back, because
    // saving an empty queue over a file that merely could not be read would erase the send
    // records.
    if (bytes.error().tipo == TipoErro::naoExiste) return {wfFila{}, std::nullopt};
    return {wfFila{}, bytes.error()};
  }
  // Parsing does not throw: bad JSON gives a discarded value, which wfFilaDe rejects for not being
  // an object.
  auto j = json::parse(*bytes, nullptr, false);
  if (auto f = wfFilaDe(j)) return {std::move(*f), std::nullopt};
  // An unreadable queue starts over; the bad file stays for whoever looks into it.
  DataHora t = localDe(relogio::agoraSistema());
  char nome[64];
  // The time keeps successive bad files apart: 9 h, 5 min and 2 s end the name in "-090502.json".
  std::snprintf(nome, sizeof nome, "whatsapp-fila-ilegivel-%04d-%02d-%02d-%02d%02d%02d.json", t.ano, t.mes, t.dia, t.hora,
                t.minuto, t.segundo);
  std::string novo = textoDoCaminho(caminhoFs(arq).parent_path() / nome);
  std::error_code ec;
  std::filesystem::rename(caminhoFs(arq), caminhoFs(novo), ec);
  logar("whatsapp automático: a fila estava ilegível; guardada em {}", novo);
  relatar(std::string(relTipoPrograma), "fila do WhatsApp", "a fila do envio automático estava ilegível e recomeçou", "", "");
  return {wfFila{}, std::nullopt};
}

TravaOrdenada wfTrava{postoFila, "wfTrava"};

Resultado<void> wfGravar(const std::string& pasta, const wfFila& f, const char* ponto) {
  std::string arq = arqFilaWA(pasta);
  // The simulated failure has the "write path: cause" form of a file error, so erroSemCaminho
  // shortens it too.
  if (falhaInjetada(ponto)) return falha("write " + arq + ": falha de teste");
  return gravarJSON(arq, wfFilaJSON(f));
}

namespace {
std::mutex pastaTrava;
std::string pastaDaFila;
}  // namespace

void wfPastaUsar(const std::string& pasta) {
  std::lock_guard g(pastaTrava);
  pastaDaFila = pasta;
}

std::string wfPasta() {
  std::lock_guard g(pastaTrava);
  return pastaDaFila;
}

// Needs the lock even for a question, since reading may move an unreadable file aside.
bool wfLigada(const std::string& pasta) {
  std::lock_guard g(wfTrava);
  auto [f, err] = wfLerErr(pasta);
  return !err && f.on && !f.itens.empty();
}
