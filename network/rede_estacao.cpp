#include "network/rede_estacao.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/arquivo.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/texto.hpp"
#include "data/pasta_conta.hpp"
#include "data/tomografias.hpp"
#include "network/caminhos_base.hpp"
#include "network/rede.hpp"
#include "network/rede_base.hpp"
#include "network/rede_papeis.hpp"

namespace {
using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

// Bytes handed from one thread to another, at most a few MiB in between: neither body is ever
// held whole.
class Cano {
 public:
  // False once the other side gave up.
  bool por(const char* d, size_t n) {
    std::unique_lock g(m_);
    cv_.wait(g, [&] { return bytes_ < limite || abortado_; });
    if (abortado_) return false;
    pedacos_.emplace_back(d, n);
    bytes_ += n;
    cv_.notify_all();
    return true;
  }
  // 0 at the end; nothing when the other side gave up.
  std::optional<size_t> tirar(char* d, size_t n) {
    std::unique_lock g(m_);
    cv_.wait(g, [&] { return !pedacos_.empty() || fechado_ || abortado_; });
    if (abortado_) return std::nullopt;
    if (pedacos_.empty()) return 0;
    std::string& p = pedacos_.front();
    size_t k = std::min(n, p.size() - inicio_);
    std::copy_n(p.data() + inicio_, k, d);
    inicio_ += k;
    bytes_ -= k;
    if (inicio_ == p.size()) pedacos_.pop_front(), inicio_ = 0;
    cv_.notify_all();
    return k;
  }
  void fechar() {
    std::lock_guard g(m_);
    fechado_ = true;
    cv_.notify_all();
  }
  void abortar() {
    std::lock_guard g(m_);
    abortado_ = true;
    cv_.notify_all();
  }

 private:
  static constexpr size_t limite = 4u << 20;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> pedacos_;
  size_t inicio_ = 0;
  size_t bytes_ = 0;
  bool fechado_ = false, abortado_ = false;
};

// The transfers' threads, kept for the next exchange instead of made and joined for each one:
// as many as ever ran at once, so that a long transfer never holds up a short one.
class Transportes {
 public:
  ~Transportes() {
    {
      std::lock_guard g(m_);
      parando_ = true;
    }
    cv_.notify_all();
  }
  void rodar(std::function<void()> f) {
    std::lock_guard g(m_);
    fila_.push_back(std::move(f));
    if (livres_ > 0) {
      --livres_;
      cv_.notify_one();
    } else {
      fios_.emplace_back([this] { servir(); });
    }
  }

 private:
  void servir() {
    std::unique_lock g(m_);
    for (;;) {
      cv_.wait(g, [&] { return !fila_.empty() || parando_; });
      if (fila_.empty()) return;
      auto f = std::move(fila_.front());
      fila_.pop_front();
      g.unlock();
      f();
      f = nullptr;  // what the job held goes before the thread counts as free
      g.lock();
      ++livres_;
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> fila_;
  size_t livres_ = 0;  // waiting threads no job was handed to yet
  bool parando_ = false;
  std::vector<std::jthread> fios_;  // last: joined before the queue goes
};

Transportes& transportes() {
  static Transportes t;
  return t;
}

// The proxy built from the base record of its time.
struct ProxyBase {
  RedeBase base;
  std::string alvo;  // "https://endereco:porta"
};
std::shared_ptr<const ProxyBase> proxyFeito;  // under redeTrava

std::shared_ptr<const ProxyBase> proxyAtual() {
  std::lock_guard g(redeTrava);
  if (!proxyFeito)
    proxyFeito = std::make_shared<const ProxyBase>(
        ProxyBase{redeCfg.base, "https://" + redeCfg.base.endereco + ":" + portaRede()});
  return proxyFeito;
}

// X-Tavik-Chave, X-Tavik-Conta and the role headers, each once.
void cabecalhosDaEstacao(Cabecalhos& h, const RedeBase& base) {
  std::string conta = idDaPasta();
  if (conta == "-") conta.clear();
  h.emplace_back("X-Tavik-Chave", base.chave);
  h.emplace_back("X-Tavik-Conta", conta);
  redeCabecalhosPapel(h);
}

Erro doTransporte(Erro e) {
  if (e.codigo == "certificado-mudou") e.msg = textoCertificadoMudou;
  return e;
}

std::optional<long long> numero(std::string_view s) {
  long long n = 0;
  auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || erro != std::errc() || fim != s.data() + s.size() || n < 0) return std::nullopt;
  return n;
}

bool repassa(std::string_view nome) {
  std::string n = minusculas(nome);
  // hop-by-hop headers, what the server library adds of its own, and what the station replaces
  for (std::string_view x : {"connection", "keep-alive", "transfer-encoding", "te", "upgrade", "host",
                             "content-length", "expect", "proxy-connection", "proxy-authorization",
                             "remote_addr", "remote_port", "local_addr", "local_port", "x-tavik",
                             "origin", "cookie", "x-tavik-chave", "x-tavik-conta", "x-tavik-papel",
                             "x-tavik-token", "x-tavik-atu"})
    if (n == x) return false;
  return true;
}

bool repassaResposta(std::string_view nome) {
  std::string n = minusculas(nome);
  for (std::string_view x : {"connection", "keep-alive", "transfer-encoding", "content-length", "content-type"})
    if (n == x) return false;
  return true;
}

void respostaDoErro(Resposta& r, const ProxyBase& b, const Erro& e, std::string_view metodo) {
  logar("rede: base não respondeu: {}", e.msg);
  if (e.msg.find("certificado") != std::string::npos) return textoResp(r, 502, e.msg);
  // a change that went out before the base fell may have been saved there: said, so that nobody
  // types it again on top of the saved one
  if (e.tipo == TipoErro::incerto && metodo != "GET" && metodo != "HEAD")
    return textoResp(r, 502, "O computador base (" + b.base.nome +
                                 ") parou de responder no meio do pedido: a mudança pode ter chegado a ele. Confira "
                                 "se ele está ligado e com o Tavik aberto, e veja se ela está lá antes de fazer de novo.");
  textoResp(r, 502, "O computador base (" + b.base.nome +
                        ") não respondeu. Confira se ele está ligado e com o Tavik aberto.");
}

// One forwarded exchange: the transfer runs in a thread of the transfers', the bodies go through
// canos.
struct Troca {
  Cano pedido, resposta;
  std::mutex m;
  std::condition_variable cv;
  bool cabecalhos = false, fim = false;
  RespostaHTTP cab;
  Resultado<RespostaHTTP> resultado = RespostaHTTP{};
  void esperarFim() {
    std::unique_lock g(m);
    cv.wait(g, [&] { return fim; });
  }
};
}  // namespace

PedidoHTTP transporteBase(const std::string& digital) {
  PedidoHTTP q;
  q.folhaFixada = digital;
  q.tempoConexao = std::chrono::seconds(4);
  q.prazoCabecalhos = std::chrono::seconds(300);
  q.tempoTotal = std::chrono::milliseconds(0);
  return q;
}

void estacaoProxyEsquecer() {
  std::lock_guard g(redeTrava);
  estacaoProxyEsquecerTravado();
}

void estacaoProxyEsquecerTravado() { proxyFeito.reset(); }

void estacaoProxy(Pedido& p, Resposta& r, const std::optional<std::string>& corpoLido) {
  auto b = proxyAtual();
  const httplib::Request& bruto = p.bruto();
  auto t = std::make_shared<Troca>();
  PedidoHTTP q = transporteBase(b->base.digital);
  q.metodo = p.metodo();
  q.url = b->alvo + (bruto.target.empty() ? p.caminho() : bruto.target);
  q.decodificar = false;
  for (auto& [k, v] : bruto.headers)
    if (repassa(k)) q.cabecalhos.emplace_back(k, v);
  q.cabecalhos.emplace_back("Host", b->base.endereco + ":" + portaRede());
  cabecalhosDaEstacao(q.cabecalhos, b->base);
  bool emPedacos = bruto.has_header("Transfer-Encoding");
  std::string cl = bruto.get_header_value("Content-Length");
  bool temCorpo = corpoLido ? !corpoLido->empty() : (emPedacos || (!cl.empty() && cl != "0"));
  if (temCorpo) {
    q.lerCorpo = [t](char* d, size_t n) -> size_t {
      auto k = t->pedido.tirar(d, n);
      return k ? *k : CURL_READFUNC_ABORT;
    };
    if (corpoLido) {
      q.tamanhoCorpo = (long long)corpoLido->size();
    } else if (!emPedacos) {
      q.tamanhoCorpo = numero(cl).value_or(-1);
    }
  }
  q.receber = [t](const char* d, size_t n) { return t->resposta.por(d, n); };
  q.aoCabecalhos = [t](const RespostaHTTP& cab) {
    std::lock_guard g(t->m);
    t->cab = cab;
    t->cabecalhos = true;
    t->cv.notify_all();
    return true;
  };
  // the exchange outlives its handler until the transfer ends: q holds it
  transportes().rodar([t = t.get(), q = std::move(q)] {
    auto res = pedirHTTP(q);
    t->pedido.abortar();  // a base that answered early reads no more of the body
    t->resposta.fechar();
    std::lock_guard g(t->m);
    t->resultado = std::move(res);
    t->fim = true;
    t->cv.notify_all();
  });

  // whatever way this handler leaves, the transfer is not left waiting on a body nobody reads
  struct Soltar {
    Troca& t;
    bool entregue = false;
    ~Soltar() {
      if (entregue) return;
      t.pedido.abortar();
      t.resposta.abortar();
      t.esperarFim();
    }
  } soltarAqui{*t};
  if (temCorpo) {
    if (corpoLido) {
      t->pedido.por(corpoLido->data(), corpoLido->size());
    } else {
      p.receber([&](const char* d, size_t n) { return t->pedido.por(d, n); });
    }
    t->pedido.fechar();
  }
  bool terminou = false;
  {
    std::unique_lock g(t->m);
    t->cv.wait(g, [&] { return t->cabecalhos || t->fim; });
    if (!t->cabecalhos) {
      terminou = true;
      if (!t->resultado) return respostaDoErro(r, *b, doTransporte(t->resultado.error()), p.metodo());
      t->cab = *t->resultado;
    }
  }
  r.status = int(t->cab.status);
  std::string tipo = t->cab.cabecalho("content-type");
  for (auto& [k, v] : t->cab.cabecalhos)
    if (repassaResposta(k)) r.set_header(k, v);
  if (terminou) {
    // the answer had no body
    if (!tipo.empty()) r.set_header("Content-Type", tipo);
    return;
  }
  constexpr size_t tamBuf = size_t(256) << 10;
  // each piece is written over before it is read: no need to clear it first
  auto provedor = [t, buf = std::make_shared_for_overwrite<char[]>(tamBuf)](size_t, httplib::DataSink& sink) {
    auto k = t->resposta.tirar(buf.get(), tamBuf);
    if (!k) return false;
    if (*k == 0) {
      std::lock_guard g(t->m);
      if (!t->resultado) return false;  // cut in the middle: the page sees a cut answer
      sink.done();
      return true;
    }
    return sink.write(buf.get(), *k);
  };
  auto soltar = [t](bool) {
    t->resposta.abortar();
    t->esperarFim();
  };
  soltarAqui.entregue = true;
  std::string cl2 = t->cab.cabecalho("content-length");
  if (tipo.empty()) tipo = "application/octet-stream";
  if (auto tam = numero(cl2); tam && p.metodo() != "HEAD") {
    r.set_content_provider(size_t(*tam), tipo, [provedor](size_t o, size_t, httplib::DataSink& s) { return provedor(o, s); },
                           soltar);
  } else {
    r.set_chunked_content_provider(tipo, provedor, soltar);
  }
}

Resultado<std::string> pedirBase(const std::string& metodo, const std::string& caminho,
                                 const std::string& corpo) {
  RedeBase b;
  {
    std::lock_guard g(redeTrava);
    b = redeCfg.base;
  }
  if (b.endereco.empty()) return falha("sem base");
  PedidoHTTP q = transporteBase(b.digital);
  q.metodo = metodo;
  q.url = "https://" + b.endereco + ":" + portaRede() + caminho;
  q.corpo = corpo;
  q.tempoTotal = std::chrono::seconds(600);
  q.limiteResposta = size_t(1) << 30;
  cabecalhosDaEstacao(q.cabecalhos, b);
  auto r = pedirHTTP(q);
  if (!r) return std::unexpected(doTransporte(r.error()));
  if (r->status != 200) {
    Erro e(fmt::format("a base respondeu {}: {}", r->status, aparado(r->corpo)));
    e.status = int(r->status);
    return std::unexpected(e);
  }
  return std::move(r->corpo);
}

EnvioExames enviarArquivosParaBase() {
  EnvioExames res;
  std::error_code ec;
  std::vector<std::string> exames;
  for (auto& e : std::filesystem::directory_iterator(caminhoFs(pastaTomografias()), ec)) {
    std::error_code ec2;
    if (e.is_directory(ec2) && !e.is_symlink(ec2)) exames.push_back(textoDoCaminho(e.path().filename()));
  }
  std::sort(exames.begin(), exames.end());
  for (const std::string& ex : exames) {
    auto locais = listarExame(ex);
    if (!locais || locais->empty()) continue;
    auto lista = pedirBase("GET", "/tomografias/lista?ex=" + codificarURL(ex), "");
    if (lista) {
      auto v = jsonDecodificar(*lista);
      size_t n = v && v->is_array() ? v->size() : 0;
      if (n >= locais->size()) continue;
    }
    std::mutex m;
    std::optional<Erro> falhou;
    std::atomic<size_t> proximo = 0;
    auto enviar = [&] {
      for (;;) {
        {
          std::lock_guard g(m);
          if (falhou) return;
        }
        size_t i = proximo++;
        if (i >= locais->size()) return;
        const ArqExame& a = (*locais)[i];
        std::string arq = pastaTomografias() + "/" + ex + "/" + fmt::format("{:05d}_", a.n) + a.nome;
        auto bytes = lerArquivo(arq);
        Resultado<std::string> r = bytes ? pedirBase("POST",
                                                     "/tomografias/arquivo?ex=" + codificarURL(ex) +
                                                         "&n=" + std::to_string(a.n) +
                                                         "&nome=" + codificarURL(a.nome),
                                                     *bytes)
                                         : Resultado<std::string>(std::unexpected(bytes.error()));
        if (!r) {
          std::lock_guard g(m);
          if (!falhou) falhou = r.error();
        }
      }
    };
    {
      std::vector<std::jthread> envios;
      for (int k = 0; k < 4; ++k) envios.emplace_back(enviar);
    }
    if (falhou) {
      res.erro = falhou;
      return res;
    }
    ++res.enviados;
  }
  return res;
}

bool sensorNaEstacao(const Roteador& roteador, Pedido& p, Resposta& r) {
  const std::string& c = p.caminho();
  if (!c.starts_with("/sopro/") && !c.starts_with("/nanopix/") && !c.starts_with("/alliage/")) return false;
  constexpr size_t limite = 1u << 20;
  const httplib::Request& bruto = p.bruto();
  // a body over the limit, or of a length not told, goes whole to the base untried
  std::string cl = bruto.get_header_value("Content-Length");
  size_t tam = 0;
  if (bruto.has_header("Transfer-Encoding")) return false;
  if (!cl.empty()) {
    auto [fim, erro] = std::from_chars(cl.data(), cl.data() + cl.size(), tam);
    if (erro != std::errc() || tam > limite) return false;
  }
  auto corpo = p.corpo(limite);
  if (!corpo) {
    // what was read is gone from the stream: a cut body is never sent on as if it were whole
    textoResp(r, 400, corpo.error().msg);
    return true;
  }

  httplib::Request copia = bruto;
  copia.body = *corpo;
  Pedido local(copia, nullptr);
  local.papel = p.papel;
  Resposta rl;
  roteador.servir(local, rl);
  int status = rl.status == -1 ? 200 : rl.status;
  bool usavel = status >= 200 && status <= 299 &&
                !(c.ends_with("/estado") && rl.body.find("\"erro\"") != std::string::npos);
  if (usavel) {
    for (auto& [k, v] : rl.headers) r.set_header(k, v);
    r.set_header("X-Tavik-Local", "1");
    r.status = status;
    r.body = std::move(rl.body);
    if (rl.content_provider_) {
      r.content_length_ = rl.content_length_;
      r.content_provider_ = std::move(rl.content_provider_);
      r.content_provider_resource_releaser_ = std::move(rl.content_provider_resource_releaser_);
      r.is_chunked_content_provider_ = rl.is_chunked_content_provider_;
    }
    return true;
  }
  estacaoProxy(p, r, std::move(*corpo));
  return true;
}

bool servirDaBase(const Roteador& roteador, Pedido& p, Resposta& r) {
  if (papel() != "estacao" || !eDaBase(p.caminho())) return false;
  if (sensorNaEstacao(roteador, p, r)) return true;
  estacaoProxy(p, r);
  return true;
}
