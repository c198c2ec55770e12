/*
 * Reports the WhatsApp setup to the page, saves the clinic's own connection and registers the
 * WhatsApp routes. The state answer joins the stored settings with what other parts supply through
 * the waGancho functions, which may be unset. Saving checks the request, merges it into the
 * settings under a lock, and only then drops the hook at the service and wakes the receiver.
 */
#include "whatsapp/whatsapp_rotas.hpp"

#include <regex>

#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"
#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "plataforma/abrir.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_texto.hpp"
#include "whatsapp/whatsapp_envio_rotas.hpp"
#include "whatsapp/whatsapp_liberado.hpp"
#include "whatsapp/whatsapp_preparar.hpp"

namespace {
using namespace std::chrono_literals;

constexpr size_t limiteConfig = 64u << 10;

// Calling an empty std::function throws, so a part that did not fill its hook gives the default
// instead.
template <class T>
T ou(const std::function<T()>& f, T padrao) {
  return f ? f() : padrao;
}

void estado(const std::string& pasta, Pedido&, Resposta& r) {
  waConfig c = waLer(pasta);
  ojson j;
  j["api"] = c.apiPronto();
  j["phoneId"] = c.PhoneID;
  j["modelo"] = c.Modelo;
  j["idioma"] = c.Idioma;
  j["versao"] = c.Versao;
  j["appId"] = c.AppID;
  j["waba"] = c.WABA;
  j["numero"] = c.Numero;
  j["nomeVerif"] = c.NomeVerif;
  // the token itself never leaves the program
  j["tokenFim"] = c.Token.size() >= 5 ? c.Token.substr(c.Token.size() - 4) : "";
  j["app"] = temWhatsAppApp();
  j["segredo"] = !c.SegredoCif.empty();
  j["recebendo"] = ou<bool>(waGancho::recebendo, false);
  j["erroReceber"] = ou<std::string>(waGancho::erroReceber, "");
  j["ultimoAviso"] = ou<json>(waGancho::ultimoAviso, nullptr);
  j["conta"] = !contaTokenAgora().empty();
  j["semResposta"] = c.SemResposta;
  j["qrRetirado"] = c.QRRetirado;
  j["apiPronto"] = c.apiPronto();
  j["tokenIlegivel"] = c.tokenIlegivel();
  j["alarmeIA"] = ou<json>(waGancho::alarmeIA, nullptr);
  j["liberado"] = waLiberado(4s, c);
  j["avisos"] = ou<json>(waGancho::avisos, nullptr);
  j["central"] = c.central();
  jsonResp(r, 200, j);
}

// The vendor forgets the relay hook of the account's notices; best effort, not waited for.
void tirarGancho() {
  // The token is copied into the task, which may run after this function has returned. Without an
  // account token the service is not called.
  std::string token = contaTokenAgora();
  if (token.empty()) return;
  emSegundoPlano("whatsapp: gancho", [token](std::stop_token) {
    if (auto e = nuvemAPIGrande("DELETE", "/api/whatsapp/gancho", token, std::nullopt, 20s, nullptr, 4u << 20); !e)
      logar("whatsapp: não consegui desligar o gancho no serviço: {}", e.error().msg);
  });
}

void config(const std::string& pasta, Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  waConfig pedido;
  auto corpo = p.corpo(limiteConfig);
  auto j = corpo ? jsonDecodificar(*corpo) : std::nullopt;
  if (!j || !waConfigDe(*j, pedido)) return jsonResp(r, 400, json{{"erro", "configuração inválida"}});

  std::string phone = waDigitos(pedido.PhoneID);
  std::string token = aparado(pedido.Token);
  // An empty token keeps the stored one and "-" erases it, so a phone with an empty token still
  // counts as connecting. Erasing either one skips the release check below.
  bool conectar = !phone.empty() && token != "-";
  if (conectar && !waLiberado(15s, waLer(pasta)))
    return jsonResp(r, 403, json{{"erro", "O WhatsApp integrado chega numa próxima versão do Tavik. Por enquanto, "
                                          "o Tavik abre a conversa com a mensagem pronta."}});

  waConfig novo;
  bool tirar = false;
  {
    WaConfigTravada trava;
    // Read again under the lock, as the settings may have changed since the check above.
    waConfig atual = waLer(pasta);
    if (atual.Central && conectar)
      return jsonResp(r, 409, json{{"erro", "Este Tavik usa o WhatsApp do Tavik. Desligue-o antes de conectar o "
                                            "WhatsApp da própria clínica."}});
    // Starting from the stored settings keeps the fields this request does not set, such as AppID
    // and WABA.
    novo = atual;
    novo.PhoneID = phone;
    if (!token.empty()) novo.Token = token;
    // Token and TokenCif are cleared together, or one of them would outlive the disconnection.
    if (token == "-" || phone.empty()) novo.Token.clear(), novo.TokenCif.clear();
    novo.Modelo = aparado(pedido.Modelo);
    if (std::string idioma = aparado(pedido.Idioma); !idioma.empty()) novo.Idioma = idioma;
    static const std::regex versao(R"(v\d{1,2}\.\d)");
    // "v20.0" is taken; "20.0" or "v20" leaves the stored version in place.
    if (std::regex_match(pedido.Versao, versao)) novo.Versao = pedido.Versao;
    novo.SemResposta = pedido.SemResposta;
    // Without a token the connection is over, so the hook's fields and Desde are reset too. tirar
    // remembers that there was a hook, since novo no longer shows it.
    if (novo.Token.empty()) {
      tirar = !atual.Gancho.empty();
      novo.Gancho.clear();
      novo.GanchoSrv.clear();
      novo.Desde = 0;
    }
    if (auto g = waGravar(pasta, novo); !g) return jsonResp(r, 500, json{{"erro", g.error().msg}});
  }
  // only once the file forgot the hook: a failed write leaves both sides as they were
  if (tirar) tirarGancho();
  // Woken after the save and with the lock released, so the new settings are there to be read.
  if (waGancho::receberAcordar) waGancho::receberAcordar();
  jsonResp(r, 200, ojson{{"ok", true}, {"api", novo.apiPronto()}});
}
}  // namespace

void whatsappRotasSemQR(Roteador& r, const std::string& pasta) {
  waRetirarQR(pasta);
  // The paths stay registered so that a page still calling them gets 410 and an explanation.
  for (const char* rota : {"/whatsapp/qr", "/whatsapp/qr/conectar", "/whatsapp/qr/sair", "/whatsapp/modo"})
    r.registrar(rota, [](Pedido&, Resposta& res) {
      jsonResp(res, 410, json{{"erro", "A conexão pelo QR code saiu do Tavik. Atualize o Tavik neste computador."}});
    });
}

void whatsappRotas(Roteador& r, const std::string& pasta) {
  r.registrar("/whatsapp/estado", [pasta](Pedido& p, Resposta& res) { estado(pasta, p, res); });
  r.registrar("/whatsapp/config", [pasta](Pedido& p, Resposta& res) { config(pasta, p, res); });
  whatsappEnvioRotas(r, pasta);
  whatsappRotasSemQR(r, pasta);
  whatsappRotasConversa(r, pasta);
  // These hooks are looked at once, here: one filled after this call adds no routes, so the parts
  // must fill theirs first.
  if (waGancho::filaRotas) waGancho::filaRotas(r, pasta);
  if (waGancho::centralRotas) waGancho::centralRotas(r, pasta);
}
