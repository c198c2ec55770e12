// The calendar pass's agenda copy and the desired events of 5 professionals over 100,000
// appointments, as a ratio against nlohmann-json parsing the same "appts" collection in the same
// run: a pass follows every save by 3 s, so it should cost about one parse.
// Build and run: ninja -C <build> bench_gagenda && <build>/bench_gagenda
#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/medir.hpp"
#include "calendar/gagenda_desejado.hpp"

namespace {
// Builds the team and the appointments once, as JSON text keyed by id, and times passes over that
// same constant data. The parse reference reads the appointments joined into a single object. Each
// timed lambda returns seconds, and medianaDe keeps the middle of seven runs.
constexpr int consultas = 100000;
const char* profs[] = {"pr1", "pr2", "pr3", "pr4", "pr5"};

std::map<std::string, Colecao> dados() {
  std::map<std::string, Colecao> d;
  const auto hoje = relogio::agoraSistema();
  nlohmann::json lista = nlohmann::json::array();
  for (const char* p : profs) lista.push_back({{"id", p}, {"nome", p}});
  d["config"]["equipe"] = nlohmann::json{{"id", "equipe"}, {"lista", lista}}.dump();
  // The fields follow from i, so runs differ only in the current day: offsets go from -100 to 399
  // days around it. Both 500 and 10 are multiples of 5, so all appointments of one date share a
  // professional and all the cancelled ones fall to pr1.
  for (int i = 0; i < consultas; ++i) {
    nlohmann::json a = {{"id", fmt::format("a{:06}", i)},
                        {"date", gaDiaLocal(hoje, i % 500 - 100)},
                        {"time", fmt::format("{:02}:{:02}", 7 + i % 12, i % 4 * 15)},
                        {"dur", i % 3 ? nlohmann::json(30) : nlohmann::json("45")},
                        {"prof", profs[i % 5]},
                        {"pid", fmt::format("p{:05}", i % 20000)},
                        {"proc", "Limpeza e profilaxia"},
                        {"status", i % 10 ? "agendado" : "cancelado"},
                        {"obs", "paciente prefere manhã; lembrar de confirmar na véspera"}};
    d["appts"][a["id"]] = a.dump();
  }
  return d;
}
}  // namespace

int main() {
  const auto d = dados();
  std::string colecao = "{";
  // Ids are only letters and digits, so they need no escaping; the size test leaves the comma out
  // before the first entry.
  for (const auto& [id, r] : d.at("appts")) colecao += (colecao.size() > 1 ? ",\"" : "\"") + id + "\":" + r;
  colecao += "}";
  size_t eventos = 0;
  auto fotoEDesejado = [&] {
    auto t0 = std::chrono::steady_clock::now();
    gaFoto f = gaFotoDe(d, false);
    // Reset on each run, so the printed count is one pass's and not the sum of seven.
    eventos = 0;
    // One copy serves all five professionals, as its cost is counted once per pass.
    for (const char* p : profs) eventos += gaDesejado(f, "conta", p, "proc", relogio::agoraSistema()).size();
    return segundosDesde(t0);
  };
  auto analisar = [&] {
    auto t0 = std::chrono::steady_clock::now();
    auto j = nlohmann::json::parse(colecao);
    if (j.size() != size_t(consultas)) std::exit(1);
    // The elapsed time is computed before j is destroyed, so freeing the parsed tree isn't
    // counted.
    return segundosDesde(t0);
  };
  double nosso = medianaDe(fotoEDesejado, 7), parse = medianaDe(analisar, 7);
  double so = medianaDe([&] {
    auto t0 = std::chrono::steady_clock::now();
    (void)gaFotoDe(d, false);
    return segundosDesde(t0);
  }, 7);
  fmt::print("só gaFotoDe: {:.1f} ms\n", so * 1000);
  fmt::print("gaFotoDe + gaDesejado (5 profissionais, {} horários, {} eventos): {:.1f} ms; nlohmann parse: {:.1f} ms; "
             "razão {:.2f} (meta: até 1,5)\n",
             consultas, eventos, nosso * 1000, parse * 1000, nosso / parse);
  naTabela("gaFotoDe + gaDesejado", "nlohmann parse", Meta::ate, 1.5, nosso / parse);
  return 0;
}
