#pragma once
// The program's window: Chromium, Google Chrome or Microsoft Edge in application mode with a
// profile of its own. Browser processes stand in for windows: a profile's lock names the
// process that owns it, and closing a window is asking that process to end.
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "base/http.hpp"

struct Navegador {
  std::string executavel;
  std::string tipo;  // "edge", "chrome", "chromium"; the profile folder is "Perfil-" + tipo
};

// The first browser found on the PATH, or the launcher "TAVIK_NAVEGADOR" of a development
// build; both fields empty when there is none.
Navegador navegador();

// Opens a window on the address with the browser's profile inside the base folder. The
// address never goes on the command line (other users can read it): the browser is started
// on a 0600 page in the base folder that forwards to it.
void abrirJanela(const std::string& url, const std::string& base);

// Watches a started browser: it becomes the tracked one unless another still runs.
void janelaAcompanhar(pid_t processo);
// Waits for the tracked browser to end (killing it after 20 s) and opens a new window.
void janelaReabrir();
// Asks every browser of the program to close, at exit.
void janelasFechar(const std::string& base);

std::set<pid_t> pidsDoTavik(const std::string& base);
// The process holding the profile's lock, when it runs this profile; 0 otherwise.
pid_t pidDoPerfil(const std::string& perfil);
// The processes of the set that still run.
std::vector<pid_t> janelasDoTavik(const std::set<pid_t>& ids);

// Hardware acceleration on and background mode off in the profile's "Local State".
void garantirAceleracao(const std::string& perfil);

// "/sistema/grafico"
void janelaRotas(Roteador& r);
