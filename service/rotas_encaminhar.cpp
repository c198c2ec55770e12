// "/api/encaminhar": referral cards. The account puts each card's sealed header and collects the
// sealed envelopes colleagues send through the card's link page ("/api/e/"). The service never
// holds a key: it stores the header and the envelopes as the bytes they came as, envelopes for at
// most 30 days.
#include <filesystem>
#include <fstream>

#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "service/grupos.hpp"
#include "service/limites.hpp"
#include "service/senhas.hpp"

namespace fs = std::filesystem;

namespace {
// The base64 text of an envelope, with its JSON around it, stays within what the program reads.
constexpr size_t limiteTextoEnvelope = (20u << 20) - 64;
// Counted in decoded bytes, while limiteTextoEnvelope bounds the request text; receberEnvio
// answers 400 to anything shorter.
constexpr size_t minimoEnvelope = 94;
// Bounds the whole JSON body that porCartao reads, 4 MiB, not the header alone.
constexpr size_t limiteCabecalho = 4u << 20;
constexpr auto guarda = std::chrono::hours(24 * 30);

// Each statement has IF NOT EXISTS, so running this at every start leaves existing rows alone.
// tirarCartao deletes only from enc_cartoes and counts on the ON DELETE CASCADE for the envelope
// rows; the files it removes itself.
Resultado<void> encEsquema(Banco& b) {
  return b.esquema(R"(
    CREATE TABLE IF NOT EXISTS enc_cartoes (
      id TEXT PRIMARY KEY,
      conta TEXT NOT NULL REFERENCES contas(id),
      cabecalho TEXT NOT NULL,
      em TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS enc_envios (
      id TEXT PRIMARY KEY,
      cartao TEXT NOT NULL REFERENCES enc_cartoes(id) ON DELETE CASCADE,
      codigo TEXT NOT NULL,
      criado TEXT NOT NULL);
    CREATE INDEX IF NOT EXISTS enc_envios_cartao ON enc_envios (cartao);
  )");
}

// 22 characters of base64url: every id that goes into a path of the blob folder passes this.
bool idValido(std::string_view id) {
  if (id.size() != 22) return false;
  // The cast is needed because isalnum is undefined for a negative char, which a byte above 127
  // may be.
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// The card id must have passed idValido or come from the database: with fs::path an absolute
// right-hand side would replace the whole left side, and ".." would climb out of the folder.
fs::path pastaCartao(Chamada& c, const std::string& cartao) {
  return fs::path(c.servico.pastaBlobs()) / "encaminhar" / cartao;
}

// The id after the prefix, when it is a valid id and nothing follows it.
std::string idDoCaminho(Chamada& c, std::string_view prefixo, std::string_view sufixo = "") {
  std::string_view resto = c.pedido.caminho();
  if (!resto.starts_with(prefixo) || !resto.ends_with(sufixo)) return "";
  // With "/api/e/" and "/envio", a 35-character path leaves 35 - 7 - 6 = 22 characters, the id. In
  // "/api/e/envio" prefix and suffix share a slash, so the length wraps to a huge number; substr
  // then stops at the end of the text and gives "envio", which idValido refuses.
  resto = resto.substr(prefixo.size(), resto.size() - prefixo.size() - sufixo.size());
  return idValido(resto) ? std::string(resto) : "";
}

// Envelopes past their 30 days go, rows and files.
void podar(Chamada& c) {
  // The rows are compared as text, so agoraTexto, which fills criado, has to write the same layout
  // as this call for the order to be that of time.
  std::string limite = textoRFC3339(relogio::agoraSistema() - guarda, true);
  auto velhos = c.servico.banco().consultar("SELECT id, cartao FROM enc_envios WHERE criado < ?", {limite});
  // Pruning is a side task of listar and receberEnvio: when the query fails nothing is answered
  // here and the request goes on.
  if (!velhos) return;
  for (const Linha& l : *velhos) {
    std::error_code ec;
    // The error_code form doesn't throw, so a file that is missing or can't be removed doesn't
    // keep the row from being deleted.
    fs::remove(pastaCartao(c, l.texto(1)) / l.texto(0), ec);
    (void)c.servico.banco().executar("DELETE FROM enc_envios WHERE id = ?", {l.texto(0)});
  }
}

// The client picks the card's id: the first PUT creates the card under the session's account, and
// later ones from the same account replace its header and time.
void porCartao(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  std::string id = idDoCaminho(c, "/api/encaminhar/");
  if (id.empty()) return c.erro(404, "Cartão não encontrado.");
  auto j = c.corpoJSON(limiteCabecalho);
  if (!j) return;
  std::string cab;
  // Decoding serves only as a check; the text itself is stored as it came. The minimum of 40
  // counts Base64 characters, not decoded bytes.
  if (!j->is_object() || !membro(*j, "cabecalho", cab) || !base64Decodificar(cab) || cab.size() < 40)
    return c.erro(400, "Pedido inválido: \"cabecalho\" é o cabeçalho selado em Base64.");
  Banco& b = c.servico.banco();
  // The owner is checked before writing because the ON CONFLICT clause below has no condition on
  // the account: without this, a PUT from another account would replace the header. The clause
  // leaves conta out, so a card keeps its first owner.
  auto dono = b.consultar("SELECT conta FROM enc_cartoes WHERE id = ?", {id});
  if (!dono) return c.falhaInterna("encaminhar", dono.error());
  if (!dono->empty() && dono->front().texto(0) != s->conta)
    return c.erro(409, "Este cartão pertence a outra conta.");
  auto w = b.executar(
      "INSERT INTO enc_cartoes (id, conta, cabecalho, em) VALUES (?,?,?,?) "
      "ON CONFLICT (id) DO UPDATE SET cabecalho = excluded.cabecalho, em = excluded.em",
      {id, s->conta, cab, agoraTexto()});
  if (!w) return c.falhaInterna("encaminhar", w.error());
  c.ok(json{{"ok", true}});
}

void tirarCartao(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  std::string id = idDoCaminho(c, "/api/encaminhar/");
  if (id.empty()) return c.erro(404, "Cartão não encontrado.");
  Banco& b = c.servico.banco();
  auto dono = b.consultar("SELECT conta FROM enc_cartoes WHERE id = ?", {id});
  if (!dono) return c.falhaInterna("encaminhar", dono.error());
  // a card already gone is no failure: the answer of an earlier DELETE may have been lost
  if (dono->empty()) return c.ok(json{{"ok", true}});
  if (dono->front().texto(0) != s->conta) return c.erro(404, "Cartão não encontrado.");
  if (auto w = b.executar("DELETE FROM enc_cartoes WHERE id = ?", {id}); !w)
    return c.falhaInterna("encaminhar", w.error());
  // The row goes before the folder: from then on receberEnvio answers 404 for this card. A folder
  // that can't be removed doesn't turn the answer into a failure.
  std::error_code ec;
  fs::remove_all(pastaCartao(c, id), ec);
  c.ok(json{{"ok", true}});
}

// Pruning runs before the query, so envelopes past their time are dropped before the list is
// built. The join limits it to the session's own cards, and rowid puts envelopes with the same
// time in the order they were inserted.
void listar(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  podar(c);
  auto r = c.servico.banco().consultar(
      "SELECT e.id, e.cartao, e.criado, e.codigo FROM enc_envios e JOIN enc_cartoes k ON k.id = e.cartao "
      "WHERE k.conta = ? ORDER BY e.criado, e.rowid",
      {s->conta});
  if (!r) return c.falhaInterna("encaminhar", r.error());
  // Made an array explicitly, so an account without envelopes gets [] and not null.
  json envios = json::array();
  for (const Linha& l : *r)
    envios.push_back(json{{"id", l.texto(0)}, {"link", l.texto(1)}, {"criado", l.texto(2)}, {"codigo", l.texto(3)}});
  c.ok(json{{"envios", envios}});
}

// The envelope of the account with this id: its card; empty when there is none.
std::string envioDaConta(Chamada& c, const Sessao& s, const std::string& id) {
  // One query does two jobs: the join proves that the envelope belongs to the account, and the
  // card it returns names the folder where the file lies.
  auto r = c.servico.banco().consultar(
      "SELECT e.cartao FROM enc_envios e JOIN enc_cartoes k ON k.id = e.cartao WHERE e.id = ? AND k.conta = ?",
      {id, s.conta});
  return r && !r->empty() ? r->front().texto(0) : "";
}

void lerEnvio(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  std::string id = idDoCaminho(c, "/api/encaminhar/envio/");
  std::string cartao = id.empty() ? "" : envioDaConta(c, *s, id);
  if (cartao.empty()) return c.erro(404, "Encaminhamento não encontrado.");
  // A row whose file can't be read gets the same 404 as an unknown envelope.
  auto bytes = lerArquivo((pastaCartao(c, cartao) / id).string());
  if (!bytes) return c.erro(404, "Encaminhamento não encontrado.");
  c.ok(json{{"envio", base64Codificar(*bytes)}});
}

void tirarEnvio(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  std::string id = idDoCaminho(c, "/api/encaminhar/envio/");
  if (id.empty()) return c.erro(404, "Encaminhamento não encontrado.");
  // The card has to be looked up before the row is deleted, since only the row says which folder
  // holds the file.
  std::string cartao = envioDaConta(c, *s, id);
  if (cartao.empty()) return c.ok(json{{"ok", true}});  // gone already
  if (auto w = c.servico.banco().executar("DELETE FROM enc_envios WHERE id = ?", {id}); !w)
    return c.falhaInterna("encaminhar", w.error());
  std::error_code ec;
  fs::remove(pastaCartao(c, cartao) / id, ec);
  c.ok(json{{"ok", true}});
}

// The link page's side: no account, only the card id from the link.
void cabecalhoPublico(Chamada& c) {
  std::string id = idDoCaminho(c, "/api/e/");
  // A malformed id becomes an empty result without touching the database, so it shares the 404
  // below with an unknown card.
  auto r = id.empty() ? Resultado<std::vector<Linha>>(std::vector<Linha>{})
                      : c.servico.banco().consultar("SELECT cabecalho FROM enc_cartoes WHERE id = ?", {id});
  if (!r) return c.falhaInterna("encaminhar", r.error());
  if (r->empty()) return c.erro(404, "Este cartão de encaminhamento não existe ou foi desativado.");
  c.ok(json{{"cabecalho", r->front().texto(0)}});
}

// The card's account gets a notice; the envelope is kept even when the notice fails.
void notificar(Chamada& c, const std::string& cartao, const std::string& tipo, const json& dados) {
  auto dono = c.servico.banco().consultar("SELECT conta FROM enc_cartoes WHERE id = ?", {cartao});
  if (!dono || dono->empty()) return;
  if (auto n = notifAnotar(c.servico.banco(), dono->front().texto(0), tipo, dados); !n)
    logar("encaminhar: aviso não anotado: {}", n.error().msg);
}

void receberEnvio(Chamada& c) {
  std::string id = idDoCaminho(c, "/api/e/", "/envio");
  // Counted before the card is looked up or the body read, so requests with a wrong id count
  // towards the limit too.
  if (!c.contarEndereco(postsDeColegas(), motivoPostsDeColegas)) return;
  auto existe = id.empty() ? Resultado<std::vector<Linha>>(std::vector<Linha>{})
                           : c.servico.banco().consultar("SELECT 1 FROM enc_cartoes WHERE id = ?", {id});
  if (!existe) return c.falhaInterna("encaminhar", existe.error());
  if (existe->empty()) return c.erro(404, "Este cartão de encaminhamento não existe ou foi desativado.");
  // The body is read only once the card is known to exist. It may be large: 20,971,456 characters
  // of Base64 decode to just under 15 MiB.
  auto j = c.corpoJSON(limiteTextoEnvelope);
  if (!j) return;
  std::string b64;
  if (!j->is_object() || !membro(*j, "envio", b64)) return c.erro(400, "Pedido inválido: \"envio\" em Base64.");
  auto bytes = base64Decodificar(b64);
  if (!bytes || bytes->size() < minimoEnvelope)
    return c.erro(400, "O encaminhamento não veio no formato selado esperado.");
  podar(c);
  // envio names both the file and the row; codigo is what the sender gets back and what the
  // account sees in the notice and in listar, so both sides can refer to the same envelope.
  std::string envio = idAleatorio(16), codigo = codigoCurto();
  fs::path pasta = pastaCartao(c, id);
  if (auto e = criarPasta(pasta.string()); !e) return c.falhaInterna("encaminhar", e.error());
  // The file is written before its row, so listar doesn't show an envelope that has no file yet.
  // If the insert fails, the file is removed again, because podar finds files only through their
  // rows.
  if (auto e = escreverAtomico((pasta / envio).string(), *bytes); !e) return c.falhaInterna("encaminhar", e.error());
  auto w = c.servico.banco().executar("INSERT INTO enc_envios (id, cartao, codigo, criado) VALUES (?,?,?,?)",
                                      {envio, id, codigo, agoraTexto()});
  if (!w) {
    std::error_code ec;
    fs::remove(pasta / envio, ec);
    return c.falhaInterna("encaminhar", w.error());
  }
  notificar(c, id, "encaminhamento", json{{"codigo", codigo}});
  c.ok(json{{"codigo", codigo}});
}
}  // namespace

// The tables are made before any route can use them. Paths under "/api/encaminhar/envio/" also
// begin with the prefix of tirarCartao, so the longer route has to win; tirarCartao would answer
// 404, as "envio/" plus an id is 28 characters.
Resultado<void> rotasEncaminhar(Servico& s) {
  if (auto r = encEsquema(s.banco()); !r) return r;
  s.rota("GET /api/encaminhar", listar);
  s.rota("PUT /api/encaminhar/", porCartao);
  s.rota("DELETE /api/encaminhar/", tirarCartao);
  s.rota("GET /api/encaminhar/envio/", lerEnvio);
  s.rota("DELETE /api/encaminhar/envio/", tirarEnvio);
  s.rota("GET /api/e/", cabecalhoPublico);
  s.rota("POST /api/e/", receberEnvio);
  return {};
}
