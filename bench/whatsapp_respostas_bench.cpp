// One received text read as a possible answer (pending confirmations, post-visit follow-ups,
// opt-out words) on a clinic of 20,000 patients and 200,000 message-log records, as a ratio
// against decoding every log record once with nlohmann-json in the same run. Goal: at most 0.25.
// Replies run one after another under the notice lock: a burst after a confirmation round must
// not take minutes.
// Build and run: ninja -C <build> bench_whatsapp_respostas && <build>/bench_whatsapp_respostas
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "base/json.hpp"
#include "base/relogio.hpp"
#include "bench/medir.hpp"
#include "bench/paciente_bench.hpp"
#include "data/dados.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_respostas.hpp"

namespace {
std::string pasta, remetente;
std::vector<double> tempoResposta, tempoDecodificar;

std::string tel(int i) { return fmt::format("55119{:08}", 10000000 + i * 37 % 89999999); }

void preparar() {
  pasta = contaBench("bench-whatsapp-respostas");
  DataHora h = agora();
  std::string hoje = fmt::format("{:04}-{:02}-{:02}", h.ano, h.mes, h.dia);
  std::string emHoje = fmt::format("{}T{:02}:{:02}:00", hoje, h.hora, h.minuto);
  // the follow-ups went out days ago: the text is read against everything and changes nothing, so
  // what is measured is the reading, not the save of the data file that an applied answer costs
  std::string emAntes = fmt::format("{:04}-{:02}-01T08:00:00", h.mes == 1 ? h.ano - 1 : h.ano, h.mes == 1 ? 12 : h.mes - 1);
  std::mt19937 g(7);
  std::string d = R"({"formato":"tavik-dados","versao":1,"rev":1,"dados":{"patients":{)";
  for (int i = 0; i < 20000; ++i)
    d += fmt::format(R"({}"p{}":{{"nome":"Paciente {}","tel":"{}","nasc":"1980-01-01"}})", i ? "," : "", i, i, tel(i));
  d += R"(},"appts":{)";
  for (int i = 0; i < 20000; ++i)
    d += fmt::format(R"({}"a{}":{{"pid":"p{}","date":"{}","time":"10:00","status":"agendado"}})", i ? "," : "", i, i,
                     hoje);
  d += R"(},"wa":{)";
  static const char* tipos[] = {"confirmacao", "posoperatorio", "texto", "lembrete", "resposta"};
  for (int i = 0; i < 200000; ++i) {
    int p = int(g() % 20000);
    bool sai = g() % 2;
    std::string tipo = tipos[g() % 5];
    d += fmt::format(R"({}"wamid.{:08}":{{"id":"wamid.{:08}","tel":"{}","dir":"{}","tipo":"{}","em":"{}",)"
                     R"("pid":"p{}","appt":"a{}","texto":"Olá, mensagem de número {} da clínica","st":"lida"}})",
                     i ? "," : "", i, i, tel(p), sai ? "out" : "in", sai ? tipo : "text",
                     tipo == "posoperatorio" ? emAntes : emHoje, p, p, i);
  }
  d += "}}}";
  std::ofstream(pasta + "/dados.json", std::ios::binary) << d;
  if (!bancoPronto(*bancoAberto())) std::exit(1);
  remetente = tel(12345);
}

void BM_UmaRespostaDeTexto(benchmark::State& st) {
  waConfig c;
  c.SemResposta = true;
  Banco& b = *bancoAberto();
  int n = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    waResponderMsg({.de = remetente, .id = fmt::format("novo{}", ++n), .tipo = "text", .texto = "talvez amanhã"}, "",
                   c);
    double t = segundosDesde(t0);
    st.SetIterationTime(t);
    tempoResposta.push_back(t);

    std::lock_guard trava(b.trava);
    auto t1 = std::chrono::steady_clock::now();
    size_t objetos = 0;
    for (const auto& [id, bruto] : b.colecoes["wa"])
      if (auto j = jsonDecodificar(bruto); j && j->is_object()) ++objetos;
    tempoDecodificar.push_back(segundosDesde(t1));
    benchmark::DoNotOptimize(objetos);
  }
  st.counters["razao"] = mediana(tempoResposta) / mediana(tempoDecodificar);
}
BENCHMARK(BM_UmaRespostaDeTexto)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
}  // namespace

int main(int argc, char** argv) {
  rodarBench(argc, argv, preparar);
  fmt::print("uma resposta de texto: {:.1f} ms; nlohmann-json em todo registro \"wa\": {:.1f} ms; razão {:.3f} (meta: até "
             "0,25)\n",
             mediana(tempoResposta) * 1000, mediana(tempoDecodificar) * 1000,
             mediana(tempoResposta) / mediana(tempoDecodificar));
  naTabela("uma resposta de texto", "nlohmann-json em todo registro wa", Meta::ate, 0.25,
           mediana(tempoResposta) / mediana(tempoDecodificar));
  std::error_code ec;
  std::filesystem::remove_all(pasta, ec);
  return 0;
}
