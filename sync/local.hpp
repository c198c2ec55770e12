#pragma once
// The entry for local edits of the page, the assistant and the calendar, and the registration
// that turns each applied change into one queued change with new clock marks.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/mudancas.hpp"
#include "sync/metadados.hpp"

// Record key → the record before the change: its text, or "" when it did not exist. A key with
// no entry: the previous value is not known.
using ScAntes = std::map<std::string, std::string>;
// Record key → the part paths that the page's copy did not hold as stored (the empty path for a
// record that does not split): what was pulled or saved after the page read it.
using ScNaoVistos = std::map<std::string, std::set<std::string>>;

// "config" records that belong to this computer alone and never sync.
bool scConfigLocal(std::string_view k, std::string_view id);

// The caller holds sincTrava. Keeps stored conflicts, applies the changes to b with
// aplicarMudancasDe and, when sync is on here, registers them and wakes the sync loop.
// naoVistos: for the page's edits, what its copy lacked of the stored records.
Resultado<int64_t> aplicarMudancasLocaisTravadoDe(Banco& b, const std::vector<Mudanca>& mudancas, int64_t salvoEm,
                                                  const std::string& origem, const ScNaoVistos& naoVistos = {});
// The stored value of each change's record ("" when not stored). Takes b.trava.
ScAntes scLerRegistros(Banco& b, const std::vector<Mudanca>& mudancas);
// A patient's conflicts kept here survive a change that does not carry them.
void scManterConflitos(std::vector<Mudanca>& mudancas, const ScAntes& antes);
// Registers applied changes in the queue and saves the tables; the caller holds sincTrava and
// has loaded the state. The save's result: the changes stay queued in memory either way. A
// change's before-marks claim no part that naoVistos says its editor never saw.
Resultado<void> scRegistrarAntes(const std::vector<Mudanca>& mudancas, const ScAntes& antes,
                                 const ScNaoVistos& naoVistos = {});
ScMud scMudDe(const std::string& k, const std::string& id, const std::string& v, const ScMapa& a, const ScMeta& m);
// The intent of a change about to be written: the records' values before it, in
// "Nuvem/sinc-intencao.json", so that a crash between the data write and the queue save loses no
// registration. The caller holds sincTrava.
Resultado<void> scIntencaoGravar(const ScAntes& antes);
void scIntencaoApagar();
// After loading the tables (scCarregar): registers what a leftover intent wrote to the data, and
// queues again this computer's records when the queue file went missing. Under sincTrava. False
// when it must be tried again: the folder or the data could not be read.
bool scRetomar();

// The before-marks of a deleted record queued again: those of its unsent deletion, which name
// what that deletion had seen of each part; else only the mark it had when deleted (x).
ScMapa scAntesDaExclusao(const std::string& chave, const std::string& x);
// Queues a record again with a new record mark later than depois; saving is the caller's.
void scReemitir(const std::string& chave, const std::string& k, const std::string& id, const std::string& v,
                const std::string& computador, const std::string& depois);
