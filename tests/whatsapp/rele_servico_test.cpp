// tavik-nuvem as Meta's webhook receiver: the signature checked before anything is kept, each
// webhook sealed at once to the computer's key (opened here by python's cryptography package and
// by the program), numbered in order, long-polled and acknowledged.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/cloud/apoio_comum.hpp"
#include "tests/whatsapp/apoio_aviso.hpp"
#include "whatsapp/whatsapp_aviso.hpp"
#include "whatsapp/whatsapp_graph.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
// Runs the service and plays both of its neighbours: Meta posting signed webhooks, and the
// computer that reads, opens and deletes the notices. SetUp works in a fixed order: account,
// server, login, then the hook, whose registration hands over the app secret and the public key
// and returns the path webhook() posts to. A signed body goes to that path, is kept sealed under a
// number, comes back through avisos() and leaves through apagar(). The tests also count rows in
// the database itself, which tells a notice that was not delivered from one that was not stored.
const std::string segredoApp = "segredo-do-app-meta-77aa";
// A constant key of 32 bytes keeps the derived public key the same on each run. The hook
// registration sends the public half; the private half stays in the test to open the notices.
const std::string privada(32, '\x42');

std::string assinar(const std::string& segredo, const std::string& corpo) {
  return apoio::assinaturaMeta(segredo, corpo);
}

struct ReleWhatsapp : testing::Test {
  apoio::Nuvem n;
  apoio::Variaveis ambiente;
  std::string token, caminho, publica;
  void SetUp() override {
    ASSERT_FALSE(n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana").empty());
    // a long poll that sees nothing ends soon here
    ambiente.definir("TAVIK_NUVEM_AVISOS_ESPERA_MS", "300");
    ASSERT_TRUE(n.iniciar());
    ambiente.definir("TAVIK_NUVEM", n.url());
    auto t = apoio::entrarNoServico("ana@exemplo.com", "senha-da-ana");
    ASSERT_TRUE(t) << t.error().msg;
    token = *t;
    publica = waChavePublica(privada).value_or("");
    // One request carries both the secret that signatures are checked with and the key that
    // notices are sealed to.
    auto r = n.cliente().Put("/api/whatsapp/gancho", {{"Authorization", "Bearer " + token}},
                             json{{"segredo", segredoApp}, {"chave", publica}}.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200);
    caminho = json::parse(r->body)["caminho"];
  }
  // An empty signature sends no header at all, a different case from a header with a wrong value.
  // No HTTP reply gives -1, which can't be mistaken for a status.
  int webhook(const std::string& corpo, const std::string& assinatura) {
    httplib::Headers h;
    if (!assinatura.empty()) h.emplace("X-Hub-Signature-256", assinatura);
    auto r = n.cliente().Post(caminho, h, corpo, "application/json");
    return r ? r->status : -1;
  }
  // Returns the notices numbered above desde, so a reader passes the last number it has seen. With
  // esperar the service may hold the request until something arrives or the wait runs out. No
  // reply gives null and a body that isn't JSON gives a discarded value; neither is an object,
  // which is what the reader thread tests for.
  json avisos(long long desde, bool esperar = false) {
    auto c = n.cliente();
    auto r = c.Get("/api/whatsapp/avisos?desde=" + std::to_string(desde) + (esperar ? "&esperar=1" : ""),
                   {{"Authorization", "Bearer " + token}});
    EXPECT_TRUE(r && r->status == 200);
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  // Deletes up to and including ate: apagar(1) removes notice 1.
  int apagar(long long ate) {
    auto r = n.cliente().Post("/api/whatsapp/avisos/apagar", {{"Authorization", "Bearer " + token}},
                              json{{"ate", ate}}.dump(), "application/json");
    return r ? r->status : -1;
  }
  // Goes past the HTTP interface, so a notice that avisos() didn't show would still be counted.
  long long guardados() {
    auto s = apoio::rodar({"sqlite3", n.dados() + "/nuvem.db", "SELECT count(*) FROM whatsapp_avisos"});
    return std::atoll(s.texto.c_str());
  }
};
}  // namespace

TEST_F(ReleWhatsapp, AssinaturaRuimNadaGuarda) {
  const std::string corpo = R"({"object":"whatsapp_business_account","entry":[]})";
  // The signatures are absent, made with another secret, made over the body plus one space,
  // stripped of the 7 characters of "sha256=", or cut to 40 characters, which leaves 33 of the 64
  // hex digits.
  struct Caso {
    const char* nome;
    std::string assinatura;
  } casos[] = {
      {"sem assinatura", ""},
      {"outro segredo", assinar("outro-segredo", corpo)},
      {"de outro corpo", assinar(segredoApp, corpo + " ")},
      {"sem prefixo", assinar(segredoApp, corpo).substr(7)},
      {"cortada", assinar(segredoApp, corpo).substr(0, 40)},
  };
  for (const auto& c : casos) EXPECT_EQ(webhook(corpo, c.assinatura), 401) << c.nome;
  EXPECT_EQ(guardados(), 0);
  EXPECT_TRUE(avisos(0)["avisos"].empty());
  // The signature sent next is a good one, so the 404 can come only from the path.
  caminho = "/api/whatsapp/meta/nao-existe";
  EXPECT_EQ(webhook(corpo, assinar(segredoApp, corpo)), 404);
  EXPECT_EQ(guardados(), 0);
}

TEST_F(ReleWhatsapp, SeladoAbreNoPythonENoPrograma) {
  const std::string corpo = R"({"entry":[{"changes":[{"value":{"messages":[{"text":{"body":"texto-secreto-9f3"}}]}}]}]})";
  std::string sig = assinar(segredoApp, corpo);
  for (char& ch : sig) ch = char(std::toupper(static_cast<unsigned char>(ch)));  // hex in any case
  // Upper-casing also changed the prefix; it is put back so that only the hex digits differ in
  // case.
  sig.replace(0, 7, "sha256=");
  ASSERT_EQ(webhook(corpo, sig), 200);
  json a = avisos(0);
  EXPECT_EQ(a["chave"], publica);
  ASSERT_EQ(a["avisos"].size(), 1u) << a;
  EXPECT_EQ(a["avisos"][0]["seq"], 1);
  std::string dados = a["avisos"][0]["dados"];
  // Two separate implementations open the same notice, so the sealed format can't be something the
  // program merely agrees on with itself. The Python side takes key and notice in base64, the
  // program raw bytes.
  EXPECT_EQ(apoio::abrirAvisoPy(base64Codificar(privada), dados), corpo);
  EXPECT_EQ(abrirAvisoWA(privada, base64Decodificar(dados).value_or("")).value_or(""), corpo);
  // never in the clear, neither in the store nor in the log
  EXPECT_EQ(apoio::rodar({"grep", "-r", "-F", "-l", "texto-secreto-9f3", n.pasta}).status, 1);

  // acknowledged notices go; the numbering goes on
  EXPECT_EQ(apagar(1), 200);
  EXPECT_EQ(guardados(), 0);
  ASSERT_EQ(webhook(corpo, assinar(segredoApp, corpo)), 200);
  a = avisos(0);
  ASSERT_EQ(a["avisos"].size(), 1u);
  // Numbering that began again at 1 would put the new notice below the desde of a reader that had
  // already seen 1, and that reader would never fetch it.
  EXPECT_EQ(a["avisos"][0]["seq"], 2);
  EXPECT_TRUE(avisos(2)["avisos"].empty());
  // the hook gone: the key is empty, the kept notices still come
  ASSERT_EQ(n.cliente().Delete("/api/whatsapp/gancho", {{"Authorization", "Bearer " + token}})->status, 200);
  a = avisos(0);
  EXPECT_EQ(a["chave"], "");
  EXPECT_EQ(a["avisos"].size(), 1u);
}

TEST_F(ReleWhatsapp, LongPollEntregaTudoUmaVezEmOrdem) {
  // a burst of signed webhooks from two senders while one long poll reads and acknowledges
  constexpr int total = 300;
  std::atomic<bool> fim{false};
  std::vector<long long> seqs;
  std::vector<std::string> textos;
  std::thread leitor([&] {
    long long desde = 0;
    // The senders being done isn't enough: notices may still be waiting in the service, so the
    // loop also goes by the count.
    while (!fim || (int)seqs.size() < total) {
      json a = avisos(desde, true);
      if (!a.is_object()) return;
      for (const auto& v : a["avisos"]) {
        seqs.push_back(v["seq"]);
        textos.push_back(abrirAvisoWA(privada, base64Decodificar(v["dados"].get<std::string>()).value_or(""))
                             .value_or("não abriu"));
        desde = v["seq"];
      }
      // Acknowledged only once the whole batch is in seqs and textos, because apagar drops it from
      // the service. An empty batch hasn't moved desde, so there is nothing to acknowledge.
      if (!a["avisos"].empty()) apagar(desde);
      if ((int)seqs.size() >= total) return;
    }
  });
  std::atomic<int> ok{0};
  auto enviar = [&](int de) {
    // One thread sends 0, 2 … 298 and the other 1, 3 … 299, so each i goes out once however the
    // two interleave.
    for (int i = de; i < total; i += 2) {
      std::string corpo = json{{"entry", json::array()}, {"i", i}}.dump();
      ok += webhook(corpo, assinar(segredoApp, corpo)) == 200;
    }
  };
  std::thread a(enviar, 0), b(enviar, 1);
  a.join();
  b.join();
  // Set after both senders are joined, so the last webhook has been answered by then. The vectors
  // are read after leitor.join(), which is why they need no lock.
  fim = true;
  leitor.join();
  EXPECT_EQ(ok, total);
  ASSERT_EQ(seqs.size(), size_t(total));
  // Numbers must run from 1 to 300 without gap or repeat. Which body got which number depends on
  // the threads, so the bodies are compared as a set below.
  for (int i = 0; i < total; ++i) EXPECT_EQ(seqs[size_t(i)], i + 1);
  std::set<int> vistos;
  for (const auto& t : textos) vistos.insert(json::parse(t, nullptr, false).value("i", -1));
  EXPECT_EQ(vistos.size(), size_t(total));
  EXPECT_FALSE(vistos.contains(-1));
}

TEST_F(ReleWhatsapp, LongPollVazioEAvisosVelhosDescartados) {
  // A wait that runs out is an ordinary answer, with the key and an empty list.
  EXPECT_EQ(avisos(0, true), (json{{"chave", publica}, {"avisos", json::array()}}));
  for (int i = 0; i < 3; ++i) {
    std::string corpo = json{{"i", i}}.dump();
    ASSERT_EQ(webhook(corpo, assinar(segredoApp, corpo)), 200);
  }
  // two of them 31 days old: the next arrival takes them away, with a log line
  ASSERT_EQ(apoio::rodar({"sqlite3", n.dados() + "/nuvem.db",
                          "UPDATE whatsapp_avisos SET em = em - 31 * 86400 WHERE seq <= 2"}).status, 0);
  // Age is looked at when something arrives, so notices 1 and 2 are removed by this fourth
  // webhook, leaving 3 and 4.
  std::string corpo = json{{"i", 3}}.dump();
  ASSERT_EQ(webhook(corpo, assinar(segredoApp, corpo)), 200);
  json a = avisos(0);
  ASSERT_EQ(a["avisos"].size(), 2u);
  EXPECT_EQ(a["avisos"][0]["seq"], 3);
  EXPECT_EQ(a["avisos"][1]["seq"], 4);
  EXPECT_NE(n.log().find("whatsapp: 2 avisos antigos da conta"), std::string::npos) << n.log();
  // a bad "desde" or "ate" is refused
  auto r = n.cliente().Get("/api/whatsapp/avisos?desde=x", {{"Authorization", "Bearer " + token}});
  EXPECT_TRUE(r && r->status == 400);
  EXPECT_EQ(n.cliente().Get("/api/whatsapp/avisos?desde=0")->status, 401);
  // A number written as a string is refused, not converted.
  auto ap = n.cliente().Post("/api/whatsapp/avisos/apagar", {{"Authorization", "Bearer " + token}}, R"({"ate":"2"})",
                             "application/json");
  EXPECT_TRUE(ap && ap->status == 400);
}
