#pragma once
// The one client of Google, for the program and for tavik-nuvem's calendar service: the OAuth 2.0
// authorization and token endpoints and the Calendar API version 3. Every call makes one request
// (two for the write-or-create of an event) and never retries or waits; failures are only
// classified, so that callers decide. The addresses and the OAuth client come from the caller
// (gaGoogle); the program's own are the default.
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/erro.hpp"

// Addresses and the OAuth client; the "TAVIK_GOOGLE_*" variables replace them in a development
// build only. An empty client id means Google Calendar is not available in this build.
std::string gaURLAuth();
std::string gaURLToken();
std::string gaURLAPI();
std::pair<std::string, std::string> gaCliente();

// Where a call goes and as which OAuth client: the endpoints, the client id and secret, and the
// return address of the sign-in (the same in the authorization and in the exchange).
struct gaGoogle {
  std::string auth, token, api, id, segredo, volta;
};
// The program's: the addresses and client above and gaRedirecao.
gaGoogle gaDoPrograma();

// The scopes asked at sign-in, in their order, separated by blanks.
std::string gaEscopos();
// "http://127.0.0.1:<port>/gagenda/volta", the same in the authorization and in the exchange.
std::string gaRedirecao();
// The PKCE S256 challenge: unpadded Base64url of SHA-256 of the verifier text.
std::string gaDesafio(const std::string& verificador);

// A refusal of Google's (token endpoint or API): the status and the body as read. Its error
// text is "Google respondeu <st>"; the body never enters it.
struct gaErroHTTP {
  int st = 0;
  std::string corpo;
};
Erro gaErroDeHTTP(int st, std::string corpo);

// The sentinels callers compare by identity (erro.codigo).
bool gaRecusouAcesso(const Erro& e);  // "o Google recusou o acesso"
bool gaSemPermissaoCalendario(const Erro& e);  // "o Google não deu a permissão do calendário"

// Form fields: name to its values.
using gaFormulario = std::map<std::string, std::vector<std::string>>;

Resultado<nlohmann::json> gaPedirToken(std::stop_token parar, gaFormulario campos, const gaGoogle& g = gaDoPrograma());

struct gaTroca {
  std::string refresh;
  std::string email;  // from the unverified "id_token"; an account tag only
  bool ocupado = true;  // free/busy reading was granted
};
Resultado<gaTroca> gaTrocarCodigo(std::stop_token parar, const std::string& codigo,
                                  const std::string& verificador, const gaGoogle& g = gaDoPrograma());
Resultado<std::string> gaAcesso(std::stop_token parar, const std::string& refresh,
                                const gaGoogle& g = gaDoPrograma());
void gaGuardarAcesso(const std::string& refresh, const std::string& acesso, const nlohmann::json& resposta);
void gaEsquecerAcessos();

// One request to the Calendar API (path from "/", query included); the body's bytes on 2xx.
Resultado<std::string> gaAPI(std::stop_token parar, const std::string& acesso, const std::string& metodo,
                             const std::string& caminho, const std::optional<nlohmann::json>& corpo = std::nullopt,
                             const gaGoogle& g = gaDoPrograma());

// A one-line reason for logs and records.
std::string gaMotivo(const Erro& e);
bool gaFaltaPermissao(const Erro& e);
// True when the caller should wait before asking Google again (any error but some refusals).
bool gaEsperar(const Erro& e);

Resultado<std::string> gaCriarCalendario(std::stop_token parar, const std::string& acesso,
                                         const gaGoogle& g = gaDoPrograma());
Resultado<void> gaApagarCalendario(std::stop_token parar, const std::string& acesso, const std::string& cal,
                                   const gaGoogle& g = gaDoPrograma());
Resultado<void> gaGravarEvento(std::stop_token parar, const std::string& acesso, const std::string& cal,
                               const std::string& id, const nlohmann::json& corpo, bool existe,
                               const gaGoogle& g = gaDoPrograma());
Resultado<void> gaApagarEvento(std::stop_token parar, const std::string& acesso, const std::string& cal,
                               const std::string& id, const gaGoogle& g = gaDoPrograma());

// One listed event: its Google id and its start date (YYYY-MM-DD).
struct gaAchado {
  std::string id;
  std::string data;
};
// Appointment id ("kAppt") to its event, from yesterday on, at most 20 pages of 2500.
Resultado<std::map<std::string, gaAchado>> gaListarEventos(std::stop_token parar, const std::string& acesso,
                                                           const std::string& cal,
                                                           const gaGoogle& g = gaDoPrograma());
