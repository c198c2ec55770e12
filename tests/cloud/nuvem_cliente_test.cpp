// The JSON client of the vendor's service against the real tavik-nuvem and its fault injection.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/servidor_local.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/cloud/apoio_comum.hpp"

using namespace std::chrono_literals;

namespace {
// Signs in to a local service with a real account and makes the tests' calls with the token that
// came back. SetUp sets TAVIK_NUVEM before the sign-in, because the client takes the service
// address from that variable. The tests then script failures for one path at a time with falhar,
// call nuvemAPI, and compare the result with what the service logged in pedidos.
struct Cliente : testing::Test {
  apoio::Variaveis ambiente;
  apoio::Nuvem n;
  std::string conta, token;
  // Counts runs of the revocation hook; the error table sets it back to zero before each row.
  int avisos = 0;

  void SetUp() override {
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_TRUE(n.iniciar());
    // The added slash has to be trimmed by nuvemServidor, so the calls made through this address
    // depend on the trimming that EnderecoDoServico checks.
    ambiente.definir("TAVIK_NUVEM", (n.url() + "/").c_str());
    contaRevogadoAviso = [this] { ++avisos; };
    auto t = apoio::entrarNoServico("ana@exemplo.com", "senha-da-ana", "instalacao-cliente-01",
                                    nomeAparelho());
    // A failed assertion leaves SetUp here, before *t is read from a result that holds no value.
    ASSERT_TRUE(t) << t.error().msg;
    token = *t;
  }
  // The hook is global and its lambda holds this fixture's pointer; left in place, a revoked 401
  // in a later test would write to a destroyed object.
  void TearDown() override { contaRevogadoAviso = nullptr; }
};

// What a failed call became, in one line a table can compare.
std::string classe(const Resultado<void>& r) {
  // Success has to be ruled out first, since r.error() is valid only on a failure. An error of
  // neither typed kind ends as "simples".
  if (r) return "ok";
  if (erroComo<errSemRede>(r.error())) return "semRede";
  if (erroComo<errServico>(r.error())) return "servico";
  return "simples";
}
}  // namespace

TEST_F(Cliente, CabecalhosDeTodaChamada) {
  // Empties the log so that the count of one below covers this call alone.
  n.esquecerPedidos();
  json lista;
  ASSERT_TRUE(nuvemAPI("GET", "/api/conta/aparelhos", token, std::nullopt, 20s, &lista));
  // The one device is the one that the sign-in in SetUp registered under nomeAparelho().
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["nome"], nomeAparelho());
  auto p = n.pedidos("/api/conta/aparelhos");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]["cabecalhos"]["User-Agent"], std::string("Tavik/") + TAVIK_VERSAO);
  EXPECT_EQ(p[0]["cabecalhos"]["Authorization"], "Bearer " + token);
  EXPECT_FALSE(p[0]["cabecalhos"].contains("Content-Type")) << "no body, no content type";

  // An empty JSON object is still a body, unlike std::nullopt above, so this request does carry a
  // content type.
  ASSERT_TRUE(nuvemAPI("POST", "/api/conta/sair", token, ojson::object(), 20s, nullptr));
  auto s = n.pedidos("/api/conta/sair");
  EXPECT_EQ(s[0]["cabecalhos"]["Content-Type"], "application/json");
}

TEST_F(Cliente, TabelaDeErrosDoServico) {
  // The three revoked rows share this body, so what differs between them comes from the path and
  // not from the answer.
  const json tirado = {{"erro", "Este aparelho foi tirado da conta."}, {"revogado", true}};
  // An empty msg skips the text check. The fields status, revogado and motivo are compared only
  // when the error is an errServico, so their values in the semRede and simples rows are
  // placeholders.
  struct Caso {
    const char* nome;
    json regra;
    std::string metodo, caminho;
    bool comResposta;
    // The motivo decides how a 503 is classed: with erro alone it counts as semRede, and with a
    // motivo it is an errServico of status 503. A 302 without a destination and a cut connection
    // are semRede as well, while an oversized or non-JSON body is a plain error.
    std::string classe;
    int status;
    std::string msg;
    bool revogado;
    std::string motivo;
    // A revoked 401 runs the hook once on an ordinary path but not on /api/conta/sair or
    // /api/conta/validar, although all three return the same errServico to the caller.
    int avisos;
  } casos[] = {
      {"401 revogado", {{"status", 401}, {"corpo", tirado.dump()}}, "GET", "/api/conta/aparelhos",
       true, "servico", 401, "Este aparelho foi tirado da conta.", true, "", 1},
      {"401 revogado ao sair", {{"status", 401}, {"corpo", tirado.dump()}}, "POST", "/api/conta/sair",
       false, "servico", 401, "Este aparelho foi tirado da conta.", true, "", 0},
      {"401 revogado ao validar", {{"status", 401}, {"corpo", tirado.dump()}}, "POST",
       "/api/conta/validar", false, "servico", 401, "Este aparelho foi tirado da conta.", true, "", 0},
      {"403", {{"status", 403}, {"corpo", R"({"erro":"Só o titular pode."})"}}, "GET", "/api/x", true,
       "servico", 403, "Só o titular pode.", false, "", 0},
      {"404 sem corpo", {{"status", 404}, {"corpo", ""}}, "GET", "/api/x", true, "servico", 404,
       "o serviço do Tavik respondeu 404 Not Found", false, "", 0},
      {"409", {{"status", 409}, {"corpo", R"({"erro":"Outro computador faz a cópia.","motivo":"outroBase"})"}},
       "POST", "/api/x", false, "servico", 409, "Outro computador faz a cópia.", false, "outroBase", 0},
      {"429", {{"status", 429}, {"corpo", R"({"erro":"Devagar."})"}}, "GET", "/api/x", true,
       "servico", 429, "Devagar.", false, "", 0},
      {"503 sem motivo", {{"status", 503}, {"corpo", R"({"erro":"Em manutenção."})"}}, "GET", "/api/x",
       true, "semRede", 0, "sem conexão com o serviço do Tavik (Em manutenção.)", false, "", 0},
      {"503 com motivo", {{"status", 503}, {"corpo", R"({"erro":"Cota esgotada.","motivo":"cota"})"}},
       "GET", "/api/x", true, "servico", 503, "Cota esgotada.", false, "cota", 0},
      {"302 sem destino", {{"status", 302}, {"corpo", ""}}, "GET", "/api/x", true, "semRede", 0,
       "sem conexão com o serviço do Tavik (o serviço do Tavik respondeu 302 Found)", false, "", 0},
      {"conexão cortada", {{"cortar", true}}, "GET", "/api/x", true, "semRede", 0, "", false, "", 0},
      {"resposta perdida", {{"perder", true}}, "POST", "/api/conta/validar", true, "semRede", 0, "",
       false, "", 0},
      {"corpo acima do limite", {{"tamanho", 5 << 20}}, "GET", "/api/x", true, "simples", 0, "", false, "", 0},
      {"200 que não é JSON", {{"status", 200}, {"corpo", "<html>"}}, "GET", "/api/x", true, "simples",
       0, "a resposta do serviço do Tavik não é JSON válido", false, "", 0},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    avisos = 0;
    // Many rows share /api/x, so the rule of the row before has to go or it could answer this one.
    n.semFalhas();
    json regra = c.regra;
    // Rules are matched by path, so the row's path is added to a copy of its rule.
    regra["caminho"] = c.caminho;
    ASSERT_TRUE(n.falhar(regra));
    json resposta;
    // POST rows send an empty object and GET rows send no body. Rows without comResposta pass
    // nullptr, which shows that error answers are still read when the caller wants no result.
    auto r = nuvemAPI(c.metodo, c.caminho, token, c.metodo == "POST" ? std::optional<ojson>(ojson::object()) : std::nullopt,
                      10s, c.comResposta ? &resposta : nullptr);
    EXPECT_EQ(classe(r), c.classe) << (r ? "" : r.error().msg);
    // No row expects success, so the check above has already failed here; skipping the rest keeps
    // r.error() from being read on a success.
    if (r) continue;
    const Erro& e = r.error();
    if (!c.msg.empty()) {
      EXPECT_EQ(e.msg, c.msg);
    }
    // The typed error and the general one must agree: the status is in both, and mensagem repeats
    // msg.
    if (auto* s = erroComo<errServico>(e)) {
      EXPECT_EQ(s->status, c.status);
      EXPECT_EQ(e.status, c.status);
      EXPECT_EQ(s->mensagem, e.msg);
      EXPECT_EQ(s->revogado, c.revogado);
      EXPECT_EQ(s->motivo, c.motivo);
    }
    // This wrapping is checked even for rows with an empty msg, such as the cut connection: the
    // cause has to be there, and its text goes between the parentheses.
    if (c.classe == "semRede") {
      ASSERT_TRUE(e.causa);
      EXPECT_EQ(e.msg, "sem conexão com o serviço do Tavik (" + e.causa->msg + ")");
    }
    EXPECT_EQ(avisos, c.avisos);
  }
  // a lost answer still did the work: the service saw the call through
  n.semFalhas();
  auto validar = n.pedidos("/api/conta/validar");
  ASSERT_FALSE(validar.empty());
  // The last call to this path is the "resposta perdida" row. It is logged with status 0 because
  // no answer went out, unlike the 401 of the earlier row.
  EXPECT_EQ(validar.back()["status"], 0);
}

TEST_F(Cliente, CorpoGrandeSemRespostaEsperadaPassa) {
  // 5 << 20 is 5,242,880 bytes, the same size that fails in the table when a result is wanted.
  // With nullptr the size is no error.
  ASSERT_TRUE(n.falhar({{"caminho", "/api/x"}, {"tamanho", 5 << 20}}));
  EXPECT_TRUE(nuvemAPI("GET", "/api/x", token, std::nullopt, 10s, nullptr));
  json pequeno;
  // 6 << 20 is 6,291,456 bytes, so the same 5 MiB body now fits and is parsed into pequeno.
  EXPECT_TRUE(nuvemAPIGrande("GET", "/api/x", token, std::nullopt, 10s, &pequeno, 6 << 20))
      << "the limit is the caller's";
}

TEST_F(Cliente, RedirecionamentoNaoLevaOTokenParaOutroHost) {
  // The "-" differs from the empty string that a missing header gives, so the later check for ""
  // also proves that the handler ran.
  std::string vistoAuth = "-", vistoUA;
  // Declared after the strings its handler writes to, so it is destroyed before them.
  apoio::ServidorLocal<> local;
  httplib::Server& outro = local.srv;
  outro.Get("/destino", [&](const httplib::Request& q, httplib::Response& r) {
    vistoAuth = q.get_header_value("Authorization");
    vistoUA = q.get_header_value("User-Agent");
    r.set_content("{\"ok\":true}", "application/json");
  });
  // One request per connection: the server closes it after the answer, so no idle keep-alive
  // connection holds a worker when the server stops.
  outro.set_keep_alive_max_count(1);
  ASSERT_TRUE(local.iniciar());

  ASSERT_TRUE(n.falhar({{"caminho", "/api/longe"}, {"status", 302}, {"corpo", ""},
                        {"cabecalhos", {{"Location", local.url("/destino")}}}}));
  json r;
  auto longe = nuvemAPI("GET", "/api/longe", token, std::nullopt, 10s, &r);
  EXPECT_TRUE(longe) << (longe ? "" : longe.error().msg);
  EXPECT_EQ(vistoAuth, "") << "the token stays with the service";
  EXPECT_EQ(vistoUA, std::string("Tavik/") + TAVIK_VERSAO);

  // on the same host the redirect is followed with the token
  ASSERT_TRUE(n.falhar({{"caminho", "/api/conta/aparelhos"}, {"status", 302}, {"corpo", ""}, {"vezes", 1},
                        {"cabecalhos", {{"Location", "/api/conta/aparelhos"}}}}));
  // The redirect points back to its own path, and "vezes" limits the rule to one use: the first
  // request gets the 302 and the followed one gets the real list. Without that limit the call
  // would keep being redirected.
  json lista;
  auto perto = nuvemAPI("GET", "/api/conta/aparelhos", token, std::nullopt, 10s, &lista);
  EXPECT_TRUE(perto) << (perto ? "" : perto.error().msg);
  EXPECT_EQ(lista.size(), 1u);
}

TEST_F(Cliente, EnderecoDoServico) {
  // Both slashes at the end go, not just one.
  ambiente.definir("TAVIK_NUVEM", "https://nuvem.exemplo.com.br//");
  EXPECT_EQ(nuvemServidor(), "https://nuvem.exemplo.com.br");
  // An empty variable counts as unset and falls back to the built-in address.
  ambiente.definir("TAVIK_NUVEM", "");
  EXPECT_EQ(nuvemServidor(), TAVIK_NUVEM_PADRAO);
  // The error below exists only where the built-in address is empty too; elsewhere the call would
  // go out to that service.
  if (!nuvemServidor().empty()) GTEST_SKIP() << "this build has a service of its own";
  n.esquecerPedidos();
  auto r = nuvemAPI("GET", "/api/conta/aparelhos", token, std::nullopt, 10s, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "serviço do Tavik não configurado");
  EXPECT_EQ(classe(r), "simples");
  EXPECT_TRUE(n.pedidos().size() <= 1u) << "nothing was sent (the log holds only its own read)";
}

TEST(InstalacaoEAparelho, IdCriadoUmaVezEValidadoPeloTamanho) {
  apoio::Variaveis ambiente;
  std::string local = apoio::pastaTemporaria("instalacao");
  ambiente.definir("LOCALAPPDATA", local.c_str());
  std::string arq = local + "/Tavik/instalacao.id";

  std::string id = idInstalacao();
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // The second call has to read the stored id instead of making a new one, and the file holds the
  // id with nothing around it.
  EXPECT_EQ(idInstalacao(), id);
  EXPECT_EQ(apoio::lerTudo(arq), id);

  // Lengths 16 to 64 are kept, and 15 and 65 are replaced. The third value takes 67 bytes in the
  // file but counts as 64, since the blanks and the newline are trimmed before the length is
  // checked.
  struct {
    std::string guardado;
    bool fica;
  } casos[] = {{std::string(15, 'a'), false}, {std::string(16, 'b'), true},
               {"  " + std::string(64, 'c') + "\n", true}, {std::string(65, 'd'), false}};
  for (auto& c : casos) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // idInstalacao reads it.
    std::ofstream(arq, std::ios::trunc) << c.guardado;
    std::string lido = idInstalacao();
    std::string aparado = c.guardado.substr(c.guardado.find_first_not_of(' '));
    if (aparado.back() == '\n') aparado.pop_back();
    if (c.fica) {
      EXPECT_EQ(lido, aparado);
    } else {
      // A rejected value gives way to a new id; 15 and 65 differ from 24, so the size alone tells
      // them apart.
      EXPECT_EQ(lido.size(), 24u) << c.guardado;
    }
  }
  EXPECT_FALSE(nomeAparelho().empty());
}

TEST(RegistroDaConta, GravaSoOQueTemEOTokenValeSoNoMesmoServico) {
  apoio::Variaveis ambiente;
  std::string local = apoio::pastaTemporaria("conta");
  ambiente.definir("LOCALAPPDATA", local.c_str());
  ambiente.definir("XDG_CONFIG_HOME", (local + "/config").c_str());
  ambiente.definir("TAVIK_NUVEM", "http://127.0.0.1:9");
  std::string arq = arqConta();
  // An ofstream creates no folders; without this the write below would fail without a word.
  std::filesystem::create_directories(std::filesystem::path(arq).parent_path());
  std::ofstream(arq) << R"({"usuario": "ana", "desconhecida": 1, "semUso": true, "saidas": [{"servidor": "s"}]})";

  // Held around the read, the change and the write, so no other holder of the lock can change the
  // record between them.
  std::lock_guard g(contaTrava);
  contaCfg c = contaLer();
  EXPECT_EQ(c.usuario, "ana");
  EXPECT_TRUE(c.semUso);
  ASSERT_EQ(c.saidas.size(), 1u);
  c.anotarMembro("m1", "bia", "Bia", "");
  // The empty last argument of anotarMembro ends up as the role "titular".
  EXPECT_EQ(c.papel, "titular");
  // contaToken compares this address with the current service, so it has to be set for the token
  // to count at all.
  c.servidor = nuvemServidor();
  c.conta = "conta-1";
  c.tokenCifrado = *guardarSegredo("tvk_segredo");
  ASSERT_TRUE(contaGravar(c));
  json gravado = json::parse(apoio::lerTudo(arq));
  // The file is written from the fields of contaCfg, so a key that contaLer does not know is lost
  // on the next save.
  EXPECT_FALSE(gravado.contains("desconhecida"));
  EXPECT_FALSE(gravado.contains("email")) << "empty keys are left out";
  EXPECT_FALSE(gravado.contains("semRelatorios"));
  // Entries of saidas keep their empty strings, unlike the top level: {"servidor": "s"} comes back
  // with all three keys.
  EXPECT_EQ(gravado["saidas"][0], (json{{"servidor", "s"}, {"tokenCifrado", ""}, {"em", ""}}));
  EXPECT_EQ(apoio::lerTudo(arq).find("tvk_segredo"), std::string::npos);

  EXPECT_EQ(contaToken(contaLer()), "tvk_segredo");
  // Only the port changes, from 9 to 10, and that is enough for the stored token to be withheld.
  ambiente.definir("TAVIK_NUVEM", "http://127.0.0.1:10");
  EXPECT_EQ(contaToken(contaLer()), "") << "a token counts only for the service that issued it";
  c.tokenCifrado = "dpapi:AAAA";
  EXPECT_EQ(contaToken(c), "");
}
