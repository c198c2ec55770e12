/*
 * Relays a page's notification calls to the vendor's service, letting through a fixed set of
 * methods and paths. srv reads the call with repasseLer, asks notifPodeRepassar whether it may go
 * on and hands it to repasseChamar. For a station, the callback marks the reply and trims it with
 * notifFiltrarPapel; other callers get the reply as it came.
 */
#include "links/notif.hpp"

#include <array>
#include <regex>
#include <utility>

#include "base/http.hpp"
#include "base/resposta.hpp"
#include "calendar/gagenda_regras.hpp"
#include "cloud/conta.hpp"
#include "data/pasta_conta.hpp"
#include "links/enc_rotas_apoio.hpp"
#include "links/repasse.hpp"
#include "network/papel_local.hpp"

namespace {
// The types a station shows, with the roles that see each (t holder, d dentist, r reception).
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> papeisDaNotificacao{{
    {"encaminhamento", "tdr"},     {"agenda.marcou", "tdr"},      {"agenda.remarcou", "tdr"},
    {"agenda.desmarcou", "tdr"},   {"wa.confirmou", "tdr"},       {"wa.remarcar", "tdr"},
    {"wa.posop", "td"},            {"wa.mensagem", "tdr"},        {"formulario", "tdr"},
    {"exame", "tdr"},              {"colega.ligar", "td"},        {"colega.abriu", "td"},
    {"gagenda", "td"},             {"chave.pedido", "t"},         {"seguranca.aparelho", "tdr"},
    {"seguranca.membro", "t"},     {"copia.sai", "t"},            {"teste", "tdr"},
}};

// An entry that is not an object, has no text "t" or has a type missing from the table is shown to
// no role. "chave.pedido" lists only "t", so codes 'd' and 'r' do not see it.
bool papelVe(const json& el, char codigo) {
  if (!el.is_object()) return false;
  auto t = el.find("t");
  if (t == el.end() || !t->is_string()) return false;
  for (const auto& [tipo, papeis] : papeisDaNotificacao)
    if (tipo == t->get_ref<const std::string&>()) return papeis.find(codigo) != std::string_view::npos;
  return false;
}

void srv(Pedido& p, Resposta& r) {
  // Answered before the body is read, so even a malformed call gets this 409.
  if (contaPorteiro() || formToken().empty())
    return jsonResp(r, 409, json{{"erro", "Entre na sua conta do Tavik para usar as notificações."}, {"semConta", true}});
  auto q = repasseLer(p, 16384);
  if (!q) return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  const bool estacao = gaDeEstacao(p);
  if (!notifPodeRepassar(q->m, q->c, estacao)) {
    if (estacao)
      return jsonResp(r, 403,
                      json{{"erro",
                            "Este computador é uma estação da rede: as notificações são ligadas no computador base. "
                            "Aqui elas aparecem na tela quando a base as liga."},
                           {"estacao", true}});
    return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  }
  const std::string papel = estacao ? papelDoPedido(p) : "";
  // repasseChamar runs the callback before it returns, so capturing these locals by reference
  // holds.
  repasseChamar(r, *q, std::chrono::seconds(20), [&](json& j) {
    if (!estacao) return;
    j["estacao"] = true;
    notifFiltrarPapel(j, papel);
  });
}
}  // namespace

bool notifPodeRepassar(std::string_view metodo, std::string_view caminho, bool deEstacao) {
  // The whole path must match: "?desde=5" passes, "?desde=" and "?desde=5&x=1" do not. Eighteen
  // digits fit a signed 64-bit integer.
  static const std::regex fila("^/api/notif/fila\\?desde=[0-9]{1,18}$");
  if (metodo == "GET") return caminho == "/api/notif/aparelho" || std::regex_match(caminho.begin(), caminho.end(), fila);
  // Comes after the GET rule, so a station can read but has no writing method.
  if (deEstacao) return false;
  if (metodo == "PUT" || metodo == "DELETE") return caminho == "/api/notif/aparelho";
  if (metodo == "POST") return caminho == "/api/notif/teste" || caminho == "/api/notif/visto";
  return false;
}

void notifFiltrarPapel(json& resposta, std::string_view papel) {
  const char codigo = papel == "recepcao" ? 'r' : papel == "dentista" ? 'd' : 't';
  for (const char* membroLista : {"itens", "tipos"}) {
    auto it = resposta.find(membroLista);
    if (it == resposta.end() || !it->is_array()) continue;
    json fica = json::array();
    for (auto& el : *it)
      if (papelVe(el, codigo)) fica.push_back(std::move(el));
    *it = std::move(fica);
  }
  // Outside the loop, so it also applies to replies that carry neither list.
  resposta.erase("endpoint");
}

void notifRotas(Roteador& r) { r.registrar("/notif/srv", soPost(srv)); }
