#pragma once
// Accounts, their members, their computers and the sessions of those computers: the tables every
// group of paths relies on (the Bearer token of any call is checked against them).
#include <optional>
#include <string>

#include "service/banco.hpp"
#include "service/servico.hpp"

Resultado<void> contasEsquema(Banco& b);

struct Membro {
  std::string id, conta, usuario, nome, papel, senha;
};

// A new account with its holder (papel "titular"), whose user name is the e-mail unless given.
// The account id.
Resultado<std::string> contaCriar(Banco& b, const std::string& email, const std::string& nome,
                                  const std::string& usuario, const std::string& cro,
                                  const std::string& senha);
// A new member of the account named by its id or e-mail; papel "dentista" or "recepcao".
Resultado<std::string> membroCriar(Banco& b, const std::string& conta, const std::string& usuario,
                                   const std::string& nome, const std::string& papel,
                                   const std::string& senha);

// By user name, or by the account's e-mail for its holder; in any letter case.
Resultado<std::optional<Membro>> membroPorLogin(Banco& b, const std::string& login);
// The holder removed this member from the account: its login no longer enters.
Resultado<bool> membroRemovido(Banco& b, const std::string& id);
Resultado<std::optional<Membro>> membroPorId(Banco& b, const std::string& id);

// The session whose token has this digest; removido is set when its computer left the account.
Resultado<std::optional<Sessao>> sessaoDoResumo(Banco& b, const std::string& resumo, bool& removido);

// The account and member objects of the sign-in and revalidation answers.
Resultado<json> contaJSON(Banco& b, const std::string& conta);
json membroJSON(const Membro& m);

// A minimum the service asks of every new password.
inline constexpr size_t senhaMinima = 8;
