#include "base/http_cliente.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/config.hpp"
#include "base/soquete_sistema.hpp"
#include "base/texto.hpp"
#include "base/curl_posse.hpp"
#include "base/tarefas.hpp"

namespace {
// One shared connection cache, DNS cache and TLS session cache for the whole process.
struct Compartilhado {
  CURLSH* sh = nullptr;
  std::mutex travas[CURL_LOCK_DATA_LAST];
  Compartilhado() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    sh = curl_share_init();
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
      static_cast<Compartilhado*>(u)->travas[d].lock();
    });
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
      static_cast<Compartilhado*>(u)->travas[d].unlock();
    });
    curl_share_setopt(sh, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
};

Compartilhado& compartilhado() {
  static Compartilhado* c = new Compartilhado;  // lives until exit; handles may still use it
  return *c;
}
}  // namespace

class ConexoesHTTP {
 public:
  CURLSH* sh = nullptr;
  std::mutex travas[CURL_LOCK_DATA_LAST];
  ConexoesHTTP() {
    (void)compartilhado();  // the global init comes first
    sh = curl_share_init();
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
      static_cast<ConexoesHTTP*>(u)->travas[d].lock();
    });
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
      static_cast<ConexoesHTTP*>(u)->travas[d].unlock();
    });
    curl_share_setopt(sh, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~ConexoesHTTP() { curl_share_cleanup(sh); }
  ConexoesHTTP(const ConexoesHTTP&) = delete;
  ConexoesHTTP& operator=(const ConexoesHTTP&) = delete;
};

std::shared_ptr<ConexoesHTTP> novasConexoesHTTP() { return std::make_shared<ConexoesHTTP>(); }

namespace {

// The transfer's failure in the user's words; what the library said stays at the end of the
// rarer ones.
std::string textoDaFalha(CURLcode cod) {
  switch (cod) {
    case CURLE_COULDNT_CONNECT: return "não consegui conectar ao servidor";
    case CURLE_COULDNT_RESOLVE_HOST: return "não encontrei o endereço do servidor";
    case CURLE_COULDNT_RESOLVE_PROXY: return "não encontrei o endereço do proxy";
    case CURLE_OPERATION_TIMEDOUT: return "o servidor demorou demais para responder";
    case CURLE_SEND_ERROR: return "a conexão caiu ao enviar o pedido";
    case CURLE_RECV_ERROR: return "a conexão caiu ao receber a resposta";
    case CURLE_GOT_NOTHING: return "o servidor fechou a conexão sem responder";
    case CURLE_PARTIAL_FILE: return "a resposta chegou incompleta";
    case CURLE_PEER_FAILED_VERIFICATION: return "o certificado do servidor não foi aceito";
    case CURLE_SSL_CONNECT_ERROR: return "a conexão segura com o servidor falhou";
    default: return std::string("falha na conexão (") + curl_easy_strerror(cod) + ")";
  }
}

// A connection cache of its own for each pinned leaf: a connection checked under one pin is never
// handed to a request made under another.
struct CacheDaFolha {
  CURLSH* sh = nullptr;
  std::mutex trava;
};
CURLSH* compartilhadoDaFolha(const std::string& pino) {
  static std::mutex t;
  static auto* caches = new std::map<std::string, CacheDaFolha*>;  // lives until exit
  (void)compartilhado();  // the global init comes first
  std::lock_guard g(t);
  CacheDaFolha*& c = (*caches)[pino];
  if (!c) {
    c = new CacheDaFolha;
    c->sh = curl_share_init();
    curl_share_setopt(c->sh, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data, curl_lock_access, void* u) {
      static_cast<CacheDaFolha*>(u)->trava.lock();
    });
    curl_share_setopt(c->sh, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data, void* u) {
      static_cast<CacheDaFolha*>(u)->trava.unlock();
    });
    curl_share_setopt(c->sh, CURLSHOPT_USERDATA, c);
    curl_share_setopt(c->sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  return c->sh;
}

struct Folha {
  const std::string* pino;
  bool recusada = false;
};

// Replaces the chain check: the leaf's DER digest must equal the pin, or the handshake fails
// before any byte of the request leaves.
int conferirFolha(X509_STORE_CTX* x, void* u) {
  auto* f = static_cast<Folha*>(u);
  X509* c = X509_STORE_CTX_get0_cert(x);
  unsigned char* der = nullptr;
  int n = c ? i2d_X509(c, &der) : -1;
  bool ok = false;
  if (n > 0) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int tam = 0;
    if (EVP_Digest(der, size_t(n), md, &tam, EVP_sha256(), nullptr) == 1) {
      static constexpr char hex[] = "0123456789abcdef";
      std::string h;
      for (unsigned i = 0; i < tam; ++i) h += hex[md[i] >> 4], h += hex[md[i] & 15];
      ok = !f->pino->empty() && CRYPTO_memcmp(h.data(), f->pino->data(), std::min(h.size(), f->pino->size())) == 0 &&
           h.size() == f->pino->size();
    }
  }
  OPENSSL_free(der);
  if (!ok) {
    f->recusada = true;
    X509_STORE_CTX_set_error(x, X509_V_ERR_CERT_REJECTED);
  }
  return ok ? 1 : 0;
}

void fixarFolha(SSL_CTX* c, Folha* f) {
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(c, conferirFolha, f);
}

// Local test certificates are trusted through an extra CA file, read only in a development build.
CURLcode caExtra(SSL_CTX* ctx) {
  std::string arq = envOu("TAVIK_CA_EXTRA", "");
  if (arq.empty()) return CURLE_OK;
  std::unique_ptr<FILE, decltype(&fclose)> f(fopen(arq.c_str(), "r"), &fclose);
  if (!f) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* loja = SSL_CTX_get_cert_store(ctx);
  while (X509* c = PEM_read_X509(f.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(loja, c);
    X509_free(c);
  }
  return CURLE_OK;
}

// The last fatal alert the server sent during this thread's transfer. A transfer runs whole on
// the calling thread; a thread-wide value and no pointer, because a connection outlives its
// request in the cache.
thread_local int alertaRecebido = 0;
// A handshake was completed during this thread's transfer: the connection is a new one.
thread_local bool apertoConcluido = false;

void aoEventoTLS(const SSL*, int onde, int valor) {
  if ((onde & SSL_CB_READ_ALERT) && (valor >> 8) == SSL3_AL_FATAL) alertaRecebido = valor & 0xff;
  if (onde & SSL_CB_HANDSHAKE_DONE) apertoConcluido = true;
}

// The alerts by which a server refuses the handshake itself (its version, its suites, our
// certificate): it stopped before reading any request.
bool recusaDoAperto(int alerta) {
  switch (alerta) {
    case SSL3_AD_HANDSHAKE_FAILURE:
    case SSL3_AD_BAD_CERTIFICATE:
    case SSL3_AD_UNSUPPORTED_CERTIFICATE:
    case SSL3_AD_CERTIFICATE_REVOKED:
    case SSL3_AD_CERTIFICATE_EXPIRED:
    case SSL3_AD_CERTIFICATE_UNKNOWN:
    case TLS1_AD_UNKNOWN_CA:
    case TLS1_AD_ACCESS_DENIED:
    case TLS1_AD_PROTOCOL_VERSION:
    case TLS1_AD_INSUFFICIENT_SECURITY:
    case TLS13_AD_CERTIFICATE_REQUIRED:
      return true;
    default:
      return false;
  }
}

bool falhaTLS(CURLcode c) {
  switch (c) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

struct Estado {
  const PedidoHTTP* p;
  RespostaHTTP* r;
  bool grande = false;
  bool parado = false;
  size_t recebidos = 0;
  CURL* h = nullptr;
  bool respondido = false;
  std::string corpoEnviar;
  size_t posEnviar = 0;
  std::optional<Erro> recusa;  // of conferirEndereco
  Folha* folha = nullptr;
  bool cabecalhosDados = false;
  // the answer's head is waited for from the moment the whole request went out
  bool enviado = false;
  long long lidos = 0;
  std::chrono::steady_clock::time_point inicio = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point ultimoDado = inicio;  // the head's last line or the body's last bytes
  bool semDados = false;
  bool semResposta = false;  // the head did not come within prazoCabecalhos
};

// Every connection's address goes through the request's check before its socket exists.
curl_socket_t aoAbrirSocket(void* u, curlsocktype, curl_sockaddr* a) {
  auto* e = static_cast<Estado*>(u);
  char host[INET6_ADDRSTRLEN] = {0};
  int porta = 0;
  if (a->family == AF_INET) {
    auto* s = reinterpret_cast<sockaddr_in*>(&a->addr);
    inet_ntop(AF_INET, &s->sin_addr, host, sizeof host);
    porta = ntohs(s->sin_port);
  } else if (a->family == AF_INET6) {
    auto* s = reinterpret_cast<sockaddr_in6*>(&a->addr);
    inet_ntop(AF_INET6, &s->sin6_addr, host, sizeof host);
    porta = ntohs(s->sin6_port);
  }
  if (auto r = e->p->conferirEndereco(host, porta); !r) {
    e->recusa = r.error();
    return CURL_SOCKET_BAD;
  }
  return ::socket(a->family, a->socktype, a->protocol);
}

// The head of the answer is complete: the caller that streams sees status and headers once.
bool avisarCabecalhos(Estado* e) {
  if (e->cabecalhosDados || !e->p->aoCabecalhos) return true;
  e->cabecalhosDados = true;
  curl_easy_getinfo(e->h, CURLINFO_RESPONSE_CODE, &e->r->status);
  return e->p->aoCabecalhos(*e->r);
}

size_t aoEscrever(char* d, size_t, size_t n, void* u) {
  auto* e = static_cast<Estado*>(u);
  // libcurl asks the progress callback only now and then: a stop also ends at the next bytes
  if (e->p->parar.stop_requested()) {
    e->parado = true;
    return 0;
  }
  e->recebidos += n;
  e->ultimoDado = std::chrono::steady_clock::now();
  if (e->p->receber) {
    if (!avisarCabecalhos(e)) {
      e->parado = true;
      return 0;
    }
    if (e->p->aoResponder && !e->respondido) {
      e->respondido = true;
      long status = 0;
      curl_easy_getinfo(e->h, CURLINFO_RESPONSE_CODE, &status);
      if (!e->p->aoResponder(status)) {
        e->parado = true;
        return 0;
      }
    }
    if (!e->p->receber(d, n)) {
      e->parado = true;
      return 0;
    }
    return n;
  }
  if (e->recebidos > e->p->limiteResposta) {
    e->grande = true;
    return 0;
  }
  e->r->corpo.append(d, n);
  return n;
}

size_t aoCabecalho(char* d, size_t, size_t n, void* u) {
  auto* e = static_cast<Estado*>(u);
  e->ultimoDado = std::chrono::steady_clock::now();
  std::string linha(d, n);
  if (linha.starts_with("HTTP/")) {
    e->r->cabecalhos.clear();  // a new answer after 100 or a redirect
    auto esp = linha.find(' ');
    std::string st = esp == std::string::npos ? "" : linha.substr(esp + 1);
    while (!st.empty() && (st.back() == '\r' || st.back() == '\n' || st.back() == ' ')) st.pop_back();
    e->r->linhaStatus = st;
    return n;
  }
  auto dois = linha.find(':');
  if (dois != std::string::npos) {
    std::string v = linha.substr(dois + 1);
    v.erase(0, v.find_first_not_of(" \t"));
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.pop_back();
    e->r->cabecalhos[minusculas(linha.substr(0, dois))] = v;
  }
  return n;
}

size_t aoLer(char* d, size_t, size_t n, void* u) {
  auto* e = static_cast<Estado*>(u);
  size_t k = 0;
  if (e->p->lerCorpo) {
    k = e->p->lerCorpo(d, n);
  } else {
    k = std::min(n, e->corpoEnviar.size() - e->posEnviar);
    std::copy_n(e->corpoEnviar.data() + e->posEnviar, k, d);
    e->posEnviar += k;
  }
  e->lidos += (long long)k;
  long long tam = e->p->lerCorpo ? e->p->tamanhoCorpo : (long long)e->corpoEnviar.size();
  if (k == 0 || (tam >= 0 && e->lidos >= tam)) {
    e->enviado = true;
    e->inicio = std::chrono::steady_clock::now();
  }
  return k;
}

int aoProgresso(void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* e = static_cast<Estado*>(u);
  if (e->p->prazoCabecalhos.count() > 0 && e->enviado && e->r->linhaStatus.empty() &&
      std::chrono::steady_clock::now() - e->inicio > e->p->prazoCabecalhos) {
    e->semResposta = true;
    return 1;
  }
  if (e->p->prazoSemDados.count() > 0 && !e->r->linhaStatus.empty() &&
      std::chrono::steady_clock::now() - e->ultimoDado > e->p->prazoSemDados) {
    e->semDados = true;
    return 1;
  }
  // a closing program does not wait for a transfer to end
  return e->p->parar.stop_requested() || paradaDoPrograma().stop_requested() ? 1 : 0;
}

// Every new connection's TLS context: the alert watch, then the pin, the caller's own setup or
// the development CA.
CURLcode prepararTLS(CURL*, void* ctx, void* u) {
  auto* c = static_cast<SSL_CTX*>(ctx);
  auto* e = static_cast<Estado*>(u);
  SSL_CTX_set_info_callback(c, aoEventoTLS);
  if (e->folha) {
    fixarFolha(c, e->folha);
    return CURLE_OK;
  }
  if (e->p->contextoTLS) return e->p->contextoTLS(c) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
  return caExtra(c);
}

bool credencial(const std::string& nome) {
  std::string n = minusculas(nome);
  return n == "authorization" || n == "cookie" || n.starts_with("x-tavik");
}

std::string semProxy() {
  std::string r = "localhost,127.0.0.1,::1";
  for (const char* n : {"no_proxy", "NO_PROXY"})
    if (const char* v = std::getenv(n); v && *v) {
      r += ",";
      r += v;
      break;
    }
  return r;
}

Resultado<RespostaHTTP> umPedido(const PedidoHTTP& p) {
  RespostaHTTP r;
  Estado e{&p, &r};
  e.corpoEnviar = p.corpo;
  CurlPedido c(curl_easy_init());
  if (!c) return falha(TipoErro::certo, "sem memória para o pedido");
  CURL* h = c.get();
  e.h = h;
  Folha folha{p.folhaFixada ? &*p.folhaFixada : nullptr};
  if (p.folhaFixada) e.folha = &folha;
  char detalhe[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detalhe);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, prepararTLS);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &e);
  curl_easy_setopt(h, CURLOPT_URL, p.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // Windows keeps the trusted roots in its certificate store, not in a file; elsewhere the option
  // has no effect and the system's bundle is read as before
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
  if (p.folhaFixada) {
    // the pin stands for the chain and the name; no session is resumed past its check
    curl_easy_setopt(h, CURLOPT_SHARE, compartilhadoDaFolha(*p.folhaFixada));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 60L);
    // the base's large answers pass through in fewer, larger pieces
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L << 10);
  } else if (p.contextoTLS) {
    // an identity of the caller's: its connections and sessions serve no one else; HTTP/1.1, as
    // a server may renegotiate to ask for the certificate, which HTTP/2 forbids
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 60L);
    if (p.conexoes) {
      curl_easy_setopt(h, CURLOPT_SHARE, p.conexoes->sh);
    } else {
      curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
  } else {
    curl_easy_setopt(h, CURLOPT_SHARE, p.conexoes ? p.conexoes->sh : compartilhado().sh);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
  }
  if (p.bloco > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, p.bloco);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(p.tempoConexao.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(p.tempoTotal.count()));
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 8L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agenteTavik().c_str());
  if (p.decodificar) {
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  } else {
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  // this computer's own programs are never reached through a proxy
  curl_easy_setopt(h, CURLOPT_NOPROXY, p.semProxy ? "*" : semProxy().c_str());
  if (p.conferirEndereco) {
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, aoAbrirSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &e);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  if (!p.pino.empty()) curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, p.pino.c_str());
  if (p.bytesPorSegundo > 0)
    curl_easy_setopt(h, CURLOPT_MAX_SEND_SPEED_LARGE, curl_off_t(p.bytesPorSegundo));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, aoEscrever);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &e);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, aoCabecalho);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &e);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, aoProgresso);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &e);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  bool temCorpo = p.lerCorpo || !p.corpo.empty() || p.metodo == "POST" || p.metodo == "PUT" ||
                  p.metodo == "PATCH";
  if (p.metodo == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  }
  e.enviado = p.metodo == "HEAD" || !temCorpo;
  if (p.metodo != "HEAD" && temCorpo) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, aoLer);
    curl_easy_setopt(h, CURLOPT_READDATA, &e);
    long long tam = p.lerCorpo ? p.tamanhoCorpo : (long long)p.corpo.size();
    if (tam >= 0) curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(tam));
  }
  if (p.metodo != "GET" && p.metodo != "HEAD" && p.metodo != "PUT")
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());

  CurlLista lista;
  auto anexar = [&](const std::string& linha) {
    // a failed append leaves the list as it was, still owned here
    if (curl_slist* l = curl_slist_append(lista.get(), linha.c_str())) {
      (void)lista.release();
      lista.reset(l);
    }
  };
  bool temExpect = false;
  for (auto& [k, v] : p.cabecalhos) {
    anexar(k + ": " + v);
    temExpect |= minusculas(k) == "expect";
  }
  if (!temExpect) anexar("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lista.get());

  alertaRecebido = 0;
  apertoConcluido = false;
  CURLcode cod = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  if (folha.recusada) {
    Erro x(TipoErro::certo, "o certificado do servidor não é o fixado");
    x.codigo = "certificado-mudou";
    return falha(std::move(x));
  }
  long enviado = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &enviado);
  if (cod != CURLE_OK) {
    // decided by how far the transfer got, never by the message text
    TipoErro tipo = enviado > 0 ? TipoErro::incerto : TipoErro::certo;
    if (e.grande) {
      Erro x(tipo, "a resposta passou do tamanho permitido");
      x.codigo = "resposta-grande";
      x.status = int(r.status);
      return falha(std::move(x));
    }
    if (e.parado) return falha(tipo, "recebimento interrompido");
    if (e.semResposta) {
      Erro x(tipo, "o servidor não respondeu");
      x.codigo = "sem-resposta";
      return falha(std::move(x));
    }
    if (e.semDados) {
      const long long ms = p.prazoSemDados.count();
      Erro x(tipo, ms % 1000 ? "nada chegou em " + std::to_string(ms) + " ms" : "nada chegou em " + std::to_string(ms / 1000) + " s");
      x.codigo = "sem-dados";
      return falha(std::move(x));
    }
    if (e.recusa) {
      e.recusa->tipo = TipoErro::certo;
      return falha(std::move(*e.recusa));
    }
    // Under TLS 1.3 the server judges our certificate after our side of the handshake ended: its
    // refusal is an alert, or a connection closed before it took the first byte of the request.
    bool recusado = recusaDoAperto(alertaRecebido) || (cod == CURLE_SEND_ERROR && enviado == 0 && apertoConcluido);
    if (falhaTLS(cod) || recusado) {
      Erro x(recusado ? TipoErro::certo : tipo, textoDaFalha(cod));
      x.codigo = "tls";
      if (detalhe[0] && x.msg != detalhe) x.detalhe = DetalheTLS{detalhe};
      return falha(std::move(x));
    }
    Erro x(tipo, textoDaFalha(cod));
    if (cod == CURLE_OPERATION_TIMEDOUT) x.codigo = "tempo";
    return falha(std::move(x));
  }
  return r;
}
}  // namespace

std::string origemURL(const std::string& url) {
  CURLU* h = curl_url();
  std::string r;
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *esquema = nullptr, *host = nullptr, *porta = nullptr;
    curl_url_get(h, CURLUPART_SCHEME, &esquema, 0);
    curl_url_get(h, CURLUPART_HOST, &host, 0);
    curl_url_get(h, CURLUPART_PORT, &porta, CURLU_DEFAULT_PORT);
    r = std::string(esquema ? esquema : "") + "://" + (host ? minusculas(host) : "") + ":" +
        (porta ? porta : "");
    curl_free(esquema);
    curl_free(host);
    curl_free(porta);
  }
  curl_url_cleanup(h);
  return r;
}

std::string RespostaHTTP::cabecalho(const std::string& nome) const {
  auto it = cabecalhos.find(nome);
  return it == cabecalhos.end() ? "" : it->second;
}

std::string agenteTavik() { return std::string("Tavik/") + TAVIK_VERSAO; }

Resultado<RespostaHTTP> pedirHTTP(const PedidoHTTP& pedido) {
  PedidoHTTP p = pedido;
  for (int saltos = 0;; ++saltos) {
    auto r = umPedido(p);
    if (!r || !p.seguirRedirecionamentos || r->status < 300 || r->status > 399 ||
        r->status == 304)
      return r;
    std::string destino = r->cabecalho("location");
    if (destino.empty()) return r;
    if (saltos >= p.maxRedirecionamentos) return falha(TipoErro::incerto, "redirecionamentos demais");
    CurlEndereco u(curl_url());
    if (!u) return falha(TipoErro::incerto, "sem memória para o redirecionamento");
    curl_url_set(u.get(), CURLUPART_URL, p.url.c_str(), 0);
    if (curl_url_set(u.get(), CURLUPART_URL, destino.c_str(), 0) != CURLUE_OK)
      return falha(TipoErro::incerto, "redirecionamento inválido");
    std::string proximo = curlParte(u, CURLUPART_URL);
    if (!proximo.starts_with("https://") && !proximo.starts_with("http://"))
      return falha(TipoErro::incerto, "redirecionamento inválido");
    if (p.soMesmaOrigem && origemURL(proximo) != origemURL(p.url))
      return falha(TipoErro::incerto, "redirecionamento para outro endereço recusado");
    if (origemURL(proximo) != origemURL(p.url))
      std::erase_if(p.cabecalhos, [](const auto& c) { return credencial(c.first); });
    if (r->status == 303 || ((r->status == 301 || r->status == 302) && p.metodo == "POST")) {
      p.metodo = "GET";
      p.corpo.clear();
      p.lerCorpo = nullptr;
    }
    p.url = proximo;
    if (p.redirecionado) *p.redirecionado = true;
  }
}
