/*
 * Brings one stored version of the account's data back to this computer and makes its backup state
 * match. A request is checked in cnComecarRestauroConf, which opens the keys, picks a version and
 * hands a cnRestCtx to a background task. There cnRestaurarRodar repeats cnRestaurar while the
 * failure is a lack of network. Files first gather in a staging folder, and the data in use is
 * touched only after the whole version is there. Page and task meet in the cnRestauro state,
 * changed through cnRestMudar, whose lock also guards comecando and geracao.
 */
#include "backup/copia_nuvem_restaurar.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "backup/copia_nuvem_colocar.hpp"
#include "backup/copia_nuvem_comparar.hpp"
#include "backup/copia_nuvem_envio.hpp"
#include "backup/copia_nuvem_erros.hpp"
#include "backup/copia_nuvem_rotas.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/nuvem.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/descritor.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Time passed, wake-up and stop all return alike, so the caller must check the stop token itself
// afterwards.
std::function<void(std::chrono::seconds, Despertador&, std::stop_token)> cnRestEsperar =
    [](std::chrono::seconds d, Despertador& acordar, std::stop_token st) {
      (void)acordar.esperar(std::chrono::duration_cast<std::chrono::milliseconds>(d), st);
    };

namespace {
// Guarded by the restore lock (taken through cnRestMudar).
bool comecando = false;
// Number of the latest restore started. A task that wakes from its wait compares it with its own
// ctx.ger and gives up when a newer restore has taken over the state.
uint64_t geracao = 0;
// The one-slot wake-up of a waiting retry.
Despertador acordarRestauro;

const char* const msgEstacao =
    "Este computador está ligado a um computador base da clínica. Desligue-o da rede da clínica "
    "(Configurações → Rede da clínica) antes de trazer os dados da nuvem.";
const char* const msgEmAndamento = "a restauração já está em andamento";
const char* const msgSoTitular =
    "Só o titular da conta traz uma versão para todos os computadores. Nada foi trocado. Escolha \"Só neste "
    "computador\" ou peça ao titular.";
const char* const msgSinc =
    "Este computador sincroniza com os outros computadores da conta. Escolha se a versão trazida vale para "
    "todos eles ou só para este (a sincronização daqui é desligada antes).";
const char* const msgSenhaNaoAbre =
    "A senha de segurança (ou a chave de recuperação) não abre a cópia na nuvem. Confira e tente de novo.";
const char* const msgSemVersao = "A cópia na nuvem desta conta ainda não tem nenhuma versão completa.";
const char* const msgOutraConta =
    "outra conta abriu os dados neste computador; a restauração parou (nada foi trocado)";
const char* const msgDesligada =
    "A sincronização deste computador foi desligada: os outros computadores da conta continuam com os dados "
    "deles. Para voltar a sincronizar, ligue de novo em Configurações → Cópia de segurança: este computador "
    "volta a ficar com os dados dos outros, e o que for diferente aqui fica guardado à parte na pasta Nuvem "
    "(sinc-trocados).";
const char* const msgNaoConferiu =
    "Não deu para conferir agora qual computador faz a cópia na nuvem desta conta, então este não passou a "
    "fazer. Se este computador substitui o antigo, clique em Fazer a cópia por este computador.";
// Written into the staging folder before the first entry moves: from then on the files listed
// in ".feitos" may have left the staging folder, and the list is trusted as it stands.
const char* const marcaColocando = ".colocando";

// Packs an HTTP status and an optional short code into an Erro, so a refusal travels through
// Resultado like any other failure.
Erro recusa(int status, std::string msg, std::string codigo = "") {
  cnErro e;
  e.status = status;
  e.mensagem = std::move(msg);
  e.codigo = std::move(codigo);
  return erroCn(std::move(e));
}

// A hook that was not set counts as sync being off.
bool sincLigada() { return gancho::scLigada && gancho::scLigada(); }

// The name depends only on the version, so a later restore of the same version finds the files
// already staged. The id becomes part of a path, which is why it must have passed cnVersaoValida
// first.
std::string pastaPreparo(const cnRestCtx& ctx) { return ctx.dir + "/.restaurando-" + ctx.vid; }

// The same text is a line of ".feitos" and the file's path under the staging folder: root "tavik"
// and path "dados.json" give "tavik/dados.json".
std::string linhaDe(const cnArq& a) { return a.r + "/" + a.c; }

// The entries of ".feitos" that count: only whole lines (a torn last line could read as a shorter
// entry) whose staged file is there with its size, unless the placement had begun.
std::set<std::string> feitos(const std::string& preparo, const cnManifesto& m) {
  std::set<std::string> linhas, r;
  auto texto = lerArquivo(preparo + "/.feitos");
  if (!texto) return r;
  // "tavik/a\ntavik/b" with no final newline yields only "tavik/a"; the other file is simply
  // downloaded again.
  for (size_t i = 0;;) {
    size_t fim = texto->find('\n', i);
    if (fim == std::string::npos) break;
    linhas.insert(texto->substr(i, fim - i));
    i = fim + 1;
  }
  struct stat st {};
  const bool colocando = ::lstat((preparo + "/" + marcaColocando).c_str(), &st) == 0;
  // Going by the manifest drops lines that name no file of this version, and the set makes a line
  // written twice count once.
  for (const auto& a : m.arquivos) {
    std::string l = linhaDe(a);
    if (!linhas.contains(l)) continue;
    // Once the mark exists, a missing staged file still counts as done, since it may already be in
    // its final place. Before that, the size must match the manifest, and lstat keeps a link from
    // passing as the file.
    if (colocando || (::lstat((preparo + "/" + l).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == a.t))
      r.insert(l);
  }
  return r;
}

std::string msgGravarDisco(int e) {
  return fmt::format("não consegui gravar os arquivos baixados no disco: {}", textoErrno(e));
}

// Downloaded files, still open, waiting for one flush that makes many durable at once: a flush
// per file waits on the disk once per file, which is most of a restore's time.
class Gravacao {
 public:
  // Owns the open descriptor until the flushing thread has closed it.
  struct Pendente {
    Descritor arquivo;
    size_t i;  // its place in the queue of entries
  };
  // Waits while too many files are open.
  void entregar(Pendente p) {
    std::unique_lock g(mu_);
    // The limit covers the waiting queue only. While one batch of 128 is being flushed another 128
    // can gather, so about 256 descriptors may be open, plus one for each downloader.
    cabe_.wait(g, [&] { return fila_.size() < maxAbertos; });
    fila_.push_back(std::move(p));
    tem_.notify_one();
  }
  // Call it only after the last entregar: the consumer leaves at the first empty batch, and a file
  // delivered later would never be flushed or recorded.
  void encerrar() {
    std::lock_guard g(mu_);
    fim_ = true;
    tem_.notify_one();
  }
  // What came since the last call; empty once every file came.
  std::vector<Pendente> tirar() {
    std::unique_lock g(mu_);
    // After encerrar a queue that still holds files is handed out first, so an empty result means
    // both closed and drained.
    tem_.wait(g, [&] { return !fila_.empty() || fim_; });
    std::vector<Pendente> r = std::move(fila_);
    // A moved-from vector has no promised content, so it is cleared before it is used again.
    // Several downloaders may be waiting for room, hence notify_all below.
    fila_.clear();
    cabe_.notify_all();
    return r;
  }

 private:
  static constexpr size_t maxAbertos = 128;
  std::mutex mu_;
  std::condition_variable tem_, cabe_;
  std::vector<Pendente> fila_;
  bool fim_ = false;
};

// The four downloaders over the queued entries, in manifest order; the first failure wins. A
// file lost or damaged at the service stops nothing: it is named in Perdidos, the others still
// come, and the loss first in manifest order is the outcome when nothing else failed. A file
// enters ".feitos" only after its bytes are on the disk, so a resumed restore trusts no file cut
// by a crash; each flush takes every file that came meanwhile.
Resultado<void> baixarTudo(std::stop_token st, const cnRestCtx& ctx, const std::string& preparo,
                           const std::vector<const cnArq*>& fila) {
  // Append mode keeps the lines of earlier attempts, which is what lets a restore go on from where
  // it stopped.
  Descritor feitosFd(::open((preparo + "/.feitos").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!feitosFd) return falha(fmt::format("não consegui gravar o progresso da restauração: {}", textoErrno(errno)));
  std::atomic<size_t> proximo{0};
  std::mutex erroMu;
  std::optional<Erro> primeiro;
  // Each loss keeps its place in the queue, because the downloaders finish in no fixed order. It
  // shares erroMu with primeiro.
  std::vector<std::pair<size_t, Erro>> perdidos;
  Gravacao gravacao;
  auto falhou = [&](Erro e) {
    std::lock_guard g(erroMu);
    if (!primeiro) primeiro = std::move(e);
  };
  // Losses named by an earlier attempt may come through this time, so the page's list starts
  // empty.
  cnRestMudar([](cnRestauro& s) { s.Perdidos.clear(); });
  auto trabalhar = [&] {
    // The atomic counter gives each index to one thread. With 3 entries, 0, 1 and 2 are handed out
    // and each of the four threads leaves on its own number from 3 up.
    for (size_t i; (i = proximo++) < fila.size();) {
      {
        std::lock_guard g(erroMu);
        // After a failure the remaining indexes are used up without downloading, which ends the
        // loop quickly in each thread.
        if (primeiro) continue;
      }
      const cnArq& a = *fila[i];
      // the staged name may be on the disk before its bytes: only ".feitos" says the file is whole
      auto p = cnBaixarArquivoTmp(st, *ctx.seg, preparo, a.r, a.c, a.t, a.m, a.b, false);
      Resultado<void> r = p ? cnPorNoLugar(*p) : std::unexpected(p.error());
      if (r) {
        // Blocks while the queue is full, so downloads slow down to the pace of the disk.
        gravacao.entregar({std::move(p->arquivo), i});
        continue;
      }
      // Does not set primeiro, so the other files keep coming.
      if (cnEPerdido(r.error())) {
        std::lock_guard g(erroMu);
        perdidos.emplace_back(i, r.error());
      } else {
        falhou(r.error());
      }
    }
  };
  auto gravar = [&] {
    // every file that came is flushed and recorded, even after a failure: a retry goes on from it
    for (auto lote = gravacao.tirar(); !lote.empty(); lote = gravacao.tirar()) {
      std::vector<int> fds;
      for (const auto& p : lote) fds.push_back(p.arquivo.get());
      // errno is read at once, before the closes below can change it.
      int e = sincronizarArquivos(fds) == 0 ? 0 : errno;
      std::string linhas;
      for (auto& p : lote) {
        // Closing can also report a failed write, so its result counts. The loop goes on after an
        // error, which leaves no descriptor of the batch open.
        if (int c = p.arquivo.fechar(); c != 0 && e == 0) e = c;
        linhas += linhaDe(*fila[p.i]) + "\n";
      }
      // One failure leaves the whole batch out of ".feitos": it cannot be told here which file is
      // whole, so a retry fetches all of them again.
      if (e != 0) {
        falhou(Erro(msgGravarDisco(e)));
        continue;
      }
      // Comes after the flush on purpose: a line lost in a crash costs one more download, while a
      // line written too early would vouch for a cut file.
      if (auto w = escreverTudo(feitosFd.get(), linhas, ".feitos"); !w) {
        falhou(w.error());
        continue;
      }
      // Counts recorded files, not downloaded ones, so the page's number agrees with what a
      // resumed restore would find.
      cnRestMudar([n = int64_t(lote.size())](cnRestauro& s) { s.Prontos += n; });
    }
  };
  {
    // The scopes set the order of the joins. The inner block ends when the four downloaders are
    // done, then encerrar lets the writer finish, and only then is the writer joined. Without
    // encerrar before that join, the writer would wait forever.
    std::jthread gravador(gravar);
    {
      std::vector<std::jthread> baixadores;
      for (int i = 0; i < 4; ++i) baixadores.emplace_back(trabalhar);
    }
    gravacao.encerrar();
  }
  // The threads are joined by now, so primeiro and perdidos are read without the lock.
  if (int e = feitosFd.fechar(); e != 0 && !primeiro)
    primeiro = Erro(fmt::format("não consegui gravar o progresso da restauração: {}", textoErrno(e)));
  std::sort(perdidos.begin(), perdidos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> nomes;
  for (const auto& [i, porque] : perdidos) {
    nomes.push_back(linhaDe(*fila[i]));
    logar("restaurar da nuvem: {} não dá para trazer: {}", nomes.back(), porque.msg);
  }
  cnRestMudar([&](cnRestauro& s) { s.Perdidos = nomes; });
  // A general failure goes before a loss. If the network dropped and one file was also lost, the
  // caller sees the network error and tries again instead of ending on the loss.
  if (primeiro) return std::unexpected(*primeiro);
  if (!perdidos.empty()) return std::unexpected(perdidos.front().second);
  return {};
}

// Keeps the backup run and the sync round's scan of the data folder away while entries move.
class Segurar {
 public:
  // Asks for the turn every 100 ms until it is free; a stop request during the wait ends it with
  // the cancelled error.
  Resultado<void> tomar(std::stop_token st) {
    while (!cnTomarVez())
      if (!dormir(st, 100ms)) return std::unexpected(erroCancelado());
    // Set only once the turn is really held, so the destructor after a cancelled wait does not
    // release a turn that belongs to another run.
    vez_ = true;
    if (gancho::scSegurarVarredura) soltar_ = gancho::scSegurarVarredura();
    return {};
  }
  ~Segurar() {
    // Releases in the reverse order of taking: the scan hold first, then the turn.
    if (soltar_) soltar_();
    if (vez_) cnLargarVez();
  }

 private:
  bool vez_ = false;
  std::function<void()> soltar_;
};

// The wording follows the count: 1 gives "1 paciente cadastrado ... sairia", 3 gives "3 pacientes
// cadastrados ... sairiam".
std::string textoQuantos(int64_t n) {
  return "Nada foi trocado. " + (n == 1 ? std::string("1 paciente") : std::to_string(n) + " pacientes") +
         (n == 1 ? " cadastrado" : " cadastrados") + " depois desta versão" + (n == 1 ? " sairia" : " sairiam") +
         " de todos os computadores da conta, e isso não foi confirmado. Traga os dados de novo para ver e "
         "confirmar.";
}

// The ids of the service's version list, newest first.
Resultado<std::vector<std::string>> idsDasVersoes() {
  json resp;
  if (auto r = cnPedirInsistindoCtx(paradaDoPrograma(), "GET", "/api/nuvem/versoes", std::nullopt, {}, &resp, 60s);
      !r)
    return std::unexpected(r.error());
  std::vector<std::string> ids;
  // An answer without a "lista" array gives an empty list, which the caller reports as no complete
  // version yet.
  if (auto l = resp.find("lista"); resp.is_object() && l != resp.end() && l->is_array())
    for (const auto& v : *l) {
      std::string id;
      if (v.is_object()) membroTolerante(v, "id", id);
      // An entry that is not an object keeps its place as an empty id, and the caller's
      // cnVersaoValida test decides what to do with it.
      ids.push_back(std::move(id));
    }
  return ids;
}

// Tells whether the version holds the main data file; a version may consist of other files only.
bool temDados(const cnManifesto& m) {
  for (const auto& a : m.arquivos)
    if (a.r == "tavik" && a.c == "dados.json") return true;
  return false;
}
}  // namespace

std::chrono::seconds cnEsperaRestauro(int vez) {
  if (vez < 0) vez = 0;
  // The waits run 10, 20, 40 and 80 seconds, then 120, since 160 would pass the limit. Returning
  // early also keeps the shift small however many retries there were.
  if (vez >= 4) return 120s;
  return std::min(std::chrono::seconds(10 << vez), 120s);
}

std::string cnTextoErroRestauro(const Erro& e, bool semRede, std::chrono::seconds espera) {
  if (!semRede) return cnTextoErro(e);
  const int64_t s = espera.count();
  // Minutes are rounded down: 40 s reads "em 40 segundos", 80 s "em 1 minuto" and 120 s "em 2
  // minutos".
  std::string quando = s < 60 ? fmt::format("em {} segundos", s)
                              : fmt::format("em {} minuto{}", s / 60, s >= 120 ? "s" : "");
  // A failure treated as lack of network may still carry an answer from the service, and then its
  // own text is shown instead of the advice to check the internet.
  if (auto f = erroComo<cnFalhaServico>(e)) {
    std::string t = cnTextoServico(f->status, f->mensagem);
    // Only a plain ASCII letter is raised; a first letter with an accent takes several bytes in
    // UTF-8 and stays as it is.
    if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') t[0] = char(t[0] - 'a' + 'A');
    return t + ". O Tavik tenta de novo sozinho " + quando + " e continua de onde parou.";
  }
  return "Sem conexão com a nuvem do Tavik (confira a internet deste computador). O Tavik tenta de novo sozinho " +
         quando + " e continua de onde parou.";
}

std::string cnMsgContinuaOutro(const cnEstadoServico& s) {
  std::string r = "A cópia na nuvem desta conta continua sendo feita pelo computador " +
                  (s.BaseNome.empty() ? std::string("outro computador") : s.BaseNome) + ", que continua mandando cópias";
  // The date is shown in local time and left out when the service's text does not parse.
  if (auto t = lerRFC3339(s.Ultima)) {
    DataHora d = localDe(*t);
    r += fmt::format(" (a última em {:02}/{:02}/{:04} às {:02}:{:02})", d.dia, d.mes, d.ano, d.hora, d.minuto);
  }
  return r + ". Se aquele computador não vai mais ser usado, clique em Fazer a cópia por este computador.";
}

// Everything that can be refused early is refused here, so a wrong password or a missing choice is
// the answer to the request itself. The data files are fetched later, by the task.
Resultado<void> cnComecarRestauroConf(const std::string& segredo, const std::string& versao,
                                      const std::string& sinc, int64_t somem) {
  if (gancho::papel && gancho::papel() == "estacao") return falha(msgEstacao);
  bool ocupado = false;
  // Test and claim happen in one step under the lock. Rodando is set only after several requests
  // to the service, so without comecando two starts could both get through in between.
  cnRestMudar([&](cnRestauro& s) {
    ocupado = s.Rodando || comecando;
    if (!ocupado) comecando = true;
  });
  if (ocupado) return falha(msgEmAndamento);
  // Drops the claim on each way out below. It is created only after the busy check, so a refused
  // second request does not clear the claim of the first.
  struct Liberar {
    ~Liberar() {
      cnRestMudar([](cnRestauro&) { comecando = false; });
    }
  } liberar;

  if (sinc == "todos") {
    if (gancho::loginTitular && !gancho::loginTitular()) return std::unexpected(recusa(403, msgSoTitular, "so-titular"));
  } else if (!sinc.empty() && sinc != "desligar") {
    return std::unexpected(recusa(400, "escolha inválida"));
  }
  if (sinc.empty() && sincLigada()) return std::unexpected(recusa(409, msgSinc, "sinc"));

  auto k = cnBaixarChaves(paradaDoPrograma());
  if (!k) return std::unexpected(k.error());
  // The trimmed text is tried first, which accepts a pasted key with stray spaces; the text as
  // typed comes next, for a password that really begins or ends with one.
  auto dk = k->abrir(aparado(segredo));
  if (!dk) dk = k->abrir(segredo);
  if (!dk) return std::unexpected(recusa(400, msgSenhaNaoAbre));
  auto seg = cnDerivarSegredos(*dk);
  if (!seg) return std::unexpected(seg.error());

  std::string vid = versao;
  std::optional<cnManifesto> man;
  if (vid.empty()) {
    auto ids = idsDasVersoes();
    if (!ids) return std::unexpected(ids.error());
    if (ids->empty()) return std::unexpected(recusa(404, msgSemVersao));
    // Stands if the loop below stops at once on an id of the wrong form; the check after it then
    // refuses that id.
    vid = ids->front();
    // a version whose manifest is lost or damaged is passed over: the older ones stay restorable
    std::optional<Erro> perda;
    // Looks at the ten newest at most. Say v5 has a damaged manifest, v4 lacks dados.json and v3
    // has it: v5 is logged and skipped, v4 is kept in reserve, and v3 replaces it.
    for (size_t i = 0; i < ids->size() && i < 10 && cnVersaoValida((*ids)[i]); ++i) {
      auto m = cnBaixarManifesto(paradaDoPrograma(), **seg, (*ids)[i]);
      if (!m && cnEPerdido(m.error())) {
        logar("restaurar da nuvem: a versão {} ficou de fora: {}", (*ids)[i], m.error().msg);
        if (!perda) perda = m.error();
        continue;
      }
      // Other failures end the search. Passing over them would bring an older version merely
      // because the network dropped for a moment.
      if (!m) return std::unexpected(m.error());
      // The newest readable manifest is the reserve, used when none of those examined has
      // dados.json. It is copied, not moved, because temDados still reads *m below.
      if (!man) {
        vid = (*ids)[i];
        man = *m;
      }
      if (!temDados(*m)) continue;
      if ((*ids)[i] != vid) {
        logar("restaurar da nuvem: a versão mais nova não tem os dados do Tavik; trazendo {}", (*ids)[i]);
        vid = (*ids)[i];
        man = std::move(*m);
      }
      break;
    }
    if (!man && perda) return std::unexpected(*perda);
  }
  if (!cnVersaoValida(vid)) return falha("versão inválida");
  // A version the caller named arrives here without a manifest and is fetched as asked, with no
  // falling back to an older one.
  if (!man) {
    auto m = cnBaixarManifesto(paradaDoPrograma(), **seg, vid);
    if (!m) return std::unexpected(m.error());
    man = std::move(*m);
  }

  cnRestCtx ctx{*dk, *seg, *k, std::move(*man), vid, sinc, somem, pastaDados(), 0, 0};
  const int64_t arquivos = int64_t(ctx.man.arquivos.size());
  cnRestMudar([&](cnRestauro& s) {
    ocupado = s.Rodando;
    if (ocupado) return;
    // The new number and the fresh state are set in one step under the lock, so an older task
    // waiting to retry sees that it was replaced and leaves this state alone.
    ctx.ger = ++geracao;
    s = cnRestauro{};
    s.Rodando = true;
    s.Fase = "Baixando";
    s.Versao = vid;
    s.Arquivos = arquivos;
  });
  if (ocupado) return falha(msgEmAndamento);
  // The task takes ctx over, so nothing after this may use it. When the task is refused, Rodando
  // has to be undone, or each later start would be told that a restore is already going on.
  if (!emSegundoPlano("restaurar da nuvem", [ctx = std::move(ctx)](std::stop_token st) mutable {
        cnRestaurarRodar(st, std::move(ctx));
      })) {
    cnRestMudar([](cnRestauro& s) {
      s.Rodando = false;
      s.Erro = "o Tavik está fechando; a restauração não começou";
    });
    return falha("o Tavik está fechando; a restauração não começou");
  }
  return {};
}

void cnRestaurarRodar(std::stop_token st, cnRestCtx ctx) {
  for (;;) {
    auto r = cnRestaurar(st, ctx);
    // once another account's folder is open, whatever failed (a request without the new sign-in,
    // a file of the other folder) failed because of the switch
    if (!r && pastaDados() != ctx.dir) r = falha(msgOutraConta);
    const auto espera = cnEsperaRestauro(ctx.vez);
    // Only this kind of failure is retried; the others end the task and wait for a new request.
    const bool semRede = !r && erroComo<errSemRede>(r.error()) != nullptr;
    const std::string texto = r ? "" : cnTextoErroRestauro(r.error(), semRede, espera);
    const std::string proxima = semRede ? textoRFC3339(relogio::agoraSistema() + espera, false) : "";
    cnRestMudar([&](cnRestauro& s) {
      // Also false during the wait for a retry, so the user can start another restore meanwhile.
      // Proxima, filled only for a lack of network, is what marks the wait.
      s.Rodando = false;
      s.Proxima.clear();
      if (!r) {
        s.Erro = texto;
        s.Proxima = proxima;
        return;
      }
      s.Pronto = true;
      s.Fase = "Pronto";
      s.Erro.clear();
      s.Avisos = r->avisos;
      s.Base = r->base;
      s.BaseNome = r->baseNome;
    });
    if (r) {
      logar("restaurar da nuvem: pronto ({} arquivos)", ctx.man.arquivos.size());
      return;
    }
    logar("restaurar da nuvem: {}", texto);
    if (!semRede) return;
    cnRestEsperar(espera, acordarRestauro, st);
    if (st.stop_requested()) return;
    const std::string aberta = pastaDados();
    bool segue = false;
    cnRestMudar([&](cnRestauro& s) {
      // The retry goes on only if this is still the latest restore, none is running, finished or
      // starting, and the same account folder is open. Rodando is set in the same locked step, so
      // no new start can slip in between.
      segue = geracao == ctx.ger && !s.Rodando && !s.Pronto && !comecando && aberta == ctx.dir;
      if (!segue) {
        // the state is still this restore's: it must not promise a retry that will not come
        if (geracao == ctx.ger && !s.Rodando && !comecando) {
          s.Proxima.clear();
          if (aberta != ctx.dir) s.Erro = msgOutraConta;
        }
        return;
      }
      s.Rodando = true;
      s.Proxima.clear();
      s.Fase = "Baixando";
    });
    if (!segue) return;
    ++ctx.vez;
    logar("restaurar da nuvem: tentando de novo sozinho");
  }
}

// Can be run again from the top after a failure: the staging folder and ".feitos" carry the
// progress, and the rest is worked out anew.
Resultado<cnRestFim> cnRestaurar(std::stop_token st, const cnRestCtx& ctx) {
  if (pastaDados() != ctx.dir) return falha(msgOutraConta);
  const std::string preparo = pastaPreparo(ctx);
  // A folder that already exists is the leftover of an earlier attempt, and its files are used.
  if (::mkdir(preparo.c_str(), 0700) != 0 && errno != EEXIST)
    return falha(fmt::format("não consegui criar a pasta da restauração: {}", textoErrno(errno)));
  const auto prontos = feitos(preparo, ctx.man);
  std::vector<const cnArq*> fila;
  int64_t total = 0, feito = 0;
  // Five files of 10 bytes with two already staged give a Total of 50, a Feito of 20, a Prontos of
  // 2 and a queue of three.
  for (const auto& a : ctx.man.arquivos) {
    total += a.t;
    if (prontos.contains(linhaDe(a)))
      feito += a.t;
    else
      fila.push_back(&a);
  }
  const int64_t nProntos = int64_t(ctx.man.arquivos.size() - fila.size());
  cnRestMudar([&](cnRestauro& s) {
    s.Total = total;
    s.Feito = feito;
    s.Prontos = nProntos;
  });
  if (auto r = baixarTudo(st, ctx, preparo, fila); !r) return std::unexpected(r.error());

  json resp;
  std::optional<cnEstadoServico> servico;
  // A failed answer does not stop the restore; it leaves servico empty, and the choice of base
  // further down handles that case.
  if (cnPedirInsistindoCtx(paradaDoPrograma(), "GET", "/api/nuvem/estado", std::nullopt, {}, &resp, 60s))
    servico = cnEstadoServicoDe(resp);

  // The download can take long and another account may have been opened meanwhile, so both the
  // folder and the open database are compared with the restore's own before anything is replaced.
  if (pastaDados() != ctx.dir) return falha(msgOutraConta);
  auto banco = bancoAberto();
  if (banco->pasta != ctx.dir) return falha(msgOutraConta);
  // Held until this function returns, so it also covers the new cache and backup state written
  // after the placement.
  Segurar segurar;
  if (auto r = segurar.tomar(st); !r) return std::unexpected(r.error());

  // Done before any entry moves, so that the restored data is not offered to the other computers,
  // which are to keep theirs.
  if (ctx.sinc == "desligar" && sincLigada()) {
    if (!gancho::scDesligar) return falha("não consegui desligar a sincronização deste computador");
    if (auto r = gancho::scDesligar(); !r) return std::unexpected(r.error());
  }
  if (ctx.sinc == "todos") {
    if (auto novo = lerArquivo(preparo + "/tavik/dados.json")) {
      // Counted again just before the placement, because patients may have been added since the
      // user confirmed. With somem 2, a count of 3 is refused with code "somem", while 2 or fewer
      // go on.
      int64_t n = cnPacientesSoAqui(lerDados(*banco).value_or(""), *novo);
      if (n > ctx.somem) return std::unexpected(recusa(409, textoQuantos(n), "somem"));
    }
  }

  // from the mark on ".feitos" is trusted as it stands: every staged file and name must be on disk
  if (sincronizarDiscoDe(preparo) != 0) return falha(msgGravarDisco(errno));
  // The file is empty; its presence alone changes how feitos reads the list on a later attempt.
  if (auto r = escreverAtomico(preparo + "/" + marcaColocando, ""); !r) return std::unexpected(r.error());
  cnRestMudar([](cnRestauro& s) { s.Fase = "Colocando no lugar"; });
  auto avisos = cnColocarNoLugar(*banco, preparo, ctx.sinc == "todos", ctx.man);
  if (!avisos) return std::unexpected(avisos.error());
  if (ctx.sinc == "desligar") avisos->push_back(msgDesligada);
  if (ctx.sinc == "todos") avisos->push_back(std::string(msgDiferencasParaTodos));

  auto chave = cnGuardarChave(ctx.dk);
  if (!chave) return std::unexpected(chave.error());
  const std::string conta = cnContaDaPasta();

  // Rebuilt from the manifest with each file's size, time and blocks, under keys such as "tavik/"
  // plus the path. dados.json and the files of other roots get no entry.
  cnCache cache;
  for (const auto& a : ctx.man.arquivos)
    if (a.r == "tavik" && a.c != "dados.json") cache["tavik/" + a.c] = cnCacheArq{a.t, a.m, a.b};
  {
    std::lock_guard g(cnTrava);
    if (auto r = cnGravarCache(cache); !r) return std::unexpected(r.error());
    if (auto r = gravarJSON(pastaNuvem() + "/chaves.json", cnChavesJSON(ctx.k)); !r) return std::unexpected(r.error());
  }

  cnRestFim fim;
  fim.avisos = std::move(*avisos);
  std::string parada;
  bool assumir = false;
  // Three outcomes: with no answer, the backup here stays paused with a note; with no base, this
  // computer as base or an inactive one, it makes the backups; with another active base, it stays
  // paused and names that computer.
  if (!servico) {
    parada = msgNaoConferiu;
  } else if (!servico->TemBase || servico->Base || !cnBaseAtivoSt(*servico)) {
    fim.base = true;
    assumir = servico->outroBase();
  } else {
    parada = cnMsgContinuaOutro(*servico);
    fim.baseNome = servico->BaseNome.empty() ? "outro computador" : servico->BaseNome;
    fim.avisos.push_back("A cópia na nuvem continua sendo feita pelo computador " + fim.baseNome +
                         ". Se este computador substitui aquele, vá em Configurações → Cópia de segurança e "
                         "clique em Fazer a cópia por este computador.");
  }
  // The restored version becomes this computer's last copy, and errors, notices and pending
  // repairs of the earlier state are dropped, as they spoke of data that has been replaced.
  cnMudar([&](cnEstado& e) {
    e.ligada = true;
    e.conta = conta;
    e.chave = *chave;
    e.ultima = ctx.man.criado;
    e.versao = ctx.vid;
    e.parada = parada;
    e.assumirPendente = assumir;
    e.erro.clear();
    e.conferida.clear();
    e.chavesPendentes.clear();
    e.aviso.clear();
    e.reparar = false;
  });
  // assumirPendente is already saved, so a failure here is only logged and does not turn a
  // finished restore into a failed one.
  if (assumir)
    if (auto r = cnAssumir(ctx.seg, false); !r)
      logar("restaurar da nuvem: este computador vira o base na próxima cópia: {}", cnTextoErro(r.error()));

  std::error_code ec;
  // Comes last because removing the folder gives up the chance to resume. A failure only leaves
  // files behind, so it is logged and the restore still succeeds.
  fs::remove_all(caminhoFs(preparo), ec);
  if (ec) logar("restaurar da nuvem: a pasta {} ficou: {}", textoDoCaminho(caminhoFs(preparo).filename()), ec.message());
  return fim;
}

namespace {
void versoesRota(Pedido&, Resposta& r) {
  json resp;
  if (auto x = cnPedirCtx(paradaDoPrograma(), "GET", "/api/nuvem/versoes", std::nullopt, {}, &resp, 60s); !x)
    return cnResponderErro(r, x.error());
  jsonResp(r, 200, resp);
}

void restaurarRota(Pedido& p, Resposta& r) {
  if (p.metodo() == "GET") return jsonResp(r, 200, cnRestauroJSON(cnRestLer()));
  if (p.metodo() != "POST") return textoResp(r, 405, "use GET ou POST");
  auto corpo = p.corpo(4096);
  if (!corpo) return textoResp(r, 400, "pedido inválido");
  json j = json::object();
  // A blank body counts as an empty object, which leaves the three texts empty and allows the
  // wake-up below.
  if (!aparar(*corpo).empty()) {
    auto d = jsonDecodificar(*corpo);
    if (!d || !d->is_object()) return textoResp(r, 400, "pedido inválido");
    j = std::move(*d);
  }
  std::string segredo, versao, sinc;
  int64_t somem = 0;
  if (!membroSemCaixa(j, "segredo", segredo) || !membroSemCaixa(j, "versao", versao) ||
      !membroSemCaixa(j, "sinc", sinc) || !membroSemCaixa(j, "somem", somem))
    return textoResp(r, 400, "pedido inválido");
  // With no password, version or choice while a retry is waiting, the request means "try now": the
  // sleeping task is woken instead of a second restore being started.
  if (segredo.empty() && versao.empty() && sinc.empty() && !cnRestLer().Proxima.empty()) {
    acordarRestauro.acordar();
    return jsonResp(r, 200, json{{"ok", true}});
  }
  // a negative count would refuse even a version that removes no one
  if (auto x = cnComecarRestauroConf(segredo, versao, sinc, std::max<int64_t>(somem, 0)); !x)
    return cnResponderErro(r, x.error());
  // Says only that the restore has started; its outcome is read by polling with GET.
  jsonResp(r, 200, json{{"ok", true}});
}
}  // namespace

void copiaNuvemRestaurarRotas(Roteador& r) {
  r.registrar("/sistema/nuvem/versoes", versoesRota);
  r.registrar("/sistema/nuvem/restaurar", restaurarRota);
}
