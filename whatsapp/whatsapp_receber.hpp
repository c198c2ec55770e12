#pragma once
// Receiving through the vendor's relay: the background task that long-polls the sealed notices,
// opens and processes them, remembers how far it got ("desde") and acknowledges what it has; the
// one-shot fetch of the headless run; and the receive status the settings page shows.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "base/erro.hpp"
#include "base/json.hpp"

struct waConfig;

// The relay seals to another computer of the account; its code identifies it.
inline constexpr const char* waCodigoOutroComputador = "outro-computador";
Erro waErroOutroComputador();

// Whether this computer receives now: a complete own number or the shared number, a hook registered
// at the vendor address in use, and not a station.
bool waRecebendo(const waConfig& c);

struct waPuxada {
  int avisos = 0;  // notices in the relay's answer
  std::optional<Erro> erro;
};
// One poll after c.Desde, its notices opened and processed in order, "desde" raised and the relay
// acknowledged. esperar: long poll.
waPuxada waPuxar(const std::string& pasta, const std::string& token, bool esperar, const waConfig& c);
// The headless run's fetch: at most 10 short polls, until an error or an empty answer.
void waPuxarUmaVez(const std::string& pasta);
// waProcessar under the panic guard; false when the notice must come again.
bool waProcessarSeguro(const std::string& pasta, std::string_view texto, const waConfig& c);

// One cycle of the receive task, its wait included; the task runs it until st stops.
void waLoopVolta(const std::string& pasta, std::stop_token st);
void waLoop(const std::string& pasta, std::stop_token st);
// Starts the task, once per process.
void waIniciarRecebimento(const std::string& pasta);
// Ends the task's current or next wait; never blocks.
void waReceberAcordar();

// The status: the last poll's error text (empty after a good one) and the time of the last answer
// that held a notice (null before any).
std::string waErroReceber();
json waUltimoAviso();
