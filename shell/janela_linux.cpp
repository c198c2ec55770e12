// Linux: the browser on the PATH; a profile's lock names the process that owns it, and closing a
// window is asking that process to end. The address never goes on the command line (other users
// can read it): the browser is started on a 0600 page in the base folder that forwards to it.
#include "shell/janela.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/arquivo.hpp"
#include "plataforma/avisar.hpp"
#include "shell/bandeja.hpp"
#include "base/config.hpp"
#include "shell/ganchos.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "plataforma/processo.hpp"
#include "base/resposta.hpp"
#include "plataforma/segredo.hpp"
#include "base/texto.hpp"
#include "base/tarefas.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
const char* tipos[] = {"edge", "chrome", "chromium"};

// The tracked browser and its exit signal. The signal is closed under the lock before the
// process is reaped, so a process id read while it is open still belongs to our child.
struct Sinal {
  bool fechado = false;
};
std::mutex travaProcesso;
std::condition_variable_any mudou;
pid_t rastreado = 0;
std::shared_ptr<Sinal> sinalRastreado;

// file:// address of an absolute path
std::string urlDeArquivo(const std::string& caminho) { return "file://" + codificarURL(caminho, "/"); }

// The page the browser is started on: it holds the address with the session secret and goes
// there at once, leaving no entry of its own in the history.
Resultado<std::string> paginaDeAbertura(const std::string& url, const std::string& base) {
  std::string arq = (fs::absolute(fs::path(base)) / "janela.html").string();
  std::string html =
      "<!doctype html><meta charset=\"utf-8\"><title>Tavik</title><script>location.replace(" +
      jsonCompacto(json(url)) + ")</script>\n";
  if (auto r = escreverAtomico(arq, html); !r) return std::unexpected(r.error());
  return urlDeArquivo(arq);
}

bool vivo(pid_t pid) {
  auto stat = lerArquivo("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  auto fecha = stat->rfind(')');
  return fecha != std::string::npos && fecha + 2 < stat->size() && (*stat)[fecha + 2] != 'Z';
}

void fecharSinal(const std::shared_ptr<Sinal>& s) {
  {
    std::lock_guard g(travaProcesso);
    s->fechado = true;
  }
  mudou.notify_all();
}
}  // namespace

Navegador navegador() {
  std::string lancador = envOu("TAVIK_NAVEGADOR", "");
  if (!lancador.empty()) {
    std::string exe = acharNoPath(lancador);
    return {exe, exe.empty() ? "" : "chromium"};
  }
  static const std::pair<const char*, const char*> candidatos[] = {
      {"microsoft-edge-stable", "edge"}, {"microsoft-edge", "edge"},       {"google-chrome-stable", "chrome"},
      {"google-chrome", "chrome"},       {"chromium", "chromium"},         {"chromium-browser", "chromium"}};
  for (auto& [nome, tipo] : candidatos)
    if (auto exe = acharNoPath(nome); !exe.empty()) return {exe, tipo};
  return {};
}

void abrirJanela(const std::string& url, const std::string& base) {
  auto nav = navegador();
  if (nav.executavel.empty()) {
    logar("janela: sem Edge nem Chrome; o Tavik não abre no navegador padrão");
    return avisarSemNavegador();
  }
  if (!temTela()) return logar("janela: sem tela gráfica neste computador; a janela não foi aberta");
  std::string perfil = (fs::absolute(fs::path(base)) / ("Perfil-" + nav.tipo)).string();
  garantirAceleracao(perfil);
  auto pagina = paginaDeAbertura(url, base);
  if (!pagina) {
    logar("janela: o navegador não abriu: {}", pagina.error().msg);
    return avisarSemNavegador();
  }
  auto pid = iniciarProcesso(argumentosDoNavegador(nav.executavel, *pagina, perfil));
  if (!pid) {
    logar("janela: o navegador não abriu: {}", pid.error().msg);
    return avisarSemNavegador();
  }
  barraAcompanhar(base);
  janelaAcompanhar(*pid);
}

void janelaAcompanhar(pid_t processo) {
  auto sinal = std::make_shared<Sinal>();
  {
    std::lock_guard g(travaProcesso);
    if (!sinalRastreado || sinalRastreado->fechado) {
      rastreado = processo;
      sinalRastreado = sinal;
    }
  }
  emSegundoPlano("janela", [processo, sinal](std::stop_token st) {
    if (!esperarFilho(processo, st, false)) return;
    fecharSinal(sinal);
    ::waitpid(processo, nullptr, 0);
  });
}

void janelaReabrir() {
  pid_t pid;
  std::shared_ptr<Sinal> sinal;
  {
    std::lock_guard g(travaProcesso);
    pid = rastreado;
    sinal = sinalRastreado;
  }
  emSegundoPlano("janela", [pid, sinal](std::stop_token st) {
    if (sinal) {
      std::unique_lock g(travaProcesso);
      if (!mudou.wait_for(g, st, 20s, [&] { return sinal->fechado; }) && pid > 0 && !st.stop_requested()) {
        logar("janela: navegador (PID {}) continuou aberto; encerrando para reabrir", pid);
        ::kill(pid, SIGKILL);
        mudou.wait_for(g, st, 10s, [&] { return sinal->fechado; });
      }
    }
    if (dormir(st, 800ms) && gancho::pastaPerfil) abrirJanela(urlDaJanela(), gancho::pastaPerfil());
  });
}

pid_t pidDoPerfil(const std::string& perfil) {
  std::error_code ec;
  std::string alvo = fs::read_symlink(fs::path(perfil) / "SingletonLock", ec).string();
  auto traco = alvo.rfind('-');
  if (ec || traco == std::string::npos) return 0;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  if (alvo.substr(0, traco) != host) return 0;
  pid_t pid = 0;
  try {
    pid = std::stoi(alvo.substr(traco + 1));
  } catch (const std::exception&) {
    return 0;
  }
  // a stale lock may name a process id that now belongs to someone else
  auto cmd = lerArquivo("/proc/" + std::to_string(pid) + "/cmdline");
  std::string esperado = std::string("--user-data-dir=") + perfil + '\0';
  if (pid <= 0 || !cmd || cmd->find(esperado) == std::string::npos || !vivo(pid)) return 0;
  return pid;
}

std::set<pid_t> pidsDoTavik(const std::string& base) {
  std::set<pid_t> ids;
  {
    std::lock_guard g(travaProcesso);
    if (sinalRastreado && !sinalRastreado->fechado) ids.insert(rastreado);
  }
  for (const char* t : tipos)
    if (pid_t p = pidDoPerfil((fs::absolute(fs::path(base)) / (std::string("Perfil-") + t)).string()))
      ids.insert(p);
  return ids;
}

std::vector<Janela> janelasDoTavik(const std::set<pid_t>& ids) {
  std::vector<Janela> r;
  for (pid_t p : ids)
    if (vivo(p)) r.push_back(Janela(p));
  return r;
}

void janelasFechar(const std::string& base) {
  auto ids = pidsDoTavik(base);
  size_t primeiras = 0, restam = 0;
  for (int passo = 0; passo < 50; ++passo) {
    auto abertas = janelasDoTavik(ids);
    if (passo == 0) primeiras = abertas.size();
    restam = abertas.size();
    if (abertas.empty()) break;
    if (passo % 10 == 0)
      for (Janela p : abertas) ::kill(pid_t(p), SIGTERM);
    std::this_thread::sleep_for(100ms);
  }
  if (primeiras == 0) return;
  if (restam > 0) {
    logar("sair: {} janela(s) do Tavik não fecharam", restam);
  } else {
    logar("sair: {} janela(s) do Tavik fechada(s)", primeiras);
  }
  std::this_thread::sleep_for(700ms);
}
