#pragma once
// An Xvfb screen of its own for a test, on a display number of its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

struct Xvfb {
  pid_t pid = -1;
  std::string tela;  // ":N"
  std::string relato;  // what the servers that did not start said, for the failure message
  // A number taken by another server makes ours exit: try another. Random numbers far above the
  // low ones every server that picks its own display probes keep clear of the other tests that
  // run on this machine at the same time.
  bool iniciar() {
    for (int tentativa = 0; tentativa < 5; ++tentativa) {
      int saida = ::memfd_create("xvfb", MFD_CLOEXEC);
      if (iniciarUmaVez(saida)) {
        ::usleep(300 * 1000);
        if (estado().empty()) {
          ::close(saida);
          return true;
        }
      }
      parar();
      relato += "tentativa " + std::to_string(tentativa + 1) + ": " + lido(saida) + "\n";
      ::close(saida);
    }
    return false;
  }
  // The server's own words; nothing left on disk.
  static std::string lido(int fd) {
    std::string t(4096, '\0');
    ssize_t n = fd < 0 ? -1 : ::pread(fd, t.data(), t.size(), 0);
    t.resize(n > 0 ? size_t(n) : 0);
    return t;
  }
  bool iniciarUmaVez(int saida) {
    static std::mt19937 gerador{std::random_device{}()};
    std::string numero = ":" + std::to_string(std::uniform_int_distribution(1000, 30000)(gerador));
    int tubo[2];
    if (::pipe(tubo) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::close(tubo[0]);
      int nulo = ::open("/dev/null", O_WRONLY);
      ::dup2(nulo, 1);
      ::dup2(saida >= 0 ? saida : nulo, 2);
      std::string fd = std::to_string(tubo[1]);
      // -noreset: like a desktop's server, it does not start over each time its last client leaves
      // (the test's probes come and go while the browser connects)
      ::execlp("Xvfb", "Xvfb", numero.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1440x900x24", "-nolisten",
               "tcp", "-noreset", nullptr);
      ::_exit(127);
    }
    ::close(tubo[1]);
    char buf[16] = {};
    ssize_t n = ::read(tubo[0], buf, sizeof buf - 1);
    ::close(tubo[0]);
    if (n <= 0) return false;
    tela = ":" + std::to_string(std::atoi(buf));
    return true;
  }
  // For failure messages: a screen that went away explains a missing window.
  std::string estado() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) return "";
    pid = -1;  // reaped: never signal that number again
    return "o Xvfb do teste parou\n";
  }
  void parar() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  ~Xvfb() { parar(); }
};
