// The Google sign-in through the real program and the Google fake: "/gagenda/ligar" opens the
// address (an xdg-open stand-in records it), Google's consent sends the browser back to
// "/gagenda/volta", which curl reads with its headers; the stored access is sealed everywhere.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/apoio/cliente.hpp"
#include "tests/apoio/google.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
using nlohmann::json;

TEST(ProgramaGagenda, EntradaDoGoogleDeVerdade) {
  apoio::Google g;
  ASSERT_TRUE(g.iniciar());
  apoio::Tavik t;
  t.local = apoio::pastaTemporaria("tavik-gagenda");
  t.porta = apoio::portaLivre();
  g.config({{"redirectUri", "http://127.0.0.1:" + std::to_string(t.porta) + "/gagenda/volta"}});
  // the browser stand-in: records the address it was given
  std::string bin = t.local + "/bin", aberto = t.local + "/aberto.txt";
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << aberto << "'\n";
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  ASSERT_TRUE(t.iniciar({{"PATH", bin + ":" + std::getenv("PATH")}, {"XDG_CONFIG_HOME", t.local + "/config"}}));

  httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
  c.set_default_headers({{"X-Tavik", apoio::lerTudo(t.base() + "/sessao.chave")}});
  auto l = c.Post("/gagenda/ligar", R"({"prof": "dra-ana"})", "application/json");
  ASSERT_TRUE(l);
  ASSERT_EQ(l->status, 200) << l->body;
  std::string url = json::parse(l->body)["url"];
  ASSERT_TRUE(apoio::esperar([&] { return apoio::lerTudo(aberto) == url; }, std::chrono::seconds(20)))
      << "o navegador não recebeu o endereço";

  auto k = g.consentir(url.substr(url.find('?') + 1));
  ASSERT_EQ(k.status, 302);
  ASSERT_TRUE(k.local.starts_with("http://127.0.0.1:" + std::to_string(t.porta) + "/gagenda/volta?code="));
  // the browser's return: no session secret, read by curl with its headers
  auto s = apoio::rodar({"curl", "-s", "-i", k.local});
  ASSERT_EQ(s.status, 0);
  std::string cab = s.texto.substr(0, s.texto.find("\r\n\r\n"));
  EXPECT_TRUE(cab.starts_with("HTTP/1.1 200")) << cab;
  for (const char* h : {"Content-Type: text/html; charset=utf-8",
                        "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'",
                        "Cache-Control: no-store", "Referrer-Policy: no-referrer"})
    EXPECT_NE(cab.find(h), std::string::npos) << h << "\n" << cab;
  EXPECT_NE(s.texto.find("Pronto: o Google Agenda está ligado ao Tavik."), std::string::npos);

  json f = json::parse(apoio::lerTudo(t.base() + "/gagenda.json"));
  EXPECT_TRUE(f["profs"]["dra-ana"]["tokenCif"].get<std::string>().starts_with("dpapi:"));
  json d = json::parse(apoio::lerTudo(t.base() + "/dados.json"));
  json e = d["dados"]["config"]["gagenda"]["porProf"]["dra-ana"];
  for (const char* campo : {"comp", "nome", "desde", "gconta"}) EXPECT_TRUE(e.contains(campo)) << campo << e;
  // refresh tokens begin with "1//", access tokens with "ya29.": none in clear, log included
  EXPECT_EQ(apoio::rodar({"grep", "-r", "-l", "-e", "1//", "-e", "ya29\\.", t.base()}).texto, "");
  auto est = c.Get("/gagenda/estado");
  ASSERT_TRUE(est);
  EXPECT_EQ(json::parse(est->body)["profs"]["dra-ana"]["ligado"], true);
}

}  // namespace
