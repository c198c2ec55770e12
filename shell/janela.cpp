// What both systems share: the refusal without a browser, the browser's command line, the
// profile's settings file and "/sistema/grafico".
#include "shell/janela.hpp"

#include "base/arquivo.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/resposta.hpp"
#include "plataforma/avisar.hpp"

namespace {
const char* paginaDoEdge = "https://www.microsoft.com/pt-br/edge/download";
}  // namespace

void avisarSemNavegador() {
  avisar(std::string("O Tavik abre numa janela do Microsoft Edge (que vem no Windows) ou do Google "
                     "Chrome, e não consegui abrir nenhum dos dois neste computador.\n\nInstale ou "
                     "repare o Microsoft Edge (Configurações do Windows → Aplicativos → Microsoft "
                     "Edge → Modificar → Reparar, ou ") +
         paginaDoEdge + ") e abra o Tavik de novo.\n\nPor segurança, o Tavik não abre no navegador padrão.");
}

std::vector<std::string> argumentosDoNavegador(const std::string& executavel, const std::string& endereco,
                                               const std::string& perfil) {
  // The executable comes first because the list is the whole command line. On Linux pidDoPerfil
  // searches a process's command line for exactly "--user-data-dir=" plus the folder, ended by a
  // NUL, so that switch must stay one argument and keep this spelling.
  return {executavel, "--app=" + endereco, "--user-data-dir=" + perfil, "--no-first-run",
          "--no-default-browser-check", "--window-size=1440,900", "--lang=pt-BR",
          "--disable-features=Translate,msEdgeSidebarV2", "--disable-extensions", "--disable-sync",
          "--ignore-gpu-blocklist", "--force_high_performance_gpu"};
}

// Called before the browser starts, so the new process reads the adjusted file. A profile with no
// readable "Local State" yet is left alone; nothing is created for it.
void garantirAceleracao(const std::string& perfil) {
  std::string arq = perfil + "/Local State";
  auto v = lerJSONValor(arq);
  if (!v || !v->is_object()) return;
  bool mudouAlgo = false;
  auto hw = v->find("hardware_acceleration_mode");
  if (hw != v->end() && hw->is_object()) {
    auto en = hw->find("enabled");
    // Only an explicit false is turned round; an absent or oddly typed member stays as it is.
    if (en != hw->end() && en->is_boolean() && !en->get<bool>()) {
      *en = true;
      mudouAlgo = true;
    }
  }
  // The index operator adds a null member when the name is missing, and the object test below then
  // replaces it.
  auto& bg = (*v)["background_mode"];
  auto en = bg.is_object() ? bg.find("enabled") : bg.end();
  // Anything but an explicit false is rewritten: {} becomes {"background_mode":{"enabled":false}},
  // while a file already holding that false is not written again.
  if (!bg.is_object() || en == bg.end() || !en->is_boolean() || en->get<bool>()) {
    if (!bg.is_object()) bg = json::object();
    bg["enabled"] = false;
    mudouAlgo = true;
  }
  if (!mudouAlgo) return;
  // The replace handler keeps dump from throwing on invalid UTF-8. A failed write is not reported,
  // and the caller goes on to open the window.
  if (!escreverAtomico(arq, v->dump(-1, ' ', false, json::error_handler_t::replace))) return;
  logar("janela: perfil do navegador ajustado (aceleração gráfica ligada, sem segundo plano)");
}

void janelaRotas(Roteador& r) {
  r.registrar("/sistema/grafico", [](Pedido& p, Resposta& res) {
    if (p.metodo() == "POST") {
      auto v = jsonDecodificar(p.inicioDoCorpo(1024));
      std::string grafico;
      bool reabrir = false;
      bool valido = v && v->is_object() && membro(*v, "grafico", grafico) && membro(*v, "reabrir", reabrir);
      if (!valido || (grafico != "" && grafico != "gl")) return textoResp(res, 400, "pedido inválido");
      logar("janela: modo gráfico \"{}\" (reabrir {})", grafico, reabrir);
      // This only queues a background task, so the reply below does not wait for the browser to
      // end.
      if (reabrir) janelaReabrir();
    }
    jsonResp(res, 200, json{{"grafico", ""}});
  });
}
