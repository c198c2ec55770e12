#pragma once
// The worker of the automatic sending queue: each due item checked and sent once, between 08:00
// and 19:59, on the main computer; and the notice to a colleague that a referral arrived.
#include <string>

// The messages sent in this run.
int wfProcessar(const std::string& pasta);
// Queues the notice of the received referral (its id and decrypted content, JSON bytes) and starts
// a run; true when the notice was queued and saved.
bool wfEncRecebido(const std::string& id, const std::string& conteudo);
// The outcomes waiting for a save and the pause after a rate limit are forgotten (tests of one
// process start over).
void wfEsquecerMemoria();
