/*
 * Chooses the data folder from the signed-in account, the saved migration record and the clinic
 * data lying in the base folder, then switches the process to it. pcDecidir builds a PcEstado and
 * moves data only while it holds "Contas/.trava"; pcAplicar publishes that state and calls the
 * hooks of the other subsystems around the change. Sign-in, sign-out and the user's answer hold
 * pcDecisaoTrava while they read the state and act on it. A process that has opened one account's
 * folder does not open another's in place: it asks for a restart.
 */
#include "data/pasta_decidir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "data/antes_das_contas.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"
#include "plataforma/encerrar.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "plataforma/segredo.hpp"
#include "base/tarefas.hpp"

namespace fs = std::filesystem;

namespace {
std::mutex pcDecisaoTrava;
std::string pcContaQueSaiu;  // the account whose folder this process closed last; pcDecisaoTrava

std::string semConta(const std::string& base) { return textoDoCaminho(caminhoFs(base) / "Contas" / "(sem conta)"); }

// Opens "Contas/.trava" and takes the kernel's lock on it without waiting. The kernel lets go when
// the holder dies, so a lock file left by a crash is simply taken; a live holder keeps it however
// old the file is. -1 when another process holds it.
int travarArquivo(const std::string& arq) {
  // Goes round again when the path was removed or replaced between the open and the flock. A lock
  // on an unlinked file excludes nobody, because the next process would create a new file under
  // the same name and lock that one.
  for (;;) {
    // through base's opener: on Windows the holder can then remove the file it still holds
    int fd = abrirArquivo(arq, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return -1;
    }
    (void)::fchmod(fd, 0600);  // a file left by someone else keeps no wider mode
    // the holder before removes the file while it still holds the lock: ours must be the one named
    if (ehOArquivo(fd, arq)) return fd;
    ::close(fd);
  }
}

// Mode 2 after a decision: the account folder, marked and with an earlier move completed.
void abrirConta(PcEstado& e, const std::string& conta, pcMigracao& m, bool presa, bool moverFalhou) {
  e.modo = 2;
  e.conta = conta;
  e.legado = m.dono == conta;
  if (moverFalhou && e.legado) {
    e.pasta = e.perfil = e.base;  // the account works on the data where it lies
    return;
  }
  e.pasta = e.perfil = pcPastaDaConta(e.base, conta);
  // Without "Contas/.trava" the folder is only named: no marker is written and no unfinished move
  // is resumed.
  if (presa) {
    (void)pcMarcar(e.pasta, conta);
    if (e.legado) pcRetomar(e.base, e.pasta, m);
  }
  if (!e.legado) return;
  std::error_code ec;
  // One "perfil-" item present in the base and absent from the account folder is enough to point
  // e.perfil at the base; e.pasta stays with the account.
  for (const auto& n : m.naBase)
    if (pcNaoCritico(n) && fs::exists(fs::symlink_status(caminhoFs(e.base) / caminhoFs(n), ec)) &&
        !fs::exists(fs::symlink_status(caminhoFs(e.pasta) / caminhoFs(n), ec))) {
      e.perfil = e.base;  // the window's profile stayed behind
      break;
    }
}
}  // namespace

bool pcReiniciando() { return reinicioPedido().load() != 0; }

PcTrava pcTravar(const std::string& base) {
  fs::path contas = caminhoFs(base) / "Contas";
  (void)criarPasta(textoDoCaminho(contas));
  std::string arq = textoDoCaminho(contas / ".trava");
  std::string pid = std::to_string(::getpid());
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    if (int fd = travarArquivo(arq); fd >= 0) {
      // The old text must go first: writing "678" over "12345" would leave "67845", and soltar
      // would then not recognise the file as its own and would leave it behind. A failure here is
      // only logged, since the kernel's lock is already held.
      Resultado<void> anotado =
          ::ftruncate(fd, 0) == 0 ? escreverTudo(fd, pid, arq) : falha("ftruncate " + arq + ": " + textoErrno(errno));
      if (!anotado) logar("contas: não consegui anotar este processo em Contas/.trava: {}", anotado.error().msg);
      // the lock goes with the descriptor: at soltar, or when the release is dropped unused
      struct Descritor {
        int fd;
        ~Descritor() {
          if (fd >= 0) ::close(fd);
        }
      };
      // std::function needs a copyable callable, so the descriptor is shared: copies of soltar act
      // on the same one and it is closed once.
      auto dono = std::make_shared<Descritor>(fd);
      return {[arq, pid, dono] {
                if (dono->fd < 0) return;
                // removed while still held, so nobody takes a file that is about to go
                auto lido = lerArquivo(arq);
                if (lido && *lido == pid) (void)apagarArquivo(arq);
                ::close(dono->fd);
                // Makes a second soltar do nothing and keeps the destructor from closing a number
                // the system may have given to another file by then.
                dono->fd = -1;
              },
              true};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  logar("contas: a pasta de dados está ocupada por outro Tavik; seguindo sem mudar nada");
  return {[] {}, false};
}

PcEstado pcDecidir(const std::string& base, bool travar, bool tentarSinc) {
  PcEstado e;
  e.base = base;
  if (!gancho::nuvemServidor || gancho::nuvemServidor().empty()) {
    e.modo = 1;
    e.pasta = e.perfil = base;
    return e;
  }
  PcConta registro = pcLerConta(base);
  // A record with a malformed id or no token counts as signed out, so conta stays empty and no
  // folder is named after it.
  bool entrou = contaIdValido(registro.conta) && !registro.token.empty();
  std::string conta = entrou ? registro.conta : "";

  PcTrava trava = travar ? pcTravar(base) : PcTrava{};
  // Releases the lock on every return below. With travar false the PcTrava is empty, hence the
  // test before the call.
  struct Soltar {
    PcTrava& t;
    ~Soltar() {
      if (t.soltar) t.soltar();
    }
  } soltar{trava};
  bool presa = trava.presa;

  // Read after the lock is taken, so a move another process has just finished is already in the
  // record.
  pcMigracao m = pcLerMigracao(base);
  // The hand-back comes before the base folder is listed, so that data returned to it takes part
  // in the decision below.
  if (!m.devolver.empty() && presa) pcDevolver(base, m);

  bool moverFalhou = false;
  if (auto itens = pcItensDaClinica(base); !itens.empty()) {
    std::string dono = m.dono, pista = m.pista;
    if (dono.empty()) {
      dono = pcPistaNuvem(base);
      pista = "nuvem";
    }
    // A refusal rules out the sync clue, the question and the taking of an empty base; an owner
    // already recorded or found by the cloud clue still counts.
    bool recusou = std::find(m.recusaram.begin(), m.recusaram.end(), conta) != m.recusaram.end();
    if (dono.empty() && entrou && tentarSinc && !recusou && pcPistaSinc(base, registro)) {
      dono = conta;
      pista = "sinc";
    }
    int64_t pacientes = 0;
    bool contados = false;
    if (dono.empty() && entrou && !recusou) {
      pacientes = pcPacientes(base);
      contados = true;
      std::string oQue = pcOQueHa(base);
      if (pacientes == 0 && oQue.empty()) {
        dono = conta;
        pista = "entrou";
      } else {
        // Zero means no question, so data without patients is marked -1. With 12 patients pergunta
        // and semDono are both 12; with none but something in oQue they are -1 and 0.
        e.pergunta = pacientes == 0 ? -1 : pacientes;
        e.oQue = oQue;
      }
    }
    // Without the lock nothing is moved and moverFalhou stays false, so abrirConta still names the
    // account's own folder.
    if (!dono.empty() && presa) moverFalhou = !pcMigrar(base, dono, pista, itens, m);
    if (!dono.empty()) {
      e.pergunta = 0;
    } else {
      int64_t n = e.pergunta != 0 ? e.pergunta : contados ? pacientes : pcPacientes(base);
      e.semDono = std::max<int64_t>(n, 0);
    }
  }

  if (!entrou || e.pergunta != 0) {
    e.modo = 3;
    e.motivo = entrou ? "pergunta" : "entrar";
    // The account is kept with the question, so that the answer and the account-state reply can be
    // tied to whoever was asked.
    e.conta = entrou ? conta : "";
    e.pasta = e.perfil = semConta(base);
    return e;
  }
  abrirConta(e, conta, m, presa, moverFalhou);
  return e;
}

void pcAplicar(PcEstado novo) {
  PcEstado atual = pcEstadoCopia();
  bool muda = novo.pasta != atual.pasta;
  std::function<void()> soltarTolvi;
  if (muda && gancho::tolviTravarTroca) soltarTolvi = gancho::tolviTravarTroca();
  if (muda && !atual.pasta.empty() && gancho::gaAoTrocarPasta) gancho::gaAoTrocarPasta(atual.pasta, atual.modo == 2);

  // the store's lock first: a save in flight ends in the folder it was bound to before anyone can
  // see the new folder, and a save still waiting finds its store closed
  std::string anotada;
  bancoTrocarPasta([&] {
    std::unique_lock g(pcEstadoTrava);
    anotada = pcEstado.pasta;
    pcEstado = novo;
  });
  // Compared with the folder read under the lock at the moment of the change; the copy taken at
  // the top may have been out of date by then.
  bool trocou = novo.pasta != anotada;
  if (trocou) {
    if (gancho::scEsquecer) gancho::scEsquecer();
    if (gancho::cnEsquecerAssinatura) gancho::cnEsquecerAssinatura();
  }
  if (novo.modo == 2) logar("contas: pasta de dados da conta aberta");
  if (novo.modo == 3) logar("contas: sem conta aberta ({})", novo.motivo);
  if (novo.modo == 2 && gancho::apagarEsquecerConta) gancho::apagarEsquecerConta(novo.base, novo.conta);
  // Mode 3 is left out: "(sem conta)" is not the folder of any account.
  if (trocou && (novo.modo == 1 || novo.modo == 2) && gancho::cnConferirEstragados)
    gancho::cnConferirEstragados();
  if (soltarTolvi) soltarTolvi();
}

void pcAbrirNaHora(PcEstado novo) {
  pcAplicar(std::move(novo));
  if (gancho::aoAbrirConta) gancho::aoAbrirConta();
}

void contaPastaIniciar(const std::string& base, bool travar) { pcAplicar(pcDecidir(base, travar, travar)); }

PcAposEntrar contaPastaAposEntrar(const std::string& conta) {
  std::lock_guard g(pcDecisaoTrava);
  PcEstado e = pcEstadoCopia();
  if (e.modo == 2) {
    if (conta == e.conta) return {};
    if (gancho::gaAoTrocarPasta) gancho::gaAoTrocarPasta(e.pasta, true);
    contaPastaReiniciar();
    return {"reiniciar"};
  }
  if (e.modo != 3) return {};
  PcEstado novo = pcDecidir(e.base, true, true);
  if (novo.modo != 3) {
    // After account A was closed here, A signing in again opens at once, while B causes a restart.
    // The new state is then not applied, though pcDecidir may already have moved data on disk.
    if (!pcContaQueSaiu.empty() && pcContaQueSaiu != conta) {
      contaPastaReiniciar();
      return {"reiniciar"};
    }
    pcAbrirNaHora(std::move(novo));
    return {"abrir"};
  }
  pcAplicar(novo);
  if (novo.motivo == "pergunta") return {"pergunta", novo.pergunta};
  return {};
}

bool contaPastaFecharTrocando(bool renovar) {
  std::lock_guard g(pcDecisaoTrava);
  PcEstado e = pcEstadoCopia();
  if (e.modo != 2) return false;
  // Decides without the lock and without the sync clue, so signing out never moves data. Any mode
  // but 3 means the sign-in record still holds, and the folder stays open.
  PcEstado novo = pcDecidir(e.base, false, false);
  if (novo.modo != 3) {
    logar("contas: saiu da conta, mas o login continua valendo; a pasta fica como está");
    return false;
  }
  pcAplicar(std::move(novo));
  // e was copied before the switch, so it still names the account and folder being left, here and
  // in segredoRenovar.
  pcContaQueSaiu = e.conta;
  if (renovar) segredoRenovar(e.pasta);
  if (gancho::aoSairDaConta) gancho::aoSairDaConta(renovar);
  return true;
}

void contaPastaReiniciar() {
  int antes = 0;
  // Only the change from 0 to 1 schedules the restart; later calls find 1 and return.
  if (!reinicioPedido().compare_exchange_strong(antes, 1)) return;
  logar("contas: outra conta entrou neste computador; reiniciando para abrir a pasta dela");
  emSegundoPlano("contas", [](std::stop_token st) {
    if (dormir(st, std::chrono::milliseconds(700))) encerrarLaco();
  });
}

Resultado<PcAposEntrar> contaPastaResponder(bool sim, bool confirmado) {
  std::string conta;
  {
    // The block has to end before contaPastaAposEntrar is called, because that function takes this
    // same non-recursive mutex.
    std::lock_guard g(pcDecisaoTrava);
    PcEstado e = pcEstadoCopia();
    if (e.modo != 3 || e.motivo != "pergunta" || e.conta.empty())
      return falha("não há pergunta sobre os dados deste computador");
    if (sim && !confirmado) {
      Erro x("confirme antes: os dados de antes das contas vão ficar com esta conta");
      x.detalhe = errConfirmarAntigos{e.pergunta, e.oQue};
      return std::unexpected(std::move(x));
    }
    pcMigracao m = pcLerMigracao(e.base);
    // An owner already on record is never replaced by the answer.
    if (sim && m.dono.empty()) {
      m.dono = e.conta;
      m.pista = "resposta";
      m.em = textoRFC3339(relogio::agoraSistema(), false);
    }
    if (!sim && std::find(m.recusaram.begin(), m.recusaram.end(), e.conta) == m.recusaram.end())
      m.recusaram.push_back(e.conta);
    // Saved before the next decision, which reads the record from disk again and would otherwise
    // ask the same question.
    if (auto r = pcGravarMigracao(e.base, m); !r) return std::unexpected(r.error());
    logar("contas: resposta sobre os pacientes de antes das contas: {}", sim);
    conta = e.conta;
  }
  return contaPastaAposEntrar(conta);
}

Resultado<void> contaPastaDevolver() {
  std::lock_guard g(pcDecisaoTrava);
  PcResposta r = pcRespondeuSim();
  if (!r.respondeu)
    return falha("os dados abertos não vieram de uma resposta na pergunta dos dados de antes das contas");
  if (!r.devolver)
    return falha(
        "Estes dados já foram para a cópia na nuvem ou para a sincronização desta conta (ou elas estão "
        "ligadas neste computador), então devolvê-los daqui deixaria os outros computadores e a nuvem "
        "diferentes. Nada foi mudado. Desligue a cópia na nuvem e a sincronização só se o suporte do "
        "Tavik orientar: fale com ele para separar os dados das duas clínicas sem apagar nada.");
  PcEstado e = pcEstadoCopia();
  pcMigracao m = pcLerMigracao(e.base);
  // Only the wish is recorded here. The data goes back in pcDecidir after the restart, once that
  // run holds "Contas/.trava".
  m.devolver = e.conta;
  if (auto w = pcGravarMigracao(e.base, m); !w) return w;
  logar("contas: a conta aberta disse que os dados de antes das contas não são dela; voltam para a pasta "
        "do computador ao reabrir");
  contaPastaReiniciar();
  return {};
}

void pcNovaVida() {
  std::lock_guard g(pcDecisaoTrava);
  pcContaQueSaiu.clear();
  // Left at 1, it would make contaPastaReiniciar ignore each later request.
  reinicioPedido() = 0;
}
