// The message log of 200 automatic sends on a clinic of 5,000 patients and 20,000 log records, with
// sync on: each record saved as it comes against the records of the round gathered and saved once.
// Prints how many times "dados.json" was written (each save replaces the file: a new inode) and
// the time of each. Goal: one write for the round.
// Build and run: ninja -C <build> bench_wa_lote && <build>/bench_wa_lote
#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench/medir.hpp"
#include "data/dados.hpp"
#include "data/pasta_conta.hpp"
#include "whatsapp/whatsapp_registro.hpp"

namespace {
std::string pasta;

ino_t inode() {
  struct stat st{};
  return ::stat((pasta + "/dados.json").c_str(), &st) == 0 ? st.st_ino : 0;
}

void preparar() {
  pasta = pastaDoBench("bench-wa-lote");
  PcEstado e;
  e.modo = 1;
  e.base = e.pasta = e.perfil = pasta;
  pcPublicar(e);
  std::filesystem::create_directories(pasta + "/Nuvem");
  std::ofstream(pasta + "/Nuvem/computador.id") << "BenchDesteComputador0001\n";
  std::ofstream(pasta + "/Nuvem/sinc.json") << R"({"ligada": true})";
  std::string d = R"({"formato":"tavik-dados","versao":1,"rev":1,"dados":{"patients":{)";
  for (int i = 0; i < 5000; ++i)
    d += fmt::format(R"({}"p{}":{{"nome":"Paciente {}","tel":"5511{:09}"}})", i ? "," : "", i, i, 900000000 + i);
  d += R"(},"wa":{)";
  for (int i = 0; i < 20000; ++i)
    d += fmt::format(R"({}"wamid.{:08}":{{"id":"wamid.{:08}","tel":"5511{:09}","dir":"out","tipo":"confirmacao",)"
                     R"("em":"2026-03-09T08:00:00","texto":"Olá, confirme a sua consulta","st":"lida"}})",
                     i ? "," : "", i, i, 900000000 + i % 5000);
  d += "}}}";
  std::ofstream(pasta + "/dados.json", std::ios::binary) << d;
  if (!bancoPronto(*bancoAberto())) std::exit(1);
}

// Writes of the data file and seconds for the log records of 200 sends.
std::pair<int, double> rodada(const std::string& prefixo, bool reunir) {
  int escritas = 0;
  ino_t antes = inode();
  auto contar = [&] {
    if (ino_t agora = inode(); agora != antes) ++escritas, antes = agora;
  };
  auto t0 = std::chrono::steady_clock::now();
  {
    std::optional<waLote> lote;
    if (reunir) lote.emplace();
    for (int i = 0; i < 200; ++i) {
      waRegistrar(fmt::format("{}{:03}", prefixo, i), {{"tel", fmt::format("5511{:09}", 900000000 + i)},
                                                      {"dir", "out"}, {"tipo", "confirmacao"}, {"st", "enviada"},
                                                      {"texto", "Olá, confirme a sua consulta"}});
      contar();
    }
  }
  contar();
  return {escritas, segundosDesde(t0)};
}
}  // namespace

int main() {
  preparar();
  auto [uma, tUma] = rodada("wamid.cada.", false);
  auto [lote, tLote] = rodada("wamid.lote.", true);
  fmt::print("200 envios, cada registro gravado: {} escritas de dados.json em {:.2f} s\n", uma, tUma);
  fmt::print("200 envios, registros da rodada reunidos: {} escrita(s) de dados.json em {:.2f} s (meta: 1)\n", lote,
             tLote);
  naTabela("escritas de dados.json numa rodada de 200 envios", "uma escrita", Meta::ate, 1, double(lote));
  return 0;
}
