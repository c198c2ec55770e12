/*
 * Talks to the Tavik service about the shared WhatsApp number and keeps this computer's
 * configuration in step with it. The routes read the state, switch the number on or off and accept
 * new terms; they reach the service through wcServico, which adds the account token and turns
 * refusals with a reason into errors carrying that reason. Configuration changes are made under
 * WaConfigTravada, reading the file again inside the lock, and no service call happens while it is
 * held. A separate group of functions reads a patient's consent from the loaded data and tells
 * whether a number may be written to.
 */
#include "whatsapp/whatsapp_central.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <mutex>

#include "base/base64.hpp"
#include "base/resposta.hpp"
#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "data/dados.hpp"
#include "network/rede.hpp"
#include "base/telefone.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_graph.hpp"
#include "whatsapp/whatsapp_ler.hpp"
#include "whatsapp/whatsapp_rotas.hpp"

namespace {
using namespace std::chrono_literals;

constexpr size_t limiteResposta = size_t(4) << 20;
constexpr const char* textoNaoLigado = "O WhatsApp do Tavik não está ligado neste computador.";

// The patient's "waPref"."tavik" object; null when absent. False when the record does not decode.
bool prefTavik(const Banco& b, const std::string& pid, json& tavik, json* registro = nullptr) {
  // True with tavik null means a readable record without a consent, so callers must still test for
  // an object. An unknown patient, or a waPref or tavik that is neither null nor an object, gives
  // false. registro is filled only on success.
  if (pid.empty()) return false;
  auto ps = b.colecoes.find("patients");
  if (ps == b.colecoes.end()) return false;
  auto it = ps->second.find(pid);
  if (it == ps->second.end()) return false;
  auto r = waLerReg(it->second);
  if (!r) return false;
  tavik = nullptr;
  if (auto p = r->find("waPref"); p != r->end() && !p->is_null()) {
    if (!p->is_object()) return false;
    if (auto t = p->find("tavik"); t != p->end() && !t->is_null()) {
      if (!t->is_object()) return false;
      tavik = *t;
    }
  }
  if (registro) *registro = std::move(*r);
  return true;
}

// Absent and null both pass, and texto below turns both into an empty text; only a value of
// another type is refused.
bool ehTexto(const json& j, const char* k) { return !j.contains(k) || j[k].is_string() || j[k].is_null(); }
std::string texto(const json& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The refusal of the service without a reason, when the call failed that way.
const errServico* recusaSemMotivo(const Erro& e) {
  // Both places are checked because wcServico moves a service reason into the error's motivo. What
  // remains is a bare HTTP status, which the routes below interpret themselves.
  const errServico* s = erroComo<errServico>(e);
  return s && s->motivo.empty() && e.motivo.empty() ? s : nullptr;
}

// Answers 200 even when the service fails, with the local fields and the failure in "erro", so the
// page can still show what this computer knows. The short 8 s limit bounds how long that takes.
void estado(const std::string& pasta, Resposta& res) {
  waConfig c = waLer(pasta);
  ojson r = {{"aqui", c.central()}, {"proprio", c.apiPronto()}};
  json srv;
  if (auto e = wcServico("GET", "/api/whatsapp/central", std::nullopt, &srv, 8s); !e) {
    r["erro"] = e.error().msg;
  } else if (srv.is_object()) {
    // The service's fields are copied over the local ones, a same-named one replacing it; its
    // registered key is held back and used only for the comparison below.
    for (const auto& [k, v] : srv.items())
      if (k != "chave") r[k] = v;
    std::string chave = texto(srv, "chave");
    if (c.Central && !chave.empty()) {
      auto privada = waChave(c);
      // The empty failure only stands for "no private key"; in that case no comparison is made and
      // outroComputador stays absent.
      auto publica = privada ? waChavePublica(*privada) : Resultado<std::string>(falha(""));
      if (publica && *publica != chave) r["outroComputador"] = true;
    }
  }
  jsonResp(res, 200, r);
}

// Works in three steps: prepare the key under the lock, register its public half with the service
// without the lock, then lock again and save. A refusal by the service returns before the save, so
// the switch is not turned on here.
void ligar(const std::string& pasta, Pedido& p, Resposta& res) {
  auto j = wcCorpo(p, 4096);
  if (!j || !ehTexto(*j, "clinica") || !ehTexto(*j, "tel") || !ehTexto(*j, "termo") ||
      (j->contains("aceite") && !(*j)["aceite"].is_boolean()))
    return jsonResp(res, 400, json{{"erro", "pedido inválido"}});
  if (papel() == "estacao")
    return jsonResp(res, 403, json{{"erro", "Ligue o WhatsApp do Tavik na base da rede da clínica: é ela que manda "
                                            "os avisos e recebe as respostas."}});
  std::string chaveCif;
  Resultado<std::string> publica = falha("");
  {
    // This scope ends before the service call, which may take 20 s, so other users of the
    // configuration do not wait for the network.
    WaConfigTravada t;
    waConfig c = waLer(pasta);
    if (c.apiPronto())
      return jsonResp(res, 409, json{{"erro", "Este Tavik usa o WhatsApp da própria clínica (API oficial). "
                                              "Desligue-o antes de ligar o WhatsApp do Tavik."}});
    auto privada = waChave(c);
    publica = privada ? waChavePublica(*privada) : falha(privada.error());
    // Taken after waChave and written back in the second lock, so the configuration saved holds
    // the key whose public half was registered, even if the file changed in between.
    chaveCif = c.ChaveCif;
  }
  if (!publica)
    return jsonResp(res, 500, json{{"erro", "não consegui criar a chave deste computador: " + publica.error().msg}});
  ojson corpo = {{"clinica", texto(*j, "clinica")},
                 {"tel", texto(*j, "tel")},
                 {"aceite", j->value("aceite", false)},
                 {"termo", texto(*j, "termo")},
                 {"chave", *publica}};
  json srv;
  if (auto e = wcServico("PUT", "/api/whatsapp/central", corpo, &srv, 20s); !e)
    return jsonResp(res, 400, json{{"erro", e.error().msg}});
  {
    WaConfigTravada t;
    // Read again rather than reusing the first copy, which would overwrite whatever was saved
    // during the call.
    waConfig c = waLer(pasta);
    const std::string servidor = nuvemServidor();
    // the notices already fetched count only for the same hook at the same service
    if (c.Gancho != "central" || c.GanchoSrv != servidor) c.Desde = 0;
    c.Central = true;
    c.ChaveCif = chaveCif;
    c.Gancho = "central";
    c.GanchoSrv = servidor;
    if (auto g = waGravar(pasta, c); !g) return jsonResp(res, 500, json{{"erro", g.error().msg}});
  }
  // Runs after the lock is released and the new configuration is on disk; the hook may be unset,
  // hence the test.
  if (waGancho::receberAcordar) waGancho::receberAcordar();
  ojson r = srv.is_object() ? ojson(srv) : ojson::object();
  r["ok"] = true;
  jsonResp(res, 200, r);
}

// Only a 403 or 401 without a reason stops here with the configuration untouched. Any other
// failure, such as no network, still switches this computer off and answers 200 with "aviso"
// asking to try again later.
void desligar(const std::string& pasta, Resposta& res) {
  auto e = wcServico("DELETE", "/api/whatsapp/central", std::nullopt, nullptr, 20s);
  if (!e) {
    if (const errServico* s = recusaSemMotivo(e.error()); s && s->status == 403)
      return jsonResp(res, 403, json{{"erro", "Só o titular da conta desliga o WhatsApp do Tavik, num computador."}});
    else if (s && s->status == 401)
      return jsonResp(res, 401, json{{"erro", e.error().msg}});
  }
  {
    WaConfigTravada t;
    waConfig c = waLer(pasta);
    if (c.Central) {
      c.Central = false;
      c.Desde = 0;
    }
    // A hook of another kind is left as it is; only the shared number's own is cleared.
    if (c.Gancho == "central") c.Gancho.clear(), c.GanchoSrv.clear();
    if (auto g = waGravar(pasta, c); !g) return jsonResp(res, 500, json{{"erro", g.error().msg}});
  }
  if (waGancho::receberAcordar) waGancho::receberAcordar();
  ojson r = {{"ok", true}};
  if (!e)
    r["aviso"] = "Desligado neste computador. O serviço do Tavik não respondeu agora: abra esta tela de novo com "
                 "internet para desligar lá também.";
  jsonResp(res, 200, r);
}

void termos(const std::string& pasta, Pedido& p, Resposta& res) {
  auto j = wcCorpo(p, 1024);
  // Compared as JSON values, so "true" as text or the number 1 is refused instead of raising a
  // type error.
  if (!j || !ehTexto(*j, "termo") || j->value("aceite", json(false)) != json(true))
    return jsonResp(res, 400, json{{"erro", "Para mandar documentos, marque que leu e aceita os termos atualizados."}});
  if (!waLer(pasta).central()) return jsonResp(res, 409, json{{"erro", textoNaoLigado}});
  json srv;
  auto e = wcServico("POST", "/api/whatsapp/central/termos", ojson{{"novosTermos", true}, {"termo", texto(*j, "termo")}},
                     &srv, 20s);
  if (e) return jsonResp(res, 200, srv);
  // A bare 404 or 405 is read as a service that does not have this route yet, and gets its own
  // sentence.
  if (const errServico* s = recusaSemMotivo(e.error()); s && (s->status == 404 || s->status == 405))
    return jsonResp(res, 400, json{{"erro", "O serviço do Tavik ainda não foi atualizado para os documentos; tente "
                                            "mais tarde."}});
  jsonResp(res, 400, json{{"erro", e.error().msg}});
}
}  // namespace

Erro waCentralErro(std::string msg, std::string motivo) {
  Erro e(std::move(msg));
  e.motivo = std::move(motivo);
  return e;
}

// Without a token nothing is sent and the reason is "desligado", one of wcMotivosFinais. On
// failure resposta is left untouched. The status is copied into the new error so callers can still
// tell refusals apart.
Resultado<void> wcServico(std::string_view metodo, std::string_view caminho, const std::optional<ojson>& corpo,
                          json* resposta, std::chrono::milliseconds tempo) {
  std::string token = contaTokenAgora();
  if (token.empty())
    return falha(waCentralErro("Entre na sua conta do Tavik (Configurações → Conta) para usar o WhatsApp do Tavik.",
                               "desligado"));
  json lido;
  auto r = nuvemAPIGrande(metodo, caminho, token, corpo, tempo, &lido, limiteResposta);
  if (!r) {
    const errServico* s = erroComo<errServico>(r.error());
    if (s && !s->motivo.empty()) {
      Erro e = waCentralErro(s->mensagem, s->motivo);
      e.status = s->status;
      e.tipo = r.error().tipo;
      return falha(std::move(e));
    }
    return r;
  }
  if (resposta) *resposta = std::move(lido);
  return {};
}

std::string wcSimTrava(const Banco& b, const std::string& pid, std::string_view numero) {
  json t;
  if (!prefTavik(b, pid, t)) return "o WhatsApp do Tavik só manda para paciente com o sim registrado na aba Dados";
  // The object test must come first: value() throws on the null that prefTavik leaves when there
  // is no consent.
  if (!t.is_object() || t.value("sim", json()) != json(true))
    return "sem o sim do paciente para os avisos pelo WhatsApp do Tavik (aba Dados)";
  auto tel = t.find("tel");
  // The stored number is compared as it stands with chaveTel(numero), so it must have been saved
  // in the form chaveTel gives.
  if (tel == t.end() || !tel->is_string() || tel->get<std::string>().empty() ||
      tel->get<std::string>() != chaveTel(numero))
    return "o sim aos avisos pelo WhatsApp do Tavik foi dado para outro número";
  return "";
}

std::string wcSimTravaDoc(const Banco& b, const std::string& pid, std::string_view numero) {
  if (std::string m = wcSimTrava(b, pid, numero); !m.empty()) return m;
  json t;
  // The result can be ignored: wcSimTrava has just read the same record successfully under the
  // caller's lock.
  prefTavik(b, pid, t);
  auto v = t.find("v");
  // A missing v counts as the older consent: absent or 1 is refused, 2 passes.
  if (v == t.end() || !v->is_number() || v->get<double>() < 2)
    return "o sim aos avisos pelo WhatsApp do Tavik foi dado antes de incluir os documentos: pergunte de novo com a "
           "frase nova e marque Sim (aba Dados)";
  return "";
}

std::string wcSimConferir(const std::string& pid, std::string_view numero) {
  auto b = bancoAberto();
  // The lock is taken before loading and held through the check, as wcSimTrava requires; a load
  // failure is returned as the refusal text, so it also blocks the send.
  std::lock_guard g(b->trava);
  if (auto c = bancoCarregar(*b); !c) return c.error().msg;
  return wcSimTrava(*b, pid, numero);
}

// A result does not mean consent was given: "sim" is checked only for its type, and wcSimTrava is
// what decides. A wrong type in any field read gives nothing rather than a partial record.
std::optional<wcPacSim> wcPrefPacSim(const Banco& b, const std::string& pid) {
  json t, r;
  if (!prefTavik(b, pid, t, &r) || !ehTexto(r, "nome")) return std::nullopt;
  if (t.is_null()) t = json::object();
  for (const char* k : {"em", "tel", "por"})
    if (!ehTexto(t, k)) return std::nullopt;
  if ((t.contains("sim") && !t["sim"].is_boolean() && !t["sim"].is_null()) ||
      (t.contains("v") && !t["v"].is_number_integer() && !t["v"].is_null()))
    return std::nullopt;
  wcPacSim s;
  s.nome = texto(r, "nome");
  s.v = t.contains("v") && t["v"].is_number_integer() ? t["v"].get<long long>() : 0;
  // s.v keeps the recorded version while the copy for the service is raised to at least 1: with no
  // v stored, s.v is 0 and "v" goes out as 1.
  s.sim = {{"em", texto(t, "em")}, {"v", std::max<long long>(s.v, 1)}, {"tel", texto(t, "tel")}, {"por", texto(t, "por")}};
  return s;
}

std::string cap1(std::string_view s) {
  if (s.empty()) return "";
  int32_t i = 0, n = int32_t(s.size());
  UChar32 c = 0;
  // Moves i past the whole first character, not one byte: in "ção" i becomes 2, giving "Ç" plus
  // "ão". Malformed UTF-8 gives a negative c and the text returns unchanged.
  U8_NEXT(s.data(), i, n, c);
  if (c < 0) return std::string(s);
  std::string primeira;
  // The root locale keeps the result independent of the system's language; under Turkish rules "i"
  // would become a dotted capital.
  icu::UnicodeString(c).toUpper(icu::Locale::getRoot()).toUTF8String(primeira);
  return primeira + std::string(s.substr(size_t(i)));
}

void whatsappRotasCentral(Roteador& r, const std::string& pasta) {
  // pasta is captured by copy because the handlers run after this function has returned.
  r.registrar("GET /whatsapp/central", [pasta](Pedido&, Resposta& res) { estado(pasta, res); });
  r.registrar("POST /whatsapp/central", [pasta](Pedido& p, Resposta& res) { ligar(pasta, p, res); });
  r.registrar("DELETE /whatsapp/central", [pasta](Pedido&, Resposta& res) { desligar(pasta, res); });
  r.registrar("POST /whatsapp/central/termos", [pasta](Pedido& p, Resposta& res) { termos(pasta, p, res); });
}

std::optional<json> wcCorpo(Pedido& p, size_t limite) {
  auto c = p.corpo(limite);
  if (!c) return std::nullopt;
  auto j = jsonDecodificar(*c);
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}
