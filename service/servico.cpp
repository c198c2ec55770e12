/*
 * Opens the service's storage and database, routes requests to handlers and gives error answers
 * one JSON shape. A handler registered with rota gets a Chamada, whose helpers read the body, find
 * the session, count requests and write answers. When corpo, corpoJSON, sessao, contarEndereco or
 * lerGuardado comes back empty or false, the error answer is already written and the handler
 * should just return. atender wraps the whole path: test hooks first, then the router, then the
 * reshaping of answers that are not JSON.
 */
#include "service/servico.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <regex>

#include "service/contas.hpp"
#include "service/limites.hpp"
#include "service/senhas.hpp"
#include "service/teste.hpp"
#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"

namespace {
// A sentence for the answers that the router and the HTTP library make on their own.
std::string fraseDoStatus(int status) {
  switch (status) {
    case 301: return "Endereço fora da forma: use o caminho indicado.";
    case 400: return "Pedido inválido.";
    case 404: return "Caminho desconhecido no serviço do Tavik.";
    case 405: return "Método não permitido neste caminho.";
    case 413: return "O pedido passou do tamanho permitido.";
    case 414: return "O endereço do pedido é longo demais.";
    default: return "O serviço do Tavik não atendeu o pedido (" + std::to_string(status) + ").";
  }
}
}  // namespace

// The first character cannot be a dot and no slash is accepted, so "..", hidden names and paths
// fail. The length is 1 to 128, and regex_match requires the whole string to fit.
bool nomeDeArquivo(const std::string& n) {
  static const std::regex forma("[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}");
  return std::regex_match(n, forma);
}

// A missing file or a wrong length answers 410, since asking again will not bring the bytes back;
// other read errors answer 500. Without tamanho the length is not checked.
std::optional<std::string> lerGuardado(Chamada& c, const std::string& arquivo, std::optional<long long> tamanho,
                                       const std::string& oque) {
  auto bytes = lerArquivo(arquivo);
  if (!bytes && bytes.error().tipo == TipoErro::naoExiste) {
    logar("nuvem: {} sumiu do armazenamento: {}", oque, arquivo);
    c.erro(410, "O armazenamento do serviço do Tavik perdeu " + oque + "; não dá para recuperar.",
           json{{"codigo", "perdido"}});
    return std::nullopt;
  }
  if (!bytes) {
    c.falhaInterna("nuvem", bytes.error());
    return std::nullopt;
  }
  if (tamanho && (long long)bytes->size() != *tamanho) {
    logar("nuvem: o armazenamento estragou {} ({} bytes, guardado com {}): {}", oque,
          bytes->size(), *tamanho, arquivo);
    c.erro(410, "O armazenamento do serviço do Tavik estragou " + oque + "; não dá para recuperar.",
           json{{"codigo", "estragado"}});
    return std::nullopt;
  }
  return std::move(*bytes);
}

// Returns null when open fails, which includes a symbolic link as the last path component
// (O_NOFOLLOW). No answer is written, so the caller must handle null.
std::shared_ptr<const Descritor> abrirLeitura(const std::string& arquivo) {
  auto fd = std::make_shared<const Descritor>(::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  return *fd ? fd : nullptr;
}

std::string agoraTexto() { return textoRFC3339(relogio::agoraSistema(), true); }

std::optional<std::string> Chamada::corpo(size_t limite, bool anotar) {
  std::string dados;
  bool grande = false;
  // past the limit nothing more is read: the server drops a little of the rest and closes
  bool ok = pedido.receber([&](const char* d, size_t n) {
    // A body of exactly limite bytes passes: with a limit of 10, pieces of 6 and 4 are kept, while
    // 6 and 5 stop the reading.
    grande = dados.size() + n > limite;
    if (!grande) dados.append(d, n);
    return !grande;
  });
  if (anotar && servico.testes()) servico.testes()->anotarCorpo(dados);
  // Tested before ok, so a reading stopped by the limit answers 413 and not "incomplete".
  if (grande) {
    erro(413, "O pedido passou do tamanho permitido (" + std::to_string(limite) + " bytes).");
    return std::nullopt;
  }
  if (!ok) {
    erro(400, "O pedido chegou incompleto.");
    return std::nullopt;
  }
  return dados;
}

std::optional<json> Chamada::corpoJSON(size_t limite) {
  auto dados = corpo(limite);
  if (!dados) return std::nullopt;
  auto v = jsonDecodificar(*dados);
  if (!v) erro(400, "O corpo do pedido não é JSON válido.");
  return v;
}

// An empty result has two meanings. With recusado false there was no header and nothing is
// answered; with recusado true sessao has already written the error, so the caller must not go on
// as anonymous.
std::optional<Sessao> Chamada::sessaoSeHouver(bool& recusado) {
  recusado = false;
  if (!pedido.temCabecalho("Authorization")) return std::nullopt;
  auto s = sessao();
  recusado = !s;
  return s;
}

std::optional<Sessao> Chamada::sessao() {
  std::string a = pedido.cabecalho("Authorization");
  // 7 is the length of "Bearer ", so an empty token is refused before the database is asked.
  if (!a.starts_with("Bearer ") || a.size() == 7) {
    erro(401, "Entre na sua conta do Tavik para continuar.");
    return std::nullopt;
  }
  bool removido = false;
  auto s = sessaoDoResumo(servico.banco(), tokenResumo(std::string_view(a).substr(7)), removido);
  if (!s) {
    falhaInterna("sessões", s.error());
    return std::nullopt;
  }
  // Tested before the empty result, so a removed device gets its own message and the "revogado"
  // mark.
  if (removido) {
    erro(401, "Este aparelho foi tirado da conta do Tavik. Entre de novo para usá-lo.",
         json{{"revogado", true}});
    return std::nullopt;
  }
  if (!*s) erro(401, "Sua entrada na conta do Tavik não vale mais. Entre de novo.");
  return *s;
}

void Chamada::ok(const json& v) { jsonResp(resposta, 200, v); }

void Chamada::erro(int status, const std::string& msg, json extras) {
  // Set last, so it replaces any "erro" key in extras.
  extras["erro"] = msg;
  jsonResp(resposta, status, extras);
}

void Chamada::esperar(std::chrono::seconds espera, const std::string& msg) {
  resposta.set_header("Retry-After", std::to_string(espera.count()));
  erro(429, msg, json{{"espera", espera.count()}});
}

bool Chamada::contarEndereco(Janela& j, std::string_view motivo) {
  // Zero means the request may go on; any other value is the wait in seconds, sent as a 429.
  auto w = j.contar(endereco());
  if (w.count() == 0) return true;
  esperar(w, std::string(motivo) + " Espere " + std::to_string(w.count()) + " segundos e tente de novo.");
  return false;
}

void Chamada::falhaInterna(std::string_view area, const Erro& e) {
  // The detail goes only to the log; the client gets a general sentence.
  logar("{}: {}", area, e.msg);
  erro(500, "O serviço do Tavik teve um problema interno. Tente de novo daqui a pouco.");
}

Resultado<std::unique_ptr<Servico>> Servico::abrir(const std::string& dados, bool teste) {
  std::unique_ptr<Servico> s(new Servico);
  s->dados_ = dados;
  s->blobs_ = dados + "/blobs";
  if (auto r = criarPasta(s->blobs_); !r) return std::unexpected(r.error());
  auto b = Banco::abrir(dados + "/nuvem.db");
  if (!b) return std::unexpected(b.error());
  s->banco_ = std::move(*b);
  // The schema is set up before the object is handed out, so no request meets a database without
  // it. An early return destroys the half-built service.
  if (auto r = contasEsquema(*s->banco_); !r) return std::unexpected(r.error());
  if (teste) {
    s->teste_ = std::make_unique<Testes>();
    s->teste_->registrar(s->roteador_);
  }
  s->roteador_.registrar("/", [](Pedido&, Resposta& r) {
    textoResp(r, 404, "404 page not found");
  });
  return s;
}

Servico::~Servico() = default;

void Servico::rota(const std::string& padrao, Rota h) {
  // The closure keeps this, so the Servico must outlive its router's use. The Chamada lives on the
  // stack for one request; a handler must not keep a reference to it.
  roteador_.registrar(padrao, [this, h = std::move(h)](Pedido& p, Resposta& r) {
    Chamada c(*this, p, r);
    h(c);
  });
}

void Servico::atender(Pedido& p, Resposta& r) {
  const httplib::Request& q = p.bruto();
  bool perder = false;
  // True means the hook has dealt with the request, so neither the router nor depois runs. The
  // lambda reads the body only if called, up to 96 MiB.
  if (teste_ && teste_->antes(q, r, perder, [&p]() -> std::optional<std::string> {
        auto c = p.corpo(size_t(96) << 20);
        return c ? std::optional(std::move(*c)) : std::nullopt;
      })) return;
  try {
    roteador_.servir(p, r);
  } catch (const std::exception& e) {
    logar("pânico em {}: {}", q.path, e.what());
    // Drops whatever the handler had half written. The fresh response has no Content-Type, so the
    // step below gives it the JSON sentence for 500.
    r = httplib::Response();
    r.status = 500;
  }
  // the answers the router makes itself take the service's shape too
  if (r.status != 200 && r.status != 206 &&
      r.get_header_value("Content-Type").find("application/json") == std::string::npos) {
    // Saved before the headers are cleared, because a redirect is useless without its target.
    std::string local = r.get_header_value("Location");
    r.headers.clear();
    if (!local.empty()) r.set_header("Location", local);
    jsonResp(r, r.status, json{{"erro", fraseDoStatus(r.status)}});
  }
  if (teste_) teste_->depois(q, r, perder);
}

bool enderecoWeb(const std::string& u) {
  for (std::string_view esquema : {"https://", "http://"})
    if (u.starts_with(esquema)) {
      auto host = std::string_view(u).substr(esquema.size());
      host = host.substr(0, host.find_first_of("/?#"));
      return !host.empty() && host.find_first_of(" \t\r\n@") == std::string_view::npos;
    }
  return false;
}
