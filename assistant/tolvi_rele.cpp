/*
 * Fetches the assistant's requests from the service by long poll, runs them against the open
 * folder and posts the answers. Control goes from tolviLoop to tolviVolta, which decodes the
 * envelopes with tolviPedDe and hands them one at a time to tolviProcessarSeguro, where a table
 * maps the route to its operation. The folder id and generation taken before the poll are compared
 * again under tolviTrocaTrava before a request runs or the relay is switched off, so work fetched
 * for one folder is not applied to another.
 */
#include "assistant/tolvi_rele.hpp"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

#include "assistant/tolvi.hpp"
#include "assistant/tolvi_consultas.hpp"
#include "assistant/tolvi_escrita.hpp"
#include "base/falhas.hpp"
#include "base/log.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"
#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "data/dados.hpp"
#include "data/pasta_conta.hpp"
#include "plataforma/pilha.hpp"
#include "plataforma/recuperar.hpp"
#include "plataforma/relatorios.hpp"

using namespace std::chrono_literals;

namespace {
// 4 MiB, passed as the limit both when polling and when posting an answer.
constexpr size_t limitePoll = 4u << 20;

// The five POST routes share this function; the route key goes along so that tolviEscrever can
// tell them apart.
tolviResultado escrever(const tolviPed& p) { return tolviEscrever(p.rota, p.param, p.bruto, p.idem, p.pasta); }

tolviResultado procedimentos(const tolviPed&) {
  // a development build can make this operation fail the hard way, to test the guard
  if (falhaInjetada("tolvi-procedimentos")) throw std::runtime_error("falha de teste em GET /procedimentos");
  json lista = json::array();
  for (const auto& p : tolviLerCfg().procs) lista.push_back({{"nome", p.nome}, {"duracao_min", p.dur}});
  return {200, std::move(lista)};
}

struct Linha {
  const char* rota;
  std::function<tolviResultado(const tolviPed&)> operacao;
};
// Matched on the route key exactly, letter case included.
const std::vector<Linha>& tabela() {
  static const std::vector<Linha> t = {
      {"GET /pacientes", tolviBuscarPaciente},
      {"GET /consultas", tolviConsultas},
      {"GET /consultas/{id}", tolviUmaConsulta},
      {"GET /procedimentos", procedimentos},
      {"GET /agenda/disponibilidade", tolviDisponibilidade},
      {"GET /relatorios/dia", tolviRelatorioDia},
      {"GET /relatorios/periodo", tolviRelatorioPeriodo},
      {"POST /consultas", escrever},
      {"POST /pacientes", escrever},
      {"POST /consultas/{id}/confirmar", escrever},
      {"POST /consultas/{id}/remarcar", escrever},
      {"POST /consultas/{id}/cancelar", escrever},
  };
  return t;
}
}  // namespace

std::optional<tolviPed> tolviPedDe(const json& j) {
  if (!j.is_object()) return std::nullopt;
  tolviPed p;
  // One field refused here discards the envelope, and tolviVolta then gives up the whole batch it
  // came in.
  if (!membro(j, "id", p.id) || !membro(j, "metodo", p.metodo) || !membro(j, "rota", p.rota) ||
      !membro(j, "param", p.param) || !membro(j, "idem", p.idem))
    return std::nullopt;
  if (auto q = j.find("query"); q != j.end() && !q->is_null()) {
    if (!q->is_object()) return std::nullopt;
    for (const auto& [k, v] : q->items()) {
      if (!v.is_string()) return std::nullopt;
      p.query[k] = v.get<std::string>();
    }
  }
  // Without a body corpo stays null, and bruto stays empty unless the envelope carries it.
  if (auto c = j.find("corpo"); c != j.end()) p.corpo = *c;
  // the service sends the exact bytes; an envelope without them stands for its value's text
  if (auto c = j.find("bruto"); c != j.end() && c->is_string())
    p.bruto = c->get<std::string>();
  else if (!p.corpo.is_null())
    p.bruto = jsonCompacto(p.corpo);
  return p;
}

tolviResultado tolviRecusa(int status, const std::string& erro, const std::string& mensagem) {
  return {status, json{{"erro", erro}, {"mensagem", mensagem}}};
}

std::string tolviQuery(const tolviPed& ped, const std::string& chave) {
  auto it = ped.query.find(chave);
  return it == ped.query.end() ? "" : aparado(it->second);
}

tolviResultado tolviProcessar(const tolviPed& ped) {
  // Checked before the route, so while the data is not ready even an unknown route answers 503 and
  // not 404.
  if (auto b = bancoAberto(); !bancoPronto(*b))
    return tolviRecusa(503, "dados_indisponiveis", "Os dados da clínica não abriram neste computador.");
  for (const auto& l : tabela())
    if (ped.rota == l.rota) return l.operacao(ped);
  return tolviRecusa(404, "nao_encontrado", "Rota não encontrada.");
}

tolviResultado tolviProcessarSeguro(const tolviPed& ped) {
  try {
    return tolviProcessar(ped);
  } catch (...) {
    // Has to be read inside the handler, while the exception is still current. Its text goes to
    // the log; the report is given only the route and the short stack.
    std::string valor = textoDaExcecao();
    logar("tolvi: pânico em {}: {}\n{}", ped.rota, valor, pilhaCompleta());
    relatar(std::string(relTipoPrograma), "tolvi: " + ped.rota, "pânico", pilhaCurta(), "");
    return tolviRecusa(500, "erro_interno", "Erro interno no Tavik.");
  }
}

void tolviVolta(std::stop_token st) {
  tolviConfig cfg;
  {
    // One lock spans the read and the reload, so the settings put in force are the ones this cycle
    // decides by.
    std::lock_guard g(tolviTrava);
    cfg = tolviLer();
    tolviRecarregarCom(cfg);
  }
  std::string token = contaTokenAgora();
  if (!tolviAtivo(cfg) || token.empty()) {
    tolviEstadoParado("");
    tolviAcordar.esperar(60s, st);
    return;
  }
  // Captured before the poll, which may take up to 50 s; a folder change during that time shows as
  // a difference from these two values.
  uint64_t geracao = tolviGeracao.load();
  std::string pasta = idDaPasta();
  auto inicio = std::chrono::steady_clock::now();

  json resposta;
  auto r = nuvemAPIGrande("GET", "/api/tolvi/pedidos?esperar=1", token, std::nullopt, 50s, &resposta, limitePoll);
  std::vector<tolviPed> pedidos;
  if (r) {
    const json* lista = resposta.is_object() && resposta.contains("pedidos") ? &resposta["pedidos"] : nullptr;
    if (!lista || !lista->is_array()) {
      r = falha("a resposta do serviço não tem a lista de pedidos");
    } else {
      for (const auto& x : *lista) {
        auto p = tolviPedDe(x);
        if (!p) {
          // A single malformed envelope fails the batch: none of its requests run, and the cycle
          // pauses 30 s as it does after a lost connection.
          r = falha("um pedido do serviço não tem a forma esperada");
          break;
        }
        pedidos.push_back(std::move(*p));
      }
    }
  }
  if (!r) {
    // Null when the failure is not a status from the service; such failures, and statuses other
    // than 409 and 404, leave the assistant turned on and are retried.
    const errServico* s = erroComo<errServico>(r.error());
    if (s && (s->status == 409 || s->status == 404)) {
      std::string texto = s->status == 409 ? "O Tolvi foi ligado em outro computador desta conta."
                                            : "O token do Tolvi foi revogado.";
      logar("tolvi: {}", texto);
      {
        // the refusal speaks of the folder the poll was made for, never of one opened since
        std::lock_guard g(tolviTrocaTrava);
        if (tolviGeracao.load() != geracao || idDaPasta() != pasta) return;
        // the state stops before the file says so: whoever reads the file turned off and then the
        // state never sees it still receiving
        tolviEstadoParado(texto);
        (void)tolviMudar([&](tolviConfig& c) {
          c.ligado = false;
          c.erro = texto;
        });
      }
      return;
    }
    logar("tolvi: buscar pedidos: {}", r.error().msg);
    tolviEstadoParado("sem conexão com o serviço do Tavik");
    tolviAcordar.esperar(30s, st);
    return;
  }

  tolviEstadoRecebendo();
  for (auto& ped : pedidos) {
    tolviResultado res;
    {
      // Taken anew for each request and released before the answer is posted, so whoever waits for
      // this lock waits for one operation and not for the network.
      std::lock_guard g(tolviTrocaTrava);
      // the folder or the sign-in changed since the poll: what is left belongs to another folder
      if (tolviGeracao.load() != geracao || idDaPasta() != pasta || contaTokenAgora() != token) return;
      ped.pasta = pasta;
      res = tolviProcessarSeguro(ped);
    }
    // The answer is posted once and its result ignored: a failed post does not stop the requests
    // that follow.
    ojson resposta = {{"id", ped.id}, {"status", res.status}, {"corpo", res.corpo}};
    (void)nuvemAPIGrande("POST", "/api/tolvi/respostas", token, resposta, 20s, nullptr, limitePoll);
  }
  // An empty list that came back early means the service did not hold the poll. Empty after 1 s
  // waits up to 10 s before the next poll; empty after 40 s polls again at once.
  if (pedidos.empty() && std::chrono::steady_clock::now() - inicio < 5s) tolviAcordar.esperar(10s, st);
}

void tolviLoop(std::stop_token st) {
  while (!st.stop_requested()) {
    // An exception escaping a cycle would otherwise end the relay's loop; here it costs a pause of
    // 30 s.
    try {
      tolviVolta(st);
    } catch (...) {
      std::string valor = textoDaExcecao();
      logar("tolvi: pânico: {}\n{}", valor, pilhaCompleta());
      relatar(std::string(relTipoPrograma), "tolvi: pedidos", "pânico", pilhaCurta(), "");
      dormir(st, 30s);
    }
  }
}
