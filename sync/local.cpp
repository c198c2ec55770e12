#include "sync/local.hpp"

#include "sync/sinc_estado.hpp"

Resultado<int64_t> aplicarMudancasLocaisTravadoDe(Banco& b, const std::vector<Mudanca>& mudancas, int64_t salvoEm,
                                                  const std::string& origem) {
  auto rev = aplicarMudancasDe(b, mudancas, salvoEm, origem);
  if (!rev) return rev;
  scCarregar();
  if (scLigadaTravado()) scAcordar.acordar();
  return rev;
}
