#include "network/rede_rotas.hpp"

#include "cloud/nuvem.hpp"
#include "base/resposta.hpp"
#include "sync/sinc_estado.hpp"

void redeRotas(Roteador& r) {
  r.registrar("/rede/estado", [](Pedido&, Resposta& res) {
    jsonResp(res, 200, ojson{{"papel", ""}, {"nome", nomeAparelho()}, {"sinc", scLigada()}});
  });
}
