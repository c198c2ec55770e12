// The test mode's two routes on the cloud service.
#include "service/servico.hpp"
#include "service/teste.hpp"

// Offers the request log and the fault rules through the service's own router, using the same
// operations as the other registrar. A body that corpoJSON refuses is already answered, so the
// handler just returns.
void Testes::registrar(Servico& s) {
  s.rota("/teste/pedidos", [this](Chamada& c) {
    if (c.pedido.metodo() == "DELETE") {
      esquecerPedidos();
      return c.ok(json{{"ok", true}});
    }
    c.ok(pedidos(c.pedido.parametro("caminho")));
  });
  s.rota("/teste/falhas", [this](Chamada& c) {
    if (c.pedido.metodo() == "DELETE") {
      semFalhas();
      return c.ok(json{{"ok", true}});
    }
    auto j = c.corpoJSON(65536);
    if (!j) return;
    if (std::string e = definirFalha(*j); !e.empty()) return c.erro(400, e);
    c.ok(json{{"ok", true}});
  });
}
