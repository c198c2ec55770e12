// Splitting and canonical encoding of 20,000 patient records (about 50 MB), as a ratio against
// the exact codec compacting the same bytes in the same run. Goal: at most 3.
// Build and run: ninja -C <build> bench_partes && <build>/bench_partes
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "bench/medir.hpp"
#include "bench/paciente_bench.hpp"
#include "data/json_exato.hpp"
#include "sync/partes.hpp"

namespace {
constexpr int pacientes = 20000;
constexpr size_t alvo = size_t(50) << 20;

std::vector<std::string> registros;
size_t bytes = 0;
std::vector<double> tempoPartes, tempoCompactar;

void preparar() {
  std::string obs = obsBench(pacientes, alvo);
  for (int i = 0; i < pacientes; ++i) {
    registros.push_back(pacienteBench(i, 0, obs));
    bytes += registros.back().size();
  }
}

// What a merge does with each record: decode it once, split it and write it canonically.
void BM_PartesECanonico(benchmark::State& st) {
  for (auto _ : st) {
    size_t partes = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& r : registros) {
      auto v = scDecodificar(r);
      if (!v) {
        st.SkipWithError("registro não decodificou");
        return;
      }
      partes += scPartesDe(*v).size();
      benchmark::DoNotOptimize(scCanon(*v));
    }
    double s = segundosDesde(t0);
    st.SetIterationTime(s);
    tempoPartes.push_back(s);
    st.counters["partes"] = double(partes);
  }
}

void BM_Compactar(benchmark::State& st) {
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& r : registros) benchmark::DoNotOptimize(jsonExato::compactar(r));
    double s = segundosDesde(t0);
    st.SetIterationTime(s);
    tempoCompactar.push_back(s);
  }
}
BENCHMARK(BM_PartesECanonico)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_Compactar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
}  // namespace

int main(int argc, char** argv) {
  rodarBench(argc, argv, preparar);
  fmt::print("partes e JSON canônico ({} registros, {:.1f} MB): {:.1f} ms; jsonExato::compactar: {:.1f} ms; "
             "razão {:.2f} (meta: até 3)\n",
             registros.size(), double(bytes) / (1 << 20), mediana(tempoPartes) * 1000, mediana(tempoCompactar) * 1000,
             mediana(tempoPartes) / mediana(tempoCompactar));
  naTabela("partes e JSON canônico", "jsonExato::compactar", Meta::ate, 3,
           mediana(tempoPartes) / mediana(tempoCompactar));
  return 0;
}
