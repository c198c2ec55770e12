/*
 * Takes a computer into the account's journal, choosing its route by what the service reports: a
 * snapshot to apply, batches without a snapshot, or an empty journal to start. scEntrar first
 * registers what changed while sync was off, then follows the route, adopts files that are already
 * in place, and scans the folder. The sync tables are shared under sincTrava, which is released
 * around requests and file reading; after each new lock travado loads the state and checks the
 * data folder again, since it may have changed in between.
 */
#include "sync/entrar.hpp"

#include <sys/stat.h>

#include <chrono>

#include "base/arquivo_sistema.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "data/dados.hpp"
#include "data/pasta_conta.hpp"
#include "sync/arquivos.hpp"
#include "sync/desligada.hpp"
#include "sync/enviar.hpp"
#include "sync/foto.hpp"
#include "sync/local.hpp"
#include "sync/marcas.hpp"
#include "sync/segredos.hpp"
#include "sync/sinc_estado.hpp"
#include "sync/troca.hpp"

namespace {
// Counted from the start of the scan, not of the join.
constexpr auto prazoVarredura = std::chrono::seconds(45);

// Under sincTrava: loads the state and tells whether the join may go on.
Resultado<void> travado() {
  scCarregar();
  if (scPastaMudou()) return std::unexpected(errScPastaMudou());
  return {};
}

// Every synced local record: (collection, id) → its bytes.
template <class F>
void registrosLocais(F f) {
  // Without an open database f is not called at all.
  auto banco = bancoAberto();
  if (!banco) return;
  for (const auto& [k, col] : bancoCopia(*banco))
    for (const auto& [id, v] : col)
      if (!scConfigLocal(k, id)) f(k, id, v);
}
}  // namespace

// Works in three steps so that file reading does not hold the lock: list the missing files under
// it, compare contents without it, then lock again to mark each match.
void scAdotarIguais(const std::shared_ptr<const cnSegredos>& seg) {
  std::vector<std::pair<std::string, ScArq>> faltam;
  std::string dados;
  {
    std::lock_guard g(sincTrava);
    if (!travado()) return;
    dados = pastaDados();
    for (const auto& [c, e] : scArquivos)
      if (e.falta && !e.x) faltam.emplace_back(c, e);
  }
  for (const auto& [caminho, e] : faltam) {
    const std::string abs = dados + "/" + caminho;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is not taken for the file. The size check
    // spares reading files that cannot match.
    if (::lstat(abs.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != e.t) continue;
    std::vector<cnRef> blocos;
    for (const auto& b : e.b) blocos.push_back({b.i, b.t});
    if (!scMesmoConteudo(seg, abs, blocos)) continue;
    std::lock_guard g(sincTrava);
    if (!travado()) return;
    // The entry may have been replaced during the comparison; only the one that was compared is
    // marked present.
    if (auto it = scArquivos.find(caminho); it != scArquivos.end() && it->second.h == e.h) {
      it->second.falta = false;
      // This time was read before the content, so a write during the comparison leaves the file
      // with a different one.
      it->second.m = modificadoNs(st);
    }
  }
  std::lock_guard g(sincTrava);
  if (travado()) (void)scGravarArquivos();
}

Resultado<void> scEntrar(const std::shared_ptr<const cnSegredos>& seg) {
  json estado;
  // Taken before the request, so the clock measurement has both ends of the round trip.
  const relogio::Instante pedidoEm = relogio::agoraSistema();
  if (auto r = scPedir("GET", "/api/sinc/estado", std::nullopt, {}, std::chrono::seconds(60), &estado); !r)
    return std::unexpected(r.error());
  long long seq = 0, agoraServico = 0;
  std::string diario;
  if (!estado.is_object() || !membro(estado, "seq", seq) || !membro(estado, "diario", diario))
    return falha("resposta inválida do serviço");
  // Optional: without a service time the clock is simply not measured.
  membroTolerante(estado, "agora", agoraServico);
  {
    std::lock_guard g(sincTrava);
    if (auto r = travado(); !r) return r;
    if (agoraServico > 0) scMedirRelogio(agoraServico, pedidoEm, relogio::agoraSistema());
    // Must come before the snapshot is applied: afterwards the local records would no longer show
    // what was changed here.
    scMudancasDoIntervalo();
    scEstado.diario = diario;
    (void)scGravarTudo();
  }
  const auto foto = estado.find("foto");
  const bool comFoto = foto != estado.end() && foto->is_object();
  if (comFoto) {
    std::string id;
    long long fseq = -1, partes = 0;
    if (!membro(*foto, "id", id) || !membro(*foto, "seq", fseq) || !membro(*foto, "partes", partes))
      return falha("resposta inválida do serviço");
    if (auto r = scAplicarFoto(seg, id, partes, fseq, true); !r) return std::unexpected(r.error());
  } else {
    std::lock_guard g(sincTrava);
    if (auto r = travado(); !r) return r;
    const std::string computador = cnLer().computador;
    // every record not registered yet gets a mark of this computer, and nothing else
    registrosLocais([&](const std::string& k, const std::string& id, const std::string&) {
      const std::string chave = k + "/" + id;
      // Records that already have a mark keep it, which also makes a repeated join harmless to
      // them.
      if (scTabelas.marcas.contains(chave)) return;
      ScMeta m;
      m.b = scMarca(computador);
      scGuardarMeta(scTabelas, chave, m);
    });
    // Nothing of the journal counts as applied yet, so reading starts at its beginning.
    scEstado.seq = 0;
    if (seq > 0)  // batches but no snapshot: every record is offered to the journal
      registrosLocais([&](const std::string& k, const std::string& id, const std::string& v) {
        const std::string chave = k + "/" + id;
        ScMapa a;
        if (auto q = scFila.find(chave); q != scFila.end() && q->second.n >= 1) a = q->second.a;
        scFila[chave] = scMudDe(k, id, v, a, scLerMeta(scTabelas, chave));
      });
    (void)scGravarTudo();
  }
  scAdotarIguais(seg);
  // The queue goes out as batches first and the snapshot is made after it. The records marked
  // above are not queued on this route; the snapshot carries them.
  if (!comFoto && seq == 0) {  // this computer starts the journal
    if (auto e = scEnviar(seg); e.erro) return std::unexpected(*e.erro);
    if (auto r = scFazerFoto(seg); !r) return r;
  }
  if (auto r = scVarrer(seg, relogio::agoraSistema() + prazoVarredura); !r) return std::unexpected(r.error());
  std::lock_guard g(sincTrava);
  if (auto r = travado(); !r) return r;
  // Cleared last: each earlier return leaves it set, and the join runs again from the top.
  scEstado.entrar = false;
  scEstado.preparando.clear();
  (void)scGravarEstado();
  return {};
}
