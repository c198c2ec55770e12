#pragma once
// The program's window: Microsoft Edge or Google Chrome (Chromium too on Linux) in application
// mode with a profile of its own, never the default browser.
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/http.hpp"

struct Navegador {
  std::string executavel;
  std::string tipo;  // "edge", "chrome", "chromium"; the profile folder is "Perfil-" + tipo
};

// The browser to use; both fields empty when there is none.
Navegador navegador();

// Opens a window on the address with the browser's profile inside the base folder; without a
// browser, or when it does not start, the user is told why and nothing else is opened.
void abrirJanela(const std::string& url, const std::string& base);

// Tells the user that no browser window could be opened; the default browser is never used.
void avisarSemNavegador();

// Watches a started browser: it becomes the tracked one unless another still runs.
void janelaAcompanhar(pid_t processo);
// Waits for the tracked browser to end (killing it after 20 s) and opens a new window.
void janelaReabrir();
// Asks every window of the program to close, at exit.
void janelasFechar(const std::string& base);

// The browser processes of the program: the tracked one and those running its profiles.
std::set<pid_t> pidsDoTavik(const std::string& base);
// The process running that profile folder; 0 when none does.
pid_t pidDoPerfil(const std::string& perfil);

// One window of the program: a top-level window's handle on Windows, the browser process itself
// on Linux (where closing a window is asking its process to end).
using Janela = std::uintptr_t;
// The program's windows among those of the given processes.
std::vector<Janela> janelasDoTavik(const std::set<pid_t>& ids);

// The browser's command line: an app-mode window on the address, with the program's own profile.
std::vector<std::string> argumentosDoNavegador(const std::string& executavel, const std::string& endereco,
                                               const std::string& perfil);
// Hardware acceleration on and background mode off in the profile's "Local State".
void garantirAceleracao(const std::string& perfil);

// "/sistema/grafico"
void janelaRotas(Roteador& r);
