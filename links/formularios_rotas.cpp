/*
 * Answers the page's requests about patient forms. Creating, listing, polling and concluding work
 * on the local records through the functions of formularios.cpp, while the "conta" route relays to
 * the service for forms that the page sealed itself. Requests from reception reach only forms of
 * tipo "orcamento" when creating, listing or concluding. A conclusion just marks the record and
 * wakes the poll, which deletes the form at the service.
 */
#include "links/formularios_rotas.hpp"

#include "base/http.hpp"
#include "base/resposta.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/nuvem.hpp"
#include "data/json_exato.hpp"
#include "links/enc_rotas_apoio.hpp"
#include "links/formularios.hpp"
#include "network/papel_local.hpp"

using namespace std::chrono_literals;

namespace {
constexpr size_t limiteCriar = 3u << 20;
constexpr size_t limiteConcluir = 4096;
constexpr size_t limiteServico = 4u << 20;

void soClinica(Resposta& r) {
  jsonResp(r, 403, json{{"erro",
                         "Esta parte é do prontuário clínico (exames, radiografias, fotos, cópias completas dos dados) "
                         "e a recepção não abre. Nada foi mudado. Peça ao dentista."},
                        {"codigo", "so-clinica"}});
}
bool recepcao(const Pedido& p) { return papelDoPedido(p) == "recepcao"; }
void invalido(Resposta& r, int status = 400) { jsonResp(r, status, json{{"erro", "pedido inválido"}}); }

// ^[A-Za-z0-9_-]{16,32}$: ids of forms sealed by the page as well as by this program.
bool idDoServico(std::string_view id) {
  if (id.size() < 16 || id.size() > 32) return false;
  // The id goes into a service path, so "/", "?" and "." must not pass. The cast is needed because
  // isalnum is undefined for negative char values.
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

void criar(Pedido& p, Resposta& r) {
  auto corpo = p.corpo(limiteCriar);
  if (!corpo) return invalido(r);
  json j = json::parse(*corpo, nullptr, false);
  std::string pid, docId, tipo, rotulo;
  long long dias = 0;
  if (!j.is_object() || !membro(j, "pid", pid) || !membro(j, "docId", docId) || !membro(j, "tipo", tipo) ||
      !membro(j, "rotulo", rotulo) || !membro(j, "dias", dias) || pid.empty())
    return invalido(r);
  // the package's bytes exactly as the body carries them: its hash binds the patient's answer
  auto membros = jsonExato::membros(*corpo, true);
  if (!membros) return invalido(r);
  auto nomes = jsonExato::porNome(std::move(*membros));
  auto pacote = nomes.find("pacote");
  // Two bytes is the least accepted: "{}" passes, a lone "7" does not.
  if (pacote == nomes.end() || pacote->second.size() < 2) return invalido(r);
  // Checked once tipo is known and before formCriar, so a refused request sends nothing to the
  // service.
  if (recepcao(p) && tipo != "orcamento") return soClinica(r);
  auto feito = formCriar(pid, docId, tipo, rotulo, dias, pacote->second);
  if (!feito) {
    // A refusal by the service becomes 400 with its own words; any other failure, local ones
    // included, becomes 503.
    if (const errServico* s = erroComo<errServico>(feito.error())) return jsonResp(r, 400, json{{"erro", s->mensagem}});
    return jsonResp(r, 503, json{{"erro", cnTextoErro(feito.error())}});
  }
  jsonResp(r, 200, ojson{{"id", feito->first.id}, {"link", feito->second}, {"expira", feito->first.expira}});
}

void estado(Pedido& p, Resposta& r) {
  std::vector<FormLocal> lista;
  {
    // Only the read is under the lock; formLink opens a stored key for each open form and does
    // that on the copy.
    std::lock_guard g(formTrava);
    lista = formLer();
  }
  const bool soOrcamento = recepcao(p);
  ojson abertos = ojson::array(), recebidos = ojson::array(), vencidos = ojson::array();
  for (const FormLocal& f : lista) {
    if (soOrcamento && f.tipo != "orcamento") continue;
    ojson resumo = {{"id", f.id},         {"pid", f.pid},       {"docId", f.docId},  {"tipo", f.tipo},
                    {"rotulo", f.rotulo}, {"criado", f.criado}, {"expira", f.expira}};
    // Records marked "apagar" match none of the branches, so a concluded form vanishes from the
    // page before the service has deleted it.
    if (f.estado == "aberto") {
      resumo["link"] = formLink(f);
      abertos.push_back(resumo);
    } else if (f.estado == "vencido") {
      vencidos.push_back(resumo);
    } else if (f.estado == "recebido") {
      FormLocal sem = f;
      // A received record goes out whole, answer included, so its stored key is blanked first.
      sem.chave.clear();
      recebidos.push_back(sem.json());
    }
  }
  jsonResp(r, 200, ojson{{"conta", !formToken().empty()},
                         {"abertos", abertos},
                         {"recebidos", recebidos},
                         {"vencidos", vencidos}});
}

void verificar(Pedido&, Resposta& r) {
  // A failed poll still answers 200, with "ok" false and the reason. The call waits for a
  // background poll already running.
  if (auto e = formVerificar(); !e) return jsonResp(r, 200, json{{"ok", false}, {"erro", cnTextoErro(e.error())}});
  jsonResp(r, 200, json{{"ok", true}});
}

// Forms the page sealed itself (on the phone or here): the service's answer passed on unchanged.
void conta(Pedido& p, Resposta& r) {
  const std::string token = formToken();
  if (token.empty()) return jsonResp(r, 401, json{{"erro", "entre na sua conta do Tavik (Configurações → Conta)"}});
  constexpr std::string_view prefixo = "/formularios/conta/";
  // The min keeps substr from throwing when the path is shorter than the prefix; the rest is then
  // empty and ends in 404.
  std::string_view resto = std::string_view(p.caminho()).substr(std::min(prefixo.size(), p.caminho().size()));
  std::string caminho;
  if (p.metodo() == "GET" && resto == "prontos") {
    caminho = "/api/formularios/prontos";
  } else if (p.metodo() == "GET" && resto.ends_with("/resposta") &&
             idDoServico(resto.substr(0, resto.size() - std::string_view("/resposta").size()))) {
    caminho = "/api/formularios/" + std::string(resto);
  } else if (p.metodo() == "DELETE" && idDoServico(resto)) {
    caminho = "/api/formularios/" + std::string(resto);
  } else {
    return invalido(r, 404);
  }
  std::string resposta;
  if (auto e = nuvemAPICru(p.metodo(), caminho, token, 60s, resposta, limiteServico); !e) {
    const errServico* s = erroComo<errServico>(e.error());
    // The service's error status is kept when it lies in 400 to 599; anything else becomes 503.
    if (s && s->status >= 400 && s->status <= 599) return jsonResp(r, s->status, json{{"erro", s->mensagem}});
    return jsonResp(r, 503, json{{"erro", cnTextoErro(e.error())}});
  }
  r.status = 200;
  r.set_content(std::move(resposta), "application/json");
}

void concluir(Pedido& p, Resposta& r) {
  std::string id;
  bool descartar = false;
  if (auto j = encCorpo(p, limiteConcluir); !j || !membro(*j, "id", id) || !membro(*j, "descartar", descartar)) {
    // Both are reset because one may have been filled before the other failed. The empty id then
    // goes through the same steps as any other id, and one that matches no record still gets "ok",
    // except for reception, which gets 403 for it.
    id.clear();
    descartar = false;
  }
  if (recepcao(p) && formTipo(id) != "orcamento") return soClinica(r);
  formMarcarConcluido(id, descartar);
  // Lets the deletion at the service start now and not at the end of the interval.
  formAcordar.acordar();
  jsonResp(r, 200, json{{"ok", true}});
}
}  // namespace

void formulariosRotas(Roteador& r) {
  formIniciarLaco();
  formRegistrarRotas(r);
}

void formRegistrarRotas(Roteador& r) {
  r.registrar("/formularios/criar", soPost(criar));
  r.registrar("/formularios/estado", estado);
  r.registrar("/formularios/verificar", soPost(verificar));
  // Registered with a trailing "/" because the id follows it, and without soPost because conta
  // takes GET and DELETE and checks the method itself.
  r.registrar("/formularios/conta/", conta);
  r.registrar("/formularios/concluir", soPost(concluir));
}
