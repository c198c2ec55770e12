#pragma once
// The login role of the person at a station: the headers a station adds to every request for its
// base, and the base's decision, confirmed with the vendor's account service by the station's
// token and cached for an hour per token in "rede-papeis.json".
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "base/http.hpp"

inline constexpr const char* textoEstacaoAntiga =
    "Este computador está com uma versão antiga do Tavik e não pode mais usar os dados da base: "
    "atualize o Tavik nele (Configurações → Conta e atualizações → Procurar agora) e entre na "
    "mesma conta da clínica.";
inline constexpr const char* textoLoginNaoVale =
    "O login deste computador não vale mais nesta conta do Tavik. Entre de novo na conta da clínica.";
// The codigo of the two errors, so that the gate tells them apart without reading their text.
inline constexpr const char* codigoEstacaoAntiga = "estacao-antiga";
inline constexpr const char* codigoLoginNaoVale = "login-nao-vale";

struct PapelConferido {
  std::string papel;
  std::string conta;
  long long em = 0;  // seconds since 1970
};

// Station side: the login token in the clear, or empty; opened once per sealed text.
std::string redeTokenLocal();
// Sets X-Tavik-Papel, and X-Tavik-Token with X-Tavik-Atu or no token, each exactly once.
void redeCabecalhosPapel(std::vector<std::pair<std::string, std::string>>& cabecalhos);

// Base side.
Resultado<PapelConferido> papelValidar(const std::string& token, const std::string& atualizacao);
std::string arqPapeisEstacao();
Resultado<PapelConferido> papelConferir(const std::string& hashToken, const std::string& token,
                                        const std::string& atualizacao, const std::string& conta);
// The role of a station's request; empty without error means the reception.
Resultado<std::string> redePapelEstacao(const Pedido& p);
// The role into the request, "recepcao" when empty.
void comPapelEstacao(Pedido& p, const std::string& papel);
