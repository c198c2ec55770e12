// The assistant's side of tavik-nuvem: its token for the account holder, bound to one computer,
// and the relay of "/tolvi/v1/" calls to that computer's long poll.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/rodar.hpp"

using nlohmann::json;

namespace {
// Plays both ends of the relay against a real service process. The assistant calls "/tolvi/v1/"
// with its own token; the computer of the account holder fetches that call from
// "/api/tolvi/pedidos" and posts the result to "/api/tolvi/respostas". The assistant's request
// stays open until that result comes, so the tests run one of the two sides in another thread. The
// fixture signs in three computers, and gerar makes the token that binds the assistant to the
// first of them.
struct Resposta {
  int status = 0;
  json corpo;
  std::string cacheControl;
};

// The extra headers are taken by value so that the Authorization line can be added to a copy. No
// answer gives status 0; a body that is not JSON gives a discarded value.
Resposta pedir(const apoio::Nuvem& n, const std::string& metodo, const std::string& caminho,
               const std::string& corpo = "", const std::string& token = "", httplib::Headers h = {}) {
  auto c = n.cliente();
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  httplib::Result r = metodo == "GET"      ? c.Get(caminho, h)
                      : metodo == "DELETE" ? c.Delete(caminho, h)
                                           : c.Post(caminho, h, corpo, "application/json");
  if (!r) return {};
  return {r->status, json::parse(r->body, nullptr, false), r->get_header_value("Cache-Control")};
}

// Gives only the token, or an empty string when the answer is an object without one. SetUp checks
// for that.
std::string entrar(const apoio::Nuvem& n, const std::string& usuario, const std::string& senha,
                   const std::string& instalacao) {
  json c = {{"usuario", usuario}, {"senha", senha}, {"instalacao", instalacao}, {"aparelho", "PC"}};
  return pedir(n, "POST", "/api/conta/entrar", c.dump()).corpo.value("token", "");
}

struct TolviServico : testing::Test {
  // Set while the fixture is being built, and so in place before SetUp starts the service.
  apoio::Variaveis ambiente{{"TAVIK_NUVEM_TOLVI_ESPERA_MS", "20000"}};
  apoio::Nuvem n;
  // titular and outroPc are one person on two computers, which separates the rules about the
  // computer from those about the person. dentista is another member of the same account.
  std::string conta, titular, outroPc, dentista;
  void SetUp() override {
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(n.criarMembro(conta, "bia", "Bia", "dentista", "senha-da-bia").empty());
    ASSERT_TRUE(n.iniciar());
    titular = entrar(n, "ana@exemplo.com", "senha-da-ana", "instalacao-do-pc-01");
    outroPc = entrar(n, "ana@exemplo.com", "senha-da-ana", "instalacao-do-pc-02");
    dentista = entrar(n, "bia", "senha-da-bia", "instalacao-do-pc-03");
    ASSERT_FALSE(titular.empty() || outroPc.empty() || dentista.empty());
  }
  // The request is made with titular, so the assistant is bound to that computer. The default
  // permissions leave out relatorios:ler, which the refusal in the relay test relies on.
  std::string gerar(const json& escopos = {"agenda:ler", "agenda:escrever"}) {
    auto r = pedir(n, "POST", "/api/tolvi/token", json{{"escopos", escopos}, {"senha", "senha-da-ana"}}.dump(), titular);
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_EQ(r.status, 200) << r.corpo.dump();
    return r.corpo.value("token", "");
  }
};
}  // namespace

TEST_F(TolviServico, TokenSoDoTitularComSenhaEPermissoesConhecidas) {
  // The dentist gives her own correct password, so the 403 is about her role. A malformed or
  // unknown permission gives 400, even beside a known one.
  struct Caso {
    const char* nome;
    std::string token;
    std::string corpo;
    int status;
  } casos[] = {
      {"dentista", dentista, R"({"escopos":["agenda:ler"],"senha":"senha-da-bia"})", 403},
      {"senha errada", titular, R"({"escopos":["agenda:ler"],"senha":"outra"})", 403},
      {"sem permissões", titular, R"({"escopos":[],"senha":"senha-da-ana"})", 400},
      {"permissão desconhecida", titular, R"({"escopos":["agenda:ler","tudo"],"senha":"senha-da-ana"})", 400},
      {"escopos de outro tipo", titular, R"({"escopos":"agenda:ler","senha":"senha-da-ana"})", 400},
      {"não é JSON", titular, "escopos", 400},
  };
  for (const auto& c : casos) EXPECT_EQ(pedir(n, "POST", "/api/tolvi/token", c.corpo, c.token).status, c.status) << c.nome;
  // The whole object is compared after the refusals, so it also shows that none of them left a
  // token behind.
  EXPECT_EQ(pedir(n, "GET", "/api/tolvi", "", titular).corpo,
            (json{{"liberado", true}, {"ligado", false}, {"esteComputador", false}, {"uso", 0}, {"criado", ""},
                  {"escopos", json::array()}}));

  auto r = pedir(n, "POST", "/api/tolvi/token",
                 R"({"escopos":["relatorios:ler","agenda:ler","agenda:ler"],"senha":"senha-da-ana"})", titular);
  ASSERT_EQ(r.status, 200);
  // The token is shown in this answer, and no-store keeps caches from holding a copy of it.
  EXPECT_EQ(r.cacheControl, "no-store");
  std::string token = r.corpo["token"];
  EXPECT_TRUE(token.starts_with("tvk_"));
  // Three permissions went in, one of them twice and out of order. They come back sorted and
  // without the duplicate.
  EXPECT_EQ(r.corpo["escopos"], json::array({"agenda:ler", "relatorios:ler"}));
  // only the token's SHA-256 is kept, as openssl computes it
  EXPECT_EQ(apoio::rodar({"sqlite3", n.dados() + "/nuvem.db", "SELECT resumo FROM tolvi"}).texto,
            apoio::sha256DoOpenssl(token) + "\n");
  // Searches the raw bytes of the database file, so a copy of the token in another table would be
  // found too.
  EXPECT_EQ(apoio::lerTudo(n.dados() + "/nuvem.db").find(token), std::string::npos);

  json aqui = pedir(n, "GET", "/api/tolvi", "", titular).corpo;
  EXPECT_EQ(aqui["ligado"], true);
  EXPECT_EQ(aqui["esteComputador"], true);
  // Same person and same account, but not the computer that made the token.
  EXPECT_EQ(pedir(n, "GET", "/api/tolvi", "", outroPc).corpo["esteComputador"], false);

  // the bound computer polls; another computer of the account is told it is not the one
  EXPECT_EQ(pedir(n, "GET", "/api/tolvi/pedidos", "", outroPc).status, 409);
  // Without "esperar=1" the poll returns at once, with an empty list when no call is pending.
  EXPECT_EQ(pedir(n, "GET", "/api/tolvi/pedidos", "", titular).corpo, (json{{"pedidos", json::array()}}));
  EXPECT_EQ(pedir(n, "DELETE", "/api/tolvi/token", "", dentista).status, 403);
  EXPECT_EQ(pedir(n, "DELETE", "/api/tolvi/token", "", titular).status, 200);
  // After the removal there is no link at all, hence 404. The 409 above meant that a link exists,
  // but with another computer.
  EXPECT_EQ(pedir(n, "GET", "/api/tolvi/pedidos", "", titular).status, 404);
  EXPECT_EQ(pedir(n, "GET", "/tolvi/v1/procedimentos", "", token).status, 401);
}

TEST_F(TolviServico, ChamadaDoAssistenteViraEnvelopeEVoltaComARespostaDoComputador) {
  std::string token = gerar();
  // Written by the thread and read here only after join(), which is what makes the access ordered.
  json envelope;
  // Plays the computer. The poll waits for a call, so it does not matter whether it or the
  // assistant's request arrives first. A failed ASSERT leaves only this lambda, and the request
  // below would then get no answer from the computer.
  std::thread computador([&] {
    auto p = pedir(n, "GET", "/api/tolvi/pedidos?esperar=1", "", titular);
    ASSERT_EQ(p.status, 200);
    ASSERT_EQ(p.corpo["pedidos"].size(), 1u);
    envelope = p.corpo["pedidos"][0];
    // The id ties the answer to the waiting call. The status and the body are passed on to the
    // assistant as they stand, so it sees 201 and not 200.
    json resposta = {{"id", envelope["id"]}, {"status", 201}, {"corpo", {{"id", "a123"}, {"status", "cancelada"}}}};
    EXPECT_EQ(pedir(n, "POST", "/api/tolvi/respostas", resposta.dump(), titular).status, 200);
    EXPECT_EQ(pedir(n, "POST", "/api/tolvi/respostas", resposta.dump(), titular).status, 404) << "answered once";
  });
  // Covers the query rules: of the repeated x the first value is kept, and %20 is decoded, so y
  // arrives as " z ".
  auto r = pedir(n, "POST", "/tolvi/v1/consultas/a123/cancelar?x=1&x=2&y=%20z%20", R"({"motivo":"viagem"})", token,
                 {{"Idempotency-Key", "chave-1"}});
  computador.join();
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.corpo, (json{{"id", "a123"}, {"status", "cancelada"}}));
  // The service makes up the id, so its value cannot be known beforehand.
  envelope.erase("id");
  // The route is given as a pattern with the value apart in param, and the body comes twice:
  // parsed in corpo and as the exact text sent in bruto.
  EXPECT_EQ(envelope, (json{{"metodo", "POST"},
                            {"rota", "POST /consultas/{id}/cancelar"},
                            {"param", "a123"},
                            {"query", {{"x", "1"}, {"y", " z "}}},
                            {"corpo", {{"motivo", "viagem"}}},
                            {"bruto", R"({"motivo":"viagem"})"},
                            {"idem", "chave-1"}}));
  EXPECT_EQ(pedir(n, "GET", "/api/tolvi", "", titular).corpo["uso"], 1);

  // refused before anything reaches the computer
  EXPECT_EQ(pedir(n, "GET", "/tolvi/v1/relatorios/dia", "", token).corpo,
            (json{{"erro", "sem_permissao"}, {"mensagem", "Este token não tem a permissão relatorios:ler."}}));
  // One byte above 64 KiB, 65537 in all.
  EXPECT_EQ(pedir(n, "POST", "/tolvi/v1/consultas", std::string(64 * 1024 + 1, ' '), token).status, 413);
  EXPECT_EQ(pedir(n, "GET", "/tolvi/v1/procedimentos", "", titular).status, 401) << "an account token is not the assistant's";
  EXPECT_EQ(n.pedidos("/api/tolvi/pedidos").size(), 1u) << "the refused calls made no envelope";
}

// A computer that restarts leaves its long poll behind in the service: a call that poll took went
// to a connection that is gone. The computer's next poll gets it again (its idempotency key keeps
// a second run harmless), and a poll still waiting when a newer one comes ends empty.
TEST_F(TolviServico, ChamadaLevadaPorUmaConexaoPerdidaChegaAoComputadorQueVoltou) {
  std::string token = gerar();
  // The call blocks until a computer answers. launch::async forces a thread; the default policy
  // could put the call off until get(), and the polls below would have nothing to take.
  auto chamada = std::async(std::launch::async, [&] {
    return pedir(n, "GET", "/tolvi/v1/procedimentos", "", token, {{"Idempotency-Key", "k-1"}});
  });
  // the old process's poll takes the call and is never answered
  auto perdida = pedir(n, "GET", "/api/tolvi/pedidos?esperar=1", "", titular);
  ASSERT_EQ(perdida.status, 200);
  ASSERT_EQ(perdida.corpo["pedidos"].size(), 1u);
  auto de_novo = pedir(n, "GET", "/api/tolvi/pedidos?esperar=1", "", titular);
  ASSERT_EQ(de_novo.status, 200);
  ASSERT_EQ(de_novo.corpo["pedidos"].size(), 1u);
  // The envelope is equal down to its id, so an answer to either copy completes the one waiting
  // call.
  EXPECT_EQ(de_novo.corpo["pedidos"][0], perdida.corpo["pedidos"][0]);
  json resposta = {{"id", de_novo.corpo["pedidos"][0]["id"]}, {"status", 200}, {"corpo", json::array()}};
  EXPECT_EQ(pedir(n, "POST", "/api/tolvi/respostas", resposta.dump(), titular).status, 200);
  // Returns once the answer above has reached the first request, which stayed open through both
  // polls.
  auto r = chamada.get();
  EXPECT_EQ(r.status, 200) << r.corpo.dump();

  // an answered call is not handed out again
  auto vazia = pedir(n, "GET", "/api/tolvi/pedidos", "", titular);
  EXPECT_EQ(vazia.corpo["pedidos"].size(), 0u);

  // two polls waiting: the older one ends empty, the newer one takes the next call
  auto a = std::async(std::launch::async, [&] { return pedir(n, "GET", "/api/tolvi/pedidos?esperar=1", "", titular); });
  auto b = std::async(std::launch::async, [&] { return pedir(n, "GET", "/api/tolvi/pedidos?esperar=1", "", titular); });
  // Points at the poll still waiting after the other has ended.
  std::future<Resposta>* restante = nullptr;
  // Checks each poll in turn for up to 20 ms. No call is pending, so the first to end is the one
  // displaced by the newer.
  for (;;) {  // bounded by the polls' own 45 s
    if (a.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) { restante = &b; break; }
    if (b.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) { restante = &a; break; }
  }
  // If b remains then a has ended, and the other way round. The ended one is read here, and the
  // other is read once, below.
  auto primeira = (restante == &b ? a : b).get();
  EXPECT_EQ(primeira.status, 200);
  EXPECT_EQ(primeira.corpo["pedidos"].size(), 0u);
  // The call is made only now, when a single poll is left, so that poll must be the one to take
  // it.
  auto segunda = std::async(std::launch::async, [&] { return pedir(n, "GET", "/tolvi/v1/procedimentos", "", token); });
  auto levou = restante->get();
  ASSERT_EQ(levou.corpo["pedidos"].size(), 1u);
  // The earlier answer is used again with the new id. With the old id it would name a call already
  // answered.
  resposta["id"] = levou.corpo["pedidos"][0]["id"];
  EXPECT_EQ(pedir(n, "POST", "/api/tolvi/respostas", resposta.dump(), titular).status, 200);
  EXPECT_EQ(segunda.get().status, 200);
}
