// A clinic network of two real programs with their windows open, a base and a station that was the
// clinic's only computer before (its own number and queue still in its folder): both windows post
// the automatic queue, and Meta's stand-in receives each message once, from the base.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/resumo.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/whatsapp/apoio_meta.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const std::string tokenDaRede = "EAAGsegredo-da-rede-4321";
const std::string numeroDaRede = "5511987654321";
// The base's file gets only the SHA-256 of this key, while the station's file holds the key
// itself.
const std::string chaveDaEstacaoNaRede(64, 'e');

struct RedeFila : testing::Test {
  // Given to both programs, so the station looks for the base on the port where the base listens.
  std::string portaRede = std::to_string(apoio::portaLivre());
  apoio::Meta meta;
  apoio::Tavik base, estacao;

  void SetUp() override {
    ASSERT_TRUE(meta.iniciar(tokenDaRede, {"--app", "555", "--segredo", "s3gredo-do-app", "--waba", "777", "--numero",
                                         numeroDaRede}));
    // The queue's items name this template, so it is registered as approved before either program
    // starts.
    json modelos = json::array({{{"name", "tavik_aniversario"}, {"language", "pt_BR"}, {"status", "APPROVED"}}});
    ASSERT_EQ(meta.cliente()->Post("/teste/modelos", modelos.dump(), "application/json")->status, 200);
    base.local = apoio::pastaTemporaria("tavik-base");
    estacao.local = apoio::pastaTemporaria("tavik-estacao");
  }
  void TearDown() override {
    // parar() sets pid to -1, so a program the test has already stopped is not asked to quit a
    // second time.
    for (auto* t : {&base, &estacao})
      if (t->pid > 0) parar(*t);
  }

  static void gravar(const std::string& caminho, const std::string& texto) {
    std::filesystem::create_directories(std::filesystem::path(caminho).parent_path());
    std::ofstream(caminho, std::ios::binary | std::ios::trunc) << texto;
  }
  // Each program keeps its config under its own folder, and TAVIK_AGORA sets the time it runs at,
  // which decides whether the queue is due.
  std::map<std::string, std::string> ambiente(const apoio::Tavik& t, const std::string& agora) const {
    return {{"TAVIK_PORTA_REDE", portaRede}, {"XDG_CONFIG_HOME", t.local + "/config"}, {"TAVIK_NUVEM", ""},
            {"TAVIK_GRAPH_URL", meta.url() + "/v23.0"}, {"TAVIK_CA_EXTRA", meta.ca()}, {"TAVIK_AGORA", agora}};
  }
  void iniciar(apoio::Tavik& t, const std::string& agora, std::map<std::string, std::string> extra = {}) {
    // the start is seen in the log: an earlier run's lines must not count
    std::filesystem::remove(t.base() + "/tavik.log");
    auto amb = ambiente(t, agora);
    // insert() keeps existing keys, so extra can add variables but not replace those from
    // ambiente().
    amb.insert(extra.begin(), extra.end());
    ASSERT_TRUE(t.iniciar(amb)) << t.log();
  }
  static void parar(apoio::Tavik& t) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    // The program is asked to quit through its own local route, with its secret in the header, and
    // the exit is awaited so that its folder can be edited or reused afterwards.
    auto r = c.Post("/sistema/sair", {{"X-Tavik", t.segredo()}}, "", "text/plain");
    ASSERT_TRUE(r && r->status == 200);
    ASSERT_TRUE(t.esperarFim(60s)) << t.log();
    t.pid = -1;
  }
  // Sends what the window would: the secret and the local origin. With no answer it records a
  // failure and returns null, so the test goes on to its next check.
  static json pedir(const apoio::Tavik& t, const std::string& metodo, const std::string& caminho,
                    const json& corpo = nullptr) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    httplib::Headers h = {{"X-Tavik", t.segredo()}, {"Origin", "http://127.0.0.1:" + std::to_string(t.porta)}};
    auto r = metodo == "GET" ? c.Get(caminho, h) : c.Post(caminho, h, corpo.dump(), "application/json");
    EXPECT_TRUE(r) << caminho;
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << caminho << " " << r->body;
    return json::parse(r->body, nullptr, false);
  }
  // The messages Meta accepted, by recipient.
  std::map<std::string, int> recebidas() const {
    // Only requests answered with 200 count, so a refused attempt followed by a good one is still
    // one message.
    std::map<std::string, int> r;
    for (const auto& p : meta.pedidos("/v23.0/" + numeroDaRede + "/messages"))
      if (p["status"] == 200) ++r[json::parse(p["corpo"].get<std::string>())["to"].get<std::string>()];
    return r;
  }
  // Three birthday items with fixed keys, such as "aniv|p1|2026", sendable from 09:00 to 20:00 on
  // 2026-03-10. Every post in the test uses this same queue, so a repeated item can be recognised
  // by its key.
  static json fila() {
    json itens = json::array();
    for (int i = 1; i <= 3; ++i) {
      std::string n = std::to_string(i);
      itens.push_back({{"chave", "aniv|p" + n + "|2026"}, {"tipo", "aniversario"}, {"quando", "2026-03-10T09:00"},
                       {"ate", "2026-03-10T20:00"}, {"para", "551199990000" + n}, {"modelo", "tavik_aniversario"},
                       {"params", {"Ana " + n, "Clínica"}}});
    }
    return {{"on", true}, {"itens", itens}};
  }
};
}  // namespace

TEST_F(RedeFila, SoABaseManda) {
  // the station-to-be was the only computer: its number connected and the queue posted at night
  iniciar(estacao, "2026-03-09T21:00");
  EXPECT_EQ(pedir(estacao, "POST", "/whatsapp/config", {{"phoneId", numeroDaRede}, {"token", tokenDaRede}}),
            (json{{"ok", true}, {"api", true}}));
  EXPECT_EQ(pedir(estacao, "POST", "/whatsapp/fila", fila())["itens"], 3);
  // Stopped before its network file is written below; its next start, as a station, finds that
  // file together with the number and queue saved here.
  parar(estacao);
  // At 21:00 the evening before, no item has reached its 09:00 start, so anything received here
  // would have been sent too early.
  ASSERT_TRUE(recebidas().empty());

  // the base and its paired station, the morning after
  gravar(base.base() + "/rede.json",
         json{{"papel", "base"}, {"nome", "Base da Clínica"},
              {"estacoes", {{{"id", "0123456789ab"}, {"nome", "Recepção"}, {"hash", hexSHA256(chaveDaEstacaoNaRede)},
                             {"criada", "2026-01-01T00:00:00Z"}}}}}
             .dump());
  iniciar(base, "2026-03-10T10:00", {{"TAVIK_REDE_ENDERECO", "127.0.0.1"}});
  // The log line tells that the base is open to the network; its certificate is read only after
  // that.
  ASSERT_TRUE(apoio::esperar([&] { return base.log().find("rede: base aberta em") != std::string::npos; }, 30s))
      << base.log();
  auto f = apoio::rodar({"openssl", "x509", "-in", base.base() + "/rede-cert.pem", "-noout", "-fingerprint", "-sha256"});
  ASSERT_EQ(f.status, 0);
  std::string digital;
  // openssl prints the fingerprint after "=" as upper-case pairs with colons; only the hex digits
  // are kept, in lower case, so "AB:0F" becomes "ab0f".
  for (char c : f.texto.substr(f.texto.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) digital += char(std::tolower(c));
  // Only the network file is written, so the folder keeps everything from its time as the only
  // computer.
  gravar(estacao.base() + "/rede.json",
         json{{"papel", "estacao"}, {"nome", "Recepção"},
              {"base", {{"endereco", "127.0.0.1"}, {"nome", "Base da Clínica"}, {"chave", chaveDaEstacaoNaRede},
                        {"digital", digital}}}}
             .dump());
  iniciar(estacao, "2026-03-10T10:00");
  EXPECT_EQ(pedir(base, "POST", "/whatsapp/config", {{"phoneId", numeroDaRede}, {"token", tokenDaRede}}),
            (json{{"ok", true}, {"api", true}}));

  // both windows post the same queue: the station's goes to the base
  EXPECT_EQ(pedir(base, "POST", "/whatsapp/fila", fila())["itens"], 3);
  // The same three keys arrive at the base a second time, and must not become six messages.
  EXPECT_EQ(pedir(estacao, "POST", "/whatsapp/fila", fila())["itens"], 3);
  // Counts the base's entries sent as a template. The test polls it because the sending goes on
  // after the posts have been answered.
  auto enviadosNaBase = [&] {
    json e = pedir(base, "GET", "/whatsapp/fila")["enviados"];
    int n = 0;
    for (const auto& [k, r] : e.items()) n += r.value("modo", "") == "modelo";
    return n;
  };
  ASSERT_TRUE(apoio::esperar([&] { return enviadosNaBase() == 3; }, 60s)) << base.log();

  // the station's own folder still holds its old queue and number: a headless run there sends nothing
  parar(estacao);
  // A second process on the station's folder, started once the windowed one has ended. At 10:05
  // the old items are within their hours, so only the station role keeps them from being sent with
  // the old number.
  apoio::Tavik semJanela;
  semJanela.local = estacao.local;
  semJanela.iniciar(ambiente(estacao, "2026-03-10T10:05"), {"--resumo"});
  ASSERT_TRUE(semJanela.esperarFim(60s)) << semJanela.log();

  // Compared after the headless run, so a message sent from the station would show as a 2 for its
  // recipient.
  std::map<std::string, int> umaVez = {{"5511999900001", 1}, {"5511999900002", 1}, {"5511999900003", 1}};
  EXPECT_EQ(recebidas(), umaVez);
}
