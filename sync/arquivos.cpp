/*
 * Finds what differs between the synced folders on disk and the recorded entries, and turns each
 * difference into a new entry, mark and queued change. scVarrer lists the disk without a lock,
 * then under sincTrava records deletions and picks new or changed files. Uploads run with the lock
 * released, and it is taken again to record each result. After each taking, the state is loaded
 * again and the data folder checked, since either may have changed meanwhile.
 */
#include "sync/arquivos.hpp"
#include "base/arquivo.hpp"
#include "sync/arquivos_andamento.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "backup/copia_nuvem.hpp"
#include "backup/copia_nuvem_envio.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/descritor.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/texto.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "data/pasta_conta.hpp"
#include "sync/marcas.hpp"
#include "sync/sinc_estado.hpp"

namespace fs = std::filesystem;

namespace {
// Both limits are tested only after a file is recorded, so one long upload can outlast the five
// seconds.
constexpr size_t salvarACada = 50;
constexpr auto salvarDepois = std::chrono::seconds(5);

struct Listado {
  std::string caminho;  // the synced path: folder name, "/", path inside
  cnInfo info;
};

// A protected path may be a whole synced folder or a single unreadable path inside one; both cover
// what lies below them.
bool protegido(const std::set<std::string>& protegidos, const std::string& caminho) {
  return std::any_of(protegidos.begin(), protegidos.end(), [&](const std::string& p) { return scDentroDe(caminho, p); });
}

// A folder reached through a symbolic link is not walked: nothing is written or deleted through it.
bool temLink(const fs::path& dados, std::string_view nome) {
  // Each step of a nested name is tested: for "Assinatura gov.br/Assinados", first "Assinatura
  // gov.br", then "Assinados" inside it. The data folder itself is not tested.
  fs::path p = dados;
  for (const auto& parte : caminhoFs(nome)) {
    p /= parte;
    std::error_code ec;
    if (fs::is_symlink(p, ec)) return true;
  }
  return false;
}

// Every file of the synced folders, and the paths that could not be read.
void listar(std::vector<Listado>& listados, std::set<std::string>& protegidos) {
  const fs::path dados = caminhoFs(pastaDados());
  for (std::string_view nome : scPastasSincronizadas) {
    const std::string n(nome);
    const fs::path pasta = dados / caminhoFs(n).make_preferred();
    std::error_code ec;
    if (temLink(dados, nome)) {
      logar("sincronização: não consegui ler a pasta {} (é um atalho para outro lugar); nada dela conta como apagado "
            "nesta volta",
            n);
      protegidos.insert(n);
      continue;
    }
    if (!fs::exists(fs::symlink_status(pasta, ec))) continue;  // removed: its files count as deleted
    auto lista = cnListarPulos("tavik", textoDoCaminho(pasta));
    if (!lista) {
      logar("sincronização: não consegui ler a pasta {} ({}); nada dela conta como apagado nesta volta", n,
            lista.error().texto());
      protegidos.insert(n);
      continue;
    }
    // Only the unreadable paths are protected here; the rest of the folder can still count as
    // deleted.
    for (const auto& p : lista->pulos) protegidos.insert(n + "/" + p);
    for (auto& info : lista->arquivos) {
      if (minusculas(info.C).ends_with(".parcial")) continue;  // a download under way
      // Braced values are evaluated left to right, so the path is built from info.C before info is
      // moved.
      listados.push_back({n + "/" + info.C, std::move(info)});
    }
  }
}

// The modification time stays out of the queued value; only the local entry keeps it.
std::string valorDe(int64_t t, const std::vector<cnRef>& b) { return jsonCompacto(json{{"b", cnRefsJSON(b)}, {"t", t}}); }

// Cuts and uploads the file; its block list, or nothing when it does not open.
Resultado<std::optional<std::vector<cnRef>>> subir(const std::shared_ptr<const cnSegredos>& seg,
                                                    const std::unordered_set<std::string>& conhecidos,
                                                    const std::string& arquivo) {
  auto envio = novoCnEnvio(seg, conhecidos);
  envio->cab = {{"X-Tavik-Sinc", "1"}, {"X-Tavik-Prova", seg->prova}};
  // O_NOFOLLOW makes the open fail when the file was replaced by a link after the listing.
  Descritor fd(::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    (void)envio->terminar();
    // Nothing, unlike an error, makes scVarrer skip this file and go on with the next.
    return std::nullopt;
  }
  auto blocos = envio->arquivo([&fd](char* d, size_t n) -> Resultado<size_t> {
    for (;;) {
      ssize_t k = ::read(fd.get(), d, n);
      // Zero bytes marks the end of the file; a read interrupted by a signal is repeated.
      if (k >= 0) return size_t(k);
      if (errno != EINTR) return falha("read");
    }
  });
  fd.fechar();
  // The sender is finished even when the cutting failed; the cutting error is then the one
  // reported.
  auto fim = envio->terminar();
  if (!blocos) return std::unexpected(blocos.error());
  if (!fim) return std::unexpected(fim.error());
  return std::optional(std::move(*blocos));
}
}  // namespace

std::map<std::string, int> scApagando;
std::map<std::string, std::shared_ptr<ScDownload>> scBaixando;

static ScMud mudancaDeArquivo(const std::string& caminho, std::string v, const std::string& marca) {
  ScMud m;
  m.k = "_arq";
  m.id = caminho;
  m.v = std::move(v);
  m.h = marca;
  return m;
}

// The deletion keeps neither size nor blocks, and its value is the JSON text null. Entry, mark
// table and queue carry the same mark. Callers do this while looping over scArquivos: that holds
// because the path is already a key there, so nothing is inserted.
void scRegistrarApagado(const std::string& caminho, const std::string& computador) {
  const std::string marca = scMarca(computador);
  ScArq apagado;
  apagado.h = marca;
  apagado.x = true;
  scArquivos[caminho] = std::move(apagado);
  scTabelas.marcas["_arq/" + caminho] = marca;
  scFila["_arq/" + caminho] = mudancaDeArquivo(caminho, "null", marca);
}

bool scDentroDe(const std::string& caminho, const std::string& pasta) {
  // The separator test keeps siblings apart: "a/b" lies in "a", but "ab" does not. The size test
  // comes first so that the index is valid.
  return caminho == pasta || (caminho.size() > pasta.size() && caminho.starts_with(pasta) && caminho[pasta.size()] == '/');
}

bool scSendoApagado(const std::string& caminho) {
  for (const auto& [pasta, n] : scApagando)
    if (n > 0 && scDentroDe(caminho, pasta)) return true;
  return false;
}

bool scAindaIgual(const cnInfo& info) {
  if (scSendoApagado(info.abs)) return false;
  struct stat st {};
  // lstat does not follow links, so a file replaced by a link counts as changed.
  if (::lstat(info.abs.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int64_t m = modificadoNs(st);
  return int64_t(st.st_size) == info.T && m == info.M;
}

Resultado<bool> scVarrer(const std::shared_ptr<const cnSegredos>& seg, relogio::Instante prazo) {
  std::vector<Listado> listados;
  std::set<std::string> protegidos;
  listar(listados, protegidos);

  std::vector<Listado> mudados;
  std::string computador;
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    if (scPastaMudou()) return std::unexpected(errScPastaMudou());
    computador = cnLer().computador;
    std::set<std::string> vistos;
    for (auto& l : listados) {
      // Unchanged files are noted too, or the loop below would record them as deleted; this must
      // come before l is moved.
      vistos.insert(l.caminho);
      auto e = scArquivos.find(l.caminho);
      // Picked are files with no entry, files back after a deletion, and files whose size or time
      // differs: recorded 100 bytes at time 5, found 100 bytes at time 7. An entry still waiting
      // for its download is left to scBaixar. When scBaixar keeps the local version it records
      // time 0, which differs from the file's real time, so that version goes up from here.
      if (e == scArquivos.end() || e->second.x ||
          (!e->second.falta && (e->second.t != l.info.T || e->second.m != l.info.M)))
        mudados.push_back(std::move(l));
    }
    size_t apagados = 0;
    const std::string dados = pastaDados();
    for (auto& [caminho, e] : scArquivos) {
      if (e.x || e.falta || vistos.contains(caminho) || protegido(protegidos, caminho)) continue;
      // scApagando holds absolute paths, so the data folder is put in front.
      if (scSendoApagado(dados + "/" + caminho)) continue;  // its removal records it
      scRegistrarApagado(caminho, computador);
      ++apagados;
    }
    if (apagados > 0) (void)scGravarTudo();
  }
  if (mudados.empty()) return true;
  if (cnRodando()) {
    const int64_t inicio = cnInicioDaCopia();
    // While a backup runs, only files modified after its start go on. The others still differ from
    // their entries, so a later scan picks them again.
    std::erase_if(mudados, [&](const Listado& l) { return l.info.M <= inicio; });
    if (mudados.empty()) return true;
  }
  std::sort(mudados.begin(), mudados.end(), [](const Listado& a, const Listado& b) { return a.caminho < b.caminho; });

  json lista;
  auto r = scPedir("GET", "/api/nuvem/blocos", std::nullopt, {{"X-Tavik-Sinc", "1"}, {"X-Tavik-Prova", seg->prova}},
                   std::chrono::seconds(120), &lista);
  if (!r) return std::unexpected(r.error());
  std::unordered_set<std::string> conhecidos;
  // Without a usable list no block counts as known, so cached block lists that name blocks are not
  // reused.
  if (auto b = lista.find("blocos"); b != lista.end() && b->is_array())
    for (const auto& id : *b)
      if (id.is_string()) conhecidos.insert(id.get<std::string>());
  cnCache cache;
  {
    std::lock_guard g(cnTrava);
    // The cache is copied so that the loop can search it without holding cnTrava.
    cache = cnLerCache();
  }

  size_t pendentes = 0;
  auto ultimaGravacao = std::chrono::steady_clock::now();
  // every way out of the loop saves what was recorded
  auto gravarPendentes = [&] {
    // Takes sincTrava itself, so it must be called where the loop does not hold it.
    std::lock_guard g(sincTrava);
    scCarregar();
    if (pendentes > 0 && !scPastaMudou()) (void)scGravarTudo();
    pendentes = 0;
  };
  for (const auto& l : mudados) {
    // Tested between files only: an upload already started runs to its end.
    if (prazo != relogio::Instante{} && relogio::agoraSistema() > prazo) {
      gravarPendentes();
      return false;
    }
    std::optional<std::vector<cnRef>> blocos;
    // The backup's block list is reused, with no upload, when size and time match and the service
    // has each block. With blocks A and B cached and only A known, the file is cut and sent by
    // subir.
    if (auto c = cache.find("tavik/" + l.caminho);
        c != cache.end() && c->second.t == l.info.T && c->second.m == l.info.M &&
        std::all_of(c->second.b.begin(), c->second.b.end(), [&](const cnRef& b) { return conhecidos.contains(b.i); }))
      blocos = c->second.b;
    if (!blocos) {
      auto subido = subir(seg, conhecidos, l.info.abs);
      if (!subido) {
        gravarPendentes();
        return std::unexpected(subido.error());
      }
      if (!*subido) continue;  // does not open now: the next scan tries again
      blocos = std::move(**subido);
      // Blocks just sent count as known for the next files, in the cache test and in the next
      // sender.
      for (const auto& b : *blocos) conhecidos.insert(b.i);
    }
    std::lock_guard g(sincTrava);
    scCarregar();
    if (scPastaMudou()) return std::unexpected(errScPastaMudou());
    // Tested under the lock just before recording, so that the blocks are not recorded for a file
    // that changed or whose folder is being removed.
    if (!scAindaIgual(l.info)) continue;  // changed while it went up: a later scan finds it
    const std::string marca = scMarca(computador);
    ScArq e{.t = l.info.T, .h = marca, .m = l.info.M};
    for (const auto& b : *blocos) e.b.push_back({b.i, b.t});
    scArquivos[l.caminho] = std::move(e);
    scTabelas.marcas["_arq/" + l.caminho] = marca;
    scFila["_arq/" + l.caminho] = mudancaDeArquivo(l.caminho, valorDe(l.info.T, *blocos), marca);
    ++pendentes;
    // The 50th recorded file triggers a save, or an earlier one when over five seconds have
    // passed; the rest is left to gravarPendentes.
    if (pendentes >= salvarACada || std::chrono::steady_clock::now() - ultimaGravacao > salvarDepois) {
      (void)scGravarTudo();
      pendentes = 0;
      ultimaGravacao = std::chrono::steady_clock::now();
    }
  }
  gravarPendentes();
  return true;
}
