#pragma once
// Starts the real program in a folder of its own on a free port, for tests over HTTP.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/soquete.hpp"
#include "tests/apoio/pasta_execucao.hpp"
#include "base/soquete_sistema.hpp"

extern char** environ;

namespace apoio {

inline int portaLivre() {
  // the kernel's choice of an ephemeral port, released at once
  auto s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  int p = ntohs(a.sin_port);
  soqueteFechar(uintptr_t(s));
  return p;
}

// In blocks: files under /proc tell no size, and a stream copy is slow for big logs under the
// sanitizers.
inline std::string lerTudo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::string r;
  char bloco[1 << 16];
  while (f.read(bloco, sizeof bloco) || f.gcount() > 0) r.append(bloco, size_t(f.gcount()));
  return r;
}

// Every file under the folder, whole, one after another: to look for a text anywhere in it.
inline std::string tudoSob(const std::string& pasta) {
  std::string r;
  for (const auto& e : std::filesystem::recursive_directory_iterator(pasta))
    if (e.is_regular_file()) r += lerTudo(e.path().string());
  return r;
}

// Every wait of a test is for an event; its limit only catches a hang. A loaded machine or a
// sanitizer build slows a sound program down many times over, so no limit is below this.
inline constexpr std::chrono::milliseconds limiteDeTravamento = std::chrono::minutes(2);

// Asks again every 25 ms until the condition holds; false when it did not within the limit.
inline bool esperar(const std::function<bool()>& condicao, std::chrono::milliseconds limite = limiteDeTravamento) {
  auto fim = std::chrono::steady_clock::now() + std::max(limite, limiteDeTravamento);
  for (;;) {
    if (condicao()) return true;
    if (std::chrono::steady_clock::now() >= fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Starts a stand-in server (args[0] and its options) that prints the address it listens on as
// its first line, "... 127.0.0.1:<port>/"; its errors go to the file erros when one is named.
// The port, or 0 when it did not start; pid is set when it was spawned.
inline int iniciarFalso(std::vector<std::string> args, pid_t& pid, const std::string& erros = "") {
  int saida[2];
  if (::pipe2(saida, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, saida[1], 1);
  if (!erros.empty()) posix_spawn_file_actions_addopen(&acoes, 2, erros.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  ::close(saida[1]);
  std::string linha;
  char c;
  pollfd p{};
  p.fd = saida[0];  // a SOCKET on Windows: braces would narrow
  p.events = POLLIN;
  while (rc == 0 && ::poll(&p, 1, int(limiteDeTravamento.count())) > 0 && ::read(saida[0], &c, 1) == 1 && c != '\n') linha += c;
  ::close(saida[0]);
  auto dois = linha.rfind(':');
  if (rc != 0 || dois == std::string::npos) return 0;
  return std::max(0, std::atoi(linha.c_str() + dois + 1));
}

struct Tavik {
  std::string local;  // LOCALAPPDATA
  int porta = 0;
  pid_t pid = -1;
  int estadoFinal = -1;  // the wait status, once esperarFim saw the process end

  std::string base() const { return local + "/Tavik"; }
  std::string log() const { return lerTudo(base() + "/tavik.log"); }
  // The session secret wherever the account-folder decision put it: the newest "sessao.chave".
  std::string segredo() const {
    std::filesystem::path achado;
    std::filesystem::file_time_type quando{};
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(base(), ec)) {
      if (e.path().filename() != "sessao.chave") continue;
      auto t = std::filesystem::last_write_time(e.path(), ec);
      if (achado.empty() || t > quando) achado = e.path(), quando = t;
    }
    return achado.empty() ? "" : lerTudo(achado.string());
  }

  // Starts the program with extra environment; waits for "Tavik iniciado em".
  bool iniciar(std::map<std::string, std::string> extra = {}, std::vector<std::string> args = {}) {
    if (local.empty()) local = pastaTemporaria("tavik");
    // The free port the kernel named can be taken by another process before the program binds it:
    // then another is chosen. A port the test set stays, as a taken one may be what it tests.
    const bool escolhida = !porta;
    for (int vez = 0; vez < 5; ++vez) {
      if (escolhida) porta = portaLivre();
      if (lancar(extra, args)) return true;
      if (!escolhida || vivo() || !portaTomada()) return false;
      iniciados().esquecer(pid);
      pid = -1;
    }
    return false;
  }

  bool vivo() {
    int st;
    return pid > 0 && ::waitpid(pid, &st, WNOHANG) == 0;
  }

 private:
  bool lancar(std::map<std::string, std::string> extra, std::vector<std::string> args) {
    // no real browser window unless a test asks for a display
    if (!extra.contains("DISPLAY")) extra["DISPLAY"] = "";
    if (!extra.contains("WAYLAND_DISPLAY")) extra["WAYLAND_DISPLAY"] = "";
    extra["LOCALAPPDATA"] = local;
    extra["TAVIK_PORTA"] = std::to_string(porta);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (!extra.contains(s.substr(0, s.find('=')))) env.push_back(s);
    }
    for (auto& [k, v] : extra) env.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string bin = TAVIK_BIN;
    argv.push_back(bin.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // a program that starts itself again leaves its new process to us, not to the system's init
    static const bool herdeiro = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)herdeiro;
    if (::posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
    iniciados().anotar(pid);
    bool iniciado = false;
    esperar([&] { return (iniciado = log().find("Tavik iniciado em") != std::string::npos) || !vivo(); });
    return iniciado;
  }

  // The program's own words when its port was not free.
  bool portaTomada() const {
    const std::string n = std::to_string(porta), l = log();
    return l.find("outro programa respondeu na porta " + n + " ") != std::string::npos ||
           l.find("a porta " + n + " deste computador") != std::string::npos;
  }

 public:

  // Waits for the process to end by itself; false on time-out (a hang).
  bool esperarFim(std::chrono::milliseconds limite = limiteDeTravamento) {
    auto fim = std::chrono::steady_clock::now() + std::max(limite, limiteDeTravamento);
    while (std::chrono::steady_clock::now() < fim) {
      int st;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        iniciados().esquecer(pid);
        pid = -1;
        estadoFinal = st;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  ~Tavik() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      iniciados().esquecer(pid);
    }
    // the processes it started itself again came to us when their parent ended; a killed one
    // starts nothing more
    while (encerrarReabertos()) {
    }
  }

 private:
  // Kills and reaps the children of this test binary that run in this program's folder (read in
  // their environment); false when there was none.
  bool encerrarReabertos() const {
    if (local.empty()) return false;
    const std::string marca = "LOCALAPPDATA=" + local;
    bool algum = false;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string nome = e.path().filename().string();
      if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = lerTudo(e.path().string() + "/stat");
      auto fim = stat.rfind(')');
      if (fim == std::string::npos) continue;
      int ppid = 0;
      char estado = 0;
      if (std::sscanf(stat.c_str() + fim + 1, " %c %d", &estado, &ppid) != 2 || ppid != ::getpid()) continue;
      pid_t filho = std::stoi(nome);
      // the environment of a process that ended is empty
      const std::string ambiente = std::string(1, '\0') + lerTudo(e.path().string() + "/environ");
      if (iniciados().contem(filho) || ambiente.find('\0' + marca + '\0') == std::string::npos) continue;
      ::kill(filho, SIGKILL);
      ::waitpid(filho, nullptr, 0);
      algum = true;
    }
    return algum;
  }
  // The processes started as a Tavik of a test, not yet reaped; tests start programs from several
  // threads at once.
  struct Iniciados {
    std::mutex m;
    std::set<pid_t> s;
    void anotar(pid_t p) {
      std::lock_guard g(m);
      s.insert(p);
    }
    void esquecer(pid_t p) {
      std::lock_guard g(m);
      s.erase(p);
    }
    bool contem(pid_t p) {
      std::lock_guard g(m);
      return s.contains(p);
    }
  };
  static Iniciados& iniciados() {
    static Iniciados i;
    return i;
  }
};

}  // namespace apoio
