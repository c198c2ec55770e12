// "/api/gagenda/": the calendar service's state per account ("estado") and the professionals'
// event-title option ("opcoes"); the sign-in and the lists are in gagenda_entrar.cpp and
// gagenda_passada.cpp. The Google client is the administrator's ("tavik-nuvem gagenda ...");
// until it is set, service mode is not active for anyone.
#include <algorithm>

#include "service/gagenda.hpp"
#include "service/grupos.hpp"
#include "service/senhas.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"

namespace {
// Both rotasGagenda and gagendaConfigurar run this, so the administrator's command works on a
// store the service has not opened yet. Running it again is harmless because each statement
// creates only what is absent.
Resultado<void> gagendaEsquema(Banco& b) {
  // CHECK (um = 1) on the primary key holds gagenda_cliente to a single row, which is why its
  // readers need no WHERE and take the first row.
  auto r = b.esquema(R"(
    CREATE TABLE IF NOT EXISTS gagenda_cliente (
      um INTEGER PRIMARY KEY CHECK (um = 1),
      id TEXT NOT NULL,
      auth TEXT NOT NULL,
      token TEXT NOT NULL,
      api TEXT NOT NULL,
      segredo TEXT NOT NULL,
      em TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS gagenda_profs (
      conta TEXT NOT NULL REFERENCES contas(id),
      prof TEXT NOT NULL,
      kid TEXT NOT NULL DEFAULT '',
      ligado INTEGER NOT NULL DEFAULT 0,
      erro TEXT NOT NULL DEFAULT '',
      ver TEXT NOT NULL DEFAULT '',
      detalhe TEXT NOT NULL DEFAULT '',
      email_c TEXT NOT NULL DEFAULT '',
      cal_c TEXT NOT NULL DEFAULT '',
      cal_ok INTEGER NOT NULL DEFAULT 0,
      bloqueio INTEGER NOT NULL DEFAULT 0,
      token TEXT NOT NULL DEFAULT '',       -- the refresh token, sealed under the service's key
      cal TEXT NOT NULL DEFAULT '',         -- the calendar the lists go to
      listado INTEGER NOT NULL DEFAULT 0,   -- its earlier events were read once
      pode_tirar INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (conta, prof));
    CREATE TABLE IF NOT EXISTS gagenda_bilhetes (
      resumo TEXT PRIMARY KEY,              -- SHA-256 of the single-use ticket
      conta TEXT NOT NULL REFERENCES contas(id),
      prof TEXT NOT NULL,
      chave TEXT NOT NULL,                  -- the professional's key, sealed, until the return
      cal_ant TEXT NOT NULL,
      gconta_ant TEXT NOT NULL,
      volta TEXT NOT NULL,
      expira INTEGER NOT NULL,              -- milliseconds
      usado INTEGER NOT NULL DEFAULT 0,
      estado TEXT NOT NULL DEFAULT '',      -- SHA-256 of the OAuth state, once at Google
      verif TEXT NOT NULL DEFAULT '');      -- the PKCE verifier, sealed
    CREATE TABLE IF NOT EXISTS gagenda_eventos (
      conta TEXT NOT NULL,
      prof TEXT NOT NULL,
      id TEXT NOT NULL,
      h TEXT NOT NULL,                      -- digest of what was written; empty: found, not written
      dia TEXT NOT NULL,
      PRIMARY KEY (conta, prof, id));
  )");
  // IF NOT EXISTS leaves an older gagenda_profs exactly as it was, new columns included, so the
  // table has to be there first and the columns are then added one by one.
  if (!r) return r;
  // stores made before the service signed professionals in itself lack these
  for (auto [coluna, definicao] : {std::pair{"token", "TEXT NOT NULL DEFAULT ''"}, {"cal", "TEXT NOT NULL DEFAULT ''"},
                                   {"listado", "INTEGER NOT NULL DEFAULT 0"}, {"pode_tirar", "INTEGER NOT NULL DEFAULT 0"}})
    if (auto c = b.colunaSeFaltar("gagenda_profs", coluna, definicao); !c) return c;
  return {};
}

// Any role of the account may read this. The stored refresh token stays out of the answer and out
// of the query.
void estado(Chamada& c) {
  auto s = gagendaSessao(c);
  if (!s) return;
  auto& b = c.servico.banco();
  // Only the row's existence matters here, so the client's secret is neither read nor opened.
  auto cli = b.consultar("SELECT 1 FROM gagenda_cliente");
  if (!cli) return c.falhaInterna("gagenda", cli.error());
  auto r = b.consultar(
      "SELECT prof, ligado, kid, erro, ver, detalhe, email_c, cal_c, cal_ok, bloqueio FROM gagenda_profs "
      "WHERE conta = ?",
      {s->conta});
  if (!r) return c.falhaInterna("gagenda", r.error());
  // Starts as an object so that an account without professionals gets {} and not null.
  json profs = json::object();
  // Keyed by "prof", which the primary key makes unique within the account. "ligado" and "calOk"
  // turn into booleans, while "bloqueio" stays a number.
  for (const auto& l : *r)
    profs[l.texto(0)] = {{"ligado", l.inteiro(1) != 0}, {"kid", l.texto(2)},       {"erro", l.texto(3)},
                         {"ver", l.texto(4)},           {"detalhe", l.texto(5)},    {"emailC", l.texto(6)},
                         {"calC", l.texto(7)},          {"calOk", l.inteiro(8) != 0}, {"bloqueio", l.inteiro(9)}};
  c.ok(json{{"ativo", !cli->empty()}, {"conta", s->conta}, {"profs", profs}});
}

// {"prof", "detalhe", "ciente"}: a title with the procedure or the patient's name sends health
// data to Google, so it takes the user's acknowledgement ("ciente": true).
void opcoes(Chamada& c) {
  auto s = gagendaSessao(c);
  if (!s) return;
  // Checked before the body is read: reception is refused whatever it sends.
  if (s->papel == "recepcao") return c.erro(403, "Só o titular ou o dentista muda o que vai para o Google Agenda.");
  auto j = c.corpoJSON(8u << 10);
  if (!j) return;
  std::string prof, detalhe;
  bool ciente = false;
  // The 200 limit counts bytes, so an accented letter in UTF-8 uses two of them.
  if (!j->is_object() || !membro(*j, "prof", prof) || !membro(*j, "detalhe", detalhe) ||
      !membro(*j, "ciente", ciente) || prof.empty() || prof.size() > 200)
    return c.erro(400, "Pedido inválido: \"prof\" e \"detalhe\" são textos, \"ciente\" é verdadeiro ou falso.");
  if (detalhe != "" && detalhe != "proc" && detalhe != "nome")
    return c.erro(400, "Pedido inválido: \"detalhe\" é \"\", \"proc\" ou \"nome\".");
  // Going back to the plain title needs no acknowledgement: "" with "ciente" false passes, "nome"
  // with "ciente" false gets 400. The acknowledgement itself is not stored, so each request for
  // "proc" or "nome" has to bring it.
  if (!detalhe.empty() && !ciente)
    return c.erro(400, "Para mandar o procedimento ou o nome do paciente ao Google, confirme que está ciente "
                       "de que esses dados ficam na conta Google.");
  // A professional without a row gets one with the defaults, so still not "ligado". An existing
  // row changes only in "detalhe" and keeps its token, calendar and error state.
  auto r = c.servico.banco().executar(
      "INSERT INTO gagenda_profs (conta, prof, detalhe) VALUES (?,?,?) "
      "ON CONFLICT (conta, prof) DO UPDATE SET detalhe = excluded.detalhe",
      {s->conta, prof, detalhe});
  if (!r) return c.falhaInterna("gagenda", r.error());
  c.ok(json{{"detalhe", detalhe}});
}
}  // namespace

// Adds to the session a check that the caller means the same account. A missing header is
// accepted; a different account is answered with 409 here, so callers just return when they get
// nothing.
std::optional<Sessao> gagendaSessao(Chamada& c) {
  auto s = c.sessao();
  if (!s) return std::nullopt;
  auto pedida = c.pedido.cabecalho("X-Tavik-Conta");
  if (!pedida.empty() && pedida != s->conta) {
    c.erro(409, "Este computador está em outra conta do Tavik.");
    return std::nullopt;
  }
  return s;
}

// Puts together the stored client and the caller's return address. With no client configured it
// fails with a text fit for the user.
Resultado<gaGoogle> gagendaGoogle(Servico& s, const std::string& volta) {
  auto r = s.banco().consultar("SELECT id, auth, token, api, segredo FROM gagenda_cliente");
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return falha("O serviço do Tavik ainda não oferece o Google Agenda.");
  const Linha& l = r->front();
  // The data folder must be the one gagendaConfigurar sealed the secret with.
  auto segredo = abrirNoServico(s.pastaDados(), l.texto(4));
  if (!segredo) return std::unexpected(segredo.error());
  // Trailing slashes go, so "/v3//" and "/v3" end up as the same base address.
  std::string api = l.texto(3);
  while (api.ends_with('/')) api.pop_back();
  // The fields are filled by position and in another order than the SELECT: auth, token, api, id,
  // secret, return address. They are strings, so a swap would still compile.
  return gaGoogle{l.texto(1), l.texto(2), api, l.texto(0), std::move(*segredo), volta};
}

// Lower-casing first gives "A@b" and "a@b" the same tag. It keeps 24 of the digest's 64 hex
// digits, that is 96 bits.
std::string gagendaTag(const std::string& email) { return hexSHA256(minusculas(email)).substr(0, 24); }

// Checks every input before touching the store, so a refused command leaves the earlier
// configuration working.
Resultado<void> gagendaConfigurar(Banco& b, const std::string& pastaDados, const GagendaCliente& c) {
  if (c.id.empty()) return falha("falta --google-id");
  // Stops at the first bad address and names its option in the message.
  for (const auto& [nome, u] : {std::pair{"--auth-url", &c.auth}, {"--token-url", &c.token}, {"--api-url", &c.api}})
    if (!enderecoWeb(*u)) return falha(std::string(nome) + " precisa ser um endereço http:// ou https://");
  if (c.segredo.empty()) return falha("falta a chave secreta do cliente Google na entrada padrão");
  if (auto r = gagendaEsquema(b); !r) return r;
  // Only the sealed form reaches the table; gagendaGoogle opens it again when needed.
  auto selado = selarNoServico(pastaDados, c.segredo);
  if (!selado) return std::unexpected(selado.error());
  // The fixed um = 1 makes a second run replace the whole client, secret included, rather than add
  // another.
  auto r = b.executar(
      "INSERT INTO gagenda_cliente (um, id, auth, token, api, segredo, em) VALUES (1,?,?,?,?,?,?) "
      "ON CONFLICT (um) DO UPDATE SET id = excluded.id, auth = excluded.auth, token = excluded.token, "
      "api = excluded.api, segredo = excluded.segredo, em = excluded.em",
      {c.id, c.auth, c.token, c.api, *selado, agoraTexto()});
  if (!r) return std::unexpected(r.error());
  return {};
}

// Same account check as gagendaSessao, with one choice more: exigir turns a missing header into a
// 400. Without it, a request lacking the header goes by its session alone.
std::optional<Sessao> sessaoDaConta(Chamada& c, bool exigir) {
  auto s = c.sessao();
  if (!s) return std::nullopt;
  auto pedida = c.pedido.cabecalho("X-Tavik-Conta");
  if (exigir && pedida.empty()) {
    c.erro(400, "Pedido inválido: falta a conta do Tavik (\"X-Tavik-Conta\").");
    return std::nullopt;
  }
  if (!pedida.empty() && pedida != s->conta) {
    c.erro(409, "Este computador está em outra conta do Tavik.");
    return std::nullopt;
  }
  return s;
}

// The tables come first: if they can't be made, no route of this group is registered, including
// those of the two calls at the end.
Resultado<void> rotasGagenda(Servico& s) {
  if (auto r = gagendaEsquema(s.banco()); !r) return r;
  s.rota("GET /api/gagenda/estado", estado);
  s.rota("POST /api/gagenda/opcoes", opcoes);
  gagendaRotasEntrar(s);
  gagendaRotasPassada(s);
  return {};
}
