/*
 * Builds the message JSON from a waEnvio, posts it, and writes it to the message log under the id
 * Meta returned. A clinic on the shared number without its own credentials is handed to the hook
 * instead, before anything is built. wfSitModelos is separate: it tells the queue beforehand
 * whether a template is held up, and waMandar does not consult it.
 */
#include "whatsapp/whatsapp_mandar.hpp"

#include <set>

#include "base/texto.hpp"
#include "whatsapp/whatsapp_envio.hpp"
#include "whatsapp/whatsapp_modelos.hpp"
#include "whatsapp/whatsapp_registro.hpp"
#include "whatsapp/whatsapp_texto.hpp"

namespace {
// The templates whose approval the queue checks before sending them.
const std::set<std::string> wfModelosConferidos = {
    "tavik_lembrete_amanha",        "tavik_lembrete_amanha_resp", "tavik_encaminhamento_agendado",
    "tavik_encaminhamento_concluido", "tavik_posoperatorio",      "tavik_posoperatorio_resp",
    "tavik_avaliacao",              "tavik_encaminhamento_recebido"};
}  // namespace

Resultado<std::string> waMandar(const waConfig& c, const waEnvio& e) {
  // With both PhoneID and Token present, even a Central configuration goes on to send from its own
  // number.
  if (c.Central && (c.PhoneID.empty() || c.Token.empty())) {
    if (waGancho::mandarCentral) return waGancho::mandarCentral(c, e);
    return falha(TipoErro::entrada, textoSoAvisosCentral);
  }
  std::string para = waDigitos(e.para);
  // 12 digits are the country code, the area code and an 8-digit number.
  if (para.size() < 12) return falha(TipoErro::entrada, "Telefone incompleto (precisa de DDD).");
  ojson m = {{"messaging_product", "whatsapp"}, {"recipient_type", "individual"}, {"to", para}};
  std::string logado;
  const waModeloDef* def = nullptr;
  if (!e.modelo.empty()) {
    def = waModeloDe(e.modelo);
    if (!def) return falha(TipoErro::entrada, "modelo desconhecido: " + e.modelo);
    std::vector<std::string> valores;
    ojson parametros = ojson::array();
    for (const auto& p : e.params) {
      // The same cleaned value goes to Meta and to the log, so the logged text is built from what
      // was sent.
      valores.push_back(waParam(p));
      parametros.push_back({{"type", "text"}, {"text", valores.back()}});
    }
    ojson componentes = ojson::array({{{"type", "body"}, {"parameters", parametros}}});
    // The button index is the position in e.payload, sent as text; a different order would give
    // the patient's tap the wrong payload.
    for (size_t i = 0; i < e.payload.size(); ++i)
      componentes.push_back({{"type", "button"},
                             {"sub_type", "quick_reply"},
                             {"index", std::to_string(i)},
                             {"parameters", ojson::array({{{"type", "payload"}, {"payload", e.payload[i]}}})}});
    m["type"] = "template";
    m["template"] = {{"name", e.modelo}, {"language", {{"code", c.Idioma}}}, {"components", componentes}};
    logado = def->montar(valores);
  } else {
    if (aparar(e.texto).empty()) return falha(TipoErro::entrada, "mensagem vazia");
    m["type"] = "text";
    m["text"] = {{"body", e.texto}, {"preview_url", false}};
    logado = e.texto;
  }
  auto r = waPost("/messages", "application/json", jsonCompacto(m), c);
  if (!r) return std::unexpected(r.error());
  std::string id;
  if (auto j = jsonDecodificar(*r); j && j->is_object() && j->contains("messages") && (*j)["messages"].is_array() &&
                                    !(*j)["messages"].empty())
    membroTolerante((*j)["messages"][0], "id", id);
  // The post itself succeeded, so the message may have gone out; the kind "incerto" keeps this
  // apart from a plain failure.
  if (id.empty()) return falha(TipoErro::incerto, "O WhatsApp não confirmou o envio.");
  ojson reg = {{"tel", para}, {"dir", "out"}, {"texto", logado}, {"st", "enviada"}, {"tipo", e.tipo}};
  // Optional members are written only when they have a value, so a reader must expect them to be
  // absent.
  if (def) reg["modelo"] = e.modelo;
  if (def && !def->botoes.empty()) reg["botoes"] = def->botoes;
  if (!e.pid.empty()) reg["pid"] = e.pid;
  if (!e.appt.empty()) reg["appt"] = e.appt;
  if (!e.ref.empty()) reg["ref"] = e.ref;
  waRegistrar(id, reg);
  return id;
}

std::string wfSitModelos::motivo(const std::string& nome, const waConfig& c) {
  // Without the account id the list cannot be asked for, so the template is not held back.
  if (!wfModelosConferidos.contains(nome) || c.WABA.empty()) return "";
  if (!lido_) {
    // Set before the read, so a failed read is not repeated for each message of the run.
    lido_ = true;
    if (auto l = waModelosSituacao(c)) {
      status_.emplace();
      for (const auto& s : *l) (*status_)[s.Nome] = s.Status;
    }
  }
  // without Meta's answer the message goes and Meta decides
  if (!status_) return "";
  // A template missing from Meta's list gets an empty status, which is worded below as not created
  // yet.
  std::string st = status_->contains(nome) ? status_->at(nome) : "";
  if (st == "APPROVED") return "";
  const waModeloDef* def = waModeloDe(nome);
  std::string r = "O modelo \"" + (def ? def->rotulo : nome) + "\" ";
  if (st.empty())
    r += "ainda não existe na Meta: clique em Preparar de novo em Configurações → WhatsApp.";
  else if (st == "PENDING")
    r += "ainda está em análise na Meta (leva de minutos a um dia).";
  else if (st == "REJECTED")
    r += "foi recusado pela Meta (veja em Configurações → WhatsApp).";
  else
    r += "não está liberado na Meta (" + st + ").";
  r += nome.starts_with("tavik_lembrete_amanha") ? " Até lá, quem tem consulta antes das 9h fica sem o lembrete na véspera."
                                                 : " Até lá, esta mensagem não sai.";
  return r;
}
