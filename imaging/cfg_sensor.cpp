#include "imaging/cfg_sensor.hpp"

#include "base/falhas.hpp"

Resultado<void> gravarCfgSensor(const std::string& caminho, const json& valor) {
  Resultado<void> r = falhaInjetada("gravarCfgSensor") ? falha("falha de teste") : gravarJSON(caminho, valor);
  if (!r)
    return falha("Não consegui guardar a pasta do programa do sensor neste computador (" + r.error().msg +
                 "). Nada foi mudado; tente de novo.");
  return {};
}
