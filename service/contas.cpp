/*
 * Creates and reads the SQLite rows behind accounts, their members, computers and sessions.
 * contasEsquema has to run before the rest, since the other queries use the tables it creates.
 * contaCriar and membroCriar each open one transaction and end in inserirMembro, which checks the
 * password and the login, so a refusal there leaves nothing half made. The member lookups share
 * one column list and one row mapper, and keep "not found" (an empty optional) apart from a failed
 * query (an error). No state is held between calls: it is all in the Banco passed in.
 */
#include "service/contas.hpp"

#include "service/senhas.hpp"

namespace {
// Reads by position, so it depends on the column order in colunasMembro; a column added or moved
// there must be matched here.
Membro membroDe(const Linha& l) {
  return {l.texto(0), l.texto(1), l.texto(2), l.texto(3), l.texto(4), l.texto(5)};
}

// An error means the query failed, an empty optional that no row matched. Rows after the first are
// ignored, so a query that can match several has to order them itself, as membroPorLogin does.
Resultado<std::optional<Membro>> umMembro(Banco& b, const std::string& sql,
                                          const std::vector<Valor>& p) {
  auto r = b.consultar(sql, p);
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return std::optional<Membro>();
  return std::optional<Membro>(membroDe(r->front()));
}

// The trailing space lets a WHERE clause be appended directly.
constexpr const char* colunasMembro = "SELECT id, conta, usuario, nome, papel, senha FROM membros ";

// Runs inside the caller's transaction, which makes the login check and the insert one unit.
// Returns the new member's id.
Resultado<std::string> inserirMembro(Banco& b, const std::string& conta, const std::string& usuario,
                                     const std::string& nome, const std::string& papel,
                                     const std::string& senha) {
  if (senha.size() < senhaMinima)
    return falha(TipoErro::entrada, "a senha precisa ter pelo menos " +
                                        std::to_string(senhaMinima) + " caracteres");
  // This lookup also matches a holder by the account's e-mail, so a new member cannot take as user
  // name an address that already signs a holder in; the UNIQUE on membros.usuario alone would let
  // that through.
  auto existe = membroPorLogin(b, usuario);
  if (!existe) return std::unexpected(existe.error());
  if (*existe) return falha(TipoErro::entrada, "o usuário " + usuario + " já existe");
  // The senha column receives what senhaResumo returns, not the password as typed.
  auto resumo = senhaResumo(senha);
  if (!resumo) return std::unexpected(resumo.error());
  std::string id = idAleatorio();
  auto r = b.executar(
      "INSERT INTO membros (id, conta, usuario, nome, papel, senha, criado) VALUES (?,?,?,?,?,?,?)",
      {id, conta, usuario, nome, papel, *resumo, agoraTexto()});
  if (!r) return std::unexpected(r.error());
  return id;
}
}  // namespace

// IF NOT EXISTS makes this repeatable, but a definition changed here does not alter a table that
// already exists; a new column needs colunaSeFaltar. Removal is recorded, by a row in
// membros_removidos or a non-null aparelhos.removido, so rows that reference the member or
// computer stay valid.
Resultado<void> contasEsquema(Banco& b) {
  return b.esquema(R"(
    CREATE TABLE IF NOT EXISTS contas (
      id TEXT PRIMARY KEY,
      usuario TEXT NOT NULL,
      email TEXT NOT NULL UNIQUE COLLATE NOCASE,
      nome TEXT NOT NULL,
      cro TEXT NOT NULL DEFAULT '',
      criada TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS membros (
      id TEXT PRIMARY KEY,
      conta TEXT NOT NULL REFERENCES contas(id),
      usuario TEXT NOT NULL UNIQUE COLLATE NOCASE,
      nome TEXT NOT NULL,
      papel TEXT NOT NULL CHECK (papel IN ('titular', 'dentista', 'recepcao')),
      senha TEXT NOT NULL,
      criado TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS membros_removidos (
      id TEXT PRIMARY KEY REFERENCES membros(id),
      em TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS aparelhos (
      id TEXT PRIMARY KEY,
      conta TEXT NOT NULL REFERENCES contas(id),
      membro TEXT NOT NULL REFERENCES membros(id),
      instalacao TEXT NOT NULL,
      nome TEXT NOT NULL,
      versao TEXT NOT NULL DEFAULT '',
      build INTEGER NOT NULL DEFAULT 0,
      windows TEXT NOT NULL DEFAULT '',
      entrou TEXT NOT NULL,
      visto TEXT NOT NULL,
      removido TEXT);
    CREATE TABLE IF NOT EXISTS sessoes (
      resumo TEXT PRIMARY KEY,
      aparelho TEXT NOT NULL REFERENCES aparelhos(id),
      criada TEXT NOT NULL);
  )");
}

Resultado<std::string> contaCriar(Banco& b, const std::string& email, const std::string& nome,
                                  const std::string& usuario, const std::string& cro,
                                  const std::string& senha) {
  if (email.find('@') == std::string::npos) return falha(TipoErro::entrada, "e-mail inválido: " + email);
  if (nome.empty()) return falha(TipoErro::entrada, "falta o nome do titular");
  // With no user name given, the e-mail is stored in both usuario columns.
  std::string login = usuario.empty() ? email : usuario;
  std::string id = idAleatorio();
  // The account goes in before its holder because membros.conta references contas(id). A failure
  // from any step, a short password included, makes transacao take the account row back as well.
  auto r = b.transacao([&]() -> Resultado<void> {
    // Asked ahead of the insert so a duplicate gets a readable answer instead of the UNIQUE
    // constraint's database error. NOCASE on the column makes the comparison ignore ASCII letter
    // case.
    auto ja = b.consultar("SELECT 1 FROM contas WHERE email = ?", {email});
    if (!ja) return std::unexpected(ja.error());
    if (!ja->empty()) return falha(TipoErro::entrada, "já existe uma conta com o e-mail " + email);
    auto c = b.executar("INSERT INTO contas (id, usuario, email, nome, cro, criada) VALUES (?,?,?,?,?,?)",
                        {id, login, email, nome, cro, agoraTexto()});
    if (!c) return std::unexpected(c.error());
    auto m = inserirMembro(b, id, login, nome, "titular", senha);
    if (!m) return std::unexpected(m.error());
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return id;
}

Resultado<std::string> membroCriar(Banco& b, const std::string& conta, const std::string& usuario,
                                   const std::string& nome, const std::string& papel,
                                   const std::string& senha) {
  // "titular" is refused too: the holder's row is made by contaCriar, together with the account.
  if (papel != "dentista" && papel != "recepcao")
    return falha(TipoErro::entrada, "papel inválido: " + papel + " (use dentista ou recepcao)");
  if (usuario.empty() || nome.empty()) return falha(TipoErro::entrada, "faltam o usuário e o nome");
  std::string id;
  auto r = b.transacao([&]() -> Resultado<void> {
    // conta may be an id or an e-mail, so the id is read back from the row and passed on; an
    // e-mail stored in membros.conta would break the foreign key.
    auto c = b.consultar("SELECT id FROM contas WHERE id = ? OR email = ?", {conta, conta});
    if (!c) return std::unexpected(c.error());
    if (c->empty()) return falha(TipoErro::entrada, "conta não encontrada: " + conta);
    auto m = inserirMembro(b, c->front().texto(0), usuario, nome, papel, senha);
    if (!m) return std::unexpected(m.error());
    id = *m;
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return id;
}

// Two rows can match when one member's user name equals another account's e-mail. The ORDER BY
// comparison gives 1 for the user name match and 0 for the other, so DESC with LIMIT 1 prefers the
// user name. A removed member is still found; membroRemovido tells that apart.
Resultado<std::optional<Membro>> membroPorLogin(Banco& b, const std::string& login) {
  return umMembro(b,
                  std::string(colunasMembro) +
                      "WHERE usuario = ? OR (papel = 'titular' AND conta IN "
                      "(SELECT id FROM contas WHERE email = ?)) ORDER BY usuario = ? DESC LIMIT 1",
                  {login, login, login});
}

Resultado<bool> membroRemovido(Banco& b, const std::string& id) {
  auto r = b.consultar("SELECT 1 FROM membros_removidos WHERE id = ?", {id});
  if (!r) return std::unexpected(r.error());
  return !r->empty();
}

Resultado<std::optional<Membro>> membroPorId(Banco& b, const std::string& id) {
  return umMembro(b, std::string(colunasMembro) + "WHERE id = ?", {id});
}

// An unknown digest gives an empty optional with removido false, a computer taken off the account
// an empty one with removido true. On a failed query removido is left as the caller had it. The
// role is read from membros at each call, so a change of papel needs no new sign-in.
Resultado<std::optional<Sessao>> sessaoDoResumo(Banco& b, const std::string& resumo, bool& removido) {
  auto r = b.consultar(
      "SELECT s.resumo, a.conta, a.membro, m.papel, a.id, a.removido FROM sessoes s "
      "JOIN aparelhos a ON a.id = s.aparelho JOIN membros m ON m.id = a.membro WHERE s.resumo = ?",
      {resumo});
  if (!r) return std::unexpected(r.error());
  removido = false;
  if (r->empty()) return std::optional<Sessao>();
  const Linha& l = r->front();
  if (!l.nulo(5)) {
    removido = true;
    return std::optional<Sessao>();
  }
  return std::optional<Sessao>(Sessao{l.texto(0), l.texto(1), l.texto(2), l.texto(3), l.texto(4)});
}

// A missing row is an error here, not an empty optional: foreign keys keep an account that members
// or computers refer to from being deleted.
Resultado<json> contaJSON(Banco& b, const std::string& conta) {
  auto r = b.consultar("SELECT id, usuario, nome, email, cro FROM contas WHERE id = ?", {conta});
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return falha("conta sumiu: " + conta);
  const Linha& l = r->front();
  return json{{"id", l.texto(0)}, {"usuario", l.texto(1)}, {"nome", l.texto(2)},
              {"email", l.texto(3)}, {"cro", l.texto(4)}};
}

// senha is left out on purpose of the answer, so the digest stays in the service.
json membroJSON(const Membro& m) {
  return json{{"id", m.id}, {"usuario", m.usuario}, {"nome", m.nome}, {"papel", m.papel}};
}
