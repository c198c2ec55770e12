#pragma once
// The temporary folders of one process: its run folder and fresh folders inside it.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>

namespace apoio {

// A folder made for the run of one test binary or benchmark, removed with all it holds when the binary ends,
// whether its tests passed or failed. The binary points TMPDIR into it (tarefas_ambiente.cpp), so
// the programs, stand-ins and tools the tests start leave their temporary files there too.
class PastaDaExecucao {
 public:
  PastaDaExecucao() {
    std::string modelo = (std::filesystem::temp_directory_path() / "tavik-teste-XXXXXX").string();
    if (::mkdtemp(modelo.data())) {
      // open like /tmp: some tests run a program as another user
      std::filesystem::permissions(modelo, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
      caminho_ = modelo;
      dono_ = ::getpid();
    }
  }
  PastaDaExecucao(const PastaDaExecucao&) = delete;
  PastaDaExecucao& operator=(const PastaDaExecucao&) = delete;
  ~PastaDaExecucao() {
    std::error_code ec;
    // a child made by fork() ends without touching what its parent still uses
    if (dono_ == ::getpid()) std::filesystem::remove_all(caminho_, ec);
  }
  const std::string& caminho() const { return caminho_; }

 private:
  std::string caminho_;
  pid_t dono_ = -1;
};

inline PastaDaExecucao& pastaDaExecucao() {
  static PastaDaExecucao p;
  return p;
}

// A fresh folder of the test, inside the binary's run folder.
inline std::string pastaTemporaria(const std::string& nome) {
  static std::atomic<unsigned> serie{0};
  const std::string& raiz = pastaDaExecucao().caminho();
  auto p = std::filesystem::path(raiz.empty() ? std::filesystem::temp_directory_path().string() : raiz) /
           (nome + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serie));
  std::filesystem::create_directories(p);
  return p.string();
}

// A path's text with the system's own separators: on Windows the program's paths mix the test's
// "/" with the "\\" its path type adds, and compare with the test's text only in this form.
inline std::string nativo(std::string caminho) {
  constexpr char sep = char(std::filesystem::path::preferred_separator);
  if constexpr (sep != '/') std::replace(caminho.begin(), caminho.end(), '/', sep);
  return caminho;
}

}  // namespace apoio
