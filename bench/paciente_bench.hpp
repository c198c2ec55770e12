#pragma once
// The clinic data the benchmarks share: a patient record (a chart with its plan, evolutions and
// record entries), the data document made of many of them, the account folder they live in, and
// the run of the registered benchmarks over them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "bench/medir.hpp"
#include "data/pasta_conta.hpp"

// Patient i of version versao; obs pads it to the size a benchmark wants.
inline std::string pacienteBench(int i, int versao, const std::string& obs) {
  std::string r = fmt::format(
      R"({{"id":"p{:05}","created":{},"nome":"Paciente {} da Silva","tel":"(11) 9{:04}-{:04}","cpf":"{:011}",)"
      R"("versao":{},"obs":"{}","anamnese":{{"queixa":"dor ao mastigar","alergias":"","hipertensao":false}},)"
      R"("plano":{{"itens":[)",
      i, 1700000000000LL + i, i, i % 10000, (i * 7) % 10000, 10000000000LL + i, versao, obs);
  for (int k = 0; k < 3; ++k)
    r += fmt::format(R"({}{{"id":"i{}-{}","proc":"Restauração","dente":"{}","valor":180.50,"status":"concluido"}})",
                     k ? "," : "", i, k, 11 + k);
  r += R"(]},"evol":[)";
  for (int k = 0; k < 6; ++k)
    r += fmt::format(R"({}{{"id":"ev{}-{}","data":"2024-0{}-1{}","texto":"Sessão de acesso e preparo do canal, )"
                     R"(irrigação com hipoclorito 2,5%, medicação intracanal e selamento provisório.","prof":"pr1"}})",
                     k ? "," : "", i, k, 1 + k, k);
  r += R"(],"registro":[)";
  for (int k = 0; k < 8; ++k)
    r += fmt::format(R"({}{{"t":"2024-02-{:02}T10:{:02}","quem":"Dra. Ana","acao":"editou o prontuário","campo":"evol"}})",
                     k ? "," : "", 1 + k, k);
  r += "]}";
  return r;
}

// The obs that makes each of pacientes records about alvo / pacientes bytes.
inline std::string obsBench(int pacientes, std::size_t alvo) {
  return std::string(alvo / pacientes - pacienteBench(pacientes, 0, "").size() - 10, 'x');
}

// The data document of patients 0 .. pacientes - 1, patient i at version versao(i); rev 0 leaves
// the revision out.
template <class V>
std::string documentoBench(int pacientes, V versao, const std::string& obs, int rev = 0) {
  std::string doc = R"({"formato":"tavik-dados",)";
  if (rev) doc += fmt::format(R"("rev":{},)", rev);
  doc += R"("dados":{"patients":{)";
  for (int i = 0; i < pacientes; ++i) {
    if (i) doc += ',';
    doc += fmt::format(R"("p{:05}":)", i) + pacienteBench(i, versao(i), obs);
  }
  return doc + "}}}";
}

// A fresh account folder of the benchmark named after nome, published as the open one.
inline std::string contaBench(const std::string& nome) {
  std::string pasta = pastaDoBench(nome);
  PcEstado e;
  e.modo = 1;
  e.base = e.pasta = e.perfil = pasta;
  pcPublicar(e);
  return pasta;
}

// Runs the registered benchmarks once preparar has made their data.
inline void rodarBench(int& argc, char** argv, void (*preparar)()) {
  benchmark::Initialize(&argc, argv);
  preparar();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
