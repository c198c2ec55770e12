#pragma once
// Signing out and taking the account's data off this computer. What cannot be deleted at once
// (a file held open by another program) stays listed in "Contas/apagar.json" and goes at the
// next start. Only a direct child of one of the two "Contas" folders may ever be deleted.
#include <mutex>
#include <string>
#include <vector>

#include "base/http.hpp"
#include "base/trava_ordenada.hpp"

// One sign-out whose folders are still to be deleted.
struct apagarItem {
  std::string conta;
  std::vector<std::string> pastas;  // absolute, cleaned
  std::string em;                   // UTC, RFC 3339 with "Z"
};

// Guards every read-modify-write of "apagar.json".
extern TravaOrdenada apagarTrava;

// A missing, unreadable or malformed file reads as an empty list.
std::vector<apagarItem> apagarLer(const std::string& base);
// Indented by one space, no trailing line end; an empty list removes the file. Errors are
// ignored: the worst case is a folder deleted at a later start than it could have been.
void apagarGravar(const std::string& base, const std::vector<apagarItem>& lista);

// The folder, cleaned, is a direct child of <base>/Contas or of <documents>/Contas, and is
// neither "(sem conta)" nor a "Contas" folder.
bool apagarPastaValida(const std::string& base, const std::string& pasta);
// Deletes the folder tree, never through a symbolic link; true when the folder is gone.
bool apagarPasta(const std::string& pasta);
// Deletes what the list holds, unless its account is the one in use now.
void apagarPendentes(const std::string& base);
// The account opened its folder again: its pending deletion is dropped.
void apagarEsquecerConta(const std::string& base, const std::string& conta);

// Whether the account's data is safe in the cloud: all three empty when it is; otherwise the
// code "so-aqui", the sentence for the user and the reason.
struct SoAqui {
  std::string codigo;
  std::string msg;
  std::string motivo;
};
SoAqui sairApagarSoAqui();

// "/conta/sair-apagar"; the sign-out itself is served by the router's "/conta/sair".
void sairApagarRotas(Roteador& r);
