// The relay of the assistant's calls: the router's table and refusals, one cycle of the relay
// against a stand-in for the vendor's relay, and the access-log notes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "assistant/tolvi.hpp"
#include "assistant/tolvi_acessos.hpp"
#include "assistant/tolvi_rele.hpp"
#include "data/dados.hpp"
#include "data/mudancas.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/apoio/servidor_local.hpp"
#include "tests/assistant/apoio_tolvi.hpp"

using namespace std::chrono_literals;

namespace {
tolviPed pedido(const std::string& rota, std::map<std::string, std::string> query = {}) {
  tolviPed p;
  p.id = "ped-1";
  p.rota = rota;
  p.metodo = rota.substr(0, rota.find(' '));
  p.query = std::move(query);
  return p;
}

const json padraoAPI = json::parse(R"([
  {"nome": "Avaliação", "duracao_min": 30}, {"nome": "Urgência", "duracao_min": 60},
  {"nome": "Retorno", "duracao_min": 60}, {"nome": "Raspagem/profilaxia", "duracao_min": 60},
  {"nome": "Restauração", "duracao_min": 60}, {"nome": "Clareamento", "duracao_min": 60}])");

// The vendor's relay as the computer sees it: a poll answered from a script, and the answers kept.
struct ReleFalso {
  apoio::ServidorLocal<> s;
  std::mutex m;
  int buscas = 0;
  int statusBusca = 200;
  json pedidos = json::array();
  std::vector<json> respostas;
  std::function<void()> aoResponder;  // runs inside the first answer's post
  std::function<void()> aoBuscar;     // runs inside the next poll, before its answer

  ReleFalso() {
    s.srv.set_keep_alive_max_count(1);  // no connection outlives its request: the stop is prompt
    s.srv.Get("/api/tolvi/pedidos", [this](const httplib::Request& q, httplib::Response& r) {
      if (auto f = std::exchange(aoBuscar, nullptr)) f();
      std::lock_guard g(m);
      ++buscas;
      EXPECT_EQ(q.get_param_value("esperar"), "1");
      EXPECT_EQ(q.get_header_value("Authorization"), "Bearer tvk_token-do-computador");
      if (statusBusca != 200) {
        r.status = statusBusca;
        r.set_content(R"({"erro": "recusado"})", "application/json");
        return;
      }
      r.set_content(json{{"pedidos", pedidos}}.dump(), "application/json");
      pedidos = json::array();
    });
    s.srv.Post("/api/tolvi/respostas", [this](const httplib::Request& q, httplib::Response& r) {
      std::function<void()> f;
      {
        std::lock_guard g(m);
        respostas.push_back(json::parse(q.body));
        f = std::exchange(aoResponder, nullptr);
      }
      if (f) f();
      r.set_content("{}", "application/json");
    });
  }
};

struct Rele : apoio::TolviBase {
  ReleFalso falso;
  void SetUp() override {
    ASSERT_TRUE(falso.s.iniciar());
    TolviBase::SetUp();
    ambiente.definir("TAVIK_NUVEM", falso.s.url());
    entrar("tvk_token-do-computador");
    ASSERT_TRUE(tolviMudar([](tolviConfig& c) {
      c.ligado = true;
      c.servidor = nuvemServidor();
    }));
  }
  // One cycle that never waits: a pending wake-up ends any pause at once.
  void umCiclo() {
    tolviAcordar.acordar();
    tolviVolta({});
    (void)tolviAcordar.esperar(0ms);
  }
};
}  // namespace

TEST_F(Rele, RotasExatasEErrosNaFormaDaAPI) {
  struct Caso {
    std::string rota;
    int status;
    json corpo;
  } casos[] = {
      {"GET /procedimentos", 200, padraoAPI},
      {"GET /Procedimentos", 404, {{"erro", "nao_encontrado"}, {"mensagem", "Rota não encontrada."}}},
      {"get /procedimentos", 404, {{"erro", "nao_encontrado"}, {"mensagem", "Rota não encontrada."}}},
      {"GET /procedimentos/", 404, {{"erro", "nao_encontrado"}, {"mensagem", "Rota não encontrada."}}},
      {"DELETE /consultas/{id}", 404, {{"erro", "nao_encontrado"}, {"mensagem", "Rota não encontrada."}}},
  };
  for (const auto& c : casos) {
    tolviResultado r = tolviProcessarSeguro(pedido(c.rota));
    EXPECT_EQ(r.status, c.status) << c.rota;
    EXPECT_EQ(r.corpo, c.corpo) << c.rota;
  }

  ASSERT_TRUE(tolviMudar([](tolviConfig& c) { c.procs = {{"Canal", 90}}; }));
  EXPECT_EQ(tolviProcessarSeguro(pedido("GET /procedimentos")).corpo,
            json::parse(R"([{"nome": "Canal", "duracao_min": 90}])"));

  tolviPed q = pedido("GET /consultas", {{"data", "  2026-03-04 \t"}, {"status", ""}});
  EXPECT_EQ(tolviQuery(q, "data"), "2026-03-04");
  EXPECT_EQ(tolviQuery(q, "paciente_id"), "");
}

TEST_F(Rele, DadosQueNaoAbremRecusamTodaRota) {
  escrever("dados.json", "{estragado");
  escrever("dados-anterior.json", "{estragado");
  for (const char* rota : {"GET /procedimentos", "GET /pacientes", "GET /nada"}) {
    tolviResultado r = tolviProcessarSeguro(pedido(rota));
    EXPECT_EQ(r.status, 503) << rota;
    EXPECT_EQ(r.corpo, (json{{"erro", "dados_indisponiveis"},
                             {"mensagem", "Os dados da clínica não abriram neste computador."}}))
        << rota;
  }
}

TEST_F(Rele, OperacaoQueEstouraViraErroInternoEOReleProssegue) {
  ambiente.definir("TAVIK_TESTE_FALHA", "tolvi-procedimentos:erro");
  falso.pedidos = json::array({json{{"id", "a"}, {"metodo", "GET"}, {"rota", "GET /procedimentos"}},
                               json{{"id", "b"}, {"metodo", "GET"}, {"rota", "GET /x"}}});
  umCiclo();
  ASSERT_EQ(falso.respostas.size(), 2u);
  EXPECT_EQ(falso.respostas[0],
            (json{{"id", "a"}, {"status", 500}, {"corpo", {{"erro", "erro_interno"}, {"mensagem", "Erro interno no Tavik."}}}}));
  EXPECT_EQ(falso.respostas[1]["status"], 404);
  EXPECT_NE(log().find("tolvi: pânico em GET /procedimentos: falha de teste"), std::string::npos) << log();
}

TEST_F(Rele, TrocaDePastaNoMeioDosPedidosParaOsQueFaltam) {
  json tres = json::array();
  for (const char* id : {"p1", "p2", "p3"})
    tres.push_back({{"id", id}, {"metodo", "GET"}, {"rota", "GET /procedimentos"}, {"query", json::object()},
                    {"corpo", nullptr}, {"idem", ""}, {"pasta", "outra-conta"}});
  falso.pedidos = tres;
  // the account leaves while the first answer is on its way: the other two belong to a folder
  // that is no longer open
  falso.aoResponder = [this] { sairDaConta(); };
  umCiclo();
  ASSERT_EQ(falso.respostas.size(), 1u);
  EXPECT_EQ(falso.respostas[0], (json{{"id", "p1"}, {"status", 200}, {"corpo", padraoAPI}}));
  EXPECT_EQ(tolviEstadoLer().recebendo, true);

  // the next cycle reads the new folder's settings: off there, so no poll
  umCiclo();
  EXPECT_EQ(falso.buscas, 1);
  EXPECT_FALSE(tolviCfgAtual()->ligado);
  EXPECT_FALSE(tolviEstadoLer().recebendo);
}

TEST_F(Rele, PastaDoEnvelopeNuncaVemDoFio) {
  auto p = tolviPedDe(json{{"id", "x"}, {"rota", "GET /procedimentos"}, {"pasta", "outra-conta"}, {"query", {{"a", " b "}}}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pasta, "");
  EXPECT_EQ(p->query.at("a"), " b ");
  EXPECT_FALSE(tolviPedDe(json{{"id", 3}}));
  EXPECT_FALSE(tolviPedDe(json{{"id", "x"}, {"query", {{"a", 1}}}}));
}

TEST_F(Rele, RecusaDoServicoDesligaOuPausa) {
  struct Caso {
    int status;
    std::string aviso;    // the text that turns the integration off; empty: it stays on
    std::string erroLocal;
  } casos[] = {
      {409, "O Tolvi foi ligado em outro computador desta conta.", "O Tolvi foi ligado em outro computador desta conta."},
      {404, "O token do Tolvi foi revogado.", "O token do Tolvi foi revogado."},
      {500, "", "sem conexão com o serviço do Tavik"},
      {403, "", "sem conexão com o serviço do Tavik"},
  };
  for (const auto& c : casos) {
    ASSERT_TRUE(tolviMudar([](tolviConfig& x) {
      x.ligado = true;
      x.erro.clear();
      x.url = "https://a/w";
    }));
    falso.statusBusca = c.status;
    umCiclo();
    tolviConfig lido = tolviLerCfg();
    EXPECT_EQ(lido.ligado, c.aviso.empty()) << c.status;
    EXPECT_EQ(lido.erro, c.aviso) << c.status;
    EXPECT_EQ(lido.url, "https://a/w") << c.status << ": the other fields stay";
    EXPECT_EQ(tolviEstadoLer().erroLocal, c.erroLocal) << c.status;
    EXPECT_FALSE(tolviEstadoLer().recebendo) << c.status;
  }
  EXPECT_TRUE(falso.respostas.empty());
}

TEST_F(Rele, RecusaDuranteATrocaNaoMexeNaPastaNova) {
  falso.statusBusca = 409;
  falso.aoBuscar = [this] { sairDaConta(); };
  umCiclo();
  EXPECT_FALSE(std::filesystem::exists(base() + "/Contas/(sem conta)/tolvi.json"));
  EXPECT_TRUE(tolviLerCfg().erro.empty());
  json antiga = json::parse(apoio::lerTudo(arquivo("tolvi.json")));
  EXPECT_EQ(antiga["ligado"], true) << "the folder left keeps its settings as they were";
  EXPECT_FALSE(antiga.contains("erro"));
}

TEST_F(Rele, IdsCurtosEmBase36) {
  relogio::Instante t{std::chrono::milliseconds(1765000000000)};
  relogio::definir([&] { return t; });
  std::string a = tolviID(), b = tolviID();
  EXPECT_EQ(a.size(), 13u);
  EXPECT_EQ(a.substr(0, 8), "mitvfg1s");  // 1765000000000 in base 36
  EXPECT_EQ(a.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST_F(Rele, NotasDeAcessoUmaPorPacienteEMotivoACada10Minutos) {
  relogio::Instante t = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 15h;  // 12:00 in São Paulo
  relogio::definir([&] { return t; });
  auto b = bancoAberto();
  ASSERT_TRUE(bancoPronto(*b));
  // a record of the day already there keeps its members and events
  {
    std::lock_guard g(sincTrava);
    ASSERT_TRUE(aplicarMudancasDe(
        *b, {{"acessos", "ac20260304-tolvi",
              R"({"id":"ac20260304-tolvi","dia":"2026-03-04","ap":"Tolvi","outra":1.50,"ev":[{"id":"eantigo","t":"2026-03-04T08:00"}]})"}},
        0, "tavik"));
  }
  auto eventos = [&] {
    std::lock_guard g(b->trava);
    auto& col = b->colecoes["acessos"];
    auto it = col.find("ac20260304-tolvi");
    return it == col.end() ? json() : json::parse(it->second);
  };
  const std::string motivo = "Identificou o paciente pelo telefone (nome, telefone e consentimento)";
  auto esperarEventos = [&](size_t n) {
    return apoio::esperar([&] { return eventos()["ev"].size() == n; }, 20s);
  };

  tolviAnotarDepois({"pa", "pb"}, motivo);
  ASSERT_TRUE(esperarEventos(3)) << eventos().dump();
  tolviAnotarDepois({"pa"}, motivo);  // within 10 minutes: nothing
  t += 9min + 59s;
  tolviAnotarDepois({"pa"}, motivo);
  tolviAnotarDepois({"pa"}, "outro motivo");  // another reason counts apart
  ASSERT_TRUE(esperarEventos(4)) << eventos().dump();
  t += 1s;  // 10 minutes after the first note
  tolviAnotarDepois({"pa"}, motivo);
  ASSERT_TRUE(esperarEventos(5)) << eventos().dump();

  json r = eventos();
  {
    std::lock_guard g(b->trava);
    EXPECT_NE(b->colecoes["acessos"]["ac20260304-tolvi"].find("\"outra\":1.50"), std::string::npos)
        << "the stored members keep their bytes";
  }
  EXPECT_EQ(r["dia"], "2026-03-04");
  EXPECT_EQ(r["ev"][0]["id"], "eantigo");
  std::vector<std::string> quem;
  for (size_t i = 1; i < r["ev"].size(); ++i) {
    const json& e = r["ev"][i];
    EXPECT_EQ(e["acao"], "tolvi");
    EXPECT_EQ(e["quem"], "Tolvi");
    EXPECT_EQ(e["id"].get<std::string>().size(), 14u);
    quem.push_back(e["pid"].get<std::string>() + " " + e["t"].get<std::string>() + " " +
                   (e["o"] == motivo ? "telefone" : e["o"].get<std::string>()));
  }
  EXPECT_EQ(quem, (std::vector<std::string>{"pa 2026-03-04T12:00 telefone", "pb 2026-03-04T12:00 telefone",
                                            "pa 2026-03-04T12:09 outro motivo", "pa 2026-03-04T12:10 telefone"}));
}
