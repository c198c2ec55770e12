// "/api/ia/" and "/api/instagram/": this service runs no model and holds no Instagram link, so
// every call is refused in plain words (the program's relays show the text as it comes).
#include "service/grupos.hpp"

Resultado<void> rotasSemIA(Servico& s) {
  s.rota("/api/ia/", [](Chamada& c) { c.erro(503, "A IA na nuvem não está disponível neste serviço."); });
  s.rota("/api/instagram/",
         [](Chamada& c) { c.erro(503, "A publicação no Instagram não está disponível neste serviço."); });
  return {};
}
