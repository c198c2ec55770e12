// "/rede/estado" of the real program on a computer that is in no clinic network.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"

namespace {
// Runs the real program in a fresh temporary folder and asks its "/rede/estado" over loopback.
// iniciarCom writes the sync file before the start; the client comes after it, using the running
// program's port and the secret in sessao.chave. One test compares the whole answer for three sync
// states, the other expects 403 without the right secret.
std::string nomeDoHost() {
  char h[HOST_NAME_MAX + 1] = {};
  ::gethostname(h, sizeof h - 1);
  return h;
}

// Started with its sync state as the data folder holds it (nothing: no file at all).
void iniciarCom(apoio::Tavik& t, const std::string& sinc) {
  t.local = apoio::pastaTemporaria("tavik-rede");
  if (!sinc.empty()) {
    std::filesystem::create_directories(t.base() + "/Nuvem");
    std::ofstream(t.base() + "/Nuvem/sinc.json") << sinc;
  }
  ASSERT_TRUE(t.iniciar()) << t.log();
}

TEST(RedeEstado, ComputadorForaDeRedeDizSoPapelNomeESinc) {
  struct {
    const char* sinc;
    bool ligada;
  } casos[] = {{"", false}, {R"({"ligada":false})", false}, {R"({"ligada":true})", true}};
  for (auto& c : casos) {
    apoio::Tavik t;
    iniciarCom(t, c.sinc);
    httplib::Client cli = apoio::cliente("127.0.0.1", t.porta);
    auto r = cli.Get("/rede/estado", {{"X-Tavik", apoio::lerTudo(t.base() + "/sessao.chave")}});
    ASSERT_TRUE(r) << c.sinc;
    EXPECT_EQ(r->status, 200) << c.sinc;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    // With host "pc1" and sync on, the body is {"papel":"","nome":"pc1","sinc":true} plus a
    // newline; a missing sync file reads as false.
    EXPECT_EQ(r->body, R"({"papel":"","nome":")" + nomeDoHost() + R"(","sinc":)" + (c.ligada ? "true" : "false") + "}\n")
        << c.sinc;
  }
}

TEST(RedeEstado, SemOSegredoDaSessaoEProibido) {
  apoio::Tavik t;
  iniciarCom(t, "");
  httplib::Client cli = apoio::cliente("127.0.0.1", t.porta);
  for (const char* segredo : {"", "1", "00"}) {
    // The empty entry sends no X-Tavik header at all, so a missing secret and a wrong one are both
    // tried.
    auto r = segredo[0] ? cli.Get("/rede/estado", {{"X-Tavik", segredo}}) : cli.Get("/rede/estado");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << segredo;
    EXPECT_EQ(r->body.find("papel"), std::string::npos) << segredo;
  }
}
}  // namespace
