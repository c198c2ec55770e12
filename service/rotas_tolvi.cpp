// "/api/tolvi" and "/tolvi/v1/": the outside booking assistant's token and the relay of its REST
// calls to the one computer of the account where the holder turned it on. The assistant's call
// becomes an envelope that the computer's long poll picks up; the computer's answer goes back as
// the call's status and body. Envelopes live in memory only: an unanswered call ends in 503.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/config.hpp"
#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "service/contas.hpp"
#include "service/grupos.hpp"
#include "service/senhas.hpp"

using namespace std::chrono_literals;

namespace {
constexpr size_t limiteCorpoAPI = 64 * 1024;
constexpr size_t limitePedidoPainel = 16 * 1024;
constexpr size_t pedidosPorBusca = 32;  // 32 bodies of 64 KiB stay well under the computer's 4 MiB
constexpr auto esperaBusca = 45s;

const std::vector<std::string> escoposConhecidos = {"pacientes:basico", "agenda:ler", "agenda:escrever",
                                                    "relatorios:ler"};

// The permission each route of the API asks for; a route not listed goes to the computer,
// which answers that it does not know it.
const std::map<std::string, std::string>& escopoDaRota() {
  static const std::map<std::string, std::string> t = {
      {"GET /pacientes", "pacientes:basico"},
      {"GET /consultas", "agenda:ler"},
      {"GET /consultas/{id}", "agenda:ler"},
      {"GET /procedimentos", "agenda:ler"},
      {"GET /agenda/disponibilidade", "agenda:ler"},
      {"GET /relatorios/dia", "relatorios:ler"},
      {"GET /relatorios/periodo", "relatorios:ler"},
      {"POST /pacientes", "agenda:escrever"},
      {"POST /consultas", "agenda:escrever"},
      {"POST /consultas/{id}/confirmar", "agenda:escrever"},
      {"POST /consultas/{id}/remarcar", "agenda:escrever"},
      {"POST /consultas/{id}/cancelar", "agenda:escrever"},
  };
  return t;
}

struct Envelope {
  json dados;
  std::optional<std::pair<int, json>> resposta;
};

struct FilaConta {
  std::deque<std::string> esperando;  // ids not yet handed to the computer
  // Ids handed to the last poll. The computer answers a batch before it polls again, so what a
  // new poll finds here unanswered went to a connection that is gone (a restarted computer's).
  std::vector<std::string> entregues;
  uint64_t buscas = 0;  // polls so far: a newer one ends a waiting older one empty
  std::map<std::string, std::shared_ptr<Envelope>> abertos;
  uint64_t versao = 0;  // one more whenever the token changes: a waiting poll returns
};

struct Rele {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, FilaConta> contas;
  bool encerrando = false;
};
Rele& rele() {
  static Rele r;
  return r;
}

void mudouToken(const std::string& conta) {
  std::lock_guard g(rele().m);
  ++rele().contas[conta].versao;
  rele().cv.notify_all();
}

struct Vinculo {
  std::string conta, aparelho, criado;
  std::vector<std::string> escopos;
  long long uso = 0;
};

Resultado<std::optional<Vinculo>> vinculo(Banco& b, const std::string& campo, const std::string& valor) {
  auto r = b.consultar("SELECT conta, aparelho, criado, escopos, uso FROM tolvi WHERE " + campo + " = ?", {valor});
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return std::optional<Vinculo>();
  const Linha& l = r->front();
  Vinculo v{l.texto(0), l.texto(1), l.texto(2), {}, l.inteiro(4)};
  if (auto e = jsonDecodificar(l.texto(3))) (void)valorDoTipo(*e, v.escopos);
  return std::optional<Vinculo>(std::move(v));
}

// The computer that may poll: the session's own, bound to the account's token. versao: the
// token's version as it was read.
std::optional<Sessao> computadorLigado(Chamada& c, uint64_t* versao = nullptr) {
  auto s = c.sessao();
  if (!s) return std::nullopt;
  if (versao) {
    std::lock_guard g(rele().m);
    *versao = rele().contas[s->conta].versao;
  }
  auto v = vinculo(c.servico.banco(), "conta", s->conta);
  if (!v) {
    c.falhaInterna("tolvi", v.error());
    return std::nullopt;
  }
  if (!*v) {
    c.erro(404, "Nenhum token do Tolvi vale para esta conta.");
    return std::nullopt;
  }
  if ((*v)->aparelho != s->aparelho) {
    c.erro(409, "O Tolvi está ligado em outro computador desta conta.");
    return std::nullopt;
  }
  return s;
}

std::optional<Sessao> titular(Chamada& c) {
  auto s = c.sessao();
  if (!s) return std::nullopt;
  if (s->papel != "titular") {
    c.erro(403, "Só o titular da conta mexe na integração com o Tolvi.");
    return std::nullopt;
  }
  return s;
}

void situacao(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto v = vinculo(c.servico.banco(), "conta", s->conta);
  if (!v) return c.falhaInterna("tolvi", v.error());
  const Vinculo vazio;
  const Vinculo& x = *v ? **v : vazio;
  c.ok(json{{"liberado", true}, {"ligado", v->has_value()}, {"esteComputador", *v && x.aparelho == s->aparelho},
            {"uso", x.uso}, {"criado", x.criado}, {"escopos", x.escopos}});
}

void gerarToken(Chamada& c) {
  auto s = titular(c);
  if (!s) return;
  // the password never reaches the test log
  auto corpo = c.corpo(limitePedidoPainel, false);
  if (!corpo) return;
  auto j = jsonDecodificar(*corpo);
  std::vector<std::string> escopos;
  std::string senha;
  if (!j || !j->is_object() || !membro(*j, "escopos", escopos) || !membro(*j, "senha", senha))
    return c.erro(400, "Pedido inválido.");
  std::sort(escopos.begin(), escopos.end());
  escopos.erase(std::unique(escopos.begin(), escopos.end()), escopos.end());
  if (escopos.empty()) return c.erro(400, "Escolha ao menos uma permissão para o Tolvi.");
  for (const auto& e : escopos)
    if (std::find(escoposConhecidos.begin(), escoposConhecidos.end(), e) == escoposConhecidos.end())
      return c.erro(400, "Permissão desconhecida: " + e + ".");
  auto m = membroPorId(c.servico.banco(), s->membro);
  if (!m) return c.falhaInterna("tolvi", m.error());
  if (!senhaConfere(senha, *m ? (*m)->senha : "")) return c.erro(403, "Senha incorreta.");

  std::string token = tokenNovo();
  std::string criado = agoraTexto();
  auto w = c.servico.banco().executar(
      "INSERT INTO tolvi (conta, resumo, aparelho, membro, escopos, criado) VALUES (?,?,?,?,?,?) "
      "ON CONFLICT (conta) DO UPDATE SET resumo = excluded.resumo, aparelho = excluded.aparelho, "
      "membro = excluded.membro, escopos = excluded.escopos, criado = excluded.criado",
      {s->conta, tokenResumo(token), s->aparelho, s->membro, json(escopos).dump(), criado});
  if (!w) return c.falhaInterna("tolvi", w.error());
  mudouToken(s->conta);
  c.resposta.set_header("Cache-Control", "no-store");
  c.ok(json{{"token", token}, {"criado", criado}, {"escopos", escopos}});
}

void revogarToken(Chamada& c) {
  auto s = titular(c);
  if (!s) return;
  auto w = c.servico.banco().executar("DELETE FROM tolvi WHERE conta = ?", {s->conta});
  if (!w) return c.falhaInterna("tolvi", w.error());
  mudouToken(s->conta);
  c.ok(json{{"ok", true}});
}

void buscarPedidos(Chamada& c) {
  Rele& R = rele();
  uint64_t versao = 0;
  auto s = computadorLigado(c, &versao);
  if (!s) return;
  bool esperar = c.pedido.parametro("esperar") == "1";
  json pedidos = json::array();
  {
    std::unique_lock l(R.m);
    FilaConta& f = R.contas[s->conta];
    const uint64_t minha = ++f.buscas;
    R.cv.notify_all();
    for (auto id = f.entregues.rbegin(); id != f.entregues.rend(); ++id)
      if (auto it = f.abertos.find(*id); it != f.abertos.end() && !it->second->resposta) f.esperando.push_front(*id);
    f.entregues.clear();
    if (esperar)
      R.cv.wait_for(l, esperaBusca, [&] {
        return !f.esperando.empty() || f.versao != versao || f.buscas != minha || R.encerrando;
      });
    // a poll of the same computer came after this one: this one's connection is the stale one
    if (f.buscas != minha) {
      l.unlock();
      return c.ok(json{{"pedidos", json::array()}});
    }
    if (f.versao != versao) {
      // the token changed meanwhile: this computer learns at once whether it still holds it
      l.unlock();
      if (!computadorLigado(c)) return;
      l.lock();
    }
    while (!f.esperando.empty() && pedidos.size() < pedidosPorBusca) {
      auto it = f.abertos.find(f.esperando.front());
      f.esperando.pop_front();
      if (it == f.abertos.end()) continue;
      pedidos.push_back(it->second->dados);
      f.entregues.push_back(it->first);
    }
  }
  c.ok(json{{"pedidos", std::move(pedidos)}});
}

void receberResposta(Chamada& c) {
  auto s = computadorLigado(c);
  if (!s) return;
  auto j = c.corpoJSON(8u << 20);
  if (!j) return;
  std::string id;
  int status = 0;
  if (!j->is_object() || !membro(*j, "id", id) || !membro(*j, "status", status) || status < 100 || status > 599)
    return c.erro(400, "Pedido inválido.");
  Rele& R = rele();
  {
    std::lock_guard g(R.m);
    FilaConta& f = R.contas[s->conta];
    auto it = f.abertos.find(id);
    if (it == f.abertos.end() || it->second->resposta)
      return c.erro(404, "Este pedido do Tolvi não espera mais resposta.");
    it->second->resposta = std::make_pair(status, j->contains("corpo") ? (*j)["corpo"] : json());
    R.cv.notify_all();
  }
  c.ok(json{{"ok", true}});
}

// The API's refusals have its own shape: {erro: a code, mensagem: a sentence}.
void recusaAPI(Chamada& c, int status, const std::string& erro, const std::string& mensagem) {
  jsonResp(c.resposta, status, json{{"erro", erro}, {"mensagem", mensagem}});
}

std::chrono::milliseconds esperaComputador(Servico& s) {
  // the test mode lets the tests wait less for a computer that does not answer
  if (s.testes())
    if (std::string v = envSempre("TAVIK_NUVEM_TOLVI_ESPERA_MS"); !v.empty())
      return std::chrono::milliseconds(std::max(1L, std::atol(v.c_str())));
  return 30s;
}

void api(Chamada& c) {
  std::string a = c.pedido.cabecalho("Authorization");
  std::optional<Vinculo> v;
  if (a.starts_with("Bearer ") && a.size() > 7) {
    auto r = vinculo(c.servico.banco(), "resumo", tokenResumo(std::string_view(a).substr(7)));
    if (!r) return c.falhaInterna("tolvi", r.error());
    v = std::move(*r);
  }
  if (!v) return recusaAPI(c, 401, "nao_autorizado", "Token do Tolvi inválido ou revogado.");

  // "/tolvi/v1/consultas/X/acao" → "POST /consultas/{id}/acao" with "X"
  std::string caminho = c.pedido.caminho().substr(std::string("/tolvi/v1").size());
  std::string param;
  if (caminho.starts_with("/consultas/")) {
    size_t ini = std::string("/consultas/").size();
    size_t fim = caminho.find('/', ini);
    param = caminho.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);
    caminho = "/consultas/{id}" + (fim == std::string::npos ? "" : caminho.substr(fim));
  }
  std::string rota = c.pedido.metodo() + " " + caminho;
  if (auto it = escopoDaRota().find(rota); it != escopoDaRota().end() &&
                                           std::find(v->escopos.begin(), v->escopos.end(), it->second) == v->escopos.end())
    return recusaAPI(c, 403, "sem_permissao", "Este token não tem a permissão " + it->second + ".");

  std::string corpo;
  bool grande = false;
  bool inteiro = c.pedido.receber([&](const char* d, size_t n) {
    grande = corpo.size() + n > limiteCorpoAPI;
    if (!grande) corpo.append(d, n);
    return !grande;
  });
  if (grande) return recusaAPI(c, 413, "corpo_grande", "O corpo do pedido passou de 64 KiB.");
  if (!inteiro) return recusaAPI(c, 400, "json_invalido", "O corpo do pedido chegou incompleto.");
  json query = json::object();
  for (const auto& [k, val] : c.pedido.bruto().params)
    if (!query.contains(k)) query[k] = val;
  json corpoJSON;
  if (!corpo.empty()) {
    auto d = jsonDecodificar(corpo);
    corpoJSON = d ? *d : json(corpo);  // not JSON: the computer refuses it as such
  }
  auto env = std::make_shared<Envelope>();
  std::string id = idAleatorio();
  env->dados = {{"id", id},       {"metodo", c.pedido.metodo()}, {"rota", rota},
                {"param", param}, {"query", query},              {"corpo", corpoJSON},
                {"idem", c.pedido.cabecalho("Idempotency-Key")}};
  // the writes' idempotency compares the exact bytes, which the decoded value loses
  if (utf8Valido(corpo)) env->dados["bruto"] = corpo;

  Rele& R = rele();
  std::optional<std::pair<int, json>> resposta;
  {
    std::unique_lock l(R.m);
    FilaConta& f = R.contas[v->conta];
    f.abertos[id] = env;
    f.esperando.push_back(id);
    R.cv.notify_all();
    R.cv.wait_for(l, esperaComputador(c.servico), [&] { return env->resposta.has_value() || R.encerrando; });
    resposta = env->resposta;
    f.abertos.erase(id);
    std::erase(f.esperando, id);
  }
  if (!resposta)
    return recusaAPI(c, 503, "clinica_indisponivel",
                     "O computador da clínica não respondeu a tempo. Tente de novo (com a mesma "
                     "Idempotency-Key, nas escritas).");
  if (auto u = c.servico.banco().executar("UPDATE tolvi SET uso = uso + 1 WHERE conta = ?", {v->conta}); !u)
    logar("tolvi: contar o uso: {}", u.error().msg);
  jsonResp(c.resposta, resposta->first, resposta->second);
}
}  // namespace

void tolviEncerrar() {
  std::lock_guard g(rele().m);
  rele().encerrando = true;
  rele().cv.notify_all();
}

Resultado<void> rotasTolvi(Servico& s) {
  auto e = s.banco().esquema(R"(
    CREATE TABLE IF NOT EXISTS tolvi (
      conta TEXT PRIMARY KEY REFERENCES contas(id),
      resumo TEXT NOT NULL UNIQUE,
      aparelho TEXT NOT NULL,
      membro TEXT NOT NULL,
      escopos TEXT NOT NULL,
      criado TEXT NOT NULL,
      uso INTEGER NOT NULL DEFAULT 0);
  )");
  if (!e) return e;
  s.rota("GET /api/tolvi", situacao);
  s.rota("POST /api/tolvi/token", gerarToken);
  s.rota("DELETE /api/tolvi/token", revogarToken);
  s.rota("GET /api/tolvi/pedidos", buscarPedidos);
  s.rota("POST /api/tolvi/respostas", receberResposta);
  s.rota("/tolvi/v1/", api);
  return {};
}
