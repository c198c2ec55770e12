/*
 * Sends confirmations, reminders, instalment notices, booking links, invoices and documents to
 * patients through the shared number. Each of these paths checks the patient's consent, builds a
 * JSON body, posts it with enviar and passes the returned id to registrar, so a refused or failed
 * send gets no message record. Where a function here takes the store's lock, it copies what it
 * needs and lets go before the network call. The two routes parse requests and turn failures into
 * status codes, and whatsappCentralGanchos has to run before the waGancho slots it fills are used.
 */
#include "whatsapp/whatsapp_central_envio.hpp"

#include <mutex>
#include <regex>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "data/dados.hpp"
#include "whatsapp/whatsapp_central.hpp"
#include "whatsapp/whatsapp_envio.hpp"
#include "whatsapp/whatsapp_envio_rotas.hpp"
#include "whatsapp/whatsapp_ler.hpp"
#include "whatsapp/whatsapp_lgpd.hpp"
#include "whatsapp/whatsapp_prazo.hpp"
#include "whatsapp/whatsapp_registro.hpp"
#include "whatsapp/whatsapp_respostas.hpp"
#include "whatsapp/whatsapp_rotas.hpp"
#include "whatsapp/whatsapp_texto.hpp"

namespace {
using namespace std::chrono_literals;

// 2,097,152 bytes, compared with the raw PDF. Base64 turns 3 bytes into 4 characters, so the body
// can carry about 2.8 million characters for a PDF at the limit.
constexpr size_t limitePdf = size_t(2) << 20;
constexpr const char* textoNaoLigado = "O WhatsApp do Tavik não está ligado neste computador.";
// These labels go into the log record and not into the body sent to the service, so a change here
// alters what the log says was offered, not the message itself.
const ojson botoesConfirmar = ojson::array({"Confirmo", "Preciso remarcar", "Não quero receber"});
const ojson botoesSair = ojson::array({"Não quero receber"});

// Checks the shape alone (four, two and two digits), not whether the day exists in the calendar.
bool dia(const std::string& s) {
  static const std::regex f(R"(^\d{4}-\d\d-\d\d$)");
  return std::regex_match(s, f);
}
bool hora(const std::string& s) {
  static const std::regex f(R"(^\d\d:\d\d$)");
  return std::regex_match(s, f);
}

// A missing member and one of another type both read as "", so callers need a single test for
// empty.
std::string texto(const json& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The stored record k/id; null when absent. The caller holds b.trava with the data loaded.
const std::string* registroDe(const Banco& b, const char* k, const std::string& id) {
  auto c = b.colecoes.find(k);
  if (c == b.colecoes.end()) return nullptr;
  auto it = c->second.find(id);
  // The pointer aims into the map itself, so it must be used before the lock is released or the
  // collection changes.
  return it == c->second.end() ? nullptr : &it->second;
}

// The first blank-separated word of the name.
std::string primeiroNome(std::string_view nome) {
  size_t i = nome.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return "";
  size_t f = nome.find_first_of(" \t\r\n", i);
  // With "  Ana Souza", i is 2 and f is 5, so three characters are taken: "Ana". With a single
  // word f is npos, which as a length means the rest of the text.
  return std::string(nome.substr(i, f == std::string_view::npos ? f : f - i));
}

// The patient's name; empty when the record is missing. The caller holds b.trava, data loaded.
std::string nomeDe(const Banco& b, const std::string& pid) {
  const std::string* p = registroDe(b, "patients", pid);
  auto r = p ? waLerReg(*p) : std::nullopt;
  return r ? waTxt(*r, "nome") : "";
}

// Sends the body; the service's {"id", "texto", "modelo"}. A send without an id counts as
// uncertain: the service may have sent it.
Resultado<json> enviar(ojson corpo, std::chrono::milliseconds tempo) {
  json r;
  if (auto e = wcServico("POST", "/api/whatsapp/central/enviar", corpo, &r, tempo); !e) return falha(e.error());
  // The id is required because registrar uses it as the key of the log record.
  if (!r.is_object() || texto(r, "id").empty())
    return falha(TipoErro::incerto, "o serviço do Tavik não devolveu o id da mensagem");
  return r;
}

// The log record of a sent notice, under the service's id.
std::string registrar(const json& r, const std::string& para, ojson campos, const ojson& botoes) {
  std::string id = texto(r, "id");
  ojson reg = {{"st", "enviada"}, {"dir", "out"}, {"central", true}, {"tel", waDigitos(para)},
               {"texto", texto(r, "texto")}, {"modelo", texto(r, "modelo")}};
  // The caller's fields are laid over the common ones, so a key present in both takes the caller's
  // value.
  for (auto& [k, v] : campos.items()) reg[k] = v;
  reg["botoes"] = botoes;
  waRegistrar(id, reg);
  return id;
}

std::string aviso(const std::string& recusa, const char* fim) { return cap1(recusa) + fim; }

// Fills a wcToquePedido from the body and hands it to wcToque. A member that is missing or null
// keeps its default, but one of the wrong type refuses the request with 400. Any failure of
// wcToque answers 502, a consent refusal included; "motivo" travels beside the text.
void toque(const std::string& pasta, Pedido& p, Resposta& res) {
  auto j = wcCorpo(p, 4096);
  wcToquePedido t;
  bool ok = j.has_value();
  if (ok) {
    // Each pair joins a JSON key to the member it fills. The first is written as std::pair because
    // it fixes the element type for the braces that follow.
    for (auto [k, d] : {std::pair{"tipo", &t.tipo}, {"pid", &t.pid}, {"para", &t.para}, {"appt", &t.appt},
                        {"profissional", &t.profissional}, {"ref", &t.ref}, {"vence", &t.vence}}) {
      auto it = j->find(k);
      if (it == j->end() || it->is_null()) continue;
      if (!it->is_string()) ok = false; else *d = it->get<std::string>();
    }
    // Whole numbers are required: 3 is accepted, while 3.0 and "3" refuse the request.
    for (auto [k, d] : {std::pair{"parcN", &t.parcN}, {"parcDe", &t.parcDe}, {"centavos", &t.centavos}}) {
      auto it = j->find(k);
      if (it == j->end() || it->is_null()) continue;
      if (!it->is_number_integer()) ok = false; else *d = it->get<long long>();
    }
  }
  // Only the patient is demanded here; wcToque checks the fields that depend on the type of
  // notice.
  if (!ok || t.pid.empty()) return jsonResp(res, 400, json{{"erro", "pedido inválido"}});
  if (!waLer(pasta).central()) return jsonResp(res, 409, json{{"erro", textoNaoLigado}, {"motivo", "desligado"}});
  auto r = wcToque(t);
  if (!r) return jsonResp(res, 502, json{{"erro", r.error().msg}, {"motivo", r.error().motivo}});
  jsonResp(res, 200, *r);
}

void link(const std::string& pasta, Pedido& p, Resposta& res) {
  auto j = wcCorpo(p, 4096);
  if (!j) return jsonResp(res, 400, json{{"erro", "pedido inválido"}});
  // The link may come as a full address or as the bare code: text ending in "/a/abc12" is cut to
  // "abc12", and text without "/a/" goes as it came.
  std::string para = texto(*j, "para"), pid = texto(*j, "pid"), lnk = texto(*j, "link");
  if (!waLer(pasta).central()) return jsonResp(res, 409, json{{"erro", textoNaoLigado}});
  if (std::string m = wcSimConferir(pid, para); !m.empty()) return jsonResp(res, 409, json{{"erro", cap1(m) + "."}});
  // only the booking code travels: the service builds the address itself
  if (size_t a = lnk.find("/a/"); a != std::string::npos) lnk = lnk.substr(a + 3);
  // The name is a courtesy: when the data does not load it stays empty and the link is still sent.
  // The block releases the lock before a POST that may take 30 seconds.
  std::string nome;
  {
    auto b = bancoAberto();
    std::lock_guard g(b->trava);
    if (bancoCarregar(*b)) nome = nomeDe(*b, pid);
  }
  auto r = enviar({{"modelo", "agendamento"}, {"para", waDigitos(para)}, {"paciente", primeiroNome(nome)},
                   {"ref", "agl|" + pid}, {"link", lnk}},
                  30s);
  if (!r) return jsonResp(res, 502, json{{"erro", r.error().msg}, {"motivo", r.error().motivo}});
  std::string id = registrar(*r, para, {{"tipo", "agendamento"}, {"pid", pid}},
                             ojson::array({"Marcar horário", "Não quero receber"}));
  jsonResp(res, 200, ojson{{"ok", true}, {"id", id}});
}
}  // namespace

// Other characters are dropped, not replaced, so "orç 12/7" becomes "or127". The "|" stays because
// references use it to join their parts.
std::string wcLimpar(std::string_view ref) {
  std::string r;
  for (char c : ref)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '|' ||
        c == ':' || c == '.' || c == '-')
      r += c;
  return r;
}

Resultado<std::string> waMandarCentral(const waEnvio& e) {
  // An empty template name means free text, which is refused here. Otherwise e.modelo only tells
  // how to read the parameters below; the template sent is the one wcModeloDoTipo gives for
  // e.tipo.
  if (e.modelo.empty()) return falha(TipoErro::entrada, textoSoAvisosCentral);
  auto modelo = wcModeloDoTipo.find(e.tipo);
  if (modelo == wcModeloDoTipo.end())
    return falha(waCentralErro("no WhatsApp do Tavik, este tipo de mensagem não sai sozinho (só confirmação e lembrete)",
                               "fora"));
  std::string nome;
  {
    auto b = bancoAberto();
    std::lock_guard g(b->trava);
    if (auto c = bancoCarregar(*b); !c) return falha(c.error());
    // Consent and name are read under one hold of the lock, so both come from the same state of
    // the data.
    if (std::string m = wcSimTrava(*b, e.pid, e.para); !m.empty()) return falha(TipoErro::entrada, m);
    nome = nomeDe(*b, e.pid);
  }
  std::string profissional = e.params.size() >= 2 ? e.params[1] : "";
  // For a template ending in "_resp" the parameter may hold more than the professional: in
  // "Consulta com Dra. Ana" the match is at 8, and the text from 13 on, "Dra. Ana", is kept.
  // Without " com " it is used whole.
  if (e.modelo.ends_with("_resp"))
    if (size_t i = profissional.find(" com "); i != std::string::npos) profissional = profissional.substr(i + 5);
  // All three are needed even when e.chave supplies the reference, since "quando" and "consulta"
  // are built from them.
  if (e.data.empty() || e.hora.empty() || e.appt.empty()) return falha(TipoErro::entrada, "aviso sem a consulta");
  // Day and time are part of the fallback reference, so repeating a notice gives the same one and
  // moving the appointment gives another.
  std::string ref = e.chave.empty() ? e.tipo + "|" + e.appt + "|" + e.data + "|" + e.hora : e.chave;
  auto r = enviar({{"modelo", modelo->second}, {"para", waDigitos(e.para)}, {"paciente", primeiroNome(nome)},
                   {"profissional", profissional}, {"quando", e.data + "T" + e.hora}, {"consulta", e.appt},
                   {"ref", ref}},
                  60s);
  if (!r) return falha(r.error());
  return registrar(*r, e.para, {{"tipo", e.tipo}, {"pid", e.pid}, {"appt", e.appt}},
                   modelo->second == "confirmacao" ? botoesConfirmar : botoesSair);
}

Resultado<std::string> waNotaCentral(const std::string& para, const std::string& pid, const std::string& nome,
                                     const std::string& ref, const std::string& emitida, const std::string& pdf) {
  if (std::string m = wcSimConferir(pid, para); !m.empty())
    return falha(TipoErro::entrada, aviso(m, ". Use Abrir no WhatsApp."));
  if (pdf.size() > limitePdf) return falha(TipoErro::entrada, "O PDF da nota passa de 2 MB: use Abrir no WhatsApp.");
  // An issue date that is not in the year-month-day shape, an empty one included, is replaced by
  // today's.
  auto r = enviar({{"modelo", "nota"}, {"para", waDigitos(para)}, {"paciente", primeiroNome(nome)},
                   {"ref", "nota|" + ref}, {"emitida", dia(emitida) ? emitida : waDiaTexto(agora())},
                   {"pdf", base64Codificar(pdf)}},
                  90s);
  if (!r) return falha(r.error());
  return registrar(*r, para, {{"tipo", "documento"}, {"doc", "Nota fiscal.pdf"}, {"pid", pid}}, botoesSair);
}

// Refuses in order: kind of document, consent, the limits on automatic sending, size, then
// reference. The PDF is encoded only after these have passed.
Resultado<std::string> waDocCentral(const std::string& para, const std::string& pid, const std::string& nome,
                                    const std::string& doc, bool automatico, const std::string& ref,
                                    const std::string& pdf) {
  // Must have a label for each kind in wcDocsAceitos, because the result of find is used without a
  // test when the message is recorded. A new kind has to enter both.
  static const std::map<std::string, std::string, std::less<>> rotulos = {
      {"orcamento", "Orçamento.pdf"}, {"termo", "Termo de consentimento.pdf"}, {"exame", "Pedido de exame.pdf"}};
  if (!wcDocsAceitos.contains(doc))
    return falha(TipoErro::entrada, "Pelo WhatsApp do Tavik saem só orçamento, termo de consentimento e pedido de "
                                    "exame. Receita, atestado e declaração vão pelo WhatsApp da clínica: use Abrir no "
                                    "WhatsApp.");
  std::string recusa;
  {
    auto b = bancoAberto();
    std::lock_guard g(b->trava);
    if (auto c = bancoCarregar(*b); !c) return falha(c.error());
    recusa = wcSimTravaDoc(*b, pid, para);
    // These two limits, one on the number and one on the patient's preference, apply to automatic
    // sending alone; a document sent by hand needs just the consent checked above.
    if (recusa.empty() && automatico) {
      std::string m = waNumSemAutoTrava(*b, para);
      if (m.empty()) {
        const std::string* p = registroDe(*b, "patients", pid);
        auto pref = p ? waPrefPacDe(*p) : std::nullopt;
        if (pref && pref->consNao) m = "o paciente não aceita receber documentos pelo WhatsApp (aba Dados)";
      }
      if (!m.empty()) return falha(waCentralErro("Envio automático: " + m + ".", "semAuto"));
    }
  }
  if (!recusa.empty()) return falha(TipoErro::entrada, aviso(recusa, ". Use Abrir no WhatsApp."));
  if (pdf.size() > limitePdf) return falha(TipoErro::entrada, "O PDF passa de 2 MB: use Abrir no WhatsApp.");
  // Cleaning comes before the cut, so the 100 characters are all plain ASCII and no accented
  // letter can be split. A reference with nothing left is refused, as such documents would
  // otherwise share the bare "doc|".
  std::string limpa = wcLimpar(ref).substr(0, 100);
  if (limpa.empty()) return falha(TipoErro::entrada, "documento sem identificação");
  auto r = enviar({{"modelo", "documento"}, {"para", waDigitos(para)}, {"paciente", primeiroNome(nome)},
                   {"doc", doc}, {"ref", "doc|" + limpa}, {"pdf", base64Codificar(pdf)}},
                  90s);
  if (!r) return falha(r.error());
  return registrar(*r, para, {{"tipo", "documento"}, {"doc", rotulos.find(doc)->second}, {"pid", pid}}, botoesSair);
}

// Checks consent and copies the appointment under the lock, then builds the body and the log
// fields side by side according to the type. A type other than "parcela" or "confirmacao" is
// refused before anything is sent.
Resultado<ojson> wcToque(const wcToquePedido& t) {
  std::string recusa, data, horaTxt, status;
  std::optional<wcPacSim> sim;
  {
    auto b = bancoAberto();
    std::lock_guard g(b->trava);
    if (auto c = bancoCarregar(*b); !c) return falha(c.error());
    recusa = wcSimTrava(*b, t.pid, t.para);
    sim = wcPrefPacSim(*b, t.pid);
    // Makes an absent sim a refusal, which is what allows sim to be dereferenced once recusa has
    // been found empty.
    if (!sim && recusa.empty()) recusa = "o WhatsApp do Tavik só manda para paciente com o sim registrado na aba Dados";
    if (recusa.empty() && t.tipo == "confirmacao") {
      const std::string* reg = registroDe(*b, "appts", t.appt);
      auto a = reg ? waLerReg(*reg) : std::nullopt;
      // The appointment must belong to the patient whose consent was checked; a mismatch is
      // reported as not found.
      if (!a || waTxt(*a, "pid") != t.pid)
        recusa = "consulta não encontrada";
      else
        data = waTxt(*a, "date"), horaTxt = waTxt(*a, "time"), status = waTxt(*a, "status");
    }
  }
  if (!recusa.empty()) return falha(waCentralErro(cap1(recusa) + ".", "semSim"));
  ojson corpo = {{"para", waDigitos(t.para)}, {"paciente", primeiroNome(sim->nome)}, {"sim", sim->sim}};
  ojson campos = {{"pid", t.pid}};
  const ojson* botoes = &botoesSair;
  if (t.tipo == "parcela") {
    // Consent with v equal to 2 still permits a confirmation but not an instalment notice.
    if (sim->v < 3)
      return falha(waCentralErro("O sim do paciente foi dado à frase que não cita os avisos de pagamento: pergunte de "
                                 "novo com a frase da aba Dados e marque Sim.",
                                 "semSim"));
    // For patient "p1" and reference "orc 7/2" the final reference is "parc|p1|orc72".
    std::string limpa = wcLimpar(t.ref).substr(0, 80);
    if (limpa.empty() || !dia(t.vence))
      return falha(TipoErro::entrada, "parcela sem identificação ou vencimento");
    corpo["modelo"] = "parcela";
    corpo["ref"] = "parc|" + wcLimpar(t.pid) + "|" + limpa;
    corpo["parcN"] = t.parcN;
    corpo["parcDe"] = t.parcDe;
    corpo["centavos"] = t.centavos;
    corpo["vence"] = t.vence;
    // The log files this under "cobranca", although the template is called "parcela".
    campos["tipo"] = "cobranca";
  } else if (t.tipo == "confirmacao") {
    // Day and time come from the stored appointment, not from the request, and must be well formed
    // because they make up "quando" and the reference.
    if (!dia(data) || !hora(horaTxt)) return falha(TipoErro::entrada, "consulta sem dia ou hora");
    // An appointment without a status counts as still scheduled.
    if (!status.empty() && status != "agendado")
      return falha(waCentralErro("Esta consulta não está mais para confirmar.", "fora"));
    corpo["modelo"] = "confirmacao";
    corpo["profissional"] = t.profissional;
    corpo["quando"] = data + "T" + horaTxt;
    corpo["consulta"] = t.appt;
    corpo["ref"] = "conf|" + t.appt + "|" + data + "|" + horaTxt;
    campos["tipo"] = "confirmacao";
    campos["appt"] = t.appt;
    botoes = &botoesConfirmar;
  } else {
    return falha(TipoErro::entrada, textoSoAvisosCentral);
  }
  auto r = enviar(std::move(corpo), 60s);
  if (!r) return falha(r.error());
  std::string id = registrar(*r, t.para, campos, *botoes);
  return ojson{{"ok", true}, {"id", id}, {"texto", texto(*r, "texto")}};
}

// Answers other than "sim" and "remarcar" are ignored. The wording comes from the service, which
// receives just the id, the number and the answer.
void wcResponder(const std::string& id, const std::string& para, const std::string& resposta) {
  if (id.empty() || (resposta != "sim" && resposta != "remarcar")) return;
  json r;
  auto e = wcServico("POST", "/api/whatsapp/central/responder", ojson{{"id", id}, {"para", para}, {"resposta", resposta}},
                     &r, 30s);
  if (!e) return logar("whatsapp do tavik: resposta automática: {}", e.error().msg);
  // The key is the given id with a prefix, so the answer is recorded even if the service returns
  // no id; its text is then whatever came, or empty.
  waRegistrar("tavik-resp-" + id, {{"st", "enviada"}, {"dir", "out"}, {"central", true}, {"tel", waDigitos(para)},
                                   {"texto", r.is_object() ? texto(r, "texto") : ""}, {"tipo", "resposta"}});
}

void whatsappRotasCentralEnvio(Roteador& r, const std::string& pasta) {
  // The handlers hold their own copy of the folder, since they run after this function has
  // returned.
  r.registrar("POST /whatsapp/central/toque", [pasta](Pedido& p, Resposta& res) { toque(pasta, p, res); });
  r.registrar("POST /whatsapp/central/link", [pasta](Pedido& p, Resposta& res) { link(pasta, p, res); });
}

void whatsappCentralGanchos() {
  // The slot also passes the settings, which waMandarCentral does not take, hence the wrapper.
  waGancho::mandarCentral = [](const waConfig&, const waEnvio& e) { return waMandarCentral(e); };
  waGancho::docCentral = waDocCentral;
  waGancho::notaCentral = waNotaCentral;
  waGancho::wcResponder = wcResponder;
  waGancho::centralRotas = [](Roteador& r, const std::string& pasta) {
    whatsappRotasCentral(r, pasta);
    whatsappRotasCentralEnvio(r, pasta);
  };
}
