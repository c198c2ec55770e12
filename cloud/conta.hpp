#pragma once
// The account record "Conta/conta.json" of the base folder: what a sign-in leaves on this
// computer. Every read and read-modify-write happens under contaTrava, never across a network
// call; contaLer and contaGravar do not take it themselves.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "base/trava_ordenada.hpp"

// A sign-out the service has not acknowledged yet.
struct contaSaida {
  std::string servidor;      // the service address the token belongs to
  std::string tokenCifrado;  // still sealed
  std::string em;            // RFC 3339, local time with offset
};

struct contaCfg {
  std::string servidor;      // the service address in force when the token was obtained
  std::string tokenCifrado;  // sealed with guardarSegredo
  std::string usuario;
  std::string email;
  std::string nome;
  std::string cro;
  std::string conta;         // the account id: it names the account's data folder
  std::string entrou;
  std::string validado;
  bool semRelatorios = false;
  bool semUso = false;
  std::string papel;         // "titular", "dentista" or "recepcao"
  std::string membroNome;
  std::string membroUsuario;
  std::vector<contaSaida> saidas;  // oldest first, at most 10

  // The member part of a sign-in or revalidation answer; an empty role is the holder's.
  void anotarMembro(const std::string& id, const std::string& usuario, const std::string& nome,
                    const std::string& papel);
};

// Filled by the login-role code: which role the service confirmed for a sealed token.
inline std::function<void(const std::string& tokenCifrado, const std::string& papel)>
    papelConferidoAnotar;

extern TravaOrdenada contaTrava;

std::string arqConta();
// A missing, unreadable or malformed file gives an empty record.
contaCfg contaLer();
// What the folder decision reads of the record of the base folder it decides: the account id and
// the token in clear.
struct PcConta;
PcConta contaDaBase(const std::string& base);
// Empty and false keys are left out; unknown keys are dropped.
Resultado<void> contaGravar(const contaCfg& c);

// The token in clear: only while "servidor" is the configured service and the seal opens.
std::string contaToken(const contaCfg& c);
// The token, only when the record's account is the one whose folder is open.
std::string contaTokenDaPasta(const contaCfg& c);
// contaTokenDaPasta of the record, read under contaTrava.
std::string formToken();
std::string contaTokenAgora();
