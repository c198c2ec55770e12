// The station's role as the base decides it: confirmed with the real tavik-nuvem by the
// station's own login token (members made with the service's commands), cached per token hash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/arquivo.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "network/rede_base.hpp"
#include "network/rede_estacao.hpp"
#include "network/rede_ligacao.hpp"
#include "network/rede_papeis.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/network/apoio_rede.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const bool portaDaRede = [] {
  if (!std::getenv("TAVIK_PORTA_REDE"))
    ::setenv("TAVIK_PORTA_REDE", std::to_string(apoio::portaLivre()).c_str(), 1);
  ::setenv("TAVIK_REDE_ENDERECO", "127.0.0.1", 1);
  return true;
}();

const std::string chaveEstacao(64, 'c');

void eco(Pedido& p, Resposta& r) {
  jsonResp(r, 200, json{{"papel", p.papel.value_or("")}, {"tokenEstacao", p.tokenEstacao.value_or("")}});
}

struct PapeisEstacao : apoio::PastaDaRede {
  apoio::Nuvem n;
  std::string contaA, contaB;
  std::string tokenBia, tokenCarla;

  std::string entrar(const std::string& usuario, const std::string& senha) {
    auto e = n.cliente().Post("/api/conta/entrar", json{{"usuario", usuario}, {"senha", senha}}.dump(),
                              "application/json");
    EXPECT_TRUE(e && e->status == 200);
    return e ? json::parse(e->body).value("token", "") : "";
  }

  void SetUp() override {
    PastaDaRede::SetUp();
    ASSERT_TRUE(n.iniciar());
    contaA = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    contaB = n.criarConta("carla@exemplo.com", "Carla Dias", "senha-da-carla");
    ASSERT_FALSE(n.criarMembro(contaA, "bia", "Dra. Bia", "dentista", "senha-da-bia").empty());
    tokenBia = entrar("bia", "senha-da-bia");
    tokenCarla = entrar("carla@exemplo.com", "senha-da-carla");
    ASSERT_FALSE(tokenBia.empty());
    ambiente.definir("TAVIK_NUVEM", n.url());
    abrir(2, contaA);
    auto c = certBase();
    ASSERT_TRUE(c);
    {
      std::lock_guard g(redeTrava);
      redeCfg.papel = "base";
      redeCfg.nome = "Base";
      redeCfg.estacoes = {{"0123456789ab", "Recepção", hashChave(chaveEstacao), "", ""}};
      redeCfg.base = {"127.0.0.1", "Base", chaveEstacao, c->digital};
    }
    ASSERT_TRUE(baseIniciar(eco));
  }
  void TearDown() override {
    baseParar();
    relogio::definir({});
    PastaDaRede::TearDown();
  }

  Resultado<RespostaHTTP> pedir(const std::string& caminho, const std::string& token) {
    std::string d;
    {
      std::lock_guard g(redeTrava);
      d = redeCfg.base.digital;
    }
    PedidoHTTP q = transporteBase(d);
    q.url = "https://127.0.0.1:" + portaRede() + caminho;
    q.cabecalhos = {{"X-Tavik-Chave", chaveEstacao}, {"X-Tavik-Conta", contaA}, {"X-Tavik-Papel", "titular"}};
    if (!token.empty()) q.cabecalhos.emplace_back("X-Tavik-Token", token);
    q.tempoTotal = 30s;
    return pedirHTTP(q);
  }
  json papeis() const {
    auto v = lerJSONValor(arquivo("rede-papeis.json"));
    return v ? *v : json();
  }
  size_t validacoes() const { return n.pedidos("/api/conta/validar").size(); }
};

TEST_F(PapeisEstacao, PapelConfirmadoPeloServico) {
  // the service names the role; the station's own claim ("titular") is not believed
  auto r = pedir("/dados/mudancas", tokenBia);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->corpo;
  EXPECT_EQ(json::parse(r->corpo)["papel"], "dentista");
  json p = papeis();
  ASSERT_TRUE(p.contains(hashChave(tokenBia))) << p.dump();
  EXPECT_EQ(p[hashChave(tokenBia)]["papel"], "dentista");
  EXPECT_EQ(p[hashChave(tokenBia)]["conta"], contaA);
  EXPECT_EQ(lerArquivo(arquivo("rede-papeis.json"))->find(tokenBia), std::string::npos);

  // cached: the next request asks nobody
  size_t antes = validacoes();
  ASSERT_EQ(pedir("/dados", tokenBia)->status, 200);
  EXPECT_EQ(validacoes(), antes);

  // an owner-only route: plain under "/copias/", JSON elsewhere
  auto copias = pedir("/copias/destino", tokenBia);
  EXPECT_EQ(copias->status, 403);
  EXPECT_EQ(copias->corpo, "Só o titular da conta muda isto. Nada foi mudado. Peça ao titular da clínica.\n");
  auto nuvem = pedir("/copias/nuvem/ligar", tokenBia);
  EXPECT_EQ(nuvem->status, 403);
  EXPECT_EQ(json::parse(nuvem->corpo)["codigo"], "so-titular");

  // the referral routes get the station's token; the others never
  EXPECT_EQ(json::parse(pedir("/encaminhar/contrarref/1", tokenBia)->corpo)["tokenEstacao"], tokenBia);
  EXPECT_EQ(json::parse(pedir("/encaminhar/outra", tokenBia)->corpo)["tokenEstacao"], "");
}

TEST_F(PapeisEstacao, TokenDeOutraContaNaoFicaGuardado) {
  auto r = pedir("/dados", tokenCarla);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(json::parse(r->corpo), json({{"erro", textoLoginNaoVale}, {"codigo", "estacao-fora-da-conta"}}));
  EXPECT_FALSE(papeis().contains(hashChave(tokenCarla)));
  // an unknown token is refused by the service the same way
  auto x = pedir("/dados", "token-que-nao-existe");
  EXPECT_EQ(json::parse(x->corpo)["codigo"], "estacao-fora-da-conta");
}

TEST_F(PapeisEstacao, RenovacaoDepoisDeUmaHoraUmaSoVez) {
  // an entry 61 minutes old, of a role the service no longer gives
  long long agora = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
  escrever("rede-papeis.json",
           json{{hashChave(tokenBia), {{"papel", "recepcao"}, {"conta", contaA}, {"em", agora - 61 * 60}}}}.dump());
  // the renewal is held at the service while a second request arrives
  ASSERT_TRUE(n.falhar({{"caminho", "/api/conta/validar"}, {"atraso", 3000}, {"vezes", 1}}));
  size_t antes = validacoes();
  std::string primeiro;
  std::thread renovando([&] {
    auto r = pedir("/dados", tokenBia);
    primeiro = r ? r->corpo : "";
  });
  ASSERT_TRUE(apoio::esperar([&] { return validacoes() == antes + 1; }, 30s));
  auto segundo = pedir("/dados", tokenBia);
  ASSERT_TRUE(segundo);
  EXPECT_EQ(json::parse(segundo->corpo)["papel"], "recepcao");  // the old role, at once
  EXPECT_EQ(validacoes(), antes + 1);                           // one renewal only
  renovando.join();
  EXPECT_EQ(json::parse(primeiro)["papel"], "dentista");
  EXPECT_EQ(papeis()[hashChave(tokenBia)]["papel"], "dentista");
  EXPECT_GE(papeis()[hashChave(tokenBia)]["em"].get<long long>(), agora);
}

TEST_F(PapeisEstacao, ServicoForaDoAr) {
  long long agora = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
  escrever("rede-papeis.json",
           json{{hashChave(tokenBia), {{"papel", "dentista"}, {"conta", contaA}, {"em", agora - 7 * 86400}}}}.dump());
  n.parar();
  // a known station keeps its role through the outage; a new one is served as the reception
  auto conhecida = pedir("/dados", tokenBia);
  ASSERT_TRUE(conhecida);
  EXPECT_EQ(json::parse(conhecida->corpo)["papel"], "dentista");
  auto nova = pedir("/dados", tokenCarla);
  ASSERT_TRUE(nova);
  EXPECT_EQ(nova->status, 200) << nova->corpo;
  EXPECT_EQ(json::parse(nova->corpo)["papel"], "recepcao");
  EXPECT_FALSE(papeis().contains(hashChave(tokenCarla)));
  // and without internet, an owner-only route says so
  auto titular = pedir("/copias/nuvem/ligar", tokenCarla);
  EXPECT_EQ(json::parse(titular->corpo)["codigo"], "sem-internet");
}
}  // namespace
