// The checks of one run of the automatic queue: 300 due items (confirmations, birthdays, review
// requests) on a clinic of 20,000 patients and 200,000 message-log records, as a ratio against
// parsing the same "dados.json" once with nlohmann-json in the same run. Goal: at most 2. The
// sends themselves (Meta's answer, the pause between messages, the log's save) are not measured.
// Build and run: ninja -C <build> bench_whatsapp_fila && <build>/bench_whatsapp_fila
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "base/arquivo.hpp"
#include "base/relogio.hpp"
#include "bench/medir.hpp"
#include "bench/paciente_bench.hpp"
#include "data/dados.hpp"
#include "whatsapp/whatsapp_fila_item.hpp"
#include "whatsapp/whatsapp_lgpd.hpp"

namespace {
// bytesDados keeps the same text that preparar writes to disk, so the reference parse works from
// memory and its time includes no file reading.
std::string pasta, bytesDados;
std::vector<wfItem> itens;
std::vector<double> tempoChecagem, tempoLeitura;

// The product comes first, then the remainder: the largest i used, 19999, gives 739963, far below
// 89999999, so the remainder changes nothing and each patient has a different number. Patient
// 19000 gets 10000000 + 703000, that is "5511910703000".
std::string tel(int i) { return fmt::format("55119{:08}", 10000000 + i * 37 % 89999999); }

void preparar() {
  pasta = contaBench("bench-whatsapp-fila");
  DataHora h = agora();
  std::string hoje = fmt::format("{:04}-{:02}-{:02}", h.ano, h.mes, h.dia);
  std::string emHoje = fmt::format("{}T{:02}:{:02}:00", hoje, h.hora, h.minuto);
  // The fixed seed repeats the same draws of patient, type and direction in each run; only the
  // date and time come from the clock.
  std::mt19937 g(11);
  std::string d = R"({"formato":"tavik-dados","versao":1,"rev":1,"dados":{"patients":{)";
  for (int i = 0; i < 20000; ++i)
    d += fmt::format(R"({}"p{}":{{"nome":"Paciente {}","tel":"{}","nasc":"1980-01-01"}})", i ? "," : "", i, i, tel(i));
  d += R"(},"appts":{)";
  for (int i = 0; i < 20000; ++i)
    d += fmt::format(R"({}"a{}":{{"pid":"p{}","date":"{}","time":"15:00","status":"agendado"}})", i ? "," : "", i, i,
                     hoje);
  d += R"(},"wa":{)";
  static const char* tipos[] = {"confirmacao", "aniversario", "avaliacao", "lembrete", "texto"};
  for (int i = 0; i < 200000; ++i) {
    int p = int(g() % 20000);
    std::string tipo = tipos[g() % 5];
    d += fmt::format(R"({}"wamid.{:08}":{{"id":"wamid.{:08}","tel":"{}","dir":"{}","tipo":"{}","em":"{}",)"
                     R"("pid":"p{}","appt":"a{}","texto":"Olá, mensagem de número {} da clínica","st":"lida"}})",
                     i ? "," : "", i, i, tel(p), g() % 2 ? "out" : "in", tipo, emHoje, p, p, i);
  }
  d += "}}}";
  bytesDados = d;
  std::ofstream(pasta + "/dados.json", std::ios::binary) << d;
  // The data file has to be on disk by now. Without a usable database the checks would have
  // nothing to search, so the process ends with status 1.
  if (!bancoPronto(*bancoAberto())) std::exit(1);
  std::string quando = hoje + "T08:00";
  for (int i = 0; i < 300; ++i) {
    // Patients 19000 to 19299 all exist in the data above, and appointment a19000 belongs to
    // p19000 with today's date and 15:00, matching the item. The remainder by 3 gives 100 items of
    // each kind.
    int p = 19000 + i;
    wfItem it{.Chave = fmt::format("k{}", i), .Quando = quando, .Para = tel(p), .Pid = fmt::format("p{}", p)};
    if (i % 3 == 0) {
      it.Tipo = "confirmacao", it.Modelo = "tavik_confirmacao", it.Appt = fmt::format("a{}", p);
      it.Data = hoje, it.Hora = "15:00", it.Params = {"Paciente", "Dra. Lia", "hoje, 15:00"};
    } else if (i % 3 == 1) {
      it.Tipo = "aniversario", it.Modelo = "tavik_aniversario", it.Params = {fmt::format("Paciente {}", p)};
    } else {
      it.Tipo = "avaliacao", it.Modelo = "tavik_avaliacao", it.Params = {fmt::format("Paciente {}", p)};
    }
    itens.push_back(it);
  }
}

void BM_ChecagensDeUmaRodada(benchmark::State& st) {
  DataHora h = agora();
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    size_t recusas = 0;
    // Each item is copied, so nothing done to it carries over into the next iteration; the copying
    // is part of the measured time.
    for (wfItem it : itens) {
      // The checks do not stop at the first refusal, so each item pays for all five. recusas
      // counts refusals, not items: an item refused by two checks adds two.
      recusas += !wfConsultaOk(it).empty();
      recusas += !wfPular(h, it).empty();
      recusas += !wfPrefConferir({it.Tipo, it.Modelo, it.Pid, it.Para}).empty();
      recusas += wfJaSaiuHoje(h, it);
      recusas += !wfEncConferir(it).empty();
    }
    // Taken before the reference parse starts, so the parse stays out of the checks' time.
    double t = segundosDesde(t0);
    st.SetIterationTime(t);
    tempoChecagem.push_back(t);
    benchmark::DoNotOptimize(recusas);

    auto t1 = std::chrono::steady_clock::now();
    // With exceptions turned off, text that does not parse gives a discarded value instead of
    // throwing.
    auto j = nlohmann::json::parse(bytesDados, nullptr, false);
    tempoLeitura.push_back(segundosDesde(t1));
    benchmark::DoNotOptimize(j.size());
  }
  st.counters["razao"] = mediana(tempoChecagem) / mediana(tempoLeitura);
}
// Manual time reports only what SetIterationTime received; the default timing would also count the
// parse done in the same loop.
BENCHMARK(BM_ChecagensDeUmaRodada)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
}  // namespace

int main(int argc, char** argv) {
  rodarBench(argc, argv, preparar);
  fmt::print("checagens de 300 itens: {:.1f} ms; nlohmann-json no \"dados.json\": {:.1f} ms; razão {:.3f} (meta: até 2)\n",
             mediana(tempoChecagem) * 1000, mediana(tempoLeitura) * 1000,
             mediana(tempoChecagem) / mediana(tempoLeitura));
  naTabela("checagens de 300 itens da fila", "nlohmann-json no dados.json", Meta::ate, 2,
           mediana(tempoChecagem) / mediana(tempoLeitura));
  // The error_code form keeps a failed clean-up from throwing once the result is printed.
  std::error_code ec;
  std::filesystem::remove_all(pasta, ec);
  return 0;
}
