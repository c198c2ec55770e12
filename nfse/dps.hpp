#pragma once
// One note of the page turned into the national DPS document: validation, check digits,
// escaping, the local time form, the DPS Id, the contributor's code, money as text and the
// builder, which writes the document already in the canonical form its signature hashes.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/erro.hpp"
#include "base/relogio.hpp"
#include "nfse/configuracao.hpp"

struct nfseTomador {
  std::string documento, nome, email;
};

struct nfseNota {
  std::string ref;
  double valor = 0;
  std::string data, descricao;
  nfseTomador tomador;
  std::vector<std::string> canceladas;
};

// An element's content: control characters out (tab, line feed and carriage return stay), as do
// U+FFFE and U+FFFF, which are no XML characters; then "&", "<", ">" and the carriage return escaped.
std::string escXML(std::string_view texto);
bool cpfValido(std::string_view texto);
bool cnpjValido(std::string_view texto);
// The validated note, or every problem joined by "; ". hoje is the local date "AAAA-MM-DD".
Resultado<nfseNota> validarNota(nfseNota nota, const std::string& hoje);
Resultado<nfseNota> validarNota(nfseNota nota);
// Local date and time with the zone's whole hours: 2025-03-01T09:05:00-03:00.
std::string dataHoraLocal(relogio::Instante t);
std::string idDPS(const nfseCfg& cfg, long long numero);
std::string codRef(std::string_view ref);
std::string dec2(double valor);
// The DPS Id and the unsigned document of a validated note, issued at agora.
std::pair<std::string, std::string> montarDPS(const nfseCfg& cfg, long long numero, const nfseNota& nota,
                                              relogio::Instante agora);
std::pair<std::string, std::string> montarDPS(const nfseCfg& cfg, long long numero, const nfseNota& nota);
