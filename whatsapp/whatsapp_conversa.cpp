/*
 * Serves the conversation routes of the clinic's own number. The handlers that take a body read it
 * up to a size limit, and those that need Meta load the settings afresh on each request and
 * require apiPronto, so the shared number is not enough for them. Sending, media and charges are
 * left to their own modules, while the handlers choose the status: 400 for a bad request, 502 when
 * Meta's side fails.
 */
#include "whatsapp/whatsapp_conversa.hpp"

#include "base/json.hpp"
#include "base/resposta.hpp"
#include "whatsapp/whatsapp_custos.hpp"
#include "whatsapp/whatsapp_envio.hpp"
#include "whatsapp/whatsapp_graph.hpp"
#include "whatsapp/whatsapp_mandar.hpp"
#include "whatsapp/whatsapp_midia.hpp"

namespace {
// Deleting has the largest limit, 1,048,576, because its body lists many ids.
constexpr size_t limiteVisto = 4096, limiteMandar = 65536, limiteApagar = 1u << 20;

// Elements that are not strings are skipped and later ones move up: ["a", 5, "b"] gives "a", "b".
// A missing list is the same as an empty one.
std::vector<std::string> textos(const json& j, const char* k) {
  std::vector<std::string> r;
  if (auto it = j.find(k); it != j.end() && it->is_array())
    for (const auto& v : *it)
      if (v.is_string()) r.push_back(v.get<std::string>());
  return r;
}

void mandar(const std::string& pasta, Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  waConfig c = waLer(pasta);
  if (!c.apiPronto())
    return jsonResp(r, 400, json{{"erro", "O WhatsApp Business não está ligado (Configurações → WhatsApp)."}});
  auto corpo = p.corpo(limiteMandar);
  auto j = corpo ? jsonDecodificar(*corpo) : std::nullopt;
  if (!j || !j->is_object()) return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  waEnvio e;
  e.para = waCampo(*j, "para");
  e.modelo = waCampo(*j, "modelo");
  e.params = textos(*j, "params");
  e.payload = textos(*j, "payload");
  e.texto = waCampo(*j, "texto");
  e.pid = waCampo(*j, "pid");
  e.appt = waCampo(*j, "appt");
  e.tipo = waCampo(*j, "tipo");
  // A message without a type is taken as one typed in the conversation.
  if (e.tipo.empty()) e.tipo = "conversa";
  auto id = waMandar(c, e);
  if (!id) return jsonResp(r, 502, json{{"erro", id.error().msg}});
  jsonResp(r, 200, json{{"ok", true}, {"id", *id}});
}

void visto(const std::string& pasta, Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = p.corpo(limiteVisto);
  auto j = corpo ? jsonDecodificar(*corpo) : std::nullopt;
  std::string id = j ? waCampo(*j, "id") : "";
  waConfig c = waLer(pasta);
  // The mark is sent only for ids with Meta's "wamid." prefix. Any other id, an unreadable body or
  // a disconnected number still answers ok, with nothing sent.
  if (c.apiPronto() && id.starts_with("wamid.")) {
    ojson marca{{"messaging_product", "whatsapp"}, {"status", "read"}, {"message_id", id}};
    if (auto e = waPost("/messages", "application/json", marca.dump(), c); !e)
      return jsonResp(r, 502, json{{"erro", e.error().msg}});
  }
  jsonResp(r, 200, json{{"ok", true}});
}

void apagar(Pedido& p, Resposta& r) {
  auto corpo = p.corpo(limiteApagar);
  auto j = corpo ? jsonDecodificar(*corpo) : std::nullopt;
  // The order matters: being an object is settled before "ids" is looked up, and its presence
  // before its type.
  if (!j || !j->is_object() || !j->contains("ids") || !(*j)["ids"].is_array())
    return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  int apagados = waMidiaApagar(textos(*j, "ids"));
  // The sweep runs after the listed files are gone, and its count is reported apart from theirs.
  int sobras = waMidiaVarrer(true);
  jsonResp(r, 200, json{{"ok", true}, {"apagados", apagados}, {"sobras", sobras}});
}

// A file already kept on this computer is served without looking at the settings, so old media
// still opens after the number is disconnected. Otherwise it is downloaded into the media folder
// and served from there.
void midia(const std::string& pasta, Pedido& p, Resposta& r) {
  if (p.metodo() == "DELETE") return apagar(p, r);
  std::string id = p.parametro("id");
  // Comes before the id is used to look for a file or to ask Meta for one.
  if (!waIdMidiaOk(id)) return textoResp(r, 400, "id inválido");
  std::string dir = pastaMidiaWA();
  if (std::string achado = waMidiaGuardada(dir, id); !achado.empty()) return waServirMidia(r, p, achado);
  waConfig c = waLer(pasta);
  if (!c.apiPronto()) return textoResp(r, 404, "arquivo não encontrado neste computador");
  auto baixado = waBaixarMidia(id, dir, c);
  if (!baixado) return textoResp(r, 502, baixado.error().msg);
  waServirMidia(r, p, *baixado);
}

void alarmeVisto(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  if (auto e = waAlarmeIAVisto(); !e) return jsonResp(r, 500, json{{"erro", e.error().msg}});
  jsonResp(r, 200, json{{"ok", true}});
}
}  // namespace

void whatsappRotasMidia(Roteador& r, const std::string& pasta) {
  // These patterns name no method, so the handlers that care about it test it themselves; on the
  // media route DELETE selects deletion.
  r.registrar("/whatsapp/mandar", [pasta](Pedido& p, Resposta& res) { mandar(pasta, p, res); });
  r.registrar("/whatsapp/visto", [pasta](Pedido& p, Resposta& res) { visto(pasta, p, res); });
  r.registrar("/whatsapp/midia", [pasta](Pedido& p, Resposta& res) { midia(pasta, p, res); });
  r.registrar("/whatsapp/custos", [](Pedido&, Resposta& res) {
    ojson m = waCustosMeses();
    jsonResp(res, 200, ojson{{"meses", m}});
  });
  r.registrar("/whatsapp/alarme-ia/visto", [](Pedido& p, Resposta& res) { alarmeVisto(p, res); });
}
