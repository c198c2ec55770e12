#include "dictation/voz_rotas.hpp"

#include "dictation/voz_aprende.hpp"

void vozRotas(Roteador& r) {
  r.registrar("/voz/correcoes", vozCorrecoesRota);
  vozAprRotas(r);  // "/voz/aprendidas"
}
