// "/api/sinc/": the account's sync as the service knows it: the computers of the account (those
// that made storage calls with their "X-Tavik-Computador" and "X-Tavik-Nome") and its journal, a
// numbered run of sealed batches that the service keeps exactly as they came and never opens.
// An account has one journal at a time, named by a random id; its entries are kept like the
// blocks, a row in the store and the bytes in the blob folder, and never go to another account.
#include <re2/re2.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <tuple>

#include "service/grupos.hpp"
#include "service/senhas.hpp"
#include "service/teste.hpp"
#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"

namespace fs = std::filesystem;

namespace {
constexpr size_t limiteLote = 4194304;             // a sealed batch
constexpr size_t limitePedidoLote = 8u << 20;      // its Base64 and the block list
constexpr size_t limitePagina = 32u << 20;         // the JSON of one page; the client cuts at 64 MiB
constexpr long long entradasPorPagina = 500;
constexpr size_t limiteParteFoto = 6291456 + 4096;  // a 6 MiB part of a snapshot, sealed
constexpr long long maxPartesFoto = 100000;

// What this process already wrote, so that a run of storage calls writes once.
std::mutex vistosTrava;
std::set<std::tuple<std::string, std::string, std::string>> vistos;
// One batch enters a journal at a time: the numbers stay consecutive.
std::mutex loteTrava;

std::string arquivoEntrada(Chamada& c, const std::string& conta, const std::string& diario, long long s) {
  return (fs::path(c.servico.pastaBlobs()) / "sinc" / conta / diario / std::to_string(s)).string();
}

std::string arquivoParteFoto(Chamada& c, const std::string& conta, const std::string& foto, long long n) {
  return (fs::path(c.servico.pastaBlobs()) / "sinc-fotos" / conta / foto / std::to_string(n)).string();
}

// The journal's newest registered snapshot: {"id", "seq", "partes"}, or null.
Resultado<json> fotoDoDiario(Banco& b, const std::string& conta, const std::string& diario) {
  auto r = b.consultar("SELECT id, seq, partes FROM sinc_fotos WHERE conta = ? AND diario = ? ORDER BY seq DESC LIMIT 1",
                       {conta, diario});
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return json(nullptr);
  return json{{"id", r->front().texto(0)}, {"seq", r->front().inteiro(1)}, {"partes", r->front().inteiro(2)}};
}

// "/api/sinc/foto/<id>" or "/api/sinc/foto/<id>/<n>": the id (20 URL-safe Base64 characters)
// and, when comParte, the part number.
bool caminhoFoto(Chamada& c, bool comParte, std::string& id, long long& n) {
  static const RE2 forma("/api/sinc/foto/([A-Za-z0-9_-]{20})");
  static const RE2 formaParte("/api/sinc/foto/([A-Za-z0-9_-]{20})/([0-9]{1,6})");
  const std::string& p = c.pedido.caminho();
  if (comParte ? !RE2::FullMatch(p, formaParte, &id, &n) : !RE2::FullMatch(p, forma, &id)) {
    c.erro(400, "Caminho de foto fora da forma.");
    return false;
  }
  if (comParte && n >= maxPartesFoto) {
    c.erro(400, "Número de parte fora da forma.");
    return false;
  }
  return true;
}

// The session, the computer's headers and the proof of the data key, which sync always sends.
std::optional<Sessao> conferirSinc(Chamada& c) {
  if (!c.pedido.temCabecalho("X-Tavik-Prova")) {
    c.erro(403, "Pedido sem a prova da chave da conta (X-Tavik-Prova).");
    return std::nullopt;
  }
  return conferirNuvem(c);
}

// Turning the account's sync on or off: the account holder's and a dentist's, never the reception's.
std::optional<Sessao> conferirLigar(Chamada& c) {
  auto s = conferirSinc(c);
  if (s && s->papel == "recepcao") {
    c.erro(403, "Só o titular da conta ou um dentista liga ou desliga a sincronização.");
    return std::nullopt;
  }
  return s;
}

void estado(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto r = c.servico.banco().consultar(
      "SELECT id, nome FROM sinc_computadores WHERE conta = ? ORDER BY visto, id", {s->conta});
  if (!r) return c.falhaInterna("sinc", r.error());
  auto d = diarioDaConta(c.servico.banco(), s->conta);
  if (!d) return c.falhaInterna("sinc", d.error());
  std::string este = c.pedido.cabecalho("X-Tavik-Computador");
  json computadores = json::array();
  for (const auto& l : *r)
    computadores.push_back({{"id", l.texto(0)}, {"nome", l.texto(1)}, {"este", l.texto(0) == este}});
  json j = {{"computadores", std::move(computadores)},
            {"seq", d->ultimo},
            {"diario", d->id},
            {"agora", relogio::milis()},
            {"ligada", !d->id.empty()}};
  if (!d->id.empty()) {
    auto f = fotoDoDiario(c.servico.banco(), s->conta, d->id);
    if (!f) return c.falhaInterna("sinc", f.error());
    if (!f->is_null()) j["foto"] = std::move(*f);
  }
  c.ok(j);
}

// {"blocos", "dados", "id"} → {"seq", "diario", "agora"}, or 409 {"faltam"} for the blocks
// the account's store lacks.
void guardarLote(Chamada& c) {
  static const RE2 formaLote("[A-Za-z0-9_-]{20}");
  static const RE2 formaBloco("[0-9a-f]{64}");
  auto s = conferirSinc(c);
  if (!s) return;
  auto j = c.corpoJSON(limitePedidoLote);
  if (!j) return;
  std::string id, dadosB64;
  if (!j->is_object() || !membro(*j, "id", id) || !membro(*j, "dados", dadosB64) || !j->contains("blocos") ||
      !(*j)["blocos"].is_array())
    return c.erro(400, "Pedido sem \"blocos\", \"dados\" e \"id\".");
  if (!RE2::FullMatch(id, formaLote)) return c.erro(400, "Id de lote fora da forma.");
  for (const auto& b : (*j)["blocos"])
    if (!b.is_string() || !RE2::FullMatch(b.get<std::string>(), formaBloco))
      return c.erro(400, "Id de bloco fora da forma.");
  auto dados = base64Decodificar(dadosB64);
  if (!dados || dados->size() < 33 || !dados->starts_with("TNB1"))
    return c.erro(400, "O lote não é um objeto selado do Tavik.");
  if (dados->size() > limiteLote) return c.erro(413, "O lote passou de 4 MiB selado.");

  Banco& b = c.servico.banco();
  if (!(*j)["blocos"].empty()) {
    auto r = b.consultar(
        "SELECT DISTINCT value FROM json_each(?) WHERE value NOT IN "
        "(SELECT id FROM nuvem_blocos WHERE conta = ?) ORDER BY key",
        {(*j)["blocos"].dump(), s->conta});
    if (!r) return c.falhaInterna("sinc", r.error());
    if (!r->empty()) {
      json faltam = json::array();
      for (const auto& l : *r) faltam.push_back(l.texto(0));
      return c.erro(409, "Faltam na nuvem blocos de arquivos deste lote.", json{{"faltam", faltam}});
    }
  }

  const std::string computador = c.pedido.cabecalho("X-Tavik-Computador");
  std::lock_guard g(loteTrava);
  auto d = diarioDaConta(b, s->conta);
  if (!d) return c.falhaInterna("sinc", d.error());
  Diario novo = *d;
  if (novo.id.empty()) novo.id = idAleatorio();  // the account's first batch starts its journal
  const long long seq = novo.ultimo + 1;
  std::string arquivo = arquivoEntrada(c, s->conta, novo.id, seq);
  if (auto w = criarPasta(fs::path(arquivo).parent_path().string()); !w) return c.falhaInterna("sinc", w.error());
  if (auto w = escreverAtomico(arquivo, *dados); !w) return c.falhaInterna("sinc", w.error());
  auto r = b.transacao([&]() -> Resultado<void> {
    auto w = d->id.empty()
                 ? b.executar("INSERT INTO sinc_diarios (conta, id, ultimo, primeiro, criado) VALUES (?,?,?,1,?)",
                              {s->conta, novo.id, seq, agoraTexto()})
                 : b.executar("UPDATE sinc_diarios SET ultimo = ? WHERE conta = ? AND id = ?",
                              {seq, s->conta, novo.id});
    if (!w) return std::unexpected(w.error());
    auto e = b.executar(
        "INSERT INTO sinc_lotes (conta, diario, seq, computador, id, tamanho, criado) VALUES (?,?,?,?,?,?,?)",
        {s->conta, novo.id, seq, computador, id, (long long)dados->size(), agoraTexto()});
    if (!e) return std::unexpected(e.error());
    return {};
  });
  if (!r) {
    std::error_code ec;
    fs::remove(arquivo, ec);
    return c.falhaInterna("sinc", r.error());
  }
  c.ok(json{{"seq", seq}, {"diario", novo.id}, {"agora", relogio::milis()}});
}

// Entries up to ate leave the store (the test knob, and the retention below).
Resultado<void> apagarAte(Chamada& c, const std::string& conta, const Diario& d, long long ate) {
  auto r = c.servico.banco().consultar(
      "SELECT seq FROM sinc_lotes WHERE conta = ? AND diario = ? AND seq <= ?", {conta, d.id, ate});
  if (!r) return std::unexpected(r.error());
  for (const auto& l : *r) {
    std::error_code ec;
    fs::remove(arquivoEntrada(c, conta, d.id, l.inteiro(0)), ec);
  }
  auto e = c.servico.banco().executar("DELETE FROM sinc_lotes WHERE conta = ? AND diario = ? AND seq <= ?",
                                      {conta, d.id, ate});
  if (!e) return std::unexpected(e.error());
  auto p = c.servico.banco().executar("UPDATE sinc_diarios SET primeiro = MAX(primeiro, ?) WHERE conta = ?",
                                      {ate + 1, conta});
  if (!p) return std::unexpected(p.error());
  return {};
}

// Entries the newest snapshot covers and older than the service's retention leave the store; a
// computer still behind them gets "refazer" with that snapshot.
Resultado<void> aposentarCobertas(Chamada& c, const std::string& conta, const Diario& d) {
  Banco& b = c.servico.banco();
  auto f = fotoDoDiario(b, conta, d.id);
  if (!f) return std::unexpected(f.error());
  if (f->is_null()) return {};
  const long long fotoSeq = (*f)["seq"].get<long long>();
  const std::string limite =
      textoRFC3339(relogio::agoraSistema() - std::chrono::days(c.servico.diasDiario()), true);
  auto r = b.consultar("SELECT seq FROM sinc_lotes WHERE conta = ? AND diario = ? AND seq <= ? AND criado < ? "
                       "ORDER BY seq",
                       {conta, d.id, fotoSeq, limite});
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return {};
  // the kept entries stay one run: only the oldest ones go, up to the first still too young
  auto primeiro = b.consultar("SELECT primeiro FROM sinc_diarios WHERE conta = ?", {conta});
  if (!primeiro) return std::unexpected(primeiro.error());
  long long proximo = primeiro->empty() ? 1 : primeiro->front().inteiro(0);
  for (const auto& l : *r) {
    if (l.inteiro(0) > proximo) break;
    proximo = l.inteiro(0) + 1;
  }
  if (proximo <= 1) return {};
  return apagarAte(c, conta, d, proximo - 1);
}

// "?desde=N": the entries after N in order, at most a page.
void lerLotes(Chamada& c) {
  auto s = conferirSinc(c);
  if (!s) return;
  std::string t = c.pedido.parametro("desde");
  long long desde = -1;
  if (!t.empty() && t.size() <= 18 && t.find_first_not_of("0123456789") == std::string::npos)
    desde = std::stoll(t);
  if (desde < 0) return c.erro(400, "Parâmetro \"desde\" fora da forma.");
  Testes* teste = c.servico.testes();
  auto botao = [&](const char* nome) { return teste ? teste->diario(nome) : 0; };

  Banco& b = c.servico.banco();
  auto d = diarioDaConta(b, s->conta);
  if (!d) return c.falhaInterna("sinc", d.error());
  if (long long ate = botao("apagarAte"); ate > 0 && !d->id.empty())
    if (auto r = apagarAte(c, s->conta, *d, ate); !r) return c.falhaInterna("sinc", r.error());
  if (!d->id.empty())
    if (auto r = aposentarCobertas(c, s->conta, *d); !r) return c.falhaInterna("sinc", r.error());

  // a computer that last read another journal of the account learns that it started again
  const std::string computador = c.pedido.cabecalho("X-Tavik-Computador");
  bool recomecou = false;
  if (!d->id.empty()) {
    auto l = b.consultar("SELECT diario FROM sinc_leitores WHERE conta = ? AND computador = ?",
                         {s->conta, computador});
    if (!l) return c.falhaInterna("sinc", l.error());
    recomecou = !l->empty() && l->front().texto(0) != d->id;
    auto w = b.executar(
        "INSERT INTO sinc_leitores (conta, computador, diario) VALUES (?,?,?) "
        "ON CONFLICT (conta, computador) DO UPDATE SET diario = excluded.diario",
        {s->conta, computador, d->id});
    if (!w) return c.falhaInterna("sinc", w.error());
  }
  json pagina = {{"seq", d->ultimo}, {"lotes", json::array()}, {"mais", false},  {"refazer", false},
                 {"recomecou", recomecou}, {"diario", d->id}, {"agora", relogio::milis()}};
  if (d->id.empty() || recomecou || desde >= d->ultimo) return c.ok(pagina);

  auto primeiro = b.consultar("SELECT primeiro FROM sinc_diarios WHERE conta = ?", {s->conta});
  if (!primeiro) return c.falhaInterna("sinc", primeiro.error());
  if (!primeiro->empty() && desde + 1 < primeiro->front().inteiro(0)) {
    // the entries right after desde are gone: the journal's snapshot, when there is one, takes
    // their place
    auto f = fotoDoDiario(b, s->conta, d->id);
    if (!f) return c.falhaInterna("sinc", f.error());
    pagina["refazer"] = true;
    if (!f->is_null()) pagina["foto"] = *f;
    return c.ok(pagina);
  }
  long long porPagina = botao("pagina") > 0 ? botao("pagina") : entradasPorPagina;
  auto r = b.consultar(
      "SELECT seq, computador, id, tamanho FROM sinc_lotes WHERE conta = ? AND diario = ? AND seq > ? ORDER BY seq "
      "LIMIT ?",
      {s->conta, d->id, desde, porPagina});
  if (!r) return c.falhaInterna("sinc", r.error());
  size_t tamanho = 256;
  long long ultimoServido = desde;
  for (const auto& l : *r) {
    const long long seq = l.inteiro(0);
    auto bytes = lerGuardado(c, arquivoEntrada(c, s->conta, d->id, seq), l.inteiro(3),
                             "o lote " + std::to_string(seq) + " do diário da sincronização");
    if (!bytes) return;
    const size_t custo = bytes->size() / 3 * 4 + 200 + l.texto(1).size() + l.texto(2).size();
    if (tamanho + custo > limitePagina && ultimoServido > desde) break;
    tamanho += custo;
    ultimoServido = seq;
    if (seq == botao("esconder")) continue;
    if (seq == botao("virar") && !bytes->empty()) (*bytes)[bytes->size() / 2] ^= 0x01;
    std::string remetente = seq == botao("outro") ? "OutroComputadorDaConta0001" : l.texto(1);
    pagina["lotes"].push_back({{"s", seq}, {"c", remetente}, {"i", l.texto(2)}, {"d", base64Codificar(*bytes)}});
  }
  pagina["mais"] = ultimoServido < d->ultimo;
  c.ok(pagina);
}
// The body is one sealed part of a snapshot; parts are registered together by registrarFoto.
void guardarParteFoto(Chamada& c) {
  auto s = conferirSinc(c);
  if (!s) return;
  std::string id;
  long long n = 0;
  if (!caminhoFoto(c, true, id, n)) return;
  auto corpo = c.corpo(limiteParteFoto, false);
  if (!corpo) return;
  if (corpo->size() < 33 || !corpo->starts_with("TNB1")) return c.erro(400, "A parte não é um objeto selado do Tavik.");
  const std::string arquivo = arquivoParteFoto(c, s->conta, id, n);
  if (auto w = criarPasta(fs::path(arquivo).parent_path().string()); !w) return c.falhaInterna("sinc", w.error());
  if (auto w = escreverAtomico(arquivo, *corpo); !w) return c.falhaInterna("sinc", w.error());
  c.ok(json{{"ok", true}});
}

// {"blocos", "partes", "seq"}: the snapshot stands for the journal at seq. 409 when a part or a
// listed block is missing, or seq is past the journal or not past its newest snapshot.
void registrarFoto(Chamada& c) {
  static const RE2 formaBloco("[0-9a-f]{64}");
  auto s = conferirSinc(c);
  if (!s) return;
  std::string id;
  long long n = 0;
  if (!caminhoFoto(c, false, id, n)) return;
  auto j = c.corpoJSON(limitePedidoLote);
  if (!j) return;
  long long partes = 0, seq = -1;
  if (!j->is_object() || !membro(*j, "partes", partes) || !membro(*j, "seq", seq) || !j->contains("blocos") ||
      !(*j)["blocos"].is_array())
    return c.erro(400, "Pedido sem \"blocos\", \"partes\" e \"seq\".");
  if (partes < 1 || partes > maxPartesFoto || seq < 0) return c.erro(400, "\"partes\" ou \"seq\" fora da forma.");
  for (const auto& b : (*j)["blocos"])
    if (!b.is_string() || !RE2::FullMatch(b.get<std::string>(), formaBloco))
      return c.erro(400, "Id de bloco fora da forma.");
  for (long long i = 0; i < partes; ++i)
    if (std::error_code ec; !fs::is_regular_file(arquivoParteFoto(c, s->conta, id, i), ec))
      return c.erro(409, "Falta uma parte desta foto.");

  Banco& b = c.servico.banco();
  if (!(*j)["blocos"].empty()) {
    auto r = b.consultar(
        "SELECT DISTINCT value FROM json_each(?) WHERE value NOT IN "
        "(SELECT id FROM nuvem_blocos WHERE conta = ?) ORDER BY key",
        {(*j)["blocos"].dump(), s->conta});
    if (!r) return c.falhaInterna("sinc", r.error());
    if (!r->empty()) return c.erro(409, "Faltam na nuvem blocos de arquivos desta foto.");
  }
  std::lock_guard g(loteTrava);
  auto d = diarioDaConta(b, s->conta);
  if (!d) return c.falhaInterna("sinc", d.error());
  if (seq > d->ultimo) return c.erro(409, "A foto passa do fim do diário.");
  std::string diario = d->id;
  if (!diario.empty()) {
    auto f = fotoDoDiario(b, s->conta, diario);
    if (!f) return c.falhaInterna("sinc", f.error());
    if (!f->is_null() && seq <= (*f)["seq"].get<long long>()) return c.erro(409, "Já há uma foto igual ou mais nova.");
  }
  auto r = b.transacao([&]() -> Resultado<void> {
    if (diario.empty()) {  // the first snapshot of an account with no batch yet starts its journal
      diario = idAleatorio();
      auto w = b.executar("INSERT INTO sinc_diarios (conta, id, ultimo, primeiro, criado) VALUES (?,?,0,1,?)",
                          {s->conta, diario, agoraTexto()});
      if (!w) return std::unexpected(w.error());
    }
    auto w = b.executar("INSERT INTO sinc_fotos (conta, diario, id, seq, partes, criado) VALUES (?,?,?,?,?,?)",
                        {s->conta, diario, id, seq, partes, agoraTexto()});
    if (!w) return std::unexpected(w.error());
    return {};
  });
  if (!r) return c.falhaInterna("sinc", r.error());
  c.ok(json{{"id", id}, {"seq", seq}, {"partes", partes}});
}

// One part of a registered snapshot of the account; the session alone is asked for.
void lerParteFoto(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  std::string id;
  long long n = 0;
  if (!caminhoFoto(c, true, id, n)) return;
  auto r = c.servico.banco().consultar("SELECT partes FROM sinc_fotos WHERE conta = ? AND id = ?", {s->conta, id});
  if (!r) return c.falhaInterna("sinc", r.error());
  if (r->empty() || n >= r->front().inteiro(0)) return c.erro(404, "Esta foto não está na nuvem.");
  // a part's size is not kept: a damaged part is told by the program, which opens it
  auto bytes = lerGuardado(c, arquivoParteFoto(c, s->conta, id, n), std::nullopt,
                           "a parte " + std::to_string(n) + " da foto da sincronização");
  if (!bytes) return;
  c.resposta.status = 200;
  c.resposta.set_content(std::move(*bytes), "application/octet-stream");
}
// "{}": the account's sync is on; a journal is started when it has none. → {"diario", "seq"}
void ligar(Chamada& c) {
  auto s = conferirLigar(c);
  if (!s) return;
  Banco& b = c.servico.banco();
  std::lock_guard g(loteTrava);
  auto d = diarioDaConta(b, s->conta);
  if (!d) return c.falhaInterna("sinc", d.error());
  Diario atual = *d;
  if (atual.id.empty()) {
    atual.id = idAleatorio();
    auto w = b.executar("INSERT INTO sinc_diarios (conta, id, ultimo, primeiro, criado) VALUES (?,?,0,1,?)",
                        {s->conta, atual.id, agoraTexto()});
    if (!w) return c.falhaInterna("sinc", w.error());
  }
  c.ok(json{{"diario", atual.id}, {"seq", atual.ultimo}});
}

// "{}": the journal and its snapshots go to the service's trash; the next "ligar" or batch starts
// a new journal, and the computers that read the old one learn that it started again.
void apagar(Chamada& c) {
  auto s = conferirLigar(c);
  if (!s) return;
  Banco& b = c.servico.banco();
  std::lock_guard g(loteTrava);
  auto d = diarioDaConta(b, s->conta);
  if (!d) return c.falhaInterna("sinc", d.error());
  if (d->id.empty()) return c.ok(json{{"ok", true}});
  const fs::path lixo = fs::path(c.servico.pastaBlobs()) / "lixeira" / s->conta / d->id;
  std::error_code ec;
  fs::create_directories(lixo, ec);
  for (const char* pasta : {"sinc", "sinc-fotos"}) {
    const fs::path origem = fs::path(c.servico.pastaBlobs()) / pasta / s->conta;
    if (fs::exists(origem, ec)) fs::rename(origem, lixo / pasta, ec);
    if (ec) return c.falhaInterna("sinc", Erro("não consegui mover o diário para a lixeira: " + ec.message()));
  }
  auto r = b.transacao([&]() -> Resultado<void> {
    for (const char* sql : {"DELETE FROM sinc_lotes WHERE conta = ?", "DELETE FROM sinc_fotos WHERE conta = ?",
                            "DELETE FROM sinc_diarios WHERE conta = ?"})
      if (auto w = b.executar(sql, {s->conta}); !w) return std::unexpected(w.error());
    return {};
  });
  if (!r) return c.falhaInterna("sinc", r.error());
  c.ok(json{{"ok", true}});
}
}  // namespace

void anotarComputador(Banco& b, const std::string& conta, const std::string& id, const std::string& nome) {
  auto chave = std::make_tuple(conta, id, nome);
  {
    std::lock_guard g(vistosTrava);
    if (vistos.contains(chave)) return;
  }
  auto r = b.executar(
      "INSERT INTO sinc_computadores (conta, id, nome, visto) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (conta, id) DO UPDATE SET nome = excluded.nome",
      {conta, id, nome, agoraTexto()});
  if (!r) {
    logar("sinc: não consegui anotar o computador: {}", r.error().msg);
    return;
  }
  std::lock_guard g(vistosTrava);
  vistos.insert(chave);
}

Resultado<Diario> diarioDaConta(Banco& b, const std::string& conta) {
  auto r = b.consultar("SELECT id, ultimo FROM sinc_diarios WHERE conta = ?", {conta});
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return Diario{};
  return Diario{r->front().texto(0), r->front().inteiro(1)};
}

Resultado<void> rotasSinc(Servico& s) {
  auto e = s.banco().esquema(R"(
    CREATE TABLE IF NOT EXISTS sinc_computadores (
      conta TEXT NOT NULL REFERENCES contas(id),
      id TEXT NOT NULL,
      nome TEXT NOT NULL,
      visto TEXT NOT NULL,
      PRIMARY KEY (conta, id));
    CREATE TABLE IF NOT EXISTS sinc_diarios (
      conta TEXT PRIMARY KEY REFERENCES contas(id),
      id TEXT NOT NULL,
      ultimo INTEGER NOT NULL,
      primeiro INTEGER NOT NULL,
      criado TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS sinc_lotes (
      conta TEXT NOT NULL REFERENCES contas(id),
      diario TEXT NOT NULL,
      seq INTEGER NOT NULL,
      computador TEXT NOT NULL,
      id TEXT NOT NULL,
      tamanho INTEGER NOT NULL,
      criado TEXT NOT NULL,
      PRIMARY KEY (conta, diario, seq));
    CREATE TABLE IF NOT EXISTS sinc_leitores (
      conta TEXT NOT NULL REFERENCES contas(id),
      computador TEXT NOT NULL,
      diario TEXT NOT NULL,
      PRIMARY KEY (conta, computador));
    CREATE TABLE IF NOT EXISTS sinc_fotos (
      conta TEXT NOT NULL REFERENCES contas(id),
      diario TEXT NOT NULL,
      id TEXT NOT NULL,
      seq INTEGER NOT NULL,
      partes INTEGER NOT NULL,
      criado TEXT NOT NULL,
      PRIMARY KEY (conta, id));
  )");
  if (!e) return e;
  s.rota("GET /api/sinc/estado", estado);
  s.rota("POST /api/sinc/lote", guardarLote);
  s.rota("GET /api/sinc/lotes", lerLotes);
  s.rota("POST /api/sinc/ligar", ligar);
  s.rota("POST /api/sinc/apagar", apagar);
  s.rota("PUT /api/sinc/foto/", guardarParteFoto);
  s.rota("POST /api/sinc/foto/", registrarFoto);
  s.rota("GET /api/sinc/foto/", lerParteFoto);
  return {};
}
