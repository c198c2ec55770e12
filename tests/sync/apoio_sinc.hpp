#pragma once
// What the sync tests share: the vectors file that the phone client's tests read too, and the
// Python oracles of the canonical form, the part digests and the conflict ids.
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "base/resumo.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio {

inline const nlohmann::json& vetoresSinc() {
  static const nlohmann::json v =
      nlohmann::json::parse(std::ifstream(std::string(TAVIK_FONTES) + "/tests/vetores/sinc/vocabulario.json"));
  return v;
}

// The bytes of a vector's input: "entradaHex" for bytes that are not UTF-8, else "entrada".
inline std::string entradaDoVetor(const nlohmann::json& c) {
  if (!c.contains("entradaHex")) return c.at("entrada").get<std::string>();
  std::string hex = c.at("entradaHex").get<std::string>(), r;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) r += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return r;
}

// Runs the oracle over lines of hexadecimal text; one answer line per input line.
inline std::vector<std::string> oraculoSinc(const std::string& modo, const std::vector<std::string>& linhas) {
  std::string arq = pastaTemporaria("oraculo-sinc") + "/entrada";
  {
    std::ofstream f(arq, std::ios::binary);
    for (const auto& l : linhas) f << l << '\n';
  }
  auto s = rodar({python3(), std::string(TAVIK_FONTES) + "/tests/sync/oraculo.py", modo, arq});
  std::vector<std::string> r;
  size_t ini = 0;
  for (size_t fim; (fim = s.texto.find('\n', ini)) != std::string::npos; ini = fim + 1)
    r.push_back(s.texto.substr(ini, fim - ini));
  return r;
}

// The oracle's canonical text of each input, or "-" when it does not decode.
inline std::vector<std::string> canonicoDoOraculo(const std::vector<std::string>& entradas) {
  std::vector<std::string> hex;
  for (const auto& e : entradas) hex.push_back(hexMinusculo(e));
  auto r = oraculoSinc("canonico", hex);
  for (auto& l : r) {
    if (l == "-") continue;
    std::string b;
    for (size_t i = 0; i + 1 < l.size(); i += 2) b += char(std::stoi(l.substr(i, 2), nullptr, 16));
    l = b;
  }
  return r;
}

// The conflict id as python's hashlib computes it.
inline std::string idConflitoDoPython(const std::string& chave, const std::string& caminho, const std::string& marca) {
  const char* script =
      "import hashlib,sys\n"
      "b=lambda s: bytes.fromhex(s)\n"
      "print('cf-'+hashlib.sha256(b(sys.argv[1])+b'\\0'+b(sys.argv[2])+b'\\0'+b(sys.argv[3])).hexdigest()[:16])";
  auto s = rodar({python3(), "-c", script, hexMinusculo(chave), hexMinusculo(caminho), hexMinusculo(marca)});
  return s.texto.substr(0, s.texto.find('\n'));
}

}  // namespace apoio
