// The guard's decisions, over HTTP against a real server with the program's handler chain.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>

#include "base/config.hpp"
#include "dictation/ganchos_ditado.hpp"
#include "shell/ganchos.hpp"
#include "shell/guarda.hpp"
#include "plataforma/recuperar.hpp"
#include "base/resposta.hpp"
#include "plataforma/segredo.hpp"
#include "base/servidor.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"

namespace {
const std::string segredo(64, 'a');
// Differs from segredo in the last character only, so a comparison that looks at just a prefix
// would accept it and fail the cases that use it.
const std::string quaseSegredo = std::string(63, 'a') + "b";

// One real server for the whole table. Its routes cover each kind of access, and the two hooks
// answer from idAberto and semConta, which a case sets before sending its request.
struct Ambiente {
  Servidor srv;
  Roteador rot;
  int numero = 0;
  std::string idAberto;      // what idDaPasta answers
  bool semConta = false;     // what contaPorteiro answers

  Ambiente() {
    // Port 0 lets the system pick a free one. The number must be known before the environment
    // variable, the allowed origins and the Host values are built from it.
    EXPECT_TRUE(srv.abrir("127.0.0.1", 0));
    numero = srv.portaAberta();
    // the guard reads the port once; it must be this server's
    ::setenv("TAVIK_PORTA", std::to_string(numero).c_str(), 1);
    // Echoes the folder header as the handler received it. That is how the /backup case, which
    // sends only pasta=c1 in the query, can expect "ok c1".
    auto ok = [](Pedido& p, Resposta& r) {
      r.set_content("ok " + p.cabecalho("X-Tavik-Pasta"), "text/plain");
    };
    // Registered with no access given, which the table expects to mean that the secret is
    // required. "POST /so-post" also ties its route to one method, for the 405 case.
    for (auto c : {"/gagenda/estado", "/gagenda/volta-mais", "/dados/mudar", "/dados/mudancas",
                   "/conta/entrar", "/sistema/sessao", "POST /so-post"})
      rot.registrar(c, ok);
    rot.registrar("/backup", ok, Acesso::segredoOuK);
    // Open for this exact path alone: /gagenda/volta-mais, which shares the prefix, must still ask
    // for the secret.
    rot.registrar("/gagenda/volta", ok, Acesso::aberta);
    // The final slash makes the route serve what lies below it, such as /x/app.js.
    rot.registrar("/x/", ok, Acesso::aberta);
    // Throws on purpose, so that the recuperar layer has something to turn into a 500.
    rot.registrar("/falha", [](Pedido&, Resposta&) { throw std::runtime_error("quebrou"); },
                  Acesso::aberta);
    // Both hooks capture this and read the fields at the time of the call, so they need the object
    // to stay alive as long as the server can answer.
    gancho::idDaPasta = [this] { return idAberto; };
    gancho::contaPorteiro = [this] { return semConta; };
    // The guard is the outermost layer, around recuperar and the dispatcher, so a refused request
    // never reaches a handler.
    srv.iniciar(protegido({"http://" + endereco(), "http://localhost:" + porta()}, rot,
                          recuperar(despachante(rot))));
    segredoDefinir(segredo);
  }
};

// Built on first use and never deleted, so neither the server nor the hooks' captured pointer goes
// away during exit. The table calls this through porta_(), so the server is up before the first
// case runs.
Ambiente& amb() {
  static Ambiente* a = new Ambiente;
  return *a;
}

// One request and the answer expected. The last two fields are the account state the hooks report:
// in the table "c1" is an open account's folder and "-" goes with no account open.
struct Caso {
  const char* nome;
  std::string metodo, caminho;
  httplib::Headers cab;
  int status;
  std::string corpo;  // start of the expected body; empty: not checked
  std::string idAberto = "";
  bool semConta = false;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Caso.
// Failures then show the case's name instead of a dump of its fields.
void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

std::string hostCerto() { return "127.0.0.1:" + std::to_string(amb().numero); }

class Guarda : public testing::TestWithParam<Caso> {};

// Sets the account state before sending, because the hooks read it while the server handles the
// request. Each case overwrites both fields, so none inherits the state of the one before.
TEST_P(Guarda, Decide) {
  const Caso& c = GetParam();
  amb().idAberto = c.idAberto;
  amb().semConta = c.semConta;
  httplib::Client cli = apoio::cliente("127.0.0.1", amb().numero);
  // a panic's answer waits for its stack to be read and logged, slow under a sanitizer
  cli.set_read_timeout(apoio::limiteDeTravamento);
  // A copy, since the parameter is const. A case that gives its own Host keeps it; the others get
  // the right one, so they test something else than the Host check.
  httplib::Headers cab = c.cab;
  if (!cab.contains("Host")) cab.emplace("Host", hostCerto());
  // Whatever is not GET goes out as a POST with a small JSON body.
  httplib::Result r = c.metodo == "GET" ? cli.Get(c.caminho.c_str(), cab)
                                        : cli.Post(c.caminho.c_str(), cab, "{}", "application/json");
  ASSERT_TRUE(r) << c.nome;
  EXPECT_EQ(r->status, c.status) << c.nome;
  // Compares only the start: "ok" also accepts "ok c1", and "Esta janela" stands for the whole
  // message. An empty corpo, as in the 405 case, skips the check.
  if (!c.corpo.empty()) EXPECT_EQ(r->body.substr(0, c.corpo.size()), c.corpo) << c.nome;
  // Expected on each answer, refusals and the 500 included, not just on the successful ones.
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << c.nome;
}

std::string porta_() { return std::to_string(amb().numero); }

// Most cases change one thing from a request that passes, so a failure points to one rule. The
// wrong port is the server's own plus one, and a foreign Origin is refused on POST but accepted on
// GET. For accounts, a window of "c2" gets 409 while "c1" is open, and a window of "c1" gets 200.
// With semConta, writing to /dados/mudar gets 409, while reading and /conta/entrar pass. Names
// hold spaces and accents, which googletest does not allow in test names, so the suffix is the
// index: caso0, caso1 and so on.
INSTANTIATE_TEST_SUITE_P(
    Tabela, Guarda,
    testing::Values(
        Caso{"host 127.0.0.1 com porta", "GET", "/sistema/sessao", {{"X-Tavik", segredo}}, 200, "ok"},
        Caso{"host localhost com porta", "GET", "/sistema/sessao",
             {{"X-Tavik", segredo}, {"Host", "localhost:" + porta_()}}, 200, "ok"},
        Caso{"host sem porta", "GET", "/sistema/sessao", {{"X-Tavik", segredo}, {"Host", "127.0.0.1"}},
             403, "proibido\n"},
        Caso{"outra porta", "GET", "/sistema/sessao",
             {{"X-Tavik", segredo}, {"Host", "127.0.0.1:" + std::to_string(amb().numero + 1)}}, 403,
             "proibido\n"},
        Caso{"outro nome", "GET", "/sistema/sessao",
             {{"X-Tavik", segredo}, {"Host", "evil.example:" + porta_()}}, 403, "proibido\n"},
        Caso{"POST de origem estranha", "POST", "/sistema/sessao",
             {{"X-Tavik", segredo}, {"Origin", "http://evil.example"}}, 403, "proibido\n"},
        Caso{"POST de origem null", "POST", "/sistema/sessao", {{"X-Tavik", segredo}, {"Origin", "null"}},
             403, "proibido\n"},
        Caso{"POST de outra porta", "POST", "/sistema/sessao",
             {{"X-Tavik", segredo}, {"Origin", "http://127.0.0.1:1"}}, 403, "proibido\n"},
        Caso{"POST da própria origem", "POST", "/sistema/sessao",
             {{"X-Tavik", segredo}, {"Origin", "http://localhost:" + porta_()}}, 200, "ok"},
        Caso{"POST sem Origin", "POST", "/sistema/sessao", {{"X-Tavik", segredo}}, 200, "ok"},
        Caso{"GET de qualquer origem", "GET", "/sistema/sessao",
             {{"X-Tavik", segredo}, {"Origin", "http://evil.example"}}, 200, "ok"},
        Caso{"segredo 1", "GET", "/sistema/sessao", {{"X-Tavik", "1"}}, 403, "proibido\n"},
        Caso{"segredo errado no último dígito", "GET", "/sistema/sessao", {{"X-Tavik", quaseSegredo}},
             403, "proibido\n"},
        Caso{"sem segredo", "GET", "/dados/mudancas", {}, 403, "proibido\n"},
        Caso{"/backup com k e pasta", "POST", "/backup?k=" + segredo + "&pasta=c1", {}, 200, "ok c1",
             "c1"},
        Caso{"/backup com cabeçalho", "POST", "/backup", {{"X-Tavik", segredo}}, 200, "ok"},
        Caso{"/backup sem segredo", "POST", "/backup?pasta=c1", {}, 403, "proibido\n"},
        Caso{"/backup com k errado", "POST", "/backup?k=" + quaseSegredo, {}, 403, "proibido\n"},
        Caso{"/gagenda/volta aberta", "GET", "/gagenda/volta", {}, 200, "ok"},
        Caso{"/gagenda/estado pede segredo", "GET", "/gagenda/estado", {}, 403, "proibido\n"},
        Caso{"/gagenda/volta-mais pede segredo", "GET", "/gagenda/volta-mais", {}, 403, "proibido\n"},
        Caso{"arquivos da página abertos", "GET", "/x/app.js", {}, 200, "ok"},
        Caso{"caminho sujo decide pelo caminho limpo", "GET", "/x/../dados/mudancas", {}, 403,
             "proibido\n"},
        Caso{"caminho que nenhuma rota serve pede segredo", "GET", "/nada", {}, 403, "proibido\n"},
        Caso{"outro método pede segredo", "GET", "/so-post", {}, 403, "proibido\n"},
        Caso{"outro método com segredo dá 405", "GET", "/so-post", {{"X-Tavik", segredo}}, 405},
        Caso{"rota sem declaração pede segredo", "POST", "/so-post", {}, 403, "proibido\n"},
        Caso{"janela de outra conta", "GET", "/dados/mudancas",
             {{"X-Tavik", segredo}, {"X-Tavik-Pasta", "c2"}}, 409,
             "Esta janela é de outra conta do Tavik. Feche-a e abra o Tavik de novo.\n", "c1"},
        Caso{"janela velha sem conta aberta", "GET", "/dados/mudancas",
             {{"X-Tavik", segredo}, {"X-Tavik-Pasta", "c2"}}, 409, "Esta janela", "-"},
        Caso{"janela da conta aberta", "GET", "/dados/mudancas",
             {{"X-Tavik", segredo}, {"X-Tavik-Pasta", "c1"}}, 200, "ok", "c1"},
        Caso{"sem contas por pasta nada se compara", "GET", "/dados/mudancas",
             {{"X-Tavik", segredo}, {"X-Tavik-Pasta", "c2"}}, 200, "ok", ""},
        Caso{"/backup pasta de outra conta", "POST", "/backup?k=" + segredo + "&pasta=c2", {}, 409,
             "Esta janela", "c1"},
        Caso{"escrita sem conta", "POST", "/dados/mudar", {{"X-Tavik", segredo}}, 409,
             "{\"erro\":\"Entre na sua conta do Tavik antes: nenhuma conta está aberta neste "
             "computador.\",\"semConta\":true}\n",
             "-", true},
        Caso{"leitura sem conta passa", "GET", "/dados/mudancas", {{"X-Tavik", segredo}}, 200, "ok", "-",
             true},
        Caso{"entrar sem conta passa", "POST", "/conta/entrar", {{"X-Tavik", segredo}}, 200, "ok", "-",
             true},
        Caso{"pânico vira 500", "GET", "/falha", {}, 500, "erro interno do Tavik\n"}),
    [](const testing::TestParamInfo<Caso>& i) { return "caso" + std::to_string(i.index); });

// The secret is shared by the whole process, so the test puts segredo back before its last checks;
// Guarda cases that run afterwards depend on it. Those checks cover a match, a wrong last
// character and a value one character too long.
TEST(Segredo, ComparaSoOValorInteiro) {
  segredoDefinir("");
  EXPECT_FALSE(xTavikOK(""));
  EXPECT_FALSE(xTavikOK("1"));
  EXPECT_EQ(xTavikInterno(), "1");
  segredoDefinir(segredo);
  EXPECT_TRUE(xTavikOK(segredo));
  EXPECT_FALSE(xTavikOK(quaseSegredo));
  EXPECT_FALSE(xTavikOK(segredo + "a"));
}

// Needs no server, as the function judges the path alone. The pairs show that the first segment is
// not enough: /voz/aprendidas is true and /voz/estado false, /sistema/nuvem/x true and
// /sistema/sair false. A new route under those prefixes deserves its own row.
TEST(RotaDaPasta, Tabela) {
  struct {
    const char* c;
    bool r;
  } casos[] = {{"/voz/aprendidas", true}, {"/voz/estado", false},    {"/conta/entrar", false},
               {"/atualizacao/x", false}, {"/ia/nativa/x", false},   {"/videos/lista", false},
               {"/tavik-ping", false},    {"/sistema/sair", false},  {"/sistema/grafico", false},
               {"/instalar-modelo", false}, {"/dados/mudar", true},  {"/", true},
               {"/index.html", true},     {"/sistema/nuvem/x", true}};
  for (auto& c : casos) EXPECT_EQ(rotaDaPasta(c.c), c.r) << c.c;
}
}  // namespace
