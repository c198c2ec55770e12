// The real program killed between writing a signed PDF and its record: after a restart the
// search answers from the signed file, even with the download gone.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>

#include "base/json.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/signing/apoio_govbr.hpp"

namespace fs = std::filesystem;
using namespace apoio_govbr;

// Runs the program as a separate process, has it die in the middle of a search, and starts it
// again on the same folders. The first run prepares d1 and finds its signed PDF; its death leaves
// Assinados/d1.pdf without the "feito" mark in govbr.json. The download is deleted before the
// second run, so the kept file is the only source left for the answer, and that search must also
// complete the record.
TEST(GovbrPrograma, MortoDepoisDeGravarOAssinado) {
  std::string raiz = apoio::pastaTemporaria("govbr-programa"), baixados = raiz + "/baixados";
  fs::create_directories(baixados);
  apoio::Tavik t;
  t.local = raiz + "/local";
  // Both runs start here, each on a fresh port. An ASSERT inside a lambda leaves the lambda only,
  // so after a failed start the test goes on to its next request.
  auto iniciar = [&](const std::string& falha) {
    fs::remove(t.base() + "/tavik.log");  // the start is awaited by its line in the log
    t.porta = apoio::portaLivre();
    ASSERT_TRUE(t.iniciar({{"TAVIK_DOWNLOADS", baixados},
                           {"TAVIK_GOVBR_RAIZ", pasta() + "/raiz.pem"},
                           {"HOME", raiz + "/casa"},
                           {"TAVIK_TESTE_FALHA", falha}},
                          {"--reaberto"}))
        << t.log();
  };
  // The client is made anew for each request because t.porta changes at the restart.
  auto pedir = [&](const std::string& metodo, const std::string& alvo, const std::string& corpo = "") {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    httplib::Headers h = {{"X-Tavik", t.segredo()}};
    return metodo == "GET" ? c.Get(alvo, h) : c.Post(alvo, h, corpo, "application/pdf");
  };
  const std::string marca = "tavik-doc:d1-ab12";
  std::string pdf = "%PDF-1.7\n1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n2 0 obj\n<</Type/Pages/Kids[]/Count 0>>\nendobj\n"
                    "4 0 obj\n<</Keywords(" + marca + ")>>\nendobj\ntrailer\n<</Root 1 0 R/Info 4 0 R/Size 5>>\n%%EOF\n";

  iniciar("govbr-depois-assinado:morrer");
  auto p = pedir("POST", "/assinatura/govbr/preparar?doc=d1&nome=Receita&abrir=0&marca=" + marca, pdf);
  ASSERT_TRUE(p && p->status == 200) << (p ? p->body : "sem resposta");
  std::string pastaGov = fs::path(json::parse(p->body)["pasta"].get<std::string>()).parent_path().string();
  // The signature goes over the same bytes that were prepared, marker included, which is what ties
  // the download to d1.
  gravar(baixados + "/assinado.pdf", assinar(modelo("/Contents", pdf)));
  // No response at all is the expected result: the process dies while serving this request.
  EXPECT_FALSE(pedir("GET", "/assinatura/govbr/procurar?doc=d1"));
  ASSERT_TRUE(t.esperarFim(std::chrono::seconds(10)));
  ASSERT_TRUE(fs::exists(pastaGov + "/Assinados/d1.pdf"));
  EXPECT_FALSE(json::parse(apoio::lerTudo(pastaGov + "/govbr.json"))["d1"].contains("feito"));

  fs::remove(baixados + "/assinado.pdf");
  t.pid = -1;
  iniciar("");
  auto r = pedir("GET", "/assinatura/govbr/procurar?doc=d1");
  ASSERT_TRUE(r);
  json j = json::parse(r->body);
  EXPECT_EQ(j["pronto"], true) << r->body;
  EXPECT_EQ(j["titular"], "MARIA DA SILVA");
  EXPECT_TRUE(json::parse(apoio::lerTudo(pastaGov + "/govbr.json"))["d1"].contains("feito"));
  ::kill(t.pid, SIGKILL);
  t.esperarFim(std::chrono::seconds(10));
  std::error_code ec;
  fs::remove_all(raiz, ec);
}
