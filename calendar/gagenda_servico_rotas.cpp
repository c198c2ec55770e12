// The five "/gagenda/srv/" routes: each relays one call to the vendor's calendar service for the
// open account and adds what belongs to this computer: who may change a binding, whether the sync
// journal holds every local change, whether the consent address is the service's own, and
// whether an unbinding must be sent again later.
#include <thread>

#include "base/json.hpp"
#include "base/resposta.hpp"
#include "base/tarefas.hpp"
#include "calendar/gagenda_regras.hpp"
#include "calendar/gagenda_rotas.hpp"
#include "calendar/gagenda_servico.hpp"
#include "calendar/gagenda_servico_chave.hpp"
#include "calendar/gagenda_tarefa.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/nuvem.hpp"
#include "data/pasta_conta.hpp"
#include "network/papel_local.hpp"
#include "sync/sinc_estado.hpp"

namespace {
constexpr size_t limiteCorpo = 8192;

// The service's reply as it came, its refusal with its status, or "no connection".
void responder(Resposta& r, const Resultado<void>& res, const json& resposta) {
  if (res) return jsonResp(r, 200, resposta.is_object() ? resposta : json::object());
  if (auto c = erroComo<cnErro>(res.error()); c && c->status > 0)
    return jsonResp(r, c->status, json{{"erro", c->mensagem.empty() ? res.error().msg : c->mensagem}});
  jsonResp(r, 503, json{{"erro", "Sem conexão com o serviço do Tavik. Confira a internet e tente de novo."},
                        {"semRede", true}});
}

// The service already holds a new key a binding waits with: the promotion is due now, not at the
// push's next quarter hour (the sign-in ended in the browser, which tells nobody here).
bool promocaoDevida(const json& resp) {
  auto pr = resp.find("profs");
  if (pr == resp.end() || !pr->is_object()) return false;
  for (const auto& [prof, b] : gaLerCfg().porProf) {
    auto e = pr->find(prof);
    if (b.chaveNova.empty() || e == pr->end()) continue;
    gaSrvProfEst est = gaSrvProfDe(*e);
    auto k = gaChaveDe(b.chaveNova);
    if (est.ligado && k && gaKid(*k) == est.kid) return true;
  }
  return false;
}

void estado(Pedido& p, Resposta& r) {
  if (contaPorteiro() || formToken().empty()) return jsonResp(r, 200, json{{"ativo", false}, {"semConta", true}});
  json resp;
  auto res = gaSrvPedir(paradaDoPrograma(), "GET", "/api/gagenda/estado", idDaPasta(), {}, std::nullopt, &resp);
  if (res && promocaoDevida(resp)) gaPassadaAcordar();
  if (res && papelDoPedido(p) == "recepcao")
    if (auto pr = resp.find("profs"); pr != resp.end() && pr->is_object())
      for (auto& [id, e] : pr->items())
        if (e.is_object()) {
          e.erase("emailC");
          e.erase("calC");
        }
  responder(r, res, resp);
}

// One sync round now, again while another one is running (three tries at most).
void sincronizarAgora(std::stop_token ctx) {
  if (!gancho::scVoltaJa || !scLigada()) return;
  for (int i = 0; i < 3 && !ctx.stop_requested(); ++i) {
    auto v = gancho::scVoltaJa(ctx);
    if (!v || *v) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

void acao(Pedido& p, Resposta& r, const std::string& nome) {
  if (!gaPodeMudar(r, p)) return;
  if (formToken().empty())
    return jsonResp(r, 400, json{{"erro", "Entre na sua conta do Tavik para ligar o Google Agenda (ele passa pelo "
                                          "serviço do Tavik)."}});
  auto bruto = p.corpo(limiteCorpo);
  std::optional<json> corpo;
  if (bruto) corpo = jsonDecodificar(*bruto);
  if (!corpo || !corpo->is_object()) return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  if (nome == "ligar") {
    if (gaDeEstacao(p))
      return jsonResp(r, 409, json{{"erro", "Ligue o Google Agenda no computador base ou no aplicativo do celular: o "
                                            "login do Google abre no navegador de quem pede."},
                                   {"codigo", "na-base"}});
    sincronizarAgora(paradaDoPrograma());
    const gaDiario d = gaDiarioDaqui();
    if (!d.pronta)
      return jsonResp(r, 409, json{{"erro", "A sincronização ainda não terminou de mandar as mudanças deste "
                                            "computador. Espere um pouco e tente de novo."},
                                   {"sincronizar", true}});
    (*corpo)["seq"] = d.seq;
    (*corpo)["diario"] = d.diario;
  }
  const std::string pasta = pastaDados();
  json resp;
  auto res = gaSrvPedir(paradaDoPrograma(), "POST", "/api/gagenda/" + nome, idDaPasta(), {}, *corpo, &resp);
  if (nome == "desligar") {
    std::string prof;
    if (auto i = corpo->find("prof"); i != corpo->end() && i->is_string()) prof = i->get<std::string>();
    const bool apagar = corpo->value("apagar", json()) == json(true);
    const auto* c = res ? nullptr : erroComo<cnErro>(res.error());
    if (res) gaDesligarPendente(pasta, prof, false, false);
    else if (!c || c->status <= 0 || c->status >= 500) gaDesligarPendente(pasta, prof, true, apagar);
  }
  if (res && nome == "ligar") {
    std::string url;
    if (auto u = resp.find("url"); u != resp.end() && u->is_string()) url = u->get<std::string>();
    const std::string prefixo = nuvemServidor() + "/api/gagenda/ir/";
    if (url.size() <= prefixo.size() || url.compare(0, prefixo.size(), prefixo) != 0)
      return jsonResp(r, 502, json{{"erro", "O serviço do Tavik devolveu um endereço inesperado."}});
    (void)gaAbrirEndereco(url);
  }
  if (res) gaPassadaAcordar();
  responder(r, res, resp);
}
}  // namespace

void gaSrvRotas(Roteador& r) {
  r.registrar("/gagenda/srv/estado", estado);
  for (const char* nome : {"ligar", "desligar", "opcoes", "pode-tirar"})
    r.registrar(std::string("/gagenda/srv/") + nome, [n = std::string(nome)](Pedido& p, Resposta& r) { acao(p, r, n); });
}
