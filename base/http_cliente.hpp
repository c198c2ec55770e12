#pragma once
// The one client for every outgoing HTTP call: time-outs, byte caps, proxy from the environment,
// TLS verification always on, optional public-key pin checked inside the handshake, and no
// redirect that carries a token or key to another host.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/erro.hpp"

struct RespostaHTTP;
struct ssl_ctx_st;

// A caller's own connection and TLS session cache: connections made with one client certificate
// never serve another caller, nor the program's other calls.
class ConexoesHTTP;
std::shared_ptr<ConexoesHTTP> novasConexoesHTTP();

struct PedidoHTTP {
  std::string metodo = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  std::string corpo;
  // Streams the body instead of `corpo`: fills up to n bytes, returns how many (0 ends).
  std::function<size_t(char*, size_t)> lerCorpo;
  long long tamanhoCorpo = -1;  // with lerCorpo; -1 when unknown
  // Streams the answer instead of keeping it; returns false to stop.
  std::function<bool(const char*, size_t)> receber;
  // With `receber`: told each answer's status before its body arrives; returns false to stop.
  std::function<bool(long status)> aoResponder;
  std::chrono::milliseconds tempoTotal{60000};  // 0: no limit
  size_t limiteResposta = 16u << 20;
  // Same-host redirects are followed; another host gets the request without credentials.
  bool seguirRedirecionamentos = false;
  // "sha256//<base64 of the SPKI digest>;sha256//..." checked during the TLS handshake.
  std::string pino;
  // The SHA-256 hex of the peer's leaf certificate (DER), checked inside the handshake in place
  // of the chain and the name; an empty pin admits no peer. Connections made under one pin are
  // never reused under another. A refused peer fails with codigo "certificado-mudou".
  std::optional<std::string> folhaFixada;
  std::chrono::milliseconds tempoConexao{20000};
  // False passes the answer's coding through: a proxy forwards the caller's Accept-Encoding.
  bool decodificar = true;
  // The answer's head must arrive within this (0: no limit but tempoTotal); past it the request
  // fails with codigo "sem-resposta".
  std::chrono::milliseconds prazoCabecalhos{0};
  // After the head, the body must bring bytes at least this often (0: no watch); a quiet
  // transfer fails with codigo "sem-dados" ("nada chegou em N s") instead of waiting on a dead
  // connection.
  std::chrono::milliseconds prazoSemDados{0};
  // The largest piece `receber` is given at once (0: the library's own, 16 KiB).
  long bloco = 0;
  // With `receber`: told the status and headers once, before the first byte of the body.
  std::function<bool(const RespostaHTTP&)> aoCabecalhos;
  long long bytesPorSegundo = 0;  // upload pacing; 0: none
  std::stop_token parar;  // a stop request ends the transfer
  // Told the numeric address and port of every connection before it is made (redirects
  // included); an error refuses the connection and is the request's error. Connections are then
  // never reused from another request.
  std::function<Resultado<void>(const std::string& host, int porta)> conferirEndereco;
  bool semProxy = false;  // directly, whatever the environment says
  // The caller's TLS on each new connection's context (client certificate and key, trusted roots,
  // versions); false refuses the connection. Replaces the development CA setting. Such a request
  // speaks HTTP/1.1, and without `conexoes` its connection is never reused.
  std::function<bool(ssl_ctx_st*)> contextoTLS;
  std::shared_ptr<ConexoesHTTP> conexoes;  // null: the program's shared cache
  // With seguirRedirecionamentos: how many are followed, whether they must stay within the first
  // origin (another one fails, uncertain, and is never contacted), and a flag set once one was.
  int maxRedirecionamentos = 5;
  bool soMesmaOrigem = false;
  bool* redirecionado = nullptr;
};

struct RespostaHTTP {
  long status = 0;
  std::string linhaStatus;  // the status line after the protocol, as sent: "404 Not Found"
  std::map<std::string, std::string> cabecalhos;  // names in lower case
  std::string corpo;
  std::string cabecalho(const std::string& nomeMinusculo) const;
};

// The TLS library's own account of a failure (the alert, the certificate problem).
struct DetalheTLS {
  std::string texto;
};

// A failure before the request left is TipoErro::certo; after it, TipoErro::incerto. A failure of
// TLS has codigo "tls" and, when the library has one, a DetalheTLS (erroComo); the server's refusal
// of the handshake (of our certificate, say) is certain even when, under TLS 1.3, the request had
// already left. An answer longer than limiteResposta fails with codigo "resposta-grande" and the
// answer's status. Running out of tempoTotal or tempoConexao fails with codigo "tempo".
Resultado<RespostaHTTP> pedirHTTP(const PedidoHTTP& p);

// The origin as redirects and same-service checks compare it: scheme and host in lower case and
// the port always written (the scheme's own when the URL leaves it out), as "https://host:443".
// Empty when the URL does not parse.
std::string origemURL(const std::string& url);

// The User-Agent of every call: "Tavik/" + version.
std::string agenteTavik();
