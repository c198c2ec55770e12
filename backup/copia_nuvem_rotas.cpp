#include "backup/copia_nuvem_rotas.hpp"

#include "backup/copia_nuvem_comparar.hpp"
#include "backup/senha_seguranca.hpp"

void copiaNuvemRotas(Roteador& r) {
  r.registrar("/copias/senha-nova/conferir", senhaNovaConferirRota);
  r.registrar("/sistema/nuvem/comparar", cnCompararRota);
}
