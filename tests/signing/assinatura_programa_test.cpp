// The signing routes in the real program: an A1 file installed and a document signed over HTTP,
// and a program killed in the middle of an installation.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/pades/apoio_pades.hpp"
#include "tests/signing/apoio_cert.hpp"

using nlohmann::json;

namespace {

// One run of the program over the folder local; a second Programa on the same folder is a restart
// on the data the first left. The client comes after the start, as the port and the secret are
// known only then.
struct Programa {
  apoio::Tavik t;
  std::unique_ptr<httplib::Client> cli;

  explicit Programa(const std::string& local, std::map<std::string, std::string> amb = {}) {
    t.local = local;
    // the start is told by the log's line: a restart must not read the last run's
    std::filesystem::remove(local + "/Tavik/tavik.log");
    amb["XDG_CONFIG_HOME"] = local + "/config";
    // EXPECT, since ASSERT returns from the function and can't be used in a constructor.
    EXPECT_TRUE(t.iniciar(amb)) << t.log();
    cli = std::make_unique<httplib::Client>(apoio::cliente("127.0.0.1", t.porta));
    cli->set_default_headers({{"X-Tavik", t.segredo()}});
  }
  httplib::Result instalar(const std::string& arquivo) {
    std::string corpo = json{{"pfx", base64Codificar(apoio::lerTudo(apoio_cert::pasta() + "/" + arquivo))},
                             {"senha", "segredo"}}
                            .dump();
    return cli->Post("/assinatura/instalar?prof=pr1", corpo, "application/json");
  }
  json estado() {
    auto r = cli->Get("/assinatura/estado");
    // A failed request gives a null json, whose missing keys read as null, so the caller's
    // comparisons fail instead of throwing.
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
};

// Three runs share one folder: a normal one, one that dies during an installation, and a restart.
// The braces end each run before its files are read.
TEST(AssinaturaPrograma, InstalaAssinaEMorteNoMeioDeixaAEntradaAnterior) {
  std::string local = apoio::pastaTemporaria("assinatura-programa");
  std::string pdf = apoio_pades::pdfClassico();
  {
    Programa p(local);
    auto r = p.instalar("a1.pfx");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    auto s = p.cli->Post("/assinatura/assinar?prof=pr1&motivo=Receita&local=Curitiba", pdf, "application/pdf");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->status, 200) << s->body;
    EXPECT_EQ(s->get_header_value("Content-Type"), "application/pdf");
    std::string arq = local + "/assinado.pdf";
    apoio_pades::gravar(arq, s->body);
    // sha256sum prints 64 hex digits and then the file name.
    EXPECT_EQ(s->get_header_value("X-Tavik-Hash"), apoio::rodar({"sha256sum", arq}).texto.substr(0, 64));
    EXPECT_EQ(s->body.substr(0, pdf.size()), pdf);
    auto sig = apoio::rodar({"pdfsig", "-nocert", arq});
    EXPECT_NE(sig.texto.find("Signature is Valid"), std::string::npos) << sig.texto;
    EXPECT_NE(sig.texto.find("Total document signed"), std::string::npos) << sig.texto;
    // a GET with a bad id is refused before its method
    auto g = p.cli->Get("/assinatura/assinar?prof=a.b");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->status, 400);
    EXPECT_EQ(g->body, "profissional inválido\n");
  }
  std::string cfg = apoio::lerTudo(local + "/Tavik/Assinatura/assinatura.json");
  ASSERT_FALSE(cfg.empty());
  {
    // the program dies right after the new A1 file was written
    Programa p(local, {{"TAVIK_TESTE_FALHA", "assinatura-cadeia:morrer"}});
    auto r = p.instalar("a1-legado.pfx");
    // The dying program may send no answer at all, so no result passes as well as one other than
    // 200.
    EXPECT_FALSE(r && r->status == 200);
    EXPECT_TRUE(p.t.esperarFim(std::chrono::seconds(30)));
  }
  EXPECT_EQ(apoio::lerTudo(local + "/Tavik/Assinatura/assinatura.json"), cfg);
  // The new A1 file is in place while the settings are still the old ones.
  EXPECT_EQ(apoio::lerTudo(local + "/Tavik/Assinatura/pr1.pfx"), apoio::lerTudo(apoio_cert::pasta() + "/a1-legado.pfx"));
  Programa p(local);
  auto e = p.estado();
  EXPECT_EQ(e["profs"]["pr1"]["titular"], "MARIA DENTISTA") << e.dump();
  EXPECT_EQ(e["profs"]["pr1"]["origem"], "arquivo");
  // The old sealed password must open the new file here. It can because a1.pfx and a1-legado.pfx
  // hold the same certificate and key under the same password.
  auto s = p.cli->Post("/assinatura/assinar?prof=pr1&motivo=Receita&local=Curitiba", pdf, "application/pdf");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, 200) << s->body;
}

}  // namespace
