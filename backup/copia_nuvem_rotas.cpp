#include "backup/copia_nuvem_rotas.hpp"

#include "backup/copia_nuvem_comparar.hpp"

void copiaNuvemRotas(Roteador& r) {
  r.registrar("/sistema/nuvem/comparar", cnCompararRota);
}
