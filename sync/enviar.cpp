/*
 * Sends the queue of local changes to the service as sealed batches. scEnviar copies the queue,
 * cuts it into batches, seals and posts each one, and removes a change from the queue only after
 * the service has accepted it, so a failure midway leaves the rest queued. Two side paths keep one
 * change from stopping the others: scSeparar sets aside a change too large for any batch, and
 * scReenviarBlocos restores file blocks the service lacks or hands the file back to the scan.
 * Queue, file list and state are shared under sincTrava, which is released during sealing, uploads
 * and posts.
 */
#include "sync/enviar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/descritor.hpp"
#include "base/falhas.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/rotulos.hpp"
#include "data/pasta_conta.hpp"
#include "plataforma/relatorios.hpp"
#include "sync/marcas.hpp"
#include "sync/segredos.hpp"
#include "sync/sinc_estado.hpp"

namespace {
// Two repeats mean at most three posts of one batch; a third refusal ends the round.
constexpr int maxReenvios = 2;

std::string chaveDe(const ScMud& m) { return m.k + "/" + m.id; }

cnCabecalhos cabecalhosSinc(const cnSegredos& seg) {
  return {{"X-Tavik-Sinc", "1"}, {"X-Tavik-Prova", seg.prova}, {"Content-Type", "application/json"}};
}

// Takes sincTrava and checks that the round may still touch the tables.
struct Travado {
  // Declared before mudou, so the lock is already held when the state is loaded and the folder
  // checked. With the order swapped, both would run unlocked.
  std::unique_lock<TravaOrdenada> g{sincTrava};
  bool mudou = [] {
    scCarregar();
    return scPastaMudou();
  }();
};

// A sealed batch ready to post.
struct Selado {
  // An empty objeto means the batch was never sealed because its plaintext was too large.
  std::string id, objeto;
  size_t tamanho = 0;  // of the sealed object; the plaintext's when it was too large to seal
};

// Plaintext past what any receiver inflates: it counts as too large whatever it seals to.
Resultado<Selado> selar(const cnSegredos& seg, const std::string& computador, const ScLote& l) {
  auto texto = scLoteTexto(l);
  if (!texto) return falha("uma mudança da fila não é JSON válido");
  if (texto->size() > cnLimiteInflar) return Selado{"", "", texto->size()};
  auto id = scIdLote();
  if (!id) return std::unexpected(id.error());
  // The label ties the sealed object to this computer and id, so the object must be posted with
  // the same id it was sealed under.
  auto objeto = seg.cifrar(*texto, rotulo::lote(computador, *id));
  if (!objeto) return std::unexpected(objeto.error());
  size_t n = objeto->size();
  return Selado{std::move(*id), std::move(*objeto), n};
}

bool grandeDemais(const Selado& s) { return s.objeto.empty() || s.tamanho > scMaiorLoteSelado; }

// A re-upload whose file changed or left: its entry goes and the next scan sends its
// present version.
Resultado<void> largarArquivo(const ScMud& mud) {
  {
    Travado t;
    if (t.mudou) return std::unexpected(errScPastaMudou());
    const std::string chave = chaveDe(mud);
    // Removes the entry only if it is still the one from the batch; a change queued since then
    // stays.
    if (auto q = scFila.find(chave); q != scFila.end() && q->second.h == mud.h) scFila.erase(q);
    // A time no real file is expected to have, so the next scan does not take the entry for up to
    // date.
    if (auto a = scArquivos.find(mud.id); a != scArquivos.end() && a->second.h == mud.h) a->second.m = -1;
    (void)scGravarRegistros();
    (void)scGravarArquivos();
  }
  scVarrerJa.store(1);
  logar("sincronização: um arquivo do lote mudou ou saiu daqui antes de os blocos voltarem ao serviço; vai a "
        "versão de agora");
  return {};
}

// Uploads the file's missing blocks; true when the file still gives exactly the entry's blocks.
Resultado<bool> reenviarArquivo(const std::shared_ptr<const cnSegredos>& seg, const std::string& caminho,
                                const std::vector<cnRef>& blocos, const std::set<std::string>& faltam) {
  // A file that cannot be opened counts as changed, not as an error, so the caller gives it back
  // to the scan and the round goes on.
  Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  // Blocks the service already has are skipped. The file is still read whole, since the comparison
  // at the end needs the references of all its blocks.
  std::unordered_set<std::string> saltar;
  for (const auto& b : blocos)
    if (!faltam.contains(b.i)) saltar.insert(b.i);
  auto envio = novoCnEnvio(seg, std::move(saltar));
  envio->cab = cabecalhosSinc(*seg);
  // The body here is block data, not JSON.
  envio->cab.erase("Content-Type");
  auto feitos = envio->arquivo([&fd](char* d, size_t n) -> Resultado<size_t> {
    for (;;) {
      ssize_t k = ::read(fd.get(), d, n);
      if (k >= 0) return size_t(k);
      // A read interrupted by a signal is repeated; a result of 0 is the end of the file.
      if (errno != EINTR) return falha("read");
    }
  });
  fd.fechar();
  // Runs before either result is checked, so the upload is brought to an end even when reading
  // failed.
  auto fim = envio->terminar();
  if (!feitos) return std::unexpected(feitos.error());
  if (!fim) return std::unexpected(fim.error());
  // A file written to during the upload gives other references, and the result is false.
  return *feitos == blocos;
}
}  // namespace

// Takes sincTrava itself, so call it without the lock. The change is saved in the separate table
// before it leaves the queue: a crash between the two saves leaves it in both places instead of in
// neither.
void scSeparar(long long tamanho, const ScMud& mud) {
  const std::string chave = chaveDe(mud);
  {
    Travado t;
    if (t.mudou) return;
    auto q = scFila.find(chave);
    // The queue already holds another change of this record, whose size is not known yet.
    if (q == scFila.end() || q->second.h != mud.h) return;
    std::optional<ScGrande> antes;
    if (auto g = scGrandes.find(chave); g != scGrandes.end()) antes = g->second;
    ScGrande g;
    g.k = mud.k;
    g.id = mud.id;
    g.h = mud.h;
    g.tam = tamanho;
    g.em = textoRFC3339(relogio::agoraSistema(), false);
    if (antes) g.fora = antes->fora;
    scGrandes[chave] = g;
    if (auto r = scGravarGrandes(); !r) {
      // Puts the table in memory back as it was, since the save failed and the change stays in the
      // queue.
      if (antes) scGrandes[chave] = *antes;
      else scGrandes.erase(chave);
      logar("sincronização: não consegui separar uma mudança grande demais (fica na fila e tento de novo): {}",
            r.error().texto());
      return;
    }
    scFila.erase(q);
    (void)scGravarRegistros();
  }
  // Bytes to MiB: 1572864 / 1048576 = 1.5.
  const double mib = double(tamanho) / 1048576.0;
  logar("sincronização: uma mudança ({}) ficou com {:.1f} MiB cifrada, acima do lote de {} MiB; ficou separada neste "
        "computador e as outras seguem",
        mud.k, mib, scMaiorLoteSelado >> 20);
  relatar(std::string(relTipoPrograma), "sincronização",
          fmt::format("mudança grande demais para a sincronização ({}, {:.0f} MiB cifrada, lote de {} MiB): ficou "
                      "separada neste computador; as outras seguem",
                      mud.k, mib, scMaiorLoteSelado >> 20),
          "", "");
}

// Returns the changes that may be posted again, in their order. A file whose content still matches
// gets its blocks uploaded and stays; one that changed or left is dropped from the batch. An error
// means the upload or the bookkeeping failed, not that a file differs.
Resultado<std::vector<ScMud>> scReenviarBlocos(const std::shared_ptr<const cnSegredos>& seg,
                                               const std::vector<ScMud>& lote,
                                               const std::vector<std::string>& faltam) {
  const std::set<std::string> faltando(faltam.begin(), faltam.end());
  std::vector<ScMud> ficam;
  for (const auto& mud : lote) {
    std::optional<ScConteudo> c;
    if (mud.k == "_arq" && !scMudApaga(mud)) c = scConteudoDe(mud.v);
    // Anything but a file, a deletion, or a file with none of its blocks missing passes through
    // untouched.
    if (!c || std::none_of(c->b.begin(), c->b.end(), [&](const cnRef& b) { return faltando.contains(b.i); })) {
      ficam.push_back(mud);
      continue;
    }
    const std::string caminho = textoDoCaminho(caminhoFs(pastaDados()) / caminhoFs(mud.id).make_preferred());
    std::error_code ec;
    auto tamanho = std::filesystem::file_size(caminhoFs(caminho), ec);
    // The cheap size check comes first; contents are compared only when it passes.
    bool mesmo = !ec && (long long)tamanho == c->t && scMesmoConteudo(seg, caminho, c->b);
    if (mesmo) {
      auto r = reenviarArquivo(seg, caminho, c->b, faltando);
      if (!r) return std::unexpected(r.error());
      mesmo = *r;
    }
    if (mesmo) {
      logar("sincronização: blocos de um arquivo que faltavam no serviço foram mandados de novo");
      ficam.push_back(mud);
      continue;
    }
    if (auto r = largarArquivo(mud); !r) return std::unexpected(r.error());
  }
  return ficam;
}

ScFeito scEnviar(const std::shared_ptr<const cnSegredos>& seg) {
  ScFeito feito;
  // Returns the count so far along with the error, so batches accepted before it are still
  // reported.
  auto parar = [&](Erro e) {
    feito.erro = std::move(e);
    return feito;
  };
  std::deque<ScMud> resto;
  std::string computador;
  {
    Travado t;
    if (t.mudou) return parar(errScPastaMudou());
    // Works on a copy: changes queued while the batches travel are left for a later call.
    for (const auto& [chave, mud] : scFila) resto.push_back(mud);
    computador = cnLer().computador;
  }
  // Lowest h first; ties keep the queue's order.
  std::stable_sort(resto.begin(), resto.end(), [](const ScMud& a, const ScMud& b) { return a.h < b.h; });

  while (!resto.empty()) {
    ScLote lote;
    size_t total = 0;
    // The first change enters whatever its size, otherwise a large one would block the loop for
    // good. With a budget of 1000 and a cost of 100 per change, sizes 300, 400 and 200 add up to
    // 400, then 900; the third would make 1200 and waits for the next batch.
    while (!resto.empty() &&
           (lote.m.empty() || total + resto.front().v.size() + scCustoMudanca <= scOrcamentoLote)) {
      total += resto.front().v.size() + scCustoMudanca;
      lote.m.push_back(std::move(resto.front()));
      resto.pop_front();
    }
    {
      Travado t;
      if (t.mudou) return parar(errScPastaMudou());
      // The number is stored only after the batch is accepted, so a failed one does not use it up.
      lote.q = scEstado.num + 1;
    }

    // sealed small enough, halving a batch that is not
    auto selado = selar(*seg, computador, lote);
    while (selado && grandeDemais(*selado) && lote.m.size() > 1) {
      // A batch of 5 keeps its first 2 changes, and the other 3 return to the front of resto, so
      // the order holds. The move must come before the resize, which destroys them.
      const size_t metade = lote.m.size() / 2;
      resto.insert(resto.begin(), std::make_move_iterator(lote.m.begin() + long(metade)),
                   std::make_move_iterator(lote.m.end()));
      lote.m.resize(metade);
      selado = selar(*seg, computador, lote);
    }
    if (!selado) return parar(selado.error());
    // Only a single change can still be too large here. It is set aside and the loop goes on with
    // the rest.
    if (grandeDemais(*selado)) {
      scSeparar((long long)selado->tamanho, lote.m.front());
      continue;
    }

    json resposta;
    relogio::Instante enviadoEm;
    for (int reenvios = 0;;) {
      // Built again for each post, as the batch may have shrunk. If it did not, the same sealed
      // object goes out under the same id.
      json corpo = {{"blocos", scBlocosDoLote(lote.m)}, {"dados", base64Codificar(selado->objeto)}, {"id", selado->id}};
      enviadoEm = relogio::agoraSistema();
      auto r = scPedir("POST", "/api/sinc/lote", jsonCompacto(corpo), cabecalhosSinc(*seg), std::chrono::seconds(120),
                       &resposta);
      if (r) break;
      const cnErro* e = erroComo<cnErro>(r.error());
      // Only a 409 that names missing blocks is worth repeating; other errors end the round with
      // the batch still queued.
      if (!e || e->status != 409 || e->faltam.empty() || reenvios >= maxReenvios) return parar(r.error());
      ++reenvios;
      auto ficam = scReenviarBlocos(seg, lote.m, e->faltam);
      if (!ficam) return parar(ficam.error());
      if (ficam->empty()) {
        lote.m.clear();
        break;
      }
      if (ficam->size() < lote.m.size()) {
        lote.m = std::move(*ficam);
        // The old object still contains the dropped changes, so the rest is sealed anew and gets a
        // new id.
        selado = selar(*seg, computador, lote);
        if (!selado) return parar(selado.error());
      }
    }
    if (lote.m.empty()) continue;  // every change of the batch went back to the file scan
    if (falhaInjetada("sinc-enviar-depois-post")) return parar(Erro("falha de teste em sinc-enviar-depois-post"));

    // Fields missing from the answer leave these at zero or empty, and the steps below then skip
    // the clock and the position.
    long long seq = 0;
    std::string diario;
    long long agoraServico = 0;
    (void)membro(resposta, "seq", seq);
    (void)membro(resposta, "diario", diario);
    (void)membro(resposta, "agora", agoraServico);
    Travado t;
    if (t.mudou) return parar(errScPastaMudou());
    if (agoraServico > 0) scMedirRelogio(agoraServico, enviadoEm, relogio::agoraSistema());
    for (const auto& mud : lote.m) {
      const std::string chave = chaveDe(mud);
      // a newer local change of the record stays queued
      if (auto q = scFila.find(chave); q != scFila.end() && q->second.h == mud.h) scFila.erase(q);
      // An earlier change set aside as too large is settled once a later one of the same record
      // has been accepted.
      if (auto g = scGrandes.find(chave); g != scGrandes.end() && g->second.h < mud.h) scGrandeResolver(chave);
    }
    // Moves on only when this batch directly follows what is applied here. At 7, an answer of 8
    // moves it to 8; an answer of 10 leaves it at 7, because 8 and 9 have still to be read.
    if (seq == scEstado.seq + 1 && (diario.empty() || diario == scEstado.diario)) scEstado.seq = seq;
    // Never lowers the number, even if the state moved on during the post.
    scEstado.num = std::max(scEstado.num, lote.q);
    scEstado.enviada = textoRFC3339(relogio::agoraSistema(), false);
    (void)scGravarRegistros();
    feito.n += (long long)lote.m.size();
  }
  return feito;
}
