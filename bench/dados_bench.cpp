// Saving one changed record into a 50 MB clinic data file, as a ratio against dd writing and
// flushing the same bytes in the same run: the save should cost little more than the disk itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <vector>

#include "data/dados.hpp"
#include "data/mudancas.hpp"
#include "data/pasta_conta.hpp"
#include "base/arquivo.hpp"
#include "bench/medir.hpp"
#include "bench/paciente_bench.hpp"

namespace fs = std::filesystem;

namespace {
constexpr int pacientes = 20000;
constexpr size_t alvo = size_t(50) << 20;

std::string pasta;
std::string obs;  // sized so that the file is about alvo bytes
std::vector<double> tempoAplicar, tempoDd;

// A patient with a chart history, about alvo / pacientes bytes.
std::string paciente(int i, int versao) { return pacienteBench(i, versao, obs); }

void preparar() {
  pasta = contaBench("bench-dados");
  obs = obsBench(pacientes, alvo);
  std::string doc = documentoBench(pacientes, [](int) { return 0; }, obs, 1);
  (void)escreverAtomico(bancoAberto()->arqDados(), doc);
  (void)bancoPronto(*bancoAberto());
}

// dd writes and flushes the same number of bytes into a file of the same folder.
double dd() {
  return tempo({"dd", "if=" + bancoAberto()->arqDados(), "of=" + pasta + "/dd-alvo.json", "bs=1M", "conv=fsync",
                "status=none"}) / 1000;
}

void BM_AplicarUmRegistro(benchmark::State& st) {
  // the first save also makes "dados-anterior.json"; the steady state is what the page sees
  Banco& banco = *bancoAberto();
  (void)aplicarMudancasDe(banco, {{"patients", "p00042", paciente(42, 1)}}, 1, "tavik");
  (void)dd();
  int versao = 2;
  for (auto _ : st) {
    std::vector<Mudanca> ms = {{"patients", "p" + fmt::format("{:05}", versao * 37 % pacientes), paciente(versao, versao)}};
    auto t0 = std::chrono::steady_clock::now();
    auto r = aplicarMudancasDe(banco, ms, versao, "tavik");
    double a = segundosDesde(t0);
    if (!r) st.SkipWithError(r.error().msg.c_str());
    st.SetIterationTime(a);
    tempoAplicar.push_back(a);
    tempoDd.push_back(dd());
    ++versao;
  }
  st.counters["MB"] = double(fs::file_size(banco.arqDados())) / (1 << 20);
  st.counters["dd_ms"] = mediana(tempoDd) * 1000;
  st.counters["razao"] = mediana(tempoAplicar) / mediana(tempoDd);
}
BENCHMARK(BM_AplicarUmRegistro)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
}  // namespace

int main(int argc, char** argv) {
  rodarBench(argc, argv, preparar);
  double razao = mediana(tempoAplicar) / mediana(tempoDd);
  fmt::print("aplicarMudancasDe (um registro, {:.1f} MB): {:.1f} ms; dd conv=fsync: {:.1f} ms; razão {:.2f} (meta: até 1,2)\n",
             double(fs::file_size(bancoAberto()->arqDados())) / (1 << 20), mediana(tempoAplicar) * 1000, mediana(tempoDd) * 1000,
             razao);
  naTabela("aplicarMudancasDe de um registro", "dd conv=fsync", Meta::ate, 1.2, razao);
  std::error_code ec;
  fs::remove_all(pasta, ec);
  return 0;
}
