/*
 * Writes the assistant's reads of patient data into a daily access record and makes the ids used
 * there. tolviAnotarDepois decides at once, from an in-memory map, which patients need a note,
 * then leaves the writing to a background task. That task takes tolviTrocaTrava before sincTrava,
 * checks that the folder is still the same and applies the change built by tolviAcessos.
 */
#include "assistant/tolvi_acessos.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>

#include "assistant/tolvi.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/tarefas.hpp"
#include "data/dados.hpp"
#include "data/pasta_conta.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"

namespace {
constexpr std::string_view digitos = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr auto intervaloNotas = std::chrono::minutes(10);
constexpr size_t maximoAnotados = 5000;

// Key (folder, patient, reason) → when a note was last decided; lives for the process.
TravaOrdenada anotadosTrava{posto::folha, "tolviAnotados"};
std::map<std::string, relogio::Instante> anotados;
}  // namespace

std::string tolviID() {
  auto ms = static_cast<unsigned long long>(relogio::milis());
  std::string r;
  do {
    // Digits come out lowest first, so each goes in at the front: 1000 gives 28, "s", then 27,
    // "r", and reads "rs". The do loop makes 0 give "0".
    r.insert(r.begin(), digitos[ms % 36]);
    ms /= 36;
  } while (ms > 0);
  unsigned char b[5];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("tolvi: sem números aleatórios do sistema");
  for (unsigned char x : b) r += digitos[x % 36];
  return r;
}

Mudanca tolviAcessos(Banco& b, const std::vector<std::string>& pids, const std::string& texto) {
  DataHora t = agora();
  // The id depends only on the date, so the notes of one day gather in one record, for example
  // "ac20250307-tolvi".
  std::string id = fmt::format("ac{:04}{:02}{:02}-tolvi", t.ano, t.mes, t.dia);
  json rec = json::object();
  {
    std::lock_guard g(b.trava);
    if (bancoCarregar(b)) {
      const auto& col = b.colecoes["acessos"];
      if (auto it = col.find(id); it != col.end())
        if (auto v = jsonDecodificar(it->second); v && v->is_object()) rec = std::move(*v);
    }
  }
  if (!rec.contains("id")) {
    rec["id"] = id;
    rec["dia"] = fmt::format("{:04}-{:02}-{:02}", t.ano, t.mes, t.dia);
  }
  rec["ap"] = "Tolvi";
  // Events already there are kept and the new ones go after them; a missing or mistyped list
  // starts empty.
  json ev = rec.contains("ev") && rec["ev"].is_array() ? rec["ev"] : json::array();
  std::string quando = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", t.ano, t.mes, t.dia, t.hora, t.minuto);
  for (const auto& pid : pids) {
    json e = {{"id", "e" + tolviID()}, {"t", quando}, {"acao", "tolvi"}, {"o", texto}, {"quem", "Tolvi"}};
    if (!pid.empty()) e["pid"] = pid;
    ev.push_back(std::move(e));
  }
  rec["ev"] = std::move(ev);
  return {"acessos", id, jsonCompacto(rec)};
}

void tolviAnotarDepois(const std::vector<std::string>& pids, const std::string& texto) {
  auto agoraSis = relogio::agoraSistema();
  std::string pasta = pastaDados();
  std::vector<std::string> mantidos;
  {
    std::lock_guard g(anotadosTrava);
    for (const auto& pid : pids) {
      std::string chave = pasta + "/" + pid + "/" + texto;
      auto it = anotados.find(chave);
      // A skipped request does not renew the time: after a note at 10:00, one at 10:09 is dropped
      // and one at 10:10 passes. A patient listed twice in one call is also noted once.
      if (it != anotados.end() && agoraSis - it->second < intervaloNotas) continue;
      anotados[chave] = agoraSis;
      mantidos.push_back(pid);
    }
    // Emptying the map bounds its memory; the cost is that a patient may be noted again before the
    // ten minutes are over.
    if (anotados.size() > maximoAnotados) anotados.clear();
  }
  if (mantidos.empty()) return;
  uint64_t geracao = tolviGeracao.load();
  // the caller serves a relayed request under tolviTrocaTrava and the data lock: the note waits
  emSegundoPlano("tolvi: registro de acessos", [mantidos, texto, geracao](std::stop_token) {
    std::lock_guard troca(tolviTrocaTrava);
    std::lock_guard sinc(sincTrava);
    // The generation is raised under tolviTrocaTrava, so once it matches here it cannot change
    // before the note is applied.
    if (tolviGeracao.load() != geracao) return;
    auto b = bancoAberto();
    auto r = aplicarMudancasLocaisTravadoDe(*b, {tolviAcessos(*b, mantidos, texto)}, relogio::milis(), "tavik");
    if (!r) logar("tolvi: registro de acessos: {}", r.error().msg);
  });
}
