#pragma once
// The worker of the automatic sending queue: each due item checked and sent once, between 08:00
// and 19:59, on the main computer; and the notice to a colleague that a referral arrived.
#include <string>

#include "base/erro.hpp"

// The messages sent in this run.
int wfProcessar(const std::string& pasta);
// Queues the notice of the received referral (its id and decrypted content, JSON bytes) and starts
// a run; true when the notice was queued and saved.
bool wfEncRecebido(const std::string& id, const std::string& conteudo);
// The item whose send may or may not have reached the patient (no answer from Meta, or the
// program stopped mid-send) is examined again by the next run: the user chose to send it again.
Resultado<void> wfReenviar(const std::string& pasta, const std::string& chave);
// The outcomes waiting for a save and the pause after a rate limit are forgotten (tests of one
// process start over).
void wfEsquecerMemoria();
