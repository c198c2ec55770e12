#pragma once
// The patient record the benchmarks share: a chart with its plan, evolutions and record entries.
#include <fmt/format.h>

#include <string>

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
