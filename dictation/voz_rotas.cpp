#include "dictation/voz_rotas.hpp"

#include "dictation/voz.hpp"
#include "dictation/voz_aprende.hpp"

void vozRotas(Roteador& r) {
  vozConjuntoRotas(r);  // "/voz/baixar", "/voz/arquivo/"
  r.registrar("/voz/correcoes", vozCorrecoesRota);
  vozAprRotas(r);  // "/voz/aprendidas"
}
