// Merging incoming sync changes, each as a ratio against one write of the same data file in the
// same run: one batch of 10,000 changed patients into a 50 MB file (goal: at most 3 times one
// write), and 500 one-change entries into a 20 MB file, each merged and saved with the sync tables
// as a pull does (goal: at most 1.5 times 500 writes; the network is left out of both sides).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <vector>

#include "bench/medir.hpp"
#include "bench/paciente_bench.hpp"
#include "data/dados.hpp"
#include "data/pasta_conta.hpp"
#include "sync/aplicar.hpp"
#include "sync/sinc_estado.hpp"

namespace fs = std::filesystem;

namespace {
std::string pasta;
std::vector<double> lote, loteRef, entradas, entradasRef;
const std::string outro = "BenchOutroComputador0001";

// Patient i's change from another computer, newer than anything here (a legacy change: one mark).
ScMud mudanca(int i, int versao, const std::string& obs, long long n) {
  ScMud m;
  m.k = "patients";
  m.id = fmt::format("p{:05}", i);
  m.v = pacienteBench(i, versao, obs);
  m.h = fmt::format("{}{:06}{}", 1900000000000LL + n, 0, outro);
  return m;
}

// A fresh start of each round: the base document, no sync tables.
void recomecar(Banco& b, const std::string& base) {
  (void)gravarDados(b, base);
  std::lock_guard g(sincTrava);
  scCarregar();
  scTabelas = {};
  scFila.clear();
  (void)scGravarTudo();
}

void BM_Lote(benchmark::State& st) {
  constexpr int pacientes = 20000;
  const std::string obs = obsBench(pacientes, size_t(50) << 20);
  Banco& b = *bancoAberto();
  const std::string base = documentoBench(pacientes, [](int) { return 0; }, obs);
  const std::string novo = documentoBench(pacientes, [](int i) { return i % 2 ? 0 : 1; }, obs);
  std::vector<ScMud> lista;
  for (int i = 0; i < pacientes; i += 2) lista.push_back(mudanca(i, 1, obs, i));
  long long rodada = 0;
  for (auto _ : st) {
    recomecar(b, base);
    auto t0 = std::chrono::steady_clock::now();
    (void)gravarDados(b, novo);
    loteRef.push_back(segundosDesde(t0));
    recomecar(b, base);
    for (auto& m : lista) m.h = fmt::format("{}{:06}{}", 1900000000000LL + ++rodada, 0, outro);
    std::lock_guard g(sincTrava);
    t0 = std::chrono::steady_clock::now();
    auto r = scAplicarDeForaDe(lista, false);
    double t = segundosDesde(t0);
    if (!r || *r != pacientes / 2) st.SkipWithError(r ? "nem todos os pacientes mudaram" : r.error().msg.c_str());
    lote.push_back(t);
    st.SetIterationTime(t);
  }
  st.counters["razao"] = mediana(lote) / mediana(loteRef);
}
BENCHMARK(BM_Lote)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Entradas(benchmark::State& st) {
  constexpr int pacientes = 8000, n = 500;
  const std::string obs = obsBench(pacientes, size_t(20) << 20);
  Banco& b = *bancoAberto();
  const std::string base = documentoBench(pacientes, [](int) { return 0; }, obs);
  long long marca = 0;
  for (auto _ : st) {
    recomecar(b, base);
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < n; ++k) (void)gravarDados(b, base);
    entradasRef.push_back(segundosDesde(t0));
    recomecar(b, base);
    t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < n; ++k) {
      std::lock_guard g(sincTrava);
      auto r = scAplicarDeForaDe({mudanca(k * 13 % pacientes, k + 1, obs, ++marca)}, false);
      if (!r) st.SkipWithError(r.error().msg.c_str());
      ++scEstado.seq;
      (void)scGravarTudo();
    }
    double t = segundosDesde(t0);
    entradas.push_back(t);
    st.SetIterationTime(t);
  }
  st.counters["razao"] = mediana(entradas) / mediana(entradasRef);
}
BENCHMARK(BM_Entradas)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void preparar() {
  pasta = contaBench("bench-sinc-lotes");
  fs::create_directories(pasta + "/Nuvem");
  std::ofstream(pasta + "/Nuvem/computador.id") << "BenchDesteComputador0001\n";
  std::ofstream(pasta + "/Nuvem/sinc.json") << R"({"ligada": true})";
}
}  // namespace

int main(int argc, char** argv) {
  rodarBench(argc, argv, preparar);
  fmt::print("lote de 10.000 pacientes num arquivo de 50 MB: {:.0f} ms, uma gravação {:.0f} ms, razão {:.2f} (meta: até 3)\n",
             mediana(lote) * 1000, mediana(loteRef) * 1000, mediana(lote) / mediana(loteRef));
  fmt::print("500 entradas de uma mudança num arquivo de 20 MB: {:.1f} s, 500 gravações {:.1f} s, razão {:.2f} (meta: até 1,5)\n",
             mediana(entradas), mediana(entradasRef), mediana(entradas) / mediana(entradasRef));
  naTabela("lote de 10.000 pacientes", "uma gravação", Meta::ate, 3, mediana(lote) / mediana(loteRef));
  naTabela("500 entradas de uma mudança", "500 gravações", Meta::ate, 1.5, mediana(entradas) / mediana(entradasRef));
  std::error_code ec;
  fs::remove_all(pasta, ec);
  return 0;
}
