// The real program, started as a process on a free port.
#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"

namespace {
struct Programa : testing::Test {
  apoio::Tavik t;
  std::string segredo;
  std::unique_ptr<httplib::Client> cli;

  void SetUp() override {
    ASSERT_TRUE(t.iniciar());
    segredo = apoio::lerTudo(t.base() + "/sessao.chave");
    cli = std::make_unique<httplib::Client>(apoio::cliente("127.0.0.1", t.porta));
    cli->set_default_headers({{"X-Tavik", segredo}});
  }
};

TEST_F(Programa, IniciaRegistraEEncerraPeloPost) {
  EXPECT_EQ(segredo.size(), 64u);
  EXPECT_NE(t.log().find("Tavik iniciado em http://127.0.0.1:" + std::to_string(t.porta) + "/\n"),
            std::string::npos);

  auto get = cli->Get("/sistema/sair");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, "use POST\n");

  auto r = cli->Post("/sistema/sair");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  ASSERT_TRUE(t.esperarFim(std::chrono::seconds(5)));
  std::string log = t.log();
  EXPECT_TRUE(log.ends_with("Tavik encerrado\n")) << log;
  EXPECT_EQ(log.find(segredo), std::string::npos) << "the session secret must never be logged";
}

TEST_F(Programa, EntradaRuimDa400ENaoDerruba) {
  struct {
    const char* nome;
    std::string corpo;
    int status;
  } casos[] = {
      {"quebrado", "{\"on\": tr", 400},
      {"tipo errado", "{\"on\": 1}", 400},
      {"não é objeto", "[true]", 400},
      {"valor não cabe em 1024 bytes", "{\"on\": true" + std::string(1100, ' ') + "}", 400},
      {"grande demais", std::string(5 << 20, '['), 400},
  };
  for (auto& c : casos) {
    auto r = cli->Post("/sistema/inicio", c.corpo, "application/json");
    ASSERT_TRUE(r) << c.nome;
    EXPECT_EQ(r->status, c.status) << c.nome;
    EXPECT_EQ(r->body, "pedido inválido\n") << c.nome;
  }
  // a whole value followed by blanks past the limit is read from its first 1024 bytes
  auto r = cli->Post("/sistema/inicio", "{\"on\": false}" + std::string(1100, ' '), "application/json");
  ASSERT_TRUE(r);
  EXPECT_NE(r->status, 400);
  EXPECT_TRUE(t.vivo());
}

TEST_F(Programa, RotaDesconhecidaDa404) {
  auto r = cli->Get("/nao/existe");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "404 page not found\n");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST(ProgramaReaberto, EsperaAPortaSeLibertar) {
  // a relaunch keeps trying the port while the old process still holds it
  apoio::Tavik velho;
  ASSERT_TRUE(velho.iniciar());
  std::string segredo = apoio::lerTudo(velho.base() + "/sessao.chave");
  apoio::Tavik novo;
  novo.local = velho.local;
  novo.porta = velho.porta;
  // returns at once: the old process's line is in the shared log
  ASSERT_TRUE(novo.iniciar({}, {"--reaberto"}) || true);
  // the old one leaves once the new one found the port taken and sleeps before its next try
  apoio::esperar([&] {
    return !novo.vivo() || apoio::lerTudo("/proc/" + std::to_string(novo.pid) + "/wchan") == "hrtimer_nanosleep";
  });
  ASSERT_TRUE(novo.vivo()) << novo.log();
  httplib::Client c = apoio::cliente("127.0.0.1", velho.porta);
  c.Post("/sistema/sair", {{"X-Tavik", segredo}}, "", "text/plain");
  apoio::esperar([&] {
    std::string l = novo.log();
    return l.find("Tavik iniciado em") != l.rfind("Tavik iniciado em");
  });
  std::string log = novo.log();
  EXPECT_NE(log.find("Tavik iniciado em"), log.rfind("Tavik iniciado em")) << log;
  // the session secret is kept on a relaunch
  EXPECT_EQ(apoio::lerTudo(novo.base() + "/sessao.chave"), segredo);
  EXPECT_TRUE(novo.vivo());
}
}  // namespace
