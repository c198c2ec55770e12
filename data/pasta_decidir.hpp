#pragma once
// Deciding which data folder is open, opening it at start-up, after a sign-in and after a
// sign-out, and switching it in the order that tells every folder-bound subsystem. Decisions
// that may move data are serialised between processes by "Contas/.trava".
#include <cstdint>
#include <functional>
#include <string>

#include "data/pasta_conta.hpp"
#include "base/erro.hpp"

// "Contas/.trava" of the base folder, taken for a decision that may move data: the file holds the
// process id and the kernel's lock (flock) on it, which ends with the process. presa is false when
// another live Tavik kept it for about 20 s: the decision then moves and marks nothing. soltar
// removes the file while it is still this process's, then lets the lock go.
struct PcTrava {
  std::function<void()> soltar;
  bool presa = false;
};
PcTrava pcTravar(const std::string& base);

// The decision for the base folder. travar: take ".trava" and allow data to move; tentarSinc:
// allow the clue that asks the vendor's service.
PcEstado pcDecidir(const std::string& base, bool travar, bool tentarSinc);
// Publishes a state and runs the switch steps.
void pcAplicar(PcEstado novo);
// pcAplicar, then the start-up's aoAbrirConta.
void pcAbrirNaHora(PcEstado novo);

// Start-up: pcDecidir(base, travar, travar) and pcAplicar of the result.
void contaPastaIniciar(const std::string& base, bool travar);

// What a sign-in does to the folder: acao "reiniciar", "abrir", "pergunta" (with the patient
// count) or empty.
struct PcAposEntrar {
  std::string acao;
  int64_t pergunta = 0;
};
PcAposEntrar contaPastaAposEntrar(const std::string& conta);

// A sign-out: true when the folder was switched to "(sem conta)". renovar: the user's own
// sign-out (a new session secret goes into the folder left).
bool contaPastaFecharTrocando(bool renovar);

// Asks for one restart into the folder of the account now signed in.
void contaPastaReiniciar();
bool pcReiniciando();
// Forgets what this process did to the folders (the account it closed, a restart it asked for):
// the tests play one process life after another in a single process.
void pcNovaVida();

// The refusal of an unconfirmed "yes" to the question on data from before accounts; carried as
// the detail of the Erro (erroComo<errConfirmarAntigos>).
struct errConfirmarAntigos {
  int64_t pacientes = 0;
  std::string oQue;
};
// The user's answer to that question; the result is what contaPastaAposEntrar then did.
Resultado<PcAposEntrar> contaPastaResponder(bool sim, bool confirmado);
// The open account says the data from before accounts is not its own: hand-back at the restart.
Resultado<void> contaPastaDevolver();
