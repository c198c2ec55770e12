#pragma once
// The rules of the clinic's security password, which wraps the data key: long enough, not
// guessable, and never the account password (the vendor's service receives that one at every
// sign-in), checked against a local digest of it.
#include <span>
#include <string>
#include <string_view>

#include "base/http.hpp"

// The page holds the same list, entry by entry, in app/src/algoritmos/senha-seguranca.ts.
std::span<const std::string_view> senhasComuns();

// Lower case, decomposed, only a–z and 0–9 kept.
std::string senhaNormal(std::string_view senha);
bool senhaComum(std::string_view senha);
// The reason the password is refused, or empty when it may be used.
std::string senhaSegProblema(std::string_view senha);

// "Conta/senha-conta.resumo" of the base folder.
std::string arqResumoConta();
// Fills the account routes' slot resumoContaGuardar: keeps the digest of the account password
// typed at a sign-in (or changed); does nothing when either is empty, and a failure is silent.
void guardarResumoConta(const std::string& conta, const std::string& senha);
// The text is, exactly, the password of the account signed in now (false whenever the digest
// cannot be read or belongs to another account).
bool senhaIgualDaConta(std::string_view senha);

// POST "/copias/senha-nova/conferir": {"senha"} → {"erro": the reason, or ""}.
void senhaNovaConferirRota(Pedido& p, Resposta& r);
