/*
 * Keeps the cloud backup's state for a data folder on disk and, in memory, the progress, the
 * folder under copy and the opened sub-keys. A change takes cnTrava, reads the state, lets the
 * caller alter it and writes it back, along with a last good copy and a separate file for the
 * computer id. Those two are what a read falls back on when the main file does not open, so
 * reading may also write. The functions ending in SemTrava expect cnTrava to be held already; the
 * in-memory values have mutexes of their own.
 */
#include "cloud/copia_nuvem_estado.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "data/dados.hpp"
#include "data/pasta_conta.hpp"
#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "plataforma/segredos.hpp"
#include "base/texto.hpp"

namespace fs = std::filesystem;

// Also guards ultimoLido. cnConferirEstragados lets go of the database lock before it takes this
// one again, so it never holds both.
TravaOrdenada cnTrava{posto::dados, "cnTrava"};

namespace {
// Separate from cnTrava because cnGravarSemTrava reads the folder while cnTrava is held. An empty
// folder means no copy is under way.
std::mutex pastaEmCopiaTrava;
std::string pastaEmCopia;

std::mutex progressoTrava;
cnProgresso progresso;

// Held through the whole derivation, so tasks asking at the same time derive the sub-keys once and
// then share them.
std::mutex segredosTrava;
std::string segredosDe;  // the protected text the cached sub-keys came from
std::shared_ptr<const cnSegredos> segredosCache;

// The last "estado.json" read well in this process: its first good read seeds the last good copy.
std::string ultimoLido;

// Each name must end in ".json": cnConferirEstragados cuts off exactly five characters to build
// the name of the damaged file.
const char* const arquivosSinc[] = {"sinc.json", "sinc-fila.json", "sinc-marcas.json",
                                    "sinc-arquivos.json", "sinc-grandes.json"};

// Local time as 2025-03-01-140509, the stamp of the names of files set aside.
std::string carimbo() {
  DataHora d = localDe(relogio::agoraSistema());
  return fmt::format("{:04}-{:02}-{:02}-{:02}{:02}{:02}", d.ano, d.mes, d.dia, d.hora, d.minuto,
                     d.segundo);
}

std::string novoComputador() {
  auto b = bytesAleatorios(18);
  if (!b) {
    // every request and clock mark needs the id; without randomness nothing safe can be made
    logar("cópia na nuvem: {}", b.error().msg);
    std::abort();
  }
  // 18 bytes give 24 Base64 characters with no padding, well above the 15 that computadorDoArquivo
  // demands.
  return base64URLCodificar(*b);
}

// The files of the folder "Nuvem" of a data folder.
fs::path nuvemDe(const std::string& pasta) { return caminhoFs(pasta) / "Nuvem"; }
std::string estadoDe(const std::string& pasta) { return textoDoCaminho(nuvemDe(pasta) / "estado.json"); }
std::string anteriorDe(const std::string& pasta) { return textoDoCaminho(nuvemDe(pasta) / "estado-anterior.json"); }
std::string computadorDe(const std::string& pasta) { return textoDoCaminho(nuvemDe(pasta) / "computador.id"); }

// The id kept in "computador.id", trimmed; it counts only with more than 15 characters.
std::string computadorDoArquivo(const std::string& pasta) {
  // A missing or unreadable file counts the same as a short id: the caller gets an empty text and
  // decides what to do.
  auto lido = lerArquivo(computadorDe(pasta));
  std::string id = lido ? aparado(*lido) : "";
  return id.size() > 15 ? id : "";
}

// Invalid JSON and JSON of the wrong shape both give nothing; cnLerSemTrava parses again to tell
// them apart in the log.
std::optional<cnEstado> decodificar(std::string_view bytes) {
  auto j = jsonDecodificar(bytes);
  if (!j) return std::nullopt;
  return cnEstadoDeJSON(*j);
}

// A state file that does not open: set it aside and go back to the last good state, or to a
// fresh one that keeps the computer id when there is none.
cnEstado cnEstadoEstragado(const std::string& pasta, const std::string& bytes, const std::string& motivo) {
  // Stays empty when there were no bytes to keep or the copy could not be written; the notice then
  // leaves out the sentence about the kept file.
  std::string aParte;
  if (!bytes.empty()) {
    std::string nome = "estado-estragado-" + carimbo() + ".json";
    if (escreverAtomico(textoDoCaminho(nuvemDe(pasta) / caminhoFs(nome)), bytes)) aParte = nome;
  }
  logar(
      "cópia na nuvem: o arquivo de estado deste computador não abre ({}); guardado à parte: "
      "\"{}\"",
      motivo, aParte);
  std::string nota =
      aParte.empty() ? "" : " (o arquivo estragado ficou guardado em Nuvem\\" + aParte + ")";

  if (auto lido = lerArquivo(anteriorDe(pasta))) {
    // A last good copy without a computer id is refused, and the fresh state below is used
    // instead.
    if (auto anterior = decodificar(*lido); anterior && !anterior->computador.empty()) {
      anterior->aviso =
          "O arquivo de estado da cópia na nuvem deste computador estragou; o Tavik "
          "voltou ao último estado bom" +
          nota + ". Confira se a cópia continua saindo.";
      return *anterior;
    }
  }
  cnEstado e;
  e.reparar = true;
  // May still be empty; cnLerSemTrava then makes a new id before handing the state out.
  e.computador = computadorDoArquivo(pasta);
  e.aviso = "O arquivo de estado da cópia na nuvem deste computador estragou" + nota +
            ". Nada foi apagado na nuvem. Se este computador fazia a cópia, ligue a cópia na nuvem "
            "de novo com a senha de segurança (Configurações → Cópia de segurança).";
  return e;
}
}  // namespace

// The names must match those in cnEstadoDeJSON. Each change rewrites the whole file from the
// struct, so a field handled on one side only is lost at the next change.
ojson cnEstadoJSON(const cnEstado& e) {
  ojson j;
  j["ligada"] = e.ligada;
  campoSeHouver(j, "conta", e.conta);
  campoSeHouver(j, "computador", e.computador);
  campoSeHouver(j, "chave", e.chave);
  campoSeHouver(j, "ultima", e.ultima);
  campoSeHouver(j, "conferida", e.conferida);
  campoSeHouver(j, "versao", e.versao);
  campoSeHouver(j, "resumo", e.resumo);
  campoSeHouver(j, "erro", e.erro);
  campoSeHouver(j, "parada", e.parada);
  campoSeHouver(j, "assumirPendente", e.assumirPendente);
  campoSeHouver(j, "chavesPendentes", e.chavesPendentes);
  campoSeHouver(j, "usado", e.usado);
  campoSeHouver(j, "cota", e.cota);
  campoSeHouver(j, "bytes", e.bytes);
  campoSeHouver(j, "arquivos", e.arquivos);
  campoSeHouver(j, "semSensores", e.semSensores);
  campoSeHouver(j, "aviso", e.aviso);
  campoSeHouver(j, "reparar", e.reparar);
  return j;
}

std::optional<cnEstado> cnEstadoDeJSON(const json& j) {
  cnEstado e;
  if (!j.is_object()) return std::nullopt;
  // All or nothing: one member that membro refuses rejects the whole state, and cnLerSemTrava then
  // treats the file as damaged.
  bool ok = membro(j, "ligada", e.ligada) && membro(j, "conta", e.conta) &&
            membro(j, "computador", e.computador) && membro(j, "chave", e.chave) &&
            membro(j, "ultima", e.ultima) && membro(j, "conferida", e.conferida) &&
            membro(j, "versao", e.versao) && membro(j, "resumo", e.resumo) &&
            membro(j, "erro", e.erro) && membro(j, "parada", e.parada) &&
            membro(j, "assumirPendente", e.assumirPendente) &&
            membro(j, "chavesPendentes", e.chavesPendentes) &&
            membro(j, "usado", e.usado) && membro(j, "cota", e.cota) &&
            membro(j, "bytes", e.bytes) && membro(j, "arquivos", e.arquivos) &&
            membro(j, "semSensores", e.semSensores) && membro(j, "aviso", e.aviso) &&
            membro(j, "reparar", e.reparar);
  if (!ok) return std::nullopt;
  return e;
}

// These paths follow the folder open at the moment of the call. Work tied to one folder must pass
// that folder along instead, as cnMudarEm does.
std::string pastaNuvem() { return textoDoCaminho(nuvemDe(pastaDados())); }
std::string arqCnEstado() { return estadoDe(pastaDados()); }
std::string arqCnAnterior() { return anteriorDe(pastaDados()); }
std::string arqCnComputador() { return computadorDe(pastaDados()); }
std::string arqCnArquivos() { return textoDoCaminho(nuvemDe(pastaDados()) / "arquivos.json"); }

cnEstado cnLerSemTrava(const std::string& pasta) {
  std::string caminho = estadoDe(pasta);
  auto lido = lerArquivo(caminho);
  // Up to three more reads, 100 ms apart, so a passing read error is not taken for damage. A
  // missing file is a normal first use and is not retried. The waits, 300 ms at most, happen with
  // cnTrava held.
  for (int i = 0; i < 3 && !lido && lido.error().tipo != TipoErro::naoExiste; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lido = lerArquivo(caminho);
  }

  cnEstado e;
  bool gravar = false;
  if (!lido && lido.error().tipo == TipoErro::naoExiste) {
    gravar = true;
  } else if (!lido) {
    // Nothing could be read, so the empty bytes tell cnEstadoEstragado that there is nothing to
    // set aside.
    e = cnEstadoEstragado(pasta, "", lido.error().msg);
    cnGravarSemTrava(pasta, e);
  } else if (auto bom = decodificar(*lido)) {
    e = std::move(*bom);
    std::error_code ec;
    // An existing last good copy is never replaced here, and a state without an id is not worth
    // seeding because cnEstadoEstragado would refuse it. Only one path is remembered, so switching
    // between two folders merely repeats this check.
    if (caminho != ultimoLido && !fs::exists(caminhoFs(anteriorDe(pasta)), ec) && !e.computador.empty()) {
      (void)escreverAtomico(anteriorDe(pasta), *lido);
      (void)escreverAtomico(computadorDe(pasta), e.computador);
    }
    ultimoLido = caminho;
  } else {
    e = cnEstadoEstragado(pasta, *lido,
                          jsonDecodificar(*lido) ? "não tem a forma do estado" : "JSON inválido");
    cnGravarSemTrava(pasta, e);
  }

  if (e.computador.empty()) {
    // The id file comes before a new id, so a computer whose state was lost keeps its identity.
    std::string doArquivo = computadorDoArquivo(pasta);
    e.computador = doArquivo.empty() ? novoComputador() : doArquivo;
    cnGravarSemTrava(pasta, e);
  } else if (gravar) {
    cnGravarSemTrava(pasta, e);
  }
  return e;
}

void cnGravarSemTrava(const std::string& pasta, const cnEstado& e) {
  // While folder A is published as under copy, a write to folder B is dropped with a log line.
  // cnMudar still returns the changed state then, so its result does not prove that anything was
  // saved.
  std::string emCopia = cnPastaEmCopia();
  if (!emCopia.empty() && emCopia != pasta) {
    logar(
        "cópia na nuvem: a conta saiu no meio da cópia; o estado dela não vai para a pasta aberta "
        "agora");
    return;
  }
  ojson j = cnEstadoJSON(e);
  // The main file goes first: if it fails, the last good copy still holds the earlier state. After
  // a success both hold the same content.
  if (auto r = gravarJSON(estadoDe(pasta), j); !r) {
    logar("cópia na nuvem: não consegui gravar o estado: {}", r.error().msg);
    return;
  }
  (void)gravarJSON(anteriorDe(pasta), j);
  // Written only when the id differs. A failed write is not reported, but the difference remains
  // and the next save tries again.
  if (!e.computador.empty() && computadorDoArquivo(pasta) != e.computador)
    (void)escreverAtomico(computadorDe(pasta), e.computador);
}

cnEstado cnLer() {
  std::lock_guard g(cnTrava);
  return cnLerSemTrava(pastaDados());
}

namespace {
// The state of one data folder: read from it and written back to it, whatever opens meanwhile.
cnEstado cnMudarEm(const std::string& pasta, const std::function<void(cnEstado&)>& mudar) {
  // Held across read, change and write, so two changes cannot overwrite each other; mudar runs
  // under the lock.
  std::lock_guard g(cnTrava);
  cnEstado e = cnLerSemTrava(pasta);
  mudar(e);
  cnGravarSemTrava(pasta, e);
  return e;
}
}  // namespace

cnEstado cnMudar(const std::function<void(cnEstado&)>& mudar) { return cnMudarEm(pastaDados(), mudar); }

void cnConferirEstragados() {
  std::error_code ec;
  const std::string pasta = pastaDados();
  fs::path nuvem = nuvemDe(pasta);
  if (!fs::is_directory(nuvem, ec)) return;

  // The first look is without the lock; cnLerSemTrava reads again under it and repairs only what
  // is still damaged.
  if (auto lido = lerArquivo(estadoDe(pasta)); lido && !jsonDecodificar(*lido)) {
    std::lock_guard g(cnTrava);
    cnLerSemTrava(pasta);
  }

  std::string c = carimbo();
  std::vector<std::string> aParte;
  for (const char* nome : arquivosSinc) {
    fs::path arq = nuvem / caminhoFs(nome);
    auto lido = lerArquivo(textoDoCaminho(arq));
    // Missing and unreadable files are skipped too. Only the JSON syntax is checked here, not the
    // shape.
    if (!lido || jsonDecodificar(*lido)) continue;
    std::string base = nome;
    // For example, "sinc-fila.json" becomes "sinc-fila-estragado-2025-03-01-140509.json".
    base.resize(base.size() - 5);  // without ".json"
    std::string novo = base + "-estragado-" + c + ".json";
    fs::rename(arq, nuvem / caminhoFs(novo), ec);
    // A file that could not be renamed stays in place and out of the notice; the next call finds
    // it again.
    if (ec) continue;
    logar("sincronização: {} não abre; guardado à parte em {}", nome, novo);
    aParte.push_back(nome);
  }
  if (aParte.empty()) return;

  {
    auto banco = bancoAberto();
    std::lock_guard g(banco->trava);
    // Another account may have been opened since the start, so the data is copied only if the open
    // database is still this folder's and its content is valid.
    if (auto dados = lerArquivo(banco->arqDados()); banco->pasta == pasta && dados && dadosValidos(*dados))
      (void)escreverAtomico(textoDoCaminho(caminhoFs(pasta) / caminhoFs("dados-antes-" + c + ".json")), *dados);
  }
  std::string nomes;
  for (auto& n : aParte) nomes += (nomes.empty() ? "" : ", ") + n;
  bool sincDesligada = std::ranges::find(aParte, "sinc.json") != aParte.end();
  std::string aviso =
      "Um arquivo da sincronização deste computador estragou (" + nomes +
      ") e foi guardado à parte na pasta Nuvem, com uma cópia dos dados daqui "
      "(dados-antes-" +
      c + ".json). Nada foi apagado." +
      (sincDesligada ? " A sincronização deste computador ficou desligada: ligue de "
                       "novo em Configurações → Cópia de segurança."
                     : " Confira as últimas mudanças feitas neste computador; se "
                       "alguma sumiu, ela está nessa cópia.");
  // Appended, since the state repair above may have just left a notice of its own.
  cnMudarEm(pasta, [&](cnEstado& e) { e.aviso += (e.aviso.empty() ? "" : " ") + aviso; });
}

// Publishing an empty text lifts the limit that cnGravarSemTrava puts on other folders.
void cnPastaEmCopiaPublicar(std::string pasta) {
  std::lock_guard g(pastaEmCopiaTrava);
  pastaEmCopia = std::move(pasta);
}

std::string cnPastaEmCopia() {
  std::lock_guard g(pastaEmCopiaTrava);
  return pastaEmCopia;
}

// Replaces the three values together, so a reader never sees one phase with the counts of another.
void cnProgressoSet(std::string fase, int64_t feito, int64_t total) {
  std::lock_guard g(progressoTrava);
  progresso = {std::move(fase), feito, total};
}

void cnProgressoSoma(int64_t n) {
  std::lock_guard g(progressoTrava);
  progresso.feito += n;
}

cnProgresso cnProgressoLer() {
  std::lock_guard g(progressoTrava);
  return progresso;
}

// The cache is matched by the protected text, so a new key in the state leads to a new derivation.
// A failure leaves the earlier cache as it was, and sub-keys already handed out stay valid after a
// replacement.
Resultado<std::shared_ptr<const cnSegredos>> cnSegredosLocal(const cnEstado& e) {
  std::lock_guard g(segredosTrava);
  if (segredosCache && !e.chave.empty() && segredosDe == e.chave) return segredosCache;
  auto aberto = abrirSegredo(e.chave);
  if (!aberto || aberto->empty())
    return falha(
        "a chave da cópia na nuvem não abre neste computador; ligue a cópia de novo com a "
        "senha de segurança");
  auto chave = base64Decodificar(*aberto);
  if (!chave) return falha("a chave da cópia na nuvem não está em Base64");
  auto s = cnDerivarSegredos(*chave);
  if (!s) return s;
  segredosDe = e.chave;
  segredosCache = *s;
  return segredosCache;
}

// The reverse of the opening in cnSegredosLocal: Base64 first, then the protection. The result is
// the form expected in the state's chave.
Resultado<std::string> cnGuardarChave(std::string_view chave) {
  return guardarSegredo(base64Codificar(chave));
}

Erro errCnIncompleta(int64_t n) {
  Erro e(fmt::format("{} arquivo(s) não entraram na cópia na nuvem (estavam abertos em outro "
                     "programa ou mudaram durante a leitura); o Tavik tenta de novo sozinho",
                     n));
  // The count also travels as the detail, so a caller can recognise this error without reading its
  // text.
  e.detalhe = cnIncompleta{n};
  return e;
}
