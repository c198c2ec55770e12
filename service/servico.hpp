#pragma once
// The core of tavik-nuvem: the store, the router and the conventions every path follows.
//
// Conventions of every call:
// - bodies and answers are JSON (storage paths may send raw bytes);
// - success is status 200; any other status carries {"erro": a sentence for the user} and, where
//   they apply, "revogado", "motivo" and the other flags that caller reads;
// - a call that needs the account carries "Authorization: Bearer <token>"; a missing or unknown
//   token gets 401, a token of a computer removed from the account 401 with "revogado": true;
// - 403: the member's role may not do this; 404: nothing is there; 409: a conflict; 429 and 5xx:
//   unreachable for now, the caller tries again later.
//
// A group of paths lives in a file of its own (rotas_<grupo>.cpp) with one registration function
// (see grupos.hpp) that creates its tables with CREATE TABLE IF NOT EXISTS and registers its
// paths with Servico::rota.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/banco.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/descritor.hpp"

class Servico;
class Testes;
class Janela;

// The signed-in computer behind a Bearer token.
struct Sessao {
  std::string resumo;    // the token's digest
  std::string conta;
  std::string membro;
  std::string papel;     // "titular", "dentista" or "recepcao"
  std::string aparelho;
};

// One request as a path's handler sees it.
class Chamada {
 public:
  Chamada(Servico& s, Pedido& p, Resposta& r) : servico(s), pedido(p), resposta(r) {}
  Servico& servico;
  Pedido& pedido;
  Resposta& resposta;

  // The body as it came, read up to limite bytes (the test log gets it when anotar); on failure
  // answers 413 or 400 itself.
  std::optional<std::string> corpo(size_t limite, bool anotar = true);
  // The body as JSON, read as corpo; a body that does not decode answers 400 itself.
  std::optional<json> corpoJSON(size_t limite);
  // The session of the Bearer token; without a valid one answers 401 itself.
  std::optional<Sessao> sessao();
  // As sessao, but a request without "Authorization" passes with nothing; recusado tells that a
  // token came and was refused (401 already answered).
  std::optional<Sessao> sessaoSeHouver(bool& recusado);

  void ok(const json& v);
  void erro(int status, const std::string& msg, json extras = json::object());
  // 429 with "Retry-After" and "espera" (seconds): the caller tries again after that.
  void esperar(std::chrono::seconds espera, const std::string& msg);
  // Counts one event of this client's address in j; past its limit answers 429 with motivo and
  // the wait ("<motivo> Espere N segundos e tente de novo.") and gives false.
  bool contarEndereco(Janela& j, std::string_view motivo);
  // The client's address as the connection shows it.
  const std::string& endereco() const { return pedido.bruto().remote_addr; }
  // Logs "<area>: <the error>" and answers 500 with the service's sentence for it.
  void falhaInterna(std::string_view area, const Erro& e);
};

// Now as the store keeps times: RFC 3339 in UTC.
std::string agoraTexto();

using Rota = std::function<void(Chamada&)>;

// A file name an administrator gives: one path segment, no hidden files.
bool nomeDeArquivo(const std::string& nome);
// An endpoint an administrator gives: "http://" or "https://" and a host; called, never shown to a user.
bool enderecoWeb(const std::string& u);

// The bytes of a registered object, or nothing when the answer was given: a file gone, or of
// another size than the one stored (when one was), is a permanent loss (410 with its own
// "codigo", never retried by the program); a read that failed otherwise is an internal failure
// that may pass. oque names the object in the answer ("um bloco").
std::optional<std::string> lerGuardado(Chamada& c, const std::string& arquivo, std::optional<long long> tamanho,
                                       const std::string& oque);

// The file opened for reading, never through a link, closed when the last owner lets go; null
// when it does not open.
std::shared_ptr<const Descritor> abrirLeitura(const std::string& arquivo);

class Servico {
 public:
  // Opens the store in the data folder (created 0700): "nuvem.db" and the folder "blobs".
  static Resultado<std::unique_ptr<Servico>> abrir(const std::string& dados, bool teste);
  ~Servico();

  Banco& banco() { return *banco_; }
  const std::string& pastaDados() const { return dados_; }
  const std::string& pastaBlobs() const { return blobs_; }
  Testes* testes() { return teste_.get(); }
  // Journal entries covered by the newest snapshot are kept this many days, then dropped.
  long long diasDiario() const { return diasDiario_; }
  void definirDiasDiario(long long dias) { diasDiario_ = dias; }
  // The phone app's folder ("--app"), served under "/app/"; empty when none was given.
  const std::string& pastaApp() const { return app_; }
  void definirPastaApp(std::string pasta) { app_ = std::move(pasta); }

  // An exact path, a subtree ending in "/", or either with a method in front ("POST /api/x");
  // the most specific pattern wins.
  void rota(const std::string& padrao, Rota r);

  // Every request enters here, its body still unread.
  void atender(Pedido& p, Resposta& r);

 private:
  Servico() = default;
  std::unique_ptr<Banco> banco_;
  std::string dados_;
  std::string blobs_;
  std::string app_;
  Roteador roteador_;
  std::unique_ptr<Testes> teste_;
  long long diasDiario_ = 30;
};
