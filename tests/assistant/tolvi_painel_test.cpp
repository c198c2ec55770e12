// The panel's routes against a real tavik-nuvem: who may change the integration, the checks of
// what the page sends, and a settings write that fails after the token was made.
#include <gtest/gtest.h>

#include <thread>

#include "assistant/tolvi.hpp"
#include "assistant/tolvi_painel.hpp"
#include "assistant/tolvi_rele.hpp"
#include "base/http_cliente.hpp"
#include "data/dados.hpp"
#include "data/mudancas.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/assistant/apoio_tolvi.hpp"

namespace {
struct Painel : apoio::TolviBase {
  apoio::Nuvem n;
  Roteador roteador;

  void SetUp() override {
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_TRUE(n.iniciar());
    TolviBase::SetUp();
    ambiente.definir("TAVIK_NUVEM", n.url());
    auto token = apoio::entrarNoServico("ana@exemplo.com", "senha-da-ana", "instalacao-do-teste-01");
    ASSERT_TRUE(token) << token.error().msg;
    entrar(*token);
    tolviRotasPainel(roteador);
  }

  // papel: the role a base put into a station's request; none for a local request.
  httplib::Response pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = "",
                          std::optional<std::string> papel = std::nullopt) {
    httplib::Request q;
    q.method = metodo;
    q.path = caminho;
    q.body = corpo;
    Pedido p(q, nullptr);
    p.papel = std::move(papel);
    httplib::Response r;
    roteador.servir(p, r);
    return r;
  }
  json config(const json& corpo, int status) {
    auto r = pedir("POST", "/tolvi/config", corpo.dump());
    EXPECT_EQ(r.status, status) << corpo.dump() << " " << r.body;
    return json::parse(r.body, nullptr, false);
  }
};

const std::vector<std::string> mudancas = {"/tolvi/gerar", "/tolvi/revogar", "/tolvi/config", "/tolvi/webhooks/limpar"};
}  // namespace

TEST_F(Painel, SoOTitularNoComputadorBaseMexe) {
  const json corpo = {{"escopos", {"agenda:ler"}}, {"senha", "senha-da-ana"}};
  for (const auto& [papel, status, erro] :
       std::vector<std::tuple<std::string, int, json>>{
           {"dentista", 403, {{"erro", "Só o titular da conta mexe na integração com o Tolvi."}, {"codigo", "so-titular"}}},
           {"recepcao", 403, {{"erro", "Só o titular da conta mexe na integração com o Tolvi."}, {"codigo", "so-titular"}}},
           {"titular", 409, {{"erro", "Ligue o Tolvi no computador base da clínica (o que guarda os dados)."}}}}) {
    auto s = pedir("GET", "/tolvi/situacao", "", papel);
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(json::parse(s.body), (json{{"liberado", false}})) << papel;
    for (const auto& rota : mudancas) {
      auto r = pedir("POST", rota, corpo.dump(), papel);
      EXPECT_EQ(r.status, status) << papel << " " << rota;
      EXPECT_EQ(json::parse(r.body, nullptr, false), erro) << papel << " " << rota;
    }
  }
  auto get = pedir("GET", "/tolvi/gerar");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "use POST\n");
  EXPECT_TRUE(n.pedidos("/api/tolvi/token").empty()) << "no refused request reached the service";

  sairDaConta();
  auto r = pedir("POST", "/tolvi/gerar", corpo.dump());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(json::parse(r.body), (json{{"erro", "Entre na sua conta do Tavik antes: nenhuma conta está aberta neste computador."},
                                       {"semConta", true}}));
}

TEST_F(Painel, ConfiguracaoConfereTabelaEnderecoEProfissional) {
  const json tamanho = {{"erro", "A tabela precisa de 1 a 60 procedimentos."}};
  json sessentaEUm = json::array();
  for (int i = 0; i < 61; ++i) sessentaEUm.push_back({{"nome", "P" + std::to_string(i)}, {"dur", 30}});
  EXPECT_EQ(config({{"procs", json::array()}}, 400), tamanho);
  EXPECT_EQ(config({{"procs", sessentaEUm}}, 400), tamanho);
  EXPECT_EQ(config({{"procs", {{{"nome", "Canal"}, {"dur", 485}}}}}, 400),
            (json{{"erro", "A duração de Canal precisa ser de 5 a 480 minutos, de 5 em 5."}}));
  EXPECT_EQ(config({{"procs", {{{"nome", "Limpeza"}, {"dur", 30}}, {{"nome", "Raspagem e profilaxia"}, {"dur", 60}}}}}, 400),
            (json{{"erro", "Raspagem e profilaxia aparece duas vezes na tabela."}}));
  EXPECT_EQ(config({{"procs", {{{"nome", "Canal"}, {"dur", "30"}}}}}, 400), (json{{"erro", "pedido inválido"}}));
  EXPECT_EQ(config({{"profPadrao", std::string(65, 'p')}}, 400), (json{{"erro", "pedido inválido"}}));
  EXPECT_EQ(config({{"url", "https://ana:x@tolvi.example/w"}}, 400)["erro"],
            "O endereço do webhook precisa começar com https:// (sem usuário e senha no endereço).");
  EXPECT_EQ(pedir("POST", "/tolvi/config", "{\"url\": ").status, 400);
  EXPECT_EQ(pedir("POST", "/tolvi/config", "{\"profPadrao\": \"" + std::string(20000, 'p') + "\"}").status, 400)
      << "a body cut at 16 KiB does not decode";
  EXPECT_FALSE(std::filesystem::exists(arquivo("tolvi.json"))) << "no refusal changed the settings";

  EXPECT_EQ(config({{"procs", {{{"nome", "  Clareamento \t  dental  "}, {"dur", 5}}, {{"nome", "Canal"}, {"dur", 480}}}},
                    {"profPadrao", std::string(64, 'p')},
                    {"url", "  https://tolvi.example/w  "}},
                   200),
            (json{{"ok", true}}));
  tolviConfig c = tolviLerCfg();
  EXPECT_EQ(c.procs, (std::vector<tolviProc>{{"Clareamento dental", 5}, {"Canal", 480}}));
  EXPECT_EQ(c.profPadrao, std::string(64, 'p'));
  EXPECT_EQ(c.url, "https://tolvi.example/w");
  EXPECT_EQ(*tolviCfgAtual(), c);

  // a key left out or null stays; an empty address turns webhooks off and shows the default
  EXPECT_EQ(config({{"url", ""}, {"procs", nullptr}}, 200), (json{{"ok", true}}));
  EXPECT_EQ(tolviLerCfg().procs.size(), 2u);
  json s = json::parse(pedir("GET", "/tolvi/situacao").body);
  EXPECT_EQ(s["url"], tolviURLPadrao());
  EXPECT_EQ(s["urlPadrao"], tolviURLPadrao());
  EXPECT_TRUE(tolviURLPadrao().starts_with("https://") && tolviURLPadrao().ends_with("/webhook/tavik"));

  ambiente.definir("TAVIK_TOLVI_WEBHOOK_HTTP", "1");
  EXPECT_EQ(config({{"url", "http://127.0.0.1:8080/w"}}, 200), (json{{"ok", true}}));
}

TEST_F(Painel, GerarMostraOTokenUmaVezESituacaoJuntaOServicoEOLocal) {
  auto errada = pedir("POST", "/tolvi/gerar", json{{"escopos", {"agenda:ler"}}, {"senha", "outra"}}.dump());
  EXPECT_EQ(errada.status, 403) << errada.body;
  EXPECT_EQ(json::parse(errada.body), (json{{"erro", "Senha incorreta."}}));

  auto r = pedir("POST", "/tolvi/gerar", json{{"escopos", {"agenda:ler"}}, {"senha", "senha-da-ana"}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.get_header_value("Cache-Control"), "no-store");
  json g = json::parse(r.body);
  EXPECT_TRUE(g["token"].get<std::string>().starts_with("tvk_"));
  EXPECT_EQ(g["segredo"].get<std::string>().size(), 64u);
  EXPECT_EQ(g["segredo"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(g["escopos"], json::array({"agenda:ler"}));
  EXPECT_EQ(g["url"], n.url() + "/tolvi/v1");
  EXPECT_EQ(n.log().find(g["token"].get<std::string>()), std::string::npos);
  EXPECT_EQ(n.pedidos("/api/tolvi/token").dump().find("senha-da-ana"), std::string::npos)
      << "the password stays out of the service's request log";

  tolviConfig c = tolviLerCfg();
  EXPECT_TRUE(c.ligado);
  EXPECT_EQ(c.servidor, n.url());
  EXPECT_EQ(c.criado, g["criado"]);
  EXPECT_EQ(c.url, tolviURLPadrao()) << "no address yet: the default one";
  EXPECT_TRUE(c.segredo.starts_with("dpapi:"));
  EXPECT_TRUE(tolviWebAtivo.load());

  json s = json::parse(pedir("GET", "/tolvi/situacao").body);
  EXPECT_EQ(s["liberado"], true);
  EXPECT_EQ(s["ligado"], true);
  EXPECT_EQ(s["esteComputador"], true);
  EXPECT_EQ(s["escopos"], json::array({"agenda:ler"}));
  EXPECT_EQ(s["ligadoAqui"], true);
  EXPECT_EQ(s["temSegredo"], true);
  EXPECT_EQ(s["aviso"], "");
  EXPECT_EQ(s["base"], n.url() + "/tolvi/v1");
  EXPECT_EQ(s["procs"].size(), 6u);
  EXPECT_EQ(s["webhooks"], (json{{"fila", 0}, {"tentando", 0}, {"ultimoErro", ""}, {"falhas", json::array()}}));
}

TEST_F(Painel, TokenCriadoMasNaoGuardado) {
  ambiente.definir("TAVIK_TESTE_FALHA", "tolvi-config:erro");
  auto r = pedir("POST", "/tolvi/gerar", json{{"escopos", {"agenda:ler"}}, {"senha", "senha-da-ana"}}.dump());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body),
            (json{{"erro", "O token foi criado, mas não consegui guardar a integração neste computador. Revogue e gere de novo."}}));
  EXPECT_FALSE(std::filesystem::exists(arquivo("tolvi.json")));
  EXPECT_EQ(*tolviCfgAtual(), tolviLerCfg()) << "what is published is what the file holds";
  EXPECT_FALSE(tolviCfgAtual()->ligado);
}

// The whole road: a libcurl client playing the assistant at the service, the relay of this
// computer serving it from the clinic's data.
TEST_F(Painel, AssistenteAchaPacientesPeloServico) {
  {
    auto b = bancoAberto();
    std::lock_guard g(sincTrava);
    ASSERT_TRUE(aplicarMudancasDe(*b,
                                  {{"patients", "p1", R"({"nome": "Caio", "tel": "81 9999-0000"})"},
                                   {"patients", "p2", R"({"nome": "Dora", "tel": "+55 81 99999-0000"})"},
                                   {"patients", "p3", R"({"nome": "Fixo", "tel": "81 3999-0000"})"}},
                                  0, "tavik"));
  }
  auto r = pedir("POST", "/tolvi/gerar", json{{"escopos", {"pacientes:basico"}}, {"senha", "senha-da-ana"}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  std::string token = json::parse(r.body)["token"];

  auto assistente = [&](const std::string& caminho) {
    std::thread rele([] {
      tolviAcordar.acordar();  // a cycle that never pauses
      tolviVolta({});
    });
    PedidoHTTP p;
    p.url = n.url() + "/tolvi/v1" + caminho;
    p.cabecalhos = {{"Authorization", "Bearer " + token}};
    auto resp = pedirHTTP(p);
    rele.join();
    (void)tolviAcordar.esperar(std::chrono::milliseconds(0));
    EXPECT_TRUE(resp) << (resp ? "" : resp.error().msg);
    return resp.value_or(RespostaHTTP{});
  };
  auto achou = assistente("/pacientes?telefone=%2881%29%2099999-0000");
  EXPECT_EQ(achou.status, 200) << achou.corpo;
  json lista = json::parse(achou.corpo, nullptr, false);
  ASSERT_EQ(lista.size(), 2u) << achou.corpo;
  EXPECT_EQ(lista[0]["id"], "p1");
  EXPECT_EQ(lista[1]["id"], "p2");
  auto invalido = assistente("/pacientes?telefone=%2B1%20212%20555%200100");
  EXPECT_EQ(invalido.status, 400);
  EXPECT_EQ(json::parse(invalido.corpo, nullptr, false)["erro"], "telefone_invalido");
}
