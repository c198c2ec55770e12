#include "data/dados.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <thread>
#include <vector>

#include "data/acessos.hpp"
#include "data/ganchos_dados.hpp"
#include "data/json_exato.hpp"
#include "data/pasta_conta.hpp"
#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"

namespace fs = std::filesystem;
using jsonExato::Membro;

std::mutex bancoTrava;
bool bancoCarregado = false;
bool bancoVazio = false;
std::map<std::string, std::string> bancoDoc;
std::map<std::string, Colecao> bancoColecoes;
int64_t bancoRev = 0;
int64_t bancoPiso = 0;
std::deque<EntradaMudanca> bancoMudancas;

namespace {
constexpr const char* nomeDados = "dados.json";
constexpr const char* nomeAnterior = "dados-anterior.json";

// The last member of that name (decoders keep the last of repeated names).
const Membro* membro(const std::vector<Membro>& ms, std::string_view nome) {
  for (auto it = ms.rbegin(); it != ms.rend(); ++it)
    if (it->nome == nome) return &*it;
  return nullptr;
}

// The top-level members of bytes that are clinic data.
std::optional<std::vector<Membro>> documento(std::string_view bytes) {
  auto ms = jsonExato::membros(bytes);
  if (!ms) return std::nullopt;
  const Membro* formato = membro(*ms, "formato");
  const Membro* dados = membro(*ms, "dados");
  if (!formato || jsonExato::texto(formato->valor) != "tavik-dados") return std::nullopt;
  if (!dados || dados->valor.size() <= 1) return std::nullopt;
  return ms;
}

int64_t inteiro(std::string_view literal, int64_t padrao) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
  return ec == std::errc() && p == literal.data() + literal.size() ? v : padrao;
}

void colecoesVazias() {
  bancoColecoes.clear();
  for (auto k : colecoesDados) bancoColecoes[std::string(k)];
}

std::string naPasta(const char* nome) { return (fs::path(pastaDados()) / nome).string(); }

// "dados-anterior.json" older than an hour (or missing) is refreshed from a valid "dados.json".
void refrescarAnterior() {
  struct stat sd {}, sa {};
  if (::stat(arqDados().c_str(), &sd) != 0) return;
  auto agora = relogio::agoraSistema();
  if (::stat(arqAnterior().c_str(), &sa) == 0) {
    auto modificado = std::chrono::system_clock::from_time_t(sa.st_mtim.tv_sec);
    if (agora - modificado <= std::chrono::hours(1)) return;
  }
  auto velho = lerArquivo(arqDados());
  if (!velho || !dadosValidos(*velho)) return;
  if (!escreverAtomico(arqAnterior(), *velho)) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(agora.time_since_epoch()).count();
  timespec t{time_t(ns / 1000000000), long(ns % 1000000000)};
  timespec ts[2] = {t, t};
  ::utimensat(AT_FDCWD, arqAnterior().c_str(), ts, 0);
}

// Local date and time as YYYYMMDD-HHMMSS.
std::string carimbo() {
  DataHora d = localDe(relogio::agoraSistema());
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", d.ano, d.mes, d.dia, d.hora, d.minuto, d.segundo);
}

// A damaged "dados.json" is kept aside under a stamped name instead of being overwritten: what is
// left in it may still be recovered by hand.
void separarEstragado() {
  std::string destino = arqDados() + ".estragado-" + carimbo();
  if (::rename(arqDados().c_str(), destino.c_str()) == 0)
    logar("dados: dados.json estragado guardado à parte em {}", fs::path(destino).filename().string());
  else
    logar("dados: não consegui guardar à parte o dados.json estragado: {}", textoErrno(errno));
}

// Keeps the 5 newest "dados-antes-2*.json" copies.
void podarCopiasAntes() {
  std::vector<std::string> nomes;
  std::error_code ec;
  for (fs::directory_iterator it(pastaDados(), ec), fim; !ec && it != fim; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.starts_with("dados-antes-2") && n.ends_with(".json")) nomes.push_back(n);
  }
  if (nomes.size() <= 5) return;
  std::sort(nomes.begin(), nomes.end());
  for (size_t i = 0; i + 5 < nomes.size(); ++i) fs::remove(fs::path(pastaDados()) / nomes[i], ec);
}
}  // namespace

bool colecaoConhecida(std::string_view k) {
  return std::find(colecoesDados.begin(), colecoesDados.end(), k) != colecoesDados.end();
}

std::string arqDados() { return naPasta(nomeDados); }
std::string arqAnterior() { return naPasta(nomeAnterior); }

bool dadosValidos(std::string_view bytes) { return documento(bytes).has_value(); }

bool dadosColecoesValidas(std::string_view bytes) {
  auto ms = jsonExato::membros(bytes);
  if (!ms) return false;
  const Membro* dados = membro(*ms, "dados");
  if (!dados) return false;
  auto cols = jsonExato::membros(dados->valor);
  if (!cols) return false;
  for (const auto& c : *cols) {
    if (!colecaoConhecida(c.nome) || c.valor == "null") continue;
    if (!c.valor.starts_with('{')) return false;
  }
  return true;
}

Resultado<std::string> lerComInsistencia(const std::string& caminho) {
  for (int tentativa = 0;; ++tentativa) {
    auto r = lerArquivo(caminho);
    if (r || r.error().tipo == TipoErro::naoExiste || tentativa == 3) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Resultado<void> bancoCarregar() {
  if (bancoCarregado) return {};
  bancoDoc.clear();
  colecoesVazias();

  std::optional<std::vector<Membro>> doc;
  std::string estragado;
  bool existiu = false;
  bool anterior = false;
  for (const char* nome : {nomeDados, nomeAnterior}) {
    auto bytes = lerComInsistencia(naPasta(nome));
    if (!bytes) {
      if (bytes.error().tipo == TipoErro::naoExiste) continue;
      std::string e = fmt::format("não consegui ler {}: {}", nome, bytes.error().msg);
      logar("dados: {}", e);
      return falha(e);
    }
    existiu = true;
    doc = documento(*bytes);
    anterior = nome == nomeAnterior;
    if (doc) break;
    if (estragado.empty()) estragado = nome;
  }
  if (!doc && existiu) {
    std::string e = fmt::format(
        "{} está estragado e não há cópia anterior boa; restaure uma cópia dos dados", estragado);
    logar("dados: {}", e);
    return falha(e);
  }

  if (doc && anterior && estragado == nomeDados) separarEstragado();

  int64_t rev = 0;
  if (doc) {
    for (auto& m : *doc) bancoDoc.insert_or_assign(m.nome, std::move(m.valor));
    if (auto cols = jsonExato::membros(bancoDoc["dados"])) {
      for (auto& c : *cols) {
        if (!colecaoConhecida(c.nome)) continue;
        Colecao& destino = bancoColecoes[c.nome];
        destino.clear();
        if (auto regs = jsonExato::membros(c.valor))
          for (auto& r : *regs) destino.insert_or_assign(std::move(r.nome), std::move(r.valor));
      }
    }
    bancoDoc.erase("dados");  // rebuilt from the collections at every write
    if (auto r = bancoDoc.find("rev"); r != bancoDoc.end()) rev = inteiro(r->second, 0);
  }
  bancoRev = rev + 1;
  bancoPiso = rev + 1;
  bancoMudancas.clear();
  bancoVazio = !doc;
  bancoCarregado = true;
  return {};
}

Resultado<void> bancoPronto() {
  std::lock_guard g(bancoTrava);
  return bancoCarregar();
}

namespace {
void serializar(std::string& r) {
  // the members around "dados": the stored ones, the revision, and the format mark when missing
  std::map<std::string, std::string> topo = bancoDoc;
  topo["rev"] = std::to_string(bancoRev);
  if (!topo.contains("formato")) {
    topo["formato"] = "\"tavik-dados\"";
    topo["versao"] = "1";
  }
  topo["dados"];

  size_t tam = 64;
  for (const auto& [n, v] : topo) tam += n.size() + v.size() + 4;
  for (const auto& [k, col] : bancoColecoes)
    for (const auto& [id, reg] : col) tam += id.size() + reg.size() + 4;

  r.clear();
  r.reserve(tam);
  r += '{';
  for (const auto& [nome, valor] : topo) {
    if (r.size() > 1) r += ',';
    r += jsonExato::citar(nome);
    r += ':';
    if (nome != "dados") {
      r += valor;
      continue;
    }
    r += '{';
    bool primeira = true;
    for (const auto& [k, col] : bancoColecoes) {
      if (!colecaoConhecida(k)) continue;
      if (!primeira) r += ',';
      primeira = false;
      r += jsonExato::citar(k);
      r += ":{";
      bool primeiro = true;
      for (const auto& [id, reg] : col) {
        if (!primeiro) r += ',';
        primeiro = false;
        r += jsonExato::citar(id);
        r += ':';
        r += reg;
      }
      r += '}';
    }
    r += '}';
  }
  r += '}';
}

// Kept between saves: a fresh buffer of the whole file on every save costs more than the copy.
std::string bufferDados;
}  // namespace

std::string bancoJSON() {
  std::string r;
  serializar(r);
  return r;
}

Resultado<void> gravarBancoSemTrava() {
  serializar(bufferDados);
  return gravarDadosSemTrava(bufferDados);
}

std::optional<std::string> lerDados() {
  std::lock_guard g(bancoTrava);
  for (const char* nome : {nomeDados, nomeAnterior}) {
    std::string caminho = naPasta(nome);
    auto bytes = lerComInsistencia(caminho);
    if (!bytes || !dadosValidos(*bytes)) continue;
    if (nome == nomeAnterior) logar("dados.json estragado; usando {}", caminho);
    return std::move(*bytes);
  }
  return std::nullopt;
}

Resultado<void> gravarDadosSemTrava(std::string_view bytes) {
  refrescarAnterior();  // best effort: its failures never stop the write
  if (auto r = escreverAtomico(arqDados(), bytes); !r) return r;
  if (gancho::gaAcordar) gancho::gaAcordar();
  return {};
}

Resultado<void> guardarDadosAntes(const std::string& prefixo, std::string_view bytes) {
  auto r = escreverAtomico((fs::path(pastaDados()) / (prefixo + carimbo() + ".json")).string(), bytes);
  if (!r)
    return falha(fmt::format("não consegui guardar a cópia dos dados de antes ({}); nada foi trocado",
                             r.error().msg));
  return {};
}

Resultado<void> gravarDados(std::string_view novo) {
  std::lock_guard g(bancoTrava);
  int64_t velho = bancoRev;
  auto lido = lerComInsistencia(arqDados());
  if (!lido && lido.error().tipo != TipoErro::naoExiste)
    return falha(fmt::format("não consegui ler {}: {}", nomeDados, lido.error().msg));
  bool temAntigo = lido && dadosValidos(*lido);
  if (lido && !temAntigo) separarEstragado();

  if (temAntigo && aparar(*lido) != aparar(novo)) {
    if (auto r = guardarDadosAntes("dados-antes-", *lido); !r) return r;
    podarCopiasAntes();
  }
  std::string doc = temAntigo ? acessosNaTroca(*lido, novo) : std::string(novo);

  bancoCarregado = false;
  if (auto r = gravarDadosSemTrava(doc); !r) return r;
  if (auto r = bancoCarregar(); !r) return r;
  bancoRev = std::max(bancoRev, velho + 1);
  bancoPiso = bancoRev + 1;  // every feed from before the replacement must read everything again
  serializar(bufferDados);
  return escreverAtomico(arqDados(), bufferDados);
}
