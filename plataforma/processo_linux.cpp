/*
 * Starts child programs and collects how they end. Every start goes through iniciar, which
 * resolves the program, prepares the child's descriptors and signals in Atributos, and spawns it.
 * From there the paths part: iniciarProcesso leaves the child to its caller, iniciarDesligado
 * gives it to a background task that polls, and the two executar functions hold one end of a pipe
 * and block until the child exits. Those two must close their copy of the child's end after the
 * spawn, or the end of the stream would not show.
 */
#include "plataforma/processo.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "base/texto.hpp"
#include "base/descritor.hpp"
#include "base/tarefas.hpp"

extern char** environ;

namespace {
bool executavel(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Owns the spawn attributes and file actions, which must outlive the posix_spawn call. A
// descriptor of -1 means no redirection; with both at -1 the child inherits 0, 1 and 2.
struct Atributos {
  posix_spawnattr_t a;
  posix_spawn_file_actions_t f;
  Atributos(bool novaSessao, int saida, int entrada = -1, const std::string& pasta = "") {
    posix_spawnattr_init(&a);
    posix_spawn_file_actions_init(&f);
    if (!pasta.empty()) posix_spawn_file_actions_addchdir_np(&f, pasta.c_str());
    sigset_t vazio, padrao;
    sigemptyset(&vazio);
    sigemptyset(&padrao);
    sigaddset(&padrao, SIGPIPE);  // the program ignores it; children get the default back
    // An empty mask, because a child would otherwise inherit the signals blocked in the calling
    // thread.
    posix_spawnattr_setsigmask(&a, &vazio);
    posix_spawnattr_setsigdefault(&a, &padrao);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (novaSessao) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&a, flags);
    if (saida >= 0) {
      // Standard input comes from /dev/null, so a child that reads it gets the end of file at once
      // instead of waiting on ours.
      posix_spawn_file_actions_addopen(&f, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_adddup2(&f, saida, 1);
      posix_spawn_file_actions_adddup2(&f, saida, 2);
    }
    if (entrada >= 0) {
      posix_spawn_file_actions_adddup2(&f, entrada, 0);
      posix_spawn_file_actions_addopen(&f, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&f, 2, "/dev/null", O_WRONLY, 0);
    }
    // File actions run in the order added, so this must stay last: it closes the pipe's original
    // descriptor after dup2 has copied it to 0, 1 or 2.
    posix_spawn_file_actions_addclosefrom_np(&f, 3);
  }
  ~Atributos() {
    posix_spawnattr_destroy(&a);
    posix_spawn_file_actions_destroy(&f);
  }
};

Resultado<pid_t> iniciar(const std::vector<std::string>& argv, bool novaSessao, int saida, int entrada = -1,
                         const std::string& pasta = "") {
  if (argv.empty()) return falha(TipoErro::entrada, "nenhum programa para iniciar");
  std::string exe = acharNoPath(argv[0]);
  if (exe.empty()) return falha(TipoErro::naoExiste, "exec: \"" + argv[0] + "\": programa não encontrado");
  std::vector<char*> v;
  // posix_spawn wants char* but does not write to the strings; the pointers stay valid because
  // argv outlives the call.
  for (auto& s : argv) v.push_back(const_cast<char*>(s.c_str()));
  v.push_back(nullptr);
  Atributos at(novaSessao, saida, entrada, pasta);
  pid_t pid = 0;
  int e = ::posix_spawn(&pid, exe.c_str(), &at.f, &at.a, v.data(), environ);
  // posix_spawn returns the error number itself instead of setting errno.
  if (e != 0) return falha("fork/exec " + exe + ": " + textoErrno(e));
  return pid;
}
}  // namespace

std::string acharNoPath(const std::string& nome) {
  if (nome.empty()) return "";
  if (nome.find('/') != std::string::npos) return executavel(nome) ? nome : "";
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t i = 0;
  // For "/a:/b", i goes 0, 3, then 6, which is past the size of 5 and ends the loop.
  while (i <= p.size()) {
    size_t f = p.find(':', i);
    if (f == std::string::npos) f = p.size();
    std::string pasta = p.substr(i, f - i);
    // an empty entry means the current folder: never looked at
    if (!pasta.empty() && executavel(pasta + "/" + nome)) return pasta + "/" + nome;
    i = f + 1;
  }
  return "";
}

Resultado<pid_t> iniciarProcesso(const std::vector<std::string>& argv) { return iniciar(argv, false, -1); }

Resultado<void> iniciarDesligado(const std::vector<std::string>& argv, const std::string& pasta) {
  auto pid = iniciar(argv, true, -1, -1, pasta);
  if (!pid) return std::unexpected(pid.error());
  // a program that is closing leaves it to the system
  emSegundoPlano("processo", [p = *pid](std::stop_token st) { esperarFilho(p, st, true); });
  return {};
}

bool esperarFilho(pid_t pid, std::stop_token st, bool colher) {
  for (;;) {
    siginfo_t info{};
    // WNOHANG makes this a poll, repeated every 100 ms so that a stop request is noticed; WNOWAIT
    // leaves the exit status for a later wait.
    int r = ::waitid(P_PID, pid_t(pid), &info, WEXITED | WNOHANG | (colher ? 0 : WNOWAIT));
    // With no exit to report, waitid also returns 0 but leaves si_pid at the zero set above.
    if (r == 0 && info.si_pid == pid) return true;
    if (r != 0 && errno != EINTR) return true;  // not our child, or already reaped
    if (!dormir(st, std::chrono::milliseconds(100))) return false;
  }
}

Resultado<std::string> executar(const std::vector<std::string>& argv) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return falha("pipe: " + textoErrno(errno));
  Descritor leitura(tubo[0]), escrita(tubo[1]);
  auto pid = iniciar(argv, false, escrita.get());
  escrita.fechar();  // the child's copy alone keeps the pipe open
  if (!pid) return std::unexpected(pid.error());
  std::string saida;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(leitura.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the cap of 1 MiB, checked before each append, output is still read but dropped: a child
    // facing a full pipe would block and never exit.
    if (saida.size() < (1u << 20)) saida.append(buf, size_t(n));
  }
  leitura.fechar();
  int st = 0;
  // Reading ends when every copy of the write end is closed; the exit status still has to be
  // collected here, which also reaps the child.
  while (::waitpid(*pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return saida;
  std::string porque = WIFEXITED(st) ? "exit status " + std::to_string(WEXITSTATUS(st))
                                     : "signal: " + std::to_string(WTERMSIG(st));
  return falha(porque + ": " + aparado(saida));
}

Resultado<void> executarComEntrada(const std::vector<std::string>& argv, std::string_view entrada) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return falha("pipe: " + textoErrno(errno));
  Descritor leitura(tubo[0]), escrita(tubo[1]);
  auto pid = iniciar(argv, false, -1, leitura.get());
  leitura.fechar();
  if (!pid) return std::unexpected(pid.error());
  // a child that stops reading closes its end: the write fails instead of blocking forever
  (void)escreverTudo(escrita.get(), entrada, argv[0]);
  // The child sees the end of its input only once this closes; waiting first could leave both
  // sides waiting forever.
  escrita.fechar();
  int st = 0;
  while (::waitpid(*pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return {};
  return falha(WIFEXITED(st) ? "exit status " + std::to_string(WEXITSTATUS(st))
                             : "signal: " + std::to_string(WTERMSIG(st)));
}

Resultado<void> reabrirPrograma() {
  // The link is followed in the child before its exec, while it still runs this program's image,
  // so it names this executable.
  auto r = iniciarDesligado({"/proc/self/exe", "--reaberto"});
  if (r) {
    logar("reabrindo o Tavik");
  } else {
    logar("reabrir: {}", r.error().msg);
  }
  return r;
}
