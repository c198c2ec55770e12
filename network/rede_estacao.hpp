#pragma once
// The station's side of the clinic network: the page's requests for the base's paths go on to
// the base over TLS with its certificate pinned; the station's own requests and its exam push.
#include <optional>
#include <string>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/http_cliente.hpp"

inline constexpr const char* textoCertificadoMudou =
    "o certificado do computador base mudou; ligue este computador à base de novo";

// A request whose TLS peer must present the certificate of this fingerprint: no chain, no name.
PedidoHTTP transporteBase(const std::string& digital);

// Forwards the page's request to the base and streams both bodies; corpoLido is the body when
// it was already read here.
void estacaoProxy(Pedido& p, Resposta& r, const std::optional<std::string>& corpoLido = std::nullopt);
// The next forwarded request reads the base record anew.
void estacaoProxyEsquecer();
// The same, for a caller that holds redeTrava.
void estacaoProxyEsquecerTravado();

// A 200 answer's body, at most 1 GiB; "sem base", the transport's error, or
// "a base respondeu %d: %s".
Resultado<std::string> pedirBase(const std::string& metodo, const std::string& caminho,
                                 const std::string& corpo);
// The station's exams missing at the base, exam by exam; the count sent, or the first failure
// with the count sent before it.
struct EnvioExames {
  int enviados = 0;
  std::optional<Erro> erro;
};
EnvioExames enviarArquivosParaBase();

// The imaging routes answered by the station itself when it can; true when it answered.
bool sensorNaEstacao(const Roteador& roteador, Pedido& p, Resposta& r);
// On a station, a base path: answered locally by the imaging routes or sent to the base.
bool servirDaBase(const Roteador& roteador, Pedido& p, Resposta& r);
