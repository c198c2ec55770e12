// Page edits, whole replacements and readers of the sync flag at once (run under ThreadSanitizer
// and the lock-order check too): every change that reached the data is in the queue.
#include <gtest/gtest.h>

#include <thread>

#include "data/json_exato.hpp"
#include "sync/pagina.hpp"
#include "sync/troca.hpp"
#include "tests/sync/apoio_registro.hpp"

namespace {
struct Concorrencia : apoio::Registro {};
}  // namespace

TEST_F(Concorrencia, EdicoesTrocasELeitoresAoMesmoTempo) {
  editar({{"patients", "base", R"({"a":0})"}});
  constexpr int editores = 4, trocas = 2, leitores = 2, voltas = 15;
  std::atomic<int> falhas{0};
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < editores; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < voltas; ++i) {
          std::string v = R"({"t":)" + std::to_string(t) + R"(,"i":)" + std::to_string(i) + "}";
          auto r = aplicarMudancasDaPaginaComo(banco(), {{"patients", "e" + std::to_string(t), v, ""}}, 1, "titular");
          if (!r) ++falhas;
        }
      });
    for (int t = 0; t < trocas; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < voltas; ++i) {
          // the whole document as it is, with this thread's own record changed
          auto doc = lerDados(banco());
          if (!doc) continue;
          auto topo = jsonExato::membros(*doc);
          if (!topo) continue;
          std::string novo = R"({"formato":"tavik-dados","dados":{"appts":{"r)" + std::to_string(t) +
                             R"(":{"i":)" + std::to_string(i) + "}}";
          for (auto& m : *topo)
            if (m.nome == "dados")
              if (auto cols = jsonExato::membros(m.valor))
                for (auto& c : *cols)
                  if (c.nome == "patients") novo += R"(,"patients":)" + c.valor;
          novo += "}}";
          if (!gravarDadosTroca(banco(), novo, true)) ++falhas;
        }
      });
    for (int t = 0; t < leitores; ++t)
      ts.emplace_back([&] {
        for (int i = 0; i < voltas * 4; ++i)
          if (!scLigada()) ++falhas;
      });
  }
  EXPECT_EQ(falhas.load(), 0);
  // the data and the queue agree on every record, read back from the files after a reload
  esquecer();
  EXPECT_TRUE(scLigada());
  nlohmann::json f = fila();
  std::lock_guard g(banco().trava);
  ASSERT_TRUE(bancoCarregar(banco()));
  for (auto k : {"patients", "appts"})
    for (const auto& [id, reg] : banco().colecoes[k]) {
      std::string t = std::string(k) + "/" + id;
      ASSERT_TRUE(f.contains(t)) << t;
      EXPECT_EQ(f[t]["v"], nlohmann::json::parse(reg)) << t;
    }
  for (const auto& [t, m] : f.items()) {
    auto barra = t.find('/');
    if (m["v"].is_null()) {
      EXPECT_FALSE(banco().colecoes[t.substr(0, barra)].contains(t.substr(barra + 1))) << t;
    }
  }
  // every record that existed at some point is queued: its value, or its deletion
  for (int t = 0; t < editores; ++t) EXPECT_TRUE(f.contains("patients/e" + std::to_string(t)));
  for (int t = 0; t < trocas; ++t) EXPECT_TRUE(f.contains("appts/r" + std::to_string(t)));
}
