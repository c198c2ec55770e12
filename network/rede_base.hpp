#pragma once
// The base's side of the clinic network: its own TLS certificate, the listener on the clinic
// network's port, the gate every station request passes before the program's router, the limit
// of pairing attempts and this computer's private addresses.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/relogio.hpp"

// The certificate and its key in PEM, and the certificate's fingerprint (`digital` of its DER).
struct CertBase {
  std::string certPem;
  std::string chavePem;  // in the clear: only in memory
  std::string digital;
};

// Reads the two files of the open folder, or makes them when both are missing; a damaged or
// half-present pair is refused and nothing is overwritten.
Resultado<CertBase> certBase();
Resultado<CertBase> certLer(const std::string& arqCert, const std::string& arqChave);
// The key's PEM protected with guardarSegredo and written atomically.
Resultado<void> certGravarChave(const std::string& caminho, const std::string& pem);
// Removes both files when they cannot be read, so that the next opening makes new ones.
void certDescartarEstragado();

// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16 (the address in host order).
bool ipv4Privado(uint32_t endereco);
// The private IPv4 addresses of the interfaces that are up, loopback left out, sorted as texts.
std::vector<std::string> ipsLocais();
// An RFC 3339 time; the zero time when it does not parse.
relogio::Instante parseHora(std::string_view texto);
// True, and counted, when one more attempt of the key fits: 10 per 60 s, at most 256 keys.
bool redeLimite(const std::string& chave);

// The clinic network's port: "47632", or TAVIK_PORTA_REDE in a development build.
std::string portaRede();
// Opens the base's TLS listener around the program's router; opening an open base does nothing.
Resultado<void> baseIniciar(Manipulador roteador);
// Closes it; closing a closed base does nothing.
void baseParar();
// The last failure to load or make the certificate; empty when none.
std::string baseUltimoErro();
void baseErroLimpar();
// Whether the listener is open, and the last error; the caller holds redeTrava.
struct BaseSituacao {
  bool aberta = false;
  std::string erro;
};
BaseSituacao baseSituacaoTravada();
// The port the listener took (a development build may ask for port 0); 0 while closed.
int basePortaAberta();

// The gate: station key, account, base path, role, owner-only routes, then the router.
Manipulador baseAtender(Manipulador roteador);
