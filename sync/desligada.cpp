/*
 * Keeps a copy of the synced records while sync is off and turns what changed meanwhile into
 * queued changes when it comes back. scGuardarDesligada writes the copy as JSON text, and
 * scMudancasDoIntervalo reads it, compares it with the open database and registers the
 * differences. The file itself is the state between the two calls: while it exists, the interval
 * has not been accounted for. scDadosTrocadosSoAqui cuts that path short by deleting the file and
 * the sync tables.
 */
#include "sync/desligada.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "base/arquivo.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "data/dados.hpp"
#include "data/json_exato.hpp"
#include "sync/local.hpp"
#include "sync/registro_igual.hpp"
#include "sync/sinc_estado.hpp"
#include "sync/troca.hpp"

namespace fs = std::filesystem;

namespace {
using Registros = std::map<std::string, Colecao>;

// Works on its own copy of the map. Applied both when writing the snapshot and when comparing with
// it, so computer-only settings never show up as differences.
Registros semLocais(Registros r) {
  if (auto c = r.find("config"); c != r.end())
    std::erase_if(c->second, [](const auto& par) { return scConfigLocal("config", par.first); });
  return r;
}

// Collection → id → the record's bytes as stored: the records are written as they are, so that
// their number literals survive the round trip.
std::string textoDaFoto(const Registros& r) {
  // Names are quoted here but the record text v goes in raw, so it must already be JSON. An empty
  // collection gives "{}" on its own line, and no collections at all give "{}" for the whole file.
  std::string t = "{";
  bool primeiraCol = true;
  for (const auto& [k, col] : r) {
    t += (primeiraCol ? "\n  " : ",\n  ") + jsonExato::citar(k) + ": {";
    primeiraCol = false;
    bool primeiro = true;
    for (const auto& [id, v] : col) {
      t += (primeiro ? "\n    " : ",\n    ") + jsonExato::citar(id) + ": " + v;
      primeiro = false;
    }
    t += col.empty() ? "}" : "\n  }";
  }
  return t + (r.empty() ? "}\n" : "\n}\n");
}

// Gives nothing if the text or any one collection is not an object: a partly read snapshot would
// make the unread records look new.
std::optional<Registros> fotoDe(std::string_view texto) {
  auto cols = jsonExato::membros(texto, true);
  if (!cols) return std::nullopt;
  Registros r;
  for (auto& c : *cols) {
    auto regs = jsonExato::membros(c.valor, true);
    if (!regs) return std::nullopt;
    Colecao& col = r[c.nome];
    for (auto& x : *regs) col[x.nome] = std::move(x.valor);
  }
  return r;
}

// "sinc-desligada-ilegivel-2026-12-15-031500.json" beside it.
std::string nomeIlegivel(const std::string& caminho) {
  const DataHora d = agora();
  fs::path p = caminhoFs(caminho);
  return textoDoCaminho(p.parent_path() / caminhoFs(fmt::format("{}-ilegivel-{:04}-{:02}-{:02}-{:02}{:02}{:02}.json", textoDoCaminho(p.stem()), d.ano,
                                        d.mes, d.dia, d.hora, d.minuto, d.segundo)));
}
}  // namespace

void scGuardarDesligada() {
  if (scTemDesligada()) return;  // the first turn-off's snapshot covers the whole interval
  auto banco = bancoAberto();
  Resultado<void> r = banco ? gravarJSONTexto(arqScDesligada(), textoDaFoto(semLocais(bancoCopia(*banco))))
                            : Resultado<void>(falha("os dados da clínica não estão abertos"));
  if (!r)
    logar("sincronização: não consegui guardar os registros ao desligar ({}); ao ligar de novo, o que mudar até lá "
          "vale como a nuvem",
          r.error().msg);
}

long long scMudancasDoIntervalo() {
  const std::string arq = arqScDesligada();
  auto bytes = lerArquivo(arq);
  // No snapshot means there is no interval to account for.
  if (!bytes) return 0;
  auto foto = fotoDe(*bytes);
  if (!foto) {
    const std::string causa = "não é um JSON de coleções e registros";
    const std::string novo = nomeIlegivel(arq);
    std::error_code ec;
    // Moved away under another name, so the content is kept and the next turning off can write a
    // fresh snapshot.
    fs::rename(caminhoFs(arq), caminhoFs(novo), ec);
    if (ec)
      logar("sincronização: sinc-desligada.json não abriu ({}) e não consegui guardá-lo à parte ({}); ficou como estava",
            causa, ec.message());
    else
      logar("sincronização: sinc-desligada.json não abriu ({}); ficou guardado em {}", causa,
            textoDoCaminho(caminhoFs(novo).filename()));
    return 0;
  }
  auto banco = bancoAberto();
  // Without an open database there is nothing to compare; the snapshot stays for a later join.
  if (!banco) return 0;
  std::vector<Mudanca> mantidas;
  ScAntes antes;
  for (auto& m : bancoDiferencas(*foto, semLocais(bancoCopia(*banco)))) {
    const std::string* velho = nullptr;
    if (auto c = foto->find(m.k); c != foto->end())
      if (auto x = c->second.find(m.id); x != c->second.end()) velho = &x->second;
    // A record whose bytes changed but whose content is the same is not a change. Deletions, with
    // an empty or null value, skip this test and are kept.
    if (velho && !jsonExato::vazioOuNulo(m.v) && scMesmoRegistro(*velho, m.v)) continue;
    // Empty text stands for a record that the snapshot did not have.
    antes[m.k + "/" + m.id] = velho ? *velho : "";
    mantidas.push_back(std::move(m));
  }
  // the snapshot goes with the queue's save: until then, a crash replays it at the next join
  if (!mantidas.empty()) {
    scApagarDepoisDaFila(arq);
    (void)scRegistrarAntes(mantidas, antes);
  } else {
    // With nothing to register there is no queue save to wait for, so the snapshot goes at once.
    std::error_code ec;
    fs::remove(caminhoFs(arq), ec);
  }
  if (!mantidas.empty())
    logar("sincronização: {} registro(s) mudado(s) com a sincronização desligada vão como mudanças deste computador",
          mantidas.size());
  return static_cast<long long>(mantidas.size());
}

void scDadosTrocadosSoAqui() {
  std::lock_guard g(sincTrava);
  scCarregar();
  // With no marks, metadata or snapshot there is nothing to forget, so nothing is written or
  // logged.
  if (scTabelas.marcas.empty() && scTabelas.meta.empty() && !scTemDesligada()) return;
  std::error_code ec;
  // Left in place, the snapshot would be compared with the replaced data at the next join, and the
  // whole replacement would travel as changes of this computer.
  fs::remove(caminhoFs(arqScDesligada()), ec);
  scTabelas = {};
  (void)scGravarTudo();
  logar("sincronização: os dados deste computador foram trocados só aqui; ao ligar de novo, vale a nuvem e a versão "
        "daqui fica guardada");
}
