// The removal of a folder under a synced folder (a patient's exams): the downloads into it are
// stopped first, then the folder goes without following any link, and its files are recorded as
// deleted (or, when the removal failed, the files already gone are marked missing again).
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <vector>

#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"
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
  const fs::path rel = caminhoFs(pasta).lexically_relative(caminhoFs(dados));
  if (rel.empty() || rel == ".") return "";
  for (const auto& parte : rel)
    if (parte == "..") return "";
  return rel.generic_string();
}

// Removes nome inside the open folder dir, and everything in it; a link is removed, never
// followed. An entry already gone counts as removed.
Resultado<void> removerEm(const Diretorio& dir, const std::string& nome, const std::string& onde) {
  InfoEntrada info;
  if (infoEm(dir, nome, info) != 0) {
    if (errno == ENOENT) return {};
    return falha(fmt::format("{}: {}", onde, textoErrno(errno)));
  }
  const bool ehPasta = info.tipo == TipoEntrada::pasta;
  if (ehPasta) {
    // the folder is let go before its own removal (Windows removes no folder held open)
    Diretorio sub = abrirDiretorioEm(dir, nome);
    if (!sub) return falha(fmt::format("{}: {}", onde, textoErrno(errno)));
    std::vector<std::string> nomes;
    if (nomesEm(sub, nomes) != 0) return falha(fmt::format("{}: {}", onde, textoErrno(errno)));
    for (const auto& n : nomes)
      if (auto r = removerEm(sub, n, onde + "/" + n); !r) return r;
  }
  if (apagarEm(dir, nome, ehPasta) != 0 && errno != ENOENT)
    return falha(fmt::format("{}: {}", onde, textoErrno(errno)));
  return {};
}

// Reaches the folder from the data folder without following links, then removes it.
Resultado<void> removerSemLinks(const std::string& pasta) {
  const std::string dados = pastaDados();
  const std::string rel = dentroDosDados(pasta, dados);
  if (rel.empty()) return falha(fmt::format("{} não fica dentro da pasta de dados", pasta));
  Diretorio atual = abrirDiretorio(dados);
  if (!atual) return falha(fmt::format("{}: {}", dados, textoErrno(errno)));
  const fs::path p = caminhoFs(rel);
  const std::string ultimo = textoDoCaminho(p.filename());
  for (const auto& parte : p.parent_path()) {
    Diretorio sub = abrirDiretorioEm(atual, textoDoCaminho(parte));
    if (!sub) {
      if (errno == ENOENT) return {};  // nothing there to remove
      return falha(fmt::format("{}: {}", rel, textoErrno(errno)));
    }
    atual = std::move(sub);
  }
  return removerEm(atual, ultimo, rel);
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
  std::string pasta = textoDoCaminho(caminhoFs(bruta).lexically_normal());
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
