// The data routes on a router of their own, without a server.
#include "data/rotas_dados.hpp"

#include <gtest/gtest.h>

#include "sync/pagina.hpp"
#include "sync/troca.hpp"
#include "tests/data/apoio_dados.hpp"

namespace {
// Drives the data routes directly through a Roteador and checks both their answers and what they
// leave in dados.json. Each test starts from the data folder of the base fixture, sends its
// requests through pedir, and judges the response, the file or both. The account, the role of a
// request and the reception's filters come from globals: the published PcEstado and the gancho
// hooks. SetUp therefore installs the two write hooks before a test can save, and TearDown clears
// the hooks a test may have set, so that a role or filter does not pass to the next test.
struct Rotas : apoio::PastaDeDados {
  Roteador roteador;

  void SetUp() override {
    apoio::PastaDeDados::SetUp();
    dadosRotas(roteador);
    gancho::gravarDadosTroca = gravarDadosTroca;
    gancho::aplicarMudancasDaPaginaComo = aplicarMudancasDaPaginaComo;
  }
  void TearDown() override {
    apoio::PastaDeDados::TearDown();
    gancho::papelDoPedido = nullptr;
    gancho::dadosParaRecepcao = nullptr;
    gancho::registroParaRecepcao = nullptr;
    gancho::recepcaoSoRecGravado = nullptr;
  }

  // Builds the request by hand, as the server's parser would have left it, and returns the
  // response with its body always in r.body, whichever way the route produced it. Without a '?'
  // the find gives npos, substr takes the whole text as the path and no parameters are set.
  httplib::Response pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = "",
                          httplib::Headers cab = {}) {
    httplib::Request q;
    q.method = metodo;
    auto interrogacao = caminho.find('?');
    q.path = caminho.substr(0, interrogacao);
    // The query has to be split off here because no server parses it: the path alone selects the
    // route, and parameters such as "desde" are read from q.params, already percent-decoded.
    if (interrogacao != std::string::npos) httplib::detail::parse_query_text(caminho.substr(interrogacao + 1), q.params);
    q.body = corpo;
    q.headers = std::move(cab);
    Pedido p(q, nullptr);
    httplib::Response r;
    roteador.servir(p, r);
    if (r.content_provider_) {  // a body that goes out from a provider, read as the server would
      httplib::DataSink saida;
      saida.write = [&r](const char* d, size_t n) { return r.body.append(d, n), true; };
      // One call asks for the whole length from offset 0, so a provider must write everything it
      // has in that call; a partial write would show up as a short body in the comparisons.
      r.content_provider_(0, r.content_length_, saida);
    }
    return r;
  }
};
}  // namespace

TEST_F(Rotas, EntradaRuimDa400ENadaEhEscrito) {
  // The bodies for /dados/mudar cover no text, cut JSON, a "salvo_em" that is text or a fraction,
  // "mudancas" as an object, a numeric "k" and text after the closing brace. Those for /dados
  // cover a collection that is a list, a wrong "formato" and a null "dados".
  struct {
    const char* caminho;
    std::string corpo, texto;
  } casos[] = {
      {"/dados/mudar", "", "mudanças inválidas\n"},
      {"/dados/mudar", "{\"mudancas\":[", "mudanças inválidas\n"},
      {"/dados/mudar", "não é json", "mudanças inválidas\n"},
      {"/dados/mudar", R"({"salvo_em":"ontem","mudancas":[]})", "mudanças inválidas\n"},
      {"/dados/mudar", R"({"salvo_em":1.5,"mudancas":[]})", "mudanças inválidas\n"},
      {"/dados/mudar", R"({"mudancas":{"k":"fin"}})", "mudanças inválidas\n"},
      {"/dados/mudar", R"({"mudancas":[{"k":1,"id":"x"}]})", "mudanças inválidas\n"},
      {"/dados/mudar", R"({"mudancas":[]} lixo)", "mudanças inválidas\n"},
      {"/dados", "", "dados inválidos\n"},
      {"/dados", "{", "dados inválidos\n"},
      {"/dados", R"({"formato":"tavik-dados","dados":{"patients":[]}})", "dados inválidos\n"},
      {"/dados", R"({"formato":"tavik","dados":{}})", "dados inválidos\n"},
      {"/dados", R"({"formato":"tavik-dados","dados":null})", "dados inválidos\n"},
  };
  for (auto& c : casos) {
    auto r = pedir("POST", c.caminho, c.corpo);
    EXPECT_EQ(r.status, 400) << c.caminho << " " << c.corpo;
    EXPECT_EQ(r.body, c.texto) << c.caminho << " " << c.corpo;
  }
  // Checked once after the whole table: a single case that wrote anything would have left the file
  // behind.
  EXPECT_FALSE(existe("dados.json"));
}

TEST_F(Rotas, MudarIgnoraColecaoDesconhecidaEIdVazioEResponde) {
  // Of the four entries only the last one counts: the first names an unknown collection, the
  // second has an empty id and the third is null. They are skipped without failing the request,
  // and so is the unknown field "extra".
  auto r = pedir("POST", "/dados/mudar",
                 R"({"salvo_em":42,"extra":1,"mudancas":[{"k":"outra","id":"x","v":{}},{"k":"fin","id":"","v":1},)"
                 R"(null,{"k":"fin","id":"f1","v":{"valor": 1.50, "t":"<"}}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.get_header_value("Content-Type"), "application/json; charset=utf-8");
  // The first write of a fresh folder gives revision 2, so a feed from 1 holds exactly this write.
  EXPECT_EQ(r.body, "{\"juntados\":[],\"rev\":2}\n");
  std::string arquivo = ler("dados.json");
  EXPECT_EQ(arquivo.find("outra"), std::string::npos);
  // The value keeps its own text: 1.50 does not become 1.5 and "valor" stays before "t". Only the
  // spaces go, and "<" is written as an escape.
  EXPECT_NE(arquivo.find(R"("fin":{"f1":{"valor":1.50,"t":"\u003c"}})"), std::string::npos);
  EXPECT_NE(arquivo.find(R"("salvo_em":42)"), std::string::npos);

  auto m = pedir("GET", "/dados/mudancas?desde=1");
  EXPECT_EQ(m.get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(m.body, "{\"mudancas\":[{\"id\":\"f1\",\"k\":\"fin\",\"v\":{\"valor\":1.50,\"t\":\"\\u003c\"}}],"
                    "\"rev\":2,\"tudo\":false}\n");
  // a missing or unreadable "desde" counts as 0: from an empty start that is everything
  for (std::string desde : {"", "?desde=abc", "?desde=0"})
    EXPECT_EQ(pedir("GET", "/dados/mudancas" + desde).body, m.body) << desde;
  // A negative "desde" is readable but can match no revision, so the answer is a null list with
  // "tudo" true, which differs from the empty list of a reader that is up to date.
  EXPECT_EQ(pedir("GET", "/dados/mudancas?desde=-1").body, "{\"mudancas\":null,\"rev\":2,\"tudo\":true}\n");
  // %2B is an encoded plus sign, since a bare one in a query decodes to a space. The text "+2" is
  // read as 2, the current revision, so nothing is left to send.
  EXPECT_EQ(pedir("GET", "/dados/mudancas?desde=%2B2").body, "{\"mudancas\":[],\"rev\":2,\"tudo\":false}\n");
}

TEST_F(Rotas, LerTudoVazioEDepoisODocumento) {
  auto r = pedir("GET", "/dados");
  // With no dados.json yet, the answer is a short marker and status stays a success, so an empty
  // start can be told from a failed read.
  EXPECT_EQ(r.body, "{\"formato\":\"tavik-dados\",\"vazio\":true}\n");
  EXPECT_EQ(r.get_header_value("Cache-Control"), "no-store");
  ASSERT_EQ(pedir("POST", "/dados/mudar", R"({"mudancas":[{"k":"mat","id":"m1","v":[1.0]}]})").status, 200);
  r = pedir("GET", "/dados");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.get_header_value("Content-Type"), "application/json");
  // The read hands out the stored file byte for byte, so formatting such as 1.0 reaches the page
  // as it was saved.
  EXPECT_EQ(r.body, ler("dados.json"));
  EXPECT_EQ(pedir("PUT", "/dados").body, "use GET ou POST\n");
  EXPECT_EQ(pedir("GET", "/dados/mudar").body, "use POST\n");
}

TEST_F(Rotas, LeituraComFalhaDa503) {
  // Text that is no document, with no earlier copy to fall back on: reading answers 503 and
  // writing 500.
  escrever("dados.json", "estragado");
  auto r = pedir("GET", "/dados");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body,
            "não consegui ler os dados: dados.json está estragado e não há cópia anterior boa; restaure uma cópia "
            "dos dados\n");
  // Even an empty list of changes has to load the store first, so it fails too. The damaged file
  // must stay as it was, because overwriting it would destroy what could still be recovered by
  // hand.
  auto m = pedir("POST", "/dados/mudar", R"({"mudancas":[]})");
  EXPECT_EQ(m.status, 500);
  EXPECT_TRUE(m.body.starts_with("não consegui gravar os dados: dados.json está estragado")) << m.body;
  EXPECT_EQ(ler("dados.json"), "estragado");
}

TEST_F(Rotas, TrocaCompletaRespondeARevisao) {
  ASSERT_EQ(pedir("POST", "/dados/mudar", R"({"mudancas":[{"k":"fin","id":"f1","v":1}]})").status, 200);
  // The blank space around the document is accepted. Its own "rev" of 0 is lower than the stored 2
  // and must not win: the result is 2 + 1 = 3, so revisions never go backwards for a page that
  // already saw 2.
  auto r = pedir("POST", "/dados", "  \n" + std::string(R"({"formato":"tavik-dados","rev":0,"dados":{"fin":{"f2":2}}})") + "\n");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":true,\"rev\":3}\n") << "at least the old revision + 1";
  EXPECT_EQ(pedir("GET", "/dados/mudancas?desde=2").body, "{\"mudancas\":null,\"rev\":3,\"tudo\":true}\n")
      << "every feed from before the replacement reads everything again";
  EXPECT_EQ(pedir("GET", "/dados/mudancas?desde=3").body, "{\"mudancas\":[],\"rev\":3,\"tudo\":false}\n");
}

TEST_F(Rotas, SemContaAbertaRecusaEscritas) {
  // Publishes the state with no account open; the routes read it at each request, so the router
  // needs no new registration.
  pcPublicar(apoio::estadoSemConta(pasta));
  std::string frase = "Entre na sua conta do Tavik antes: nenhuma conta está aberta neste computador.\n";
  for (const char* c : {"/dados", "/dados/mudar"}) {
    auto r = pedir("POST", c, R"({"formato":"tavik-dados","dados":{}})");
    EXPECT_EQ(r.status, 409) << c;
    EXPECT_EQ(r.body, frase) << c;
  }
  // "-" in the header stands for no account, where an open account gives its name.
  EXPECT_EQ(pedir("GET", "/dados").get_header_value("X-Tavik-Pasta"), "-");
}

TEST_F(Rotas, UsoDizSeOConsultorioEhProprio) {
  EXPECT_EQ(pedir("GET", "/dados/uso").body, "{\"consultorio\":false}\n");
  // The mere presence of the file decides, as its content is empty here. The route looks again on
  // each request, and POST answers like GET.
  escrever("consultorio-proprio", "");
  auto r = pedir("POST", "/dados/uso");
  EXPECT_EQ(r.body, "{\"consultorio\":true}\n");
  EXPECT_EQ(r.get_header_value("Cache-Control"), "no-store");
}

TEST_F(Rotas, RecepcaoRecebeSoASuaVista) {
  // The role comes from a header here, so one router can serve both kinds of request. Those sent
  // without X-Papel have an empty role and are treated as the full user.
  gancho::papelDoPedido = [](const Pedido& p) { return p.cabecalho("X-Papel"); };
  ASSERT_EQ(pedir("POST", "/dados/mudar",
                  R"({"mudancas":[{"k":"patients","id":"p1","v":{"nome":"Ana","clinico":"x"}},)"
                  R"({"k":"fin","id":"f1","v":{"tipo":"despesa"}}]})")
                .status,
            200);
  httplib::Headers recepcao = {{"X-Papel", "recepcao"}};
  EXPECT_EQ(pedir("GET", "/dados", "", recepcao).status, 503) << "no reception filter: nothing shown";

  gancho::recepcaoSoRecGravado = [](Banco&) { return true; };
  // Returning nullopt hides a record. With the hook above answering true, "fin" records are hidden
  // and the others are cut down to the name, which removes "clinico" from p1.
  gancho::registroParaRecepcao = [](const std::string& k, const std::string&, const std::string&, bool soReceitas) {
    return k == "fin" && soReceitas ? std::nullopt : std::optional<std::string>(R"({"nome":"Ana"})");
  };
  // In the full document the hidden f1 is simply absent, and every collection is still present,
  // empty or not.
  EXPECT_EQ(pedir("GET", "/dados", "", recepcao).body,
            R"({"dados":{"acessos":{},"appts":{},"config":{},"fin":{},"mat":{},"patients":{"p1":{"nome":"Ana"}},)"
            R"("wa":{}},"formato":"tavik-dados","rev":2,"versao":1})");
  // In the feed a hidden record cannot just be left out: f1 is listed with a null value, so the id
  // is told but not its content.
  EXPECT_EQ(pedir("GET", "/dados/mudancas?desde=1", "", recepcao).body,
            "{\"mudancas\":[{\"id\":\"f1\",\"k\":\"fin\",\"v\":null},"
            "{\"id\":\"p1\",\"k\":\"patients\",\"v\":{\"nome\":\"Ana\"}}],\"rev\":2,\"tudo\":false}\n");
  EXPECT_EQ(pedir("POST", "/dados", R"({"formato":"tavik-dados","dados":{}})", recepcao).status, 503)
      << "no reception merge: the full save is refused";
}

// A request from a window of another folder that passed the guard just before a switch: the data
// routes bind to the store of the folder open now, see it is not the window's, and touch nothing.
TEST_F(Rotas, JanelaDeOutraPastaNaoLeNemGrava) {
  // The open account is "ana", with its folder inside the test's folder; the requests below claim
  // to come from a window of "bia".
  PcEstado ana;
  ana.modo = 2;
  ana.base = pasta;
  ana.conta = "ana";
  ana.pasta = ana.perfil = pasta + "/Contas/ana";
  pcPublicar(ana);
  const std::string outra = "Esta janela é de outra conta do Tavik. Feche-a e abra o Tavik de novo.\n";
  struct {
    const char *metodo, *caminho;
    std::string corpo;
  } casos[] = {
      {"POST", "/dados/mudar", R"({"mudancas":[{"k":"fin","id":"f1","v":1}]})"},
      {"POST", "/dados", R"({"formato":"tavik-dados","dados":{"fin":{"f1":1}}})"},
      {"GET", "/dados", ""},
      {"GET", "/dados/mudancas?desde=0", ""},
  };
  for (const auto& c : casos) {
    auto r = pedir(c.metodo, c.caminho, c.corpo, {{"X-Tavik-Pasta", "bia"}});
    EXPECT_EQ(r.status, 409) << c.metodo << " " << c.caminho;
    EXPECT_EQ(r.body, outra) << c.metodo << " " << c.caminho;
  }
  EXPECT_FALSE(existe("Contas/ana/dados.json"));
  // The same body with the matching header goes through, which shows that the refusals above came
  // from the folder name and not from the request itself.
  auto r = pedir("POST", "/dados/mudar", casos[0].corpo, {{"X-Tavik-Pasta", "ana"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(existe("Contas/ana/dados.json"));
}
