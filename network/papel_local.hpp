#pragma once
// The login role of this computer and of each request: what the vendor's service confirmed for
// the signed-in login, or what the account record holds.
#include <string>
#include <utility>

class Pedido;
struct contaCfg;

// The service confirmed this role for the login of this sealed token during this run.
void papelAnotar(const std::string& tokenCifrado, const std::string& papel);
// The role confirmed in this run for the record's token and true; otherwise the record's own role
// (possibly empty) and false.
std::pair<std::string, bool> papelDoLoginConferido(const contaCfg& c);
// The local login's role; "titular" while empty (nobody signed in, or a record without a role).
std::string redePapelLocal();
// Whether the local login is the account holder. A signed-in login whose role is not confirmed
// yet answers false at once and starts at most one revalidation per 60 s in a task of its own.
bool loginTitular();
// Whether the open folder's clinic data holds a patient, appointment or finance record.
bool pastaTemDadosDaClinica();
// A reception login on a computer that neither holds the clinic data nor is a station.
bool recepcaoSemBase();
// The role a base put into a station's request, else the local login's.
std::string papelDoPedido(const Pedido& p);
