// A stand-in for Google's OAuth 2.0 endpoints and Calendar API v3, for tests only:
//
//   falso-google --cert ARQ --chave ARQ [--porta N]
//
// It serves HTTPS on 127.0.0.1 (port 0 takes a free one) and prints "falso-google ouvindo em
// https://127.0.0.1:<port>/" as its first line. Besides Google's paths it serves tavik-nuvem's
// test paths (/teste/pedidos, /teste/falhas: service/teste.hpp) and a control interface:
//   POST /controle/config      members of the settings to replace (falso_google.hpp); with
//                              "segurarToken" the token endpoint holds its answers until it is false
//   POST /controle/revogar     {"refresh_token"}: the grant is revoked
//   POST /controle/expirar     every access token issued so far has expired
//   POST /controle/recusar     {"caminho", "status", "motivo", "vezes", "metodo"}: Google's error
//                              object with that reason, through the fault injection
//   GET  /controle/calendarios every calendar with its events, deleted ones included
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>

#include <iostream>

#include "base/resumo.hpp"
#include "base/resposta.hpp"
#include "base/servidor.hpp"
#include "base/base64.hpp"
#include "tests/fakes/google/falso_google.hpp"

namespace falso {

// One state for the OAuth and the Calendar side, built on first use. Whoever reads or changes it
// holds its trava.
Estado& estado() {
  static Estado e;
  return e;
}

Testes& testes() {
  static Testes t;
  return t;
}

// A body that cannot be read within the limit gives nothing and is not noted.
std::optional<std::string> corpoAnotado(Pedido& p, size_t limite) {
  auto c = p.corpo(limite);
  if (!c) return std::nullopt;
  testes().anotarCorpo(*c);
  return *c;
}

// Two characters per byte: 16 bytes make a text of 32.
std::string aleatorioHex(size_t bytes) {
  std::string b(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), int(bytes));
  return hexMinusculo(b);
}

// Builds the object that the Calendar routes and the injected faults share. Statuses without a
// line of their own, such as 400, 405 and 410, come out as INVALID_ARGUMENT.
json erroGoogle(int status, const std::string& motivo, const std::string& mensagem) {
  std::string dominio = motivo == "rateLimitExceeded" || motivo == "userRateLimitExceeded" ? "usageLimits" : "global";
  std::string st = status == 401   ? "UNAUTHENTICATED"
                   : status == 403 ? "PERMISSION_DENIED"
                   : status == 404 ? "NOT_FOUND"
                   : status == 409 ? "ALREADY_EXISTS"
                   : status == 429 ? "RESOURCE_EXHAUSTED"
                   : status >= 500 ? "UNAVAILABLE"
                                   : "INVALID_ARGUMENT";
  return {{"error",
           {{"code", status},
            {"message", mensagem},
            {"errors", json::array({{{"domain", dominio}, {"reason", motivo}, {"message", mensagem}}})},
            {"status", st}}}};
}

void responderErro(Resposta& r, int status, const std::string& motivo, const std::string& mensagem) {
  jsonResp(r, status, erroGoogle(status, motivo, mensagem));
}

}  // namespace falso

namespace {
using namespace falso;

std::string b64url(std::string_view s) { return base64URLCodificar(s); }

// Gives the 32 raw bytes, not hex, because PKCE encodes the digest itself in base64url.
std::string sha256(std::string_view s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

// Has the three parts of a JWT, but the last is random text, so a client that verifies the RS256
// signature will refuse it.
std::string idToken(const std::string& email, const std::string& cliente) {
  json cab = {{"alg", "RS256"}, {"typ", "JWT"}};
  json carga = {{"iss", "https://accounts.google.com"}, {"aud", cliente}, {"sub", aleatorioHex(8)},
                {"email", email}, {"email_verified", true}};
  return b64url(cab.dump()) + "." + b64url(carga.dump()) + "." + b64url(aleatorioHex(16));
}

// OAuth's flat error, unlike the nested object that the Calendar side answers with.
void erroToken(Resposta& r, int status, const std::string& erro, const std::string& descricao) {
  jsonResp(r, status, json{{"error", erro}, {"error_description", descricao}});
}

// The answer's members with the test's adjustments over them (null removes one).
json ajustar(json resposta, const json& ajuste) {
  // Works on its own copy of the answer. A member is replaced whole, without merging nested
  // objects.
  for (const auto& [k, v] : ajuste.items()) {
    if (v.is_null())
      resposta.erase(k);
    else
      resposta[k] = v;
  }
  return resposta;
}

// A new access token; the caller holds the state's lock.
json acesso(Estado& e, const std::string& escopos, const std::string& email) {
  std::string tok = "ya29." + aleatorioHex(16);
  long long vida = e.cfg["vidaAcesso"].get<long long>();
  // The stored end is what the Calendar side checks, so a vidaAcesso of 0 issues a token that has
  // already expired. Adjustments made to the answer later do not move this end.
  e.acessos[tok] = relogio::agoraSistema() + std::chrono::seconds(vida);
  return {{"access_token", tok}, {"expires_in", vida}, {"scope", escopos}, {"token_type", "Bearer"},
          {"id_token", idToken(email, e.cfg["clientId"].get<std::string>())}};
}

// Stands for the consent page without showing one: a valid request is redirected at once with a
// code, or with access_denied when the test set negar. Wrong parameters get a plain 400 here and
// are never sent to the redirect address.
void autorizar(Pedido& p, Resposta& r) {
  Estado& e = estado();
  std::lock_guard g(e.trava);
  std::string redirecao = p.parametro("redirect_uri");
  auto recusar = [&](const std::string& porque) { textoResp(r, 400, "invalid_request: " + porque); };
  if (p.parametro("client_id") != e.cfg["clientId"].get<std::string>()) return recusar("client_id");
  if (redirecao.empty() || redirecao != e.cfg["redirectUri"].get<std::string>()) return recusar("redirect_uri");
  if (p.parametro("response_type") != "code") return recusar("response_type");
  std::string desafio = p.parametro("code_challenge");
  // A SHA-256 digest has 32 bytes, which make 43 base64url characters without padding; another
  // length cannot be an S256 challenge.
  if (p.parametro("code_challenge_method") != "S256" || desafio.size() != 43 || !base64URLDecodificar(desafio))
    return recusar("code_challenge");
  std::string estado_ = p.parametro("state");
  if (estado_.empty()) return recusar("state");
  // A redirect address that already has a query gets "&" instead of a second "?".
  std::string destino = redirecao + (redirecao.find('?') == std::string::npos ? "?" : "&");
  if (e.cfg["negar"].get<bool>()) {
    destino += "error=access_denied&state=" + httplib::detail::encode_query_param(estado_);
  } else {
    std::string codigo = "4/" + aleatorioHex(16);
    // The code keeps the scopes and email as they are set now, so changing the settings before the
    // exchange does not alter what it grants.
    e.codigos[codigo] = {desafio, redirecao, e.cfg["escopos"].get<std::string>(), e.cfg["email"].get<std::string>()};
    destino += "code=" + httplib::detail::encode_query_param(codigo) +
               "&state=" + httplib::detail::encode_query_param(estado_);
  }
  r.status = 302;
  r.set_header("Location", destino);
}

void token(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  // Read and noted before the lock is taken, so a request held by segurarToken already shows in
  // the log while it waits.
  auto corpo = corpoAnotado(p, 65536);
  if (!corpo) return erroToken(r, 400, "invalid_request", "corpo ilegível");
  httplib::Params f;
  // A form body has the syntax of a query string, so the same parser decodes it.
  httplib::detail::parse_query_text(*corpo, f);
  auto campo = [&](const std::string& k) {
    auto it = f.find(k);
    return it == f.end() ? std::string() : it->second;
  };
  Estado& e = estado();
  std::unique_lock g(e.trava);
  // Waiting releases the lock, which is what lets /controle/config come in and change the setting.
  // The condition is tested again at each wake-up, so a change to some other setting leaves the
  // request waiting.
  e.soltar.wait(g, [&] { return !e.cfg["segurarToken"].get<bool>(); });
  // With a secret configured the client must send the same one; with none configured, merely
  // sending the client_secret field is refused.
  std::string segredo = e.cfg["clientSecret"].get<std::string>();
  if (campo("client_id") != e.cfg["clientId"].get<std::string>() ||
      (!segredo.empty() && campo("client_secret") != segredo) || (segredo.empty() && f.count("client_secret")))
    return erroToken(r, 401, "invalid_client", "The OAuth client was not found.");
  std::string tipo = campo("grant_type");
  if (tipo == "authorization_code") {
    auto it = e.codigos.find(campo("code"));
    // An unknown code and a used one get the same answer.
    if (it == e.codigos.end() || it->second.usado) return erroToken(r, 400, "invalid_grant", "Bad Request");
    it->second.usado = true;  // single use, whatever follows
    if (campo("redirect_uri") != it->second.redirecao)
      return erroToken(r, 400, "redirect_uri_mismatch", "Bad Request");
    // The PKCE check: the verifier sent now, hashed and encoded, must equal the challenge stored
    // by autorizar().
    if (b64url(sha256(campo("code_verifier"))) != it->second.desafio)
      return erroToken(r, 400, "invalid_grant", "Missing code verifier.");
    std::string renovacao = "1//" + aleatorioHex(24);
    // The grant takes its scopes and email from the code, and each later refresh reads them from
    // here.
    e.renovacoes[renovacao] = {it->second.escopos, it->second.email};
    json resp = acesso(e, it->second.escopos, it->second.email);
    resp["refresh_token"] = renovacao;
    // The adjustment touches only the answer: {"refresh_token": null} hides the refresh token from
    // the client while the state still knows it.
    return jsonResp(r, 200, ajustar(resp, e.cfg["ajusteTroca"]));
  }
  if (tipo == "refresh_token") {
    auto it = e.renovacoes.find(campo("refresh_token"));
    if (it == e.renovacoes.end() || it->second.revogado)
      return erroToken(r, 400, "invalid_grant", "Token has been expired or revoked.");
    // The refresh token is not replaced; the same one keeps working until it is revoked.
    return jsonResp(r, 200, ajustar(acesso(e, it->second.escopos, it->second.email), e.cfg["ajusteRenovar"]));
  }
  erroToken(r, 400, "unsupported_grant_type", "Invalid grant_type: " + tipo);
}

void controle(Roteador& rot) {
  // Wraps a handler so that it receives a parsed JSON object with the state's lock already held;
  // the handler must not lock again. Bodies may have up to 16 MiB, and anything but an object gets
  // 400.
  auto comCorpo = [](auto f) {
    return [f](Pedido& p, Resposta& r) {
      auto c = corpoAnotado(p, 16u << 20);
      auto j = c ? jsonDecodificar(*c) : std::nullopt;
      if (!j || !j->is_object()) return jsonResp(r, 400, json{{"erro", "corpo inválido"}});
      Estado& e = estado();
      std::lock_guard g(e.trava);
      f(e, *j, r);
    };
  };
  rot.registrar("POST /controle/config", comCorpo([](Estado& e, const json& j, Resposta& r) {
                  // Each member sent replaces the old one whole, and the others stay as they were.
                  for (const auto& [k, v] : j.items()) e.cfg[k] = v;
                  // Wakes the token requests held by segurarToken; they go on once this handler
                  // releases the lock.
                  e.soltar.notify_all();
                  jsonResp(r, 200, e.cfg);
                }), Acesso::aberta);
  rot.registrar("POST /controle/revogar", comCorpo([](Estado& e, const json& j, Resposta& r) {
                  auto it = e.renovacoes.find(j.value("refresh_token", ""));
                  if (it == e.renovacoes.end()) return jsonResp(r, 404, json{{"erro", "desconhecido"}});
                  // Only refreshing stops. Access tokens already issued from this grant work until
                  // their own end.
                  it->second.revogado = true;
                  jsonResp(r, 200, json{{"ok", true}});
                }), Acesso::aberta);
  rot.registrar("POST /controle/expirar", [](Pedido&, Resposta& r) {
    Estado& e = estado();
    std::lock_guard g(e.trava);
    // Moves every end one second into the past and leaves the grants alone, so a client can still
    // refresh and go on.
    for (auto& [_, ate] : e.acessos) ate = relogio::agoraSistema() - std::chrono::seconds(1);
    jsonResp(r, 200, json{{"ok", true}});
  }, Acesso::aberta);
  rot.registrar("POST /controle/recusar", comCorpo([](Estado&, const json& j, Resposta& r) {
                  // With an empty object the rule is one 403 with the reason "backendError", and
                  // the message repeats the reason.
                  int st = j.value("status", 403);
                  std::string motivo = j.value("motivo", "backendError");
                  json regra = {{"caminho", j.value("caminho", "")}, {"status", st}, {"vezes", j.value("vezes", 1)},
                                {"corpo", erroGoogle(st, motivo, j.value("mensagem", motivo)).dump()}};
                  if (j.contains("metodo")) regra["metodo"] = j["metodo"];
                  jsonResp(r, testes().falhar(regra) ? 200 : 400, json{{"ok", true}});
                }), Acesso::aberta);
  rot.registrar("GET /controle/calendarios", [](Pedido&, Resposta& r) {
    Estado& e = estado();
    std::lock_guard g(e.trava);
    json todos = json::object();
    for (const auto& [id, c] : e.calendarios) {
      json evs = json::array();
      // Follows the creation order, where the map alone would sort by id.
      for (const auto& ev : c.ordem) evs.push_back(c.eventos.at(ev));
      todos[id] = {{"dados", c.dados}, {"eventos", evs}};
    }
    jsonResp(r, 200, todos);
  }, Acesso::aberta);
}

std::string argumento(int argc, char** argv, const std::string& nome, const std::string& padrao) {
  // Stops one short of the end so that a value always follows the name. A name given last, without
  // a value, yields the default, and the first of two equal names wins.
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == "--" + nome) return argv[i + 1];
  return padrao;
}
}  // namespace

int main(int argc, char** argv) {
  // Without this, writing to a connection that the client has closed could end the process.
  signal(SIGPIPE, SIG_IGN);
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  // Blocked before the server starts, because new threads inherit the mask. The signals then stay
  // pending for sigwait() below instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  std::string cert = argumento(argc, argv, "cert", ""), chave = argumento(argc, argv, "chave", "");
  int porta = std::atoi(argumento(argc, argv, "porta", "0").c_str());
  // Static, so the lambda given to the server can use it without a capture.
  static Roteador rot;
  testes().registrar(rot);
  rot.registrar("/o/oauth2/v2/auth", autorizar, Acesso::aberta);
  rot.registrar("/token", token, Acesso::aberta);
  controle(rot);
  registrarCalendario(rot);
  rot.registrar("/", [](Pedido&, Resposta& r) { responderErro(r, 404, "notFound", "Not Found"); }, Acesso::aberta);

  Servidor srv(limitesServico(), cert, chave);
  if (cert.empty() || !srv.valido()) {
    std::cerr << "falso-google: use --cert ARQ --chave ARQ com um certificado válido\n";
    // Exit status 2 means wrong arguments or certificate; 1 means that the port could not be
    // opened.
    return 2;
  }
  if (auto r = srv.abrir("127.0.0.1", porta); !r) {
    std::cerr << "falso-google: " << r.error().msg << "\n";
    return 1;
  }
  // Printed only after opening, when the number behind port 0 is known. std::endl flushes, so a
  // test reading through a pipe gets the line at once.
  std::cout << "falso-google ouvindo em https://127.0.0.1:" << srv.portaAberta() << "/" << std::endl;
  // The fault injection goes around the router: when antes() has answered, neither the route nor
  // depois() runs. Otherwise perder carries what antes() decided over to depois(), after the route
  // has done its work.
  srv.iniciar([](Pedido& p, Resposta& r) {
    bool perder = false;
    if (testes().antes(p.bruto(), r, perder)) return;
    rot.servir(p, r);
    testes().depois(p.bruto(), r, perder);
  });
  int sinal = 0;
  // The main thread waits here until SIGTERM or SIGINT, then stops the server in order and exits
  // with 0.
  sigwait(&sinais, &sinal);
  srv.parar(std::chrono::seconds(2));
  return 0;
}
