#include "dictation/voz_rotas.hpp"

#include "dictation/voz.hpp"
#include "dictation/voz_aprende.hpp"
#include "dictation/voz_nativo_vida.hpp"

void vozRotas(Roteador& r) {
  r.registrar("/voz/estado", vozEstadoRota);
  vozConjuntoRotas(r);  // "/voz/baixar", "/voz/arquivo/"
  r.registrar("/voz/correcoes", vozCorrecoesRota);
  vozAprRotas(r);  // "/voz/aprendidas"
  vozNatRotas(r);  // "/voz/nativo/": download, load, release, transcription, measurement; "/voz/amostra"
}
