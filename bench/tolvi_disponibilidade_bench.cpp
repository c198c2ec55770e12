// The assistant's free slots for 60 days of one professional, in process, on a clinic of 100,000
// appointments, 20 professionals and 2,000 Google busy intervals, as a ratio against one pass of
// the exact codec's member split over every appointment record in the same run. Goal: at most 1.5.
// Also printed: the longest time another task waited for bancoTrava while the operation ran.
// Build and run: ninja -C <build> bench_tolvi && <build>/bench_tolvi
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "assistant/tolvi_agenda.hpp"
#include "assistant/tolvi_rele.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"
#include "bench/medir.hpp"
#include "bench/paciente_bench.hpp"
#include "data/dados.hpp"
#include "data/json_exato.hpp"
#include "data/mudancas.hpp"
#include "sync/sinc_estado.hpp"

namespace {
std::string pasta, hoje;
std::vector<double> tempoLivres, tempoMembros, esperaTrava;
size_t horarios = 0;

std::string dataDe(relogio::Instante t) {
  DataHora d = localDe(t);
  return fmt::format("{:04}-{:02}-{:02}", d.ano, d.mes, d.dia);
}

void preparar() {
  pasta = contaBench("bench-tolvi");
  hoje = dataDe(relogio::agoraSistema());
  (void)tempo({"node", std::string(TAVIK_FONTES) + "/tools/clinica/gerar.mjs", pasta + "/dados.json", "20000", "100000", hoje});
  auto b = bancoAberto();
  if (!bancoPronto(*b)) std::exit(1);
  // 20 professionals; the first one bound to Google with 2,000 busy intervals read just now
  json lista = json::array();
  for (int i = 1; i <= 20; ++i) lista.push_back({{"id", fmt::format("pr{}", i)}, {"nome", fmt::format("Profissional {}", i)}});
  json ivs = json::array();
  for (int i = 0; i < 2000; ++i) {
    std::string dia = agAddDias(hoje, i % 60);
    int h = 7 + (i / 60) % 12;
    ivs.push_back({fmt::format("{}T{:02}:50", dia, h), fmt::format("{}T{:02}:55", dia, h)});
  }
  json ocupado = {{"id", "gagendaOcupado"},
                  {"porProf", {{"pr1", {{"em", textoRFC3339(relogio::agoraSistema(), true)}, {"g", "g1"}, {"ivs", ivs}}}}}};
  json gagenda = {{"id", "gagenda"}, {"porProf", {{"pr1", {{"comp", true}, {"gconta", "g1"}}}}}};
  std::lock_guard g(sincTrava);
  auto r = aplicarMudancasDe(*b,
                             {{"config", "equipe", json{{"id", "equipe"}, {"lista", lista}}.dump()},
                              {"config", "gagenda", gagenda.dump()},
                              {"config", "gagendaOcupado", ocupado.dump()}},
                             0, "tavik");
  if (!r) std::exit(1);
}

void BM_Disponibilidade60Dias(benchmark::State& st) {
  tolviPed p;
  p.rota = "GET /agenda/disponibilidade";
  p.query = {{"inicio", hoje}, {"fim", agAddDias(hoje, 59)}, {"profissional", "pr1"}, {"procedimento", "Avaliação"}};
  Banco& b = *bancoAberto();
  for (auto _ : st) {
    std::atomic<bool> fim{false};
    double maior = 0;
    // another task asking for the data lock the whole time: how long it ever waited
    std::thread sonda([&] {
      while (!fim) {
        auto t0 = std::chrono::steady_clock::now();
        { std::lock_guard g(b.trava); }
        maior = std::max(maior, segundosDesde(t0));
      }
    });
    auto t0 = std::chrono::steady_clock::now();
    tolviResultado r = tolviProcessar(p);
    double t = segundosDesde(t0);
    fim = true;
    sonda.join();
    if (r.status != 200) st.SkipWithError(r.corpo.dump().c_str());
    horarios = r.corpo.size();
    st.SetIterationTime(t);
    tempoLivres.push_back(t);
    esperaTrava.push_back(maior);

    std::lock_guard g(b.trava);
    auto t1 = std::chrono::steady_clock::now();
    size_t membros = 0;
    for (const auto& [id, bruto] : b.colecoes["appts"])
      if (auto ms = jsonExato::membros(bruto)) membros += ms->size();
    tempoMembros.push_back(segundosDesde(t1));
    benchmark::DoNotOptimize(membros);
  }
  st.counters["horarios"] = double(horarios);
  st.counters["razao"] = mediana(tempoLivres) / mediana(tempoMembros);
}
BENCHMARK(BM_Disponibilidade60Dias)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
}  // namespace

int main(int argc, char** argv) {
  rodarBench(argc, argv, preparar);
  fmt::print(
      "GET /agenda/disponibilidade (60 dias, {} horários): {:.1f} ms; jsonExato::membros em toda consulta: {:.1f} ms; "
      "razão {:.2f} (meta: até 1,5); bancoTrava segurada por até {:.1f} ms\n",
      horarios, mediana(tempoLivres) * 1000, mediana(tempoMembros) * 1000, mediana(tempoLivres) / mediana(tempoMembros),
      mediana(esperaTrava) * 1000);
  naTabela("GET /agenda/disponibilidade de 60 dias", "jsonExato::membros", Meta::ate, 1.5,
           mediana(tempoLivres) / mediana(tempoMembros));
  std::error_code ec;
  std::filesystem::remove_all(pasta, ec);
  return 0;
}
