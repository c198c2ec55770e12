#pragma once
// The request and reply every route handler sees, and the router on top of cpp-httplib.
#include <httplib.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <cctype>
#include <string>

#include "base/erro.hpp"
#include "base/descritor.hpp"

using Resposta = httplib::Response;

class Pedido {
 public:
  Pedido(const httplib::Request& req, const httplib::ContentReader* leitor)
      : req_(req), leitor_(leitor) {}

  const std::string& metodo() const { return req_.method; }
  const std::string& caminho() const { return req_.path; }
  std::string cabecalho(const std::string& nome) const;
  bool temCabecalho(const std::string& nome) const;
  // Handlers behind the guard see what it put in place (the account id of "/backup").
  void definirCabecalho(const std::string& nome, std::string valor) {
    tirados_.erase(semCaixa(nome));
    extras_[nome] = std::move(valor);
  }
  // The handlers behind see the request without it, whatever the case of the name asked.
  void tirarCabecalho(const std::string& nome) {
    extras_.erase(nome);
    tirados_.insert(semCaixa(nome));
  }
  std::string parametro(const std::string& nome) const;
  bool temParametro(const std::string& nome) const { return req_.has_param(nome.c_str()); }
  const httplib::Request& bruto() const { return req_; }

  // The whole body, at most limite bytes; a longer body is an input error.
  Resultado<std::string> corpo(size_t limite);
  // The first limite bytes of the body; a longer body is not read further (the server closes
  // the connection after the answer).
  std::string inicioDoCorpo(size_t limite);
  // Streams the body in pieces; the receiver returns false to stop.
  bool receber(const std::function<bool(const char*, size_t)>& receptor);
  // Whether the whole body was read (true for a request without one).
  bool corpoCompleto() const { return completo_; }

  // The login role a base put into a station's request; empty for local requests.
  std::optional<std::string> papel;
  // The station user's login token, for the few routes that call the vendor's service as that
  // user; set by the base's gate only.
  std::optional<std::string> tokenEstacao;

 private:
  const httplib::Request& req_;
  const httplib::ContentReader* leitor_;
  std::map<std::string, std::string> extras_;
  std::set<std::string> tirados_;  // lower case
  static std::string semCaixa(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  bool lido_ = false;
  bool completo_ = false;
};

using Manipulador = std::function<void(Pedido&, Resposta&)>;

// Who may call a route. The session secret unless the registration says otherwise: a route
// open to any local caller, or one that also takes the secret in the query value "k" (a
// download the browser starts from a link, where no header can be set).
enum class Acesso { segredo, aberta, segredoOuK };

// Exact paths, subtrees (patterns ending in "/") and patterns with a method in front
// ("GET /x"); the most specific pattern wins whatever the order of registration.
class Roteador {
 public:
  // A pattern registered twice is a programming error: the start-up stops.
  void registrar(const std::string& padrao, Manipulador m, Acesso acesso = Acesso::segredo);
  void servir(Pedido& p, Resposta& r) const;
  bool tem(const std::string& padrao) const;
  // The access of the route that would serve the request (its cleaned path); a request that no
  // route serves asks for the secret.
  Acesso acesso(const Pedido& p) const;

  struct Registro {
    std::string padrao;
    Acesso acesso;
  };
  // Every pattern with its access, in the order of registration.
  std::vector<Registro> registros() const;

 private:
  struct Rota {
    std::string metodo;  // empty: any
    std::string caminho;
    Manipulador m;
    Acesso acesso;
  };
  struct Escolha {
    const Rota* rota = nullptr;  // null: nothing found, or another method only (405)
    std::string permitidos;      // the methods of a path that matched under another method
  };
  Escolha escolher(const std::string& metodo, const std::string& caminho) const;

  std::vector<Rota> rotas_;
  std::map<std::string, size_t> indice_;
};

// "/" + the path cleaned lexically: no doubled slashes, "." and ".." resolved, no trailing slash.
std::string caminhoLimpo(const std::string& caminho);

// Dates in HTTP headers (IMF-fixdate, GMT).
std::string dataHttp(time_t t);
std::optional<time_t> lerDataHttp(const std::string& s);

// Plain text replies: the sentence and a newline.
void textoResp(Resposta& r, int status, std::string_view texto);

// A body sent as it is, never compressed: the window on this computer gains nothing from it,
// and cpp-httplib compresses a plain body with brotli at its slowest level (a minute for the
// data of a large clinic).
void bytesResp(Resposta& r, std::string corpo, const std::string& tipo);

// A regular file opened for an answer; the descriptor closes with the last copy, as the body
// may still be going out after the handler returned.
struct ArquivoAberto {
  std::shared_ptr<const Descritor> fd;
  struct stat st;
};
// Nothing when the path cannot be opened or is not a regular file; the open never waits, so a
// FIFO or device named where a file was expected never holds the caller.
std::optional<ArquivoAberto> abrirParaEnviar(const std::string& caminho);
// The byte range a request asks, checked against a body of tam bytes. The server answers several
// ranges with the whole body; a single one is cut to the body and kept as absolute offsets, and
// the server answers 206 with it. False, after answering 416 with "bytes */tam", when it starts
// past the end.
bool faixaAjustada(Pedido& p, Resposta& r, uint64_t tam);
// Forgets the asked range: the answer goes whole (a conditional that failed, or no body).
void semFaixa(Pedido& p);
// The whole file as the body, or the asked range of it, read in pieces as it goes out.
void arquivoResp(Pedido& p, Resposta& r, const ArquivoAberto& a, const std::string& tipo);
// Bytes that live as long as the process, or the asked range of them, sent without a copy.
void memoriaResp(Pedido& p, Resposta& r, std::string_view dados, const std::string& tipo);
