#include "cloud/nuvem_laco.hpp"

#include <optional>

#include "cloud/atualizacao.hpp"
#include "cloud/conta_revalidar.hpp"
#include "cloud/conta_saidas.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/relatorios_enviar.hpp"
#include "cloud/uso.hpp"
#include "base/despertador.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "plataforma/recuperar.hpp"
#include "base/tarefas.hpp"

namespace {
// The interval is read on the program's clock, which tests set; a clock set back starts it again.
void passada(std::optional<relogio::Instante>& revalidou) {
  auto agora = relogio::agoraSistema();
  if (!revalidou || agora < *revalidou || agora - *revalidou >= nuvemTempos().revalidar) {
    revalidou = agora;
    if (auto r = contaRevalidar(); !r) logar("conta: revalidação: {}", r.error().msg);
    atualizacaoVerificar();
  }
  relatoriosEnviar();
  usoEnviar();
}
}  // namespace

NuvemTempos& nuvemTempos() {
  static NuvemTempos t;
  return t;
}

std::jthread nuvemIniciar() {
  if (nuvemServidor().empty()) return {};
  contaSaidasInsistir();
  return std::jthread([](std::stop_token st) {
    Despertador pausa;  // only the stop wakes it
    pausa.esperar(nuvemTempos().primeira, st);
    std::optional<relogio::Instante> revalidou;
    while (!st.stop_requested()) {
      // a crash in one pass is reported; the loop keeps its rhythm
      recuperarTarefa("nuvem", [&] { passada(revalidou); });
      pausa.esperar(nuvemTempos().cada, st);
    }
  });
}
