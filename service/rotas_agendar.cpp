// "/api/agendar": booking links for colleagues. The account puts each link's sealed header and
// its sealed showcase of free times with the slots' tickets; a colleague's link page ("/api/a/")
// reads both and posts sealed requests (a booking, or a cancellation or reschedule through the
// booking's management id), which the account collects and deletes once imported. The service
// never holds a key; what it checks is what it can: a booking or reschedule names a ticket of the
// published showcase that no other request used, so a forged or replayed request never reaches
// the clinic.
#include <filesystem>
#include <set>

#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/relogio.hpp"
#include "service/grupos.hpp"
#include "service/limites.hpp"
#include "service/senhas.hpp"

namespace fs = std::filesystem;

namespace {
// Caps the JSON body that porCabecalho reads, Base64 included, so the sealed bytes inside must be
// smaller than this.
constexpr size_t limiteCabecalho = 256 * 1024;
constexpr size_t limiteVitrine = 600 * 1024;
constexpr size_t maximoBilhetes = 1500;
// Counted in decoded bytes, as is limiteEnvio; lerEnvioColega compares both only after undoing the
// Base64.
constexpr size_t minimoEnvio = 94;
constexpr size_t limiteEnvio = 256 * 1024;
// The digit range '0' to '5' in lerEnvio and the refusal text in lerEnvioColega repeat this
// number, so they change with it. Lowering it also shortens the loops that delete files, which
// would leave behind higher-numbered attachments already stored.
constexpr size_t maximoAnexos = 6;
constexpr size_t limiteAnexo = 4u << 20;
constexpr size_t limiteAnexos = 8u << 20;  // all of a request's attachments together
// Base64 turns 3 bytes into 4 characters, hence the 4/3; the 4096 leaves room for the other
// members and the JSON punctuation. With the present limits: (262,144 + 8,388,608) * 4 / 3 + 4,096
// = 11,538,432 bytes.
constexpr size_t limiteCorpoColega = (limiteEnvio + limiteAnexos) * 4 / 3 + 4096;
constexpr size_t limiteEstado = 64 * 1024;
constexpr auto guarda = std::chrono::hours(24 * 30);
const std::string semLink = "Este link de agendamento não existe ou foi desativado.";
const std::string semEnvio = "Pedido de agendamento não encontrado.";

// Each statement is IF NOT EXISTS, so it can run at every start, but a column added to this text
// does not reach a table that already exists. In ag_links, "rev" counts published showcases and
// "resRev" counts tickets taken; ag_usados.res keeps the value "resRev" had when that ticket was
// taken, which porVitrine uses to decide what to free.
Resultado<void> agEsquema(Banco& b) {
  return b.esquema(R"(
    CREATE TABLE IF NOT EXISTS ag_links (
      id TEXT PRIMARY KEY,
      conta TEXT NOT NULL REFERENCES contas(id),
      cabecalho TEXT NOT NULL,
      vitrine TEXT NOT NULL DEFAULT '',
      bilhetes TEXT NOT NULL DEFAULT '[]',
      rev INTEGER NOT NULL DEFAULT 0,
      resRev INTEGER NOT NULL DEFAULT 0,
      validade TEXT NOT NULL DEFAULT '',
      pausado INTEGER NOT NULL DEFAULT 0,
      revogado INTEGER NOT NULL DEFAULT 0);
    CREATE INDEX IF NOT EXISTS ag_links_conta ON ag_links (conta);
    CREATE TABLE IF NOT EXISTS ag_envios (
      seq INTEGER PRIMARY KEY AUTOINCREMENT,
      id TEXT NOT NULL UNIQUE,
      link TEXT NOT NULL REFERENCES ag_links(id),
      criado TEXT NOT NULL,
      tipo TEXT NOT NULL,
      bilhete TEXT NOT NULL,
      codigo TEXT NOT NULL,
      gestao TEXT NOT NULL,
      anexos INTEGER NOT NULL);
    CREATE INDEX IF NOT EXISTS ag_envios_link ON ag_envios (link);
    CREATE TABLE IF NOT EXISTS ag_usados (
      link TEXT NOT NULL REFERENCES ag_links(id),
      bilhete TEXT NOT NULL,
      res INTEGER NOT NULL,
      PRIMARY KEY (link, bilhete));
    CREATE TABLE IF NOT EXISTS ag_gestao (
      id TEXT PRIMARY KEY,
      link TEXT NOT NULL REFERENCES ag_links(id),
      estado TEXT NOT NULL DEFAULT '');
  )");
}

// Checks length and alphabet only and decodes nothing. The alphabet has no "/" and no ".", which
// matters because accepted ids become folder and file names in pastaLink and its callers.
bool base64url(std::string_view s, size_t tamanho) {
  if (s.size() != tamanho) return false;
  // The cast is needed because std::isalnum has undefined behaviour for a negative char, which a
  // non-ASCII byte can be.
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}
// A link or request id: 22 characters (16 bytes); a ticket is as long; a management id 43 (32 bytes).
bool idValido(std::string_view s) { return base64url(s, 22); }
bool gestaoValida(std::string_view s) { return base64url(s, 43); }

// The path after the prefix, cut at "/".
std::vector<std::string> partes(Chamada& c, std::string_view prefixo) {
  std::vector<std::string> r;
  std::string_view resto = c.pedido.caminho();
  // The empty vector matches none of the size checks in the callers, so a path outside the prefix
  // ends in their 404.
  if (!resto.starts_with(prefixo)) return r;
  resto.remove_prefix(prefixo.size());
  // With the prefix "/api/agendar/", the path "/api/agendar/X/vitrine" gives {"X", "vitrine"}. The
  // prefix alone gives one empty string and a trailing "/" adds an empty last part; both then fail
  // the callers' checks on length or name.
  while (true) {
    auto p = resto.find('/');
    r.emplace_back(resto.substr(0, p));
    if (p == std::string_view::npos) break;
    resto.remove_prefix(p + 1);
  }
  return r;
}

// One folder per link. A request's sealed body is the file named by its id, and its attachments
// are the same name with ".0" to ".5" added. Callers validate the link id, or take it from a
// stored row, before it becomes part of the path.
fs::path pastaLink(Chamada& c, const std::string& link) {
  return fs::path(c.servico.pastaBlobs()) / "agendar" / link;
}

// An error with a status is a refusal meant for the caller. It travels through Resultado, and out
// of a transaction, like any other error until responderErro tells the two apart.
Erro recusa(int status, std::string msg) {
  Erro e(TipoErro::entrada, std::move(msg));
  e.status = status;
  return e;
}

// A non-zero status sends the error's own message to the client; without one, as with a database
// error, the answer is an internal failure.
void responderErro(Chamada& c, const Erro& e) {
  if (e.status) return c.erro(e.status, e.msg);
  c.falhaInterna("agendar", e);
}

// The link as the account sees it; the refusal answered when it is not the account's.
struct Link {
  // lerLink fills this struct by position, so the order of the fields must match the order of the
  // columns in its SELECT: the five texts, the two counters, then the two flags.
  std::string conta, cabecalho, vitrine, bilhetes, validade;
  long long rev = 0, resRev = 0;
  bool pausado = false, revogado = false;
};
// Three outcomes: an error when the query fails, an empty optional when no such link exists, or
// the link. Neither ownership nor revocation is checked here; each caller decides what those mean
// for it.
Resultado<std::optional<Link>> lerLink(Banco& b, const std::string& id) {
  auto r = b.consultar(
      "SELECT conta, cabecalho, vitrine, bilhetes, validade, rev, resRev, pausado, revogado FROM ag_links WHERE id = ?",
      {id});
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return std::optional<Link>();
  const Linha& l = r->front();
  return Link{l.texto(0), l.texto(1), l.texto(2), l.texto(3), l.texto(4), l.inteiro(5), l.inteiro(6),
              l.inteiro(7) != 0, l.inteiro(8) != 0};
}

// Requests past 30 days go, rows and files; so do the tickets and management ids of revoked
// links that have no request left.
void podar(Chamada& c) {
  Banco& b = c.servico.banco();
  // "criado" is compared as text, which follows time order only while both sides are written in
  // the same RFC 3339 layout.
  auto velhos = b.consultar("SELECT id, link FROM ag_envios WHERE criado < ?",
                            {textoRFC3339(relogio::agoraSistema() - guarda, true)});
  // Pruning is a side task of listar and receberEnvio: when this query fails they carry on, and a
  // later call tries again.
  if (!velhos) return;
  for (const Linha& l : *velhos) {
    std::error_code ec;
    // Turn 0 removes the request's own file and turns 1 to 6 the names ".0" to ".5", however many
    // attachments it had; a missing file is no error to fs::remove. The row goes after the files,
    // so an interrupted pass finds the request again next time.
    for (size_t i = 0; i <= maximoAnexos; ++i)
      fs::remove(pastaLink(c, l.texto(1)) / (l.texto(0) + (i ? "." + std::to_string(i - 1) : "")), ec);
    (void)b.executar("DELETE FROM ag_envios WHERE id = ?", {l.texto(0)});
  }
}

// Prunes first, so expired requests normally drop out of the answer. Only the rows are sent; the
// sealed contents stay in their files until the account asks lerEnvio for them one by one.
void listar(Chamada& c) {
  auto s = sessaoDaConta(c, true);
  if (!s) return;
  podar(c);
  Banco& b = c.servico.banco();
  auto ls = b.consultar("SELECT id, revogado, pausado, rev, resRev, validade FROM ag_links WHERE conta = ? ORDER BY rowid",
                        {s->conta});
  // Ordered by "seq", the order of arrival. Requests of revoked links are included, since the
  // account may still collect them.
  auto es = b.consultar(
      "SELECT e.id, e.link, e.seq, e.criado, e.tipo, e.bilhete, e.codigo, e.gestao FROM ag_envios e "
      "JOIN ag_links k ON k.id = e.link WHERE k.conta = ? ORDER BY e.seq",
      {s->conta});
  if (!ls || !es) return c.falhaInterna("agendar", !ls ? ls.error() : es.error());
  json links = json::array(), envios = json::array();
  for (const Linha& l : *ls)
    links.push_back({{"id", l.texto(0)}, {"revogado", l.inteiro(1) != 0}, {"pausado", l.inteiro(2) != 0},
                     {"rev", l.inteiro(3)}, {"resRev", l.inteiro(4)}, {"validade", l.texto(5)}});
  for (const Linha& l : *es)
    envios.push_back({{"id", l.texto(0)}, {"link", l.texto(1)}, {"seq", l.inteiro(2)}, {"criado", l.texto(3)},
                      {"tipo", l.texto(4)}, {"bilhete", l.texto(5)}, {"codigo", l.texto(6)}, {"gestao", l.texto(7)}});
  c.ok(json{{"links", links}, {"envios", envios}});
}

// The account's own live link, or the refusal answered.
std::optional<Link> linkDaConta(Chamada& c, const Sessao& s, const std::string& id) {
  auto l = lerLink(c.servico.banco(), id);
  if (!l) {
    c.falhaInterna("agendar", l.error());
    return std::nullopt;
  }
  // Another account's link gets the same 404 as one that does not exist, so the answer does not
  // reveal that the id is in use.
  if (!*l || (*l)->conta != s.conta) {
    c.erro(404, semLink);
    return std::nullopt;
  }
  if ((*l)->revogado) {
    c.erro(410, "Este link de agendamento foi desativado.");
    return std::nullopt;
  }
  // The first dereference opens the Resultado, the second the optional; both were checked above.
  return **l;
}

// PUT {"cabecalho"}: creates the link or replaces its header.
void porCabecalho(Chamada& c, const Sessao& s, const std::string& id) {
  auto j = c.corpoJSON(limiteCabecalho);
  if (!j) return;
  std::string cab;
  // The 40 is counted in Base64 characters. Decoding only proves the text well formed; what gets
  // stored is the Base64 text itself.
  if (!j->is_object() || !membro(*j, "cabecalho", cab) || cab.size() < 40 || !base64Decodificar(cab))
    return c.erro(400, "Pedido inválido: \"cabecalho\" é o cabeçalho selado em Base64.");
  Banco& b = c.servico.banco();
  auto l = lerLink(b, id);
  if (!l) return c.falhaInterna("agendar", l.error());
  // The client chooses the id, and the upsert below matches on the id alone, so this check is what
  // keeps one account from replacing another's header.
  if (*l && (*l)->conta != s.conta) return c.erro(409, "Este link pertence a outra conta.");
  // A revoked id stays revoked: the upsert does not touch "revogado", so a new header would not
  // bring the link back.
  if (*l && (*l)->revogado) return c.erro(410, "Este link de agendamento foi desativado.");
  // On an existing link only the header changes; showcase, tickets, counters and pause stay as
  // they were.
  auto w = b.executar(
      "INSERT INTO ag_links (id, conta, cabecalho) VALUES (?,?,?) "
      "ON CONFLICT (id) DO UPDATE SET cabecalho = excluded.cabecalho",
      {id, s.conta, cab});
  if (!w) return c.falhaInterna("agendar", w.error());
  c.ok(json{{"ok", true}});
}

// PUT {"vitrine", "bilhetes", "rev", "resRev", "validade"}: "rev" and "resRev" are the
// revisions the page read before it computed the showcase. Tickets used by requests the page had
// seen then ("res" up to its "resRev") and that were since imported or dropped are free again:
// that slot, when the page offers it anew, was freed in the clinic's agenda.
void porVitrine(Chamada& c, const Sessao& s, const std::string& id) {
  // Ownership is settled before the body is read, so a request for someone else's link is refused
  // without taking in its showcase.
  auto link = linkDaConta(c, s, id);
  if (!link) return;
  auto j = c.corpoJSON(limiteVitrine);
  if (!j) return;
  std::string vitrine, validade;
  std::vector<std::string> bilhetes;
  long long rev = 0, resRev = 0;
  // The order of the chain matters: is_object() comes before the member reads, and the validity
  // has to parse here because the UPDATE dereferences lerRFC3339(validade) without another check.
  bool ok = j->is_object() && membro(*j, "vitrine", vitrine) && membro(*j, "bilhetes", bilhetes) &&
            membro(*j, "rev", rev) && membro(*j, "resRev", resRev) && membro(*j, "validade", validade) &&
            vitrine.size() >= 40 && base64Decodificar(vitrine) && bilhetes.size() <= maximoBilhetes && rev >= 0 &&
            resRev >= 0 && lerRFC3339(validade);
  // An empty list passes, which is how a showcase with no free times is published.
  for (const auto& t : bilhetes) ok = ok && idValido(t);
  if (!ok)
    return c.erro(400,
                  "Pedido inválido: \"vitrine\" selada em Base64, \"bilhetes\" (até 1.500), \"rev\", \"resRev\" e "
                  "\"validade\".");
  long long novaRev = 0;
  // The new ticket list and the freeing of used tickets stand or fall together; otherwise a slot
  // could be on offer again while its ticket still counted as used.
  auto t = c.servico.banco().transacao([&]() -> Resultado<void> {
    Banco& b = c.servico.banco();
    // The validity is rewritten from the parsed time instead of kept as sent, because publico and
    // tomarBilhete compare it as text with agoraTexto().
    auto w = b.executar(
        "UPDATE ag_links SET vitrine = ?, bilhetes = ?, validade = ?, rev = rev + 1 WHERE id = ? AND conta = ?",
        {vitrine, json(bilhetes).dump(), textoRFC3339(*lerRFC3339(validade), true), id, s.conta});
    if (!w) return std::unexpected(w.error());
    // Say the page sends resRev 7. A ticket taken as number 6 is freed if its request has left
    // ag_envios, and stays used if the request is still waiting. A ticket taken as number 8 stays
    // used either way, because the page computed its showcase without knowing of that booking.
    auto f = b.executar(
        "DELETE FROM ag_usados WHERE link = ? AND res <= ? AND NOT EXISTS "
        "(SELECT 1 FROM ag_envios e WHERE e.link = ag_usados.link AND e.bilhete = ag_usados.bilhete)",
        {id, resRev});
    if (!f) return std::unexpected(f.error());
    // Read back inside the transaction, so the number answered is the one this write produced.
    auto r = b.consultar("SELECT rev FROM ag_links WHERE id = ?", {id});
    if (!r) return std::unexpected(r.error());
    novaRev = r->front().inteiro(0);
    return {};
  });
  if (!t) return c.falhaInterna("agendar", t.error());
  // This "resRev" comes from the link as read before the body, so a ticket taken since then is not
  // counted in it. A number that is too low only makes a later porVitrine free fewer tickets.
  c.ok(json{{"rev", novaRev}, {"resRev", link->resRev}});
}

// One path segment means the header, two ending in "vitrine" the showcase; anything else is a 404.
// The session is checked first, so the path is looked at only for a signed-in account.
void por(Chamada& c) {
  auto s = sessaoDaConta(c, true);
  if (!s) return;
  auto p = partes(c, "/api/agendar/");
  if (p.size() == 1 && idValido(p[0])) return porCabecalho(c, *s, p[0]);
  if (p.size() == 2 && idValido(p[0]) && p[1] == "vitrine") return porVitrine(c, *s, p[0]);
  c.erro(404, semLink);
}

// POST ".../pausa" {"pausado": true or false}
void pausa(Chamada& c) {
  auto s = sessaoDaConta(c, true);
  if (!s) return;
  auto p = partes(c, "/api/agendar/");
  if (p.size() != 2 || !idValido(p[0]) || p[1] != "pausa") return c.erro(404, semLink);
  if (!linkDaConta(c, *s, p[0])) return;
  auto j = c.corpoJSON(1024);
  if (!j) return;
  // The type is checked by hand because get<bool>() throws on anything else; 0, 1 or "true" are
  // refused.
  if (!j->is_object() || !j->contains("pausado") || !(*j)["pausado"].is_boolean())
    return c.erro(400, "Pedido inválido: \"pausado\" é verdadeiro ou falso.");
  bool pausado = (*j)["pausado"].get<bool>();
  // A pause makes publico withhold the showcase and receberEnvio refuse new bookings.
  // Cancellations and reschedules of existing bookings still go through.
  auto w = c.servico.banco().executar("UPDATE ag_links SET pausado = ? WHERE id = ?", {pausado ? 1LL : 0LL, p[0]});
  if (!w) return c.falhaInterna("agendar", w.error());
  c.ok(json{{"pausado", pausado}});
}

// The request of the account with this id: its link; empty when there is none.
std::string linkDoEnvio(Chamada& c, const Sessao& s, const std::string& id) {
  // The join to ag_links ties the request to the account, so another account's request looks the
  // same as none at all.
  auto r = c.servico.banco().consultar(
      "SELECT e.link FROM ag_envios e JOIN ag_links k ON k.id = e.link WHERE e.id = ? AND k.conta = ?", {id, s.conta});
  return r && !r->empty() ? r->front().texto(0) : "";
}

// Serves both the sealed request ("<id>") and one attachment ("<id>/anexo/2", the file "<id>.2"),
// each as Base64. The row proves ownership and names the folder; the bytes come from the file.
void lerEnvio(Chamada& c) {
  auto s = sessaoDaConta(c, true);
  if (!s) return;
  auto p = partes(c, "/api/agendar/envio/");
  // Exactly one digit from 0 to 5, the suffixes receberEnvio can write. The check also keeps
  // arbitrary text out of the file name built below.
  bool anexo = p.size() == 3 && p[1] == "anexo" && p[2].size() == 1 && p[2][0] >= '0' && p[2][0] <= '5';
  if (p.empty() || !idValido(p[0]) || (p.size() != 1 && !anexo)) return c.erro(404, semEnvio);
  std::string link = linkDoEnvio(c, *s, p[0]);
  if (link.empty()) return c.erro(404, semEnvio);
  auto bytes = lerArquivo((pastaLink(c, link) / (p[0] + (anexo ? "." + p[2] : ""))).string());
  // The row's attachment count is not consulted: asking for a number the request did not have
  // simply finds no file.
  if (!bytes) return c.erro(404, anexo ? "Anexo não encontrado." : semEnvio);
  c.ok(json{{anexo ? "anexo" : "envio", base64Codificar(*bytes)}});
}

// Answers two DELETE routes, one for a collected request and one for a whole link. Both are cut at
// the same prefix, so a request's path arrives as {"envio", id}; "envio" cannot be mistaken for a
// link id, which has 22 characters.
void tirar(Chamada& c) {
  auto s = sessaoDaConta(c, true);
  if (!s) return;
  auto p = partes(c, "/api/agendar/");
  Banco& b = c.servico.banco();
  if (p.size() == 2 && p[0] == "envio" && idValido(p[1])) {
    std::string link = linkDoEnvio(c, *s, p[1]);
    if (link.empty()) return c.ok(json{{"ok", true}});  // gone already: an earlier answer may have been lost
    // The row goes before the files, so a failed DELETE leaves the request whole and still
    // collectable. The ticket is not freed here: its row in ag_usados stays until porVitrine
    // clears it.
    if (auto w = b.executar("DELETE FROM ag_envios WHERE id = ?", {p[1]}); !w) return c.falhaInterna("agendar", w.error());
    std::error_code ec;
    for (size_t i = 0; i <= maximoAnexos; ++i)
      fs::remove(pastaLink(c, link) / (p[1] + (i ? "." + std::to_string(i - 1) : "")), ec);
    return c.ok(json{{"ok", true}});
  }
  if (p.size() != 1 || !idValido(p[0])) return c.erro(404, semLink);
  // Uses lerLink instead of linkDaConta so that revoking an already revoked link answers ok again
  // and not 410, as a client repeating a lost answer needs.
  auto l = lerLink(b, p[0]);
  if (!l) return c.falhaInterna("agendar", l.error());
  if (!*l || (*l)->conta != s->conta) return c.erro(404, semLink);
  // revoked: the page stops answering at once, pending requests can still be collected
  auto w = b.executar("UPDATE ag_links SET revogado = 1, vitrine = '', bilhetes = '[]' WHERE id = ?", {p[0]});
  if (!w) return c.falhaInterna("agendar", w.error());
  c.ok(json{{"ok", true}});
}

// PUT {"estado": sealed text}: what the colleague's management page shows of the booking.
void porGestao(Chamada& c) {
  auto s = sessaoDaConta(c, true);
  if (!s) return;
  auto p = partes(c, "/api/agendar-gestao/");
  if (p.size() != 1 || !gestaoValida(p[0])) return c.erro(404, "Agendamento não encontrado.");
  auto j = c.corpoJSON(limiteEstado);
  if (!j) return;
  std::string estado;
  if (!j->is_object() || !membro(*j, "estado", estado) || !base64Decodificar(estado))
    return c.erro(400, "Pedido inválido: \"estado\" selado em Base64.");
  // Ownership is part of the UPDATE itself, so an unknown id and another account's id both change
  // zero rows and share the 404 below.
  auto w = c.servico.banco().executar(
      "UPDATE ag_gestao SET estado = ? WHERE id = ? AND link IN (SELECT id FROM ag_links WHERE conta = ?)",
      {estado, p[0], s->conta});
  if (!w) return c.falhaInterna("agendar", w.error());
  if (*w == 0) return c.erro(404, "Agendamento não encontrado.");
  c.ok(json{{"ok", true}});
}

// The link page's side: no account, only the ids from the link.
void publico(Chamada& c) {
  auto p = partes(c, "/api/a/");
  Banco& b = c.servico.banco();
  // "gestao" is too short to be a link id, so the two kinds of path cannot collide.
  if (p.size() == 2 && p[0] == "gestao" && gestaoValida(p[1])) {
    // The join hides the bookings of a revoked link. Until the account first calls porGestao the
    // state is the column's default, an empty string.
    auto r = b.consultar("SELECT g.estado FROM ag_gestao g JOIN ag_links k ON k.id = g.link WHERE g.id = ? AND k.revogado = 0",
                         {p[1]});
    if (!r) return c.falhaInterna("agendar", r.error());
    if (r->empty()) return c.erro(404, "Agendamento não encontrado.");
    return c.ok(json{{"estado", r->front().texto(0)}});
  }
  if (p.size() != 1 || !idValido(p[0])) return c.erro(404, semLink);
  auto l = lerLink(b, p[0]);
  if (!l) return c.falhaInterna("agendar", l.error());
  if (!*l || (*l)->revogado) return c.erro(404, semLink);
  // a showcase past its validity offers nothing: the clinic's computer has not refreshed it
  bool valida = !(*l)->validade.empty() && (*l)->validade > agoraTexto() && !(*l)->pausado;
  // The header is sent even when the showcase is withheld, and "pausado" goes separately, so the
  // page can tell a paused link from one whose showcase has expired.
  c.ok(json{{"cabecalho", (*l)->cabecalho}, {"vitrine", valida ? (*l)->vitrine : ""}, {"pausado", (*l)->pausado}});
}

// After lerEnvioColega, "envio" and "anexos" hold decoded bytes ready to be written, not Base64.
// An empty "tipo" is a booking, and "bilhete" is empty exactly for a cancellation.
struct Envio {
  std::string envio, bilhete, tipo, gestao;
  std::vector<std::string> anexos;
};

// Reads and checks the colleague's request; the refusal as an error with its status.
Resultado<Envio> lerEnvioColega(const json& j) {
  Envio e;
  std::vector<std::string> anexos;
  if (!j.is_object() || !membro(j, "envio", e.envio) || !membro(j, "bilhete", e.bilhete) || !membro(j, "tipo", e.tipo) ||
      !membro(j, "gestao", e.gestao) || !membro(j, "anexos", anexos))
    return std::unexpected(recusa(400, "O pedido não veio no formato esperado."));
  auto bytes = base64Decodificar(e.envio);
  if (!bytes || bytes->size() < minimoEnvio || bytes->size() > limiteEnvio)
    return std::unexpected(recusa(400, "O pedido não veio no formato selado esperado."));
  // From here on the Base64 text is gone; limits and files both deal in the sealed bytes.
  e.envio = std::move(*bytes);
  if (e.tipo != "" && e.tipo != "cancelar" && e.tipo != "remarcar")
    return std::unexpected(recusa(400, "Pedido inválido: \"tipo\" é \"cancelar\" ou \"remarcar\", ou nenhum."));
  if (!gestaoValida(e.gestao)) return std::unexpected(recusa(400, "Pedido inválido: falta o código de gestão do agendamento."));
  if (e.tipo != "cancelar" && !idValido(e.bilhete))
    return std::unexpected(recusa(400, "Pedido inválido: falta o bilhete do horário."));
  // A cancellation takes no slot. Clearing whatever ticket was sent makes the transaction in
  // receberEnvio skip tomarBilhete.
  if (e.tipo == "cancelar") e.bilhete.clear();
  if (anexos.size() > maximoAnexos) return std::unexpected(recusa(400, "No máximo 6 anexos por pedido."));
  size_t soma = 0;
  for (const auto& a : anexos) {
    auto b = base64Decodificar(a);
    if (!b || b->size() < 28 || b->size() > limiteAnexo)
      return std::unexpected(recusa(400, "Um anexo não veio no formato selado esperado (até 4 MB)."));
    // Added up while decoding, so the first attachment past the total stops the work. Two of
    // exactly 4 MiB reach 8,388,608 and pass; a third of even 28 bytes is refused with 413.
    if ((soma += b->size()) > limiteAnexos)
      return std::unexpected(recusa(413, "Os anexos de um pedido passam de 8 MB juntos."));
    e.anexos.push_back(std::move(*b));
  }
  return e;
}

// Inside the transaction: the ticket is one of the live showcase's and unused; it is taken.
Resultado<void> tomarBilhete(Banco& b, const std::string& link, const Link& l, const std::string& bilhete) {
  // Parsing without exceptions: broken text gives a discarded value, which is not an array, so the
  // ticket counts as unpublished.
  json publicados = json::parse(l.bilhetes, nullptr, false);
  bool publicado = publicados.is_array() && std::ranges::find(publicados, json(bilhete)) != publicados.end();
  auto usado = b.consultar("SELECT 1 FROM ag_usados WHERE link = ? AND bilhete = ?", {link, bilhete});
  if (!usado) return std::unexpected(usado.error());
  // The validity is a text comparison, and an empty one sorts before any time, so a link that has
  // had no showcase yet refuses here too.
  if (!publicado || !usado->empty() || l.validade <= agoraTexto())
    return std::unexpected(recusa(409, "Este horário não está mais disponível. Escolha outro."));
  if (auto w = b.executar("UPDATE ag_links SET resRev = resRev + 1 WHERE id = ?", {link}); !w)
    return std::unexpected(w.error());
  // "l" was read before the UPDATE above, so the + 1 matches the column's new value: with resRev 4
  // the column becomes 5 and the ticket is stored with res 5. That holds only if the caller read
  // "l" in this same transaction.
  auto w = b.executar("INSERT INTO ag_usados (link, bilhete, res) VALUES (?, ?, ?)", {link, bilhete, l.resRev + 1});
  if (!w) return std::unexpected(w.error());
  return {};
}

void receberEnvio(Chamada& c) {
  auto p = partes(c, "/api/a/");
  if (p.size() != 2 || !idValido(p[0]) || p[1] != "envio") return c.erro(404, semLink);
  // Counted before the link is looked up, so tries with made-up link ids use up the address's
  // allowance as well.
  if (!c.contarEndereco(postsDeColegas(), motivoPostsDeColegas)) return;
  const std::string& link = p[0];
  Banco& b = c.servico.banco();
  // An early look that spares reading a body of up to 11.5 million bytes for a dead link. It
  // decides nothing final: the link is read again in the transaction, since it may be revoked in
  // between.
  auto antes = lerLink(b, link);
  if (!antes) return c.falhaInterna("agendar", antes.error());
  if (!*antes || (*antes)->revogado) return c.erro(404, semLink);
  auto j = c.corpoJSON(limiteCorpoColega);
  if (!j) return;
  auto e = lerEnvioColega(*j);
  if (!e) return responderErro(c, e.error());
  podar(c);

  // the files first, the rows after: a request is listed only once all of it is in place
  std::string id = idAleatorio(16), codigo = codigoCurto();
  fs::path pasta = pastaLink(c, link);
  std::vector<fs::path> escritos;
  // Removes only the files this call managed to write. The database transaction does not cover
  // files, so every failure after the first write has to call this.
  auto desfazer = [&] {
    std::error_code ec;
    for (const auto& f : escritos) fs::remove(f, ec);
  };
  if (auto r = criarPasta(pasta.string()); !r) return c.falhaInterna("agendar", r.error());
  // Turn 0 writes the request under its bare id, turn i the attachment i - 1 under ".<i - 1>", the
  // names that podar, lerEnvio and tirar rebuild.
  for (size_t i = 0; i <= e->anexos.size(); ++i) {
    fs::path f = pasta / (id + (i ? "." + std::to_string(i - 1) : ""));
    if (auto r = escreverAtomico(f.string(), i ? e->anexos[i - 1] : e->envio); !r) {
      desfazer();
      return c.falhaInterna("agendar", r.error());
    }
    escritos.push_back(f);
  }

  std::string conta;
  // Checking and taking the ticket happen in one transaction, so of two colleagues after the same
  // slot the second finds it used and gets the 409. Refusals are returned as errors so that
  // nothing done before them is kept.
  auto t = b.transacao([&]() -> Resultado<void> {
    auto l = lerLink(b, link);
    if (!l) return std::unexpected(l.error());
    if (!*l || (*l)->revogado) return std::unexpected(recusa(404, semLink));
    conta = (*l)->conta;
    // The id is looked up together with the link: a booking needs one not yet used on this link,
    // while a cancellation or reschedule needs one that an earlier booking on this link
    // registered.
    auto g = b.consultar("SELECT 1 FROM ag_gestao WHERE id = ? AND link = ?", {e->gestao, link});
    if (!g) return std::unexpected(g.error());
    if (e->tipo.empty()) {
      if ((*l)->pausado) return std::unexpected(recusa(409, "A agenda deste link está pausada pelo consultório."));
      if (!g->empty()) return std::unexpected(recusa(409, "Este código de gestão já foi usado."));
    } else if (g->empty()) {
      return std::unexpected(recusa(404, "Agendamento não encontrado."));
    }
    // A reschedule takes the ticket of its new slot just as a booking does. The ticket of the old
    // slot is left as used here.
    if (!e->bilhete.empty())
      if (auto r = tomarBilhete(b, link, **l, e->bilhete); !r) return r;
    if (e->tipo.empty())
      if (auto w = b.executar("INSERT INTO ag_gestao (id, link) VALUES (?, ?)", {e->gestao, link}); !w)
        return std::unexpected(w.error());
    auto w = b.executar(
        "INSERT INTO ag_envios (id, link, criado, tipo, bilhete, codigo, gestao, anexos) VALUES (?,?,?,?,?,?,?,?)",
        {id, link, agoraTexto(), e->tipo, e->bilhete, codigo, e->gestao, static_cast<long long>(e->anexos.size())});
    if (!w) return std::unexpected(w.error());
    // at() throws for a key that is not in the map. lerEnvioColega lets only these three values
    // through, so a new kind of request has to be added in both places.
    static const std::map<std::string, std::string> tipos = {
        {"", "agenda.marcou"}, {"cancelar", "agenda.desmarcou"}, {"remarcar", "agenda.remarcou"}};
    // Noted inside the transaction, so a notification exists only together with the request it
    // announces.
    if (auto n = notifAnotar(b, conta, tipos.at(e->tipo), json{{"codigo", codigo}, {"link", link}}); !n)
      return std::unexpected(n.error());
    return {};
  });
  if (!t) {
    desfazer();
    return responderErro(c, t.error());
  }
  // The colleague gets only the short code; the request's id appears just on the account's side,
  // in listar.
  c.ok(json{{"codigo", codigo}});
}
}  // namespace

// Creates the tables before any route that needs them is registered, and stops at a schema error.
// The "/api/agendar" routes, including "-gestao", ask for the account's session in their handlers;
// the two under "/api/a/" do not and rely on the ids in the path.
Resultado<void> rotasAgendar(Servico& s) {
  if (auto r = agEsquema(s.banco()); !r) return r;
  s.rota("GET /api/agendar", listar);
  s.rota("PUT /api/agendar/", por);
  s.rota("POST /api/agendar/", pausa);
  s.rota("DELETE /api/agendar/", tirar);
  s.rota("GET /api/agendar/envio/", lerEnvio);
  s.rota("DELETE /api/agendar/envio/", tirar);
  s.rota("PUT /api/agendar-gestao/", porGestao);
  s.rota("GET /api/a/", publico);
  s.rota("POST /api/a/", receberEnvio);
  return {};
}
