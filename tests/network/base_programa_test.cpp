// Two real programs on this computer, a base and a station, each in a folder of its own: the
// station's window reaches the base's data through the pinned TLS connection, and loses it the
// moment the base makes a new certificate.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/resumo.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const std::string chave(64, 'e');
const std::string textoCertificado =
    "o certificado do computador base mudou; ligue este computador à base de novo\n";

struct BasePrograma : testing::Test {
  std::string portaRede = std::to_string(apoio::portaLivre());
  apoio::Tavik base, estacao;

  static void gravar(const std::string& caminho, const std::string& texto) {
    std::filesystem::create_directories(std::filesystem::path(caminho).parent_path());
    std::ofstream(caminho, std::ios::binary | std::ios::trunc) << texto;
  }
  void iniciar(apoio::Tavik& t, std::map<std::string, std::string> extra = {}) {
    extra["TAVIK_PORTA_REDE"] = portaRede;
    extra["XDG_CONFIG_HOME"] = t.local + "/config";
    extra["TAVIK_NUVEM"] = "";
    ASSERT_TRUE(t.iniciar(extra)) << t.log();
  }
  static void parar(apoio::Tavik& t) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    auto r = c.Post("/sistema/sair", {{"X-Tavik", t.segredo()}}, "", "text/plain");
    ASSERT_TRUE(r && r->status == 200);
    ASSERT_TRUE(t.esperarFim(60s)) << t.log();
  }
  void abrirBase() {
    std::filesystem::remove(base.base() + "/tavik.log");
    iniciar(base, {{"TAVIK_REDE_ENDERECO", "127.0.0.1"}});
    ASSERT_TRUE(apoio::esperar([&] { return base.log().find("rede: base aberta em") != std::string::npos; }, 30s))
        << base.log();
  }
  static httplib::Result pedir(const apoio::Tavik& t, const std::string& metodo, const std::string& caminho,
                               const std::string& corpo = "") {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    httplib::Headers h = {{"X-Tavik", t.segredo()}, {"Origin", "http://127.0.0.1:" + std::to_string(t.porta)}};
    if (metodo == "GET") return c.Get(caminho, h);
    return c.Post(caminho, h, corpo, "application/json");
  }

  void TearDown() override {
    for (auto* t : {&base, &estacao})
      if (t->pid > 0) parar(*t);
  }
};

TEST_F(BasePrograma, EstacaoUsaOsDadosDaBase) {
  base.local = apoio::pastaTemporaria("tavik-base");
  estacao.local = apoio::pastaTemporaria("tavik-estacao");
  // the pairing's result, written by hand: the base knows the key's hash, the station the key
  gravar(base.base() + "/rede.json",
         json{{"papel", "base"}, {"nome", "Base da Clínica"},
              {"estacoes", {{{"id", "0123456789ab"}, {"nome", "Recepção"}, {"hash", hexSHA256(chave)},
                             {"criada", "2026-01-01T00:00:00Z"}}}}}
             .dump());
  abrirBase();
  auto f = apoio::rodar({"openssl", "x509", "-in", base.base() + "/rede-cert.pem", "-noout", "-fingerprint", "-sha256"});
  ASSERT_EQ(f.status, 0);
  std::string digital;
  for (char c : f.texto.substr(f.texto.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) digital += char(std::tolower(c));
  ASSERT_EQ(digital.size(), 64u);
  gravar(estacao.base() + "/rede.json",
         json{{"papel", "estacao"}, {"nome", "Recepção"},
              {"base", {{"endereco", "127.0.0.1"}, {"nome", "Base da Clínica"}, {"chave", chave}, {"digital", digital}}}}
             .dump());
  iniciar(estacao);

  // 2 MiB of clinic data sent from the station's window land at the base whole
  std::string nome(2u << 20, 'n');
  for (size_t i = 0; i < nome.size(); ++i) nome[i] = char('a' + (i * 7) % 26);
  std::string doc = json{{"formato", "tavik-dados"}, {"dados", {{"patients", {{"p1", {{"id", "p1"}, {"nome", nome}}}}}}}}.dump();
  auto post = pedir(estacao, "POST", "/dados", doc);
  ASSERT_TRUE(post);
  ASSERT_EQ(post->status, 200) << post->body;
  auto naBase = pedir(base, "GET", "/dados");
  auto pelaEstacao = pedir(estacao, "GET", "/dados");
  ASSERT_TRUE(naBase && pelaEstacao);
  ASSERT_EQ(naBase->status, 200);
  EXPECT_NE(naBase->body.find(nome), std::string::npos) << naBase->body.substr(0, 300);
  EXPECT_EQ(hexSHA256(pelaEstacao->body), hexSHA256(naBase->body));
  EXPECT_FALSE(pelaEstacao->has_header("X-Tavik-Local"));
  auto mudancas = pedir(estacao, "GET", "/dados/mudancas");
  ASSERT_TRUE(mudancas);
  EXPECT_NE(mudancas->status, 502) << mudancas->body;
  // the station's own routes stay its own
  auto estado = pedir(estacao, "GET", "/tavik-ping");
  ASSERT_TRUE(estado);
  EXPECT_NE(estado->status, 502);

  // the base makes its certificate anew: every forwarded request is refused by the pin
  parar(base);
  std::filesystem::remove(base.base() + "/rede-cert.pem");
  std::filesystem::remove(base.base() + "/rede-chave.pem");
  abrirBase();
  for (const char* c : {"/dados", "/dados/mudancas"}) {
    auto r = pedir(estacao, "GET", c);
    ASSERT_TRUE(r) << c;
    EXPECT_EQ(r->status, 502) << c;
    EXPECT_EQ(r->body, textoCertificado) << c;
  }
}
}  // namespace
