#include "data/dados.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "data/acessos.hpp"
#include "data/dados_conferir.hpp"
#include "data/ganchos_dados.hpp"
#include "data/json_exato.hpp"
#include "data/pasta_conta.hpp"
#include "base/arquivo.hpp"
#include "base/arquivo_pedacos.hpp"
#include "base/descritor.hpp"
#include "base/log.hpp"
#include "base/memoria.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"

namespace fs = std::filesystem;
using jsonExato::Membro;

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

// "rev" as the store takes it: absent or null is 0; anything else must be an integer literal in
// 0..revMaxima (a larger one would overflow here or lose digits in the page).
Resultado<int64_t> revDoLiteral(std::string_view literal) {
  if (literal == "null") return 0;
  int64_t v = -1;
  auto [p, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
  if (ec != std::errc() || p != literal.data() + literal.size() || v < 0 || v > revMaxima)
    return falha(TipoErro::entrada,
                 fmt::format("a revisão dos dados (\"rev\": {}) não é um número inteiro de 0 a {}", literal.substr(0, 40),
                             revMaxima));
  return v;
}

void colecoesVazias(Banco& b) {
  b.colecoes.clear();
  for (auto k : colecoesDados) b.colecoes[std::string(k)];
}

std::string naPasta(const Banco& b, const char* nome) { return textoDoCaminho(caminhoFs(b.pasta) / caminhoFs(nome)); }

// The pieces reads and writes go in: large enough to cost few system calls, small beside the data
// (every write holds one, on top of the store).
constexpr size_t passoDoArquivo = size_t(1) << 18;

// "dados-anterior.json" older than an hour (or missing) is refreshed from a valid "dados.json",
// copied and checked a piece at a time: a large clinic's file is never read whole for it.
void refrescarAnterior(const Banco& b) {
  struct stat sd {}, sa {};
  if (::stat(b.arqDados().c_str(), &sd) != 0) return;
  auto agora = relogio::agoraSistema();
  if (::stat(b.arqAnterior().c_str(), &sa) == 0) {
    auto modificado = std::chrono::system_clock::from_time_t(sa.st_mtime);
    if (agora - modificado <= std::chrono::hours(1)) return;
  }
  auto copiar = [&](const EscreverPedaco& escrever) -> Resultado<void> {
    Descritor fd(::open(b.arqDados().c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return falha("open " + b.arqDados() + ": " + textoErrno(errno));
    ConferenciaDados conferir;
    std::string pedaco(passoDoArquivo, '\0');
    for (;;) {
      ssize_t n = ::read(fd.get(), pedaco.data(), pedaco.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return falha("read " + b.arqDados() + ": " + textoErrno(errno));
      if (n == 0) break;
      std::string_view lido(pedaco.data(), size_t(n));
      if (!conferir.ler(lido)) return falha("dados.json estragado");
      if (auto r = escrever(lido); !r) return r;
    }
    return conferir.fim() ? Resultado<void>{} : falha("dados.json estragado");
  };
  if (!escreverAtomicoEmPedacos(b.arqAnterior(), copiar)) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(agora.time_since_epoch()).count();
  timespec t{time_t(ns / 1000000000), long(ns % 1000000000)};
  timespec ts[2] = {t, t};
  ::utimensat(AT_FDCWD, b.arqAnterior().c_str(), ts, 0);
}

// Local date and time as YYYYMMDD-HHMMSS.
std::string carimbo() {
  DataHora d = localDe(relogio::agoraSistema());
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", d.ano, d.mes, d.dia, d.hora, d.minuto, d.segundo);
}

// A damaged "dados.json" is kept aside under a stamped name instead of being overwritten: what is
// left in it may still be recovered by hand.
void separarEstragado(const Banco& b) {
  std::string destino = b.arqDados() + ".estragado-" + carimbo();
  if (::rename(b.arqDados().c_str(), destino.c_str()) == 0)
    logar("dados: dados.json estragado guardado à parte em {}", textoDoCaminho(caminhoFs(destino).filename()));
  else
    logar("dados: não consegui guardar à parte o dados.json estragado: {}", textoErrno(errno));
}

// Keeps the 5 newest "dados-antes-2*.json" copies.
void podarCopiasAntes(const Banco& b) {
  std::vector<std::string> nomes;
  std::error_code ec;
  for (fs::directory_iterator it(caminhoFs(b.pasta), ec), fim; !ec && it != fim; it.increment(ec)) {
    std::string n = textoDoCaminho(it->path().filename());
    if (n.starts_with("dados-antes-2") && n.ends_with(".json")) nomes.push_back(n);
  }
  if (nomes.size() <= 5) return;
  std::sort(nomes.begin(), nomes.end());
  for (size_t i = 0; i + 5 < nomes.size(); ++i) fs::remove(caminhoFs(b.pasta) / caminhoFs(nomes[i]), ec);
}
}  // namespace

bool colecaoConhecida(std::string_view k) {
  return std::find(colecoesDados.begin(), colecoesDados.end(), k) != colecoesDados.end();
}

std::string Banco::arqDados() const { return naPasta(*this, nomeDados); }
std::string Banco::arqAnterior() const { return naPasta(*this, nomeAnterior); }

// The records as they were when readers began, handed over by a store that let go of them.
struct Congelado {
  std::map<std::string, Colecao> colecoes;
  Antigos antigos;
};

struct CursorDocumento;

// One reader of the document: the revision it began at, where it stands and, once the store let
// go of its records (replaced whole, unloaded, closed), those records.
struct LeituraAberta {
  int64_t rev;
  const CursorDocumento* cursor;
  std::shared_ptr<const Congelado> congelado;
};

namespace {
TravaOrdenada abertoTrava{posto::folha, "bancoAbertoTrava"};
std::shared_ptr<Banco> aberto;  // abertoTrava

// Drops what the store holds; the caller holds b.trava. The readers in the middle of the
// document take the records along instead: moved, not copied.
void descarregar(Banco& b) {
  if (!b.leituras.empty()) {
    auto c = std::make_shared<const Congelado>(Congelado{std::move(b.colecoes), std::move(b.antigos)});
    for (LeituraAberta* l : b.leituras) l->congelado = c;
    b.leituras.clear();
  }
  b.antigos.clear();
  b.carregado = false;
  b.doc.clear();
  b.colecoes.clear();
  b.mudancas.clear();
}
}  // namespace

std::shared_ptr<Banco> bancoAberto() {
  // the folder is read under this lock: a store made here is for the folder open at that moment,
  // so a switch never leaves behind a live store for the folder it closed
  std::lock_guard g(abertoTrava);
  PastaAberta agora = pastaAberta();
  if (!aberto || aberto->pasta != agora.pasta || aberto->fechado)
    aberto = std::make_shared<Banco>(agora.pasta, agora.id);
  return aberto;
}

void bancoTrocarPasta(const std::function<void()>& publicar) {
  std::shared_ptr<Banco> velho = bancoAberto();
  std::lock_guard g(velho->trava);
  publicar();
  PastaAberta agora = pastaAberta();
  if (velho->pasta == agora.pasta && velho->id == agora.id) return;
  velho->fechado = true;
  descarregar(*velho);
  // a store for the new folder may already have been made since the publishing: it stays the one
  std::lock_guard a(abertoTrava);
  if (aberto == velho) aberto.reset();
}

Erro errBancoFechado() {
  Erro e(TipoErro::geral,
         "a pasta de dados foi trocada (outra conta abriu ou a conta saiu) enquanto esta gravação esperava a "
         "vez; nada foi gravado");
  e.status = 409;
  return e;
}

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

Resultado<int64_t> revDoDocumento(std::string_view bytes) {
  auto ms = jsonExato::membros(bytes);
  if (!ms) return falha(TipoErro::entrada, "dados inválidos");
  const Membro* rev = membro(*ms, "rev");
  return rev ? revDoLiteral(rev->valor) : 0;
}

Resultado<std::string> lerComInsistencia(const std::string& caminho) {
  for (int tentativa = 0;; ++tentativa) {
    auto r = lerArquivo(caminho);
    if (r || r.error().tipo == TipoErro::naoExiste || tentativa == 3) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

namespace {
// The document's members into memory (the collections apart); its "rev", checked.
Resultado<int64_t> decodificar(Banco& b, std::vector<Membro> ms) {
  b.doc.clear();
  colecoesVazias(b);
  for (auto& m : ms) b.doc.insert_or_assign(m.nome, std::move(m.valor));
  // rebuilt from the collections at every write; each text goes as soon as its parts are out,
  // so that a large clinic never sits in memory three times over while it loads
  std::string dados = std::move(b.doc["dados"]);
  b.doc.erase("dados");
  auto cols = jsonExato::membros(dados);
  std::string().swap(dados);
  if (cols) {
    for (auto& c : *cols) {
      if (!colecaoConhecida(c.nome)) continue;
      Colecao& destino = b.colecoes[c.nome];
      destino.clear();
      auto regs = jsonExato::membros(c.valor, false, true);
      std::string().swap(c.valor);
      if (regs)
        for (auto& r : *regs) destino.insert_or_assign(std::move(r.nome), std::move(r.valor));
    }
  }
  auto r = b.doc.find("rev");
  return r == b.doc.end() ? 0 : revDoLiteral(r->second);
}
}  // namespace

Erro errRevNoLimite() {
  return Erro(TipoErro::entrada,
              fmt::format("a revisão dos dados chegou ao limite ({}); nada foi gravado. Fale com o suporte do Tavik",
                          revMaxima));
}

Resultado<void> bancoCarregar(Banco& b) {
  if (b.fechado) return std::unexpected(errBancoFechado());
  if (b.carregado) return {};
  if (!b.temporariosVistos) {
    b.temporariosVistos = true;
    if (int n = limparTemporariosAtomicos(b.pasta); n > 0)
      logar("dados: {} arquivos temporários de gravações interrompidas foram apagados", n);
  }

  std::optional<std::vector<Membro>> doc;
  std::string estragado;
  bool existiu = false;
  bool anterior = false;
  for (const char* nome : {nomeDados, nomeAnterior}) {
    auto bytes = lerComInsistencia(naPasta(b, nome));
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

  int64_t rev = 0;
  if (doc) {
    auto lida = decodificar(b, std::move(*doc));
    if (lida && *lida >= revMaxima) lida = falha(fmt::format("a revisão dos dados chegou ao limite ({})", revMaxima));
    if (!lida) {
      descarregar(b);
      std::string e = fmt::format("{}: {}; restaure uma cópia dos dados", anterior ? nomeAnterior : nomeDados,
                                  lida.error().msg);
      logar("dados: {}", e);
      return falha(e);
    }
    rev = *lida;
  } else {
    b.doc.clear();
    colecoesVazias(b);
  }
  if (doc && anterior && estragado == nomeDados) separarEstragado(b);
  // the file and its pieces, read and taken apart, are gone: their pages go back to the system,
  // or a large clinic's program would stay resident at its loading peak while it serves
  devolverMemoriaAoSistema();
  b.rev = rev + 1;
  b.piso = rev + 1;
  b.mudancas.clear();
  b.vazio = !doc;
  b.carregado = true;
  return {};
}

Resultado<void> bancoPronto(Banco& b) {
  std::lock_guard g(b.trava);
  return bancoCarregar(b);
}

// Where the writing of the document stands. Positions inside "dados" are names, not iterators:
// a piece resumes after the last collection and record it wrote.
struct CursorDocumento {
  std::vector<std::pair<std::string, std::string>> topo;  // the members around "dados", in order
  bool comecou = false;
  bool fim = false;
  size_t i = 0;  // the next member of topo
  bool emDados = false;
  std::optional<std::string> colecao;  // the collection being written
  std::optional<std::string> ultimaColecao;
  std::optional<std::string> ultimoId;  // the last record passed in it
  bool algumNaColecao = false;  // a record of it was written
};

namespace {
CursorDocumento novoCursor(const Banco& b) {
  // the members around "dados": the stored ones, the revision, and the format mark when missing
  std::map<std::string, std::string> topo = b.doc;
  topo["rev"] = std::to_string(b.rev);
  if (!topo.contains("formato")) {
    topo["formato"] = "\"tavik-dados\"";
    topo["versao"] = "1";
  }
  topo["dados"];
  CursorDocumento c;
  c.topo.assign(topo.begin(), topo.end());
  return c;
}

// The records a document is made of: the collections as they stand, or as they were at rev with
// the texts kept from before the changes made since.
struct Registros {
  const std::map<std::string, Colecao>& colecoes;
  const Antigos& antigos;
  int64_t rev = 0;
};

Registros atuais(const Banco& b) {
  static const Antigos nenhum;
  return {b.colecoes, nenhum};
}

// The first of a record's kept texts from before a change that came after rev.
std::vector<TextoAntes>::const_iterator primeiroDepois(const std::vector<TextoAntes>& textos, int64_t rev) {
  return std::upper_bound(textos.begin(), textos.end(), rev, [](int64_t r, const TextoAntes& t) { return r < t.rev; });
}

// A record's text at rev, when a change after rev was kept: the text before the first of them.
const std::optional<std::string>* textoEm(const std::vector<TextoAntes>& textos, int64_t rev) {
  auto it = primeiroDepois(textos, rev);
  return it == textos.end() ? nullptr : &it->texto;
}

// Where avancar counts the bytes it would write, without keeping them.
struct Contagem {
  size_t n = 0;
  size_t size() const { return n; }
  void operator+=(char) { ++n; }
  void operator+=(std::string_view t) { n += t.size(); }
};

// The collection and record ids of kept texts a reader went past.
using Passados = std::vector<std::pair<std::string, std::string>>;

// Appends whole records until saida grew by about passo bytes; false when nothing was left. The
// kept texts it goes past are named in passados.
template <class Saida>
bool avancar(const Registros& b, CursorDocumento& c, Saida& saida, size_t passo, const VistaRegistro& vista = {},
             Passados* passados = nullptr) {
  if (c.fim) return false;
  const size_t alvo = saida.size() + passo;
  if (!c.comecou) {
    saida += '{';
    c.comecou = true;
  }
  while (saida.size() < alvo) {
    if (c.i == c.topo.size()) {
      saida += '}';
      c.fim = true;
      break;
    }
    const auto& [nome, valor] = c.topo[c.i];
    if (!c.emDados) {
      if (c.i > 0) saida += ',';
      saida += jsonExato::citar(nome);
      saida += ':';
      if (nome != "dados") {
        saida += valor;
        ++c.i;
      } else {
        saida += '{';
        c.emDados = true;
      }
      continue;
    }
    if (!c.colecao) {
      auto it = c.ultimaColecao ? b.colecoes.upper_bound(*c.ultimaColecao) : b.colecoes.begin();
      while (it != b.colecoes.end() && !colecaoConhecida(it->first)) ++it;
      if (it == b.colecoes.end()) {
        saida += '}';
        c.emDados = false;
        ++c.i;
        continue;
      }
      if (c.ultimaColecao) saida += ',';
      saida += jsonExato::citar(it->first);
      saida += ":{";
      c.colecao = c.ultimaColecao = it->first;
      c.ultimoId.reset();
      c.algumNaColecao = false;
      continue;
    }
    if (auto col = b.colecoes.find(*c.colecao); col != b.colecoes.end()) {
      static const std::map<std::string, std::vector<TextoAntes>> nenhum;
      auto a = b.antigos.find(*c.colecao);
      const auto& antigos = a == b.antigos.end() ? nenhum : a->second;
      auto it = c.ultimoId ? col->second.upper_bound(*c.ultimoId) : col->second.begin();
      auto at = c.ultimoId ? antigos.upper_bound(*c.ultimoId) : antigos.begin();
      // the ids of both in order: a record deleted since rev is still in the document of rev
      while ((it != col->second.end() || at != antigos.end()) && saida.size() < alvo) {
        bool atual = it != col->second.end() && (at == antigos.end() || it->first <= at->first);
        bool antigo = at != antigos.end() && (it == col->second.end() || at->first <= it->first);
        c.ultimoId = atual ? it->first : at->first;
        const std::string* texto = atual ? &it->second : nullptr;
        if (antigo)
          if (const auto* t = textoEm(at->second, b.rev)) texto = *t ? &**t : nullptr;
        if (atual) ++it;
        if (antigo && passados) passados->emplace_back(*c.colecao, at->first);
        if (antigo) ++at;
        if (!texto) continue;
        const std::string& id = *c.ultimoId;
        std::optional<std::string> visto = vista ? vista(col->first, id, *texto) : std::nullopt;
        if (visto && visto->empty()) continue;
        if (c.algumNaColecao) saida += ',';
        c.algumNaColecao = true;
        saida += jsonExato::citar(id);
        saida += ':';
        saida += visto ? *visto : *texto;
      }
      if (it != col->second.end() || at != antigos.end()) continue;
    }
    saida += '}';
    c.colecao.reset();
  }
  return true;
}

// Whether the reader at c went past record k/id: it never looks at it again.
bool passou(const CursorDocumento& c, const std::string& k, const std::string& id) {
  if (!c.ultimaColecao) return false;
  if (c.fim || !c.emDados) return true;  // past the collections
  if (k != *c.ultimaColecao) return k < *c.ultimaColecao;
  return !c.colecao || (c.ultimoId && id <= *c.ultimoId);
}

// Drops the texts kept for record k/id that no reader needs: a reader that has not passed the
// record takes the first text kept from a change after its revision, and no other.
void podarRegistro(Banco& b, const std::string& k, const std::string& id) {
  auto col = b.antigos.find(k);
  if (col == b.antigos.end()) return;
  auto reg = col->second.find(id);
  if (reg == col->second.end()) return;
  auto& textos = reg->second;
  std::vector<bool> precisa(textos.size());
  for (const LeituraAberta* l : b.leituras)
    if (!passou(*l->cursor, k, id))
      if (auto t = primeiroDepois(textos, l->rev); t != textos.end()) precisa[size_t(t - textos.begin())] = true;
  size_t ficam = 0;
  for (size_t i = 0; i < textos.size(); ++i) {
    if (!precisa[i]) continue;
    if (i != ficam) textos[ficam] = std::move(textos[i]);
    ++ficam;
  }
  textos.resize(ficam);
  if (textos.empty()) col->second.erase(reg);
  if (col->second.empty()) b.antigos.erase(col);
}

void podarAntigos(Banco& b) {
  Passados todos;
  for (const auto& [k, registros] : b.antigos)
    for (const auto& [id, textos] : registros) todos.emplace_back(k, id);
  for (const auto& [k, id] : todos) podarRegistro(b, k, id);
}
}  // namespace

void guardarParaLeitores(Banco& b, int64_t rev, const std::string& k, const std::string& id) {
  // the newest of the readers still to come to this record
  std::optional<int64_t> ultima;
  for (const LeituraAberta* l : b.leituras)
    if (!passou(*l->cursor, k, id)) ultima = std::max(ultima.value_or(l->rev), l->rev);
  if (!ultima) return;
  auto& textos = b.antigos[k][id];
  // every such reader already has a text from before an earlier change after its revision
  if (!textos.empty() && textos.back().rev > *ultima) return;
  const Colecao& col = b.colecoes[k];
  auto it = col.find(id);
  textos.push_back({rev, it == col.end() ? std::nullopt : std::optional<std::string>(it->second)});
}

DocumentoEmPedacos::DocumentoEmPedacos(std::shared_ptr<Banco> b, VistaRegistro vista)
    : b_(std::move(b)),
      vista_(std::move(vista)),
      cursor_(std::make_unique<CursorDocumento>(novoCursor(*b_))) {
  leitura_ = std::make_unique<LeituraAberta>(LeituraAberta{b_->rev, cursor_.get(), nullptr});
  b_->leituras.push_back(leitura_.get());
  // the size goes in the answer's head: counted through the same writing, without the bytes
  CursorDocumento contar = *cursor_;
  Contagem c;
  while (avancar(Registros{b_->colecoes, b_->antigos, leitura_->rev}, contar, c, SIZE_MAX / 2, vista_)) {
  }
  tamanho_ = c.size();
}

DocumentoEmPedacos::~DocumentoEmPedacos() {
  std::lock_guard g(b_->trava);
  auto& ls = b_->leituras;
  if (auto it = std::find(ls.begin(), ls.end(), leitura_.get()); it != ls.end()) {
    ls.erase(it);
    podarAntigos(*b_);
  }
}

bool DocumentoEmPedacos::proximo(std::string& saida, size_t passo) {
  std::lock_guard g(b_->trava);
  const LeituraAberta& l = *leitura_;
  if (l.congelado)
    return avancar(Registros{l.congelado->colecoes, l.congelado->antigos, l.rev}, *cursor_, saida, passo, vista_);
  // the texts kept for records this reader went past may be needed by no one now
  Passados passados;
  bool mais = avancar(Registros{b_->colecoes, b_->antigos, l.rev}, *cursor_, saida, passo, vista_, &passados);
  for (const auto& [k, id] : passados) podarRegistro(*b_, k, id);
  return mais;
}

std::string bancoJSON(const Banco& b) {
  size_t tam = 64;
  for (const auto& [n, v] : b.doc) tam += n.size() + v.size() + 4;
  for (const auto& [k, col] : b.colecoes)
    for (const auto& [id, reg] : col) tam += id.size() + reg.size() + 4;
  std::string r;
  r.reserve(tam);
  CursorDocumento c = novoCursor(b);
  while (avancar(atuais(b), c, r, size_t(1) << 30)) {
  }
  return r;
}

Resultado<void> gravarBancoSemTrava(Banco& b) {
  if (b.fechado) return std::unexpected(errBancoFechado());
  refrescarAnterior(b);  // best effort: its failures never stop the write
  // written as it is made: the store never holds a second copy of the document for it
  CursorDocumento c = novoCursor(b);
  // room for a piece and its last record at once: grown step by step, the smaller buffers it
  // leaves behind would stay in this thread's arena
  std::string pedaco;
  pedaco.reserve(2 * passoDoArquivo);
  auto r = escreverAtomicoEmPedacos(b.arqDados(), [&](const EscreverPedaco& escrever) -> Resultado<void> {
    for (; avancar(atuais(b), c, pedaco, passoDoArquivo); pedaco.clear())
      if (auto w = escrever(pedaco); !w) return w;
    return {};
  });
  if (!r) return r;
  if (gancho::gaAcordar) gancho::gaAcordar();
  return {};
}

std::optional<std::string> lerDados(Banco& b) {
  std::lock_guard g(b.trava);
  if (b.fechado) return std::nullopt;
  for (const char* nome : {nomeDados, nomeAnterior}) {
    std::string caminho = naPasta(b, nome);
    auto bytes = lerComInsistencia(caminho);
    if (!bytes || !dadosValidos(*bytes)) continue;
    if (nome == nomeAnterior) logar("dados.json estragado; usando {}", caminho);
    return std::move(*bytes);
  }
  return std::nullopt;
}

Resultado<void> guardarDadosAntes(const Banco& b, const std::string& prefixo, std::string_view bytes) {
  auto r = escreverAtomico(naPasta(b, (prefixo + carimbo() + ".json").c_str()), bytes);
  if (!r)
    return falha(fmt::format("não consegui guardar a cópia dos dados de antes ({}); nada foi trocado",
                             r.error().msg));
  return {};
}

namespace {
// The full replacement; restauro: the swap of a restore on this computer alone, which keeps a
// copy of every valid file it replaces and leaves the older copies where they are.
Resultado<void> trocar(Banco& b, std::string_view novo, bool restauro) {
  std::lock_guard g(b.trava);
  if (b.fechado) return std::unexpected(errBancoFechado());
  auto revNovo = revDoDocumento(novo);
  if (!revNovo) return falha(TipoErro::entrada, revNovo.error().msg + "; nada foi gravado");
  // the revision handed out so far; a file that does not load is what this replaces
  int64_t velho = bancoCarregar(b) ? b.rev : 0;
  const int64_t rev = std::max(*revNovo + 1, velho + 1);
  if (rev > revMaxima) return std::unexpected(errRevNoLimite());

  auto lido = lerComInsistencia(b.arqDados());
  if (!lido && lido.error().tipo != TipoErro::naoExiste)
    return falha(fmt::format("não consegui ler {}: {}", nomeDados, lido.error().msg));
  bool temAntigo = lido && dadosValidos(*lido);
  if (lido && !temAntigo) separarEstragado(b);

  if (temAntigo && (restauro || aparar(*lido) != aparar(novo))) {
    if (auto r = guardarDadosAntes(b, "dados-antes-", *lido); !r) return r;
    if (!restauro) podarCopiasAntes(b);
  }
  auto doc = documento(temAntigo ? acessosNaTroca(*lido, novo) : std::string(novo));
  if (!doc) return falha(TipoErro::entrada, "dados inválidos");

  // memory takes the new document with its final revision, and the file gets it in one write
  descarregar(b);
  if (auto lida = decodificar(b, std::move(*doc)); !lida) {
    descarregar(b);
    return std::unexpected(lida.error());
  }
  b.rev = rev;
  b.piso = rev + 1;  // every feed from before the replacement must read everything again
  b.vazio = false;
  if (auto r = gravarBancoSemTrava(b); !r) {
    descarregar(b);  // the next use loads what the file still holds
    return r;
  }
  b.carregado = true;
  return {};
}
}  // namespace

Resultado<void> gravarDados(Banco& b, std::string_view novo) { return trocar(b, novo, false); }

Resultado<void> trocarDadosRestaurados(Banco& b, std::string_view novo) { return trocar(b, novo, true); }
