#pragma once
// The sync round (join, scan, send, pull, download, snapshot) and the background loop that runs
// one every 8 s or soon after a wake-up, recording its outcome in the sync state.
#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "base/erro.hpp"
#include "sync/lote.hpp"

namespace gancho {
// Calendar: a good sync round in this data folder; wakes its push when it waited for one.
inline std::function<void(const std::string& pasta)> gaSincBoa;
}  // namespace gancho

Erro errScEmAndamento();
bool ehScEmAndamento(const Erro& e);

// One round; forced scans the synced folders even when the last scan is recent. n: the record
// changes received, also when a later step failed.
ScFeito scVolta(bool forcado);

// A round runs now.
bool scVoltaEmAndamento();

// The text is not an RFC 3339 time or lies more than 24 h in the past.
bool fotoVelha(const std::string& em);
// A snapshot is due for this journal position (the attempt back-off aside).
bool scFotoDevida(long long seq, long long fotoSeq, const std::string& fotoEm);

// One pass of the loop; true when the round failed (the loop pauses before the next).
bool scLacoVolta();
// The loop's schedule until stopped: a pass every 8 s, or 0.7 s after a wake-up (one wake-up
// waits at most); 20 s more after a pass that failed (passada answers true).
void scLaco(std::stop_token st, const std::function<bool()>& passada);
// Starts the loop task once; it stops with the program.
void scIniciar();

// Keeps rounds away (they answer errScEmAndamento) until the answered function is called (a
// restore places files meanwhile); waits for a running round to end first.
std::function<void()> scSegurar();

// The round's clocks, forgotten between tests.
void scVoltaZerar();
