#pragma once
// NanoPix's click automation: where to click (taught once by the user, or the factory positions
// the user confirms), the patient's selection by clicks under the input lock, the five teaching
// steps, and the "/sensor/nanopix/" routes of the configuration.
#include <mutex>
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "imaging/nanopix_rotulos.hpp"
#include "imaging/nanopix_tela.hpp"

// "nanopix-cliques.json".
struct NpCliquesCfg {
  std::vector<NpPonto> pontos;  // the five points, in the order of the steps, client coordinates
  int larg = 0, alt = 0;        // client size when taught
  std::string em;               // "2026-10-29 17:42"
  int dpi = 0;
  bool padrao = false;     // the factory positions, confirmed by the user
  bool desligado = false;  // no automation
  std::vector<NpRecorte> recortes;  // "Paciente" before, "Pesquisar", "Capturar", "Paciente" after
  bool imagemOk = false;   // the user confirmed a run guided by the labels
  bool semImagem = false;  // the user said it went wrong: labels are not searched any more
};

constexpr int npNumPassos = 5;

ojson npCfgJson(const NpCliquesCfg& c);
std::string arqNpCliques();
// The file's configuration when valid (readable, not switched off, five points in range).
std::optional<NpCliquesCfg> lerNpCliques();
// The file says "desligado".
bool npDesligado();
// The factory positions, for NanoPix maximised on a 2560 × 1334 client area at 144 DPI. They ship
// without label pictures, which can only be cut from NanoPix's own screen.
NpCliquesCfg npCfgFabrica();
struct NpCfgEmUso {
  NpCliquesCfg cfg;
  bool fabricaAguardando = false;  // the factory positions wait for the user's confirmation
  bool ok = false;                 // a configuration is in use
};
NpCfgEmUso npCfgEmUso();
// The state object of the routes.
ojson npEstado();

// The NanoPix record number of a patient: the linked NanoPix id's, else the one patient whose
// name (either order) compares equal; "" when none or several.
std::string npFichaPara(const std::string& numero, const std::string& nome);
struct npIndice;
std::string npFichaDe(const npIndice& ind, const std::string& numero, const std::string& nome);

// Teaching steps and automations never overlap: both take it by try-lock only.
std::mutex& npCliquesTrava();

// NanoPix's window with a size, waiting up to prazo (a minimised one is brought forward).
Resultado<NpJanelaVista> npAcharJanela(NpTela& tela, relogio::Instante prazo);
// A picture of the window reduced to 72 DPI, and the factor of that reduction.
struct NpCapturaTrab {
  NpReduzida img;
  double escala = 0;
};
std::optional<NpCapturaTrab> npCapturaTrab(NpTela& tela, NpJanela janela);
// The four label pictures of a teaching (screenshots 0, 2 and 4 of the steps); empty when one is
// missing or cannot be cut.
std::vector<NpRecorte> npRecortesDoEnsino(const std::vector<NpPonto>& pontos, int dpi,
                                          const std::vector<std::optional<ImagemCinza>>& capturas);
// Selects the patient with the record number in NanoPix and opens its capture screen; true when
// the clicks were placed from the labels found on screen. The caller holds npCliquesTrava. On
// success the input lock stays on with the ready text; on failure it is released first.
Resultado<bool> npIrParaCapturar(NpTela* tela, const std::string& ficha, bool recemAberto, const NpCliquesCfg& cfg);

void nanopixCliquesRotas(Roteador& r);
