#pragma once
// Opening the acquisition program on a patient: SOPRO Imaging and Planmeca Romexis with
// command-line arguments, VDDS programs with a patient file, NanoPix by its click automation;
// every program started with an argument vector (no shell) in its own folder.
// "/sensor/abrir", "/sensor/tavik-frente", "/sensor/programa-frente", "/sensor/sopro-ligar".
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "imaging/ponte_sensor.hpp"

struct PsPac {
  std::string id, nome, nasc, sexo;
};

// The stable nine-digit number of a record id (900000000 to 999999999).
std::string psNumeroDerivado(const std::string& id);
struct PsNumero {
  std::string numero, aviso;
};
PsNumero psNumeroSopro(const PsPac& pac, const std::string& numero);
// "vdds-paciente.ini" written for the program; its path.
Resultado<std::string> psArquivoVDDS(const PsPac& pac, const PsProg& prog);
struct PsArgs {
  std::vector<std::string> args;
  std::string numero, aviso;
};
PsArgs psArgumentos(const PsPac& pac, const PsProg& prog, const std::string& numero);
// Starts the program in its folder without waiting; a background task reaps it.
Resultado<void> psExecutar(const std::string& exe, const std::vector<std::string>& args);
// A process whose executable has the program's file name (case-blind) runs.
bool psRodando(const std::string& exe);

void psAbrirRota(Pedido& p, Resposta& r);
void psTavikFrenteRota(Pedido& p, Resposta& r);
void psProgramaFrenteRota(Pedido& p, Resposta& r);
void psSoproLigarRota(Pedido& p, Resposta& r);
