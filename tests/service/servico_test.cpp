// tavik-nuvem as a process: accounts, sessions, computers, reports and bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/apoio/cliente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/rodar.hpp"

using nlohmann::json;

namespace {
// Runs the service as its own process and drives it over HTTP, then checks the statuses, the JSON
// bodies and the rows left in its SQLite store. The Servico fixture makes one account and starts
// the service, so a test usually signs in first and hands the token it got to the later requests.
// A stop followed by a new start on the same instance shows what is kept in the store rather than
// in memory. The two ServicoRede tests build their own instance because they start it with other
// arguments.
struct Resposta {
  int status = 0;
  json corpo;
};

// Opens a new client for each call, so these requests share no connection. A method other than
// GET, DELETE or PUT goes out as POST, and corpo is ignored for GET and DELETE.
Resposta pedir(const apoio::Nuvem& n, const std::string& metodo, const std::string& caminho,
               const std::string& corpo = "", const std::string& token = "") {
  auto c = n.cliente();
  httplib::Headers h;
  // An empty token sends no Authorization header at all, which is how the tests ask without a
  // session.
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  httplib::Result r = metodo == "GET"      ? c.Get(caminho, h)
                      : metodo == "DELETE" ? c.Delete(caminho, h)
                      : metodo == "PUT"    ? c.Put(caminho, h, corpo, "application/json")
                                           : c.Post(caminho, h, corpo, "application/json");
  // A request that got no answer becomes status 0 with a null body, so the status check of the
  // caller fails instead of an empty result being dereferenced.
  if (!r) return {};
  // The false turns exceptions off: a body that is not JSON becomes a discarded value, for which
  // is_object() is false.
  return {r->status, json::parse(r->body, nullptr, false)};
}

// Only instalacao varies between callers. It decides whether two sign-ins count as one computer or
// two.
json aparelho(const std::string& instalacao) {
  return {{"aparelho", "Recepção"}, {"versao", "0.1.0"}, {"build", 7}, {"windows", "Linux"},
          {"instalacao", instalacao}};
}

// Calls that leave out instalacao all sign in as the same computer. A test that needs two
// computers must pass two different values.
Resposta entrar(const apoio::Nuvem& n, const std::string& usuario, const std::string& senha,
                const std::string& instalacao = "instalacao-de-teste-0001") {
  json c = aparelho(instalacao);
  c["usuario"] = usuario;
  c["senha"] = senha;
  return pedir(n, "POST", "/api/conta/entrar", c.dump());
}

// sqlite3's own answer about the service's store.
std::string sqlite(const apoio::Nuvem& n, const std::string& consulta) {
  // The text keeps the newline sqlite3 prints after each row, so expected values end in "\n" and
  // sizes count it.
  return apoio::rodar({"sqlite3", n.dados() + "/nuvem.db", consulta}).texto;
}

struct Servico : testing::Test {
  apoio::Nuvem n;
  // Id of the account made in SetUp, compared later with the id in answers and with the conta
  // column of the store.
  std::string conta;
  void SetUp() override {
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without an
    // account or a running service.
    ASSERT_FALSE(conta.empty());
    ASSERT_TRUE(n.iniciar());
  }
};
}  // namespace

TEST_F(Servico, EntraGuardaSoResumosEMantemOsDadosAoReiniciar) {
  // The address is typed in another case than it was created with. It must still match, and the
  // answers below carry the stored lower-case form.
  auto e = entrar(n, "ANA@exemplo.com", "senha-da-ana");
  ASSERT_EQ(e.status, 200) << e.corpo;
  std::string token = e.corpo["token"];
  EXPECT_TRUE(token.starts_with("tvk_"));
  EXPECT_EQ(e.corpo["conta"]["id"], conta);
  EXPECT_EQ(e.corpo["conta"]["nome"], "Ana Lima");
  EXPECT_EQ(e.corpo["conta"]["email"], "ana@exemplo.com");
  EXPECT_EQ(e.corpo["membro"]["papel"], "titular");

  auto errada = entrar(n, "ana@exemplo.com", "senha-errada");
  EXPECT_EQ(errada.status, 401);
  EXPECT_EQ(errada.corpo["erro"], "Usuário ou senha incorretos.");
  // Whole bodies are compared, so no extra field or other wording may tell which users exist.
  EXPECT_EQ(entrar(n, "ninguem@exemplo.com", "senha-da-ana").corpo, errada.corpo)
      << "an unknown user gets the same answer as a wrong password";

  auto semToken = pedir(n, "GET", "/api/conta/aparelhos");
  EXPECT_EQ(semToken.status, 401);
  EXPECT_FALSE(semToken.corpo.value("erro", "").empty());
  // "revogado" marks a session that ended because its computer was removed. A request without a
  // token must not carry it.
  EXPECT_FALSE(semToken.corpo.contains("revogado"));
  EXPECT_EQ(pedir(n, "POST", "/api/conta/validar", "{}", "tvk_inventado").status, 401);

  // passwords as Argon2id digests only, tokens as SHA-256 only
  std::string senhas = sqlite(n, "SELECT senha FROM membros");
  // The start of the encoded digest names the algorithm and its version, so a change of either
  // shows here.
  EXPECT_TRUE(senhas.starts_with("$argon2id$v=19$")) << senhas;
  EXPECT_EQ(senhas.find("senha-da-ana"), std::string::npos);
  std::string resumos = sqlite(n, "SELECT resumo FROM sessoes");
  // One SHA-256 in hex is 64 digits, and the newline of sqlite3 makes 65. A second session row
  // would make it 130, so this also proves that one sign-in left one session.
  EXPECT_EQ(resumos.size(), 65u) << resumos;
  // The first four characters, "tvk_", are skipped so that the rest of the token is found even if
  // it were stored without its prefix.
  EXPECT_EQ(resumos.find(token.substr(4)), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((n.dados() + "/nuvem.db").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(n.dados().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The restart drops whatever the process held in memory, so the old token and the password below
  // can only be accepted from the store.
  n.parar();
  ASSERT_TRUE(n.iniciar());
  // The installation sent here differs from the one at sign-in, and the token is accepted all the
  // same.
  auto v = pedir(n, "POST", "/api/conta/validar", aparelho("x").dump(), token);
  EXPECT_EQ(v.status, 200) << v.corpo;
  EXPECT_EQ(v.corpo["conta"]["id"], conta);
  EXPECT_EQ(v.corpo["membro"]["usuario"], "ana@exemplo.com");
  EXPECT_EQ(entrar(n, "ana@exemplo.com", "senha-da-ana").status, 200);
}

TEST_F(Servico, AparelhosSaoTiradosEDizemRevogado) {
  // Bia joins the account of Ana as a dentist, so her computer shows in the list Ana asks for
  // while her rights stay smaller.
  ASSERT_FALSE(n.criarMembro(conta, "bia", "Bia Souza", "dentista", "senha-da-bia").empty());
  std::string a = entrar(n, "ana@exemplo.com", "senha-da-ana", "instalacao-a-000001").corpo["token"];
  std::string b = entrar(n, "bia", "senha-da-bia", "instalacao-b-000001").corpo["token"];
  // The second sign-in from the same installation must neither add a computer nor end the first
  // session: b, the earlier token, is still recognised below, where it gets 403 and not 401.
  auto bia = entrar(n, "bia", "senha-da-bia", "instalacao-b-000001");
  EXPECT_EQ(bia.corpo["membro"]["papel"], "dentista");
  EXPECT_EQ(bia.corpo["conta"]["id"], conta);

  auto lista = pedir(n, "GET", "/api/conta/aparelhos", "", a);
  ASSERT_EQ(lista.status, 200);
  ASSERT_EQ(lista.corpo.size(), 2u) << "a second sign-in of one installation is one computer";
  std::string idA, idB;
  // The conditional picks the string to assign: the computer of the asking token goes to idA,
  // another one to idB. If no entry were marked, idA would stay empty and the assertion below
  // would stop the test.
  for (const auto& x : lista.corpo) (x["este"] == true ? idA : idB) = x["id"];
  ASSERT_FALSE(idA.empty());
  ASSERT_FALSE(idB.empty());

  EXPECT_EQ(pedir(n, "DELETE", "/api/conta/aparelhos/" + idA, "", b).status, 403)
      << "a dentist removes only her own computer";
  // An id that does not exist gives 404 even to the account holder, who may remove the computers
  // of others.
  EXPECT_EQ(pedir(n, "DELETE", "/api/conta/aparelhos/nao-existe", "", a).status, 404);
  EXPECT_EQ(pedir(n, "DELETE", "/api/conta/aparelhos/" + idB, "", a).status, 200);

  auto depois = pedir(n, "POST", "/api/conta/validar", "{}", b);
  EXPECT_EQ(depois.status, 401);
  // This flag sets a removed computer apart from other 401 answers, such as a missing token or a
  // changed password.
  EXPECT_EQ(depois.corpo["revogado"], true);
  EXPECT_FALSE(depois.corpo.value("erro", "").empty());
  EXPECT_EQ(pedir(n, "GET", "/api/conta/aparelhos", "", a).corpo.size(), 1u);
  // signing in again makes a new computer
  EXPECT_EQ(entrar(n, "bia", "senha-da-bia", "instalacao-b-000001").status, 200);
}

// The sync state lists the computers the storage calls of the account named, "este" for the one
// asking; another account sees none of them.
TEST_F(Servico, SincEstadoListaOsComputadoresDaConta) {
  std::string a = entrar(n, "ana@exemplo.com", "senha-da-ana", "instalacao-a-000001").corpo["token"];
  // Nothing registers a computer explicitly: a storage request that carries its id and name in the
  // headers is enough. The ASSERT inside leaves only this lambda, not the test.
  auto guardar = [&](const std::string& token, const std::string& id, const std::string& nome) {
    auto r = n.cliente().Get("/api/nuvem/estado", {{"Authorization", "Bearer " + token},
                                                    {"X-Tavik-Computador", id},
                                                    {"X-Tavik-Nome", nome}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
  };
  // Four calls must leave two entries. The same id with the same name changes nothing, and the
  // same id with a new name replaces the old one, so "Sala 2" ends as "Sala 2 nova".
  guardar(a, "computador-recepcao-01", "Recepção");
  guardar(a, "computador-recepcao-01", "Recepção");
  guardar(a, "computador-sala-2-0001", "Sala 2");
  guardar(a, "computador-sala-2-0001", "Sala 2 nova");

  // Asks as the computer with the given id. The id only decides which entry is marked "este"; the
  // account comes from the token.
  auto estado = [&](const std::string& token, const std::string& id) {
    auto r = n.cliente().Get("/api/sinc/estado",
                             {{"Authorization", "Bearer " + token}, {"X-Tavik-Computador", id}});
    return r ? Resposta{r->status, json::parse(r->body, nullptr, false)} : Resposta{};
  };
  auto e = estado(a, "computador-sala-2-0001");
  ASSERT_EQ(e.status, 200) << e.corpo;
  // Arrays compare in order, so the order of the list is checked too. The outer parentheses keep
  // the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(e.corpo["computadores"],
            (json{{{"id", "computador-recepcao-01"}, {"nome", "Recepção"}, {"este", false}},
                  {{"id", "computador-sala-2-0001"}, {"nome", "Sala 2 nova"}, {"este", true}}}));
  // no batch yet: no journal
  EXPECT_EQ(e.corpo["seq"], 0);
  EXPECT_EQ(e.corpo["diario"], "");
  EXPECT_EQ(e.corpo["ligada"], false);
  EXPECT_TRUE(e.corpo["agora"].is_number_integer());
  // An empty id matches no computer, so even the entry marked in the answer before is now false.
  EXPECT_EQ(estado(a, "").corpo["computadores"][1]["este"], false);
  EXPECT_EQ(estado("tvk_nao-existe", "computador-sala-2-0001").status, 401);

  // This account is created while the service is running and must be able to sign in without a
  // restart.
  std::string outra = n.criarConta("bia@exemplo.com", "Bia Souza", "senha-da-bia");
  ASSERT_FALSE(outra.empty());
  std::string b = entrar(n, "bia@exemplo.com", "senha-da-bia", "instalacao-b-000001").corpo["token"];
  // The id of a computer of the first account is sent with a token of the second. The list stays
  // empty because the account is taken from the token, not from the id.
  EXPECT_EQ(estado(b, "computador-sala-2-0001").corpo["computadores"], json::array());

  n.parar();
  ASSERT_TRUE(n.iniciar());
  EXPECT_EQ(estado(a, "computador-recepcao-01").corpo["computadores"].size(), 2u) << "kept in the store";
}

TEST_F(Servico, TrocaDeSenhaEncerraAsOutrasEntradas) {
  std::string a = entrar(n, "ana@exemplo.com", "senha-da-ana", "instalacao-a-000001").corpo["token"];
  std::string b = entrar(n, "ana@exemplo.com", "senha-da-ana", "instalacao-b-000001").corpo["token"];

  // A wrong current password gives 401 and a new one that is too short gives 400. Neither refusal
  // may change anything: the successful change below still uses token a and the old password.
  struct {
    const char* atual;
    const char* nova;
    int status;
  } recusas[] = {{"senha-errada", "senha-nova-123", 401}, {"senha-da-ana", "curta", 400}};
  for (auto& r : recusas) {
    auto x = pedir(n, "POST", "/api/conta/senha", json{{"atual", r.atual}, {"nova", r.nova}}.dump(), a);
    EXPECT_EQ(x.status, r.status) << x.corpo;
    EXPECT_FALSE(x.corpo.value("erro", "").empty());
  }

  auto t = pedir(n, "POST", "/api/conta/senha",
                 json{{"atual", "senha-da-ana"}, {"nova", "senha-nova-123"}}.dump(), a);
  ASSERT_EQ(t.status, 200) << t.corpo;
  // The change ends the earlier sessions, including the one that asked for it, so the caller goes
  // on with the token in this answer. Tokens a and b are both refused below.
  std::string novo = t.corpo["token"];
  EXPECT_TRUE(novo.starts_with("tvk_"));
  EXPECT_EQ(pedir(n, "POST", "/api/conta/validar", "{}", novo).status, 200);
  EXPECT_EQ(pedir(n, "POST", "/api/conta/validar", "{}", a).status, 401);
  auto outra = pedir(n, "POST", "/api/conta/validar", "{}", b);
  EXPECT_EQ(outra.status, 401);
  EXPECT_FALSE(outra.corpo.contains("revogado")) << "a password change is no removal";
  EXPECT_EQ(entrar(n, "ana@exemplo.com", "senha-da-ana").status, 401);
  EXPECT_EQ(entrar(n, "ana@exemplo.com", "senha-nova-123").status, 200);

  // Signing out ends the session in the service: the same token, valid a moment ago, is refused on
  // the next line.
  EXPECT_EQ(pedir(n, "POST", "/api/conta/sair", "", novo).status, 200);
  EXPECT_EQ(pedir(n, "POST", "/api/conta/validar", "{}", novo).status, 401);
}

TEST_F(Servico, EsqueciRespondeIgualParaQualquerEmail) {
  // One address has an account and the other has none. The bodies are compared whole below, so the
  // answer cannot reveal which is which.
  auto com = pedir(n, "POST", "/api/conta/esqueci", R"({"email":"ana@exemplo.com"})");
  auto sem = pedir(n, "POST", "/api/conta/esqueci", R"({"email":"outra@exemplo.com"})");
  EXPECT_EQ(com.status, 200);
  EXPECT_FALSE(com.corpo.value("msg", "").empty());
  EXPECT_EQ(com.corpo, sem.corpo);
  // The refusal depends on the form of the address alone, so it tells nothing about existing
  // accounts.
  EXPECT_EQ(pedir(n, "POST", "/api/conta/esqueci", R"({"email":"sem-arroba"})").status, 400);
  // Three requests leave one row: only the address with an account is recorded.
  EXPECT_EQ(sqlite(n, "SELECT count(*) FROM senha_pedidos"), "1\n");
}

TEST_F(Servico, RelatoriosGuardamAContaDoToken) {
  std::string token = entrar(n, "ana@exemplo.com", "senha-da-ana").corpo["token"];
  json item = {{"hash", "0123456789abcdef"}, {"tipo", "tavik"}, {"area", "rota /a/b"},
               {"mensagem", "falhou"}, {"versao", "0.1.0"}, {"vezes", 2}, {"quando", "2026-01-02T03:04:05Z"}};
  // The same item twice, with vezes 2 each, adds 4 per request. Two requests are accepted, one
  // with the account and one without, which gives two rows and a sum of 8. count(conta) skips NULL
  // and so counts 1.
  json corpo = {{"itens", json::array({item, item})}};
  EXPECT_EQ(pedir(n, "POST", "/api/relatorios", corpo.dump(), token).status, 200);
  EXPECT_EQ(pedir(n, "POST", "/api/relatorios", corpo.dump()).status, 200);
  // A token that is sent but unknown is refused. It does not fall back to a report without an
  // account.
  EXPECT_EQ(pedir(n, "POST", "/api/relatorios", corpo.dump(), "tvk_inventado").status, 401);
  // the same report is kept once per account, counted as often as it came
  EXPECT_EQ(sqlite(n, "SELECT count(*), count(conta), sum(vezes) FROM relatorios"), "2|1|8\n");
  // The anonymous row has NULL here and is filtered out, so the one value left must be the account
  // of the token.
  EXPECT_EQ(sqlite(n, "SELECT DISTINCT conta FROM relatorios WHERE conta IS NOT NULL"), conta + "\n");
}

TEST_F(Servico, EntradaRuimRecebeOObjetoDeErroENaoDerruba) {
  std::string token = entrar(n, "ana@exemplo.com", "senha-da-ana").corpo["token"];
  json item = {{"hash", "0123456789abcdef"}, {"tipo", "tavik"}, {"mensagem", "m"}};
  json lista = json::array();
  // 51 copies of one item, for the case of a list that is too long.
  for (int i = 0; i < 51; ++i) lista.push_back(item);
  std::string muitos = json{{"itens", lista}}.dump();
  // The oversized bodies are not valid JSON either, so 413 instead of 400 shows that the size is
  // judged before the content. The larger one is 2 << 20, or 2097152 bytes.
  struct {
    const char* nome;
    std::string metodo, caminho, corpo;
    int status;
  } casos[] = {
      {"JSON quebrado", "POST", "/api/conta/entrar", "{\"usuario\": ", 400},
      {"não é objeto", "POST", "/api/conta/entrar", "[1,2]", 400},
      {"tipo errado", "POST", "/api/conta/entrar", R"({"usuario": 5, "senha": "x"})", 400},
      {"sem senha", "POST", "/api/conta/entrar", R"({"usuario": "ana@exemplo.com"})", 400},
      {"corpo grande demais", "POST", "/api/conta/entrar", std::string(40000, ' '), 413},
      {"relatórios grandes demais", "POST", "/api/relatorios", std::string(2 << 20, '['), 413},
      {"sem itens", "POST", "/api/relatorios", "{}", 400},
      {"item sem identidade", "POST", "/api/relatorios", R"({"itens":[{"tipo":"x","mensagem":"m"}]})", 400},
      {"itens demais", "POST", "/api/relatorios", muitos, 400},
      {"caminho desconhecido", "GET", "/api/nao/existe", "", 404},
      {"fora de /api", "GET", "/", "", 404},
      {"método errado", "PUT", "/api/conta/entrar", "{}", 405},
      {"caminho com ..", "GET", "/api/conta/../../etc/passwd", "", 301},
  };
  for (const auto& c : casos) {
    // A valid token goes with each case, so no refusal here comes from a missing session.
    auto r = pedir(n, c.metodo, c.caminho, c.corpo, token);
    EXPECT_EQ(r.status, c.status) << c.nome << ": " << r.corpo;
    // This must stop the test before the next line, because value() throws on JSON that is not an
    // object. It holds for the 301 answer as well.
    ASSERT_TRUE(r.corpo.is_object()) << c.nome;
    EXPECT_FALSE(r.corpo.value("erro", "").empty()) << c.nome;
  }
  // one connection, kept alive across a refused oversized body
  auto c = n.cliente();
  // Without keep-alive each request would open a new connection, and leftovers of one body could
  // never reach the next request.
  c.set_keep_alive(true);
  auto grande = c.Post("/api/conta/entrar", std::string(100000, ' '), "application/json");
  ASSERT_TRUE(grande);
  EXPECT_EQ(grande->status, 413);
  // Must be answered normally on the same client, after a body of 100000 bytes that the service
  // refused.
  auto depois = c.Post("/api/conta/esqueci", R"({"email":"a@b.c"})", "application/json");
  ASSERT_TRUE(depois);
  EXPECT_EQ(depois->status, 200);
  // a body left unread by an early refusal must not become the next request
  auto recusado = c.Post("/api/conta/validar", std::string(5000, ' ') + "{}", "application/json");
  ASSERT_TRUE(recusado);
  // No token was sent, so the refusal is about the session and not about the 5002 bytes of body.
  EXPECT_EQ(recusado->status, 401);
  auto seguinte = c.Post("/api/conta/esqueci", R"({"email":"a@b.c"})", "application/json");
  ASSERT_TRUE(seguinte);
  EXPECT_EQ(seguinte->status, 200);
  // A new connection, to show that the process itself outlived the bad input and not only the
  // client above.
  EXPECT_EQ(entrar(n, "ana@exemplo.com", "senha-da-ana").status, 200) << "still serving";
}

TEST(ServicoRede, SemTLSSoAtendeNoProprioComputador) {
  apoio::Nuvem n;
  // Asked to listen on every interface without TLS arguments, the service must end instead of
  // starting.
  EXPECT_FALSE(n.iniciar({"--endereco", "0.0.0.0"}));
  // waitpid blocks until the process has ended and fills in st, which the check below takes apart.
  int st = 0;
  ::waitpid(n.pid, &st, 0);
  // Once waited for, the number no longer belongs to this child and the system may give it to
  // another process, so it is cleared.
  n.pid = -1;
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first. A crash by
  // signal would fail here.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
  EXPECT_NE(n.log().find("127.0.0.1"), std::string::npos) << n.log();
}

TEST(ServicoRede, AtendeComTLS) {
  apoio::Nuvem n;
  // The folder is set before argumentosTLS, criarConta and iniciar use the instance.
  n.pasta = apoio::pastaTemporaria("nuvem-tls");
  auto tls = n.argumentosTLS();
  ASSERT_FALSE(tls.empty());
  ASSERT_FALSE(n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana").empty());
  ASSERT_TRUE(n.iniciar(tls));
  ASSERT_TRUE(n.tls);

  httplib::SSLClient c("127.0.0.1", n.porta);
  // The certificate file from the service's own arguments serves as the client's trust root, since
  // no public authority signed it.
  c.set_ca_cert_path(tls[1].c_str());
  // With verification on, the sign-in below succeeds only if the certificate presented checks out
  // against that file.
  c.enable_server_certificate_verification(true);
  apoio::limitarAoTravamento(c);
  json corpo = aparelho("instalacao-tls-00001");
  corpo["usuario"] = "ana@exemplo.com";
  corpo["senha"] = "senha-da-ana";
  auto r = c.Post("/api/conta/entrar", corpo.dump(), "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(json::parse(r->body)["token"].get<std::string>().starts_with("tvk_"));

  httplib::Client claro = apoio::cliente("127.0.0.1", n.porta);
  auto semTLS = claro.Get("/api/conta/aparelhos");
  // Either no answer at all or an error is fine. A 401 would mean that the plain request was
  // served as usual and refused only for lacking a token.
  EXPECT_TRUE(!semTLS || semTLS->status != 401) << "no plain HTTP on the TLS port";
}

// A scripted answer with "lerCorpo" logs the body it answered without a handler: a multipart
// upload can be checked byte for byte.
TEST_F(Servico, FalhaComLerCorpoGuardaOCorpoDoPedido) {
  auto c = n.cliente();
  json regra = {{"caminho", "/api/instagram/publicar"}, {"status", 200}, {"corpo", "{\"usados\":1}"}, {"lerCorpo", true}};
  ASSERT_EQ(c.Post("/teste/falhas", regra.dump(), "application/json")->status, 200);
  // The explicit length keeps the zero byte and what follows it. The literal is split because
  // "\xffb" would be read as one hex escape.
  const std::string binario("a\0\xff" "b", 4);
  auto r = c.Post("/api/instagram/publicar", binario, "application/octet-stream");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"usados\":1}");
  auto log = json::parse(c.Get("/teste/pedidos?caminho=/api/instagram/publicar")->body);
  ASSERT_EQ(log.size(), 1u);
  // The bytes 61 00 FF 62 in base64. The body is not valid UTF-8, so it could not stand in the
  // JSON log as plain text.
  EXPECT_EQ(log[0]["corpo64"], "YQD/Yg==");

  // without it the body stays unread, as before
  regra.erase("lerCorpo");
  c.Post("/teste/falhas", regra.dump(), "application/json");
  c.Post("/api/instagram/publicar", "texto", "text/plain");
  log = json::parse(c.Get("/teste/pedidos?caminho=/api/instagram/publicar")->body);
  ASSERT_EQ(log.size(), 2u);
  // The log keeps the earlier request first, so index 1 is the second one: "texto" was sent, but
  // its body was not recorded.
  EXPECT_EQ(log[1]["corpo"], "");
  // A string where the flag was a boolean above: this rule is answered 400.
  EXPECT_EQ(c.Post("/teste/falhas", json{{"caminho", "/x"}, {"lerCorpo", "sim"}}.dump(), "application/json")->status, 400);
}
