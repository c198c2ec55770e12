/*
 * Sends messages through Meta's Graph API by way of one authenticated POST, waPost, which the text
 * sender and the PDF sender share. Each sender checks the phone number first, builds a JSON body,
 * posts it to "/messages" and reports success only when the answer carries a message id, under
 * which it then writes the log record. A PDF takes two POSTs, because the upload has to yield the
 * media id that the message refers to. waTraduz turns an error answer into a sentence for the user
 * and keeps the status and code beside it. Nothing is remembered between calls.
 */
#include "whatsapp/whatsapp_envio.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include "base/json.hpp"
#include "base/texto.hpp"
#include "whatsapp/whatsapp_graph.hpp"
#include "whatsapp/whatsapp_registro.hpp"
#include "whatsapp/whatsapp_texto.hpp"

namespace {
constexpr size_t limiteResposta = 1u << 20;
// For a POST that succeeded but whose answer holds no message id: the message may have left, so
// the senders return it as incerto and not as a refusal.
constexpr const char* semConfirmacao = "O WhatsApp não confirmou o envio.";
// Serves the log record alone. The request carries just the template's name and its two
// parameters, so this wording has to be kept in step with the approved template by hand.
constexpr const char* corpoDocumento =
    "Olá, {{1}}! Segue {{2}}. Qualquer dúvida, é só responder esta mensagem.";

// The separator must not occur inside the PDF, which is copied into the form unescaped; 16 random
// bytes, written as 32 hex digits after the prefix, make a clash practically impossible.
std::string boundary() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();  // no randomness: nothing safe to do
  std::string r = "tavik-";
  for (unsigned char c : b) r += fmt::format("{:02x}", c);
  return r;
}

// The first message id of a Graph answer; empty when there is none.
std::string idDaMensagem(std::string_view resposta) {
  auto j = jsonDecodificar(resposta);
  if (!j || !j->is_object()) return "";
  auto m = j->find("messages");
  // The order of these tests matters: the first element may be looked at only once the value is
  // known to be a non-empty array.
  if (m == j->end() || !m->is_array() || m->empty() || !(*m)[0].is_object()) return "";
  std::string id;
  membroTolerante((*m)[0], "id", id);
  return id;
}

ojson inicioMensagem(const std::string& para) {
  return {{"messaging_product", "whatsapp"}, {"recipient_type", "individual"}, {"to", para}};
}
}  // namespace

// Works on any body: one that is not JSON, or has no "error" object, leaves the code at 0 and the
// message empty, so status 502 gives "WhatsApp respondeu 502". With message "A", code 5 and
// details "B", the default case gives "WhatsApp recusou (5): A (B)".
Erro waTraduz(long status, std::string_view resposta) {
  std::string msg, detalhes;
  long long codigo = 0;
  if (auto j = jsonDecodificar(resposta); j && j->is_object())
    if (auto e = j->find("error"); e != j->end() && e->is_object()) {
      membroTolerante(*e, "message", msg);
      membroTolerante(*e, "code", codigo);
      if (auto d = e->find("error_data"); d != e->end()) membroTolerante(*d, "details", detalhes);
    }
  if (!detalhes.empty()) msg += " (" + detalhes + ")";
  std::string texto;
  // Codes that call for the same action by the user share a sentence. Meta's own wording is shown
  // just for the temporary block and for codes not listed here.
  switch (codigo) {
    case 190:
      texto = "O token do WhatsApp Business venceu ou é inválido. Gere um token permanente e salve de novo em "
              "Configurações → WhatsApp.";
      break;
    case 131047:
      texto = "O paciente não conversou com você nas últimas 24 h; fora desse prazo a Meta só entrega mensagens "
              "de modelo aprovado. Cadastre o modelo em Configurações → WhatsApp.";
      break;
    case 131026:
    case 131030:
      texto = "Este número não recebe mensagens do WhatsApp (confira o telefone do paciente).";
      break;
    case 368:
    case 131031:
      texto = "A Meta bloqueou temporariamente o envio por esta conta: " + msg;
      break;
    case 80007:
    case 130429:
    case 131056:
      texto = "Muitos envios em pouco tempo. Espere alguns minutos e tente de novo.";
      break;
    case 132000:
      texto = "O modelo de mensagem precisa ter exatamente 2 variáveis no texto ({{1}} nome e {{2}} documento) e "
              "um PDF no cabeçalho.";
      break;
    case 132001:
      texto = "O modelo de mensagem não existe ou ainda não foi aprovado neste idioma. Confira o nome em "
              "Configurações → WhatsApp.";
      break;
    default:
      texto = msg.empty() ? fmt::format("WhatsApp respondeu {}", status)
                          : fmt::format("WhatsApp recusou ({}): {}", codigo, msg);
  }
  // Meta answered: whatever it said, the outcome is known
  Erro e(TipoErro::geral, texto);
  e.status = int(status);
  // Code 0 means none was read, and codigo then stays unset so that callers can tell the
  // difference.
  if (codigo) e.codigo = std::to_string(codigo);
  return e;
}

Resultado<std::string> waPost(std::string_view caminho, const std::string& tipo, std::string corpo,
                              const waConfig& c) {
  // Stops the shared number before a request is built, so both senders below are covered without a
  // check of their own.
  if (c.central()) return falha(TipoErro::entrada, textoSoAvisosCentral);
  PedidoHTTP p = waPedido("POST", waBase(c) + "/" + c.PhoneID + std::string(caminho));
  p.cabecalhos = {{"Authorization", "Bearer " + c.Token}, {"Content-Type", tipo}};
  p.corpo = std::move(corpo);
  return waPedir(std::move(p), limiteResposta);
}

Resultado<std::string> waTexto(const std::string& tel, const std::string& texto, const waConfig& c) {
  std::string para = waDigitos(tel);
  // A full Brazilian number has at least 12 digits: 55, a two-digit area code and eight more. A
  // shorter one is refused before anything goes out.
  if (para.size() < 12) return falha(TipoErro::entrada, "Telefone incompleto (precisa de DDD).");
  ojson corpo = inicioMensagem(para);
  corpo["type"] = "text";
  corpo["text"] = {{"body", texto}, {"preview_url", false}};
  auto r = waPost("/messages", "application/json", jsonCompacto(corpo), c);
  if (!r) return std::unexpected(r.error());
  std::string id = idDaMensagem(*r);
  if (id.empty()) return falha(TipoErro::incerto, semConfirmacao);
  // Recorded only now because the log is keyed by Meta's id; a refused or unconfirmed text leaves
  // no record from here.
  waRegistrar(id, {{"tel", para}, {"dir", "out"}, {"texto", texto}, {"st", "enviada"}, {"tipo", "texto"}});
  return id;
}

Resultado<std::string> waEnviar(const std::string& tel, const std::string& arquivo, const std::string& nome,
                                const std::string& descricao, const waConfig& c, const std::string& legenda,
                                const std::string& pdf) {
  std::string para = waDigitos(tel);
  if (para.size() < 12) return falha(TipoErro::entrada, "Telefone do paciente incompleto (precisa de DDD).");
  // The cleaned name is used in the upload, in the message and in the log record, so the three
  // agree apart from accents.
  std::string doc = nomeSeguro(arquivo);

  std::string b = boundary();
  std::string form;
  auto campo = [&](const char* n, const char* v) {
    form += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", b, n, v);
  };
  campo("messaging_product", "whatsapp");
  campo("type", "application/pdf");
  // Accents are dropped here because this name sits in a multipart header; the name the patient
  // sees is the accented one sent in the JSON below.
  form += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\n"
                      "Content-Type: application/pdf\r\n\r\n",
                      b, semAcento(doc));
  form += pdf;
  form += "\r\n--" + b + "--\r\n";
  auto up = waPost("/media", "multipart/form-data; boundary=" + b, std::move(form), c);
  if (!up) return std::unexpected(up.error());
  std::string midia;
  if (auto j = jsonDecodificar(*up)) membroTolerante(*j, "id", midia);
  // Without a media id there is nothing for the message to point to, so the second POST is not
  // made.
  if (midia.empty()) return falha(TipoErro::incerto, "O WhatsApp não aceitou o PDF.");

  std::string quem = nome.empty() ? "tudo bem" : nome;
  std::string oque = descricao.empty() ? "o documento" : descricao;
  ojson corpo = inicioMensagem(para);
  // With a template the PDF goes in the header and the two texts fill {{1}} and {{2}} by position,
  // so their order must not change. The caption is not used on this path.
  if (!c.Modelo.empty()) {
    corpo["type"] = "template";
    corpo["template"] = {
        {"name", c.Modelo},
        {"language", {{"code", c.Idioma}}},
        {"components",
         ojson::array({{{"type", "header"},
                        {"parameters", ojson::array({{{"type", "document"},
                                                      {"document", {{"id", midia}, {"filename", doc}}}}})}},
                       {{"type", "body"},
                        {"parameters", ojson::array({{{"type", "text"}, {"text", waParam(quem)}},
                                                     {{"type", "text"}, {"text", waParam(oque)}}})}}})}};
  } else {
    corpo["type"] = "document";
    ojson d = {{"id", midia}, {"filename", doc}};
    if (!legenda.empty()) d["caption"] = legenda;
    corpo["document"] = d;
  }
  auto r = waPost("/messages", "application/json", jsonCompacto(corpo), c);
  if (!r) return std::unexpected(r.error());
  std::string id = idDaMensagem(*r);
  if (id.empty()) return falha(TipoErro::incerto, semConfirmacao);

  // The record mirrors what was sent: the filled-in template text, or the caption when there is
  // one. A document without either is logged without "texto".
  ojson reg = {{"tel", para}, {"dir", "out"}, {"st", "enviada"}, {"tipo", "documento"}, {"doc", doc}};
  if (!c.Modelo.empty()) {
    reg["modelo"] = c.Modelo;
    reg["texto"] = montar(corpoDocumento, {waParam(quem), waParam(oque)});
  } else if (!legenda.empty()) {
    reg["texto"] = legenda;
  }
  waRegistrar(id, reg);
  return id;
}
