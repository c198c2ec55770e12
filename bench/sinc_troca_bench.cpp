// The cost of sync on the two local write paths, each as a ratio against the same write with sync
// off in the same run: a whole replacement changing 10,000 of 20,000 patients (about 50 MB), and a
// one-field page edit (its intent file included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <vector>

#include "base/arquivo.hpp"
#include "bench/medir.hpp"
#include "bench/paciente_bench.hpp"
#include "data/dados.hpp"
#include "data/mudancas.hpp"
#include "data/pasta_conta.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"
#include "sync/troca.hpp"

namespace fs = std::filesystem;

namespace {
constexpr int pacientes = 20000;
constexpr size_t alvo = size_t(50) << 20;

std::string pasta;
std::string obs;
std::vector<double> trocaLigada, trocaDesligada, edicaoLigada, edicaoDesligada;

// Patients at version v, those of even number at version v + 1 when metade is set.
std::string documento(int v, bool metade) {
  return documentoBench(pacientes, [&](int i) { return metade && i % 2 == 0 ? v + 1 : v; }, obs);
}

void sinc(bool ligada) {
  std::ofstream(pasta + "/Nuvem/sinc.json") << (ligada ? R"({"ligada": true})" : R"({"ligada": false})");
  scEsquecer();
}

void preparar() {
  pasta = contaBench("bench-sinc");
  fs::create_directories(pasta + "/Nuvem");
  std::ofstream(pasta + "/Nuvem/computador.id") << "BenchDesteComputador0001\n";
  obs = obsBench(pacientes, alvo);
}

// Each round writes the base document with sync off (not timed), then the half-changed one once
// with sync off and once with sync on (each from the same base).
void BM_Troca(benchmark::State& st) {
  Banco& b = *bancoAberto();
  const std::string base = documento(0, false), novo = documento(0, true);
  for (auto _ : st) {
    for (bool ligada : {false, true}) {
      sinc(false);
      (void)gravarDados(b, base);
      sinc(ligada);
      {
        std::lock_guard s(sincTrava);
        scCarregar();
      }
      auto t0 = std::chrono::steady_clock::now();
      auto r = ligada ? gravarDadosTroca(b, novo, true) : gravarDados(b, novo);
      double t = segundosDesde(t0);
      if (!r) st.SkipWithError(r.error().msg.c_str());
      (ligada ? trocaLigada : trocaDesligada).push_back(t);
      st.SetIterationTime(t);
    }
  }
  st.counters["razao"] = mediana(trocaLigada) / mediana(trocaDesligada);
}
BENCHMARK(BM_Troca)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Edicao(benchmark::State& st) {
  Banco& b = *bancoAberto();
  {  // the replacement's changes were sent: the queue is as small as it usually is
    std::lock_guard s(sincTrava);
    scCarregar();
    scFila.clear();
    (void)scGravarRegistros();
  }
  int versao = 10;
  for (auto _ : st) {
    for (bool ligada : {false, true}) {
      sinc(ligada);
      std::lock_guard s(sincTrava);
      scCarregar();
      std::vector<Mudanca> ms = {{"patients", fmt::format("p{:05}", versao * 37 % pacientes), pacienteBench(versao, versao, obs)}};
      auto t0 = std::chrono::steady_clock::now();
      auto r = ligada ? aplicarMudancasLocaisTravadoDe(b, ms, 1, "tavik") : aplicarMudancasDe(b, ms, 1, "tavik");
      double t = segundosDesde(t0);
      if (!r) st.SkipWithError(r.error().msg.c_str());
      (ligada ? edicaoLigada : edicaoDesligada).push_back(t);
      st.SetIterationTime(t);
      ++versao;
    }
  }
  st.counters["razao"] = mediana(edicaoLigada) / mediana(edicaoDesligada);
}
BENCHMARK(BM_Edicao)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
}  // namespace

int main(int argc, char** argv) {
  rodarBench(argc, argv, preparar);
  fmt::print("troca de 10.000 de 20.000 pacientes: ligada {:.0f} ms, desligada {:.0f} ms, razão {:.2f} (meta: até 2)\n",
             mediana(trocaLigada) * 1000, mediana(trocaDesligada) * 1000,
             mediana(trocaLigada) / mediana(trocaDesligada));
  fmt::print("edição de um campo: ligada {:.1f} ms, desligada {:.1f} ms, razão {:.2f} (meta: até 1,3)\n",
             mediana(edicaoLigada) * 1000, mediana(edicaoDesligada) * 1000,
             mediana(edicaoLigada) / mediana(edicaoDesligada));
  naTabela("troca de 10.000 pacientes", "sincronização desligada", Meta::ate, 2,
           mediana(trocaLigada) / mediana(trocaDesligada));
  naTabela("edição de um campo", "sincronização desligada", Meta::ate, 1.3,
           mediana(edicaoLigada) / mediana(edicaoDesligada));
  std::error_code ec;
  fs::remove_all(pasta, ec);
  return 0;
}
