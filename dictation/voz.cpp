/*
 * Downloads sets of voice model files, checks them by size and SHA-256, and serves one set to the
 * page. pedirDownload starts baixar in the background, which skips files already good and passes
 * the others to baixarUm. That one fetches into a ".baixando" file through baixarRetomando, which
 * repeats tentativa until the size is right, then checks the digest and renames the file into
 * place. Progress and errors collect in estado_ under trava_, while digest results are remembered
 * for the whole process in Marcas.
 */
#include "dictation/voz.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "base/arquivo.hpp"
#include "base/parcial.hpp"
#include "base/config.hpp"
#include "base/descritor.hpp"
#include "base/http_cliente.hpp"
#include "base/log.hpp"
#include "base/tarefas.hpp"
#include "cloud/atualizacao.hpp"
#include "data/pasta_conta.hpp"
#include "base/servir_arquivo.hpp"

namespace {
constexpr long blocoDownload = 256 * 1024;
// Attempts in a row that may add nothing before a download gives up; one that adds bytes restarts
// the count.
constexpr int tentativasSemProgresso = 5;

// The marks of the files already hashed in this process: path → size "|" mtime in ns, and
// whether the digest matched. Shared by both sets; never stored.
struct Marcas {
  TravaOrdenadaCompartilhada trava{posto::folha, "vozMarcas"};
  std::unordered_map<std::string, std::pair<std::string, bool>> mapa;
};
Marcas& marcas() {
  static Marcas m;
  return m;
}

// The size and the modification time (to the nanosecond where the system keeps it) of a regular
// file; nothing for anything else. Sizes past 2 GiB too, on every system.
std::optional<std::pair<int64_t, std::string>> marcaDe(const std::string& caminho) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(caminhoFs(caminho), ec)) return std::nullopt;
  auto tamanho = std::filesystem::file_size(caminhoFs(caminho), ec);
  if (ec) return std::nullopt;
  auto quando = std::filesystem::last_write_time(caminhoFs(caminho), ec);
  if (ec) return std::nullopt;
  // The size appears twice on purpose: as a number to compare with the expected size, and inside
  // the text that tells whether the file changed since it was hashed.
  return std::pair{int64_t(tamanho), std::to_string(tamanho) + "|" + std::to_string(quando.time_since_epoch().count())};
}

// Replaces the path's earlier mark, so a changed file keeps one entry.
void guardarMarca(const std::string& caminho, std::string marca, bool bom) {
  std::unique_lock g(marcas().trava);
  marcas().mapa[caminho] = {std::move(marca), bom};
}

// One request from the bytes already there on. Fails with the reason the next attempt is for.
Resultado<void> tentativa(const std::string& endereco, const std::string& parcial, int64_t tam,
                          const std::function<void(int64_t)>& progresso, std::stop_token st) {
  const VozTempos& t = vozTempos();
  int64_t tem = std::max<int64_t>(tamanhoArquivo(parcial), 0);
  PedidoHTTP p;
  p.url = endereco;
  p.tempoTotal = std::chrono::milliseconds(0);  // a slow healthy transfer is never cut; the watch cuts a dead one
  p.prazoCabecalhos = t.cabecalhos;
  p.tempoConexao = t.aperto;
  p.prazoSemDados = t.parado;
  p.bloco = blocoDownload;
  p.parar = st;
  p.seguirRedirecionamentos = true;  // the repository hands files over from its storage host
  // With 1000 bytes on disk this asks for "bytes=1000-"; with none, the whole file is requested.
  if (tem > 0) p.cabecalhos.push_back({"Range", "bytes=" + std::to_string(tem) + "-"});

  long status = 0;
  Descritor fd;
  std::optional<Erro> erroArquivo;
  bool grande = false;
  size_t descartados = 0;
  // 206 continues the partial file. 200 means the server sends everything from the first byte, so
  // the file is started over and tem goes back to 0; appending there would corrupt it.
  p.aoResponder = [&](long s) {
    status = s;
    if (s != 200 && s != 206) return true;  // a redirect's or an error's body is read and dropped
    auto f = abrirParcial(parcial, s == 200);
    if (!f) {
      erroArquivo = f.error();
      return false;
    }
    fd = std::move(*f);
    if (s == 200) tem = 0;
    return true;
  };
  p.receber = [&](const char* d, size_t n) {
    // No file is open while a redirect's or an error's body arrives. Up to 65536 such bytes,
    // summed over the responses, are dropped; more than that ends the transfer.
    if (!fd) return (descartados += n) <= 65536;
    if (auto w = escreverTudo(fd.get(), std::string_view(d, n), parcial); !w) {
      erroArquivo = w.error();
      return false;
    }
    tem += int64_t(n);
    progresso(tem);
    // The excess is already on disk by now; baixarRetomando sees the oversized file and deletes it
    // before the next attempt.
    if (tem > tam) {
      grande = true;
      return false;
    }
    return true;
  };
  auto r = pedirHTTP(p);
  const bool abriu = bool(fd);
  if (int e = fd.fechar(); e != 0 && !erroArquivo) erroArquivo = Erro("close " + parcial + ": " + textoErrno(e));
  // The order of these checks picks the message. A callback that stops the transfer can make the
  // request fail as well, so the file error and the excess size, being the real causes, come
  // before the network's own error.
  if (erroArquivo) return std::unexpected(*erroArquivo);
  if (grande) return falha("o arquivo veio maior que o esperado");
  if (!r && status == 0) return falha(fmt::format("sem conexão com a internet ({})", r.error().msg));
  const long final = r ? r->status : status;
  if (final != 200 && final != 206) return falha(fmt::format("o servidor respondeu {}", final));
  if (!r) return falha(fmt::format("a conexão caiu no meio ({})", r.error().msg));
  if (final == 200 && !abriu)  // an empty body still starts the file over
    if (auto f = abrirParcial(parcial, true); !f) return std::unexpected(f.error());
  return {};
}

// A non-empty environment variable replaces the whole address, host and path; otherwise the path
// is joined to the default host.
std::string fonteDe(const char* variavel, std::string_view caminho) {
  std::string f = envOu(variavel, "");
  if (f.empty()) f = std::string(TAVIK_MODELOS_HOST) + std::string(caminho);
  return f;
}

void baixarJanela(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  // The download runs in the background, so "ok" means the request was taken, not that the files
  // have arrived; it is also the answer when nothing needed starting.
  vozJanela().pedirDownload("voz: baixar");
  bytesResp(r, "ok", "text/plain; charset=utf-8");
}

void arquivoJanela(Pedido& p, Resposta& r) {
  const std::string& caminho = p.caminho();
  // Only the last segment of the path counts, and it must equal a name in the window's set:
  // "/voz/arquivo/a/b" looks up "b", and an unlisted name gets 404 before the disk is touched.
  const std::string nome = caminho.substr(caminho.rfind('/') + 1);
  bool conhecido = false;
  for (const auto& a : vozJanela().arquivos()) conhecido |= a.nome == nome;
  if (!conhecido) return textoResp(r, 404, "404 page not found");
  r.set_header("Cache-Control", "no-store");
  if (isolar()) r.set_header("Cross-Origin-Resource-Policy", "same-origin");
  auto arq = abrirParaEnviar(vozJanela().pasta() + "/" + nome);
  if (!arq) return textoResp(r, 404, "404 page not found");
  size_t ponto = nome.rfind('.');
  std::string_view tipo = tipoDoApp(ponto == std::string::npos ? "" : std::string_view(nome).substr(ponto));
  r.set_header("Content-Type", tipo.empty() ? "application/octet-stream" : std::string(tipo));
  servirArquivoComData(p, r, *arq);
}
}  // namespace

// One instance for the process, returned by reference: a change made through it reaches later
// attempts of both sets. pausar returns false when the wait was cut short by a stop.
VozTempos& vozTempos() {
  static VozTempos t{.pausar = [](std::stop_token st, std::chrono::milliseconds d) { return dormir(st, d); }};
  return t;
}

// Goes from cheap to costly: the size, then the remembered mark, then a full hash. A file that has
// not changed is therefore hashed once per process, whether it proved good or bad.
bool vozArqBomEm(const std::string& pasta, const VozArquivo& a) {
  const std::string caminho = pasta + "/" + a.nome;
  auto m = marcaDe(caminho);
  if (!m || m->first != a.tam) return false;
  std::string marca = std::move(m->second);
  {
    std::shared_lock g(marcas().trava);
    auto it = marcas().mapa.find(caminho);
    if (it != marcas().mapa.end() && it->second.first == marca) return it->second.second;
  }
  // Hashed without the lock, so other files can be looked up meanwhile. The mark was taken before
  // reading, so a file whose size or time changes during the hash will not match it next time. A
  // failed read is not remembered.
  auto resumo = sha256Arquivo(caminho);
  if (!resumo) return false;
  const bool bom = !a.sha256.empty() && *resumo == a.sha256;
  guardarMarca(caminho, std::move(marca), bom);
  return bom;
}

// Success means only that the partial file has exactly tam bytes; checking the content is left to
// the caller. On failure the partial file stays for a later call to continue.
Resultado<void> baixarRetomando(const std::string& endereco, const std::string& parcial, int64_t tam,
                                const std::function<void(int64_t)>& progresso, std::stop_token st) {
  int semProgresso = 0;
  std::optional<Erro> ultimo;
  while (semProgresso < tentativasSemProgresso) {
    int64_t tem = std::max<int64_t>(tamanhoArquivo(parcial), 0);
    if (tem > tam) {
      std::remove(parcial.c_str());
      tem = 0;
    }
    progresso(tem);
    if (tem == tam) return {};
    // The wait grows with the square of the fruitless attempts: 1, 4, 9, then 16 times pausa. The
    // fifth one ends the loop without waiting.
    if (semProgresso > 0 && !vozTempos().pausar(st, vozTempos().pausa * (semProgresso * semProgresso)))
      return falha("o Tavik está fechando");
    auto r = tentativa(endereco, parcial, tam, progresso, st);
    ultimo.reset();
    if (!r) {
      logar("download: {}", r.error().msg);
      ultimo = r.error();
    }
    // bytes past the expected size are no progress: the next attempt throws them away
    const int64_t depois = std::max<int64_t>(tamanhoArquivo(parcial), 0);
    // Progress is judged by the disk, not by r: going from 1000 to 3000 of 5000 bytes resets the
    // count even if the connection dropped. A restart that ends with fewer bytes than before
    // counts as fruitless.
    if (depois > tem && depois <= tam)
      semProgresso = 0;
    else
      ++semProgresso;
  }
  return falha(fmt::format("{}; o que já chegou fica guardado e continua na próxima vez",
                           ultimo ? ultimo->msg : "o download não terminou"));
}

// May read every file in full on the first call; after that the marks answer until a file changes.
bool VozConjunto::pronto() const {
  for (const auto& a : arquivos_)
    if (!vozArqBomEm(pasta_, a)) return false;
  return true;
}

// Compares sizes only, so it is quick but says nothing about the content.
bool VozConjunto::presente() const {
  for (const auto& a : arquivos_)
    if (tamanhoArquivo(pasta_ + "/" + a.nome) != a.tam) return false;
  return true;
}

int64_t VozConjunto::total() const {
  int64_t t = 0;
  for (const auto& a : arquivos_) t += a.tam;
  return t;
}

VozEstado VozConjunto::estado() const {
  std::lock_guard g(trava_);
  return estado_;
}

void VozConjunto::baixar(std::stop_token st) {
  // Clears baixando on every way out. Being declared first it is destroyed last, after the guards
  // below have let go of trava_, which it locks itself.
  struct Fim {
    VozConjunto* c;
    ~Fim() {
      std::lock_guard g(c->trava_);
      c->estado_.baixando = false;
    }
  } fim{this};
  std::error_code ec;
  std::filesystem::create_directories(caminhoFs(pasta_), ec);  // a failure shows in the writes below
  {
    std::lock_guard g(trava_);
    estado_.total = total();
    estado_.feito = 0;
    estado_.erro.clear();
  }
  // without the digests nothing could be checked: not a byte is fetched
  for (const auto& a : arquivos_)
    if (a.sha256.empty()) {
      std::lock_guard g(trava_);
      estado_.erro = vozSemResumos;
      return;
    }
  for (const auto& a : arquivos_) {
    if (vozArqBomEm(pasta_, a)) {
      std::lock_guard g(trava_);
      // Files already in place count as done: with sizes 10 and 30 and the first one good, feito
      // starts at 10 of 40.
      estado_.feito += a.tam;
      continue;
    }
    if (auto r = baixarUm(a, pasta_ + "/" + a.nome, st); !r) {
      logar("voz: {} {}", a.nome, r.error().msg);
      std::lock_guard g(trava_);
      estado_.erro = r.error().msg;
      return;
    }
  }
}

Resultado<void> VozConjunto::baixarUm(const VozArquivo& a, const std::string& destino, std::stop_token st) {
  const std::string parcial = destino + ".baixando";
  int64_t base;
  {
    std::lock_guard g(trava_);
    // Bytes of the files before this one. progresso sets base + n instead of adding, because n is
    // the file's whole size so far and can fall: with base 100, n = 30 shows 130, and a restart
    // shows 100.
    base = estado_.feito;
  }
  auto progresso = [&](int64_t n) {
    std::lock_guard g(trava_);
    estado_.feito = base + n;
  };
  if (auto r = baixarRetomando(fonte_ + a.remoto, parcial, a.tam, progresso, st); !r) return r;
  auto resumo = sha256Arquivo(parcial);
  if (!resumo || a.sha256.empty() || *resumo != a.sha256) {
    // Has to go: a partial file of full length would make the next baixarRetomando return at once,
    // and the same bad bytes would fail here again.
    std::remove(parcial.c_str());
    progresso(0);
    return falha(fmt::format("o arquivo {} chegou diferente do esperado", a.nome));
  }
  // over an older copy too, on every system
  std::error_code ec;
  // The final name is taken only after the digest matched. If the rename fails the partial file
  // stays, and the next try hashes it again without fetching.
  std::filesystem::rename(caminhoFs(parcial), caminhoFs(destino), ec);
  if (ec) return falha("rename " + parcial + ": " + ec.message());
  // The digest was just checked, so the mark spares vozArqBomEm a second full read.
  if (auto m = marcaDe(destino)) guardarMarca(destino, std::move(m->second), true);
  return {};
}

// Testing and setting baixando under one lock keeps two callers from starting the same download.
// depois runs after baixar whether it succeeded or not, but is not called when nothing was
// started. It runs with trava_ held, so it must not call estado() or pedirDownload() on this set.
void VozConjunto::pedirDownload(const std::string& area, std::function<void()> depois) {
  std::lock_guard g(trava_);
  if (estado_.baixando || pronto()) return;
  estado_.baixando = true;
  bool iniciou = emSegundoPlano(area, [this, depois = std::move(depois)](std::stop_token st) {
    baixar(st);
    if (depois) {
      std::lock_guard g(trava_);
      depois();
    }
  });
  // The task never ran, so baixar could not clear the flag; left set, it would block every later
  // request.
  if (!iniciou) estado_.baixando = false;
}

std::string pastaVoz() { return pastaBase() + "/voz"; }

std::string pastaVozNat() {
  std::string p = envOu("TAVIK_VOZ_NAT_PASTA", "");
  return p.empty() ? pastaVoz() + "/maior" : p;
}

// Built on the first call, which is also when the environment variable is read; later changes to
// it have no effect. Being static, the set outlives the call that starts a background task holding
// its address.
VozConjunto& vozJanela() {
  static VozConjunto c(vozArquivosJanela(),
                       fonteDe("TAVIK_VOZ_FONTE", "/onnx-community/whisper-small/resolve/36050c46d777d46dc4b5f43f6d90574fc38f8732/"),
                       pastaVoz());
  return c;
}

VozConjunto& vozNativo() {
  static VozConjunto c(vozArquivosNat(),
                       fonteDe("TAVIK_VOZ_NAT_FONTE",
                               "/onnx-community/whisper-large-v3-turbo/resolve/360ebcde2559d60bb474678be3c1de9ef347d01a/"),
                       pastaVozNat());
  return c;
}

// Only the window's set gets routes here; vozNativo's files are not reachable through
// arquivoJanela, which looks names up in vozJanela.
void vozConjuntoRotas(Roteador& r) {
  r.registrar("/voz/baixar", baixarJanela);
  r.registrar("/voz/arquivo/", arquivoJanela);
}
