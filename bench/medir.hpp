#pragma once
// Timing helpers the benchmarks share: wall time of a code span or of a whole process, and medians.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/apoio/pasta_execucao.hpp"

extern char** environ;

inline double segundosDesde(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 0 when nothing was measured, so a skipped benchmark prints zeros instead of crashing.
inline double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Wall time in milliseconds of a whole process with its output thrown away. A failed run ends the
// benchmark: a ratio against a tool that did not do its work would mean nothing.
inline double tempo(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto inicio = std::chrono::steady_clock::now();
  pid_t pid;
  int r = ::posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  int st = 0;
  if (r != 0 || ::waitpid(pid, &st, 0) < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "falhou: %s\n", args[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
}

// Median of vezes calls of f.
template <class F>
double medianaDe(F f, int vezes) {
  std::vector<double> t;
  for (int i = 0; i < vezes; ++i) t.push_back(f());
  return mediana(std::move(t));
}

// Median wall time in milliseconds of vezes runs of one process.
inline double mediana(const std::vector<std::string>& args, int vezes) {
  return medianaDe([&] { return tempo(args); }, vezes);
}

// Removes the folder once this process is gone, however it ended: a signal, a time limit or a
// crash skip the removal at exit, and a benchmark's folder holds hundreds of MB. The watcher is a
// shell in a session of its own (a time limit kills the whole process group) that waits for the
// end of a pipe only this process holds open; the programs the benchmark starts never see it.
inline void removerAoAcabar(const std::string& pasta) {
  int fim[2];
  if (::pipe2(fim, O_CLOEXEC) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int nulo = ::open("/dev/null", O_WRONLY);
    ::dup2(fim[0], 0);
    ::dup2(nulo, 1);
    ::dup2(nulo, 2);
    ::execlp("sh", "sh", "-c", "cat >/dev/null; rm -rf -- \"$0\"", pasta.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fim[0]);
  if (pid < 0) ::close(fim[1]);
}

// A fresh folder of the benchmark. Every one lies in the process's run folder, removed with all it
// holds when main returns or std::exit runs, whether the benchmark passed or failed, and by a
// watcher when the process is killed or crashes; the tools it starts get that folder as TMPDIR, so
// what they leave goes with it.
inline std::string pastaDoBench(const std::string& nome) {
  [[maybe_unused]] static const bool tmpdir = [] {
    const auto& p = apoio::pastaDaExecucao().caminho();
    if (p.empty()) return false;
    removerAoAcabar(p);
    return ::setenv("TMPDIR", p.c_str(), 1) == 0;
  }();
  return apoio::pastaTemporaria(nome);
}

// Peak resident memory in KiB of one run of a process, as the time tool reports it: a process
// spawned from here starts in this one's memory, and the kernel counts that peak as the child's.
inline long picoResidenteKib(const std::vector<std::string>& args) {
  std::string saida = pastaDoBench("pico") + "/kib";
  std::vector<std::string> medido{"time", "-f", "%M", "-o", saida};
  medido.insert(medido.end(), args.begin(), args.end());
  tempo(medido);
  long kib = 0;
  std::ifstream(saida) >> kib;
  return kib;
}

// Which side of its goal a ratio must stay on.
enum class Meta { ate, aoMenos };

// One line per measured work, beside the human text, for scripts/bancada.sh to gather into its
// table: "@bancada", the bench, the work, the reference, "até" or "ao menos", the goal and the
// ratio, tab-separated.
inline void naTabela(std::string_view trabalho, std::string_view referencia, Meta sentido, double meta,
                     double razao) {
  std::fflush(stdout);
  std::printf("@bancada\t%s\t%.*s\t%.*s\t%s\t%g\t%.4g\n", program_invocation_short_name, int(trabalho.size()),
              trabalho.data(), int(referencia.size()), referencia.data(), sentido == Meta::ate ? "até" : "ao menos",
              meta, razao);
  std::fflush(stdout);
}
