/*
 * Fetches the parts of a stored version and puts its files on disk. cnBaixarChaves and
 * cnBaixarManifesto get the keys and the checked file list; cnBaixarArquivoTmp then builds one
 * file from its blocks under a ".parcial" name, and cnPorNoLugar renames it into place.
 * cnBaixarArquivoSe joins both steps and lets the caller drop the file between them. Errors for
 * lost or damaged objects carry a cnPerdido mark, which sets them apart from network or disk
 * trouble. The progress of a restore sits in one record behind a lock.
 */
#include "backup/copia_nuvem_baixar.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "backup/copia_nuvem_raizes.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/rotulos.hpp"
#include "base/arquivo.hpp"
#include "base/descritor.hpp"
#include "base/trava_ordenada.hpp"

using namespace std::chrono_literals;

namespace {
TravaOrdenada restauroTrava(posto::folha, "restauroTrava");
cnRestauro restauro;

// An empty text passes, so callers check the length as well.
bool hexMinusculos(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool digitos(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

cnErro erroCnDe(int status, std::string_view msg) {
  cnErro e;
  e.status = status;
  e.mensagem = std::string(msg);
  return e;
}

// The service's word that it lost or damaged the object (its status 410).
bool perdidoNoServico(const Erro& e) {
  const cnErro* ce = erroComo<cnErro>(e);
  return ce && ce->status == 410;
}

// A block a manifest names is lost as well when the service no longer holds it (404): the service
// forgets a block it lost at the first read, so that the next backup sends it again, and a second
// file with the same block or a second attempt hears 404.
bool blocoPerdidoNoServico(const Erro& e) {
  const cnErro* ce = erroComo<cnErro>(e);
  return ce && (ce->status == 410 || ce->status == 404);
}

// Puts cnPerdido in the error's detail, the mark cnEPerdido looks for, and keeps the service's own
// error as the cause.
Erro perdido(std::string msg, std::optional<Erro> causa = std::nullopt) {
  Erro e(std::move(msg));
  e.detalhe = cnPerdido{};
  if (causa) e.causa = std::make_shared<const Erro>(std::move(*causa));
  return e;
}

// One file of the manifest; false when it is not the shape the backup run writes.
bool lerArq(const json& j, cnArq& a) {
  if (!j.is_object()) return false;
  auto texto = [&](const char* k, std::string& d) {
    auto it = j.find(k);
    // The comma expression assigns the text and then yields true, so finding and storing are one
    // condition.
    return it != j.end() && it->is_string() && (d = it->get<std::string>(), true);
  };
  auto inteiro = [](const json& o, const char* k, int64_t& d) {
    auto it = o.find(k);
    return it != o.end() && valorDoTipo(*it, d) && !it->is_null();
  };
  if (!texto("r", a.r) || !texto("c", a.c) || !inteiro(j, "t", a.t) || a.t < 0) return false;
  // The time may be absent and stays 0, which cnBaixarArquivoTmp takes as "do not date the file";
  // one that is present must be a number.
  if (j.contains("m") && !inteiro(j, "m", a.m)) return false;
  auto b = j.find("b");
  if (b == j.end() || b->is_null()) return true;  // an empty file has no blocks
  if (!b->is_array()) return false;
  for (const auto& x : *b) {
    cnRef r;
    if (!x.is_object() || !x.contains("i") || !x["i"].is_string()) return false;
    r.i = x["i"].get<std::string>();
    // block ids go into request paths
    if (!cnIdBlocoValido(r.i) || !inteiro(x, "t", r.t) || r.t < 0) return false;
    a.b.push_back(std::move(r));
  }
  return true;
}

// Opens (making it 0700 when missing) each folder of the path under the open folder, never
// through a link: a link planted where a folder is expected stops the download.
Resultado<Diretorio> descer(Diretorio pasta, const std::vector<std::string>& nomes, const std::string& onde) {
  // Each name must be a single path component. An empty one, as in "a//b", as well as "." and ".."
  // are refused before anything is made for them.
  for (const auto& n : nomes) {
    if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos)
      return falha(fmt::format("caminho inválido para gravar: {}", onde));
    // A folder that is already there is fine; the open below decides whether it can be used.
    if (criarDiretorioEm(pasta, n) != 0 && errno != EEXIST)
      return falha(fmt::format("não consegui criar a pasta de {}: {}", onde, textoErrno(errno)));
    Diretorio sub = abrirDiretorioEm(pasta, n);
    if (!sub) return falha(fmt::format("não consegui abrir a pasta de {}: {}", onde, textoErrno(errno)));
    pasta = std::move(sub);
  }
  return pasta;
}
}  // namespace

bool cnVersaoValida(std::string_view id) {
  // [0-9]{8}T[0-9]{6}Z-[0-9a-f]{8}
  return id.size() == 25 && digitos(id.substr(0, 8)) && id[8] == 'T' && digitos(id.substr(9, 6)) &&
         id[15] == 'Z' && id[16] == '-' && hexMinusculos(id.substr(17));
}

bool cnIdBlocoValido(std::string_view id) { return id.size() == 64 && hexMinusculos(id); }

bool cnEPerdido(const Erro& e) { return erroComo<cnPerdido>(e) != nullptr; }

Resultado<cnChaves> cnBaixarChaves(std::stop_token ctx) {
  json j;
  auto r = cnPedirCtx(ctx, "GET", "/api/nuvem/chaves", std::nullopt, {}, &j, 60s);
  if (!r) {
    const cnErro* ce = erroComo<cnErro>(r.error());
    // Gets its own text for the user, since 404 here means the account has no backup; the status
    // is kept for callers that look at it.
    if (ce && ce->status == 404) return falha(erroCn(erroCnDe(404, msgSemCopiaNaNuvem)));
    return std::unexpected(r.error());
  }
  return cnChavesDeJSON(j);
}

// Refuses the whole manifest when one file entry is malformed or has a forbidden path, so a caller
// never starts on a partly understood list.
Resultado<cnManifesto> cnBaixarManifesto(std::stop_token ctx, const cnSegredos& seg, const std::string& vid) {
  // The id becomes part of the request path, so its shape is checked before it is used.
  if (!cnVersaoValida(vid)) return falha(TipoErro::entrada, "versão inválida");
  auto bytes = cnPedirInsistindoCtx(ctx, "GET", "/api/nuvem/versao/" + vid + "/manifesto", std::nullopt,
                                    {}, nullptr, 300s);
  if (!bytes && perdidoNoServico(bytes.error())) {
    // The outer error carries the version id for the caller, while the error marked as lost hangs
    // below it as the cause.
    cnErro ce = erroCnDe(410, fmt::format("a lista de arquivos da versão {} sumiu da nuvem do Tavik; as outras "
                                          "versões continuam lá",
                                          vid));
    ce.codigo = "perdido";
    ce.extra = json{{"versao", vid}};
    Erro e = erroCn(std::move(ce));
    e.causa = std::make_shared<const Erro>(perdido(std::string(e.msg), bytes.error()));
    return falha(std::move(e));
  }
  if (!bytes) return std::unexpected(bytes.error());
  // The label holds the version id, as it did when the backup run sealed the manifest; one sealed
  // for another version does not open and counts as lost.
  auto texto = seg.decifrar(*bytes, rotulo::manifesto(vid));
  if (!texto) return falha(perdido(std::string(msgManifestoNaoAbre)));
  auto j = jsonDecodificar(*texto);
  cnManifesto m;
  auto estragado = [] { return falha(perdido(std::string(msgManifestoEstragado))); };
  if (!j || !j->is_object() || !membro(*j, "formato", m.formato) || m.formato != "tavik-nuvem-manifesto")
    return estragado();
  membroTolerante(*j, "criado", m.criado);
  membroTolerante(*j, "computador", m.computador);
  auto lista = j->find("arquivos");
  // A missing or null list is accepted as a version without files; another type is damage.
  if (lista != j->end() && !lista->is_null()) {
    if (!lista->is_array()) return estragado();
    for (const auto& x : *lista) {
      cnArq a;
      if (!lerArq(x, a)) return estragado();
      m.arquivos.push_back(std::move(a));
    }
  }
  for (const auto& a : m.arquivos)
    if (!cnCaminhoValido(a.r, a.c)) return falha(std::string(msgManifestoCaminho));
  // what the placement only reads for its notices and the sensor folders: taken when well formed
  if (auto r = j->find("raizes"); r != j->end() && r->is_object())
    for (const auto& [nome, pasta] : r->items())
      if (pasta.is_string()) m.raizes[nome] = pasta.get<std::string>();
  if (auto f = j->find("faltaram"); f != j->end() && f->is_array())
    for (const auto& x : *f)
      if (x.is_string()) m.faltaram.push_back(x.get<std::string>());
  return m;
}

// Leaves the content in "name.parcial" inside the open target folder. The result keeps that folder
// open, so the later rename works on the same folder even if the path leads elsewhere by then.
Resultado<cnParcial> cnBaixarArquivoTmp(std::stop_token ctx, const cnSegredos& seg, const std::string& base,
                                        const std::string& raiz, const std::string& caminho,
                                        int64_t tamanho, int64_t mtime, const std::vector<cnRef>& blocos,
                                        bool sincronizar) {
  std::vector<std::string> nomes;
  if (raiz != ".") nomes.push_back(raiz);
  // Splits the path at each slash: root "tavik" with "a/b/c.txt" gives tavik, a, b and c.txt. The
  // last part becomes the file name and the others are the folders for descer. A root of "." adds
  // no folder.
  for (size_t i = 0;;) {
    size_t j = caminho.find('/', i);
    nomes.push_back(caminho.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  cnParcial p;
  p.nome = nomes.back();
  nomes.pop_back();
  p.final = base + (raiz == "." ? "" : "/" + raiz) + "/" + caminho;
  // descer checks only the folder names, so the file name needs this test of its own.
  if (p.nome.empty() || p.nome == "." || p.nome == "..")
    return falha(fmt::format("caminho inválido para gravar: {}", p.final));

  if (auto c = criarPasta(base); !c) return std::unexpected(c.error());
  Diretorio raizFd = abrirDiretorio(base);
  if (!raizFd) return falha(fmt::format("não consegui abrir a pasta {}: {}", base, textoErrno(errno)));
  auto pasta = descer(std::move(raizFd), nomes, p.final);
  if (!pasta) return std::unexpected(pasta.error());
  p.pasta = std::move(*pasta);

  const std::string parcial = p.nome + ".parcial";
  // the name is this downloader's: whatever sits there (a link included) goes, and the new file
  // is made afresh
  apagarEm(p.pasta, parcial);
  // O_EXCL makes the call fail if the name exists again after the removal, and 0600 keeps the
  // content to the owner while it is being written.
  Descritor fd(abrirArquivoEm(p.pasta, parcial, O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!fd) return falha(fmt::format("não consegui gravar {}.parcial: {}", p.final, textoErrno(errno)));
  // The common way out after the partial file exists: close it, delete it and pass the error on,
  // so a failed download leaves no remnant.
  auto desistir = [&](Erro e) -> Resultado<cnParcial> {
    fd.fechar();
    apagarEm(p.pasta, parcial);
    return std::unexpected(std::move(e));
  };

  int64_t escritos = 0;
  for (const auto& b : blocos) {
    // Checked before each block, so a cancelled restore ends without fetching the next one.
    if (ctx.stop_requested()) return desistir(erroCancelado());
    if (!cnIdBlocoValido(b.i)) return desistir(Erro(std::string(msgPedacoEstragado)));
    auto obj = cnPedirInsistindoCtx(ctx, "GET", "/api/nuvem/bloco/" + b.i, std::nullopt, {}, nullptr, 300s);
    if (!obj && blocoPerdidoNoServico(obj.error()))
      return desistir(perdido(std::string(msgPedacoPerdido), obj.error()));
    if (!obj) return desistir(obj.error());
    auto carga = seg.abrirBloco(b.i, *obj);
    // A block that arrived but does not open under its id counts as lost, unlike a failed request,
    // which is passed on as it is.
    if (!carga) return desistir(perdido(std::string(msgPedacoEstragado)));
    if (auto w = escreverTudo(fd.get(), *carga, p.final + ".parcial"); !w) return desistir(w.error());
    escritos += int64_t(carga->size());
    cnRestMudar([n = int64_t(carga->size())](cnRestauro& r) { r.Feito += n; });
  }
  // Catches a block list that does not fit the entry: blocks of 600 and 300 bytes for a file of
  // 1000 give 900 and are refused.
  if (escritos != tamanho) return desistir(Erro(std::string(msgTamanhoDiferente)));
  // The content must reach the disk before the rename, or a power cut could leave the final name
  // on an incomplete file.
  if (sincronizar && ::fsync(fd.get()) != 0)
    return desistir(Erro(fmt::format("não consegui gravar {}.parcial: {}", p.final, textoErrno(errno))));
  // Set after the last write, which would change the time again. Nanoseconds are split:
  // 1700000000500000000 gives 1700000000 s and 500000000 ns.
  if (mtime > 0) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = time_t(mtime / 1'000'000'000);
    t[0].tv_nsec = t[1].tv_nsec = long(mtime % 1'000'000'000);
    if (::futimens(fd.get(), t) != 0)
      return desistir(Erro(fmt::format("não consegui datar {}.parcial: {}", p.final, textoErrno(errno))));
  }
  // Without the sync here the open descriptor goes to the caller in p.arquivo, who can still sync
  // it before the rename.
  if (!sincronizar) {
    p.arquivo = std::move(fd);
    return p;
  }
  if (int e = fd.fechar(); e != 0)
    return desistir(Erro(fmt::format("não consegui gravar {}.parcial: {}", p.final, textoErrno(e))));
  return p;
}

// A rename within one folder replaces an existing file in a single step, so readers see the old
// content or the new.
Resultado<void> cnPorNoLugar(const cnParcial& p) {
  const std::string parcial = p.nome + ".parcial";
  if (renomearEm(p.pasta, parcial, p.nome) != 0) {
    // Saved first, because the removal below may change errno before the message is built.
    int e = errno;
    apagarEm(p.pasta, parcial);
    return falha(fmt::format("não consegui pôr {} no lugar: {}", p.final, textoErrno(e)));
  }
  return {};
}

Resultado<bool> cnBaixarArquivoSe(std::stop_token ctx, const cnSegredos& seg, const std::string& base,
                                  const cnDescartar& descartar, const std::string& raiz,
                                  const std::string& caminho, int64_t tamanho, int64_t mtime,
                                  const std::vector<cnRef>& blocos) {
  auto p = cnBaixarArquivoTmp(ctx, seg, base, raiz, caminho, tamanho, mtime, blocos);
  if (!p) return std::unexpected(p.error());
  // Asked after the download and just before the rename, so the answer reflects the disk as it is
  // then. A dropped file returns false, which is not an error; an empty function drops nothing.
  if (descartar && descartar(p->final)) {
    apagarEm(p->pasta, p->nome + ".parcial");
    return false;
  }
  if (auto r = cnPorNoLugar(*p); !r) return std::unexpected(r.error());
  // Syncs the folder entry, so the rename itself survives a power cut.
  sincronizarDiretorio(p->pasta);
  return true;
}

// "erro", "baseNome", "proxima" and "perdidos" appear only when filled, so a reader must treat
// them as optional.
ojson cnRestauroJSON(const cnRestauro& r) {
  ojson j = {{"rodando", r.Rodando}, {"fase", r.Fase}, {"feito", r.Feito}, {"total", r.Total},
             {"arquivos", r.Arquivos}, {"prontos", r.Prontos}};
  if (!r.Erro.empty()) j["erro"] = r.Erro;
  j["pronto"] = r.Pronto;
  j["avisos"] = r.Avisos;  // a list even when empty
  j["versao"] = r.Versao;
  j["base"] = r.Base;
  if (!r.BaseNome.empty()) j["baseNome"] = r.BaseNome;
  if (!r.Proxima.empty()) j["proxima"] = r.Proxima;
  if (!r.Perdidos.empty()) j["perdidos"] = r.Perdidos;
  return j;
}

// The change runs with the lock held, so cnRestLer never sees half of it; slow work belongs
// outside the function passed in.
void cnRestMudar(const std::function<void(cnRestauro&)>& mudar) {
  std::lock_guard g(restauroTrava);
  mudar(restauro);
}

// Returns a copy, which the caller can use without the lock while the restore goes on.
cnRestauro cnRestLer() {
  std::lock_guard g(restauroTrava);
  return restauro;
}
