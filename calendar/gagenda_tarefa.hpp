#pragma once
// The push task and what lets the calendar work notice and survive changes made under it: the
// wake-up of the push, the calendar generation with its cancellation context, the pass lock, the
// folder generation and the folder-change hook.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "base/trava_ordenada.hpp"

// Every interruption adds 1; a pass that sees it change records nothing more.
extern std::atomic<uint64_t> gaGeracao;
// Every folder change adds 1; the sign-in return compares it.
extern std::atomic<uint64_t> gaGeracaoPasta;
// Held for a whole pass, by the folder-change hook and by the routes that change bindings; taken
// before gaArquivoTrava, sincTrava and bancoTrava.
extern TravaOrdenada gaPassadaTrava;
// The pause between a wake-up and the pass it brings.
inline constexpr std::chrono::seconds gaEsperaAcordar{3};

// Asks the push task for a pass soon; never blocks, and a pending wake-up absorbs new ones.
void gaPassadaAcordar();
// The token every Google and vendor call of the calendar passes is made with.
std::stop_token gaContexto();
// Adds 1 to gaGeracao, cancels the calendar context and installs a fresh one; never waits.
void gaInterromper();
// The folder pasta is being left: stops the calendar work in it, forgets what belongs to it and,
// with apagarAcesso, deletes its stored Google access.
void gaAoTrocarPasta(const std::string& pasta, bool apagarAcesso);

struct gaResultado {
  bool mais = false;     // work is left: the next pass comes soon
  bool esperar = false;  // Google or the service asked to wait
};
// One push pass. A station releases its bindings and deletes its stored access; nothing is pushed
// from it.
gaResultado gaPassada();
// One pass under the task guard: a panic is logged and reported and gives (false, false).
gaResultado gaVolta(const std::function<gaResultado()>& passada = gaPassada);

// How the push task waits: for d, or until a wake-up when acordavel; true when woken.
using gaEsperarFn = std::function<bool(std::chrono::milliseconds d, bool acordavel, std::stop_token st)>;
// The wait on the program's clock and the push's wake-up.
bool gaEsperarDeVerdade(std::chrono::milliseconds d, bool acordavel, std::stop_token st);
// The push task's loop until st stops: wait (15 min, 1 s after "mais", 120 s after "esperar";
// a wake-up cuts any of them short), pause gaEsperaAcordar after a wake-up, run the pass.
void gaLaco(std::stop_token st, const std::function<gaResultado()>& volta, const gaEsperarFn& esperar);
// Starts the push task in the program's background tasks; once per process.
void gaIniciar();
