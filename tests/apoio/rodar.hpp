#pragma once
// Runs a real tool (python3, openssl, ...) with an argument vector, no shell, and keeps its
// standard output; standard error goes to the test's own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/apoio/processo.hpp"

namespace apoio {

struct Saida {
  int status = -1;  // exit status; -1 when the tool could not start or was killed
  std::string texto;
};

inline Saida rodar(const std::vector<std::string>& args) {
  Saida s;
  int canos[2];
  if (::pipe2(canos, O_CLOEXEC) != 0) return s;
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, canos[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int r = ::posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  ::close(canos[1]);
  if (r == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(canos[0], buf, sizeof buf)) > 0) s.texto.append(buf, size_t(n));
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (WIFEXITED(st)) s.status = WEXITSTATUS(st);
  }
  ::close(canos[0]);
  return s;
}

// SHA-256 of the bytes as 64 hexadecimal digits, as the openssl tool computes it, apart from our
// code.
inline std::string sha256DoOpenssl(const std::string& dados) {
  std::string arq = pastaTemporaria("sha256") + "/dados";
  std::ofstream(arq, std::ios::binary) << dados;
  return rodar({"openssl", "dgst", "-sha256", "-r", arq}).texto.substr(0, 64);
}

// Debian's interpreter, whose packages (python3-cryptography, python3-argon2) the tests use,
// even when another python3 comes first on the PATH.
inline std::string python3() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace apoio
