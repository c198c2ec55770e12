/*
 * Answers the sync page's requests with JSON, in most successful cases the status object that
 * scEstadoPagina builds. The handlers that change something refuse methods other than POST, call
 * into the sync code and release sincTrava before building the page, which takes the lock itself.
 * The service's last reply sits in an atomic shared pointer: the status route refreshes it on
 * request, and the page reads it without touching the network.
 */
#include "sync/rotas.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/arquivo.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "data/ganchos_dados.hpp"
#include "sync/arquivos.hpp"
#include "sync/avisos.hpp"
#include "sync/ligar.hpp"
#include "sync/sinc_estado.hpp"
#include "sync/volta.hpp"

using namespace std::chrono_literals;

namespace {
constexpr size_t limiteCorpo = 4096;
// The last reply of the service's sync state, for the page's "computadores".
std::atomic<std::shared_ptr<const json>> servico;

// The opening words of the errors that scGravarRegistros and scGravarArquivos leave in
// scEstado.erro. salvarFalhou recognises them by this text, so the wording must stay equal in both
// places.
const std::string falhaFila = "Não consegui gravar a fila da sincronização neste computador";
const std::string falhaLista = "Não consegui gravar a lista de arquivos da sincronização neste computador";
bool salvarFalhou(const std::string& erro) { return erro.starts_with(falhaFila) || erro.starts_with(falhaLista); }

// A cut or broken body reads as an empty object.
json corpoDe(Pedido& p) {
  auto j = jsonDecodificar(p.inicioDoCorpo(limiteCorpo));
  return j && j->is_object() ? *j : json::object();
}

bool soPost(Pedido& p, Resposta& r) {
  if (p.metodo() == "POST") return true;
  textoResp(r, 405, "use POST");
  return false;
}

Resultado<json> estadoDoServico() {
  json j;
  auto r = cnPedirCtx({}, "GET", "/api/sinc/estado", std::nullopt, {}, &j, 20s);
  if (!r) return std::unexpected(r.error());
  return j;
}

void estado(Pedido& p, Resposta& r) {
  // A failed or odd reply leaves the previous cached one in place, and the page is answered either
  // way.
  if (p.parametro("servico") == "1" && scLigada())
    if (auto s = estadoDoServico(); s && s->is_object()) servico.store(std::make_shared<const json>(std::move(*s)));
  jsonResp(r, 200, scEstadoPagina());
}

void ligar(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  json c = corpoDe(p);
  std::string senha;
  if (auto it = c.find("senha"); it != c.end() && it->is_string()) senha = it->get<std::string>();
  auto feito = scLigar(senha);
  senha.assign(senha.size(), '\0');
  if (feito) return jsonResp(r, 200, scEstadoPagina());
  // Two refusals get their own status so the page can tell them apart: 409 when the account has no
  // cloud copy yet, 428 when the security password is needed. Other errors give 400 with their
  // text.
  if (const cnErro* e = erroComo<cnErro>(feito.error())) {
    if (e->mensagem == "sem-copia")
      return jsonResp(r, 409, json{{"erro", "Esta conta ainda não tem cópia na nuvem. Primeiro ligue a cópia na "
                                            "nuvem no computador onde estão os pacientes (Configurações → Cópia "
                                            "de segurança → Cópia na nuvem → Ligar); depois ligue a "
                                            "sincronização nos outros computadores."},
                                   {"codigo", "sem-copia"}});
    if (e->mensagem == "senha-seguranca")
      return jsonResp(r, 428, json{{"erro", "Digite a senha de segurança da conta para este computador abrir os "
                                            "dados da nuvem."},
                                   {"senha", true}});
  }
  jsonResp(r, 400, json{{"erro", cnTextoErro(feito.error())}});
}

void desligar(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  json c = corpoDe(p);
  bool apagar = false;
  // A missing member or the text "true" leaves apagar false; a JSON boolean is required.
  if (auto it = c.find("apagar"); it != c.end() && it->is_boolean()) apagar = it->get<bool>();
  if (auto f = scDesligar(apagar); !f) return jsonResp(r, 400, json{{"erro", cnTextoErro(f.error())}});
  jsonResp(r, 200, scEstadoPagina());
}

void conta(Pedido&, Resposta& r) {
  auto s = estadoDoServico();
  // Still a 200: the page gets "ligada" false together with the reason.
  if (!s) return jsonResp(r, 200, json{{"ligada", false}, {"erro", cnTextoErro(s.error())}});
  json j = s->is_object() ? *s : json::object();
  // A reply without these members gives "ligada" false and "computadores" null. "aqui" is this
  // computer's own switch and can differ from the account's.
  jsonResp(r, 200, json{{"ligada", j.value("ligada", json(false))},
                        {"computadores", j.value("computadores", json())},
                        {"aqui", scLigada()}});
}

void vistos(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    scConflitosVistos();
    // The gap notice is marked as seen and its text kept; scConferirNum takes the mark away when a
    // new gap appears.
    if (!scEstado.lacuna.empty() && !scEstado.lacunaV) {
      scEstado.lacunaV = true;
      (void)scGravarEstado();
    }
  }
  jsonResp(r, 200, scEstadoPagina());
}

void agoraRota(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  const bool ligada = scLigada();
  ScFeito f = scVolta(true);
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    // A round already running, or one stopped by a folder change, is not shown as an error. The
    // latter is recognised by its text.
    const bool semErro = !f.erro || ehScEmAndamento(*f.erro) || f.erro->msg == errScPastaMudou().msg;
    if (!semErro) {
      scEstado.erro = cnTextoErro(*f.erro);
    } else {
      scEstado.conferida = textoRFC3339(relogio::agoraSistema(), false);
      // An old save error is tried again by saving everything, and a save that works clears its
      // own sentence. If the sentence is still there afterwards it stays on the page; any other
      // old error is cleared.
      if (salvarFalhou(scEstado.erro)) (void)scGravarTudo();
      if (!salvarFalhou(scEstado.erro)) scEstado.erro.clear();
    }
    int zero = 0;
    // The exchange succeeds while the flag is still 0, so later rounds do not wake gaAcordar again
    // as long as it stays 1.
    if (!f.erro && ligada && scPrimeiraFeita.compare_exchange_strong(zero, 1) && gancho::gaAcordar)
      gancho::gaAcordar();
    (void)scGravarEstado();
  }
  ojson pagina = scEstadoPagina();
  pagina["recebidas"] = f.n;
  jsonResp(r, 200, pagina);
}
}  // namespace

ojson scEstadoPagina() {
  ojson j;
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    const std::vector<std::string> perdidos = scArquivosPerdidos();
    // Starts below zero by the number of lost files and rises by one per entry with falta and no
    // x: 5 such entries and 2 lost files give 3.
    long long baixando = -(long long)perdidos.size();
    for (const auto& [caminho, a] : scArquivos) baixando += a.falta && !a.x;
    std::vector<const ScGrande*> gs;
    for (const auto& [k, g] : scGrandes) gs.push_back(&g);
    // Sorts pointers into scGrandes, which stay valid because the lock is held; equal em keep the
    // order of the keys.
    std::ranges::stable_sort(gs, {}, [](const ScGrande* g) { return g->em; });
    ojson grandes = ojson::array();
    for (const ScGrande* g : gs) grandes.push_back({{"k", g->k}, {"id", g->id}, {"em", g->em}, {"tam", g->tam}});
    j["ligada"] = scEstado.ligada;
    j["pendentes"] = scFila.size();
    j["baixando"] = baixando;
    j["enviada"] = scEstado.enviada;
    j["recebida"] = scEstado.recebida;
    j["conferida"] = scEstado.conferida;
    j["erro"] = scEstado.erro;
    j["preparando"] = scEstado.preparando;
    j["copiaLigada"] = cnLer().ligada;
    j["estacao"] = gancho::papel && gancho::papel() == "estacao";
    j["grandes"] = std::move(grandes);
    j["conflitos"] = scConflitosNaoVistos();
    if (!perdidos.empty()) j["perdidos"] = perdidos;
    if (!scEstado.lacuna.empty() && !scEstado.lacunaV) j["lacuna"] = scEstado.lacuna;
    // Exactly 300000 shows nothing; 330000 gives 5 and -420000 gives -7, the fraction dropped.
    if (scEstado.desvio > 300000 || scEstado.desvio < -300000) j["relogio"] = scEstado.desvio / 60000;
  }
  // The loaded pointer keeps this reply alive even if another request replaces it meanwhile.
  if (auto s = servico.load(); s && s->is_object()) j["computadores"] = s->value("computadores", json());
  return j;
}

bool scLigadaArquivo() {
  json j;
  lerJSON(arqScEstado(), j);
  bool ligada = false;
  if (j.is_object()) membroTolerante(j, "ligada", ligada);
  return ligada;
}

void scServicoEsquecer() { servico.store(nullptr); }

void sincronizarRotas(Roteador& r) {
  r.registrar("/sinc/estado", estado);
  r.registrar("/sinc/ligar", ligar);
  r.registrar("/sinc/desligar", desligar);
  r.registrar("/sinc/conta", conta);
  r.registrar("/sinc/conflitos/vistos", vistos);
  r.registrar("/sinc/agora", agoraRota);
}
