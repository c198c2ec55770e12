// "/api/whatsapp/": the relay hook of an account's own number. Whether the integrated WhatsApp is
// offered to an account is the administrator's switch ("tavik-nuvem whatsapp liberar --conta ...");
// an account is refused until then. The hook keeps the computer's public key for the sealed
// notices and the Meta app's secret, sealed under the service's own key; its path answers Meta's
// verification handshake.
#include <openssl/evp.h>

#include <cctype>

#include "base/log.hpp"
#include "service/grupos.hpp"
#include "service/senhas.hpp"
#include "service/whatsapp.hpp"

namespace {
Resultado<void> whatsappEsquema(Banco& b) {
  return b.esquema(R"(
    CREATE TABLE IF NOT EXISTS whatsapp_liberadas (
      conta TEXT PRIMARY KEY REFERENCES contas(id));
    CREATE TABLE IF NOT EXISTS whatsapp_ganchos (
      conta TEXT PRIMARY KEY REFERENCES contas(id),
      caminho TEXT NOT NULL UNIQUE,
      verificar TEXT NOT NULL,
      chave TEXT NOT NULL,
      segredo TEXT NOT NULL,
      em TEXT NOT NULL);
  )");
}

void liberado(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto r = c.servico.banco().consultar("SELECT 1 FROM whatsapp_liberadas WHERE conta = ?", {s->conta});
  if (!r) return c.falhaInterna("whatsapp", r.error());
  c.ok(json{{"liberado", !r->empty()}});
}

constexpr const char* prefixoGancho = "/api/whatsapp/meta/";

// 32 bytes in standard Base64 with its padding, nothing else.
bool chave32(const std::string& s) {
  if (s.size() != 44 || s[43] != '=' || s[42] == '=') return false;
  for (size_t i = 0; i < 43; ++i)
    if (!std::isalnum(static_cast<unsigned char>(s[i])) && s[i] != '+' && s[i] != '/') return false;
  unsigned char b[33];
  return EVP_DecodeBlock(b, reinterpret_cast<const unsigned char*>(s.data()), 44) == 33;
}

// The hook of the account's own number: the same path on every repeat, a new verify token.
void registrarGancho(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto j = c.corpoJSON(64u << 10);
  if (!j) return;
  std::string segredo, chave;
  if (!j->is_object() || !membro(*j, "segredo", segredo) || !membro(*j, "chave", chave))
    return c.erro(400, "Pedido inválido: \"segredo\" e \"chave\" são textos.");
  if (!chave32(chave)) return c.erro(400, "A chave pública do computador precisa ter 32 bytes em Base64.");
  if (segredo.empty()) return c.erro(400, "Falta a chave secreta do aplicativo da Meta.");
  auto selado = selarNoServico(c.servico.pastaDados(), segredo);
  if (!selado) return c.falhaInterna("whatsapp", selado.error());
  Banco& b = c.servico.banco();
  std::string caminho = prefixoGancho + idAleatorio(24), verificar = idAleatorio(24);
  auto w = b.executar(
      "INSERT INTO whatsapp_ganchos (conta, caminho, verificar, chave, segredo, em) VALUES (?,?,?,?,?,?) "
      "ON CONFLICT (conta) DO UPDATE SET verificar = excluded.verificar, chave = excluded.chave, "
      "segredo = excluded.segredo, em = excluded.em",
      {s->conta, caminho, verificar, chave, *selado, agoraTexto()});
  if (!w) return c.falhaInterna("whatsapp", w.error());
  auto r = b.consultar("SELECT caminho FROM whatsapp_ganchos WHERE conta = ?", {s->conta});
  if (!r || r->empty()) return c.falhaInterna("whatsapp", r ? Erro("gancho sumiu") : r.error());
  c.ok(json{{"caminho", r->front().texto(0)}, {"verificar", verificar}});
}

// Meta's verification of the callback: the challenge back when the verify token is the hook's.
void verificarGancho(Chamada& c) {
  auto r = c.servico.banco().consultar("SELECT verificar FROM whatsapp_ganchos WHERE caminho = ?",
                                       {c.pedido.caminho()});
  if (!r) return c.falhaInterna("whatsapp", r.error());
  if (r->empty() || c.pedido.parametro("hub.mode") != "subscribe" ||
      c.pedido.parametro("hub.verify_token") != r->front().texto(0))
    return c.erro(403, "Verificação recusada.");
  // the challenge alone, as Meta compares it
  c.resposta.status = 200;
  c.resposta.set_content(c.pedido.parametro("hub.challenge"), "text/plain; charset=utf-8");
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
  s.rota("PUT /api/whatsapp/gancho", registrarGancho);
  s.rota("DELETE /api/whatsapp/gancho", tirarGancho);
  s.rota("GET /api/whatsapp/meta/", verificarGancho);
  return {};
}
