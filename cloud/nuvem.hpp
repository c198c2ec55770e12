#pragma once
// The vendor's service as the program sees it: its base address, the JSON client of the account
// side (one attempt per call, never a retry: every caller decides what a failure means), the two
// classes of its errors, and what identifies this installation and computer to it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.hpp"
#include "base/json.hpp"

// The service's base address without trailing "/": "TAVIK_NUVEM" in a development build, else
// the build's own; empty when the build has no service (every account feature stays off).
std::string nuvemServidor();

// The service refused the request. Kept as the detail of the Erro (erroComo<errServico>);
// the Erro's text is the message, its status and motivo are copied too.
struct errServico {
  int status = 0;
  std::string mensagem;
  bool revogado = false;  // this computer no longer belongs to the account
  std::string motivo;
};
Erro erroServico(errServico e);

// No usable answer. The Erro wraps the cause (Erro::causa) and keeps its certain/uncertain kind;
// its text is "sem conexão com o serviço do Tavik (" + the cause + ")".
struct errSemRede {};
Erro erroSemRede(Erro causa);

// Set by the account routes: checks in the background whether this computer left the account.
// The client calls it when the service answers 401 with "revogado".
inline std::function<void()> contaRevogadoAviso;

// One JSON call: path from "/", token may be empty, body none or any value, answer none or a
// value to decode a 200 answer into (at most limite bytes).
Resultado<void> nuvemAPIGrande(std::string_view metodo, std::string_view caminho,
                               const std::string& token, const std::optional<ojson>& corpo,
                               std::chrono::milliseconds tempo, json* resposta, size_t limite);
// The same without a body, a 200 answer kept as its bytes (checked to be JSON) for a relay.
Resultado<void> nuvemAPICru(std::string_view metodo, std::string_view caminho, const std::string& token,
                            std::chrono::milliseconds tempo, std::string& resposta, size_t limite);
// The same with a limit of 4 MiB.
Resultado<void> nuvemAPI(std::string_view metodo, std::string_view caminho,
                         const std::string& token, const std::optional<ojson>& corpo,
                         std::chrono::milliseconds tempo, json* resposta);

// "instalacao.id" of the system base folder, made on first use; empty when it can be neither
// read nor written (the next call tries again).
std::string idInstalacao();

// The host name, or "Computador": the service shows it as the device's name.
std::string nomeAparelho();
