#pragma once
// Keeping the sign-in current: the revalidation that refreshes the account record and notices
// when the vendor's service removed this computer from the account.
#include <chrono>
#include <string>

#include "cloud/conta.hpp"
#include "base/erro.hpp"
#include "base/json.hpp"

// The account and member parts of a sign-in or revalidation answer.
struct ContaResposta {
  std::string id, usuario, nome, email, cro;
  std::string membroId, membroUsuario, membroNome, membroPapel;
};
// A member of the wrong type fails the whole answer.
Resultado<ContaResposta> contaRespostaDe(const json& resposta);
// What the computer tells of itself on a sign-in and a revalidation: version, build and system.
ojson contaAparelho();

// Revalidates the stored sign-in within limite: the call's error, or nothing (also when nobody
// is signed in). A revocation clears the token and closes the account's folder.
Resultado<void> contaRevalidarPrazo(std::chrono::milliseconds limite);
Resultado<void> contaRevalidar();
// The service says this computer no longer belongs to the account (401 with "revogado").
bool contaSaiuPor(const Erro& e);
// True at most once per 10 s across the process.
bool contaConfirmarAgora();
// What the service clients call on a 401 "revogado": a background revalidation, when
// contaConfirmarAgora allows.
void contaRevogadoConferir();
