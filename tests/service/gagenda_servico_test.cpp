// The calendar service's side of tavik-nuvem: the administrator's Google client (its secret kept
// only sealed), the account's state and the professionals' event-title option.
#include <gtest/gtest.h>

#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/rodar.hpp"

using nlohmann::json;

namespace {
// Drives the calendar endpoints from two sides: over HTTP with session tokens, and by reading
// nuvem.db with the sqlite3 tool. The fixture creates an account and a reception member, starts
// the service and signs both in, so its tests begin with two tokens of one account and no Google
// client set. They then configure the client or post options and read the effect back through
// /api/gagenda/estado. The store test stands outside the fixture because it has to change the
// database before the service starts.
struct Resposta {
  int status = 0;
  json corpo;
};

// titular and recepcao hold session tokens, not user names; conta holds the account id that estado
// reports back.
struct Gagenda : testing::Test {
  apoio::Nuvem n;
  std::string conta, titular, recepcao;

  // Gives "" when there is no answer or the status is not 200, so callers must check for an empty
  // token before using it.
  std::string entrar(const std::string& usuario, const std::string& senha, const std::string& instalacao) {
    json c = {{"usuario", usuario}, {"senha", senha},       {"aparelho", "Recepção"}, {"versao", "0.1.0"},
              {"build", 7},         {"windows", "Linux"}, {"instalacao", instalacao}};
    auto r = n.cliente().Post("/api/conta/entrar", c.dump(), "application/json");
    if (!r || r->status != 200) return "";
    return json::parse(r->body, nullptr, false).value("token", "");
  }
  // The body is raw text so that tests can send wrong shapes and sizes; it is ignored for GET. No
  // answer gives status 0 and a null corpo, and a body that is not JSON becomes a discarded value
  // instead of throwing.
  Resposta pedir(const std::string& metodo, const std::string& caminho, const std::string& token,
                 const std::string& corpo = "", const std::string& contaPedida = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    if (!contaPedida.empty()) h.emplace("X-Tavik-Conta", contaPedida);
    auto c = n.cliente();
    auto r = metodo == "GET" ? c.Get(caminho, h) : c.Post(caminho, h, corpo, "application/json");
    if (!r) return {};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  std::string configurar(const std::vector<std::string>& args, const std::string& segredo) {
    return n.configurarGagenda(args, segredo);
  }
  std::vector<std::string> bons() {
    return {"--google-id", "cliente-1.apps", "--auth-url", "http://127.0.0.1:9/auth", "--token-url",
            "https://oauth.exemplo.com/token", "--api-url", "https://api.exemplo.com/calendar/v3"};
  }

  // The account and the member are made before the start, and signing in needs the service
  // running. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_FALSE(n.criarMembro(conta, "rita", "Rita", "recepcao", "senha-da-rita").empty());
    ASSERT_TRUE(n.iniciar());
    titular = entrar("ana@exemplo.com", "senha-da-ana", "instalacao-a-000001");
    recepcao = entrar("rita", "senha-da-rita", "instalacao-r-000001");
    ASSERT_FALSE(titular.empty());
    ASSERT_FALSE(recepcao.empty());
  }
};
}  // namespace

TEST_F(Gagenda, ClienteDoAdministradorGuardaOSegredoSoSeladoERecusaOIncompleto) {
  struct Caso {
    std::vector<std::string> trocar;  // option, value
    std::string segredo;
  };
  // Each case spoils one thing: an empty id, a scheme that is not http, an address with no host,
  // one with no scheme, and last an empty secret with good options.
  for (const Caso& caso : std::vector<Caso>{{{"--google-id", ""}, "s"},
                                            {{"--auth-url", "ftp://x/auth"}, "s"},
                                            {{"--token-url", "https://"}, "s"},
                                            {{"--api-url", "api.exemplo.com"}, "s"},
                                            {{}, ""}}) {
    auto a = bons();
    if (!caso.trocar.empty()) *(std::find(a.begin(), a.end(), caso.trocar[0]) + 1) = caso.trocar[1];
    EXPECT_EQ(configurar(a, caso.segredo), "") << (caso.trocar.empty() ? "sem segredo" : caso.trocar[0]);
  }
  // The five refusals left nothing half saved that would count as a client.
  EXPECT_EQ(pedir("GET", "/api/gagenda/estado", titular).corpo["ativo"], false);

  const std::string segredo = "GOCSPX-segredo-do-cliente-42";
  ASSERT_EQ(configurar(bons(), segredo), "cliente Google guardado");
  // sqlite3 prints the columns joined by "|", so one search checks the id, the token address and
  // the "v1:" that begins the stored secret.
  auto guardado = apoio::rodar({"sqlite3", n.dados() + "/nuvem.db", "SELECT id, token, segredo FROM gagenda_cliente"}).texto;
  EXPECT_NE(guardado.find("cliente-1.apps|https://oauth.exemplo.com/token|v1:"), std::string::npos) << guardado;
  EXPECT_EQ(guardado.find(segredo), std::string::npos);
  // Looks past the one column to the files under the data directory; -F takes the secret literally
  // and -l prints just the names of matching files.
  EXPECT_EQ(apoio::rodar({"grep", "-rlF", segredo, n.dados()}).texto, "");
  EXPECT_EQ(n.log().find(segredo), std::string::npos);
  // a second setting replaces the first
  auto a = bons();
  a[1] = "cliente-2.apps";
  ASSERT_EQ(configurar(a, "outro"), "cliente Google guardado");
  // With a count of 1, min(id) is the id of the row that is left, which must be the second client.
  EXPECT_EQ(apoio::rodar({"sqlite3", n.dados() + "/nuvem.db", "SELECT count(*), min(id) FROM gagenda_cliente"}).texto,
            "1|cliente-2.apps\n");
  EXPECT_EQ(pedir("GET", "/api/gagenda/estado", titular).corpo["ativo"], true);
}

TEST_F(Gagenda, EstadoEDaContaDaSessaoEOutraContaPedidaE409) {
  EXPECT_EQ(pedir("GET", "/api/gagenda/estado", "").status, 401);
  // Naming the session's own account in X-Tavik-Conta is accepted; the same valid token with
  // another account gets 409 below.
  auto e = pedir("GET", "/api/gagenda/estado", titular, "", conta);
  ASSERT_EQ(e.status, 200) << e.corpo;
  // The whole body is compared, so an extra field fails too, and profs must be an empty object,
  // not null or a list.
  EXPECT_EQ(e.corpo, (json{{"ativo", false}, {"conta", conta}, {"profs", json::object()}}));
  EXPECT_EQ(pedir("GET", "/api/gagenda/estado", titular, "", "outra-conta").status, 409);
}

TEST_F(Gagenda, OpcoesPedemCienteParaDadosDoPacienteENaoVazamParaOutraConta) {
  struct Caso {
    std::string corpo, token;
    int status;
  };
  // Patient data without ciente true is refused, while an empty detalhe needs no ciente. The 403
  // case sends the same body as the accepted one after it, so the role alone makes the difference.
  for (const Caso& c : std::vector<Caso>{
           {R"({"prof":"p1","detalhe":"proc"})", titular, 400},
           {R"({"prof":"p1","detalhe":"nome","ciente":false})", titular, 400},
           {R"({"prof":"p1","detalhe":"tudo","ciente":true})", titular, 400},
           {R"({"prof":"","detalhe":""})", titular, 400},
           {R"({"prof":7,"detalhe":""})", titular, 400},
           {R"(["p1"])", titular, 400},
           {"null", titular, 400},
           {R"({"prof":"p1","detalhe":"nome","ciente":true})", recepcao, 403},
           {R"({"prof":"p1","detalhe":"nome","ciente":true})", titular, 200},
           {R"({"prof":"p2","detalhe":""})", titular, 200},
       })
    EXPECT_EQ(pedir("POST", "/api/gagenda/opcoes", c.token, c.corpo).status, c.status) << c.corpo;
  // 8193 bytes is one past 8 KiB. Blanks are not valid JSON either, so 413 instead of 400 shows
  // that the size is judged first.
  EXPECT_EQ(pedir("POST", "/api/gagenda/opcoes", titular, std::string(8193, ' ')).status, 413);

  // Read with the reception's token: it may not change the options, yet it sees them.
  auto e = pedir("GET", "/api/gagenda/estado", recepcao).corpo;
  EXPECT_EQ(e["profs"]["p1"]["detalhe"], "nome");
  // Saving an option does not by itself mark the professional as ligado.
  EXPECT_EQ(e["profs"]["p1"]["ligado"], false);
  EXPECT_EQ(e["profs"]["p2"]["detalhe"], "");
  // the stored choice changes, not a second row
  ASSERT_EQ(pedir("POST", "/api/gagenda/opcoes", titular, R"({"prof":"p1","detalhe":"proc","ciente":true})").status, 200);
  EXPECT_EQ(pedir("GET", "/api/gagenda/estado", titular).corpo["profs"]["p1"]["detalhe"], "proc");

  std::string outra = n.criarConta("bia@exemplo.com", "Bia", "senha-da-bia");
  ASSERT_FALSE(outra.empty());
  auto bia = entrar("bia@exemplo.com", "senha-da-bia", "instalacao-b-000001");
  // The first account has p1 and p2 by now, so an empty object here shows that the list is kept
  // per account.
  EXPECT_EQ(pedir("GET", "/api/gagenda/estado", bia).corpo["profs"], json::object());
}

// A store written before the service signed professionals in itself has the older table: it gains
// the new columns at start, keeps its rows, and a second start changes nothing.
TEST(GagendaLoja, LojaAntigaGanhaAsColunasNovasSemPerderOsProfissionais) {
  apoio::Nuvem n;
  auto conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
  ASSERT_FALSE(conta.empty());
  auto db = n.dados() + "/nuvem.db";
  // The inserted row names five columns and leaves the others to their defaults; its conta is the
  // id of the account just created.
  auto antes = apoio::rodar(
      {"sqlite3", db,
       "DROP TABLE IF EXISTS gagenda_profs;"
       "CREATE TABLE gagenda_profs (conta TEXT NOT NULL REFERENCES contas(id), prof TEXT NOT NULL,"
       " kid TEXT NOT NULL DEFAULT '', ligado INTEGER NOT NULL DEFAULT 0, erro TEXT NOT NULL DEFAULT '',"
       " ver TEXT NOT NULL DEFAULT '', detalhe TEXT NOT NULL DEFAULT '', email_c TEXT NOT NULL DEFAULT '',"
       " cal_c TEXT NOT NULL DEFAULT '', cal_ok INTEGER NOT NULL DEFAULT 0, bloqueio INTEGER NOT NULL DEFAULT 0,"
       " PRIMARY KEY (conta, prof));"
       "INSERT INTO gagenda_profs (conta, prof, kid, ligado, detalhe) VALUES ('" + conta + "', 'p1', 'k1', 1, '2');"});
  ASSERT_EQ(antes.status, 0) << antes.texto;

  for (int vez = 0; vez < 2; vez++) {
    ASSERT_TRUE(n.iniciar());
    // Stopped before the reads, so that they see what the start left in the file.
    n.parar();
    auto cols = apoio::rodar({"sqlite3", db, "SELECT group_concat(name, ',') FROM pragma_table_info('gagenda_profs')"});
    // The eleven old columns keep their order and the four new ones follow; a second round that
    // added anything would change this text.
    EXPECT_EQ(cols.texto, "conta,prof,kid,ligado,erro,ver,detalhe,email_c,cal_c,cal_ok,bloqueio,token,cal,listado,pode_tirar\n");
    auto linha = apoio::rodar({"sqlite3", db, "SELECT prof, kid, ligado, detalhe, token, cal, listado, pode_tirar FROM gagenda_profs"});
    // token and cal are empty, hence the bars with nothing between them; listado and pode_tirar
    // are 0.
    EXPECT_EQ(linha.texto, "p1|k1|1|2|||0|0\n");
  }
}
