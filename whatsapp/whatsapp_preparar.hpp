#pragma once
// Connecting the clinic's number at Meta in one call: the number checked, its business account
// found, the missing templates created and the vendor's relay registered as the app's webhook;
// the outcome reported as steps the page shows one per line.
#include <optional>
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "whatsapp/whatsapp_config.hpp"

struct waPasso {
  std::string Passo;
  bool OK = false;
  std::string Msg;
};
ojson waPassoJSON(const waPasso& p);

struct waPreparacao {
  std::vector<waPasso> passos;
  std::optional<Erro> erro;  // missing input (no steps), or the save's failure
};

waPreparacao waPreparar(const std::string& pasta);
// Saves what the setup owns into the file as it is now; "desde" goes back to 0 when the hook or its
// service changed.
Resultado<void> waSalvarPrep(const std::string& pasta, const waConfig& preparado);

// "/whatsapp/preparar" and "/whatsapp/modelos"; the first call also starts the receive task and
// fills the receive status of "/whatsapp/estado".
void whatsappRotasConversa(Roteador& r, const std::string& pasta);
