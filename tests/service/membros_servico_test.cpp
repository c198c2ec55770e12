// tavik-nuvem's side of the data key hand-over and of the members: one request per computer,
// the holder alone answers and manages, and a removed member neither signs in nor keeps its
// computers.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "tests/apoio/nuvem.hpp"

using nlohmann::json;

namespace {
// Plays the account holder and a dentist against the running service, with one token for each. A
// computer posts its public key, the holder lists the pending requests and answers one by its id
// with an envelope, and the asking computer reads that envelope back. The second test takes a
// member through creation, a password change and removal, checking after these steps which
// sessions and sign-ins still work. State builds up inside a test, so the order of its calls
// matters.
struct Resp {
  int status = 0;
  json corpo;
};

// conta and bruno are ids, and bruno goes into the request paths.
struct MembrosServico : testing::Test {
  apoio::Nuvem n;
  std::string conta, bruno;
  std::string titular, dentista;  // tokens
  // 32 bytes before encoding, the size the service accepts; the first test shows 31 refused.
  const std::string pub = base64Codificar(std::string(32, 'p'));
  const std::string envelope = base64Codificar(std::string(92, 'e'));

  void SetUp() override {
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    bruno = n.criarMembro(conta, "bruno", "Bruno Reis", "dentista", "senha-do-bruno");
    ASSERT_FALSE(bruno.empty());
    ASSERT_TRUE(n.iniciar());
    titular = entrar("ana@exemplo.com", "senha-da-ana", "instalacao-titular-01").corpo.value("token", "");
    dentista = entrar("bruno", "senha-do-bruno", "instalacao-dentista-01").corpo.value("token", "");
    ASSERT_FALSE(titular.empty());
    ASSERT_FALSE(dentista.empty());
  }
  // A null corpo is sent as an empty body, and GET and DELETE send none. No answer gives status 0,
  // which matches no expected status.
  Resp pedir(const std::string& metodo, const std::string& caminho, const std::string& token,
             const json& corpo = nullptr) {
    auto c = n.cliente();
    httplib::Headers h{{"Authorization", "Bearer " + token}};
    std::string b = corpo.is_null() ? "" : corpo.dump();
    httplib::Result r = metodo == "GET"      ? c.Get(caminho, h)
                        : metodo == "DELETE" ? c.Delete(caminho, h)
                                             : c.Post(caminho, h, b, "application/json");
    if (!r) return {};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  // Signs in with an empty token and returns the whole answer, so that tests can check a refusal's
  // status as well as take the token.
  Resp entrar(const std::string& usuario, const std::string& senha, const std::string& instalacao) {
    return pedir("POST", "/api/conta/entrar", "",
                 {{"usuario", usuario}, {"senha", senha}, {"aparelho", "PC"}, {"versao", "0.1.0"}, {"build", 1},
                  {"windows", "Linux"}, {"instalacao", instalacao}});
  }
  // Asks as the holder, since a member gets 403. If the list is missing the result is null, which
  // differs from json::array(), so a failed call cannot pass for an empty list.
  json pedidos() { return pedir("GET", "/api/conta/chave/pedidos", titular).corpo["pedidos"]; }
};
}  // namespace

TEST_F(MembrosServico, UmPedidoPorComputadorEOTitularResponde) {
  EXPECT_EQ(pedir("GET", "/api/conta/chave/minha", dentista).corpo,
            json({{"pendente", false}, {"embrulho", ""}, {"nenhum", true}}));
  // One value is far too short and the other decodes to 31 bytes, one less than needed.
  for (std::string ruim : {std::string("x"), base64Codificar(std::string(31, 'p'))})
    EXPECT_EQ(pedir("POST", "/api/conta/chave/pedir", dentista, {{"pub", ruim}}).status, 400) << ruim;
  ASSERT_EQ(pedir("POST", "/api/conta/chave/pedir", dentista, {{"pub", pub}}).status, 200);
  const std::string pub2 = base64Codificar(std::string(32, 'q'));
  // The same computer asks again with another key: the list must still have one entry, now
  // carrying pub2.
  ASSERT_EQ(pedir("POST", "/api/conta/chave/pedir", dentista, {{"pub", pub2}}).status, 200);
  json l = pedidos();
  ASSERT_EQ(l.size(), 1u) << l.dump();
  EXPECT_EQ(l[0]["pub"], pub2);
  EXPECT_EQ(l[0]["quem"], "Bruno Reis");
  EXPECT_EQ(l[0]["papel"], "dentista");
  // "PC" is the aparelho that entrar sent when signing in.
  EXPECT_EQ(l[0]["computador"], "PC");
  EXPECT_EQ(pedir("GET", "/api/conta/chave/minha", dentista).corpo["pendente"], true);

  // the member may neither list nor answer
  EXPECT_EQ(pedir("GET", "/api/conta/chave/pedidos", dentista).status, 403);
  std::string id = l[0]["id"];
  EXPECT_EQ(pedir("POST", "/api/conta/chave/pedidos/" + id, dentista, {{"embrulho", envelope}}).status, 403);
  // None of the refusals around here may use up the request: the holder's good answer below goes
  // to the same id and must still get 200.
  EXPECT_EQ(pedir("POST", "/api/conta/chave/pedidos/" + id, titular, {{"embrulho", "curto"}}).status, 400);
  EXPECT_EQ(pedir("POST", "/api/conta/chave/pedidos/outro", titular, {{"embrulho", envelope}}).status, 404);

  ASSERT_EQ(pedir("POST", "/api/conta/chave/pedidos/" + id, titular, {{"embrulho", envelope}}).status, 200);
  // The envelope comes back exactly as the holder sent it, and the request is no longer pending.
  EXPECT_EQ(pedir("GET", "/api/conta/chave/minha", dentista).corpo,
            json({{"pendente", false}, {"embrulho", envelope}, {"nenhum", false}}));
  EXPECT_EQ(pedidos(), json::array());
  // an answered request is not answered twice
  EXPECT_EQ(pedir("POST", "/api/conta/chave/pedidos/" + id, titular, {{"recusar", true}}).status, 404);
}

TEST_F(MembrosServico, SoOTitularGerenciaEQuemSaiPerdeOAcesso) {
  json novo = {{"usuario", "carla"}, {"nome", "Carla Dias"}, {"papel", "recepcao"}, {"senha", "senha-da-carla"}};
  EXPECT_EQ(pedir("GET", "/api/conta/membros", dentista).status, 403);
  EXPECT_EQ(pedir("POST", "/api/conta/membros", dentista, novo).status, 403);
  EXPECT_EQ(pedir("DELETE", "/api/conta/membros/" + bruno, dentista).status, 403);
  // Starts from the good member and spoils one field at a time, so each 400 has a single cause:
  // first the role titular, then, from a fresh copy, a password of five characters.
  json ruim = novo;
  ruim["papel"] = "titular";
  EXPECT_EQ(pedir("POST", "/api/conta/membros", titular, ruim).status, 400);
  ruim = novo;
  ruim["senha"] = "curta";
  EXPECT_EQ(pedir("POST", "/api/conta/membros", titular, ruim).status, 400);
  auto criou = pedir("POST", "/api/conta/membros", titular, novo);
  ASSERT_EQ(criou.status, 200) << criou.corpo;
  std::string carla = criou.corpo["id"];
  EXPECT_EQ(entrar("carla", "senha-da-carla", "instalacao-recepcao-01").status, 200);

  // a new password: its old sessions end, the new password enters
  std::string tokenCarla = entrar("carla", "senha-da-carla", "instalacao-recepcao-02").corpo["token"];
  ASSERT_EQ(pedir("POST", "/api/conta/membros/" + carla + "/senha", titular, {{"senha", "senha-nova-da-carla"}}).status,
            200);
  EXPECT_EQ(pedir("GET", "/api/conta/aparelhos", tokenCarla).status, 401);
  EXPECT_EQ(entrar("carla", "senha-da-carla", "instalacao-recepcao-02").status, 401);
  EXPECT_EQ(entrar("carla", "senha-nova-da-carla", "instalacao-recepcao-02").status, 200);

  // Leaves a request pending before Bruno is removed. Without it, the empty list checked
  // afterwards would prove nothing about the removal.
  ASSERT_EQ(pedir("POST", "/api/conta/chave/pedir", dentista, {{"pub", pub}}).status, 200);
  ASSERT_EQ(pedir("DELETE", "/api/conta/membros/" + bruno, titular).status, 200);
  auto revogado = pedir("GET", "/api/conta/aparelhos", dentista);
  EXPECT_EQ(revogado.status, 401);
  // The answer says revogado besides the 401, so a computer can tell that its access was
  // withdrawn.
  EXPECT_EQ(revogado.corpo["revogado"], true);
  // The password is the right one and the installation is new, so the refusal comes from the
  // removal.
  EXPECT_EQ(entrar("bruno", "senha-do-bruno", "instalacao-dentista-02").status, 401);
  EXPECT_EQ(pedidos(), json::array());
  json lista = pedir("GET", "/api/conta/membros", titular).corpo["membros"];
  // Ana and Carla are left; the holder counts as a member in this list.
  ASSERT_EQ(lista.size(), 2u) << lista.dump();
  for (auto& m : lista) EXPECT_NE(m["id"], bruno);
  EXPECT_EQ(pedir("DELETE", "/api/conta/membros/" + bruno, titular).status, 404);
  // the holder stays
  std::string eu = lista[0]["papel"] == "titular" ? lista[0]["id"] : lista[1]["id"];
  EXPECT_EQ(pedir("DELETE", "/api/conta/membros/" + eu, titular).status, 400);
}
