/*
 * Sends requests to the service with the account's token and turns each outcome into the answer's
 * body or a typed error. cnPedirCtx makes one attempt; cnPedirInsistindoCtx repeats it while the
 * error carries errSemRede and hands other errors back at once. PUT bodies are paced through the
 * one limiter of cnRitmo, so uploads running side by side share the rate that cnTaxa gives.
 * cnTextoErro words the resulting errors for display.
 */
#include "cloud/copia_nuvem_cliente.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>

#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/nuvem.hpp"
#include "base/config.hpp"
#include "base/http_cliente.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"

namespace {
constexpr size_t limiteResposta = 64u << 20;
constexpr size_t passoEnvio = 32768;  // one booking never covers more
// Bytes per second: a full booking of 32768 bytes takes about 21 ms by day and 5 ms by night.
constexpr long long taxaDia = 1536000, taxaNoite = 6291456;

// Sleeps d unless the context ends first.
bool dormirAte(std::chrono::nanoseconds d, std::stop_token ctx) {
  if (d <= std::chrono::nanoseconds::zero()) return !ctx.stop_requested();
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock g(m);
  return !cv.wait_for(g, ctx, d, [] { return false; });
}

// The error object of a non-200 answer; a body that does not decode leaves it empty.
struct ObjetoErro {
  std::string erro;
  bool outroBase = false;
  std::string baseNome;
  std::vector<std::string> faltam;
  bool revogado = false;
};

ObjetoErro objetoErro(std::string_view corpo) {
  ObjetoErro o;
  auto v = jsonDecodificar(corpo);
  if (!v || !v->is_object()) return o;
  // a body with a member of the wrong type tells nothing: the status alone speaks
  if (!membro(*v, "erro", o.erro) || !membro(*v, "outroBase", o.outroBase) ||
      !membro(*v, "baseNome", o.baseNome) || !membro(*v, "revogado", o.revogado))
    return ObjetoErro{};
  // Looser than the members above: a list of another type is ignored, and entries that are not
  // strings are dropped while the rest stay.
  if (auto it = v->find("faltam"); it != v->end() && it->is_array())
    for (auto& f : *it)
      if (f.is_string()) o.faltam.push_back(f.get<std::string>());
  return o;
}
}  // namespace

Erro erroCn(cnErro e) {
  Erro x(e.mensagem);
  x.status = e.status;
  x.codigo = e.codigo;
  // Last, because the move empties e.
  x.detalhe = std::move(e);
  return x;
}

Erro erroFalhaServico(cnFalhaServico f) {
  Erro x(TipoErro::incerto, f.mensagem);
  x.status = f.status;
  x.detalhe = std::move(f);
  return x;
}

Erro erroCancelado() {
  Erro x(TipoErro::certo, "operação cancelada");
  x.detalhe = errCancelado{};
  return x;
}

std::string cnToken() { return formToken(); }

long long cnTaxa() {
  std::string banda = envSempre("TAVIK_NUVEM_BANDA", "");
  if (!banda.empty()) {
    long long v = 0;
    // The whole text must be a number. "500k" stops at the k and gives 0, which esperar takes as
    // no limit.
    auto [fim, ec] = std::from_chars(banda.data(), banda.data() + banda.size(), v);
    return ec == std::errc() && fim == banda.data() + banda.size() ? v : 0;
  }
  // Day runs from 07:00 to 19:59 local time. esperar asks again at each booking, so an upload that
  // crosses 20:00 changes its rate midway.
  int h = localDe(relogio::agoraSistema()).hora;
  return h >= 7 && h < 20 ? taxaDia : taxaNoite;
}

cnLimitador::cnLimitador()
    : cnLimitador([] { return std::chrono::steady_clock::now(); }, dormirAte) {}

cnLimitador::cnLimitador(Relogio agora, Dormir dormir)
    : agora_(std::move(agora)), dormir_(std::move(dormir)) {}

// livre_ is the moment the line is next free: a call waits until then and pushes it on by the time
// its own bytes take. At 1536000 bytes/s, three calls of 32768 bytes arriving together on an idle
// line wait 0, 21.3 and 42.7 ms. The lock covers only the booking, so a sleeping caller does not
// keep others from booking.
bool cnLimitador::esperar(long long n, std::stop_token ctx) {
  long long taxa = cnTaxa();
  if (taxa < 1 || n < 1) return true;
  std::chrono::nanoseconds espera;
  {
    std::lock_guard g(trava_);
    auto agora = agora_();
    // Idle time is not saved up, so a pause earns no burst afterwards.
    if (livre_ < agora) livre_ = agora;
    espera = livre_ - agora;
    livre_ += std::chrono::nanoseconds(static_cast<long long>(double(n) / double(taxa) * 1e9));
  }
  return dormir_(espera, ctx);
}

cnLimitador& cnRitmo() {
  static cnLimitador r;
  return r;
}

std::function<bool(std::chrono::milliseconds, std::stop_token)> cnPausaInsistir =
    [](std::chrono::milliseconds d, std::stop_token ctx) { return dormirAte(d, ctx); };

Resultado<std::string> cnPedirCtx(std::stop_token ctx, std::string_view metodo,
                                  std::string_view caminho, std::optional<std::string_view> corpo,
                                  const cnCabecalhos& cabecalhos, json* resposta,
                                  std::chrono::milliseconds tempo) {
  std::string base = nuvemServidor();
  if (base.empty()) return falha("serviço do Tavik não configurado");
  std::string token = cnToken();
  if (token.empty()) {
    // Shaped like a refusal by the service but made without any request, and not retried.
    cnErro e;
    e.status = 401;
    e.mensagem = "Entre na sua conta do Tavik para usar a cópia na nuvem.";
    return falha(erroCn(std::move(e)));
  }
  if (ctx.stop_requested()) return falha(erroCancelado());

  PedidoHTTP p;
  p.metodo = std::string(metodo);
  p.url = base + std::string(caminho);
  p.tempoTotal = tempo;
  // the computer's headers, then the caller's, which may replace them
  cnCabecalhos todos = {{"Authorization", "Bearer " + token},
                        {"X-Tavik-Computador", cnLer().computador},
                        {"X-Tavik-Nome", nomeAparelho()}};
  for (const auto& [k, v] : cabecalhos) {
    // Header names ignore case: without this, a caller's "authorization" could go out beside
    // "Authorization".
    std::erase_if(todos, [&](const auto& c) { return minusculas(c.first) == minusculas(k); });
    todos[k] = v;
  }
  p.cabecalhos.assign(todos.begin(), todos.end());

  size_t enviado = 0;
  std::string_view envio = corpo.value_or(std::string_view());
  // Only PUT is streamed in paced pieces; other bodies are handed over whole and skip the limiter.
  // The callbacks capture locals by reference, which holds because pedirHTTP is called within this
  // function.
  if (corpo && metodo == "PUT") {
    p.tamanhoCorpo = (long long)envio.size();
    p.lerCorpo = [&](char* d, size_t n) -> size_t {
      // With room for full pieces, 100000 bytes go as three of 32768 and one of 1696; then k is 0,
      // which ends the body.
      size_t k = std::min({n, passoEnvio, envio.size() - enviado});
      std::memcpy(d, envio.data() + enviado, k);
      enviado += k;
      // a context that ended meanwhile has already told the transfer to stop
      return cnRitmo().esperar((long long)k, ctx) ? k : 0;
    };
  } else if (corpo) {
    p.corpo = std::string(envio);
  }

  p.parar = ctx;

  // read through a cut at 64 MiB: a longer answer is kept up to there
  std::string bytes;
  // Kept apart because a transfer stopped by receber may end without a result to read the status
  // from.
  long statusCortado = 0;
  bool cortado = false;
  p.aoResponder = [&](long s) {
    statusCortado = s;
    return true;
  };
  // a sealed block is up to a few MiB: it comes in large pieces into room made once for the size
  // the answer tells, instead of being copied again at each growth
  p.bloco = 256 << 10;
  p.aoCabecalhos = [&](const RespostaHTTP& r) {
    const std::string t = r.cabecalho("content-length");
    size_t n = 0;
    auto [fim, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // Capped, so an overstated length cannot reserve more than 64 MiB.
    if (ec == std::errc() && fim == t.data() + t.size()) bytes.reserve(std::min(n, limiteResposta));
    return true;
  };
  p.receber = [&](const char* d, size_t n) {
    // An answer of exactly 64 MiB is not cut; one byte more sets cortado and stops the transfer.
    size_t cabe = limiteResposta - bytes.size();
    bytes.append(d, std::min(n, cabe));
    cortado = n > cabe;
    return !cortado;
  };

  auto r = pedirHTTP(p);
  if (!r && !cortado) {
    // Asked first, since a stopped transfer also fails and would otherwise be reported as a lost
    // network.
    if (ctx.stop_requested()) return falha(erroCancelado());
    return falha(erroSemRede(r.error()));
  }
  int status = r ? int(r->status) : int(statusCortado);
  std::string linha = r && !r->linhaStatus.empty() ? r->linhaStatus : std::to_string(status);

  if (status == 200) {
    if (resposta) {
      auto v = jsonDecodificar(bytes);
      // No errSemRede is added here, and resposta keeps its old value.
      if (!v) return falha(TipoErro::incerto, "a resposta do serviço do Tavik não é JSON válido");
      *resposta = std::move(*v);
    }
    return bytes;
  }
  ObjetoErro o = objetoErro(bytes);
  if (status == 401 && o.revogado && contaRevogadoAviso) contaRevogadoAviso();
  if (o.erro.empty()) o.erro = "o serviço do Tavik respondeu " + linha;
  if (status >= 300 && status <= 399) return falha(erroSemRede(Erro(TipoErro::incerto, o.erro)));
  // cnFalhaServico goes in before the wrapping, so cnTextoErro can still tell a service failure
  // from a missing connection.
  if (status >= 500 || status == 429) return falha(erroSemRede(erroFalhaServico({status, o.erro})));
  cnErro e;
  e.status = status;
  e.mensagem = o.erro;
  e.outroBase = o.outroBase;
  e.baseNome = o.baseNome;
  e.faltam = std::move(o.faltam);
  return falha(erroCn(std::move(e)));
}

// Makes up to five attempts with pauses of 2, 4, 8 and 16 s, so 30 s of waiting on top of up to
// five times tempo. The whole request is sent again each time, even if the service acted on one
// whose answer was lost, so it must bear repetition. The last error is returned as it came.
Resultado<std::string> cnPedirInsistindoCtx(std::stop_token ctx, std::string_view metodo,
                                            std::string_view caminho,
                                            std::optional<std::string_view> corpo,
                                            const cnCabecalhos& cabecalhos, json* resposta,
                                            std::chrono::milliseconds tempo) {
  using namespace std::chrono_literals;
  static const std::chrono::milliseconds esperas[] = {2s, 4s, 8s, 16s};
  for (size_t tentativa = 0;; ++tentativa) {
    auto r = cnPedirCtx(ctx, metodo, caminho, corpo, cabecalhos, resposta, tempo);
    if (r || !erroComo<errSemRede>(r.error()) || tentativa == std::size(esperas)) return r;
    if (!cnPausaInsistir(esperas[tentativa], ctx)) return falha(erroCancelado());
  }
}

// Trims outer white space and final full stops, so that cnTextoErro can append its clause: " Sem
// vaga. " becomes "Sem vaga". If nothing is left, the status stands in, as in "erro 503".
std::string cnTextoServico(int status, std::string_view m) {
  const char* brancos = " \t\r\n\f\v";
  auto i = m.find_first_not_of(brancos);
  m = i == std::string_view::npos ? std::string_view() : m.substr(i);
  auto j = m.find_last_not_of(" \t\r\n\f\v.");
  m = j == std::string_view::npos ? std::string_view() : m.substr(0, j + 1);
  std::string r = "o serviço do Tavik respondeu com erro: ";
  return m.empty() ? r + "erro " + std::to_string(status) : r + std::string(m);
}

std::string cnTextoErro(const Erro& e) {
  // Has to come before errSemRede, which would otherwise hide the service's own message.
  if (auto f = erroComo<cnFalhaServico>(e))
    return cnTextoServico(f->status, f->mensagem) + "; o Tavik tenta de novo sozinho";
  if (erroComo<errSemRede>(e))
    return "sem conexão com a nuvem do Tavik; o Tavik tenta de novo sozinho";
  return e.msg;
}
