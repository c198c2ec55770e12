#pragma once
// The registration function of every group of paths, one file each; main.cpp calls them in the
// order of its list. An error (its tables could not be made) stops the start.
#include "service/servico.hpp"

// "/api/conta/": entrar, validar, senha, esqueci, sair, aparelhos
Resultado<void> rotasConta(Servico& s);
// "/api/conta/chave/": a member computer's request for the data key, its envelope and the
// holder's list and answer; "/api/conta/membros": the holder's management of members
Resultado<void> rotasMembros(Servico& s);
// "/api/relatorios"
Resultado<void> rotasRelatorios(Servico& s);
// "/api/nuvem/": bloco/<id>, blocos, estado, chaves
Resultado<void> rotasNuvem(Servico& s);
// "/api/celular/": pin (a new PIN share), pin/abrir (the share for the right authenticator),
// pin/estado; "/app/": the phone app's files
Resultado<void> rotasCelular(Servico& s);
// "/api/uso": the weekly usage totals
Resultado<void> rotasUso(Servico& s);
// "/videos/": the public tutorial catalogue and its videos
Resultado<void> rotasVideos(Servico& s);
// "/api/versao": the update announcement, its packages (Range, If-Range) and release notes
Resultado<void> rotasVersao(Servico& s);
// "/api/sinc/": estado (the account's computers, "este" for the one asking, and its journal),
// lote (one sealed batch into the account's journal) and lotes (a page of the journal)
Resultado<void> rotasSinc(Servico& s);
// The account's journal: its id and its last number; empty id when none was started.
struct Diario {
  std::string id;
  long long ultimo = 0;
};
Resultado<Diario> diarioDaConta(Banco& b, const std::string& conta);
// "/api/tolvi": the assistant's token; "/api/tolvi/pedidos" and "/respostas": the computer's side
// of the relay; "/tolvi/v1/": the assistant's REST API, relayed
Resultado<void> rotasTolvi(Servico& s);
// Lets every relayed call and poll that waits go, before the server stops.
void tolviEncerrar();
// A computer seen on a storage call of the account, for the computers of "/api/sinc/estado".
void anotarComputador(Banco& b, const std::string& conta, const std::string& id, const std::string& nome);
// "/api/whatsapp/": gancho (GET whether the account may connect its own number, PUT its relay hook,
// DELETE it), meta/<hook> (Meta's verification of the hook and its signed webhooks), avisos (the
// sealed notices after a sequence number, long-polled) and avisos/apagar (acknowledged ones go)
Resultado<void> rotasWhatsapp(Servico& s);
// "/api/whatsapp/central": the vendor's shared number (state, switching on and off, the updated
// terms, sending, the automatic answer) and its Meta webhook on a fixed path, routed to the accounts
Resultado<void> rotasWhatsappCentral(Servico& s);
// Lets every long poll of the notices go, before the server stops.
void whatsappEncerrar();
// "/api/encaminhar": referral cards' sealed headers and the envelopes waiting for the account;
// "/api/e/": the card's link page reads the header and posts sealed envelopes
Resultado<void> rotasEncaminhar(Servico& s);
// "/api/formularios": patient forms' sealed packages and answers of the account; "/api/f/": the
// form page reads the package and posts its one answer
Resultado<void> rotasFormularios(Servico& s);
// "/api/agendar": booking links' sealed headers and showcases with their slot tickets, and the
// sealed requests colleagues send; "/api/a/": the link page reads them and posts requests
Resultado<void> rotasAgendar(Servico& s);
// "/api/notif/": the account's notice queue, its receiving device, a test notice, the seen mark
Resultado<void> rotasNotif(Servico& s);
// Adds an item of type tipo (with the members of dados) to the account's notice queue; its number.
Resultado<long long> notifAnotar(Banco& b, const std::string& conta, const std::string& tipo,
                                 const json& dados = json::object());
// Exam delivery: "/api/conta/envio" (the account's delivery token), "/api/clinicas" (activation
// codes), the clinic's "/api/clinica", "/api/pedidos", "/api/prontos", and the radiology side's
// uploads "/api/p/"
Resultado<void> rotasEnvio(Servico& s);
// "/api/contrarref": counter-referral reports sealed by the page, kept for a number of days;
// "/api/r/": the colleague's report page reads the sealed bytes; "/api/colega-clinica/": the
// account's side of the colleague area (link-ups and their requests, sealed items in parts,
// invitations); "/api/colega/": the colleague's page asks for a link-up and reads its items
Resultado<void> rotasColega(Servico& s);
// "/api/ia/" and "/api/instagram/": refused, this service has neither
Resultado<void> rotasSemIA(Servico& s);
// "/api/gagenda/": estado (the calendar service's state for the account), opcoes (a
// professional's event-title option, "ciente" required for patient data), the Google sign-in
// (ligar, ir/, volta), the lists (passada, pode-tirar) and desligar
Resultado<void> rotasGagenda(Servico& s);
// The session, and the account the program names in "X-Tavik-Conta" being that session's: a
// computer that has switched accounts gets 409 and does nothing with an answer about another.
// exigir: a call without the header is refused (400) as well.
std::optional<Sessao> sessaoDaConta(Chamada& c, bool exigir = false);
// The session, the computer's headers and, when sent, the proof of the data key as the storage
// paths check them; answers the refusal itself, a proof that is not the account's with statusProva,
// any proof with 409 while the account has no key file, unless primeiraChave (the key file's upload).
std::optional<Sessao> conferirNuvem(Chamada& c, int statusProva = 403, bool primeiraChave = false);
