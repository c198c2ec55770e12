#include "imaging/cfg_sensor.hpp"

Resultado<void> gravarCfgSensor(const std::string& caminho, const json& valor) {
  auto r = gravarJSON(caminho, valor);
  if (!r)
    return falha("Não consegui guardar a pasta do programa do sensor neste computador (" + r.error().msg +
                 "). Nada foi mudado; tente de novo.");
  return {};
}
