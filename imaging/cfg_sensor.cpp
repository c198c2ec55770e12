/*
 * Writes and reads the sensor-program settings as JSON, with both writers sharing one template so
 * that plain and ordered records fail with the same sentence.
 */
#include "imaging/cfg_sensor.hpp"

#include "base/falhas.hpp"

namespace {

template <class J>
Resultado<void> gravar(const std::string& caminho, const J& valor) {
  Resultado<void> r = falhaInjetada("gravarCfgSensor") ? falha("falha de teste") : gravarJSON(caminho, valor);
  if (!r)
    return falha("Não consegui guardar a pasta do programa do sensor neste computador (" + r.error().msg +
                 "). Nada foi mudado; tente de novo.");
  return {};
}

}  // namespace

Resultado<void> gravarCfgSensor(const std::string& caminho, const json& valor) { return gravar(caminho, valor); }
Resultado<void> gravarCfgSensor(const std::string& caminho, const ojson& valor) { return gravar(caminho, valor); }

std::string lerPastaSensor(const std::string& caminho) {
  json j;
  // The result of the read is not checked: pasta starts empty and stays so unless the member is
  // found.
  lerJSON(caminho, j);
  std::string pasta;
  membroTolerante(j, "pasta", pasta);
  return pasta;
}
