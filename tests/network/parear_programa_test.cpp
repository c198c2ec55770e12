// A whole pairing between two real programs signed in to one account at the real tavik-nuvem: the
// base made from the page's routes, found by the search, paired by a code typed loosely, the
// station's data read through the base, then the station removed and the base closed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "base/resumo.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
struct ParearProgramas : testing::Test {
  apoio::Nuvem n;
  apoio::Tavik base, estacao;
  std::string portaRede = std::to_string(apoio::portaLivre());
  std::string portaBusca = std::to_string(apoio::portaLivre());

  void SetUp() override {
    std::string conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_FALSE(n.criarMembro(conta, "bia", "Dra. Bia", "dentista", "senha-da-bia").empty());
    ASSERT_TRUE(n.iniciar());
  }
  void TearDown() override {
    for (auto* t : {&base, &estacao}) {
      if (t->pid <= 0) continue;
      httplib::Client c = apoio::cliente("127.0.0.1", t->porta);
      (void)c.Post("/sistema/sair", {{"X-Tavik", t->segredo()}}, "", "text/plain");
      EXPECT_TRUE(t->esperarFim(60s)) << t->log();
    }
  }
  // Both on loopback: the base listens on 127.0.0.1 only, and the search asks only there.
  void iniciar(apoio::Tavik& t, const std::string& nome) {
    t.local = apoio::pastaTemporaria(nome);
    ASSERT_TRUE(t.iniciar({{"TAVIK_NUVEM", n.url()},
                           {"XDG_CONFIG_HOME", t.local + "/config"},
                           {"XDG_RUNTIME_DIR", ""},
                           {"TAVIK_PORTA_REDE", portaRede},
                           {"TAVIK_REDE_ENDERECO", "127.0.0.1"},
                           {"TAVIK_PORTA_BUSCA", portaBusca},
                           {"TAVIK_BUSCA_ALVOS", "127.0.0.1"}}))
        << t.log();
  }
  static void entrar(apoio::Tavik& t, const std::string& usuario, const std::string& senha) {
    auto e = pedir(t, "POST", "/conta/entrar", json{{"usuario", usuario}, {"senha", senha}}.dump());
    ASSERT_TRUE(e && e->status == 200) << (e ? e->body : "sem resposta");
    ASSERT_TRUE(apoio::esperar(
        [&] { return t.log().find("contas: pasta de dados da conta aberta") != std::string::npos; }, 30s))
        << t.log();
  }
  static httplib::Result pedir(const apoio::Tavik& t, const std::string& metodo, const std::string& caminho,
                               const std::string& corpo = "") {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    httplib::Headers h = {{"X-Tavik", t.segredo()}};
    if (metodo == "GET") return c.Get(caminho, h);
    return c.Post(caminho, h, corpo, "application/json");
  }
  static json corpo(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }
  // The file where the account's folder put it.
  static std::string achar(const apoio::Tavik& t, const std::string& nome) {
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(t.base(), ec))
      if (e.path().filename() == nome) return e.path().string();
    return "";
  }
};

TEST_F(ParearProgramas, BaseEEstacaoDaMesmaConta) {
  iniciar(base, "tavik-base");
  iniciar(estacao, "tavik-estacao");
  entrar(base, "ana@exemplo.com", "senha-da-ana");
  entrar(estacao, "bia", "senha-da-bia");

  auto b = pedir(base, "POST", "/rede/base");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->body, "{\"ok\":true}\n");
  auto codigo = corpo(pedir(base, "POST", "/rede/codigo"));
  std::string digitado = std::string(codigo["codigo"]);
  for (char& c : digitado) c = char(std::tolower(static_cast<unsigned char>(c)));
  digitado = " " + digitado.substr(0, 5) + " " + digitado.substr(5) + " ";

  auto achadas = corpo(pedir(estacao, "GET", "/rede/procurar"));
  std::string nomeBase = corpo(pedir(base, "GET", "/rede/estado"))["nome"];
  EXPECT_EQ(achadas, json({{"bases", {{{"endereco", "127.0.0.1"}, {"nome", nomeBase}}}}}));

  auto c = pedir(estacao, "POST", "/rede/conectar", json{{"endereco", "127.0.0.1"}, {"codigo", digitado}}.dump());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->status, 200) << c->body;
  EXPECT_EQ(corpo(c), json({{"nome", nomeBase}}));

  // the station keeps the base's address, name, fingerprint and its key protected
  json naEstacao = json::parse(apoio::lerTudo(achar(estacao, "rede.json")));
  EXPECT_EQ(naEstacao["papel"], "estacao");
  EXPECT_EQ(naEstacao["base"]["endereco"], "127.0.0.1");
  EXPECT_EQ(naEstacao["base"]["nome"], nomeBase);
  auto f = apoio::rodar({"openssl", "x509", "-in", achar(base, "rede-cert.pem"), "-noout", "-fingerprint", "-sha256"});
  ASSERT_EQ(f.status, 0);
  std::string digital;
  for (char x : f.texto.substr(f.texto.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(x))) digital += char(std::tolower(x));
  EXPECT_EQ(naEstacao["base"]["digital"], digital);
  std::string protegida = naEstacao["base"]["chave"];
  std::optional<std::string> chave;
  {
    apoio::Variaveis v;
    v.definir("XDG_CONFIG_HOME", estacao.local + "/config");
    auto aberta = abrirSegredo(protegida);
    ASSERT_TRUE(aberta) << protegida;
    chave = *aberta;
  }
  EXPECT_NE(protegida, *chave);
  // the base only its hash
  std::string textoBase = apoio::lerTudo(achar(base, "rede.json"));
  EXPECT_EQ(textoBase.find(*chave), std::string::npos);
  json naBase = json::parse(textoBase);
  ASSERT_EQ(naBase["estacoes"].size(), 1u);
  EXPECT_EQ(naBase["estacoes"][0]["hash"], hexSHA256(*chave));
  std::string id = naBase["estacoes"][0]["id"];

  // a forwarded request works, and the base lists the station as seen
  auto m = pedir(estacao, "GET", "/dados/mudancas");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, 200) << m->body;
  auto estadoBase = corpo(pedir(base, "GET", "/rede/estado"));
  ASSERT_EQ(estadoBase["estacoes"].size(), 1u);
  EXPECT_FALSE(std::string(estadoBase["estacoes"][0]["visto"]).empty());
  EXPECT_FALSE(estadoBase.contains("codigo")) << "o código serviu uma vez";
  EXPECT_EQ(corpo(pedir(estacao, "GET", "/rede/estado"))["online"], true);

  // removed at the base: the station's next request is refused by the base's gate
  EXPECT_EQ(pedir(base, "POST", "/rede/remover?id=" + id)->body, "{\"ok\":true}\n");
  auto recusado = pedir(estacao, "GET", "/dados/mudancas");
  ASSERT_TRUE(recusado);
  EXPECT_EQ(recusado->status, 401);
  EXPECT_EQ(recusado->body, "este computador não está ligado à base do Tavik\n");

  // the base leaves: its listener is gone and the station's proxy answers for it
  EXPECT_EQ(pedir(base, "POST", "/rede/desligar")->body, "{\"era\":\"base\"}\n");
  auto semBase = pedir(estacao, "GET", "/dados/mudancas");
  ASSERT_TRUE(semBase);
  EXPECT_EQ(semBase->status, 502);
  EXPECT_EQ(semBase->body, "O computador base (" + nomeBase + ") não respondeu. Confira se ele está ligado e com o Tavik aberto.\n");
}
}  // namespace
