// The doors of tavik-nuvem that other people's computers reach, against the real service: the
// colleagues' posts and the phones' PIN checks limited per address, no proof of a data key taken
// before the account has a key file, and turning sync on or off refused to the reception.
#include <gtest/gtest.h>

#include "base/resumo.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"

using nlohmann::json;

namespace {
struct Recebido {
  int status = 0;
  json corpo;
  std::string retryAfter;
};

struct PortasPublicas : testing::Test {
  apoio::Nuvem n;
  std::string conta;

  // Starts the service with these settings in its environment.
  void iniciar(std::initializer_list<std::pair<std::string, std::optional<std::string>>> env = {}) {
    apoio::Variaveis v(env);
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_TRUE(n.iniciar());
  }
  std::string entrar(const std::string& usuario, const std::string& senha, const std::string& inst) {
    auto r = pedir("POST", "/api/conta/entrar", {{"usuario", usuario}, {"senha", senha}, {"aparelho", "Sala"},
                                                 {"instalacao", inst}});
    return r.corpo.value("token", "");
  }
  Recebido pedir(const std::string& metodo, const std::string& caminho, const json& corpo = nullptr,
             const httplib::Headers& h = {}) {
    auto c = n.cliente();
    httplib::Result r = metodo == "GET"   ? c.Get(caminho, h)
                        : metodo == "PUT" ? c.Put(caminho, h, corpo.dump(), "application/json")
                                          : c.Post(caminho, h, corpo.dump(), "application/json");
    if (!r) return {};
    return {r->status, json::parse(r->body, nullptr, false), r->get_header_value("Retry-After")};
  }
  // The storage and sync headers of a computer, with a proof when given.
  static httplib::Headers daNuvem(const std::string& token, const std::string& prova = "") {
    httplib::Headers h = {{"Authorization", "Bearer " + token},
                          {"X-Tavik-Computador", "computador-da-sala-0001"},
                          {"X-Tavik-Nome", "Sala"},
                          {"X-Tavik-Sinc", "1"}};
    if (!prova.empty()) h.emplace("X-Tavik-Prova", prova);
    return h;
  }
  static void recusadoPorEspera(const Recebido& r, const std::string& motivo, int periodo) {
    EXPECT_EQ(r.status, 429) << r.corpo;
    int espera = std::atoi(r.retryAfter.c_str());
    EXPECT_GE(espera, 1);
    EXPECT_LE(espera, periodo);
    EXPECT_EQ(r.corpo.value("espera", 0), espera);
    EXPECT_EQ(r.corpo.value("erro", ""), motivo + " Espere " + std::to_string(espera) + " segundos e tente de novo.");
  }
};

const std::string idLigacao = "LigacaoDoColega_0001xy";  // 22 characters

// Bookings, referrals and link-up requests share one count per address, taken before the body is
// read, whether the link exists or not.
TEST_F(PortasPublicas, PostsDosColegasTemLimitePorEndereco) {
  iniciar({{"TAVIK_NUVEM_COLEGA_POR_ENDERECO", "3"}});
  const json pedido = {{"envio", "eA=="}};
  const std::vector<std::string> caminhos = {"/api/a/LinkDeAgendamento01_-x/envio", "/api/e/CartaoDeEncaminhamento/envio",
                                             "/api/colega/ligacao/" + idLigacao + "/pedido"};
  for (const auto& c : caminhos) {
    auto r = pedir("POST", c, pedido);
    EXPECT_NE(r.status, 429) << c;
    EXPECT_NE(r.status, 0) << c;
  }
  for (const auto& c : caminhos) recusadoPorEspera(pedir("POST", c, pedido), "Pedidos demais a partir deste endereço.", 3600);
  // what the colleague reads is not counted
  EXPECT_EQ(pedir("GET", "/api/a/LinkDeAgendamento01_-x").status, 404);
}

// PIN checks are counted per address before the PIN is looked at, wrong or not.
TEST_F(PortasPublicas, PinTemLimitePorEndereco) {
  iniciar({{"TAVIK_NUVEM_PIN_POR_ENDERECO", "4"}});
  const std::string auth = "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE=";  // 32 bytes
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pedir("POST", "/api/celular/pin/abrir", {{"pid", "nao-existe"}, {"auth", auth}}).status, 404);
  recusadoPorEspera(pedir("POST", "/api/celular/pin/abrir", {{"pid", "nao-existe"}, {"auth", auth}}),
                    "Tentativas demais de PIN a partir deste endereço.", 3600);
}

// Before the account has a key file no proof is the account's: sync and storage writes that send
// one are refused, and the first key file upload names the proof that later calls must carry.
TEST_F(PortasPublicas, ProvaSoDepoisDoArquivoDeChaves) {
  iniciar();
  std::string token = entrar("ana@exemplo.com", "senha-da-ana", "instalacao-portas-1");
  ASSERT_FALSE(token.empty());
  const std::string prova = hexSHA256("a chave de dados da clínica"), outra = hexSHA256("outra chave");
  const std::string bloco = "TNB1" + std::string(40, 'b');
  auto guardarBloco = [&](const std::string& p) {
    auto r = n.cliente().Put("/api/nuvem/bloco/" + hexSHA256(bloco), daNuvem(token, p), bloco, "application/octet-stream");
    return r ? r->status : 0;
  };
  for (const auto& p : {prova, outra}) {
    auto r = pedir("POST", "/api/sinc/ligar", json::object(), daNuvem(token, p));
    EXPECT_EQ(r.status, 409) << r.corpo;
    EXPECT_EQ(r.corpo.value("erro", ""), "A cópia na nuvem desta conta ainda não foi ligada.");
    EXPECT_EQ(pedir("POST", "/api/sinc/apagar", json::object(), daNuvem(token, p)).status, 409);
    EXPECT_EQ(guardarBloco(p), 409);
  }
  EXPECT_EQ(pedir("GET", "/api/sinc/estado", nullptr, daNuvem(token)).corpo.value("ligada", true), false);

  const json chaves = {{"formato", "tavik-nuvem-chaves"}, {"versao", 1}, {"senha", "s"}, {"recuperacao", "r"}};
  ASSERT_EQ(pedir("PUT", "/api/nuvem/chaves", chaves, daNuvem(token, prova)).status, 200);
  EXPECT_EQ(pedir("POST", "/api/sinc/ligar", json::object(), daNuvem(token, outra)).status, 403);
  EXPECT_EQ(guardarBloco(outra), 403);
  EXPECT_EQ(pedir("POST", "/api/sinc/ligar", json::object(), daNuvem(token, prova)).status, 200);
  EXPECT_EQ(guardarBloco(prova), 200);
  EXPECT_EQ(pedir("GET", "/api/sinc/estado", nullptr, daNuvem(token)).corpo.value("ligada", false), true);
}

// Turning the account's sync on or off: the account holder and a dentist may, the reception not,
// even with the data key's proof.
TEST_F(PortasPublicas, RecepcaoNaoLigaNemApagaASincronizacao) {
  iniciar();
  ASSERT_FALSE(n.criarMembro(conta, "bia", "Dra. Bia", "dentista", "senha-da-bia").empty());
  ASSERT_FALSE(n.criarMembro(conta, "caio", "Caio", "recepcao", "senha-do-caio").empty());
  std::string titular = entrar("ana@exemplo.com", "senha-da-ana", "instalacao-portas-1");
  std::string dentista = entrar("bia", "senha-da-bia", "instalacao-portas-2");
  std::string recepcao = entrar("caio", "senha-do-caio", "instalacao-portas-3");
  ASSERT_FALSE(titular.empty() || dentista.empty() || recepcao.empty());
  const std::string prova = hexSHA256("a chave de dados da clínica");
  const json chaves = {{"formato", "tavik-nuvem-chaves"}, {"versao", 1}, {"senha", "s"}, {"recuperacao", "r"}};
  ASSERT_EQ(pedir("PUT", "/api/nuvem/chaves", chaves, daNuvem(titular, prova)).status, 200);

  for (const char* caminho : {"/api/sinc/ligar", "/api/sinc/apagar"}) {
    auto r = pedir("POST", caminho, json::object(), daNuvem(recepcao, prova));
    EXPECT_EQ(r.status, 403) << caminho;
    EXPECT_EQ(r.corpo.value("erro", ""), "Só o titular da conta ou um dentista liga ou desliga a sincronização.");
  }
  EXPECT_EQ(pedir("GET", "/api/sinc/estado", nullptr, daNuvem(titular)).corpo.value("ligada", true), false);
  EXPECT_EQ(pedir("POST", "/api/sinc/ligar", json::object(), daNuvem(dentista, prova)).status, 200);
  EXPECT_EQ(pedir("POST", "/api/sinc/apagar", json::object(), daNuvem(recepcao, prova)).status, 403);
  EXPECT_EQ(pedir("GET", "/api/sinc/estado", nullptr, daNuvem(titular)).corpo.value("ligada", false), true);
  EXPECT_EQ(pedir("POST", "/api/sinc/apagar", json::object(), daNuvem(titular, prova)).status, 200);
}
}  // namespace
