#pragma once
// The busy times of each professional's Google account, kept in the config record
// "gagendaOcupado" so that every computer and phone of the account sees them. A computer writes
// only the entries of the professionals it serves (itself, or the vendor's service with the
// binding's key), so that computers never overwrite each other's entries.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "base/relogio.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_config.hpp"
#include "calendar/gagenda_freebusy.hpp"
#include "calendar/gagenda_google.hpp"

struct gaOcupProf {
  std::string em, de, ate, g;
  std::vector<gaIntervalo> ivs;
};
struct gaOcupReg {
  std::string id;
  std::map<std::string, gaOcupProf> porProf;
};
// Gets the record and the professional's binding (empty when it has none); true when it changed
// the record.
using gaOcupMudanca = std::function<bool(gaOcupReg&, const gaNaConfig&)>;

// Pacing: true when the professional is due (290 s normal, 60 s forced, independent tables), and
// then the time is taken before the query.
bool gaOcupHora(const std::string& prof, bool forcado);
// Empties both tables: the first pass after a folder change asks everyone.
void gaOcupEsquecer();

// The change that stores an entry (empty key: local mode) and the one that removes it.
gaOcupMudanca gaOcupGravar(const std::string& prof, const std::string& chave, gaOcupProf novo);
gaOcupMudanca gaOcupTirar(const std::string& prof, bool soSemDono = false);
// Applies one change under sincTrava when the generation and the folder are still the captured
// ones.
void gaOcupMexer(uint64_t geracao, const std::string& pasta, const std::string& prof, const gaOcupMudanca& mudar);
// The stored record; an empty one when absent or when the data cannot be loaded.
gaOcupReg gaOcupLer();

void gaOcupProfLocal(std::stop_token ctx, uint64_t geracao, const std::string& pasta, const std::string& contaID,
                     const std::string& prof, const gaProf& b, bool forcado);
void gaOcupProfServico(std::stop_token ctx, uint64_t geracao, const std::string& pasta,
                       const std::string& contaID, const std::string& prof, const std::string& chave,
                       const std::string& gconta, const std::string& fuso, bool forcado);
// One busy pass over all professionals, under gaPassadaTrava and the task guard.
void gaOcupVolta(bool forcado);
// Asks for a forced pass; never blocks, one wake-up pending at most.
void gaOcupAcordar();
// The busy task (300 s ticker, no pass at start); once per process.
void gaOcupIniciar();
