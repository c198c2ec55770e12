/*
 * Processes a webhook notice from its JSON text to the message log. waProcessar walks entries and
 * changes, skips those for another number, and hands messages to waReceberMsg and then statuses to
 * waReceberStatus, all under waAvisoTrava. A message is stored before it is answered, and its id
 * in the log is what makes a redelivery harmless to repeat. A storage or reading failure stops the
 * walk and returns false, so the notice can be delivered again; malformed content is passed over
 * instead.
 */
#include "whatsapp/whatsapp_webhook.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <map>
#include <mutex>

#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "data/dados.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_custos.hpp"
#include "whatsapp/whatsapp_graph.hpp"
#include "whatsapp/whatsapp_registro.hpp"
#include "whatsapp/whatsapp_respostas.hpp"

TravaOrdenada waAvisoTrava{posto::avisoRecebido, "waAvisoTrava"};

namespace {
// Members of the wrong type read as absent: nothing decoded from a notice may throw.
const json& obj(const json& j, const char* k) {
  // The static empty object outlives the call, so lookups can be chained through missing levels
  // without a null check.
  static const json vazio = json::object();
  if (!j.is_object()) return vazio;
  auto it = j.find(k);
  return it != j.end() && it->is_object() ? *it : vazio;
}
const json& lista(const json& j, const char* k) {
  static const json vazia = json::array();
  if (!j.is_object()) return vazia;
  auto it = j.find(k);
  return it != j.end() && it->is_array() ? *it : vazia;
}
// Needed beside obj, which returns an empty object both for a missing member and for one that is
// really empty.
bool tem(const json& j, const char* k) { return j.is_object() && j.contains(k) && j[k].is_object(); }

// Invalid UTF-8 becomes U+FFFD, so that one bad byte does not cost the whole notice.
std::string utf8Reparado(std::string_view s) {
  if (utf8Valido(s)) return std::string(s);
  std::string r;
  for (size_t i = 0; i < s.size();) {
    size_t n = sequenciaUTF8(s, i);
    if (n == 0) {
      r += "\xEF\xBF\xBD";
      ++i;
    } else {
      r.append(s.substr(i, n));
      i += n;
    }
  }
  return r;
}

constexpr const char* semRepasse = "(mensagem que o WhatsApp não repassa, como enquete ou mensagem temporária)";

// The message-log record of an incoming message, and its payload.
ojson registroDe(const json& m, const std::string& nome, std::string& payload) {
  // The payload is filled for button and interactive answers only; for other types it stays as the
  // caller passed it.
  std::string tipo = waCampo(m, "type");
  ojson r = {{"tel", waCampo(m, "from")}, {"dir", "in"}, {"em", waHoraDe(waCampo(m, "timestamp"))}, {"tipo", tipo}};
  if (!nome.empty()) r["nome"] = nome;
  if (std::string ctx = waCampo(obj(m, "context"), "id"); !ctx.empty()) r["ctx"] = ctx;
  if (tipo == "text") {
    r["texto"] = waCampo(obj(m, "text"), "body");
  } else if (tipo == "image" || tipo == "audio" || tipo == "video" || tipo == "document" || tipo == "sticker") {
    if (tem(m, tipo.c_str())) {
      const json& md = obj(m, tipo.c_str());
      ojson midia = {{"id", waCampo(md, "id")}, {"mime", waCampo(md, "mime_type")}};
      if (std::string f = waCampo(md, "filename"); !f.empty()) midia["nome"] = f;
      r["midia"] = midia;
      if (std::string leg = waCampo(md, "caption"); !leg.empty()) r["texto"] = leg;
    }
  } else if (tipo == "button") {
    r["texto"] = waCampo(obj(m, "button"), "text");
    payload = waCampo(obj(m, "button"), "payload");
  } else if (tipo == "interactive") {
    const json& i = obj(m, "interactive");
    const json& botao = obj(i, "button_reply");
    // An interactive answer carries a button or a list choice; a button without an id counts as
    // absent and the list is read.
    const json& escolha = waCampo(botao, "id").empty() ? obj(i, "list_reply") : botao;
    r["texto"] = waCampo(escolha, "title");
    payload = waCampo(escolha, "id");
  } else if (tipo == "location") {
    if (tem(m, "location")) {
      const json& l = obj(m, "location");
      double lat = 0, lon = 0;
      membroTolerante(l, "latitude", lat);
      membroTolerante(l, "longitude", lon);
      r["texto"] = aparado(waCampo(l, "name") + " " + waCampo(l, "address"));
      r["local"] = ojson::array({lat, lon});
    }
  } else if (tipo == "unsupported") {
    r["texto"] = semRepasse;
  } else {
    // Types not handled above still leave a trace in the log: "contacts" is stored as
    // "(contacts)".
    r["texto"] = "(" + tipo + ")";
  }
  if (!payload.empty()) r["payload"] = payload;
  return r;
}

// The message log already holds the message: the relay delivered it again. Nothing when the data
// cannot be read.
std::optional<bool> jaRecebida(const std::string& id) {
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  if (auto c = bancoCarregar(*b); !c) return std::nullopt;
  auto c = b->colecoes.find("wa");
  return c != b->colecoes.end() && c->second.contains(id);
}

// The empty result for an unknown status tells waReceberStatus to leave the record's state alone.
std::string stDe(std::string_view status) {
  if (status == "sent") return "enviada";
  if (status == "delivered") return "entregue";
  if (status == "read") return "lida";
  if (status == "failed") return "falhou";
  return "";
}
}  // namespace

std::string waErroTexto(int64_t codigo, const std::string& titulo, const std::string& /*mensagem*/,
                        const std::string& detalhes) {
  switch (codigo) {
    case 131026: return "Este número não recebe mensagens do WhatsApp.";
    case 131042: return "Problema no pagamento da conta do WhatsApp Business (confira no painel da Meta).";
    case 131047: return "Passaram mais de 24 h da última mensagem do paciente: use um modelo aprovado.";
    case 131049: return "A Meta segurou esta mensagem para não cansar o paciente com propaganda (tente mais tarde).";
    case 131050: return "O paciente pediu para não receber propaganda deste número.";
  }
  // Other codes are built from Meta's own words: code 1, title "X" and details "Y" end in "(1): X
  // (Y)". The mensagem argument is not used.
  std::string t = titulo;
  if (!detalhes.empty()) t += " (" + detalhes + ")";
  return fmt::format("O WhatsApp não entregou ({}): {}", codigo, t);
}

std::string waHoraDe(const std::string& timestamp) {
  int64_t s = 0;
  auto [fim, ec] = std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), s);
  // The whole text must be a number: "12a", an empty text and a value too large for 64 bits all
  // fall back to the current time. "1700000000" is 2023-11-14T22:13:20 in UTC, written here in
  // local time.
  if (ec != std::errc() || fim != timestamp.data() + timestamp.size() || s <= 0) return waAgoraTxt();
  DataHora d = localDe(relogio::Instante(std::chrono::seconds(s)));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", d.ano, d.mes, d.dia, d.hora, d.minuto, d.segundo);
}

bool waReceberMsg(const std::string& nome, const waConfig& c, const json& m) {
  std::string id = waCampo(m, "id"), de = waCampo(m, "from");
  // True means "done with it": a message without an id or sender would be just as unusable when
  // delivered again.
  if (id.empty() || de.empty()) return true;
  auto ja = jaRecebida(id);
  // With the log unreadable a repeat cannot be told from a new message, so it is neither stored
  // nor answered now.
  if (!ja) return false;
  if (*ja) return true;
  std::string tipo = waCampo(m, "type");
  // A reaction changes the record of the message it refers to and gets no record of its own. A
  // redelivered one is therefore applied again, writing the same emoji. An empty emoji overwrites
  // the earlier one.
  if (tipo == "reaction") {
    if (tem(m, "reaction")) {
      const json& r = obj(m, "reaction");
      std::string emoji = waCampo(r, "emoji");
      waAlterarReg("wa", waCampo(r, "message_id"), false, [&](ojson& reg) {
        reg["reacao"] = emoji;
        return true;
      });
    }
    return true;
  }
  std::string payload;
  ojson reg = registroDe(m, nome, payload);
  // without its record a redelivery would be answered again: the notice comes back instead
  if (!waRegistrar(id, reg)) return false;
  std::string texto = reg.contains("texto") ? reg["texto"].get<std::string>() : "";
  waResponderMsg({.de = de, .id = id, .tipo = tipo, .texto = texto, .payload = payload,
                  .ctx = waCampo(obj(m, "context"), "id")},
                 nome, c);
  return true;
}

void waReceberStatus(const json& s) {
  std::string id = waCampo(s, "id"), st = stDe(waCampo(s, "status"));
  // The charge is handled before the state is checked, so a billable status with an unknown state
  // is still counted.
  if (tem(s, "pricing")) {
    const json& p = obj(s, "pricing");
    bool cobrada = false;
    membroTolerante(p, "billable", cobrada);
    if (cobrada && !id.empty()) waContarCusto(id, waCampo(p, "category"));
  }
  if (st.empty() || id.empty()) return;
  std::string erro;
  // Only the first error of the list is kept, and the text stays empty when a failure brings none.
  if (st == "falhou" && !lista(s, "errors").empty()) {
    const json& e = lista(s, "errors")[0];
    int64_t codigo = 0;
    membroTolerante(e, "code", codigo);
    erro = waErroTexto(codigo, waCampo(e, "title"), waCampo(e, "message"), waCampo(obj(e, "error_data"), "details"));
  }
  // waStMudar decides whether the new state applies to the record; its answer is passed on as the
  // result of the change.
  waAlterarReg("wa", id, false, [&](ojson& r) { return waStMudar(r, st, erro); });
}

bool waProcessar(const std::string& /*pasta*/, std::string_view texto, const waConfig& c) {
  std::lock_guard g(waAvisoTrava);
  auto j = jsonDecodificar(utf8Reparado(texto));
  // Text that is not a JSON object counts as processed, since the same text would fail again on
  // each delivery.
  if (!j || !j->is_object()) return true;
  for (const auto& entrada : lista(*j, "entry"))
    for (const auto& mudanca : lista(entrada, "changes")) {
      const json& v = obj(mudanca, "value");
      std::string pid = waCampo(obj(v, "metadata"), "phone_number_id");
      // In central mode the id must match the fixed one exactly; otherwise a change without an id
      // is accepted as well as one for the configured PhoneID.
      bool nossa = c.central() ? pid == "tavik-central" : pid.empty() || pid == c.PhoneID;
      if (!nossa) continue;
      std::map<std::string, std::string> nomes;
      // Names come in a separate list, matched to messages by wa_id; a sender not listed there is
      // processed with an empty name.
      for (const auto& ct : lista(v, "contacts")) nomes[waCampo(ct, "wa_id")] = waCampo(obj(ct, "profile"), "name");
      for (const auto& m : lista(v, "messages")) {
        auto n = nomes.find(waCampo(m, "from"));
        // Leaves the remaining messages and this change's statuses for the redelivery. If the
        // second of three messages fails, the next delivery skips the first, already in the log,
        // and resumes at the second.
        if (!waReceberMsg(n == nomes.end() ? "" : n->second, c, m)) return false;
      }
      for (const auto& s : lista(v, "statuses")) waReceberStatus(s);
    }
  return true;
}
