#pragma once
// Issuer chains completed from the issuers' published addresses (reaching public internet
// addresses only), the test that a chain reaches a root, and the holder's name.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "pades/sign/sign.hpp"

// The text up to its first ":" when that is not its first character; else the text whole.
std::string nomeTitular(std::string_view cn);

// Grows `conhecidos` with the issuers fetched for the certificate (at most 6 steps) and returns
// it; failures only leave it shorter.
std::vector<sign::Certificado> completarCadeia(X509* cert, std::vector<sign::Certificado> conhecidos);
// Whether the certificate reaches a self-issued root through the list (at most 8 certificates).
bool cadeiaAteRaiz(X509* cert, const std::vector<sign::Certificado>& lista);

// Refuses every address that is not a public internet one (loopback, private, link-local,
// multicast, unspecified, shared 100.64.0.0/10), IPv4-mapped forms included.
Resultado<void> soEnderecoPublico(const std::string& host, int porta);
// The check clienteEmissor applies; tests may replace it (an empty function restores it).
void definirConferirEmissor(std::function<Resultado<void>(const std::string&, int)> f);
