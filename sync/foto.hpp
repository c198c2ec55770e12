#pragma once
// Snapshots: the whole synced state of the account at one journal number, sealed in 6 MiB parts
// on the service, from which a computer that joins or lags behind the journal starts.
#include <memory>
#include <string>

#include "base/erro.hpp"
#include "cloud/copia_nuvem_cripto.hpp"

inline constexpr size_t scTamanhoParteFoto = 6291456;

// Makes and registers a snapshot unless something is still queued here; a registration the
// service refuses (409) ends without error and without recording it. Never call it with
// sincTrava held.
Resultado<void> scFazerFoto(const std::shared_ptr<const cnSegredos>& seg);
// Fetches, checks and applies the snapshot the service announced (id, number of parts, journal
// number), moving this computer's position to its number; the number of records written. On a
// first join (entrar) the local records never registered that it replaces are set aside first
// (a "sinc-trocados-" file and "tr-" conflicts), and what this computer holds beyond it is
// queued afterwards. Never call it with sincTrava held.
Resultado<long long> scAplicarFoto(const std::shared_ptr<const cnSegredos>& seg, const std::string& id,
                                   long long partes, long long seq, bool entrar);
