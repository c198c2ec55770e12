// The removal of a folder under a synced folder (a patient's exams): the downloads into it are
// stopped first, then the folder goes without following any link, and its files are recorded as
// deleted (or, when the removal failed, the files already gone are marked missing again).
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <vector>

#include "base/arquivo.hpp"
#include "base/descritor.hpp"
#include "base/texto.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "data/pasta_conta.hpp"
#include "sync/arquivos.hpp"
#include "sync/arquivos_andamento.hpp"
#include "sync/marcas.hpp"
#include "sync/sinc_estado.hpp"

namespace fs = std::filesystem;

namespace {
// The relative path of pasta inside the data folder with "/" separators; empty when it does not
// lie strictly inside.
std::string dentroDosDados(const std::string& pasta, const std::string& dados) {
  const fs::path rel = fs::path(pasta).lexically_relative(dados);
  if (rel.empty() || rel == ".") return "";
  for (const auto& parte : rel)
    if (parte == "..") return "";
  return rel.generic_string();
}

// Removes nome inside the open folder dir, and everything in it; a link is removed, never
// followed. An entry already gone counts as removed.
Resultado<void> removerEm(int dir, const std::string& nome, const std::string& onde) {
  struct stat st {};
  if (::fstatat(dir, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return falha(fmt::format("{}: {}", onde, textoErrno(errno)));
  }
  if (S_ISDIR(st.st_mode)) {
    int fd = ::openat(dir, nome.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return falha(fmt::format("{}: {}", onde, textoErrno(errno)));
    DIR* d = ::fdopendir(fd);
    if (!d) {
      int e = errno;
      ::close(fd);
      return falha(fmt::format("{}: {}", onde, textoErrno(e)));
    }
    std::vector<std::string> nomes;
    while (dirent* x = ::readdir(d)) {
      std::string n = x->d_name;
      if (n != "." && n != "..") nomes.push_back(std::move(n));
    }
    Resultado<void> r;
    for (const auto& n : nomes)
      if (r = removerEm(::dirfd(d), n, onde + "/" + n); !r) break;
    ::closedir(d);
    if (!r) return r;
  }
  if (::unlinkat(dir, nome.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
    return falha(fmt::format("{}: {}", onde, textoErrno(errno)));
  return {};
}

// Reaches the folder from the data folder without following links, then removes it.
Resultado<void> removerSemLinks(const std::string& pasta) {
  const std::string dados = pastaDados();
  const std::string rel = dentroDosDados(pasta, dados);
  if (rel.empty()) return falha(fmt::format("{} não fica dentro da pasta de dados", pasta));
  Descritor atual(::open(dados.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!atual) return falha(fmt::format("{}: {}", dados, textoErrno(errno)));
  const fs::path p(rel);
  const std::string ultimo = p.filename().string();
  for (const auto& parte : p.parent_path()) {
    Descritor sub(::openat(atual.get(), parte.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) {
      if (errno == ENOENT) return {};  // nothing there to remove
      return falha(fmt::format("{}: {}", rel, textoErrno(errno)));
    }
    atual = std::move(sub);
  }
  return removerEm(atual.get(), ultimo, rel);
}

// Lowers the folder's count of removals under way on every way out.
struct Removendo {
  std::string pasta;
  ~Removendo() {
    std::lock_guard g(sincTrava);
    if (auto it = scApagando.find(pasta); it != scApagando.end() && --it->second <= 0) scApagando.erase(it);
  }
};
}  // namespace

std::function<Resultado<void>(const std::string& pasta)> scRemoverPasta = removerSemLinks;

Resultado<void> scApagarPasta(const std::string& bruta, std::chrono::milliseconds limite) {
  std::string pasta = fs::path(bruta).lexically_normal().string();
  while (pasta.size() > 1 && pasta.back() == '/') pasta.pop_back();
  std::vector<std::shared_future<void>> fins;
  {
    std::lock_guard g(sincTrava);
    ++scApagando[pasta];
    for (auto& [abs, d] : scBaixando)
      if (scDentroDe(abs, pasta)) {
        d->parar.request_stop();
        fins.push_back(d->fim);
      }
  }
  const Removendo removendo{pasta};

  const auto ate = std::chrono::steady_clock::now() + limite;
  bool baixando = false;
  for (const auto& f : fins)
    if (f.wait_until(ate) != std::future_status::ready) {
      baixando = true;
      break;
    }
  auto removido = scRemoverPasta(pasta);

  std::lock_guard g(sincTrava);
  scCarregar();
  const std::string dados = pastaDados();
  const std::string rel = dentroDosDados(pasta, dados);
  const std::string prefixo = rel + "/";
  if (!removido) {
    if (!rel.empty()) {
      bool mudou = false;
      for (auto& [caminho, e] : scArquivos) {
        if (!caminho.starts_with(prefixo) || e.x || e.falta) continue;
        struct stat st {};
        if (::lstat((dados + "/" + caminho).c_str(), &st) == 0 || errno != ENOENT) continue;
        e.falta = true;  // the next download brings it back
        e.m = 0;
        mudou = true;
      }
      if (mudou) (void)scGravarArquivos();
    }
    Erro erro = removido.error();
    if (baixando || minusculas(erro.msg).find(".parcial") != std::string::npos) erro.motivo = "baixando";
    return std::unexpected(std::move(erro));
  }
  if (rel.empty() || !scLigadaTravado()) return {};
  const std::string computador = cnLer().computador;
  for (auto& [caminho, e] : scArquivos)
    if (caminho.starts_with(prefixo) && !e.x) scRegistrarApagado(caminho, computador);
  // incoming entries for this folder older than its removal are refused
  scTabelas.marcas["_arq/" + prefixo] = scMarca(computador);
  (void)scGravarTudo();
  return {};
}
