// The upload pacer against the real tavik-nuvem: four uploads share one rate for about ten
// seconds; the result is the rate achieved as a ratio to the rate asked (1.00 is exact; within
// 0.95 to 1.05 the pacer holds it). TAVIK_BENCH_RITMO_TAXA sets the rate (1,536,000 bytes per
// second by default, the daytime rate), TAVIK_BENCH_RITMO_SEGUNDOS the length (10 s).
// Build and run: ninja -C <build> bench_ritmo_nuvem && <build>/bench_ritmo_nuvem
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "bench/medir.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/rotulos.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/cloud/apoio_comum.hpp"

using namespace std::chrono_literals;

namespace {
long long doAmbiente(const char* nome, long long padrao) {
  const char* v = std::getenv(nome);
  return v && std::atoll(v) > 0 ? std::atoll(v) : padrao;
}

// A signed-in account whose folder is open, as the backup finds it.
bool prepararConta(apoio::Nuvem& n, const std::string& local) {
  ::setenv("XDG_CONFIG_HOME", (local + "/config").c_str(), 1);
  std::string conta = n.criarConta("ritmo@exemplo.com", "Ritmo", "senha-do-ritmo");
  if (conta.empty() || !n.iniciar()) return false;
  ::setenv("TAVIK_NUVEM", n.url().c_str(), 1);
  apoio::abrirPastaDaConta(local, conta);
  auto token = apoio::entrarNoServico("ritmo@exemplo.com", "senha-do-ritmo", "bench-ritmo");
  return token && apoio::gravarEntrada(nuvemServidor(), *token, conta);
}

void RitmoDoEnvio(benchmark::State& st) {
  long long taxa = doAmbiente("TAVIK_BENCH_RITMO_TAXA", 1536000);
  long long segundos = doAmbiente("TAVIK_BENCH_RITMO_SEGUNDOS", 10);
  std::string local = pastaDoBench("bench-ritmo");
  apoio::Nuvem n;
  if (!prepararConta(n, local)) return st.SkipWithError("tavik-nuvem não ficou pronto");
  ::setenv("TAVIK_NUVEM_BANDA", std::to_string(taxa).c_str(), 1);

  // random blocks of 1 MiB (a backup's chunks are 512 KiB to 8 MiB), sealed beforehand so only
  // the upload is timed
  auto s = *cnDerivarSegredos(std::string(32, '\x33'));
  std::mt19937_64 g(5);
  std::vector<std::pair<std::string, std::string>> blocos;
  long long total = 0;
  while (total < taxa * segundos) {
    std::string b(1 << 20, '\0');
    for (auto& c : b) c = char(g());
    std::string id = s->idBloco(b);
    auto obj = *s->cifrar(b, rotulo::bloco(id));
    total += (long long)obj.size();
    blocos.push_back({id, std::move(obj)});
  }

  for (auto _ : st) {
    std::atomic<size_t> proximo{0};
    std::atomic<bool> falhou{false};
    auto enviar = [&] {
      for (size_t i; (i = proximo++) < blocos.size();)
        if (!cnPedirCtx({}, "PUT", "/api/nuvem/bloco/" + blocos[i].first, blocos[i].second,
                        {{"Content-Type", "application/octet-stream"}}, nullptr, 120s))
          falhou = true;
    };
    auto inicio = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> envios;
      for (int i = 0; i < 4; ++i) envios.emplace_back(enviar);
    }
    double tempo = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    if (falhou) return st.SkipWithError("um envio falhou");
    st.counters["segundos"] = tempo;
    st.counters["MB/s"] = double(total) / tempo / 1e6;
    st.counters["ritmo/taxa"] = double(total) / tempo / double(taxa);
    // the pacer holds the rate within 5 % either way: two rows, one for each side
    naTabela("ritmo de 4 envios (piso)", "taxa pedida", Meta::aoMenos, 0.95, double(total) / tempo / double(taxa));
    naTabela("ritmo de 4 envios (teto)", "taxa pedida", Meta::ate, 1.05, double(total) / tempo / double(taxa));
  }
  std::filesystem::remove_all(local);
}
}  // namespace

BENCHMARK(RitmoDoEnvio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
