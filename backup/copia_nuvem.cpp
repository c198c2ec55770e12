/*
 * Runs one cloud backup from the first check to the recorded outcome. cnCopiar takes the run flag
 * and calls copiarPassos, which checks role, account and backup computer, sends any waiting keys
 * and then makes up to three passes of cnCopiarUmaVez. A pass lists the files, uploads the blocks
 * the service lacks, and registers a sealed manifest when something differs from the last version.
 * The outcome goes into the stored backup state, where the scheduler and the next run read it. The
 * run flag is shared with cnSegurarVez, so other work can keep a run from starting.
 */
#include "backup/copia_nuvem.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "backup/copia_nuvem_raizes.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/rotulos.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "base/descritor.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "base/tarefas.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
std::atomic<bool> rodando{false};
std::atomic<int64_t> inicio{0};
// Guards assinaturaBoa, which the running backup writes while other threads may read or clear it.
std::mutex assinaturaMu;
std::string assinaturaBoa;

int64_t agoraNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(relogio::agoraSistema().time_since_epoch())
      .count();
}

const char* const msgDadosIlegiveis =
    "não consegui ler os dados do Tavik (dados.json) para a cópia na nuvem; nada foi enviado nesta "
    "volta e o Tavik tenta de novo sozinho";

// A reader of at most n bytes of memory.
cnLeitor leitorDeTexto(std::string_view s) {
  // The position lives behind a shared pointer, so copies of the reader go on from the same place.
  // The text itself is not copied and must outlive the reader. With 5 bytes and n = 3 the calls
  // return 3, 2 and then 0, which means the end.
  auto pos = std::make_shared<size_t>(0);
  return [s, pos](char* d, size_t n) -> Resultado<size_t> {
    size_t k = std::min(n, s.size() - *pos);
    std::memcpy(d, s.data() + *pos, k);
    *pos += k;
    return k;
  };
}

// A reader of at most limite bytes of an open file.
cnLeitor leitorDeArquivo(int fd, int64_t limite) {
  // The limit is the listed size, so a file that grows during the upload still yields just the
  // bytes its entry promises. A file that shrank ends early, which the caller finds by adding up
  // the block sizes.
  auto resta = std::make_shared<int64_t>(limite);
  return [fd, resta](char* d, size_t n) -> Resultado<size_t> {
    n = size_t(std::min<int64_t>(int64_t(n), *resta));
    if (n == 0) return size_t(0);
    for (;;) {
      ssize_t k = ::read(fd, d, n);
      if (k >= 0) {
        *resta -= k;
        return size_t(k);
      }
      // A read interrupted by a signal is tried again; another error ends the file.
      if (errno != EINTR) return falha(fmt::format("erro de leitura: {}", std::strerror(errno)));
    }
  };
}

// The short member names are a stored format: lerArq in copia_nuvem_baixar.cpp reads the same ones
// back, so renaming one here would make new manifests unreadable there.
ojson arqJSON(const cnArq& a) {
  ojson b = ojson::array();
  for (const auto& x : a.b) b.push_back({{"i", x.i}, {"t", x.t}});
  return {{"r", a.r}, {"c", a.c}, {"t", a.t}, {"m", a.m}, {"b", std::move(b)}};
}

// Does the checks in order, then the passes. The signature goes out through the parameter even
// when a later step fails; cnCopiar keeps it only after success.
Resultado<void> copiarPassos(std::string& assinatura) {
  cnEstado estado = cnLer();
  if (!estado.ligada) return falha("a cópia na nuvem está desligada");
  if (gancho::papel && gancho::papel() == "estacao")
    return falha("este computador usa os dados do computador base: a cópia na nuvem é feita por ele");
  std::string contaDoRegistro;
  {
    // The account lock is held just for this read and not across the network requests below.
    std::lock_guard g(contaTrava);
    contaDoRegistro = contaLer().conta;
  }
  // The accounts are compared only when both are known; an empty one on either side does not stop
  // the run.
  if (!estado.conta.empty() && !contaDoRegistro.empty() && estado.conta != contaDoRegistro)
    return falha("este computador entrou em outra conta do Tavik; ligue a cópia na nuvem de novo");
  auto seg = cnSegredosLocal(estado);
  if (!seg) return std::unexpected(seg.error());

  // Taken before any data is read: a change made during the run then gives a different signature
  // at the next look and is not mistaken for copied.
  assinatura = cnAssinatura(estado);
  cnProgressoSet("Conferindo", 0, 0);
  json resposta;
  if (auto r = cnPedirInsistindoCtx(paradaDoPrograma(), "GET", "/api/nuvem/estado", std::nullopt, {},
                                    &resposta, 60s);
      !r)
    return std::unexpected(r.error());
  cnEstadoServico servico = cnEstadoServicoDe(resposta);

  if (servico.outroBase()) {
    // Without a pending takeover the run stops here. The outroBase mark is what makes cnCopiar
    // record a halt instead of an ordinary error.
    if (!estado.assumirPendente) {
      cnErro e;
      e.status = 409;
      e.mensagem = cnMsgOutroBase(servico);
      e.outroBase = true;
      e.baseNome = servico.BaseNome;
      return std::unexpected(erroCn(std::move(e)));
    }
    if (auto r = cnAssumir(*seg, false); !r) return r;
  } else if (estado.assumirPendente) {
    // No other computer holds the backup, so the wish to take over has nothing left to do and is
    // dropped.
    cnMudar([](cnEstado& e) { e.assumirPendente = false; });
  }

  // Waiting keys go up before any block or manifest of this run. They are cleared only after the
  // service accepted them, so a failed request leaves them for the next run.
  if (!estado.chavesPendentes.empty()) {
    if (auto r = cnPedirInsistindoCtx(
            paradaDoPrograma(), "PUT", "/api/nuvem/chaves", estado.chavesPendentes,
            {{"Content-Type", "application/json"}, {"X-Tavik-Prova", (*seg)->prova}}, nullptr, 60s);
        !r)
      return std::unexpected(r.error());
    cnMudar([](cnEstado& e) { e.chavesPendentes.clear(); });
  }

  Resultado<void> r;
  // A pass is repeated only when its error names missing blocks. Success, another kind of error or
  // the third pass ends the loop, and the last result is the one returned.
  for (int passe = 1; passe <= 3; ++passe) {
    r = cnCopiarUmaVez(*seg, estado, servico);
    const cnErro* ce = r ? nullptr : erroComo<cnErro>(r.error());
    if (!ce || ce->faltam.empty() || passe == 3) break;
    // the service lost blocks the cache vouches for: compare every block again
    std::lock_guard g(cnTrava);
    cnApagarCache();
  }
  return r;
}
}  // namespace

// Reads the answer leniently: a missing member or one of another type keeps its default, so
// "usado" sent as text gives 0. An answer without "versoes" counts as no version, which makes
// cnCopiarUmaVez register one.
cnEstadoServico cnEstadoServicoDe(const json& j) {
  cnEstadoServico s;
  if (!j.is_object()) return s;
  auto b = [&](const char* k) { return j.contains(k) && j[k].is_boolean() && j[k].get<bool>(); };
  auto t = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : ""; };
  auto n = [&](const char* k) { return j.contains(k) && j[k].is_number_integer() ? j[k].get<int64_t>() : 0; };
  s.Ligada = b("ligada");
  s.Base = b("base");
  s.TemBase = b("temBase");
  s.BaseNome = t("baseNome");
  s.BaseDesde = t("baseDesde");
  s.Usado = n("usado");
  s.Cota = n("cota");
  s.Versoes = n("versoes");
  s.Ultima = t("ultima");
  s.BaseVisto = t("baseVisto");
  return s;
}

// The exchange lets one caller in; a second one returns at once and leaves the state, the progress
// and the start time of the running backup alone.
Resultado<void> cnCopiar() {
  bool livre = false;
  if (!rodando.compare_exchange_strong(livre, true)) return falha(std::string(cnCopiaEmAndamento));
  // The folder is published before the work starts, because cnCopiarUmaVez later compares it with
  // the open folder before it writes the block cache.
  cnPastaEmCopiaPublicar(pastaDados());
  inicio = agoraNs();
  std::string assinatura;
  auto r = copiarPassos(assinatura);

  const cnErro* ce = r ? nullptr : erroComo<cnErro>(r.error());
  std::string texto = r ? "" : cnTextoErro(r.error());
  // Three outcomes: success dates the check and clears the error; another backup computer fills
  // parada, which keeps podeCopiar false in the scheduler; anything else is kept as the error
  // text. The check is dated even when no new version was needed.
  cnMudar([&](cnEstado& e) {
    if (r) {
      e.conferida = textoRFC3339(relogio::agoraSistema(), true);
      e.erro.clear();
    } else if (ce && ce->outroBase) {
      e.parada = ce->mensagem;
      e.erro.clear();
    } else {
      e.erro = texto;
    }
  });
  // After a failure the older signature stays, so the changes this run did not finish still count
  // as changes.
  if (r) {
    std::lock_guard g(assinaturaMu);
    assinaturaBoa = assinatura;
  } else {
    logar("cópia na nuvem: {}", texto);
  }
  cnProgressoSet("", 0, 0);
  rodando = false;
  cnPastaEmCopiaPublicar("");
  return r;
}

// One pass: ask which blocks the service holds, list the files, reuse cached block lists or read
// and upload, then store the cache and register a version if needed. Files that could not be
// copied are collected in faltaram and reported at the end, so one of them does not hold back the
// rest.
Resultado<void> cnCopiarUmaVez(std::shared_ptr<const cnSegredos> seg, const cnEstado& estado,
                               const cnEstadoServico& servico) {
  const cnCabecalhos prova = {{"X-Tavik-Prova", seg->prova}};
  json lista;
  if (auto r = cnPedirInsistindoCtx(paradaDoPrograma(), "GET", "/api/nuvem/blocos", std::nullopt, {},
                                    &lista, 120s);
      !r)
    return std::unexpected(r.error());
  std::unordered_set<std::string> temos;
  if (lista.is_object() && lista.contains("blocos") && lista["blocos"].is_array())
    for (const auto& id : lista["blocos"])
      if (id.is_string()) temos.insert(id.get<std::string>());

  const std::string criado = textoRFC3339(relogio::agoraSistema(), true);
  ojson manifesto = {{"formato", "tavik-nuvem-manifesto"}, {"versao", 1}, {"criado", criado},
                     {"computador", nomeAparelho()}, {"tavik", TAVIK_VERSAO},
                     {"raizes", ojson::object()}};

  std::vector<cnInfo> listados;
  std::vector<std::string> faltaram;
  for (const auto& raiz : cnRaizes(estado)) {
    manifesto["raizes"][raiz.Nome] = raiz.Caminho;
    auto l = cnListarPulos(raiz.Nome, raiz.Caminho);
    if (!l) {
      // A version without the listing of this root would lack the program's own files, so the
      // whole pass fails.
      if (raiz.Nome == "tavik") return std::unexpected(l.error());
      continue;
    }
    for (auto& a : l->arquivos) {
      // a name a restore would refuse would make the whole version unrestorable; renaming it
      // could merge two files into one
      if (!cnCaminhoValido(a.R, a.C))
        faltaram.push_back(a.R + "/" + a.C);
      else
        listados.push_back(std::move(a));
    }
  }

  // Copied under the lock and used from the copy, so the lock is not held during the uploads.
  cnCache cache;
  {
    std::lock_guard g(cnTrava);
    cache = cnLerCache();
  }

  auto banco = bancoAberto();
  std::optional<std::string> dados = lerDados(*banco);
  // No text has two meanings. With neither file on disk there is no data yet and the pass goes on
  // without it; with one present the read failed, and going on would register a version that lacks
  // the data.
  if (!dados) {
    std::error_code ec;
    if (fs::exists(banco->arqDados(), ec) || fs::exists(banco->arqAnterior(), ec))
      return falha(msgDadosIlegiveis);
  }

  // A file is read when it is not cached, when its size or time differs, or when the service lacks
  // one of its blocks. With blocks A and B cached and only A held by the service, the file is read
  // again.
  auto precisaLer = [&](const cnInfo& a) {
    auto it = cache.find(a.R + "/" + a.C);
    if (it == cache.end() || it->second.t != a.T || it->second.m != a.M) return true;
    for (const auto& b : it->second.b)
      if (!temos.contains(b.i)) return true;
    return false;
  };
  // Counts the bytes to be read, not the whole backup: 1000 bytes of data, a changed file of 500
  // and an unchanged one of 300 give 1500.
  int64_t total = dados ? int64_t(dados->size()) : 0;
  // The decision is made once per file and kept: the upload loop must agree with the total, and it
  // relies on a false entry having its key in the cache.
  std::vector<bool> ler(listados.size());
  for (size_t i = 0; i < listados.size(); ++i)
    if ((ler[i] = precisaLer(listados[i]))) total += listados[i].T;
  cnProgressoSet("Enviando", 0, total);

  auto envio = novoCnEnvio(seg, temos);
  envio->cab = prova;
  envio->prog = true;

  std::vector<cnArq> arquivos;
  if (dados) {
    auto refs = envio->arquivo(leitorDeTexto(*dados));
    if (!refs) {
      (void)envio->terminar();
      return std::unexpected(refs.error());
    }
    // The current time stands as the modification time, since the text comes from memory. cnResumo
    // leaves times out, so this alone does not make a new version.
    arquivos.push_back({"tavik", "dados.json", int64_t(dados->size()), agoraNs(), std::move(*refs)});
  }

  cnCache novo;
  // The loop ends early once the sender has stopped; terminar below then tells whether the pass
  // may go on.
  for (size_t i = 0; i < listados.size() && !envio->parado(); ++i) {
    const cnInfo& a = listados[i];
    std::string chave = a.R + "/" + a.C;
    if (!ler[i]) {
      const cnCacheArq& c = cache.at(chave);
      arquivos.push_back({a.R, a.C, a.T, a.M, c.b});
      novo[chave] = c;
      continue;
    }
    // never through a link swapped in after the listing
    Descritor fd(::open(a.abs.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      // A file deleted since the listing is simply no longer part of the backup. Other failures,
      // such as a link refused by O_NOFOLLOW, count as missing.
      if (errno != ENOENT) faltaram.push_back(chave);
      continue;
    }
    struct stat st {};
    // Checked on the open descriptor, so the answer is about the very file that will be read, not
    // about whatever the path names by then.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      faltaram.push_back(chave);
      continue;
    }
    auto refs = envio->arquivo(leitorDeArquivo(fd.get(), a.T));
    int64_t soma = 0;
    if (refs)
      for (const auto& b : *refs) soma += b.t;
    // The blocks must add up to the listed size. A file listed with 1000 bytes and cut to 600
    // meanwhile sums to 600 and is reported as missing instead of stored in part.
    if (!refs || soma != a.T) {
      faltaram.push_back(chave);
      continue;
    }
    arquivos.push_back({a.R, a.C, a.T, a.M, *refs});
    novo[chave] = {a.T, a.M, std::move(*refs)};
  }

  // Must come before the cache and the manifest: both name blocks as uploaded, so neither may be
  // written after a failed upload.
  if (auto r = envio->terminar(); !r) return r;
  const int64_t novos = envio->novos();

  {
    std::lock_guard g(cnTrava);
    // The open folder may have changed during the run; the cache is then left alone, since these
    // entries belong to the folder that was copied. Failing to write it is only logged, as the
    // cache merely saves work.
    std::string emCopia = cnPastaEmCopia();
    // an unchanged cache is not written again: a run over many unchanged files stays a walk
    if ((emCopia.empty() || emCopia == pastaDados()) && !(novo == cache && fs::exists(arqCnArquivos())))
      if (auto w = cnGravarCache(novo); !w) logar("cópia na nuvem: cache de blocos: {}", w.error().msg);
  }

  std::string resumo = cnResumo(arquivos);
  json blocos = json::array();
  // Each block id is listed once although files may share it: files with A, B and B, C give A, B,
  // C, while bytes still adds the full size of both.
  std::unordered_set<std::string> vistos;
  int64_t bytes = 0;
  for (const auto& a : arquivos) {
    bytes += a.t;
    for (const auto& b : a.b)
      if (vistos.insert(b.i).second) blocos.push_back(b.i);
  }

  // A version is made when contents or paths changed, when blocks had to be sent although the
  // summary is equal, or when the service has no version yet. Otherwise only the usage figures are
  // refreshed.
  if (resumo != estado.resumo || novos > 0 || servico.Versoes < 1) {
    cnProgressoSet("Guardando a versão", total, total);
    ojson lista = ojson::array();
    for (const auto& a : arquivos) lista.push_back(arqJSON(a));
    manifesto["arquivos"] = std::move(lista);
    if (!faltaram.empty()) manifesto["faltaram"] = faltaram;
    std::string texto = manifesto.dump(-1, ' ', false, ojson::error_handler_t::replace);
    // Measured before sealing, on the plain text; exactly the limit still passes.
    if (texto.size() > cnLimiteInflar)
      return falha(
          "a lista de arquivos desta cópia passou de 64 MiB e não poderia ser aberta numa "
          "restauração; nenhuma versão foi registrada");
    std::string id = cnNovaVersaoID();
    // The label carries the version id, and cnBaixarManifesto opens the manifest with the same
    // label, so it opens only under its own id.
    auto selado = seg->cifrar(texto, rotulo::manifesto(id));
    if (!selado) return std::unexpected(selado.error());
    cnCabecalhos cab = prova;
    cab["Content-Type"] = "application/octet-stream";
    // The manifest goes up first and the registration follows, so a registered version has its
    // file list. A failure between the two leaves the local state at the previous version.
    if (auto r = cnPedirInsistindoCtx(paradaDoPrograma(), "PUT", "/api/nuvem/versao/" + id + "/manifesto",
                                      *selado, cab, nullptr, 300s);
        !r)
      return std::unexpected(r.error());
    ojson corpo = {{"arquivos", int64_t(arquivos.size())}, {"blocos", blocos}, {"bytes", bytes},
                   {"nome", nomeAparelho()}};
    cab["Content-Type"] = "application/json";
    json resposta;
    if (auto r = cnPedirInsistindoCtx(paradaDoPrograma(), "POST", "/api/nuvem/versao/" + id,
                                      corpo.dump(), cab, &resposta, 300s);
        !r)
      return std::unexpected(r.error());
    cnEstadoServico depois = cnEstadoServicoDe(resposta);
    cnMudar([&](cnEstado& e) {
      e.ultima = criado;
      e.versao = id;
      e.resumo = resumo;
      e.usado = depois.Usado;
      e.cota = depois.Cota;
      e.bytes = bytes;
      e.arquivos = int64_t(arquivos.size());
    });
    logar("cópia na nuvem: versão nova ({} arquivos, {} blocos novos)", arquivos.size(), novos);
  } else {
    cnMudar([&](cnEstado& e) {
      e.usado = servico.Usado;
      e.cota = servico.Cota;
    });
  }
  // The version is already registered here. Returning an error still makes cnCopiar keep the old
  // signature and record the text, so the scheduler tries the missing files again.
  if (!faltaram.empty()) return std::unexpected(errCnIncompleta(int64_t(faltaram.size())));
  return {};
}

// The proof shows the service that this computer holds the keys. The pending wish and the halt are
// cleared only after the service agreed; a failure leaves both as they were.
Resultado<void> cnAssumir(std::shared_ptr<const cnSegredos> seg, bool comparado) {
  ojson corpo = {{"comparado", comparado}, {"nome", nomeAparelho()}, {"prova", seg->prova}};
  if (auto r = cnPedirInsistindoCtx(paradaDoPrograma(), "POST", "/api/nuvem/assumir", corpo.dump(),
                                    {{"Content-Type", "application/json"}}, nullptr, 60s);
      !r)
    return std::unexpected(r.error());
  cnMudar([](cnEstado& e) {
    e.assumirPendente = false;
    e.parada.clear();
  });
  return {};
}

std::string cnMsgOutroBase(const cnEstadoServico& servico) {
  std::string r = "A cópia na nuvem desta conta agora é feita pelo computador " +
                  (servico.BaseNome.empty() ? std::string("outro computador") : servico.BaseNome);
  // A date that cannot be read is just left out of the sentence. The day shown is the local one,
  // so a time close to midnight UTC can give the neighbouring date.
  if (auto t = lerRFC3339(servico.BaseDesde)) {
    DataHora d = localDe(*t);
    r += fmt::format(" desde {:02}/{:02}/{:04}", d.dia, d.mes, d.ano);
  }
  return r + ". Este computador parou de enviar para não misturar os dados.";
}

// Hashes one line per file, such as "tavik/a.txt:" followed by its block ids. Sizes and times stay
// out. The result is compared with the stored one, so changing this format makes the next run
// register a version even if nothing changed.
std::string cnResumo(const std::vector<cnArq>& arquivos) {
  std::string texto;
  for (const auto& a : arquivos) {
    texto += a.r + "/" + a.c + ":";
    for (const auto& b : a.b) texto += b.i;
    texto += '\n';
  }
  return hexSHA256(texto);
}

// The sample time becomes 20261213T203912Z, 16 characters; the hyphen and the 8 hex digits of 4
// random bytes make the 25 that cnVersaoValida demands.
std::string cnNovaVersaoID() {
  std::string t = textoRFC3339(relogio::agoraSistema(), true);  // 2026-12-13T20:39:12Z
  std::erase_if(t, [](char c) { return c == '-' || c == ':'; });
  auto b = bytesAleatorios(4);
  if (!b) {
    logar("cópia na nuvem: {}", b.error().msg);
    std::abort();  // a version id without randomness could collide with another computer's
  }
  return t + "-" + hexMinusculo(*b);
}

bool cnRodando() { return rodando.load(); }

// Uses the same flag as cnCopiar but leaves the start time and the published folder untouched.
bool cnSegurarVez() {
  bool livre = false;
  return rodando.compare_exchange_strong(livre, true);
}
// Clears the flag without asking who set it, so only a caller whose cnSegurarVez returned true may
// call it.
void cnSoltarVez() { rodando = false; }
int64_t cnInicioDaCopia() { return inicio.load(); }

std::string cnAssinaturaCopiada() {
  std::lock_guard g(assinaturaMu);
  return assinaturaBoa;
}

// With an empty signature nadaMudou is false, so the scheduler no longer skips a run for lack of
// changes.
void cnEsquecerAssinatura() {
  std::lock_guard g(assinaturaMu);
  assinaturaBoa.clear();
}
