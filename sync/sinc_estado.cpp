#include "sync/sinc_estado.hpp"

#include <filesystem>
#include <optional>

#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "base/json.hpp"
#include "base/trava_ordenada.hpp"

TravaOrdenada sincTrava{posto::sinc, "sincTrava"};
Despertador scAcordar;
ScEstado scEstado;

namespace {
std::optional<std::string> carregadaPara;  // the data folder scEstado belongs to
}  // namespace

std::string arqScEstado() { return (std::filesystem::path(pastaDados()) / "Nuvem" / "sinc.json").string(); }

void scCarregar() {
  std::string pasta = pastaDados();
  if (carregadaPara == pasta) return;
  json j = json::object();
  lerJSON(arqScEstado(), j);
  scEstado = {};
  if (j.is_object()) membroTolerante(j, "ligada", scEstado.ligada);
  carregadaPara = pasta;
}

void scEsquecer() {
  std::lock_guard g(sincTrava);
  carregadaPara.reset();
  scEstado = {};
}

bool scLigadaTravado() { return scEstado.ligada && !(gancho::papel && gancho::papel() == "estacao"); }

bool scLigada() {
  std::lock_guard g(sincTrava);
  scCarregar();
  return scLigadaTravado();
}
