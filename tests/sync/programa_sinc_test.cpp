// The real program with sync marked on: the page's record edits reach the sync queue, also when
// the process dies between the data write and the queue save.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "base/texto.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/data/apoio_dados.hpp"
#include "tests/sync/apoio_sinc.hpp"

using nlohmann::json;

namespace {
const std::string computador = "ProgramaDesteComputador";  // 23 characters

// One base folder serves every start, so the data, the queue and the sync files carry over from
// one process to the next, as they must for the restarts below.
struct Programa {
  apoio::Tavik t;
  void iniciar(std::map<std::string, std::string> extra = {}) {
    std::filesystem::remove(t.base() + "/tavik.log");
    // Each start takes a free port again, and the requests read t.porta when they are made.
    t.porta = apoio::portaLivre();
    ASSERT_TRUE(t.iniciar(std::move(extra))) << t.log();
  }
  httplib::Result mudar(const std::string& mudancas) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    return c.Post("/dados/mudar", {{"X-Tavik", apoio::lerTudo(t.base() + "/sessao.chave")}},
                  R"({"salvo_em":1700000000000,"mudancas":)" + mudancas + "}", "application/json");
  }
  void encerrar() {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    c.Post("/sistema/sair", {{"X-Tavik", apoio::lerTudo(t.base() + "/sessao.chave")}}, "", "text/plain");
    // The reply to the exit request isn't looked at. What counts is that the process has ended,
    // since the test then rewrites files in its folder.
    ASSERT_TRUE(t.esperarFim(std::chrono::seconds(10)));
  }
  // Read from disk at each call, so it shows what was really saved, also when the process is dead.
  json fila() { return json::parse(apoio::lerTudo(t.base() + "/Nuvem/sinc-fila.json")); }
};
}  // namespace

TEST(ProgramaSinc, EdicaoDaPaginaEntraNaFilaInclusiveDepoisDeMorrer) {
  Programa p;
  ASSERT_NO_FATAL_FAILURE(p.iniciar());
  ASSERT_NO_FATAL_FAILURE(p.encerrar());
  apoio::escreverArquivo(p.t.base() + "/Nuvem/sinc.json", R"({"ligada": true})");
  apoio::escreverArquivo(p.t.base() + "/Nuvem/computador.id", computador + "\n");
  ASSERT_NO_FATAL_FAILURE(p.iniciar());

  ASSERT_EQ(p.mudar(R"([{"k":"patients","id":"p1","v":{"nome":"Ana","tel":"1"}}])")->status, 200);
  const std::string b = p.fila()["patients/p1"]["b"];
  ASSERT_EQ(p.mudar(R"([{"k":"patients","id":"p1","v":{"nome":"Ana","tel":"2"},"v0":{"nome":"Ana","tel":"1"}}])")->status,
            200);
  json m = p.fila()["patients/p1"];
  ASSERT_EQ(m["p"].size(), 1u) << m.dump();
  const std::string marca = m["p"][".tel"];
  // 42 is the 23 characters of the computer's name plus the 19 that stand before it.
  EXPECT_EQ(marca.size(), 42u);
  EXPECT_TRUE(marca.ends_with(computador));
  EXPECT_EQ(m["b"], b);
  EXPECT_EQ(m["a"], json({{"", ""}})) << "the creation is still unsent: it saw nothing, for every part";
  // the digest of the old part, by Python's hashlib
  auto resumo = apoio::rodar({apoio::python3(), "-c",
                              "import hashlib; print(hashlib.sha256(b'v' + b'\"1\"').hexdigest()[:12])"});
  // The hashed bytes are a v followed by the old value as JSON, quotes included, and the first 12
  // hex digits are kept. aparado takes off the line end that print adds.
  EXPECT_EQ(m["q"][".tel"], aparado(resumo.texto));

  // killed right after the data write: the next start queues the change once
  ASSERT_NO_FATAL_FAILURE(p.encerrar());
  ASSERT_NO_FATAL_FAILURE(p.iniciar({{"TAVIK_TESTE_FALHA", "sinc-depois-dados:morrer"}}));
  EXPECT_FALSE(p.mudar(R"([{"k":"patients","id":"p1","v":{"nome":"Ana","tel":"3"}}])")) << "no answer from a dead process";
  ASSERT_TRUE(p.t.esperarFim(std::chrono::seconds(10)));
  // The data file already has "3" while the saved queue still has "2"; the next start has to close
  // that gap.
  EXPECT_EQ(p.fila()["patients/p1"]["v"]["tel"], "2") << "the queue was not saved";
  // Started without the fault setting, so this process survives its edits.
  ASSERT_NO_FATAL_FAILURE(p.iniciar());
  ASSERT_EQ(p.mudar(R"([{"k":"patients","id":"p2","v":{"n":1}}])")->status, 200);
  json f = p.fila();
  EXPECT_EQ(f["patients/p1"]["v"], json::parse(R"({"nome":"Ana","tel":"3"})"));
  EXPECT_EQ(f["patients/p1"]["a"], json({{"", ""}})) << "registered once, on top of the unsent edits";
  EXPECT_TRUE(f.contains("patients/p2"));
  // The intention file must not outlive the queueing of its change.
  EXPECT_FALSE(std::filesystem::exists(p.t.base() + "/Nuvem/sinc-intencao.json"));
  ASSERT_NO_FATAL_FAILURE(p.encerrar());

  // a damaged queue is set aside at the opening, and what was changed here is queued again
  apoio::escreverArquivo(p.t.base() + "/Nuvem/sinc-fila.json", "{\"patients/p1\": {");
  // The cut-off file can't be parsed, so p1 and p2 can return to the queue only from what is
  // stored outside it.
  ASSERT_NO_FATAL_FAILURE(p.iniciar());
  ASSERT_EQ(p.mudar(R"([{"k":"patients","id":"p3","v":{"n":3}}])")->status, 200);
  f = p.fila();
  for (auto t : {"patients/p1", "patients/p2", "patients/p3"}) EXPECT_TRUE(f.contains(t)) << t << f.dump();
  EXPECT_EQ(f["patients/p1"]["v"], json::parse(R"({"nome":"Ana","tel":"3"})"));
  bool separada = false;
  for (auto& e : std::filesystem::directory_iterator(p.t.base() + "/Nuvem"))
    separada = separada || e.path().filename().string().starts_with("sinc-fila-estragado-");
  // Only the start of the set-aside file's name is matched, as the rest is not known here.
  EXPECT_TRUE(separada);
  ASSERT_NO_FATAL_FAILURE(p.encerrar());
}
