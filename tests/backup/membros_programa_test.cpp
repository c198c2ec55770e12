// Two real programs of one account (the holder's and a dentist's computer, own folders and
// ports) and one real tavik-nuvem: the data key handed over by typing the code, refused,
// expired by the service's clock, and the members managed by the holder.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/backup/apoio_copia.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
// Two programs talk to one service, one signed in as the account's holder and the other as a
// member, each through its own local routes. The key travels in steps: the holder turns the backup
// on and so has a key, the member asks and gets a code, the holder approves by typing that code,
// and the member's next check finds the key. The later stages reuse these sign-ins for a refusal,
// an expiry and member management. Removing the member comes last because it ends that computer's
// sign-in.
const std::string senha = "bicicleta azul na praia";

struct Computador {
  apoio::Tavik t;
  std::string pasta;

  // Only starts the program. Signing in is left to entrar, so the test can first look at the
  // replies given without a login.
  void iniciar(const apoio::Nuvem& n) {
    t.local = apoio::pastaTemporaria("tavik");
    ASSERT_TRUE(t.iniciar({{"TAVIK_NUVEM", n.url()}, {"XDG_CONFIG_HOME", config()}})) << t.log();
  }
  std::string config() const { return t.local + "/config"; }
  // conta is the account's id, also for a member: both computers name their folder after the
  // holder's account, not after the user.
  void entrar(const std::string& usuario, const std::string& senhaConta, const std::string& conta) {
    auto [s, j] = pedir("POST", "/conta/entrar", json{{"usuario", usuario}, {"senha", senhaConta}}.dump());
    ASSERT_EQ(s, 200) << j.dump();
    ASSERT_TRUE(apoio::esperar(
        [&] { return t.log().find("contas: pasta de dados da conta aberta") != std::string::npos; }, 20s));
    pasta = t.base() + "/Contas/" + conta;
  }
  // Any method other than GET is sent as POST. Status -1 means that no reply came.
  std::pair<int, json> pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = "") {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    c.set_default_headers({{"X-Tavik", t.segredo()}});
    auto r = metodo == "GET" ? c.Get(caminho) : c.Post(caminho, corpo, "application/json");
    if (!r) return {-1, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  // Reads the state file from disk rather than through a route, to see what is really stored.
  json sinc() { return json::parse(apoio::lerTudo(pasta + "/Nuvem/sinc.json"), nullptr, false); }
};

// Drops only the spaces, which leaves 21 digits of the 27 characters shown.
std::string digitos(const std::string& codigo) {
  std::string d;
  for (char c : codigo)
    if (c != ' ') d += c;
  return d;
}

// The proof of the data key protected in this computer's text, opened as that computer would.
std::string provaDe(const Computador& c, const std::string& protegida) {
  // The protected text is tied to the computer's own configuration folder, so this process points
  // XDG_CONFIG_HOME there before opening it.
  apoio::Variaveis v;
  v.definir("XDG_CONFIG_HOME", c.config());
  auto aberta = abrirSegredo(protegida);
  // Failures come back as text in angle brackets, so the comparison in the test fails and prints
  // the cause.
  if (!aberta) return "<" + aberta.error().msg + ">";
  auto seg = cnDerivarSegredos(base64Decodificar(*aberta).value_or(""));
  return seg ? (*seg)->prova : "<chave inválida>";
}
}  // namespace

TEST(MembrosPrograma, EntregaRecusaPrazoEMembros) {
  apoio::Nuvem n;
  std::string conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
  // The returned id is needed again at the end, to remove this member.
  std::string bruno = n.criarMembro(conta, "bruno", "Bruno Reis", "dentista", "senha-do-bruno");
  ASSERT_FALSE(conta.empty());
  ASSERT_FALSE(bruno.empty());
  ASSERT_TRUE(n.iniciar());
  Computador titular, dentista;
  ASSERT_NO_FATAL_FAILURE(titular.iniciar(n));
  ASSERT_NO_FATAL_FAILURE(dentista.iniciar(n));

  // no login yet: the pass-through routes refuse and the lists are empty
  EXPECT_EQ(dentista.pedir("GET", "/conta/membros"), (std::pair<int, json>{400, {{"erro", "Entre na conta antes."}}}));
  EXPECT_EQ(dentista.pedir("GET", "/sinc/pedidos").second, json({{"pedidos", json::array()}}));

  ASSERT_NO_FATAL_FAILURE(titular.entrar("ana@exemplo.com", "senha-da-ana", conta));
  ASSERT_NO_FATAL_FAILURE(dentista.entrar("bruno", "senha-do-bruno", conta));
  // Turning the backup on gives the holder the data key; without it there would be nothing to hand
  // over.
  auto [sl, ligou] = titular.pedir("POST", "/copias/nuvem/ligar", json{{"senha", senha}}.dump());
  ASSERT_EQ(sl, 200) << ligou.dump();

  // the member's side: the service refuses it the list and the member management
  EXPECT_EQ(dentista.pedir("GET", "/sinc/pedidos").second, json({{"pedidos", json::array()}}));
  auto [sm, recusa] = dentista.pedir("GET", "/conta/membros");
  EXPECT_EQ(sm, 400);
  // The local route answers 400 while the service's own status, here 403, travels in the body. The
  // later checks of status read it the same way.
  EXPECT_EQ(recusa["status"], 403) << recusa.dump();

  auto [s1, p1] = dentista.pedir("POST", "/sinc/pedir-chave", "{}");
  // Asking twice must be harmless: the code stays the same and the holder sees a single request.
  auto [s2, p2] = dentista.pedir("POST", "/sinc/pedir-chave", "{}");
  ASSERT_EQ(s1, 200) << p1.dump();
  std::string codigo = p1["codigo"];
  EXPECT_EQ(codigo.size(), 27u);
  EXPECT_EQ(p2["codigo"], codigo);
  EXPECT_EQ(dentista.pedir("GET", "/sinc/chave-chegou").second, json({{"pronta", false}, {"codigo", codigo}}));

  auto [sp, pedidos] = titular.pedir("GET", "/sinc/pedidos");
  ASSERT_EQ(sp, 200) << pedidos.dump();
  ASSERT_EQ(pedidos["pedidos"].size(), 1u) << pedidos.dump();
  json pedido = pedidos["pedidos"][0];
  EXPECT_EQ(pedido["codigo"], codigo);
  EXPECT_EQ(pedido["quem"], "Bruno Reis");
  EXPECT_EQ(pedido["papel"], "dentista");
  EXPECT_EQ(pedidos["temChave"], true);

  std::string d = digitos(codigo);
  // Keeps the first 20 digits and changes only the last: a 0 becomes 1 and anything else becomes
  // 0, so the code is sure to be wrong.
  std::string errado = d.substr(0, 20) + (d[20] == '0' ? "1" : "0");
  auto [se, errou] = titular.pedir("POST", "/sinc/aprovar",
                                   json{{"id", pedido["id"]}, {"pub", pedido["pub"]}, {"conf", errado}}.dump());
  EXPECT_EQ(se, 400);
  EXPECT_EQ(errou["codigo"], "codigo-nao-confere");
  // A wrong code hands nothing over, and the request stays open for the right one below.
  EXPECT_EQ(dentista.pedir("GET", "/sinc/chave-chegou").second["pronta"], false);

  // Splits the digits 7-7.7 with other separators than the code shows, since people type it in
  // their own way.
  std::string digitado = d.substr(0, 7) + "-" + d.substr(7, 7) + "." + d.substr(14);
  auto [sa, aprovou] = titular.pedir("POST", "/sinc/aprovar",
                                     json{{"id", pedido["id"]}, {"pub", pedido["pub"]}, {"conf", digitado}}.dump());
  ASSERT_EQ(sa, 200) << aprovou.dump();
  EXPECT_EQ(dentista.pedir("GET", "/sinc/chave-chegou").second, json({{"pronta", true}, {"codigo", codigo}}));
  json estado = dentista.sinc();
  // Once the key has arrived, parPriv is gone from the state file and chave holds the key as
  // protected text.
  EXPECT_FALSE(estado.contains("parPriv")) << estado.dump();
  ASSERT_TRUE(estado.value("chave", json()).is_string()) << estado.dump();
  // the holder's proof rides on its requests to the storage service
  std::string provaTitular;
  // Header names are compared without regard to case, as HTTP does; if several requests carry the
  // proof, the last one is kept.
  for (auto& q : n.pedidos("/api/nuvem/chaves"))
    for (auto& [k, v] : q["cabecalhos"].items())
      if (iguaisSemCaixa(k, "X-Tavik-Prova")) provaTitular = v;
  ASSERT_FALSE(provaTitular.empty());
  // Equal proofs show that both computers derive from the same data key, without the test having
  // to read the holder's key.
  EXPECT_EQ(provaDe(dentista, estado["chave"]), provaTitular);
  EXPECT_EQ(titular.pedir("GET", "/sinc/pedidos").second["pedidos"], json::array());

  // a refusal; the key pair stays, so the next request shows the same code
  const std::string recusado = "o pedido foi recusado ou passou de 7 dias; peça de novo";
  // This code is not compared with the first one, because parPriv was dropped when the first key
  // arrived.
  std::string codigo2 = dentista.pedir("POST", "/sinc/pedir-chave", "{}").second["codigo"];
  json pedido2 = titular.pedir("GET", "/sinc/pedidos").second["pedidos"][0];
  // A refusal needs only the id; no code is typed.
  EXPECT_EQ(titular.pedir("POST", "/sinc/aprovar", json{{"id", pedido2["id"]}, {"recusar", true}}.dump()).first, 200);
  EXPECT_EQ(dentista.pedir("GET", "/sinc/chave-chegou").second,
            json({{"pronta", false}, {"codigo", codigo2}, {"erro", recusado}}));
  // This also opens a new request, the one that expires in the next step.
  EXPECT_EQ(dentista.pedir("POST", "/sinc/pedir-chave", "{}").second["codigo"], codigo2);

  // a request 8 days old is forgotten
  std::string depois = textoRFC3339(relogio::agoraSistema() + std::chrono::hours(24 * 8), true);
  ASSERT_TRUE(n.cliente().Post("/teste/relogio", json{{"agora", depois}}.dump(), "application/json"));
  EXPECT_EQ(dentista.pedir("GET", "/sinc/chave-chegou").second["erro"], recusado);
  EXPECT_EQ(titular.pedir("GET", "/sinc/pedidos").second["pedidos"], json::array());
  // Takes the set time away again before the member routes are used.
  n.cliente().Delete("/teste/relogio");

  // the holder's members: list, add, new password, removal
  auto [sml, lista] = titular.pedir("GET", "/conta/membros");
  ASSERT_EQ(sml, 200) << lista.dump();
  // Only Bruno was added so far, so the second entry is the holder.
  EXPECT_EQ(lista["membros"].size(), 2u) << lista.dump();
  auto [sc, criou] = titular.pedir(
      "POST", "/conta/membros",
      json{{"usuario", "carla"}, {"nome", "Carla Dias"}, {"papel", "recepcao"}, {"senha", "senha-da-carla"}}.dump());
  ASSERT_EQ(sc, 200) << criou.dump();
  // The same user name again is refused, so the count below is 3 and not 4.
  EXPECT_EQ(titular.pedir("POST", "/conta/membros", json{{"usuario", "carla"}, {"nome", "C"}, {"papel", "recepcao"},
                                                          {"senha", "senha-da-carla"}}.dump()).first,
            400);
  EXPECT_EQ(titular.pedir("POST", "/conta/membros/senha?id=" + std::string(criou["id"]),
                          json{{"senha", "outra-senha-da-carla"}}.dump()).first,
            200);
  EXPECT_EQ(titular.pedir("GET", "/conta/membros").second["membros"].size(), 3u);
  auto [st, tirou] = titular.pedir("POST", "/conta/membros/tirar?id=" + bruno);
  ASSERT_EQ(st, 200) << tirou.dump();
  // A second removal finds nobody: the service's 404 arrives in the body.
  EXPECT_EQ(titular.pedir("POST", "/conta/membros/tirar?id=" + bruno).second["status"], 404);
  // the removed member's computer is refused at its next call to the service
  auto [sr, revogado] = dentista.pedir("POST", "/sinc/pedir-chave", "{}");
  EXPECT_EQ(sr, 400);
  EXPECT_EQ(revogado["status"], 401) << revogado.dump();
  // that refusal makes the computer revalidate its sign-in, which ends it
  EXPECT_TRUE(apoio::esperar(
      [&] { return dentista.pedir("GET", "/conta/membros").second == json({{"erro", "Entre na conta antes."}}); }, 20s))
      << dentista.t.log();
  // The holder's own sign-in still works, and 3 - 1 = 2 entries remain.
  EXPECT_EQ(titular.pedir("GET", "/conta/membros").second["membros"].size(), 2u);
}
