// "/api/notif/": the account's notice queue. The service's own paths add an item when something
// arrives for the clinic (a booking request, a referral envelope, a form answer); the program
// reads the queue after a sequence number, registers the computer that receives the notices
// ("aparelho"), sends itself a test notice and marks what was seen. Items carry no patient data:
// the service never holds any in the clear. A phone calls these paths directly, so the account
// header is checked only when it comes.
#include <charconv>

#include "base/relogio.hpp"
#include "service/grupos.hpp"

namespace {
constexpr size_t limiteCorpo = 16 * 1024;
constexpr size_t maximoItens = 200;
constexpr auto guarda = std::chrono::hours(24 * 30);

Resultado<void> notifEsquema(Banco& b) {
  return b.esquema(R"(
    CREATE TABLE IF NOT EXISTS notif_fila (
      seq INTEGER PRIMARY KEY AUTOINCREMENT,
      conta TEXT NOT NULL REFERENCES contas(id),
      t TEXT NOT NULL,
      em TEXT NOT NULL,
      dados TEXT NOT NULL DEFAULT '{}');
    CREATE INDEX IF NOT EXISTS notif_fila_conta ON notif_fila (conta, seq);
    CREATE TABLE IF NOT EXISTS notif_contas (
      conta TEXT PRIMARY KEY REFERENCES contas(id),
      aparelho TEXT NOT NULL DEFAULT '',
      visto INTEGER NOT NULL DEFAULT 0);
  )");
}

// Items past their 30 days go.
void podar(Banco& b) {
  (void)b.executar("DELETE FROM notif_fila WHERE em < ?",
                   {textoRFC3339(relogio::agoraSistema() - guarda, true)});
}

Resultado<Linha> estadoDaConta(Banco& b, const std::string& conta) {
  auto r = b.consultar("SELECT aparelho, visto FROM notif_contas WHERE conta = ?", {conta});
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return Linha{{std::string(), 0LL}};
  return r->front();
}

void fila(Chamada& c) {
  auto s = sessaoDaConta(c);
  if (!s) return;
  std::string desde = c.pedido.parametro("desde");
  long long n = 0;
  auto [fim, ec] = std::from_chars(desde.data(), desde.data() + desde.size(), n);
  if (desde.empty() || desde.size() > 18 || ec != std::errc() || fim != desde.data() + desde.size() || n < 0)
    return c.erro(400, "Pedido inválido: \"desde\" é um número de 0 a 18 algarismos.");
  Banco& b = c.servico.banco();
  podar(b);
  auto r = b.consultar("SELECT seq, t, em, dados FROM notif_fila WHERE conta = ? AND seq > ? ORDER BY seq LIMIT ?",
                       {s->conta, n, static_cast<long long>(maximoItens)});
  auto e = estadoDaConta(b, s->conta);
  if (!r || !e) return c.falhaInterna("notificações", !r ? r.error() : e.error());
  json itens = json::array();
  std::map<std::string, long long> porTipo;
  for (const Linha& l : *r) {
    json item = json::parse(l.texto(3), nullptr, false);
    if (!item.is_object()) item = json::object();
    item["seq"] = l.inteiro(0);
    item["t"] = l.texto(1);
    item["em"] = l.texto(2);
    if (l.inteiro(0) > e->inteiro(1)) ++porTipo[l.texto(1)];
    itens.push_back(std::move(item));
  }
  // "tipos": how many items of each type came after the last one marked seen
  json tipos = json::array();
  for (const auto& [t, quantos] : porTipo) tipos.push_back({{"t", t}, {"n", quantos}});
  json resposta = {{"itens", itens}, {"tipos", tipos}, {"visto", e->inteiro(1)}};
  json aparelho = json::parse(e->texto(0), nullptr, false);
  if (aparelho.is_object() && aparelho.contains("endpoint")) resposta["endpoint"] = aparelho["endpoint"];
  c.ok(resposta);
}

void lerAparelho(Chamada& c) {
  auto s = sessaoDaConta(c);
  if (!s) return;
  auto e = estadoDaConta(c.servico.banco(), s->conta);
  if (!e) return c.falhaInterna("notificações", e.error());
  json aparelho = json::parse(e->texto(0), nullptr, false);
  c.ok(json{{"aparelho", aparelho.is_object() ? aparelho : json(nullptr)}});
}

// {"endpoint": the https address the notices are pushed to, and the receiver's own members}
void porAparelho(Chamada& c) {
  auto s = sessaoDaConta(c);
  if (!s) return;
  auto j = c.corpoJSON(limiteCorpo);
  if (!j) return;
  std::string endpoint;
  if (!j->is_object() || !membro(*j, "endpoint", endpoint) || !endpoint.starts_with("https://") ||
      endpoint.size() <= 8)
    return c.erro(400, "Pedido inválido: \"endpoint\" é um endereço https.");
  auto w = c.servico.banco().executar(
      "INSERT INTO notif_contas (conta, aparelho) VALUES (?, ?) ON CONFLICT (conta) DO UPDATE SET aparelho = excluded.aparelho",
      {s->conta, j->dump()});
  if (!w) return c.falhaInterna("notificações", w.error());
  c.ok(json{{"ok", true}});
}

void tirarAparelho(Chamada& c) {
  auto s = sessaoDaConta(c);
  if (!s) return;
  if (auto w = c.servico.banco().executar("UPDATE notif_contas SET aparelho = '' WHERE conta = ?", {s->conta}); !w)
    return c.falhaInterna("notificações", w.error());
  c.ok(json{{"ok", true}});
}

void teste(Chamada& c) {
  auto s = sessaoDaConta(c);
  if (!s) return;
  auto seq = notifAnotar(c.servico.banco(), s->conta, "teste");
  if (!seq) return c.falhaInterna("notificações", seq.error());
  c.ok(json{{"seq", *seq}});
}

// {"ate": the last sequence number seen}; the mark never goes back
void visto(Chamada& c) {
  auto s = sessaoDaConta(c);
  if (!s) return;
  auto j = c.corpoJSON(limiteCorpo);
  if (!j) return;
  long long ate = -1;
  if (!j->is_object() || !membro(*j, "ate", ate) || ate < 0)
    return c.erro(400, "Pedido inválido: \"ate\" é o número do último aviso visto.");
  auto w = c.servico.banco().executar(
      "INSERT INTO notif_contas (conta, visto) VALUES (?, ?) "
      "ON CONFLICT (conta) DO UPDATE SET visto = MAX(visto, excluded.visto)",
      {s->conta, ate});
  if (!w) return c.falhaInterna("notificações", w.error());
  c.ok(json{{"ok", true}});
}
}  // namespace

Resultado<long long> notifAnotar(Banco& b, const std::string& conta, const std::string& tipo, const json& dados) {
  auto w = b.consultar("INSERT INTO notif_fila (conta, t, em, dados) VALUES (?,?,?,?) RETURNING seq",
                       {conta, tipo, agoraTexto(), dados.dump()});
  if (!w) return std::unexpected(w.error());
  return w->front().inteiro(0);
}

Resultado<void> rotasNotif(Servico& s) {
  if (auto r = notifEsquema(s.banco()); !r) return r;
  s.rota("GET /api/notif/fila", fila);
  s.rota("GET /api/notif/aparelho", lerAparelho);
  s.rota("PUT /api/notif/aparelho", porAparelho);
  s.rota("DELETE /api/notif/aparelho", tirarAparelho);
  s.rota("POST /api/notif/teste", teste);
  s.rota("POST /api/notif/visto", visto);
  return {};
}
