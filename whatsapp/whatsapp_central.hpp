#pragma once
// The vendor's shared number ("WhatsApp do Tavik"): its client and reasons, the patient's consent to
// it, and the routes with which the page reads its state and switches it on and off here.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/json.hpp"

class Banco;

// The kinds the shared number sends by itself, with the service's model each becomes.
inline const std::map<std::string, std::string, std::less<>> wcModeloDoTipo = {
    {"confirmacao", "confirmacao"}, {"lembrete", "lembrete"}, {"lembrete_amanha", "lembrete"}};
// The document kinds the shared number carries.
inline const std::set<std::string, std::less<>> wcDocsAceitos = {"orcamento", "termo", "exame"};
// Refusals after which the automatic queue ends an item for good.
inline const std::set<std::string, std::less<>> wcMotivosFinais = {"cota", "parar",    "sair", "repetido",
                                                                   "desligado", "suspensa", "fora"};
// The service cannot tell whether its send reached the patient.
inline constexpr std::string_view wcMotivoIncerto = "incerto";

// A refusal of a shared-number operation: the sentence is the error's text, the reason its motivo.
Erro waCentralErro(std::string msg, std::string motivo);

// One call of the service with the account token; a refusal with a reason becomes waCentralErro,
// every other failure passes unchanged. The answer (at most 4 MiB) goes into resposta when given.
Resultado<void> wcServico(std::string_view metodo, std::string_view caminho, const std::optional<ojson>& corpo,
                          json* resposta, std::chrono::milliseconds tempo);

// Refusal text, empty when the patient's consent allows a notice to the number. The caller holds
// b.trava with the data loaded.
std::string wcSimTrava(const Banco& b, const std::string& pid, std::string_view numero);
// The same for documents (consent version 2 or later).
std::string wcSimTravaDoc(const Banco& b, const std::string& pid, std::string_view numero);
// wcSimTrava taking the data lock of the open folder itself.
std::string wcSimConferir(const std::string& pid, std::string_view numero);

// The patient's consent as sent to the service, and the first name; nothing when the record
// is missing or does not decode. The caller holds b.trava with the data loaded.
struct wcPacSim {
  std::string nome;
  ojson sim;  // {"em", "v" (at least 1), "tel", "por"}
  long long v = 0;
};
std::optional<wcPacSim> wcPrefPacSim(const Banco& b, const std::string& pid);

// A request body of at most limite bytes that is a JSON object; nothing otherwise (each route
// answers with its own sentence).
std::optional<json> wcCorpo(Pedido& p, size_t limite);

// The text with its first character in upper case (which may take more characters).
std::string cap1(std::string_view texto);

// GET/POST/DELETE "/whatsapp/central" and POST "/whatsapp/central/termos".
void whatsappRotasCentral(Roteador& r, const std::string& pasta);
