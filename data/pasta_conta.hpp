#pragma once
// Which data folder is open, and the folder functions every subsystem reaches its files through.
#include <array>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/erro.hpp"
#include "base/trava_ordenada.hpp"

namespace httplib {
struct Response;
}

// 0 not yet decided; 1 no accounts; 2 account folder open; 3 no account open.
using pcModo = int64_t;

struct PcEstado {
  pcModo modo = 0;
  std::string base;    // the system base folder the decision started from
  std::string conta;   // mode 2: the open account; mode 3 "pergunta": the account asked
  std::string pasta;   // the data folder
  std::string perfil;  // mode 2: the folder of the browser profiles
  std::string motivo;  // mode 3: "entrar" or "pergunta"
  int64_t pergunta = 0;
  bool legado = false;  // mode 2: the account owns the data from before accounts
  int64_t semDono = 0;
  std::string oQue;
};

// Read by every subsystem: take pcEstadoTrava shared, copy, release.
extern TravaOrdenadaCompartilhada pcEstadoTrava;
extern PcEstado pcEstado;

// Replaces the whole state under the write lock; the folder decision calls it.
void pcPublicar(PcEstado novo);
PcEstado pcEstadoCopia();

std::string pastaBase();
std::string pastaDados();
std::string pastaPerfil();
std::string idDaPasta();  // mode 2 the account, mode 3 "-", otherwise empty
// pastaDados and idDaPasta read together.
struct PastaAberta {
  std::string pasta, id;
};
PastaAberta pastaAberta();
bool contaPorteiro();     // no account open: routes that need one answer 409
bool contaPastaAberta();
bool contaConfereComPasta(const std::string& conta);

// ^[A-Za-z0-9_-]{1,64}$
bool contaIdValido(std::string_view conta);
// <base>/Contas/<id>, or <id>-<8 hex of SHA-256(id)> when that folder's ".conta" names another id.
std::string pcPastaDaConta(const std::string& base, const std::string& conta);
// Creates the folder and writes ".conta" when it is missing; an existing marker is never touched.
Resultado<void> pcMarcar(const std::string& pasta, const std::string& conta);

// Names that stay in the base folder and never count as clinic data (compared in lower case).
extern const std::array<std::string_view, 11> itensDoComputador;
bool pcDoComputador(std::string_view nome);
std::vector<std::string> pcItensDaClinica(const std::string& base);
bool pcNaoCritico(std::string_view nome);
int pcOutrasContas();
std::string pcSubpastaDocs();

// "X-Tavik-Pasta" (and "X-Tavik-Legado") on replies that carry account data.
void pcCabecalhos(httplib::Response& r);

// What the folder decision knows of the data from before accounts, for the account-state reply.
struct PcResposta {
  bool respondeu = false;  // the open account received that data by the user's answer
  bool devolver = false;   // it has not yet gone to the cloud copy or sync
};
PcResposta pcRespondeuSim();

// The folder keys of the account-state reply; contaDoRegistro is the signed-in account's id.
void pcEstadoPagina(nlohmann::json& resposta, const std::string& contaDoRegistro);

// After a sign-out: a pending question leaves with the account that was asked.
void contaPastaSaiu();
