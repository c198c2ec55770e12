// Exam delivery: the vendor's own delivery service. A clinic gets a delivery token through its
// account ("/api/conta/envio") or an activation code the administrator made; with it, it registers
// orders with the digest of their key proof, lists the ready ones and fetches their sealed
// manifest and parts. The radiology side ("/api/p/") uploads the sealed manifest and parts with the
// proof, which the service checks against the digest: it never holds the order key, and stores
// only sealed bytes.
#include <filesystem>

#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "service/envio.hpp"
#include "service/grupos.hpp"
#include "service/senhas.hpp"

namespace fs = std::filesystem;

namespace {
// For the JSON requests; the sealed uploads in receber are raw bytes and go by limiteParte.
constexpr size_t limiteCorpo = 8192;
// 9 MiB for a single upload, the manifest as well as each part.
constexpr size_t limiteParte = 9u << 20;
// Part numbers therefore run from 0 to 999 at most, which also bounds the file checks pronto makes
// for an order.
constexpr long long maxPartes = 1000;

// Run by both rotasEnvio and envioCodigo, so a code can be made before the routes were ever set
// up. The columns token and codigo hold digests from tokenResumo, not the values handed out. In
// envio_pedidos, partes stays 0 until a manifest arrives.
Resultado<void> envioEsquema(Banco& b) {
  return b.esquema(R"(
    CREATE TABLE IF NOT EXISTS envio_clinicas (
      id TEXT PRIMARY KEY,
      conta TEXT NOT NULL,
      nome TEXT NOT NULL DEFAULT '',
      token TEXT NOT NULL);
    CREATE INDEX IF NOT EXISTS envio_clinicas_conta ON envio_clinicas (conta);
    CREATE UNIQUE INDEX IF NOT EXISTS envio_clinicas_token ON envio_clinicas (token);
    CREATE TABLE IF NOT EXISTS envio_codigos (
      codigo TEXT PRIMARY KEY,
      conta TEXT NOT NULL,
      usado INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS envio_pedidos (
      id TEXT PRIMARY KEY,
      clinica TEXT NOT NULL,
      rotulo TEXT NOT NULL DEFAULT '',
      exame TEXT NOT NULL DEFAULT '',
      prova TEXT NOT NULL,
      expira TEXT NOT NULL,
      partes INTEGER NOT NULL DEFAULT 0);
  )");
}

// ^[A-Za-z0-9_-]{22}$
bool idPedido(std::string_view id) {
  // An accepted id can't hold a slash or a dot, which lets pastaPedido join it to the path as
  // plain text.
  if (id.size() != 22) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

std::string pastaPedido(Chamada& c, const std::string& id) { return c.servico.pastaBlobs() + "/envio/" + id; }

// The clinic of the account, made on first use; a new token replaces the one it had.
Resultado<std::pair<std::string, std::string>> tokenDaConta(Banco& b, const std::string& conta, const std::string& nome) {
  // Each call issues a new token, and overwriting the digest makes the earlier one stop working.
  // The token can't be read back later, so the caller must pass it on. It comes first in the pair,
  // the clinic second. For a clinic that already exists, nome is ignored.
  auto r = b.consultar("SELECT id FROM envio_clinicas WHERE conta = ?", {conta});
  if (!r) return std::unexpected(r.error());
  const std::string token = tokenNovo();
  std::string clinica;
  if (r->empty()) {
    clinica = idAleatorio();
    auto w = b.executar("INSERT INTO envio_clinicas (id, conta, nome, token) VALUES (?,?,?,?)",
                        {clinica, conta, nome, tokenResumo(token)});
    if (!w) return std::unexpected(w.error());
  } else {
    clinica = r->front().texto(0);
    auto w = b.executar("UPDATE envio_clinicas SET token = ? WHERE id = ?", {tokenResumo(token), clinica});
    if (!w) return std::unexpected(w.error());
  }
  return std::pair{token, clinica};
}

// On nullopt the answer, 401 or an internal failure, has already been written, so callers just
// return.
std::optional<std::string> clinicaDoToken(Chamada& c) {
  const std::string a = c.pedido.cabecalho("Authorization");
  // "Bearer " is 7 characters; a header with nothing after it skips the query and falls to the 401
  // below, as does a token without a clinic.
  if (a.starts_with("Bearer ") && a.size() > 7) {
    auto r = c.servico.banco().consultar("SELECT id FROM envio_clinicas WHERE token = ?", {tokenResumo(a.substr(7))});
    if (!r) {
      c.falhaInterna("envio", r.error());
      return std::nullopt;
    }
    if (!r->empty()) return r->front().texto(0);
  }
  c.erro(401, "Token do serviço de envio inválido.");
  return std::nullopt;
}

void contaEnvio(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  // The body must parse as JSON within the limit, but nothing in it is used.
  if (!c.corpoJSON(limiteCorpo)) return;
  // The name is a nicety: if the query fails or finds nothing, the clinic is made with an empty
  // one.
  auto nome = c.servico.banco().consultar("SELECT nome FROM contas WHERE id = ?", {s->conta});
  auto t = tokenDaConta(c.servico.banco(), s->conta, nome && !nome->empty() ? nome->front().texto(0) : "");
  if (!t) return c.falhaInterna("envio", t.error());
  c.ok(json{{"token", t->first}, {"clinica", t->second}});
}

// No session here: the activation code stands in for it and decides which account the clinic
// belongs to.
void cadastrar(Chamada& c) {
  auto j = c.corpoJSON(limiteCorpo);
  if (!j) return;
  std::string nome, codigo;
  if (!j->is_object() || !membro(*j, "nome", nome) || !membro(*j, "codigo", codigo) || codigo.empty())
    return c.erro(400, "Pedido inválido: \"nome\" e \"codigo\".");
  Banco& b = c.servico.banco();
  std::string token;
  // Using up the code and issuing the token belong in one transaction, so that a failure in
  // tokenDaConta doesn't cost the clinic its code.
  auto feito = b.transacao([&]() -> Resultado<void> {
    auto r = b.consultar("SELECT conta FROM envio_codigos WHERE codigo = ? AND usado = 0", {tokenResumo(codigo)});
    if (!r) return std::unexpected(r.error());
    if (r->empty()) return falha(TipoErro::entrada, "código de ativação inválido ou já usado");
    if (auto w = b.executar("UPDATE envio_codigos SET usado = 1 WHERE codigo = ?", {tokenResumo(codigo)}); !w)
      return std::unexpected(w.error());
    auto t = tokenDaConta(b, r->front().texto(0), nome);
    if (!t) return std::unexpected(t.error());
    token = t->first;
    return {};
  });
  // The error type tells the cases apart: entrada comes from a code that is unknown or used and
  // becomes 403, anything else is an internal failure.
  if (!feito && feito.error().tipo == TipoErro::entrada) return c.erro(403, feito.error().msg);
  if (!feito) return c.falhaInterna("envio", feito.error());
  c.ok(json{{"token", token}});
}

void clinica(Chamada& c) {
  auto cl = clinicaDoToken(c);
  if (!cl) return;
  auto r = c.servico.banco().consultar("SELECT nome FROM envio_clinicas WHERE id = ?", {*cl});
  // clinicaDoToken has just found this clinic, so an empty result is treated as an internal
  // failure rather than a 404.
  if (!r || r->empty()) return c.falhaInterna("envio", r ? Erro("clínica sumiu") : r.error());
  c.ok(json{{"clinica", *cl}, {"nome", r->front().texto(0)}});
}

void registrar(Chamada& c) {
  auto cl = clinicaDoToken(c);
  if (!cl) return;
  auto j = c.corpoJSON(limiteCorpo);
  if (!j) return;
  std::string id, rotulo, exame, prova;
  long long dias = 0;
  // The client chooses the id. prova must have the 64 characters of a SHA-256 in hex, but its
  // characters aren't checked; receber later compares it with the output of hexSHA256.
  if (!j->is_object() || !membro(*j, "id", id) || !membro(*j, "rotulo", rotulo) || !membro(*j, "exame", exame) ||
      !membro(*j, "dias", dias) || !membro(*j, "prova", prova) || !idPedido(id) || prova.size() != 64 || dias < 1 ||
      dias > 90)
    return c.erro(400, "Pedido inválido: \"id\", \"prova\" e \"dias\" de 1 a 90.");
  const std::string expira = textoRFC3339(relogio::agoraSistema() + std::chrono::hours(24 * dias), true);
  // Registering again with the same clinic and proof renews the labels and the expiry, and leaves
  // partes and the uploaded files alone, so a repeated request does no harm. With another clinic
  // or another proof the WHERE stops the update.
  auto w = c.servico.banco().executar(
      "INSERT INTO envio_pedidos (id, clinica, rotulo, exame, prova, expira) VALUES (?,?,?,?,?,?) "
      "ON CONFLICT (id) DO UPDATE SET rotulo = excluded.rotulo, exame = excluded.exame, expira = excluded.expira "
      "WHERE envio_pedidos.clinica = excluded.clinica AND envio_pedidos.prova = excluded.prova",
      {id, *cl, rotulo, exame, prova, expira});
  if (!w) return c.falhaInterna("envio", w.error());
  // No row changed means the id is taken under another clinic or another proof.
  if (*w == 0) return c.erro(409, "Este pedido já existe.");
  c.ok(json{{"expira", expira}});
}

// Parts in the order's folder: the manifest and 0 … partes-1 complete.
bool pronto(Chamada& c, const std::string& id, long long partes) {
  // Zero is the state before a manifest arrives and after apagar without "tudo".
  if (partes < 1) return false;
  const std::string p = pastaPedido(c, id);
  std::error_code ec;
  if (!fs::exists(p + "/manifesto", ec)) return false;
  // Readiness is read from the disk, not from a counter, so parts may come in any order and more
  // than once. With partes = 3 the folder needs manifesto, 0, 1 and 2; a check that fails counts
  // as a missing file.
  for (long long i = 0; i < partes; ++i)
    if (!fs::exists(p + "/" + std::to_string(i), ec)) return false;
  return true;
}

void prontos(Chamada& c) {
  auto cl = clinicaDoToken(c);
  if (!cl) return;
  auto r = c.servico.banco().consultar("SELECT id, partes FROM envio_pedidos WHERE clinica = ? ORDER BY rowid", {*cl});
  if (!r) return c.falhaInterna("envio", r.error());
  json lista = json::array();
  for (const Linha& l : *r)
    if (pronto(c, l.texto(0), l.inteiro(1))) lista.push_back({{"id", l.texto(0)}, {"partes", l.inteiro(1)}});
  c.ok(lista);
}

// "/api/pedidos/<id>" and what follows it, for an order of the token's clinic.
std::optional<std::pair<std::string, std::string>> doPedido(Chamada& c, const std::string& clinica) {
  // The route guarantees the prefix, and remove_prefix needs it to be there. For
  // "/api/pedidos/<id>/parte/3" the result is the id and "/parte/3"; with no slash after the id,
  // find gives npos, the id takes the whole rest and the second half is empty.
  std::string_view resto = c.pedido.caminho();
  resto.remove_prefix(std::string_view("/api/pedidos/").size());
  const std::string id(resto.substr(0, resto.find('/')));
  const std::string depois(resto.substr(std::min(resto.size(), id.size())));
  auto r = idPedido(id) ? c.servico.banco().consultar("SELECT 1 FROM envio_pedidos WHERE id = ? AND clinica = ?",
                                                      {id, clinica})
                        : Resultado<std::vector<Linha>>(std::vector<Linha>{});
  if (!r) {
    c.falhaInterna("envio", r.error());
    return std::nullopt;
  }
  // An order of another clinic gets the same 404 as one that doesn't exist. As in clinicaDoToken,
  // nullopt means the answer is written.
  if (r->empty()) {
    c.erro(404, "Pedido não encontrado.");
    return std::nullopt;
  }
  return std::pair{id, depois};
}

void baixar(Chamada& c) {
  auto cl = clinicaDoToken(c);
  if (!cl) return;
  auto p = doPedido(c, *cl);
  if (!p) return;
  std::string nome;
  if (p->second == "/manifesto") {
    nome = "manifesto";
  } else if (p->second.starts_with("/parte/") && p->second.size() > 7 && p->second.size() <= 11 &&
             p->second.find_first_not_of("0123456789", 7) == std::string::npos) {
    // "/parte/" is 7 characters, so a length of at most 11 leaves one to four digits and stoll
    // can't overflow. Going through a number drops leading zeros: "/parte/007" reads the file "7",
    // the name receber gave it.
    nome = std::to_string(std::stoll(p->second.substr(7)));
  } else {
    return c.erro(404, "Não encontrado.");
  }
  auto bytes = lerArquivo(pastaPedido(c, p->first) + "/" + nome);
  // The number isn't compared with partes; a part that was never uploaded, or lies beyond the last
  // one, simply has no file.
  if (!bytes) return c.erro(404, "Esta parte não chegou.");
  c.resposta.status = 200;
  c.resposta.set_content(std::move(*bytes), "application/octet-stream");
}

// With tudo=1 the order itself goes. Otherwise only its files go and partes returns to 0, so the
// order keeps its proof and expiry and can be uploaded again, manifest first.
void apagar(Chamada& c) {
  auto cl = clinicaDoToken(c);
  if (!cl) return;
  auto p = doPedido(c, *cl);
  if (!p) return;
  // Without this check a DELETE on the path of a single part would remove the whole order's
  // folder.
  if (!p->second.empty()) return c.erro(404, "Não encontrado.");
  std::error_code ec;
  fs::remove_all(pastaPedido(c, p->first), ec);
  auto w = c.pedido.parametro("tudo") == "1"
               ? c.servico.banco().executar("DELETE FROM envio_pedidos WHERE id = ?", {p->first})
               : c.servico.banco().executar("UPDATE envio_pedidos SET partes = 0 WHERE id = ?", {p->first});
  if (!w) return c.falhaInterna("envio", w.error());
  c.ok(json{{"ok", true}});
}

// The radiology side: "/api/p/<id>/manifesto?partes=n" and "/api/p/<id>/parte/<i>", each with the
// proof of the order key.
void receber(Chamada& c) {
  std::string_view resto = c.pedido.caminho();
  resto.remove_prefix(std::string_view("/api/p/").size());
  const std::string id(resto.substr(0, resto.find('/')));
  const std::string depois(resto.substr(std::min(resto.size(), id.size())));
  if (!idPedido(id)) return c.erro(404, "Pedido não encontrado.");
  auto r = c.servico.banco().consultar("SELECT prova, partes, expira FROM envio_pedidos WHERE id = ?", {id});
  if (!r) return c.falhaInterna("envio", r.error());
  if (r->empty()) return c.erro(404, "Pedido não encontrado.");
  // Both sides are timestamps compared as text, so they need the same layout. The expiry stops
  // uploads only: prontos and baixar don't look at it.
  if (r->front().texto(2) < agoraTexto()) return c.erro(410, "Este pedido venceu.");
  // The sender shows the proof itself and the row holds its digest, so the header is hashed before
  // comparing. The match is exact text, so the clinic must register the digest in the same hex
  // form.
  if (hexSHA256(c.pedido.cabecalho("X-Tavik-Prova")) != r->front().texto(0))
    return c.erro(403, "A prova da chave do pedido não confere.");
  // Starts as the stored count, which limits the part numbers; for a manifest it is overwritten
  // with the count from the query and saved further down.
  long long partes = r->front().inteiro(1);
  std::string nome;
  if (depois == "/manifesto") {
    const std::string n = c.pedido.parametro("partes");
    // The tests run left to right, so stoll sees only one to four digits. "0" and "1001" are
    // refused, "1000" passes.
    if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos ||
        (partes = std::stoll(n)) < 1 || partes > maxPartes)
      return c.erro(400, "\"partes\" de 1 a 1000.");
    nome = "manifesto";
  } else if (depois.starts_with("/parte/") && depois.size() > 7 && depois.size() <= 11 &&
             depois.find_first_not_of("0123456789", 7) == std::string::npos) {
    const long long i = std::stoll(depois.substr(7));
    if (partes < 1) return c.erro(409, "Envie a lista de arquivos antes das partes.");
    // Numbers start at 0: with partes = 3, parts 0 to 2 are accepted and 3 is refused.
    if (i >= partes) return c.erro(400, "Parte fora do pedido.");
    nome = std::to_string(i);
  } else {
    return c.erro(404, "Não encontrado.");
  }
  // The body is read last, after the proof, the expiry and the path have passed, so a refused
  // request isn't read up to 9 MiB.
  auto corpo = c.corpo(limiteParte);
  if (!corpo) return;
  if (corpo->size() < 24) return c.erro(400, "Parte curta demais.");
  const std::string pasta = pastaPedido(c, id);
  if (auto e = criarPasta(pasta); !e) return c.falhaInterna("envio", e.error());
  if (nome == "manifesto") {
    // a new manifest starts the upload again
    std::error_code ec;
    // Parts left from the earlier upload would make pronto count them as present. The old manifest
    // goes here too and the new one is written last, after the count is saved, so the order isn't
    // ready in between.
    for (const auto& e : fs::directory_iterator(pasta, ec)) fs::remove(e.path(), ec);
    if (auto w = c.servico.banco().executar("UPDATE envio_pedidos SET partes = ? WHERE id = ?", {partes, id}); !w)
      return c.falhaInterna("envio", w.error());
  }
  // Sending the same part again replaces its file, so an interrupted upload can be repeated part
  // by part.
  if (auto e = escreverAtomico(pasta + "/" + nome, *corpo); !e) return c.falhaInterna("envio", e.error());
  c.ok(json{{"ok", true}});
}
}  // namespace

// Accepts the account's id or its e-mail, but stores the id. The plain code exists only in the
// returned value: the table gets its digest, which cadastrar looks up by hashing what the clinic
// types.
Resultado<std::string> envioCodigo(Banco& b, const std::string& conta) {
  if (auto e = envioEsquema(b); !e) return std::unexpected(e.error());
  auto c = b.consultar("SELECT id FROM contas WHERE id = ? OR email = ?", {conta, conta});
  if (!c) return std::unexpected(c.error());
  if (c->empty()) return falha(TipoErro::entrada, "conta não encontrada: " + conta);
  const std::string codigo = idAleatorio(15);
  auto w = b.executar("INSERT INTO envio_codigos (codigo, conta) VALUES (?,?)", {tokenResumo(codigo), c->front().texto(0)});
  if (!w) return std::unexpected(w.error());
  return codigo;
}

// The routes ending in a slash match whatever follows, and doPedido and receber cut off those same
// prefixes by their length, so a path changed here must change there too. The slash in "/api/p/"
// keeps it apart from "/api/pedidos/".
Resultado<void> rotasEnvio(Servico& s) {
  if (auto r = envioEsquema(s.banco()); !r) return r;
  s.rota("POST /api/conta/envio", contaEnvio);
  s.rota("POST /api/clinicas", cadastrar);
  s.rota("GET /api/clinica", clinica);
  s.rota("POST /api/pedidos", registrar);
  s.rota("GET /api/prontos", prontos);
  s.rota("GET /api/pedidos/", baixar);
  s.rota("DELETE /api/pedidos/", apagar);
  s.rota("PUT /api/p/", receber);
  return {};
}
