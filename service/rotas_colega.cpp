// The clinic's work with referring colleagues. The service never sees a key: it keeps sealed
// bytes only.
// - "/api/contrarref": counter-referral reports sealed in the browser, kept for a number of days;
//   the colleague's report page ("/r/") reads them through "/api/r/".
// - The colleague area: the colleague's page ("/colega") draws a link-up id (its capability) and
//   posts sealed link-up requests ("/api/colega/"); the account reads and acknowledges them and
//   publishes sealed items in parts for each active link-up ("/api/colega-clinica/"); the
//   colleague's page then reads the items of its link-up.
#include <filesystem>

#include <re2/re2.h>

#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/relogio.hpp"
#include "service/grupos.hpp"
#include "service/limites.hpp"

namespace fs = std::filesystem;

namespace {
// 9u << 20 is 9437184 bytes (9 MiB), the largest sealed report that guardar accepts.
constexpr size_t limiteRelatorio = 9u << 20;
constexpr size_t minimoRelatorio = 29;
constexpr long long diasPadrao = 30;
constexpr long long diasMaximo = 60;

// Each statement says IF NOT EXISTS, so running this over an existing store leaves its rows alone.
// Requests and items carry ON DELETE CASCADE, which apagarLigacao relies on when it deletes only
// the link-up row. In colega_itens, "recebidas" is a bit mask with one bit per part number, not a
// count.
Resultado<void> colegaEsquema(Banco& b) {
  return b.esquema(R"(
    CREATE TABLE IF NOT EXISTS contrarref (
      id TEXT PRIMARY KEY,
      conta TEXT NOT NULL REFERENCES contas(id),
      criado TEXT NOT NULL,
      expira TEXT NOT NULL,
      apagado INTEGER NOT NULL DEFAULT 0);
    CREATE INDEX IF NOT EXISTS contrarref_conta ON contrarref (conta);
    CREATE TABLE IF NOT EXISTS colega_ligacoes (
      id TEXT PRIMARY KEY,
      conta TEXT NOT NULL REFERENCES contas(id),
      ativa INTEGER NOT NULL DEFAULT 0,
      criado TEXT NOT NULL);
    CREATE INDEX IF NOT EXISTS colega_ligacoes_conta ON colega_ligacoes (conta);
    CREATE TABLE IF NOT EXISTS colega_pedidos (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      ligacao TEXT NOT NULL REFERENCES colega_ligacoes(id) ON DELETE CASCADE,
      origem TEXT NOT NULL,
      ref TEXT NOT NULL,
      pedido TEXT NOT NULL,
      em TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS colega_itens (
      ligacao TEXT NOT NULL REFERENCES colega_ligacoes(id) ON DELETE CASCADE,
      item TEXT NOT NULL,
      partes INTEGER NOT NULL,
      tam INTEGER NOT NULL,
      indice INTEGER NOT NULL DEFAULT 0,
      recebidas INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (ligacao, item));
    CREATE TABLE IF NOT EXISTS colega_convites (
      id TEXT PRIMARY KEY,
      conta TEXT NOT NULL REFERENCES contas(id),
      cab TEXT NOT NULL,
      em TEXT NOT NULL);
  )");
}

// One pattern for every id here, built on first use and then shared. Its alphabet has no "/" and
// no ".", which is what lets an id serve as a file or folder name.
const RE2& formaId() {
  static const RE2 forma("[A-Za-z0-9_-]{22}");
  return forma;
}

// The id after the prefix, empty when it is not a link id.
std::string idDoCaminho(Chamada& c, std::string_view prefixo) {
  std::string_view p = c.pedido.caminho();
  if (!p.starts_with(prefixo)) return "";
  std::string id(p.substr(prefixo.size()));
  // FullMatch covers the whole remainder, so an id followed by "/" or by one more character yields
  // an empty text, not a shortened id.
  return RE2::FullMatch(id, formaId()) ? id : "";
}

// The id goes into the path as it is. Callers must come here only with an id that passed
// idDoCaminho.
std::string arquivoRelatorio(Chamada& c, const std::string& id) {
  return (fs::path(c.servico.pastaBlobs()) / "contrarref" / id).string();
}

// "dias": 1 to 60, 0 asks for the usual 30; anything else is refused.
std::optional<long long> diasPedidos(const std::string& t) {
  // The length and digit tests run before stoll, which would otherwise throw on text or overflow.
  // "-1" fails on its sign and an empty text is refused, not read as 0; "060" passes and gives 60.
  if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  long long n = std::stoll(t);
  if (n == 0) return diasPadrao;
  if (n > diasMaximo) return std::nullopt;
  return n;
}

// Stores or replaces a report: checks, then the file, then the row. Readers look for the row
// first, so a new id whose row could not be written leaves a file that relatorioPublico will not
// serve.
void guardar(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  std::string id = idDoCaminho(c, "/api/contrarref/");
  if (id.empty()) return c.erro(400, "Id de relatório fora da forma.");
  auto dias = diasPedidos(c.pedido.parametro("dias"));
  if (!dias) return c.erro(400, "\"dias\" vai de 1 a 60 (0: 30 dias).");
  // The body is read only after the session, the id and "dias" have passed, so a request refused
  // for those costs no large read.
  auto corpo = c.corpo(limiteRelatorio, false);
  if (!corpo) return;
  // The size is tested first, so reading byte 0 cannot run past an empty body.
  if (corpo->size() < minimoRelatorio || ((*corpo)[0] != 1 && (*corpo)[0] != 2))
    return c.erro(400, "O relatório não é um objeto selado do Tavik.");
  Banco& b = c.servico.banco();
  // an id belongs to the account that put it first; the same account may put it again (a retry)
  auto dono = b.consultar("SELECT conta FROM contrarref WHERE id = ?", {id});
  if (!dono) return c.falhaInterna("contrarref", dono.error());
  // The query ignores "apagado" and "expira", so a cancelled or expired id still belongs to its
  // first account and another account gets 409.
  if (!dono->empty() && dono->front().texto(0) != s->conta) return c.erro(409, "Este id de relatório já existe.");
  const std::string arq = arquivoRelatorio(c, id);
  if (auto p = criarPasta(fs::path(arq).parent_path().string()); !p) return c.falhaInterna("contrarref", p.error());
  if (auto w = escreverAtomico(arq, *corpo); !w) return c.falhaInterna("contrarref", w.error());
  const std::string criado = agoraTexto();
  // The term counts from this call: 30 days become 720 hours from now. Readers compare "expira"
  // with the current time as text, so both must keep one format that sorts in time order.
  const std::string expira = textoRFC3339(relogio::agoraSistema() + std::chrono::hours(24 * *dias), true);
  // A repeated PUT starts the term again and sets "apagado" back to 0, so the same account can
  // reopen a report it had cancelled.
  auto w = b.executar(
      "INSERT INTO contrarref (id, conta, criado, expira) VALUES (?,?,?,?) ON CONFLICT (id) DO UPDATE SET "
      "criado = excluded.criado, expira = excluded.expira, apagado = 0",
      {id, s->conta, criado, expira});
  if (!w) return c.falhaInterna("contrarref", w.error());
  c.ok(json{{"criado", criado}, {"expira", expira}});
}

// Cancels a report in two steps: the row is marked first, which already closes the link, and then
// the file is removed.
void apagar(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  std::string id = idDoCaminho(c, "/api/contrarref/");
  // A malformed id counts as zero rows changed, so it gets the same 404 as an unknown id, another
  // account's report or one already cancelled.
  auto w = id.empty() ? Resultado<long long>(0)
                      : c.servico.banco().executar(
                            "UPDATE contrarref SET apagado = 1 WHERE id = ? AND conta = ? AND apagado = 0", {id, s->conta});
  if (!w) return c.falhaInterna("contrarref", w.error());
  if (*w == 0) return c.erro(404, "Relatório não encontrado.");
  // A failed removal is ignored on purpose: the marked row already keeps relatorioPublico from
  // reading the file.
  std::error_code ec;
  fs::remove(arquivoRelatorio(c, id), ec);  // the sealed bytes go at once; the row keeps the id taken
  c.ok(json{{"ok", true}});
}

// Lists only the links that still open. Cancelled and expired reports are filtered out by the
// query, using the same conditions as relatorioPublico.
void listar(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto r = c.servico.banco().consultar(
      "SELECT id, criado, expira FROM contrarref WHERE conta = ? AND apagado = 0 AND expira > ? ORDER BY criado, id",
      {s->conta, agoraTexto()});
  if (!r) return c.falhaInterna("contrarref", r.error());
  json links = json::array();
  for (const Linha& l : *r) links.push_back({{"id", l.texto(0)}, {"criado", l.texto(1)}, {"expira", l.texto(2)}});
  c.ok(json{{"links", links}});
}

// The colleague's report page: the sealed bytes while the link is open.
void relatorioPublico(Chamada& c) {
  // No session is asked for here; knowing the id is enough to read the report.
  std::string id = idDoCaminho(c, "/api/r/");
  // A malformed id becomes an empty result without touching the database, and so falls into the
  // same 404 as a closed link.
  auto r = id.empty() ? Resultado<std::vector<Linha>>(std::vector<Linha>{})
                      : c.servico.banco().consultar(
                            "SELECT 1 FROM contrarref WHERE id = ? AND apagado = 0 AND expira > ?", {id, agoraTexto()});
  if (!r) return c.falhaInterna("contrarref", r.error());
  if (r->empty()) return c.erro(404, "Este relatório venceu ou foi cancelado pelo consultório.");
  auto bytes = lerArquivo(arquivoRelatorio(c, id));
  // A file that cannot be read gets the same answer as a closed link, for instance when apagar
  // removes it between the query and this read.
  if (!bytes) return c.erro(404, "Este relatório venceu ou foi cancelado pelo consultório.");
  c.resposta.status = 200;
  // Without no-store, a cached copy could still be shown after the report is cancelled or expires.
  c.resposta.set_header("Cache-Control", "no-store");
  c.resposta.set_content(std::move(*bytes), "application/octet-stream");
}

// ---- The colleague area ----
constexpr size_t limiteParte = 8u << 20;
// Several places depend on this limit: part numbers run from 0 to 5, the "recebidas" mask uses six
// bits, and tirarPartes tries exactly these numbers. Lowering it would leave higher-numbered files
// behind.
constexpr long long maximoPartes = 6;
// Must stay well above limitePedido, because the sealed request travels as Base64 inside the JSON:
// 16384 bytes become 21848 characters.
constexpr size_t limitePedidoJSON = 64u << 10;
constexpr size_t minimoPedido = 29;
constexpr size_t limitePedido = 16u << 10;
constexpr long long pedidosPendentes = 20;
// Applied when an invitation is read, against its "em", and not stored with it. Changing this
// value therefore also changes how long existing invitations stay open.
constexpr auto validadeConvite = std::chrono::hours(24 * 31);
const std::string ligacaoNaoEncontrada = "Ligação não encontrada.";

// The path after the prefix cut at "/"; empty when any piece is empty.
std::vector<std::string> pedacos(Chamada& c, std::string_view prefixo) {
  // For "/api/colega/ligacao/X/pedido" and the prefix "/api/colega/" the result is "ligacao", "X",
  // "pedido". A trailing or doubled "/" makes an empty piece and voids the whole path, so the
  // areas answer 404.
  std::string_view p = c.pedido.caminho();
  if (!p.starts_with(prefixo)) return {};
  p.remove_prefix(prefixo.size());
  std::vector<std::string> r;
  while (true) {
    auto i = p.find('/');
    // On the last piece i is npos, and substr then takes all that is left.
    std::string_view um = p.substr(0, i);
    if (um.empty()) return {};
    r.emplace_back(um);
    if (i == std::string_view::npos) return r;
    p.remove_prefix(i + 1);
  }
}
bool ehId(const std::string& t) { return RE2::FullMatch(t, formaId()); }

// Holds all the parts of one link-up, so apagarLigacao can drop them with a single remove_all. The
// id must have passed ehId, since it is joined to the path unchanged.
fs::path pastaLigacao(Chamada& c, const std::string& lig) {
  return fs::path(c.servico.pastaBlobs()) / "colega" / lig;
}
// Part 2 of item X is the file "X.2". Ids cannot contain a dot, so two items never share a file
// name.
fs::path arquivoParte(Chamada& c, const std::string& lig, const std::string& item, long long n) {
  return pastaLigacao(c, lig) / (item + "." + std::to_string(n));
}
// Tries every possible number instead of the count in the row, so it also works when the row is
// already gone. Numbers with no file are simply skipped.
void tirarPartes(Chamada& c, const std::string& lig, const std::string& item) {
  std::error_code ec;
  for (long long n = 0; n < maximoPartes; ++n) fs::remove(arquivoParte(c, lig, item, n), ec);
}

// A whole item: every part there, their sizes adding up to "tam".
bool completo(Chamada& c, const std::string& lig, const std::string& item, long long partes, long long tam,
              long long recebidas) {
  // With 3 parts the full mask is (1 << 3) - 1 = 7. A mask of 5 has bits 0 and 2 only, so part 1
  // is still to come and the disk is not consulted.
  if (recebidas != (1LL << partes) - 1) return false;
  long long soma = 0;
  for (long long n = 0; n < partes; ++n) {
    std::error_code ec;
    auto t = fs::file_size(arquivoParte(c, lig, item, n), ec);
    // A part marked as received but absent from the disk makes the item incomplete instead of
    // raising an error.
    if (ec) return false;
    soma += static_cast<long long>(t);
  }
  // The declared total must match exactly: parts of 8388608 and 1048576 bytes are whole only if
  // "tam" is 9437184.
  return soma == tam;
}

// Whether the link-up is this account's; answers 404 itself when not.
bool daConta(Chamada& c, const Sessao& s, const std::string& lig) {
  // A link-up of another account gets the same 404 as one that does not exist. On false an answer
  // has already been set, so the caller must return at once.
  auto r = c.servico.banco().consultar("SELECT 1 FROM colega_ligacoes WHERE id = ? AND conta = ?", {lig, s.conta});
  if (!r) {
    c.falhaInterna("colega", r.error());
    return false;
  }
  if (r->empty()) {
    c.erro(404, ligacaoNaoEncontrada);
    return false;
  }
  return true;
}

// Runs one query per link-up for its pending requests. Request ids grow with each insert, so
// ordering by id gives the order of arrival; confirmar later takes these same ids.
void ligacoes(Chamada& c, const Sessao& s) {
  Banco& b = c.servico.banco();
  auto r = b.consultar("SELECT id, ativa FROM colega_ligacoes WHERE conta = ? ORDER BY criado, id", {s.conta});
  if (!r) return c.falhaInterna("colega", r.error());
  json lista = json::array();
  for (const Linha& l : *r) {
    auto p = b.consultar("SELECT id, origem, ref, pedido FROM colega_pedidos WHERE ligacao = ? ORDER BY id", {l.texto(0)});
    if (!p) return c.falhaInterna("colega", p.error());
    json pedidos = json::array();
    for (const Linha& x : *p)
      pedidos.push_back({{"id", x.inteiro(0)}, {"origem", x.texto(1)}, {"ref", x.texto(2)}, {"pedido", x.texto(3)}});
    lista.push_back({{"id", l.texto(0)}, {"ativa", l.inteiro(1) != 0}, {"pedidos", pedidos}});
  }
  c.ok(json{{"ligacoes", lista}});
}

// Incomplete items are listed too, with "completo" false, so the account can tell what still has
// to be sent. The colleague's list leaves them out.
void itensDaLigacao(Chamada& c, const Sessao& s, const std::string& lig) {
  if (!daConta(c, s, lig)) return;
  auto r = c.servico.banco().consultar(
      "SELECT item, partes, tam, recebidas FROM colega_itens WHERE ligacao = ? ORDER BY item", {lig});
  if (!r) return c.falhaInterna("colega", r.error());
  json itens = json::array();
  for (const Linha& l : *r)
    itens.push_back({{"id", l.texto(0)}, {"partes", l.inteiro(1)}, {"tam", l.inteiro(2)},
                     {"completo", completo(c, lig, l.texto(0), l.inteiro(1), l.inteiro(2), l.inteiro(3))}});
  c.ok(json{{"itens", itens}});
}

// Removes the handled requests and sets the link-up's state in one go. "ativa" false closes the
// link-up to the colleague but keeps its items.
void confirmar(Chamada& c, const Sessao& s, const std::string& lig) {
  if (!daConta(c, s, lig)) return;
  auto j = c.corpoJSON(limitePedidoJSON);
  if (!j) return;
  std::vector<long long> ids;
  bool ativa = false;
  if (!j->is_object() || !j->contains("ativa") || !membro(*j, "ativa", ativa) || !j->contains("pedidos") ||
      !(*j)["pedidos"].is_array())
    return c.erro(400, "Pedido inválido: \"pedidos\" (lista de ids) e \"ativa\".");
  // The whole list is read before anything is deleted, so one bad id refuses the request with
  // nothing changed.
  for (const json& x : (*j)["pedidos"]) {
    if (!x.is_number_integer()) return c.erro(400, "Pedido inválido: \"pedidos\" (lista de ids) e \"ativa\".");
    ids.push_back(x.get<long long>());
  }
  Banco& b = c.servico.banco();
  // One transaction, so requests cannot vanish while the state stays as it was. The condition on
  // "ligacao" keeps ids of other link-ups untouched, and an id already gone deletes nothing and is
  // no error, so a retry works.
  auto t = b.transacao([&]() -> Resultado<void> {
    for (long long id : ids)
      if (auto w = b.executar("DELETE FROM colega_pedidos WHERE id = ? AND ligacao = ?", {id, lig}); !w)
        return std::unexpected(w.error());
    if (auto w = b.executar("UPDATE colega_ligacoes SET ativa = ? WHERE id = ?", {ativa ? 1LL : 0LL, lig}); !w)
      return std::unexpected(w.error());
    return {};
  });
  if (!t) return c.falhaInterna("colega", t.error());
  c.ok(json{{"ok", true}});
}

// The row goes first: from then on ativa and daConta refuse the link-up, even if some files cannot
// be removed afterwards.
void apagarLigacao(Chamada& c, const Sessao& s, const std::string& lig) {
  if (!daConta(c, s, lig)) return;
  auto w = c.servico.banco().executar("DELETE FROM colega_ligacoes WHERE id = ?", {lig});
  if (!w) return c.falhaInterna("colega", w.error());
  std::error_code ec;
  fs::remove_all(pastaLigacao(c, lig), ec);
  c.ok(json{{"ok", true}});
}

// At most 12 digits fit easily in a long long, so stoll cannot throw. Signs, spaces and empty text
// are refused; both bounds are included.
std::optional<long long> inteiroDe(const std::string& t, long long minimo, long long maximo) {
  if (t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  long long n = std::stoll(t);
  if (n < minimo || n > maximo) return std::nullopt;
  return n;
}

// Receives one part of an item. Every call repeats the item's shape ("partes" and "tam"), so parts
// may come in any order and the first to arrive creates the row.
void guardarParte(Chamada& c, const Sessao& s, const std::string& lig, const std::string& item, long long n) {
  if (!daConta(c, s, lig)) return;
  auto partes = inteiroDe(c.pedido.parametro("partes"), 1, maximoPartes);
  // The upper bound is 6 parts of 8 MiB, 50331648 bytes.
  auto tam = inteiroDe(c.pedido.parametro("tam"), 1, maximoPartes * static_cast<long long>(limiteParte));
  const std::string tipo = c.pedido.parametro("tipo");
  if (!partes || !tam || n >= *partes || (!tipo.empty() && tipo != "i"))
    return c.erro(400, "Pedido inválido: \"partes\" de 1 a 6, \"tam\", a parte abaixo de \"partes\" e \"tipo\" vazio ou \"i\".");
  auto corpo = c.corpo(limiteParte, false);
  if (!corpo) return;
  if (corpo->empty()) return c.erro(400, "Parte vazia.");
  Banco& b = c.servico.banco();
  auto antes = b.consultar("SELECT partes, tam FROM colega_itens WHERE ligacao = ? AND item = ?", {lig, item});
  if (!antes) return c.falhaInterna("colega", antes.error());
  // an item sent again with another shape starts over
  if (!antes->empty() && (antes->front().inteiro(0) != *partes || antes->front().inteiro(1) != *tam)) {
    // Files and row go together. If an item of 2 parts came back as 3 and the old mask stayed,
    // parts 0 and 1 of the earlier sending would count as received for the new one.
    tirarPartes(c, lig, item);
    if (auto w = b.executar("DELETE FROM colega_itens WHERE ligacao = ? AND item = ?", {lig, item}); !w)
      return c.falhaInterna("colega", w.error());
  }
  const fs::path arq = arquivoParte(c, lig, item, n);
  if (auto p = criarPasta(arq.parent_path().string()); !p) return c.falhaInterna("colega", p.error());
  // The file is written before its bit is set, so a failure here never marks a part that was not
  // stored.
  if (auto w = escreverAtomico(arq.string(), *corpo); !w) return c.falhaInterna("colega", w.error());
  // The OR adds this part's bit to those already there: part 0 and then part 2 give 1 | 4 = 5, and
  // sending part 2 again leaves 5. "indice" follows the latest part received, so all parts of an
  // item should carry the same "tipo".
  auto w = b.executar(
      "INSERT INTO colega_itens (ligacao, item, partes, tam, indice, recebidas) VALUES (?,?,?,?,?,?) "
      "ON CONFLICT (ligacao, item) DO UPDATE SET recebidas = recebidas | excluded.recebidas, indice = excluded.indice",
      {lig, item, *partes, *tam, tipo == "i" ? 1LL : 0LL, 1LL << n});
  if (!w) return c.falhaInterna("colega", w.error());
  c.ok(json{{"ok", true}});
}

void apagarItem(Chamada& c, const Sessao& s, const std::string& lig, const std::string& item) {
  if (!daConta(c, s, lig)) return;
  auto w = c.servico.banco().executar("DELETE FROM colega_itens WHERE ligacao = ? AND item = ?", {lig, item});
  if (!w) return c.falhaInterna("colega", w.error());
  // Runs even when no row matched, so stray part files are cleared before the 404 is given.
  tirarPartes(c, lig, item);
  if (*w == 0) return c.erro(404, "Item não encontrado.");
  c.ok(json{{"ok", true}});
}

// Stores or replaces an invitation's sealed "cab". Putting it again renews "em", which gives the
// invitation a fresh 31 days; an id held by another account is refused with 409.
void guardarConvite(Chamada& c, const Sessao& s, const std::string& id) {
  auto j = c.corpoJSON(limitePedidoJSON);
  if (!j) return;
  std::string cab;
  if (!j->is_object() || !membro(*j, "cab", cab) || cab.empty()) return c.erro(400, "Pedido inválido: \"cab\" selado.");
  Banco& b = c.servico.banco();
  auto dono = b.consultar("SELECT conta FROM colega_convites WHERE id = ?", {id});
  if (!dono) return c.falhaInterna("colega", dono.error());
  if (!dono->empty() && dono->front().texto(0) != s.conta) return c.erro(409, "Este id de convite já existe.");
  auto w = b.executar(
      "INSERT INTO colega_convites (id, conta, cab, em) VALUES (?,?,?,?) ON CONFLICT (id) DO UPDATE SET cab = "
      "excluded.cab, em = excluded.em",
      {id, s.conta, cab, agoraTexto()});
  if (!w) return c.falhaInterna("colega", w.error());
  c.ok(json{{"ok", true}});
}

// The account's side: "/api/colega-clinica/" + the sub-paths the program relays.
void areaDaConta(Chamada& c) {
  // The session comes before the path, so an unknown path is reported only to a signed-in account.
  auto s = c.sessao();
  if (!s) return;
  const auto p = pedacos(c, "/api/colega-clinica/");
  const std::string& m = c.pedido.metodo();
  // Each test checks k before it touches p[0] and beyond, because a malformed path gives an empty
  // list.
  const size_t k = p.size();
  if (k == 1 && p[0] == "ligacoes" && m == "GET") return ligacoes(c, *s);
  if (k >= 2 && p[0] == "ligacao" && ehId(p[1])) {
    if (k == 2 && m == "GET") return itensDaLigacao(c, *s, p[1]);
    if (k == 2 && m == "DELETE") return apagarLigacao(c, *s, p[1]);
    if (k == 3 && p[2] == "ok" && m == "POST") return confirmar(c, *s, p[1]);
  }
  if (k >= 3 && p[0] == "item" && ehId(p[1]) && ehId(p[2])) {
    if (k == 4 && m == "PUT") {
      // A part number that is not between 0 and 5 does not return here; it falls through to the
      // 404 at the end.
      if (auto n = inteiroDe(p[3], 0, maximoPartes - 1)) return guardarParte(c, *s, p[1], p[2], *n);
    }
    if (k == 3 && m == "DELETE") return apagarItem(c, *s, p[1], p[2]);
  }
  if (k == 2 && p[0] == "convite" && ehId(p[1]) && m == "PUT") return guardarConvite(c, *s, p[1]);
  c.erro(404, "Caminho desconhecido da Área do colega.");
}

// The account behind a link the colleague holds: a report link ("r"), a referral card ("e") or
// an invitation ("c"), while it is open.
Resultado<std::string> contaDaOrigem(Chamada& c, const std::string& origem, const std::string& ref) {
  Banco& b = c.servico.banco();
  // Starts as an empty result, so an origin outside the three known ones finds no account.
  Resultado<std::vector<Linha>> r = std::vector<Linha>{};
  // Only reports and invitations have a time limit in these queries; a card is open as long as its
  // row exists.
  if (origem == "r")
    r = b.consultar("SELECT conta FROM contrarref WHERE id = ? AND apagado = 0 AND expira > ?", {ref, agoraTexto()});
  else if (origem == "e")
    r = b.consultar("SELECT conta FROM enc_cartoes WHERE id = ?", {ref});
  else if (origem == "c")
    r = b.consultar("SELECT conta FROM colega_convites WHERE id = ? AND em > ?",
                    {ref, textoRFC3339(relogio::agoraSistema() - validadeConvite, true)});
  if (!r) return std::unexpected(r.error());
  // An empty text means that the link is not open; the error side is kept for database failures.
  // pedirLigacao answers 404 to the first and an internal failure to the second.
  return r->empty() ? "" : r->front().texto(0);
}

// Takes a link-up request without a session. The link in "ref" decides which account receives it,
// and the id in the path joins it to a new or existing link-up of that account.
void pedirLigacao(Chamada& c, const std::string& lig) {
  // Counted before the body is read, so malformed requests use up the address's allowance too.
  if (!c.contarEndereco(postsDeColegas(), motivoPostsDeColegas)) return;
  auto j = c.corpoJSON(limitePedidoJSON);
  if (!j) return;
  std::string origem, ref, pedido;
  std::optional<std::string> bytes;
  // The order matters: the decoding fills "bytes" inside the condition, and the size and
  // first-byte tests after it run only when it succeeded.
  if (!j->is_object() || !membro(*j, "origem", origem) || !membro(*j, "ref", ref) || !membro(*j, "pedido", pedido) ||
      (origem != "r" && origem != "e" && origem != "c") || !ehId(ref) || !(bytes = base64Decodificar(pedido)) ||
      bytes->size() < minimoPedido || bytes->size() > limitePedido || (*bytes)[0] != 1)
    return c.erro(400, "Pedido inválido: \"origem\" (r, e ou c), \"ref\" e \"pedido\" selado em Base64.");
  auto conta = contaDaOrigem(c, origem, ref);
  if (!conta) return c.falhaInterna("colega", conta.error());
  const std::string fechado = "Este link venceu ou foi cancelado pelo consultório.";
  if (conta->empty()) return c.erro(404, fechado);
  Banco& b = c.servico.banco();
  // Carries a refusal out of the transaction, where returning an error would mean a database
  // failure. The answer is given only after the transaction ends.
  int status = 0;
  auto t = b.transacao([&]() -> Resultado<void> {
    auto dono = b.consultar("SELECT conta FROM colega_ligacoes WHERE id = ?", {lig});
    if (!dono) return std::unexpected(dono.error());
    // a link-up belongs to one clinic: another clinic's link cannot join it
    if (!dono->empty() && dono->front().texto(0) != *conta) {
      status = 404;
      return {};
    }
    // The new row takes "ativa" 0 from the schema, so the colleague sees no items until the
    // account accepts through confirmar.
    if (dono->empty()) {
      auto w = b.executar("INSERT INTO colega_ligacoes (id, conta, criado) VALUES (?,?,?)", {lig, *conta, agoraTexto()});
      if (!w) return std::unexpected(w.error());
    }
    auto n = b.consultar("SELECT COUNT(*) FROM colega_pedidos WHERE ligacao = ?", {lig});
    if (!n) return std::unexpected(n.error());
    // With 19 pending the request is stored as the 20th; the next one is refused until confirmar
    // removes some. A link-up created just above has none pending, so this refusal never leaves a
    // new empty one behind.
    if (n->front().inteiro(0) >= pedidosPendentes) {
      status = 429;
      return {};
    }
    auto w = b.executar("INSERT INTO colega_pedidos (ligacao, origem, ref, pedido, em) VALUES (?,?,?,?,?)",
                        {lig, origem, ref, pedido, agoraTexto()});
    if (!w) return std::unexpected(w.error());
    return {};
  });
  if (!t) return c.falhaInterna("colega", t.error());
  // Uses the same text as a closed link, so the caller is not told that the link-up belongs to
  // another clinic.
  if (status == 404) return c.erro(404, fechado);
  if (status == 429) return c.esperar(std::chrono::seconds(600), "Pedidos demais nesta ligação; aguarde o consultório.");
  c.ok(json{{"ok", true}});
}

// The colleague's side: the link-up id is the capability; an inactive link-up shows nothing.
bool ativa(Chamada& c, const std::string& lig) {
  // Unknown and not yet accepted link-ups share one answer. As with daConta, false means the
  // answer is already set.
  auto r = c.servico.banco().consultar("SELECT 1 FROM colega_ligacoes WHERE id = ? AND ativa = 1", {lig});
  if (!r) {
    c.falhaInterna("colega", r.error());
    return false;
  }
  if (r->empty()) {
    c.erro(404, "Esta ligação não existe ou ainda não foi aceita pelo consultório.");
    return false;
  }
  return true;
}

void itensDoColega(Chamada& c, const std::string& lig) {
  if (!ativa(c, lig)) return;
  auto r = c.servico.banco().consultar(
      "SELECT item, partes, tam, recebidas, indice FROM colega_itens WHERE ligacao = ? ORDER BY item", {lig});
  if (!r) return c.falhaInterna("colega", r.error());
  // "indice" stays null until an item marked as index is complete, so the page is never pointed to
  // one it cannot read.
  json itens = json::array(), indice = nullptr;
  for (const Linha& l : *r) {
    // Checked against the disk on each call, so an item being sent again in another shape
    // disappears from the list until its last part arrives.
    if (!completo(c, lig, l.texto(0), l.inteiro(1), l.inteiro(2), l.inteiro(3))) continue;
    itens.push_back({{"id", l.texto(0)}, {"partes", l.inteiro(1)}, {"tam", l.inteiro(2)}});
    if (l.inteiro(4)) indice = l.texto(0);
  }
  c.ok(json{{"itens", itens}, {"indice", indice}});
}

void parteDoColega(Chamada& c, const std::string& lig, const std::string& item, long long n) {
  if (!ativa(c, lig)) return;
  auto r = c.servico.banco().consultar(
      "SELECT partes, tam, recebidas FROM colega_itens WHERE ligacao = ? AND item = ?", {lig, item});
  if (!r) return c.falhaInterna("colega", r.error());
  // The whole item must be complete even to read one part, so the page does not start on an item
  // that is still arriving. The empty test comes first because front() needs a row.
  if (r->empty() || n >= r->front().inteiro(0) ||
      !completo(c, lig, item, r->front().inteiro(0), r->front().inteiro(1), r->front().inteiro(2)))
    return c.erro(404, "Item não encontrado.");
  auto bytes = lerArquivo(arquivoParte(c, lig, item, n).string());
  if (!bytes) return c.erro(404, "Item não encontrado.");
  c.resposta.status = 200;
  c.resposta.set_header("Cache-Control", "no-store");
  c.resposta.set_content(std::move(*bytes), "application/octet-stream");
}

// Needs only the invitation id, and uses the same 31-day window as contaDaOrigem, so an invitation
// that can be read here can also back a request.
void convitePublico(Chamada& c, const std::string& id) {
  auto r = c.servico.banco().consultar("SELECT cab FROM colega_convites WHERE id = ? AND em > ?",
                                       {id, textoRFC3339(relogio::agoraSistema() - validadeConvite, true)});
  if (!r) return c.falhaInterna("colega", r.error());
  if (r->empty()) return c.erro(404, "Este convite venceu ou não existe.");
  c.ok(json{{"cab", r->front().texto(0)}});
}

// Asks for no session: reading items depends on the link-up id and on ativa, while a new request
// depends on an open link.
void areaDoColega(Chamada& c) {
  const auto p = pedacos(c, "/api/colega/");
  const std::string& m = c.pedido.metodo();
  const size_t k = p.size();
  if (k == 2 && p[0] == "convite" && ehId(p[1]) && m == "GET") return convitePublico(c, p[1]);
  if (k >= 2 && p[0] == "ligacao" && ehId(p[1])) {
    if (k == 2 && m == "GET") return itensDoColega(c, p[1]);
    if (k == 3 && p[2] == "pedido" && m == "POST") return pedirLigacao(c, p[1]);
    if (k == 5 && p[2] == "item" && ehId(p[3]) && m == "GET") {
      // As in areaDaConta, a part number outside 0 to 5 ends in the 404 below.
      if (auto n = inteiroDe(p[4], 0, maximoPartes - 1)) return parteDoColega(c, p[1], p[3], *n);
    }
  }
  c.erro(404, "Caminho desconhecido da Área do colega.");
}
}  // namespace

// The tables are made before any route is registered, and a schema failure returns with no route
// added. The last two routes name no method, so areaDaConta and areaDoColega choose by method
// themselves.
Resultado<void> rotasColega(Servico& s) {
  if (auto r = colegaEsquema(s.banco()); !r) return r;
  s.rota("GET /api/contrarref", listar);
  s.rota("PUT /api/contrarref/", guardar);
  s.rota("DELETE /api/contrarref/", apagar);
  s.rota("GET /api/r/", relatorioPublico);
  s.rota("/api/colega-clinica/", areaDaConta);
  s.rota("/api/colega/", areaDoColega);
  return {};
}
