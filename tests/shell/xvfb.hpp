#pragma once
// An Xvfb screen of its own for a test, on a display number the server picks.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

struct Xvfb {
  pid_t pid = -1;
  std::string tela;  // ":N"
  // Two servers started at once may pick the same display and the loser exits: try again.
  bool iniciar() {
    for (int tentativa = 0; tentativa < 5; ++tentativa) {
      if (iniciarUmaVez()) {
        ::usleep(300 * 1000);
        if (estado().empty()) return true;
      }
      parar();
    }
    return false;
  }
  bool iniciarUmaVez() {
    int tubo[2];
    if (::pipe(tubo) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::close(tubo[0]);
      int nulo = ::open("/dev/null", O_WRONLY);
      ::dup2(nulo, 1);
      ::dup2(nulo, 2);
      std::string fd = std::to_string(tubo[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1440x900x24", "-nolisten", "tcp", nullptr);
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
