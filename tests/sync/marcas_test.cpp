#include "sync/marcas.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "base/log.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/sync/apoio_sinc.hpp"

namespace {
using nlohmann::json;

relogio::Instante instante(long long ms) { return relogio::Instante(std::chrono::milliseconds(ms)); }

// The clock and the log of one test: pinned, and given back afterwards.
class Marcas : public ::testing::Test {
 protected:
  void SetUp() override {
    relogio::definir([this] { return instante(agoraMs); });
    arqLog = apoio::pastaTemporaria("marcas") + "/tavik.log";
    logAbrir(arqLog);
  }
  void TearDown() override {
    logFechar();
    relogio::definir({});
    std::lock_guard g(sincTrava);
    scEstado = {};
  }
  // The lines logged since the last call, without their date and time.
  std::vector<std::string> linhasDoLog() {
    std::string tudo = apoio::lerTudo(arqLog);
    std::vector<std::string> r;
    size_t ini = lidos;
    for (size_t fim; (fim = tudo.find('\n', ini)) != std::string::npos; ini = fim + 1)
      r.push_back(tudo.substr(ini + 20, fim - ini - 20));  // "YYYY/MM/DD HH:MM:SS "
    lidos = tudo.size();
    return r;
  }
  long long agoraMs = 0;
  std::string arqLog;
  size_t lidos = 0;
};

// Every step of the clock table of the vectors file, in order: a step with "inicio" starts from
// that state, the others go on from the state the step before left.
TEST_F(Marcas, TabelaDoRelogio) {
  std::lock_guard g(sincTrava);
  for (const json& p : apoio::vetoresSinc().at("relogio")) {
    std::string nome = p.at("nome");
    SCOPED_TRACE(nome);
    if (p.contains("inicio")) {
      const json& e = p["inicio"];
      scEstado.relMs = e.at("relMs");
      scEstado.relC = e.at("relC");
      scEstado.desvio = e.at("desvio");
      scEstado.desvioEm = e.at("desvioEm");
    }
    agoraMs = p.value("agora", 0LL);
    std::string op = p.at("op"), saida;
    std::string marca = p.value("marca", ""), computador = p.value("computador", "");
    if (op == "marca") saida = scMarca(computador);
    else if (op == "depois") saida = scMarcaDepois(computador, marca);
    else if (op == "ver") scVer(marca);
    else if (op == "medir") scMedirRelogio(p.at("servico"), instante(p.at("enviado")), instante(p.at("recebido")));
    else if (op == "seguinte") saida = scMarcaSeguinte(marca);
    else if (op == "hora") saida = scMarcaHora(marca);
    else FAIL() << "operação desconhecida " << op;

    if (p.contains("saida")) {
      EXPECT_EQ(saida, p["saida"].get<std::string>());
    }
    if (p.contains("maiorQue")) {
      EXPECT_GT(saida, p["maiorQue"].get<std::string>());
    }
    if (op == "marca" || op == "depois") {
      EXPECT_EQ(saida.size(), 19 + computador.size());
      EXPECT_EQ(saida.find('+'), std::string::npos);
    }
    if (op == "seguinte" && saida.size() > 19) {
      EXPECT_EQ(saida.find('+'), saida.size() - 1);
    }
    if (p.contains("estado")) {
      const json& e = p["estado"];
      EXPECT_EQ(scEstado.relMs, e.at("relMs").get<long long>());
      EXPECT_EQ(scEstado.relC, e.at("relC").get<long long>());
      EXPECT_EQ(scEstado.desvio, e.at("desvio").get<long long>());
      EXPECT_EQ(scEstado.desvioEm, e.at("desvioEm").get<std::string>());
    }
    auto linhas = linhasDoLog();
    if (p.contains("log")) {
      EXPECT_EQ(linhas, std::vector<std::string>{p["log"].get<std::string>()});
    } else {
      EXPECT_TRUE(linhas.empty()) << linhas.front();
    }
  }
}

// A computer's marks always grow, whatever its clock does, and they all have the same form.
TEST_F(Marcas, MarcasCrescemComORelogioIndoEVoltando) {
  std::lock_guard g(sincTrava);
  const long long base = 1734000000000;
  const long long passos[] = {0, 0, 5, -3600000, -3600000, 1, 2, 86400000, -86400000, 3};
  std::string anterior;
  for (int volta = 0; volta < 3; ++volta) {
    for (long long d : passos) {
      agoraMs = base + d;
      std::string m = scMarca("c0ffee00c0ffee00c0ffee00");
      EXPECT_EQ(m.size(), 43u);
      EXPECT_GT(m, anterior);
      std::string s = scMarcaSeguinte(m);
      EXPECT_GT(s, m);
      EXPECT_GT(scMarcaSeguinte(s), s);
      anterior = m;
    }
  }
}
}  // namespace
