#pragma once
// What the Google fake's OAuth side and its Calendar side share: the issued tokens, the
// calendars, the settings a test chooses, and Google's error object.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"
#include "service/teste.hpp"

namespace falso {

struct Calendario {
  json dados;                      // summary, description
  std::vector<std::string> ordem;  // event ids as created
  std::map<std::string, json> eventos;  // a deleted event stays, "status" "cancelled"
};

struct Estado {
  std::mutex trava;
  // chosen by the test through POST /controle/config
  json cfg = {{"clientId", "cliente-teste"},
              {"clientSecret", ""},
              {"redirectUri", ""},
              {"email", "dentista@exemplo.com"},
              {"escopos", "openid email https://www.googleapis.com/auth/calendar.app.created "
                          "https://www.googleapis.com/auth/calendar.freebusy"},
              {"negar", false},
              {"vidaAcesso", 3600},
              {"ajusteTroca", json::object()},    // members put over the code-exchange answer
              {"ajusteRenovar", json::object()},  // and over the refresh answer; null removes one
              {"porPagina", 2500},                // at most this many events in one listed page
              {"mostrarApagados", false},         // lists carry cancelled events too
              {"ocupados", json::array()},        // the busy times of "primary"
              {"segurarToken", false}};           // the token endpoint holds its answers until false
  std::condition_variable soltar;                 // told when the settings change
  struct Codigo {
    std::string desafio, redirecao, escopos, email;
    bool usado = false;
  };
  std::map<std::string, Codigo> codigos;
  struct Renovacao {
    std::string escopos, email;
    bool revogado = false;
  };
  std::map<std::string, Renovacao> renovacoes;
  std::map<std::string, relogio::Instante> acessos;  // access token to its end
  std::map<std::string, Calendario> calendarios;
};

Estado& estado();
// The request log and faults shared with tavik-nuvem's test mode.
Testes& testes();
// The body, at most limite bytes, noted in the request log.
std::optional<std::string> corpoAnotado(Pedido& p, size_t limite);

// Google's error object: {"error": {"code", "message", "errors": [{"domain", "reason",
// "message"}], "status"}}.
json erroGoogle(int status, const std::string& motivo, const std::string& mensagem);
void responderErro(Resposta& r, int status, const std::string& motivo, const std::string& mensagem);

std::string aleatorioHex(size_t bytes);
void registrarCalendario(Roteador& r);

}  // namespace falso
