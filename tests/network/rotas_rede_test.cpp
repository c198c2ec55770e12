// The "/rede/" routes of this process's router in each role, with the clock pinned: their texts,
// statuses and plain or JSON forms, and what they leave in rede.json.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "data/ganchos_dados.hpp"
#include "network/rede_base.hpp"
#include "network/rede_parear.hpp"
#include "network/papel_dados.hpp"
#include "network/rede_rotas.hpp"
#include "tests/network/apoio_rede.hpp"

using namespace std::chrono_literals;

namespace {
// Calls the routes directly through a Roteador, with no socket. comPapel puts a role in the shared
// redeCfg, pedir turns a method and path into a response, and the tests compare it with the
// memory, rede.json and the log. The clock, the reception hook, the pairing code and redeCfg are
// shared by the process, so SetUp prepares them and TearDown undoes them for the next test. Time
// moves only when a test changes agora.
struct RotasRede : apoio::PastaDaRede {
  Roteador roteador;
  relogio::Instante agora = relogio::agoraSistema();

  void SetUp() override {
    // The base fixture comes first here and last in TearDown, so its folder is there for the whole
    // life of this setup.
    PastaDaRede::SetUp();
    redeRotas(roteador);
    baseErroLimpar();  // another test's base may have failed to open
    // The lambda reads agora at each call, so a test moves the clock by adding to it. It holds
    // this fixture's address, which is why TearDown must remove it.
    relogio::definir([this] { return agora; });
  }
  void TearDown() override {
    relogio::definir(nullptr);
    gancho::dadosParaRecepcao = nullptr;
    {
      std::lock_guard g(redeTrava);
      redeCodigoEsquecer();
    }
    PastaDaRede::TearDown();
  }
  // Changes memory only and writes no file. It fills the part that belongs to the role and leaves
  // the other as it was, so stations from an earlier call may still be there under "estacao".
  void comPapel(const std::string& papel) {
    std::lock_guard g(redeTrava);
    redeCfg.papel = papel;
    redeCfg.nome = "Consultório 1";
    if (papel == "base")
      redeCfg.estacoes = {{"0123456789ab", "Recepção", std::string(64, 'a'), "2026-01-02T03:04:05-03:00", ""},
                          {"ba9876543210", "Sala 2", std::string(64, 'b'), "2026-01-02T03:04:06-03:00",
                           "2026-01-03T00:00:00-03:00"}};
    if (papel == "estacao") redeCfg.base = {"127.0.0.1", "Base da Clínica", std::string(64, 'c'), std::string(64, 'd')};
  }
  httplib::Response pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = "",
                          const std::optional<std::string>& papelDoPedido = std::nullopt) {
    httplib::Request q;
    q.method = metodo;
    auto i = caminho.find('?');
    // Without a '?', i is npos and substr takes the whole path. "/rede/remover?id=nenhuma" gives
    // the path "/rede/remover" and the parameter id = "nenhuma".
    q.path = caminho.substr(0, i);
    if (i != std::string::npos) httplib::detail::parse_query_text(caminho.substr(i + 1), q.params);
    q.body = corpo;
    Pedido p(q, nullptr);
    // Sets the role of whoever asks, which is separate from the role of this computer in redeCfg;
    // nullopt leaves the request without one.
    p.papel = papelDoPedido;
    httplib::Response r;
    roteador.servir(p, r);
    if (r.content_provider_) {  // a body that goes out from a provider, read as the server would
      httplib::DataSink saida;
      // The comma expression appends the bytes and then returns true, which tells the provider
      // that it may go on.
      saida.write = [&r](const char* d, size_t n) { return r.body.append(d, n), true; };
      // Called once for the full length, so a provider that gave only a part per call would leave
      // the body short.
      r.content_provider_(0, r.content_length_, saida);
    }
    return r;
  }
  // With exceptions off, a body that is not JSON gives a discarded value instead of a parse
  // exception.
  static json corpo(const httplib::Response& r) { return json::parse(r.body, nullptr, false); }
};

// Covers refusals by role, wrong methods and calls that change nothing. Removing an unknown id
// answers ok, and leaving with no role answers an empty "era", so both can be repeated without an
// error.
TEST_F(RotasRede, TabelaDeRespostasPorPapel) {
  struct {
    const char* papel;
    const char* metodo;
    const char* caminho;
    int status;
    const char* texto;  // plain text, or the JSON answer
    bool emJSON;
  } casos[] = {
      {"estacao", "POST", "/rede/codigo", 400, R"({"erro":"Este computador não é a base."})", true},
      {"", "POST", "/rede/codigo", 400, R"({"erro":"Este computador não é a base."})", true},
      {"estacao", "POST", "/rede/base", 400, R"({"erro":"Este computador está ligado a outra base. Desligue antes."})",
       true},
      {"estacao", "GET", "/rede/enviar-arquivos", 400, "só numa estação\n", false},
      {"base", "POST", "/rede/enviar-arquivos", 400, "só numa estação\n", false},
      {"", "POST", "/rede/enviar-arquivos", 400, "só numa estação\n", false},
      {"base", "POST", "/rede/conectar", 400,
       R"({"erro":"Este computador é a base de outras estações. Pare de compartilhar antes."})", true},
      {"base", "POST", "/rede/remover?id=nenhuma", 200, R"({"ok":true})", true},
      {"estacao", "POST", "/rede/desligar", 200, R"({"era":"estacao"})", true},
      {"", "POST", "/rede/desligar", 200, R"({"era":""})", true},
      {"base", "GET", "/rede/desligar", 405, "use POST\n", false},
      {"base", "GET", "/rede/codigo", 405, "use POST\n", false},
      {"", "GET", "/rede/conectar", 405, "use POST\n", false},
      {"", "PUT", "/rede/remover", 405, "use POST\n", false},
      {"", "POST", "/rede/conectar", 400, "pedido inválido\n", false},
  };
  for (auto& c : casos) {
    // Set again for every row, because "/rede/desligar" clears the role that an earlier row left.
    comPapel(c.papel);
    std::string onde = std::string(c.papel) + " " + c.metodo + " " + c.caminho;
    // Only the connect rows with a role get "{}". The one without a role sends an empty body,
    // which is what brings "pedido inválido".
    auto r = pedir(c.metodo, c.caminho, std::string(c.caminho) == "/rede/conectar" && c.papel[0] ? "{}" : "");
    EXPECT_EQ(r.status, c.status) << onde << "\n" << r.body;
    // JSON answers end in a newline that the table leaves out; the plain texts carry their own.
    EXPECT_EQ(r.body, std::string(c.texto) + (c.emJSON ? "\n" : "")) << onde;
    EXPECT_EQ(r.get_header_value("Content-Type"),
              c.emJSON ? "application/json; charset=utf-8" : "text/plain; charset=utf-8")
        << onde;
  }
  // a station's state: its base without key or fingerprint, and whether it answers
  comPapel("estacao");
  auto e = pedir("GET", "/rede/estado");
  json j = corpo(e);
  // Equality with exactly two members also proves that no key or fingerprint member is there.
  EXPECT_EQ(j["base"], json({{"endereco", "127.0.0.1"}, {"nome", "Base da Clínica"}}));
  EXPECT_EQ(j["online"], false);
  EXPECT_FALSE(j.value("erro", "").empty()) << e.body;
  EXPECT_EQ(e.body.find(std::string(64, 'c')), std::string::npos);
  EXPECT_EQ(e.body.find(std::string(64, 'd')), std::string::npos);
}

TEST_F(RotasRede, CodigoEstadoRemocaoESaidaDaBase) {
  comPapel("base");
  auto e = corpo(pedir("GET", "/rede/estado"));
  EXPECT_EQ(e["papel"], "base");
  EXPECT_EQ(e["aberta"], false);
  EXPECT_FALSE(e.contains("codigo"));
  EXPECT_FALSE(e.contains("erro"));
  EXPECT_EQ(e["estacoes"], json::parse(R"([{"id":"0123456789ab","nome":"Recepção","criada":"2026-01-02T03:04:05-03:00","visto":""},
    {"id":"ba9876543210","nome":"Sala 2","criada":"2026-01-02T03:04:06-03:00","visto":"2026-01-03T00:00:00-03:00"}])"));
  EXPECT_EQ(e.dump().find(std::string(64, 'a')), std::string::npos) << "o hash da chave nunca aparece";

  auto c = pedir("POST", "/rede/codigo");
  ASSERT_EQ(c.status, 200) << c.body;
  std::string codigo = corpo(c)["codigo"];
  // Three groups of four, as in "ACDE-FGHJ-KLMN", from an alphabet without B, I, O, S, Z, 0, 1, 2,
  // 5 and 8.
  EXPECT_TRUE(std::regex_match(codigo, std::regex("[ACDEFGHJKLMNPQRTUVWXY34679]{4}(-[ACDEFGHJKLMNPQRTUVWXY34679]{4}){2}")))
      << codigo;
  // An exact comparison works because the route and the test read the same pinned time.
  EXPECT_EQ(corpo(c)["expira"], textoRFC3339(agora + 15min, false));
  e = corpo(pedir("GET", "/rede/estado"));
  EXPECT_EQ(e["codigo"], codigo);
  EXPECT_EQ(e["expira"], textoRFC3339(agora + 15min, false));
  // One second past the 15 minutes, so the code is expired whichever way the exact limit is
  // treated.
  agora += 15min + 1s;
  e = corpo(pedir("GET", "/rede/estado"));
  EXPECT_FALSE(e.contains("codigo")) << "vencido, não aparece";
  EXPECT_FALSE(e.contains("expira"));

  // a removal that cannot be saved still takes the station off in memory
  {
    // The forced failure is kept to this block, since the "/rede/desligar" further down must be
    // able to save.
    apoio::Variaveis v;
    v.definir("TAVIK_TESTE_FALHA", "rede-gravar:erro");
    auto r = pedir("POST", "/rede/remover?id=0123456789ab");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(corpo(r)["erro"],
              "A estação foi desligada agora, mas não consegui gravar isso (não consegui gravar rede.json: falha de "
              "teste). Tente remover de novo antes de fechar o Tavik.");
  }
  EXPECT_NE(log().find("rede: não consegui gravar a remoção da estação:"), std::string::npos);
  e = corpo(pedir("GET", "/rede/estado"));
  // The station is gone from memory although the save failed, so it loses access at once; the 500
  // asks for a new try because the file still lists it.
  ASSERT_EQ(e["estacoes"].size(), 1u);
  EXPECT_EQ(e["estacoes"][0]["id"], "ba9876543210");

  auto d = pedir("POST", "/rede/desligar");
  EXPECT_EQ(d.body, "{\"era\":\"base\"}\n");
  // Leaving keeps the computer's name and drops the role and the stations.
  EXPECT_EQ(apoio::lerTudo(arquivo("rede.json")), "{\n \"papel\": \"\",\n \"nome\": \"Consultório 1\",\n \"base\": {}\n}");
  EXPECT_EQ(corpo(pedir("POST", "/rede/codigo")).value("erro", ""), "Este computador não é a base.");
}

TEST_F(RotasRede, BaseQueNaoAbreMostraOErro) {
  comPapel("");
  escrever("rede-cert.pem", "estragado");  // the key file missing: nothing is made anew
  auto r = pedir("POST", "/rede/base");
  EXPECT_EQ(r.status, 500);
  std::string erro = corpo(r).value("erro", "");
  EXPECT_NE(erro.find("não consegui ler o certificado da rede"), std::string::npos) << r.body;
  auto e = corpo(pedir("GET", "/rede/estado"));
  // The 500 does not undo the role, and the state route repeats the same error text, so the screen
  // can still show why the base is closed.
  EXPECT_EQ(e["papel"], "base") << "o papel fica: abre no próximo início";
  EXPECT_EQ(e["aberta"], false);
  EXPECT_EQ(e["erro"], erro);
  // The failed opening leaves the damaged certificate alone; only leaving the network deletes it.
  EXPECT_EQ(apoio::lerTudo(arquivo("rede-cert.pem")), "estragado");
  // leaving removes the damaged files, so that the next opening makes new ones
  EXPECT_EQ(pedir("POST", "/rede/desligar").body, "{\"era\":\"base\"}\n");
  EXPECT_FALSE(std::filesystem::exists(arquivo("rede-cert.pem")));
}

TEST_F(RotasRede, DadosLocais) {
  comPapel("");
  auto r = pedir("GET", "/rede/dados-locais");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "sem dados\n");
  EXPECT_EQ(r.get_header_value("Cache-Control"), "no-store");
  const std::string doc = R"({"formato":"tavik-dados","dados":{"patients":{"p1":{"id":"p1","nome":"Ana"}}}})";
  escrever("dados.json", doc);
  r = pedir("GET", "/rede/dados-locais");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, doc);
  EXPECT_EQ(r.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r.get_header_value("Cache-Control"), "no-store");
  // the reception never gets the whole file: without its view there is nothing to give
  r = pedir("GET", "/rede/dados-locais", "", "recepcao");
  // The hook is null here, and the route answers an error rather than fall back to the full
  // document.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "não consegui separar a parte clínica destes dados\n");
  EXPECT_EQ(r.body.find("Ana"), std::string::npos);
  // with the reception's view the patients come without their clinical members
  gancho::dadosParaRecepcao = dadosParaRecepcao;
  escrever("dados.json",
           R"({"formato":"tavik-dados","dados":{"patients":{"p1":{"id":"p1","nome":"Ana","anamnese":{"alergia":"dipirona"}}}}})");
  r = pedir("GET", "/rede/dados-locais", "", "recepcao");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"nome\":\"Ana\""), std::string::npos) << r.body;
  // Both the member's name and its value are searched for, so clinical text moved to another
  // member would be noticed too.
  EXPECT_EQ(r.body.find("anamnese"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("dipirona"), std::string::npos) << r.body;
}
}  // namespace
