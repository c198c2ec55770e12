// The download of the synced files that other computers sent: each missing entry is compared with
// the local file, then either marked present, given up for the local version or downloaded
// through the restore's downloader, cancellably, so that a folder removal can stop it.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "backup/copia_nuvem_baixar.hpp"
#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/log.hpp"
#include "data/pasta_conta.hpp"
#include "data/tomografias.hpp"
#include "sync/aplicar.hpp"
#include "sync/arquivos.hpp"
#include "sync/arquivos_andamento.hpp"
#include "sync/segredos.hpp"
#include "sync/sinc_estado.hpp"

namespace fs = std::filesystem;

namespace {
// Path → the mark of the incoming version whose content the service lost or holds damaged: that
// version is never asked for again; a newer one is. Guarded by sincTrava.
std::map<std::string, std::string> perdidos;

bool perdido(const std::string& caminho, const ScArq& e) {
  auto it = perdidos.find(caminho);
  return it != perdidos.end() && it->second == e.h;
}

constexpr size_t salvarACada = 50;
constexpr auto salvarDepois = std::chrono::seconds(5);

// What the local file looked like: absent, unexaminable, or a size and a modification time.
struct Visto {
  bool existe = false;
  bool erro = false;
  bool regular = false;
  int64_t t = 0;
  int64_t m = 0;
  bool operator==(const Visto&) const = default;
};

Visto olhar(const std::string& abs) {
  struct stat st {};
  if (::lstat(abs.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Visto{} : Visto{.erro = true};
  return {.existe = true,
          .regular = S_ISREG(st.st_mode),
          .t = int64_t(st.st_size),
          .m = modificadoNs(st)};
}

// The synced folder the path lies in is reached through a symbolic link somewhere on the way:
// nothing is written or deleted through it.
bool pastaComLink(const std::string& dados, const std::string& caminho) {
  for (std::string_view p : scPastasSincronizadas) {
    if (!scDentroDe(caminho, std::string(p))) continue;
    fs::path atual = caminhoFs(dados);
    for (const auto& parte : caminhoFs(std::string(p))) {
      atual /= parte;
      std::error_code ec;
      if (fs::is_symlink(atual, ec)) return true;
    }
    return false;
  }
  return true;
}

std::vector<cnRef> refs(const std::vector<ScBloco>& b) {
  std::vector<cnRef> r;
  r.reserve(b.size());
  for (const auto& x : b) r.push_back({x.i, x.t});
  return r;
}

enum class Fim { continuar, pararPasta };

struct Baixador {
  explicit Baixador(const std::shared_ptr<const cnSegredos>& s) : seg(s) {}
  const std::shared_ptr<const cnSegredos>& seg;
  std::string dados = pastaDados();
  int colocados = 0;
  size_t pendentes = 0;
  std::chrono::steady_clock::time_point ultimaGravacao = std::chrono::steady_clock::now();
  std::set<std::string> linksAvisados;

  // Under sincTrava, with the state loaded and the pass going on: the entry, when it still has
  // the copied mark.
  ScArq* mesma(const std::string& caminho, const std::string& marca) {
    auto e = scArquivos.find(caminho);
    return e != scArquivos.end() && e->second.h == marca ? &e->second : nullptr;
  }
  void contar() {
    ++pendentes;
    if (pendentes >= salvarACada || std::chrono::steady_clock::now() - ultimaGravacao > salvarDepois) {
      (void)scGravarArquivos();
      pendentes = 0;
      ultimaGravacao = std::chrono::steady_clock::now();
    }
  }
  void gravarPendentes() {
    std::lock_guard g(sincTrava);
    scCarregar();
    if (pendentes > 0 && !scPastaMudou()) (void)scGravarArquivos();
    pendentes = 0;
  }
  // Sets "falta" false and "m" when the entry still has the copied mark.
  Resultado<void> presente(const std::string& caminho, const std::string& marca, int64_t m) {
    std::lock_guard g(sincTrava);
    scCarregar();
    if (scPastaMudou()) return std::unexpected(errScPastaMudou());
    if (ScArq* e = mesma(caminho, marca)) {
      e->falta = false;
      e->m = m;
      contar();
    }
    return {};
  }

  Resultado<void> um(const std::string& caminho);
  Resultado<void> baixar(const std::string& caminho, const ScArq& e, const std::string& abs, const Visto& antes);
};

Resultado<void> Baixador::um(const std::string& caminho) {
  ScArq e;
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    if (scPastaMudou()) return std::unexpected(errScPastaMudou());
    auto it = scArquivos.find(caminho);
    if (it == scArquivos.end() || !it->second.falta || it->second.x || perdido(caminho, it->second)) return {};
    e = it->second;
  }
  // the file list on disk is not trusted more than an incoming entry
  if (!scCaminhoOk(caminho) || !std::all_of(e.b.begin(), e.b.end(), [](const ScBloco& b) { return cnIdBlocoValido(b.i); }))
    return {};
  if (pastaComLink(dados, caminho)) {
    const std::string pasta = caminho.substr(0, caminho.find('/'));
    if (linksAvisados.insert(pasta).second)
      logar("sincronização: a pasta {} é um atalho para outro lugar; nada é baixado nela", pasta);
    return {};
  }
  const std::string abs = dados + "/" + caminho;
  const Visto antes = olhar(abs);
  if (antes.existe && antes.regular && antes.t == e.t && scMesmoConteudo(seg, abs, refs(e.b)))
    return presente(caminho, e.h, antes.m);
  if (antes.existe && (antes.m != e.m || e.m == 0)) return presente(caminho, e.h, 0);  // the local version wins
  return baixar(caminho, e, abs, antes);
}

Resultado<void> Baixador::baixar(const std::string& caminho, const ScArq& e, const std::string& abs,
                                 const Visto& antes) {
  auto d = std::make_shared<ScDownload>();
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    if (scPastaMudou()) return std::unexpected(errScPastaMudou());
    ScArq* agora = mesma(caminho, e.h);
    if (!agora || !agora->falta || agora->x || scSendoApagado(abs)) return {};
    scBaixando[abs] = d;
  }
  const std::string pasta = textoDoCaminho(caminhoFs(abs).parent_path());
  tomoPastaMudou(pasta);
  const std::stop_token ctx = d->parar.get_token();
  auto colocado = cnBaixarArquivoSe(
      ctx, *seg, dados,
      [&](const std::string&) {
        const Visto agora = olhar(abs);
        return ctx.stop_requested() || antes.erro || agora.erro || agora != antes;
      },
      ".", caminho, e.t, 0, refs(e.b));
  if (colocado && *colocado) tomoPastaMudou(pasta);
  const bool cancelado = ctx.stop_requested();
  bool sumiu = false;
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    if (!scPastaMudou()) {
      auto it = scArquivos.find(caminho);
      sumiu = it == scArquivos.end() || it->second.x;
    }
    if (colocado && *colocado && sumiu) ::unlink(abs.c_str());
    // an exam folder left empty goes with its file; the synced folders themselves stay
    if ((cancelado || sumiu) && pasta.size() > dados.size() + 1 &&
        std::none_of(scPastasSincronizadas.begin(), scPastasSincronizadas.end(),
                     [&](std::string_view p) { return pasta == dados + "/" + std::string(p); }))
      ::rmdir(pasta.c_str());
    if (auto it = scBaixando.find(abs); it != scBaixando.end() && it->second == d) scBaixando.erase(it);
  }
  d->parar.request_stop();
  d->acabou.set_value();
  if (cancelado || sumiu) {
    logar("sincronização: o download de {} parou: o arquivo está sendo apagado neste computador ou foi apagado em "
          "outro",
          caminho);
    return {};
  }
  if (!colocado && cnEPerdido(colocado.error())) {
    // asking again brings nothing: named once, and the other files still come
    logar("sincronização: {} não dá para baixar: {}", caminho, colocado.error().msg);
    std::lock_guard g(sincTrava);
    perdidos[caminho] = e.h;
    return {};
  }
  if (!colocado) return std::unexpected(colocado.error());
  if (!*colocado) {
    logar("sincronização: {} mudou neste computador enquanto a versão de outro baixava; fica o daqui", caminho);
    return presente(caminho, e.h, 0);
  }
  const Visto depois = olhar(abs);
  if (!depois.existe || depois.erro)
    return std::unexpected(Erro(fmt::format("não consegui ler a data de {} depois de baixá-lo", caminho)));
  ++colocados;
  return presente(caminho, e.h, depois.m);
}
}  // namespace

Resultado<int> scBaixar(const std::shared_ptr<const cnSegredos>& seg, relogio::Instante prazo) {
  std::vector<std::string> faltam;  // the map's order is byte order
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    if (scPastaMudou()) return std::unexpected(errScPastaMudou());
    for (const auto& [caminho, e] : scArquivos)
      if (e.falta && !e.x && !perdido(caminho, e)) faltam.push_back(caminho);
  }
  Baixador b(seg);
  for (const auto& caminho : faltam) {
    if (prazo != relogio::Instante{} && relogio::agoraSistema() > prazo) break;
    if (auto r = b.um(caminho); !r) {
      b.gravarPendentes();
      return std::unexpected(r.error());
    }
  }
  b.gravarPendentes();
  return b.colocados;
}

std::vector<std::string> scArquivosPerdidos() {
  std::vector<std::string> r;
  for (const auto& [caminho, e] : scArquivos)
    if (e.falta && !e.x && perdido(caminho, e)) r.push_back(caminho);
  return r;
}
