// The whole road in real processes: tavik-nuvem announces a build, the running tavik is asked to
// check, downloads and verifies it, and answers that installing is not available on this system.
#include <gtest/gtest.h>

#include <thread>

#include "atualizacao_apoio.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"

namespace {
using namespace atualizacao_apoio;
using namespace std::chrono_literals;
using AtualizacaoPrograma = Base;

TEST_F(AtualizacaoPrograma, VerificaBaixaEResponde) {
  apoio::Nuvem n;
  ASSERT_FALSE(n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana").empty());
  ASSERT_TRUE(n.iniciar());
  ambiente.definir("TAVIK_NUVEM", n.url().c_str());
  auto entrada =
      apoio::entrarNoServico("ana@exemplo.com", "senha-da-ana", "instalacao-programa-01", "Recepção");
  ASSERT_TRUE(entrada);
  token = *entrada;

  int64_t b = novo();
  std::string zip = pacoteDoBuild(b);
  std::string pasta = n.dados() + "/atualizacao";
  fs::create_directories(pasta + "/pacotes");
  // The service is already running, so the package is put in place before versao.json names it.
  gravar(pasta + "/pacotes/p.zip", zip);
  json a = anuncio(b, zip, assinar("principal", zip));
  a["baixar"] = "/api/versao/pacote/p.zip";
  a["notas"] = "";
  gravar(pasta + "/versao.json", a.dump());

  // this computer signed in before: the record the program reads at its start
  ASSERT_TRUE(apoio::gravarEntrada(n.url(), token));

  apoio::Tavik t;
  t.local = local;
  // The child process gets the test's two public keys, separated by a semicolon. Without them a
  // package signed by "principal" would be refused as signed by a foreign key.
  ASSERT_TRUE(t.iniciar({{"TAVIK_NUVEM", n.url()},
                         {"XDG_CONFIG_HOME", local + "/config"},
                         {"TAVIK_CHAVES_ATUALIZACAO", ch.publica("principal") + ";" + ch.publica("reserva")}}));
  httplib::Client cli = apoio::cliente("127.0.0.1", t.porta);
  cli.set_default_headers({{"X-Tavik", t.segredo()}});

  // The reply only confirms that a check was requested. The download goes on afterwards, which is
  // why the state route is polled below.
  auto v = cli.Post("/atualizacao/verificar");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, 200);
  json estado = json::object();
  apoio::esperar([&] {
    auto e = cli.Get("/atualizacao/estado");
    // No reply gives null and an unreadable body gives a discarded value. Neither is an object, so
    // the wait ends at once and the assertion after it prints the program's log instead of running
    // into the time limit.
    estado = e ? json::parse(e->body, nullptr, false) : json();
    return !estado.is_object() || estado.value("pronto", false);
  });
  ASSERT_TRUE(estado.is_object()) << t.log();
  ASSERT_TRUE(estado.value("pronto", false)) << estado.dump() << t.log();
  EXPECT_EQ(estado["build"], b);
  EXPECT_EQ(estado["tamanho"], zip.size());

  auto inst = cli.Post("/atualizacao/instalar?como=clique");
  ASSERT_TRUE(inst);
  // A refusal would be 409. The 500 shows that the checks before the start went through and that
  // only opening the installer failed.
  EXPECT_EQ(inst->status, 500);
  EXPECT_EQ(json::parse(inst->body)["erro"],
            "não consegui abrir o instalador: instalar atualizações não está disponível neste sistema");
  EXPECT_EQ(t.log().find(token), std::string::npos) << "the account token is never logged";
}
}  // namespace
