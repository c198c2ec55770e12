// "/api/whatsapp/": the relay hook of an account's own number. Whether the integrated WhatsApp is
// offered to an account is the administrator's switch ("tavik-nuvem whatsapp liberar --conta ...");
// an account is refused until then.
#include "service/grupos.hpp"
#include "service/whatsapp.hpp"

namespace {
Resultado<void> whatsappEsquema(Banco& b) {
  return b.esquema(R"(
    CREATE TABLE IF NOT EXISTS whatsapp_liberadas (
      conta TEXT PRIMARY KEY REFERENCES contas(id));
    CREATE TABLE IF NOT EXISTS whatsapp_ganchos (
      conta TEXT PRIMARY KEY REFERENCES contas(id),
      caminho TEXT NOT NULL);
  )");
}

void liberado(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto r = c.servico.banco().consultar("SELECT 1 FROM whatsapp_liberadas WHERE conta = ?", {s->conta});
  if (!r) return c.falhaInterna("whatsapp", r.error());
  c.ok(json{{"liberado", !r->empty()}});
}

// The account's notices stop: its hook goes (nothing to do when there is none).
void tirarGancho(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  if (auto r = c.servico.banco().executar("DELETE FROM whatsapp_ganchos WHERE conta = ?", {s->conta}); !r)
    return c.falhaInterna("whatsapp", r.error());
  c.ok(json{{"ok", true}});
}
}  // namespace

Resultado<void> whatsappLiberar(Banco& b, const std::string& conta, bool liberar) {
  if (auto e = whatsappEsquema(b); !e) return e;
  auto c = b.consultar("SELECT id FROM contas WHERE id = ? OR email = ?", {conta, conta});
  if (!c) return std::unexpected(c.error());
  if (c->empty()) return falha(TipoErro::entrada, "conta não encontrada: " + conta);
  auto w = liberar ? b.executar("INSERT OR IGNORE INTO whatsapp_liberadas (conta) VALUES (?)", {c->front().texto(0)})
                   : b.executar("DELETE FROM whatsapp_liberadas WHERE conta = ?", {c->front().texto(0)});
  if (!w) return std::unexpected(w.error());
  return {};
}

Resultado<void> rotasWhatsapp(Servico& s) {
  if (auto r = whatsappEsquema(s.banco()); !r) return r;
  s.rota("GET /api/whatsapp/gancho", liberado);
  s.rota("DELETE /api/whatsapp/gancho", tirarGancho);
  return {};
}
