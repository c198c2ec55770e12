/*
 * Answers the page's system requests: opening the backups folder, a fixed ok for the session,
 * quitting, and reading or changing the start with the system. What depends on the platform goes
 * through function hooks in gancho, which may be empty, so each is tested before it is called.
 * Quitting runs in a background task, after the answer has been set.
 */
#include "shell/rotas_sistema.hpp"

#include <chrono>

#include "plataforma/encerrar.hpp"
#include "shell/ganchos.hpp"
#include "base/resposta.hpp"
#include "base/tarefas.hpp"

namespace {
// Only the first 1024 bytes count: they must hold one whole {"on": bool}.
std::optional<bool> lerLigar(Pedido& p) {
  auto v = jsonDecodificar(p.inicioDoCorpo(1024));
  // Only an object with a boolean is taken: {"on": 1} ends in a 400 and is not read as true.
  if (!v || !v->is_object()) return std::nullopt;
  auto on = v->find("on");
  if (on == v->end() || !on->is_boolean()) return std::nullopt;
  return on->get<bool>();
}
}  // namespace

void abrirBackupsRota(Roteador& r) {
  r.registrar("/abrir-backups", [](Pedido&, Resposta& res) {
    if (gancho::pastaBackupsPronta && gancho::abrirPasta) gancho::abrirPasta(gancho::pastaBackupsPronta());
    res.set_content("ok", "text/plain; charset=utf-8");
  });
}

void sistemaRotas(Roteador& r) {
  r.registrar("/sistema/sessao", [](Pedido&, Resposta& res) { jsonResp(res, 200, json{{"ok", true}}); });

  r.registrar("/sistema/sair", [](Pedido& p, Resposta& res) {
    if (p.metodo() != "POST") return textoResp(res, 405, "use POST");
    res.set_content("ok", "text/plain; charset=utf-8");
    // the answer leaves first; a program already closing needs no second push
    emSegundoPlano("sair", [](std::stop_token st) {
      if (dormir(st, std::chrono::milliseconds(300))) encerrarLaco();
    });
  });

  r.registrar("/sistema/inicio", [](Pedido& p, Resposta& res) {
    if (p.metodo() == "POST") {
      auto on = lerLigar(p);
      if (!on) return textoResp(res, 400, "pedido inválido");
      Resultado<void> feito = gancho::definirInicioComSistema
                                  ? gancho::definirInicioComSistema(*on)
                                  : falha("Iniciar com o sistema não existe neste computador.");
      if (!feito) return jsonResp(res, 500, json{{"erro", feito.error().msg}});
    }
    // Read back from the hook rather than echoed, so GET and POST both report the state in force;
    // without a hook it is false.
    bool on = gancho::inicioComSistema && gancho::inicioComSistema();
    jsonResp(res, 200, json{{"on", on}});
  });
}
