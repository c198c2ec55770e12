// "/api/conta/chave/" and "/api/conta/membros": the service carries a member computer's public
// key to the holder and the sealed envelope back, never seeing the data key; and the holder adds,
// re-passwords and removes the account's members.
#include <chrono>

#include "service/contas.hpp"
#include "service/grupos.hpp"
#include "service/senhas.hpp"
#include "base/base64.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"

namespace {
// Ample for these bodies: a 32-byte key is 44 characters in Base64 and a 92-byte envelope is 124.
constexpr size_t limiteCorpo = 8192;
// A request is answered, refused or forgotten after this long.
constexpr auto validadePedido = std::chrono::hours(24 * 7);

// Oldest creation time that still counts, as text to compare with "criado". The comparison is
// textual, so both sides must keep the same RFC 3339 layout and zone. A request made on the 1st at
// 10:00 counts until the 8th at 10:00.
std::string limiteDaValidade() { return textoRFC3339(relogio::agoraSistema() - validadePedido, true); }

// The holder's session, or nothing after answering 403.
std::optional<Sessao> sessaoTitular(Chamada& c) {
  auto s = c.sessao();
  if (!s) return std::nullopt;
  if (s->papel != "titular") {
    c.erro(403, "Só o titular da conta faz isto.");
    return std::nullopt;
  }
  return s;
}

// The path's part after prefixo, up to the next "/" (what follows it in resto).
std::string segmento(const std::string& caminho, std::string_view prefixo, std::string* resto = nullptr) {
  // The path must begin with prefixo, as the routes' paths do; substr throws on one shorter than
  // it. "/api/conta/membros/m1/senha" gives "m1" with "/senha" in resto; without a further "/",
  // the whole rest is the id and resto is empty.
  std::string s = caminho.substr(prefixo.size());
  auto barra = s.find('/');
  if (resto) *resto = barra == std::string::npos ? "" : s.substr(barra);
  return s.substr(0, barra);
}

// First step of the key exchange: a computer leaves its public key, pedidos shows it to the
// holder, responder stores the envelope and minha hands it over. Replacing a request also changes
// its id, so an answer the holder made for the former key finds no row and can't be attached to
// the new one.
void pedir(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto j = c.corpoJSON(limiteCorpo);
  if (!j) return;
  std::string pub;
  if (!j->is_object() || !membro(*j, "pub", pub)) return c.erro(400, "Pedido inválido.");
  auto bytes = base64Decodificar(pub);
  // Only the decoded length is checked, not whether the bytes form a usable key.
  if (!bytes || bytes->size() != 32) return c.erro(400, "Chave pública inválida.");
  Banco& b = c.servico.banco();
  auto quem = membroPorId(b, s->membro);
  // Two cases end here: the query failed, or the session names a member that has no row. Neither
  // is the caller's mistake, so both are internal failures.
  if (!quem || !*quem) return c.falhaInterna("chave", quem ? Erro("membro sumiu") : quem.error());
  auto ap = b.consultar("SELECT nome FROM aparelhos WHERE id = ?", {s->aparelho});
  if (!ap) return c.falhaInterna("chave", ap.error());
  // The name only helps the holder recognise the computer, so a missing row gives an empty name
  // and not an error. It is copied into the request, as is the member's name, and later renames
  // don't show there.
  std::string computador = ap->empty() ? "" : ap->front().texto(0);
  // one request per computer: a new one replaces the last, answered or not
  auto w = b.executar(
      "INSERT INTO chave_pedidos (id, conta, aparelho, membro, quem, papel, computador, pub, criado) "
      "VALUES (?,?,?,?,?,?,?,?,?) ON CONFLICT (conta, aparelho) DO UPDATE SET id = excluded.id, "
      "membro = excluded.membro, quem = excluded.quem, papel = excluded.papel, computador = excluded.computador, "
      "pub = excluded.pub, criado = excluded.criado, embrulho = NULL, recusado = 0",
      {idAleatorio(), s->conta, s->aparelho, s->membro, (*quem)->nome, s->papel, computador, pub, agoraTexto()});
  if (!w) return c.falhaInterna("chave", w.error());
  c.ok(json{{"ok", true}});
}

// What the asking computer reads to learn the outcome, found by its own account and computer so
// that it needs no request id. The answer is one of three: nothing to wait for, still pending, or
// the envelope.
void minha(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto r = c.servico.banco().consultar(
      "SELECT embrulho, recusado, criado FROM chave_pedidos WHERE conta = ? AND aparelho = ?", {s->conta, s->aparelho});
  if (!r) return c.falhaInterna("chave", r.error());
  // Comes before the envelope is looked at, so an answered request also stops being delivered 7
  // days after it was made. No request, a refused one and an expired one look the same to the
  // computer, which may then ask again.
  if (r->empty() || r->front().inteiro(1) != 0 || r->front().texto(2) < limiteDaValidade())
    return c.ok(json{{"pendente", false}, {"embrulho", ""}, {"nenhum", true}});
  // A NULL envelope is what marks a request as unanswered.
  if (r->front().nulo(0)) return c.ok(json{{"pendente", true}, {"embrulho", ""}, {"nenhum", false}});
  c.ok(json{{"pendente", false}, {"embrulho", r->front().texto(0)}, {"nenhum", false}});
}

void pedidos(Chamada& c) {
  auto s = sessaoTitular(c);
  if (!s) return;
  // Expired requests are filtered out here, not deleted. "pub" goes along because the holder's
  // computer seals the envelope for that key.
  auto r = c.servico.banco().consultar(
      "SELECT id, pub, quem, papel, computador, criado FROM chave_pedidos WHERE conta = ? AND embrulho IS NULL "
      "AND recusado = 0 AND criado >= ? ORDER BY criado",
      {s->conta, limiteDaValidade()});
  if (!r) return c.falhaInterna("chave", r.error());
  json l = json::array();
  for (const auto& x : *r)
    l.push_back(json{{"id", x.texto(0)}, {"pub", x.texto(1)}, {"quem", x.texto(2)}, {"papel", x.texto(3)},
                     {"computador", x.texto(4)}, {"em", x.texto(5)}});
  c.ok(json{{"pedidos", l}});
}

// Stores the holder's envelope or the refusal; the asking computer finds either through minha.
void responder(Chamada& c) {
  auto s = sessaoTitular(c);
  if (!s) return;
  std::string id = segmento(c.pedido.caminho(), "/api/conta/chave/pedidos/");
  auto j = c.corpoJSON(limiteCorpo);
  if (!j) return;
  std::string envelope;
  bool recusar = false;
  if (!j->is_object() || !membro(*j, "embrulho", envelope) || !membro(*j, "recusar", recusar))
    return c.erro(400, "Pedido inválido.");
  auto bytes = base64Decodificar(envelope);
  // A refusal skips this check and its envelope is never stored. Otherwise the text must decode to
  // exactly 92 bytes.
  if (!recusar && (!bytes || bytes->size() != 92)) return c.erro(400, "Envelope inválido.");
  Banco& b = c.servico.banco();
  // The conditions sit inside the UPDATE so that test and write are one step: of two answers to
  // one request, the second changes 0 rows. The account condition keeps a holder from answering
  // another account's request by its id.
  auto w = recusar ? b.executar("UPDATE chave_pedidos SET recusado = 1 WHERE id = ? AND conta = ? AND "
                                "embrulho IS NULL AND recusado = 0 AND criado >= ?",
                                {id, s->conta, limiteDaValidade()})
                   : b.executar("UPDATE chave_pedidos SET embrulho = ? WHERE id = ? AND conta = ? AND "
                                "embrulho IS NULL AND recusado = 0 AND criado >= ?",
                                {envelope, id, s->conta, limiteDaValidade()});
  if (!w) return c.falhaInterna("chave", w.error());
  if (*w == 0) return c.erro(404, "Este pedido não está mais esperando: ele foi respondido, trocado ou passou de 7 dias.");
  c.ok(json{{"ok", true}});
}

void membrosListar(Chamada& c) {
  auto s = sessaoTitular(c);
  if (!s) return;
  // Removed members keep their row in "membros", so they have to be left out through
  // "membros_removidos".
  auto r = c.servico.banco().consultar(
      "SELECT id, conta, usuario, nome, papel, senha FROM membros WHERE conta = ? AND id NOT IN "
      "(SELECT id FROM membros_removidos) ORDER BY criado",
      {s->conta});
  if (!r) return c.falhaInterna("membros", r.error());
  json l = json::array();
  // The last field, the password's digest, is deliberately left empty so that it can't travel in
  // the list.
  for (const auto& x : *r)
    l.push_back(membroJSON(Membro{x.texto(0), x.texto(1), x.texto(2), x.texto(3), x.texto(4), ""}));
  c.ok(json{{"membros", l}});
}

void membrosCriar(Chamada& c) {
  auto s = sessaoTitular(c);
  if (!s) return;
  auto j = c.corpoJSON(limiteCorpo);
  if (!j) return;
  std::string usuario, nome, papel, senha;
  if (!j->is_object() || !membro(*j, "usuario", usuario) || !membro(*j, "nome", nome) ||
      !membro(*j, "papel", papel) || !membro(*j, "senha", senha))
    return c.erro(400, "Pedido inválido.");
  // Trimmed before the empty test, so a name of spaces alone is refused. The password is passed on
  // exactly as typed.
  usuario = aparado(usuario);
  nome = aparado(nome);
  if (usuario.empty() || nome.empty()) return c.erro(400, "Informe o usuário e o nome.");
  auto id = membroCriar(c.servico.banco(), s->conta, usuario, nome, papel, senha);
  // An error of type "entrada" is about what the holder typed, so its text goes back with 400; any
  // other kind is an internal failure.
  if (!id) {
    if (id.error().tipo == TipoErro::entrada) return c.erro(400, id.error().msg);
    return c.falhaInterna("membros", id.error());
  }
  c.ok(json{{"ok", true}, {"id", *id}});
}

// The member of the holder's account named in the path; nothing after answering 404.
std::optional<Membro> membroDaConta(Chamada& c, const Sessao& s, const std::string& id) {
  // The lookup goes by id alone, across accounts, so the account has to be compared afterwards.
  auto m = membroPorId(c.servico.banco(), id);
  if (!m) {
    c.falhaInterna("membros", m.error());
    return std::nullopt;
  }
  // With no such member there is nothing to look up, and "true" leads straight to the 404 below.
  auto fora = *m ? membroRemovido(c.servico.banco(), id) : Resultado<bool>(true);
  // An unknown id, another account's member and a removed one get the same 404, so the answer
  // doesn't reveal that an id exists elsewhere.
  if (!*m || (*m)->conta != s.conta || !fora || *fora) {
    c.erro(404, "Esta pessoa não está na conta.");
    return std::nullopt;
  }
  return **m;
}

// A new password ends the member's sessions: its computers sign in again with it.
void membroSenha(Chamada& c) {
  auto s = sessaoTitular(c);
  if (!s) return;
  std::string resto;
  std::string id = segmento(c.pedido.caminho(), "/api/conta/membros/", &resto);
  // The route ends in "/", so the handler itself must check what follows the id.
  if (resto != "/senha") return c.erro(404, "Caminho desconhecido.");
  auto j = c.corpoJSON(limiteCorpo);
  if (!j) return;
  std::string senha;
  if (!j->is_object() || !membro(*j, "senha", senha)) return c.erro(400, "Pedido inválido.");
  auto m = membroDaConta(c, *s, id);
  if (!m) return;
  if (m->papel == "titular") return c.erro(400, "A senha do titular é trocada por ele mesmo.");
  // Counts bytes, not letters.
  if (senha.size() < senhaMinima)
    return c.erro(400, "A senha precisa ter pelo menos " + std::to_string(senhaMinima) + " caracteres.");
  // Made before the transaction opens, so a failure here leaves password and sessions as they
  // were.
  auto resumo = senhaResumo(senha);
  if (!resumo) return c.falhaInterna("membros", resumo.error());
  Banco& b = c.servico.banco();
  // Both writes hold or neither does: with the password changed alone, computers signed in with
  // the former one would stay in.
  auto r = b.transacao([&]() -> Resultado<void> {
    // The id alone is enough here because membroDaConta has already tied it to the holder's
    // account.
    auto u = b.executar("UPDATE membros SET senha = ? WHERE id = ?", {*resumo, id});
    if (!u) return std::unexpected(u.error());
    // Sessions are tied to computers, so the member's are reached through "aparelhos".
    auto d = b.executar("DELETE FROM sessoes WHERE aparelho IN (SELECT id FROM aparelhos WHERE membro = ?)", {id});
    if (!d) return std::unexpected(d.error());
    return {};
  });
  if (!r) return c.falhaInterna("membros", r.error());
  c.ok(json{{"ok", true}});
}

// The member's computers leave the account, so their sessions answer "revogado" from now on;
// its pending key request goes too.
void membroTirar(Chamada& c) {
  auto s = sessaoTitular(c);
  if (!s) return;
  std::string resto;
  std::string id = segmento(c.pedido.caminho(), "/api/conta/membros/", &resto);
  // Anything after the id is refused, so a DELETE on ".../m1/senha" removes nobody.
  if (!resto.empty()) return c.erro(404, "Caminho desconhecido.");
  auto m = membroDaConta(c, *s, id);
  if (!m) return;
  if (m->papel == "titular") return c.erro(400, "O titular não sai da própria conta.");
  Banco& b = c.servico.banco();
  std::string agora = agoraTexto();
  // All three writes go together, so a member can't be marked as removed while a computer of
  // theirs still belongs to the account.
  auto r = b.transacao([&]() -> Resultado<void> {
    // This row is the removal: the member's own row stays, and membrosListar and membroDaConta
    // look here to treat the person as gone.
    auto i = b.executar("INSERT INTO membros_removidos (id, em) VALUES (?, ?)", {id, agora});
    if (!i) return std::unexpected(i.error());
    // A computer removed earlier keeps its first removal time.
    auto a = b.executar("UPDATE aparelhos SET removido = ? WHERE membro = ? AND removido IS NULL", {agora, id});
    if (!a) return std::unexpected(a.error());
    // Left in place, the request would still appear in the holder's list and could be given an
    // envelope.
    auto p = b.executar("DELETE FROM chave_pedidos WHERE membro = ?", {id});
    if (!p) return std::unexpected(p.error());
    return {};
  });
  if (!r) return c.falhaInterna("membros", r.error());
  c.ok(json{{"ok", true}});
}
}  // namespace

// The key (conta, aparelho) is what pedir's ON CONFLICT relies on for one request per computer.
// "embrulho" must stay nullable, since NULL means unanswered.
Resultado<void> rotasMembros(Servico& s) {
  if (auto r = s.banco().esquema(R"(
        CREATE TABLE IF NOT EXISTS chave_pedidos (
          id TEXT NOT NULL UNIQUE,
          conta TEXT NOT NULL REFERENCES contas(id),
          aparelho TEXT NOT NULL,
          membro TEXT NOT NULL,
          quem TEXT NOT NULL,
          papel TEXT NOT NULL,
          computador TEXT NOT NULL,
          pub TEXT NOT NULL,
          criado TEXT NOT NULL,
          embrulho TEXT,
          recusado INTEGER NOT NULL DEFAULT 0,
          PRIMARY KEY (conta, aparelho));
      )");
      !r)
    return r;
  // Paths ending in "/" carry an id that the handler cuts out with segmento. That slash separates
  // creating a member from changing a member's password, both POST.
  s.rota("POST /api/conta/chave/pedir", pedir);
  s.rota("GET /api/conta/chave/minha", minha);
  s.rota("GET /api/conta/chave/pedidos", pedidos);
  s.rota("POST /api/conta/chave/pedidos/", responder);
  s.rota("GET /api/conta/membros", membrosListar);
  s.rota("POST /api/conta/membros", membrosCriar);
  s.rota("POST /api/conta/membros/", membroSenha);
  s.rota("DELETE /api/conta/membros/", membroTirar);
  return {};
}
