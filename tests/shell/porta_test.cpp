// The port proof: key file, "/tavik-ping" and the probe of a running instance.
#include "shell/porta.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/apoio/servidor_local.hpp"
#include "base/resumo.hpp"

namespace fs = std::filesystem;

namespace {
// HMAC-SHA256 over label || challenge as openssl computes it, apart from our code.
std::string hmacOpenssl(const std::string& pasta, const std::string& chave, const std::string& desafio) {
  std::string dados = pasta + "/dados.bin";
  std::ofstream(dados, std::ios::binary) << rotuloPorta << desafio;
  std::string s =
      apoio::rodar({"openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + hexMinusculo(chave), dados})
          .texto;
  return s.substr(s.rfind(' ') + 1, 64);
}

// A server of another program on a free port, answering every path with the handler.
struct Outro {
  apoio::ServidorLocal<> s;
  explicit Outro(httplib::Server::Handler h) {
    s.srv.Get(".*", std::move(h));
    EXPECT_TRUE(s.iniciar());
  }
  std::string endereco() const { return "127.0.0.1:" + std::to_string(s.porta); }
};
}  // namespace

TEST(TavikPing, RespondeOHmacQueOOpensslCalcula) {
  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar());
  httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
  std::string desafio;
  for (int i = 0; i < 32; ++i) desafio += char(i * 7 + 200);
  auto r = c.Get("/tavik-ping?d=" + hexMinusculo(desafio));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  std::string chave = apoio::lerTudo(t.base() + "/porta.chave");
  ASSERT_EQ(chave.size(), 32u);
  EXPECT_EQ(r->body, hmacOpenssl(t.local, chave, desafio));
  EXPECT_EQ(fs::status(t.base() + "/porta.chave").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  struct {
    std::string consulta;
    int status;
    std::string corpo;
  } casos[] = {
      {"", 200, "tavik"},
      {"?d=", 200, "tavik"},
      {"?d=" + std::string(64, 'A'), 400, "pedido inválido\n"},
      {"?d=" + std::string(62, 'a'), 400, "pedido inválido\n"},
      {"?d=" + std::string(66, 'a'), 400, "pedido inválido\n"},
      {"?d=" + std::string(63, 'a') + "g", 400, "pedido inválido\n"},
  };
  for (auto& caso : casos) {
    auto x = c.Get("/tavik-ping" + caso.consulta);
    ASSERT_TRUE(x) << caso.consulta;
    EXPECT_EQ(x->status, caso.status) << caso.consulta;
    EXPECT_EQ(x->body, caso.corpo) << caso.consulta;
  }
  // the proof works against the running program
  EXPECT_EQ(provarPorta("127.0.0.1:" + std::to_string(t.porta), t.base(), apoio::limiteDeTravamento), 1);
  // another user's instance has another key
  EXPECT_EQ(provarPorta("127.0.0.1:" + std::to_string(t.porta), apoio::pastaTemporaria("outra"),
                        apoio::limiteDeTravamento),
            2);
}

TEST(TavikPing, ChaveIlegivelDa500SemChave) {
  auto base = apoio::pastaTemporaria("semchave");
  fs::create_directory(base + "/porta.chave");  // unreadable as a file, even for root
  auto h = tavikPing(base);
  Outro srv([&](const httplib::Request& q, httplib::Response& r) {
    Pedido p(q, nullptr);
    h(p, r);
  });
  httplib::Client c = apoio::cliente("127.0.0.1", srv.s.porta);
  auto r = c.Get("/tavik-ping?d=" + std::string(64, '0'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "sem chave\n");
  // and the probe takes the answerer for another program
  EXPECT_EQ(provarPorta(srv.endereco(), base, apoio::limiteDeTravamento), 2);
}

TEST(ProvarPorta, OutrosProgramasNaoPassam) {
  auto base = apoio::pastaTemporaria("provar");
  auto chave = chavePorta(base);
  ASSERT_TRUE(chave);
  // what this user's instance would answer to the challenge of the request
  auto certa = [&](const httplib::Request& q) {
    std::string d = q.get_param_value("d"), b;
    for (size_t i = 0; i < d.size(); i += 2) b += char(std::stoi(d.substr(i, 2), nullptr, 16));
    return respostaPing(*chave, b);
  };
  Outro vazio([](const httplib::Request&, httplib::Response& r) { r.set_content("", "text/plain"); });
  Outro comBrancos([&](const httplib::Request& q, httplib::Response& r) {
    r.set_content(" " + certa(q) + " \n", "text/plain");
  });
  Outro maiusculas([&](const httplib::Request& q, httplib::Response& r) {
    std::string s = certa(q);
    for (char& c : s) c = char(std::toupper(c));
    r.set_content(s, "text/plain");
  });
  Outro grande([](const httplib::Request&, httplib::Response& r) { r.set_content(std::string(1 << 20, 'x'), "text/plain"); });
  Outro status500([&](const httplib::Request& q, httplib::Response& r) {
    r.status = 500;
    r.set_content(certa(q), "text/plain");
  });
  Outro destino([&](const httplib::Request& q, httplib::Response& r) { r.set_content(certa(q), "text/plain"); });
  Outro redireciona([&](const httplib::Request& q, httplib::Response& r) {
    r.set_redirect("http://" + destino.endereco() + "/tavik-ping?d=" + q.get_param_value("d"));
  });

  // the program's bound on the exchange is short; here each answer is waited for, however slow
  // the machine
  struct {
    std::string endereco;
    int esperado;
    const char* nome;
  } casos[] = {
      {"127.0.0.1:" + std::to_string(apoio::portaLivre()), 0, "nada ouvindo"},
      {vazio.endereco(), 2, "200 vazio"},
      {comBrancos.endereco(), 1, "resposta certa com brancos"},
      {maiusculas.endereco(), 2, "maiúsculas"},
      {grande.endereco(), 2, "corpo grande"},
      {status500.endereco(), 2, "status não 200"},
      {redireciona.endereco(), 2, "redirecionamento não é seguido"},
      {destino.endereco(), 1, "o destino em si passa"},
  };
  for (const auto& c : casos) EXPECT_EQ(provarPorta(c.endereco, base, apoio::limiteDeTravamento), c.esperado) << c.nome;
}

TEST(ChavePorta, ChaveDanificadaEhRefeitaNoSextoPasso) {
  auto base = apoio::pastaTemporaria("danificada");
  std::ofstream(base + "/porta.chave", std::ios::binary) << std::string(31, 'k');
  auto chave = chavePorta(base);
  ASSERT_TRUE(chave);
  EXPECT_EQ(chave->size(), 32u);
  EXPECT_EQ(apoio::lerTudo(base + "/porta.chave"), *chave);
  for (auto& e : fs::directory_iterator(base))
    EXPECT_FALSE(e.path().filename().string().starts_with(".porta-")) << e.path();
}

// Each racer is a fresh process of this binary running this test with the racer's number: a
// fork of a process with threads (the test servers) may hang in the child.
TEST(ChavePorta, ProcessosAoMesmoTempoFicamComAMesmaChave) {
  if (const char* i = std::getenv("TAVIK_TESTE_CORRIDA")) {
    std::string base = std::getenv("TAVIK_TESTE_CORRIDA_BASE");
    auto c = chavePorta(base);
    std::ofstream(base + ".lido-" + i, std::ios::binary) << (c ? *c : "");
    ASSERT_TRUE(c);
    return;
  }
  auto base = apoio::pastaTemporaria("corrida") + "/Tavik";
  std::vector<pid_t> filhos;
  for (int i = 0; i < 8; ++i) {
    std::vector<std::string> env = {"TAVIK_TESTE_CORRIDA=" + std::to_string(i), "TAVIK_TESTE_CORRIDA_BASE=" + base};
    for (char** e = environ; *e; ++e)
      // the shard of this run would leave the child's one test out
      if (!std::string(*e).starts_with("TAVIK_TESTE_CORRIDA") && !std::string(*e).starts_with("GTEST_"))
        env.push_back(*e);
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", filtro = "--gtest_filter=ChavePorta.ProcessosAoMesmoTempoFicamComAMesmaChave";
    argv = {exe.data(), filtro.data(), nullptr};
    pid_t p = -1;
    ASSERT_EQ(::posix_spawn(&p, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    filhos.push_back(p);
  }
  for (pid_t p : filhos) {
    int st = 0;
    ::waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::string chave = apoio::lerTudo(base + "/porta.chave");
  ASSERT_EQ(chave.size(), 32u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(apoio::lerTudo(base + ".lido-" + std::to_string(i)), chave) << i;
}
