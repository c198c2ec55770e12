#include "imaging/aviso_tela.hpp"

namespace {
// No overlay window here (nor a screen layer that would ask for one): requests are dropped.
class SemJanela final : public AvisoJanela {
 public:
  bool criar() override { return false; }
  void mostrar(const AvisoPedido&) override {}
  void esconder() override {}
  void bombear() override {}
  AvisoRet telaVirtual() override { return {}; }
};
}  // namespace

std::unique_ptr<AvisoJanela> avisoJanelaDoSistema() { return std::make_unique<SemJanela>(); }
