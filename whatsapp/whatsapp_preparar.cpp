/*
 * Prepares an account's WhatsApp step by step and registers the routes for it. waPreparar works on
 * a copy of the settings: it checks the number, finds the business account, creates templates and
 * sets up the receiving of replies, adding one waPasso for each step tried. waSalvarPrep then
 * merges what was found into the settings as they are on disk by then, since the requests run
 * without WaConfigTravada held.
 */
#include "whatsapp/whatsapp_preparar.hpp"

#include "whatsapp/whatsapp_fila_rotas.hpp"

#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "plataforma/segredos.hpp"
#include "whatsapp/whatsapp_conversa.hpp"
#include "whatsapp/whatsapp_custos.hpp"
#include "whatsapp/whatsapp_graph.hpp"
#include "whatsapp/whatsapp_texto.hpp"
#include "whatsapp/whatsapp_liberado.hpp"
#include "whatsapp/whatsapp_modelos.hpp"
#include "whatsapp/whatsapp_receber.hpp"
#include "whatsapp/whatsapp_rotas.hpp"

namespace {
using namespace std::chrono_literals;

constexpr const char* receber = "Receber respostas";

// Calls waCriarModelo directly, so the 12-hour wait of waCriarFaltantes does not apply and each
// preparation tries every missing template again. A refused template is noted and the rest go on;
// the step is ok only when none failed.
waPasso passoModelos(const waConfig& c) {
  const char* titulo = "Modelos de mensagem";
  auto lista = waModelosSituacao(c);
  if (!lista) return {titulo, false, lista.error().msg};
  int criados = 0;
  std::string falhas;
  for (const auto& s : *lista) {
    if (!s.Status.empty()) continue;
    // Not tested for null because the names in the list come from the catalogue itself.
    const waModeloDef* m = waModeloDe(s.Nome);
    if (auto r = waCriarModelo(c, *m); !r)
      falhas += (falhas.empty() ? "" : "; ") + m->rotulo + ": " + r.error().msg;
    else
      ++criados;
  }
  std::string msg = criados ? std::to_string(criados) + " criados agora; a Meta aprova em minutos a um dia"
                            : "todos já existiam";
  if (!falhas.empty()) msg += ". Não deu: " + falhas;
  return {titulo, falhas.empty(), msg};
}

// The vendor's relay as the app's webhook; fills Gancho and GanchoSrv on success.
waPasso passoReceber(waConfig& c) {
  std::string conta = contaTokenAgora();
  if (conta.empty())
    return {receber, false, "Entre na sua conta do Tavik (Configurações → Conta) para receber as respostas dos pacientes."};
  auto privada = waChave(c);
  if (!privada) return {receber, false, privada.error().msg};
  auto publica = waChavePublica(*privada);
  if (!publica) return {receber, false, publica.error().msg};
  json g;
  // The relay comes first: its answer holds the path and the verification token that the webhook
  // registration below needs.
  if (auto r = nuvemAPIGrande("PUT", "/api/whatsapp/gancho", conta,
                              ojson{{"segredo", c.segredoApp()}, {"chave", *publica}}, 30s, &g, 4u << 20);
      !r)
    return {receber, false, "Serviço do Tavik: " + r.error().msg};
  std::string caminho = waCampo(g, "caminho"), servidor = nuvemServidor();
  // Meta calls callback_url with verify_token while registering, so the relay must already know
  // both.
  waForm assinatura = {{"object", "whatsapp_business_account"}, {"callback_url", servidor + caminho},
                       {"verify_token", waCampo(g, "verificar")}, {"fields", "messages"},
                       {"include_values", "true"}, {"access_token", c.tokenApp()}};
  // The subscription belongs to the app, so the app's token goes in the form and the token
  // argument is empty.
  if (auto r = waGraph("POST", "/" + codificarURL(c.AppID) + "/subscriptions", "", assinatura, c); !r)
    return {receber, false, "Cadastro do webhook: " + r.error().msg};
  // Registering the webhook is not enough: the business account must also be subscribed to the app
  // for its messages to arrive.
  if (auto r = waGraph("POST", "/" + codificarURL(c.WABA) + "/subscribed_apps", c.Token, std::monostate{}, c); !r)
    return {receber, false, "Ligar o aplicativo à conta: " + r.error().msg};
  // Set only after both registrations, so a failure leaves the previous address in the settings.
  c.Gancho = caminho;
  c.GanchoSrv = servidor;
  return {receber, true, "As respostas chegam ao Tavik em segundos"};
}

void preparar(const std::string& pasta, Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  // An unreadable body counts as an empty object, and the preparation runs with the stored
  // settings.
  json corpo = jsonDecodificar(p.inicioDoCorpo(4096)).value_or(json::object());
  if (!waLiberado(15s, waLer(pasta)))
    return jsonResp(r, 403, json{{"erro", "O WhatsApp integrado chega numa próxima versão do Tavik. Por enquanto, o "
                                          "Tavik abre a conversa com a mensagem pronta."}});
  {
    // This block must close before waPreparar, which takes WaConfigTravada itself. An empty field
    // keeps the stored value, so the page need not send the secret again.
    WaConfigTravada trava;
    waConfig c = waLer(pasta);
    if (std::string app = waDigitos(waCampo(corpo, "appId")); !app.empty()) c.AppID = app;
    if (std::string segredo = aparado(waCampo(corpo, "segredo")); !segredo.empty()) {
      auto selado = guardarSegredo(segredo);
      if (!selado) return jsonResp(r, 500, json{{"erro", selado.error().msg}});
      c.SegredoCif = *selado;
    }
    if (auto g = waGravar(pasta, c); !g) return jsonResp(r, 500, json{{"erro", g.error().msg}});
  }
  waPreparacao prep = waPreparar(pasta);
  // No steps means nothing was tried because the settings lack something. A step that failed still
  // answers 200, with its own ok set to false.
  if (prep.erro && prep.passos.empty()) return jsonResp(r, 400, json{{"erro", prep.erro->msg}});
  ojson passos = ojson::array();
  for (const auto& s : prep.passos) passos.push_back(waPassoJSON(s));
  jsonResp(r, 200, ojson{{"passos", passos}});
}

void modelos(const std::string& pasta, Pedido&, Resposta& r) {
  waConfig c = waLer(pasta);
  // Incomplete settings are not an error here: the page gets an empty list.
  if (!c.apiPronto() || c.WABA.empty()) return jsonResp(r, 200, json{{"modelos", json::array()}});
  auto lista = waModelosSituacao(c);
  if (!lista) return jsonResp(r, 502, json{{"erro", lista.error().msg}});
  // Opening the page also creates what is missing, within the 12-hour limit per template.
  waCriarFaltantes(*lista, c);
  ojson l = ojson::array();
  for (const auto& s : *lista) l.push_back(waModeloSitJSON(s));
  jsonResp(r, 200, ojson{{"modelos", l}});
}
}  // namespace

ojson waPassoJSON(const waPasso& p) { return {{"passo", p.Passo}, {"ok", p.OK}, {"msg", p.Msg}}; }

// Reads the settings again and copies only the fields the preparation finds, so what was saved
// during the requests is not overwritten by the older copy.
Resultado<void> waSalvarPrep(const std::string& pasta, const waConfig& preparado) {
  WaConfigTravada trava;
  waConfig c = waLer(pasta);
  c.WABA = preparado.WABA;
  c.Numero = preparado.Numero;
  c.NomeVerif = preparado.NomeVerif;
  if (!preparado.ChaveCif.empty()) c.ChaveCif = preparado.ChaveCif;
  if (!preparado.Gancho.empty()) {
    // Another path or server starts with Desde at 0; preparing again with the same pair keeps it.
    if (c.Gancho != preparado.Gancho || c.GanchoSrv != preparado.GanchoSrv) c.Desde = 0;
    c.Gancho = preparado.Gancho;
    c.GanchoSrv = preparado.GanchoSrv;
  }
  return waGravar(pasta, c);
}

waPreparacao waPreparar(const std::string& pasta) {
  waConfig c;
  {
    WaConfigTravada trava;
    c = waLer(pasta);
  }
  if (c.PhoneID.empty() || c.Token.empty()) return {{}, Erro("Preencha a identificação do número e o token.")};
  if (c.AppID.empty() || c.segredoApp().empty())
    return {{}, Erro("Preencha a identificação do aplicativo e a chave secreta do aplicativo.")};

  waPreparacao r;
  auto numero = waGraph("GET", "/" + codificarURL(c.PhoneID) + "?fields=display_phone_number,verified_name,quality_rating",
                        c.Token, std::monostate{}, c);
  // The later steps depend on this number and token, so the preparation ends here and nothing is
  // saved.
  if (!numero) {
    r.passos.push_back({"Número", false, numero.error().msg});
    return r;
  }
  json n = jsonDecodificar(*numero).value_or(json::object());
  c.Numero = waCampo(n, "display_phone_number");
  c.NomeVerif = waCampo(n, "verified_name");
  r.passos.push_back({"Número", true, aparado(c.Numero + " · " + c.NomeVerif)});

  auto waba = waAcharWABA(c);
  if (!waba) {
    r.passos.push_back({"Conta do WhatsApp Business", false, waba.error().msg});
    // The number and verified name already found are kept even though the account was not.
    if (auto s = waSalvarPrep(pasta, c); !s) r.erro = s.error();
    return r;
  }
  c.WABA = *waba;
  r.passos.push_back({"Conta do WhatsApp Business", true, c.WABA});
  r.passos.push_back(passoModelos(c));
  // Runs even if the templates failed, so replies can still be set up. It fills Gancho and
  // GanchoSrv in c, so it must come before waSalvarPrep.
  r.passos.push_back(passoReceber(c));

  bool tudo = std::all_of(r.passos.begin(), r.passos.end(), [](const waPasso& p) { return p.OK; });
  // The receiver is woken only once the new settings are written, and only if every step went
  // well; the hook may be unset, hence the test.
  if (auto s = waSalvarPrep(pasta, c); !s)
    r.erro = s.error();
  else if (tudo && waGancho::receberAcordar)
    waGancho::receberAcordar();
  return r;
}

// Sets the waGancho hooks before the receiving starts. The lambdas hold their own copy of pasta
// because they outlive this call.
void whatsappRotasConversa(Roteador& r, const std::string& pasta) {
  waGancho::recebendo = [pasta] { return waRecebendo(waLer(pasta)); };
  waGancho::erroReceber = waErroReceber;
  waGancho::ultimoAviso = waUltimoAviso;
  waGancho::receberAcordar = waReceberAcordar;
  waGancho::alarmeIA = [] {
    auto a = waAlarmeIAPendente();
    // Goes through text to turn the pending alarm into a json value; with none pending the result
    // is JSON null.
    return a ? json::parse(a->dump()) : json(nullptr);
  };
  waIniciarRecebimento(pasta);
  r.registrar("/whatsapp/preparar", [pasta](Pedido& p, Resposta& res) { preparar(pasta, p, res); });
  r.registrar("/whatsapp/modelos", [pasta](Pedido& p, Resposta& res) { modelos(pasta, p, res); });
  whatsappRotasMidia(r, pasta);
  whatsappRotasFila(r, pasta);
}
