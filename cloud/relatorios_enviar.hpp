#pragma once
// The upload of the error-report queue to "/api/relatorios", and what the reports need of the
// account record (the shell reaches these through its gancho slots).
#include <string>

// One pass: the first 25 queued reports, those of the signed-in account with its token and the
// rest without; delivered or refused ones leave the queue and block their identity for 24 h.
void relatoriosEnviar();

// The account record says the user switched reports off.
bool contaSemRelatorios();
// The record's account id when the record holds a token; empty otherwise.
std::string contaComToken();
