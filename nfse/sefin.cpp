/*
 * Sends JSON requests over mutual TLS to the two NFS-e services and turns the answers into
 * results, or into errors marked certain or uncertain. novoSefin prepares a client once, with its
 * certificates, key and a hook that sets up each TLS context. The operations then go through
 * pedir, which runs one HTTP request and classifies transport failures, while the operation itself
 * reads the status and the JSON. A key held in a device is reached through an RSA method defined
 * here, and its error travels back to pedir through a thread-local pointer.
 */
#include "nfse/sefin.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/config.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "nfse/assinatura.hpp"
#include "signing/certwin.hpp"

namespace {

// 32 × 2^20 = 33,554,432 bytes, the most of one answer that pedir keeps in memory.
constexpr size_t limiteResposta = 32u << 20;

struct X509Livre {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Dono = std::unique_ptr<X509, X509Livre>;

// The roots "TAVIK_NFSE_CA" names, read in a build without an edition text only; nothing when
// unset or unreadable (the system's roots stay).
std::vector<std::shared_ptr<X509>> raizesDeTeste() {
  std::vector<std::shared_ptr<X509>> r;
  std::string arq = envOu("TAVIK_NFSE_CA", "");
  if (arq.empty()) return r;
  BIO* b = BIO_new_file(arq.c_str(), "r");
  if (!b) return r;
  while (X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) r.emplace_back(x, X509_free);
  BIO_free(b);
  // The read loop ends by failing at the end of the file, which leaves an entry in OpenSSL's error
  // queue for this thread; clearing it keeps a later TLS call from reporting it as its own.
  ERR_clear_error();
  return r;
}

// Null when the bytes do not parse. d2i_X509 moves the pointer it is given, so it gets a local
// one.
X509Dono deDER(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Dono(d2i_X509(nullptr, &p, long(der.size())));
}

// OpenSSL's TLS signs through an EVP key; a device key enters as an RSA key with a method of its
// own, the one form that needs no provider module (hence the older interface here only).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// A device key seen by OpenSSL as an RSA key whose private operation is the device's signature.
struct ChaveDispositivo {
  std::shared_ptr<sign::Assinante> signer;
};

// Where the device's failure during this thread's request goes, which the TLS layer cannot carry.
// The handshake signs on the thread that asked for the request. A pointer to the request's own: a
// thread_local with a destructor crashes the Windows build when the thread ends.
thread_local std::optional<Erro>* erroDoDispositivo = nullptr;

// The slot is registered on first use and kept for the process, so the code that stores the device
// in an RSA key and the callback that reads it back agree on the index.
int indiceDispositivo() {
  static int i = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return i;
}

// OpenSSL calls this during the handshake with a digest already computed (32 bytes for SHA-256),
// and the signer learns the algorithm by name. Returning 0 fails the signature; 1 promises that
// sig and tam are filled. The options keep pss at false, so PKCS #1 v1.5 is what the signer is
// asked for.
int assinarNoDispositivo(int tipo, const unsigned char* m, unsigned int n, unsigned char* sig, unsigned int* tam,
                         const RSA* rsa) {
  auto* d = static_cast<ChaveDispositivo*>(RSA_get_ex_data(rsa, indiceDispositivo()));
  sign::OpcoesAssinatura o;
  if (tipo == NID_sha256) o.hash = "SHA256";
  else if (tipo == NID_sha384) o.hash = "SHA384";
  else if (tipo == NID_sha512) o.hash = "SHA512";
  else return 0;
  auto r = d->signer->assinar(std::string_view(reinterpret_cast<const char*>(m), n), o);
  if (!r) {
    // The 0 returned to OpenSSL carries no reason, so the device's error is left for pedir to
    // find. The pointer is null when no pedir is running on this thread.
    if (erroDoDispositivo) *erroDoDispositivo = r.error();
    return 0;
  }
  // OpenSSL's buffer holds RSA_size bytes, 256 for a 2048-bit key; a longer signature would be
  // written past its end.
  if (r->size() > size_t(RSA_size(rsa))) return 0;
  std::memcpy(sig, r->data(), r->size());
  *tam = unsigned(r->size());
  return 1;
}

// Copies the default method and replaces the signing alone, so public-key operations keep working.
// One method serves the device keys together and lives as long as the process; the key at hand is
// told apart by its ex data.
const RSA_METHOD* metodoDispositivo() {
  static RSA_METHOD* m = [] {
    RSA_METHOD* x = RSA_meth_dup(RSA_get_default_method());
    RSA_meth_set1_name(x, "tavik-dispositivo");
    RSA_meth_set_sign(x, assinarNoDispositivo);
    return x;
  }();
  return m;
}

// The public key of the device certificate carrying the device's signature as its private half.
std::shared_ptr<EVP_PKEY> chaveDoDispositivo(const std::shared_ptr<ChaveDispositivo>& d) {
  // Borrowed from the signer. A key that is not RSA gives null here, and the TLS hook then
  // presents no certificate.
  const RSA* pub = EVP_PKEY_get0_RSA(d->signer->chavePublica());
  if (!pub) return nullptr;
  RSA* rsa = RSA_new();
  // RSA_set0_key takes ownership of the numbers, hence the copies: the signer still owns its
  // originals. The null is the private exponent, which stays in the device.
  RSA_set0_key(rsa, BN_dup(RSA_get0_n(pub)), BN_dup(RSA_get0_e(pub)), nullptr);
  RSA_set_method(rsa, metodoDispositivo());
  // A bare pointer that keeps nothing alive: the ChaveDispositivo must outlive this key, which the
  // capture in novoSefin's TLS hook ensures.
  RSA_set_ex_data(rsa, indiceDispositivo(), d.get());
  EVP_PKEY* k = EVP_PKEY_new();
  // From here k owns rsa, so freeing k releases both.
  EVP_PKEY_assign_RSA(k, rsa);
  return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

#pragma GCC diagnostic pop

bool sucesso(long s) { return s >= 200 && s <= 299; }

// Gives nothing both for text that is not JSON and for JSON of another kind, such as an array, so
// callers may look up members without checking again.
std::optional<json> objetoDe(const std::string& corpo) {
  auto j = jsonDecodificar(corpo);
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

// "erros" is preferred, and "erro" is tried when the first is missing or null. The pointer leads
// into o and is valid only while o lives; it may be null, which listaErros accepts.
const json* erroOuErros(const json& o) {
  const json* e = membroSemCaixa(o, "erros");
  if (!e || e->is_null()) e = membroSemCaixa(o, "erro");
  return e;
}

Erro transporte(std::string msg, bool incerto) { return Erro(incerto ? TipoErro::incerto : TipoErro::certo, std::move(msg)); }

}  // namespace

void to_json(nlohmann::ordered_json& j, const nfseErro& e) {
  j = nlohmann::ordered_json{{"codigo", e.codigo}, {"descricao", e.descricao}};
  if (!e.complemento.empty()) j["complemento"] = e.complemento;
}

std::string pegarS(const json& o, std::string_view chave) {
  const json* v = membroSemCaixa(o, chave);
  return v && v->is_string() ? v->get<std::string>() : "";
}

// Accepts the shapes a reason may come in: a list, a single object or a bare text.
// {"code":"E1","message":"x"} becomes one entry with codigo "E1" and descricao "x"; a bare text
// becomes a descricao with no code. Items of other kinds, such as numbers, are passed over.
std::vector<nfseErro> listaErros(const json* v) {
  std::vector<nfseErro> r;
  if (!v || v->is_null()) return r;
  json lista = v->is_array() ? *v : json::array({*v});
  for (const auto& x : lista) {
    if (x.is_object()) {
      nfseErro e;
      e.codigo = pegarS(x, "codigo");
      if (e.codigo.empty()) e.codigo = pegarS(x, "code");
      // The first of these keys with a text that is not empty wins; the later ones are then not
      // read.
      for (const char* k : {"descricao", "mensagem", "message"})
        if (e.descricao.empty()) e.descricao = pegarS(x, k);
      e.complemento = pegarS(x, "complemento");
      r.push_back(e);
    } else if (x.is_string()) {
      r.push_back({"", x.get<std::string>(), ""});
    }
  }
  return r;
}

// A plain text search, not an XML parse: an opening tag with attributes or a namespace prefix does
// not match. In "<a><n>7</n></a>" with marca "n", the opening tag is found at 3, the content
// starts at 6, the closing tag is at 7, and the result is "7".
std::string tagXML(std::string_view xml, std::string_view marca) {
  std::string abre = "<" + std::string(marca) + ">", fecha = "</" + std::string(marca) + ">";
  size_t a = xml.find(abre);
  if (a == std::string_view::npos) return "";
  a += abre.size();
  size_t b = xml.find(fecha, a);
  return b == std::string_view::npos ? "" : std::string(xml.substr(a, b - a));
}

sefin novoSefin(const nfseCfg& cfg, const nfseCert& cert) {
  sefin s;
  s.c = cfg;
  s.esperar = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
  s.conexoes_ = novasConexoesHTTP();
  s.tempo_ = cfg.timeout;
  std::vector<std::shared_ptr<X509>> cadeia;
  // Certificates that do not parse are left out and the order is kept, because the TLS hook takes
  // the first as the client's own and the rest as its chain.
  for (const auto& der : cert.tls.der)
    if (X509Dono x = deDER(der)) cadeia.emplace_back(x.release(), X509_free);
  // The key and the signer each fall back on their own from the TLS identity to the certificate's
  // general one. When a signer is found it replaces any key in memory.
  std::shared_ptr<EVP_PKEY> chave = cert.tls.chave ? cert.tls.chave : cert.chave;
  std::shared_ptr<sign::Assinante> signer = cert.tls.signer ? cert.tls.signer : cert.signer;
  std::shared_ptr<ChaveDispositivo> dispositivo;
  if (signer) {
    dispositivo = std::make_shared<ChaveDispositivo>();
    dispositivo->signer = signer;
    chave = chaveDoDispositivo(dispositivo);
    // A device may stop to ask for a PIN during the handshake, so the limit, which pedir uses for
    // both the connection and the whole request, grows by the device's own.
    s.tempo_ += std::chrono::duration_cast<std::chrono::milliseconds>(cwLimite);
  }
  auto raizes = raizesDeTeste();
  // Captured by value, so the certificates and the key live as long as the hook. dispositivo
  // serves below only as a flag, but its capture is needed: the key refers to it by a bare
  // pointer.
  s.tls_ = [cadeia, chave, dispositivo, raizes](ssl_ctx_st* ctx) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (dispositivo) {
      // the device signs PKCS #1 v1.5 only, and a resumed session asks it nothing
      SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
      // TLS 1.3 signs its handshake with RSA-PSS when the key is RSA, hence the cap at 1.2. TLS
      // 1.2 can also negotiate PSS, so this list leaves only the PKCS #1 v1.5 forms, with the
      // three digests assinarNoDispositivo accepts.
      SSL_CTX_set1_client_sigalgs_list(ctx, "RSA+SHA256:RSA+SHA384:RSA+SHA512");
    }
    if (!raizes.empty()) {
      X509_STORE* loja = X509_STORE_new();
      for (const auto& r : raizes) X509_STORE_add_cert(loja, r.get());
      // Replaces the context's store, so the system's roots no longer count here, and takes
      // ownership of loja, which must not be freed. The store holds its own references to the
      // certificates.
      SSL_CTX_set_cert_store(ctx, loja);
    }
    if (cadeia.empty() || !chave) return true;  // no identity: the service refuses us itself
    if (SSL_CTX_use_certificate(ctx, cadeia[0].get()) != 1) return false;
    for (size_t i = 1; i < cadeia.size(); ++i) SSL_CTX_add1_chain_cert(ctx, cadeia[i].get());
    // Set after the certificate, so that OpenSSL compares the two and refuses a key that does not
    // belong to it.
    return SSL_CTX_use_PrivateKey(ctx, chave.get()) == 1;
  };
  return s;
}

// Any status that arrives in full is a result here, 404 and 500 included; only a failed exchange
// is an error. The callers decide what a status means.
Resultado<RespostaSefin> sefin::pedir(const std::string& metodo, const std::string& url,
                                      const std::optional<json>& corpo, const std::string& accept) const {
  std::optional<Erro> falhaDoDispositivo;
  erroDoDispositivo = &falhaDoDispositivo;
  // Clears the thread's pointer on every way out; otherwise a later handshake on this thread could
  // write through it into a local that no longer exists.
  struct Soltar {
    ~Soltar() { erroDoDispositivo = nullptr; }
  } soltar;
  PedidoHTTP p;
  p.metodo = metodo;
  p.url = url;
  p.cabecalhos = {{"Accept", accept}};
  if (corpo) {
    p.corpo = jsonCompacto(*corpo);
    p.cabecalhos.push_back({"Content-Type", "application/json"});
  }
  p.tempoTotal = tempo_;
  p.tempoConexao = tempo_;  // the handshake may wait for a PIN
  p.semProxy = true;
  p.contextoTLS = tls_;
  p.conexoes = conexoes_;
  p.seguirRedirecionamentos = true;
  p.maxRedirecionamentos = 10;
  p.soMesmaOrigem = true;
  bool redirecionado = false, respondeu = false;
  p.redirecionado = &redirecionado;
  RespostaSefin r;
  // Runs for each answer in a chain of redirects. With a 302 followed by a 200, respondeu goes
  // false and then true, and the redirect's page is dropped before the final body arrives.
  p.aoResponder = [&](long status) {
    r.corpo.clear();  // the body of a redirect is not the one kept
    respondeu = status < 300 || status > 399;
    return true;
  };
  // a longer answer is cut, not refused: the rest is read and dropped
  p.receber = [&](const char* d, size_t n) {
    // With 10 bytes of room left and a piece of 16, the first 10 are kept. Returning true lets the
    // transfer go on to its end.
    if (r.corpo.size() < limiteResposta) r.corpo.append(d, std::min(n, limiteResposta - r.corpo.size()));
    return true;
  };
  auto h = pedirHTTP(p);
  bool post = metodo == "POST";
  if (!h) {
    const Erro& e = h.error();
    // Checked before the transport's own error, which would only tell of a failed handshake.
    // Without the signature this connection never carried the request, so nothing was done, unless
    // a POST had been redirected: then an earlier connection had already delivered it.
    if (auto& d = falhaDoDispositivo; d && erroComo<erroCert>(*d)) {
      Erro x = transporte(d->msg, post && redirecionado);
      x.causa = std::make_shared<Erro>(*d);
      return std::unexpected(x);
    }
    // a TLS failure after the request left stays uncertain below, as any other then
    if (e.codigo == "tls" && e.tipo == TipoErro::certo)
      return std::unexpected(transporte("Falha na conexão segura com a Sefin (certificado): " + e.msg +
                                            (erroComo<DetalheTLS>(e) ? " (" + erroComo<DetalheTLS>(e)->texto + ")" : ""),
                                        false));
    // The final answer had begun, so the service did handle the request and only its verdict was
    // lost.
    if (respondeu) return std::unexpected(transporte("Conexão interrompida: " + e.msg, true));
    // A GET changes nothing at the service, so its failure is certain whatever the transport says;
    // a POST keeps the transport's judgement.
    return std::unexpected(transporte("Sem resposta da Sefin: " + e.msg, post && e.tipo == TipoErro::incerto));
  }
  r.status = h->status;
  return r;
}

// dps enters the JSON as it is given, so the caller must already have compressed and encoded it.
Resultado<resEmissao> sefin::emitir(const std::string& dps) const {
  auto h = pedir("POST", c.sefin + "/nfse", json{{"dpsXmlGZipB64", dps}}, "application/json");
  if (!h) return std::unexpected(h.error());
  auto o = objetoDe(h->corpo);
  resEmissao r;
  if (sucesso(h->status) && o) {
    std::string xml = gunzipB64(pegarS(*o, "nfseXmlGZipB64"));
    r.ok = true;
    r.dhProc = pegarS(*o, "dataHoraProcessamento");
    // The answer's own time is preferred; the one inside the returned note fills in when it is
    // missing.
    if (r.dhProc.empty()) r.dhProc = tagXML(xml, "dhProc");
    r.chave = pegarS(*o, "chaveAcesso");
    r.numero = tagXML(xml, "nNFSe");
    r.alertas = listaErros(membroSemCaixa(*o, "alertas"));
    return r;
  }
  // With these statuses the service may or may not have issued the note, so the caller gets an
  // uncertain error instead of a refusal.
  if (h->status == 429 || h->status >= 500)
    return std::unexpected(transporte(
        "A Sefin respondeu com erro " + std::to_string(h->status) + " (instabilidade do servidor).", true));
  // Only a refusal fills status; on success it stays 0 and ok tells the outcome. A body that is
  // not a JSON object becomes a single reason, with a code such as "HTTP400" and the first 300
  // bytes of the body.
  r.status = int(h->status);
  if (o) r.erros = listaErros(erroOuErros(*o));
  else r.erros = {{"HTTP" + std::to_string(h->status), h->corpo.substr(0, 300), ""}};
  return r;
}

namespace {
// Shared by the two lookups. A 404 is an answer, given as an empty text, while other failures are
// errors marked certain because a GET changes nothing. zip says whether the value must be decoded
// and decompressed.
Resultado<std::string> consulta(const sefin& s, const std::string& url, const char* falhou, const char* chave,
                                bool zip) {
  auto h = s.pedir("GET", url, std::nullopt, "application/json");
  if (!h) return std::unexpected(h.error());
  if (h->status == 404) return std::string();
  auto o = objetoDe(h->corpo);
  if (!sucesso(h->status) || !o)
    return std::unexpected(transporte(std::string(falhou) + " (HTTP " + std::to_string(h->status) + ").", false));
  std::string v = pegarS(*o, chave);
  return zip ? gunzipB64(v) : v;
}
}  // namespace

Resultado<std::string> sefin::chavePorDPS(const std::string& idDps) const {
  return consulta(*this, c.sefin + "/dps/" + idDps, "Consulta da DPS falhou", "chaveAcesso", false);
}

Resultado<std::string> sefin::consultar(const std::string& chave) const {
  return consulta(*this, c.sefin + "/nfse/" + chave, "Consulta da NFS-e falhou", "nfseXmlGZipB64", true);
}

Resultado<std::vector<nfseErro>> sefin::evento(const std::string& chave, const std::string& pedido) const {
  auto h = pedir("POST", c.sefin + "/nfse/" + chave + "/eventos", json{{"pedidoRegistroEventoXmlGZipB64", pedido}},
                 "application/json");
  if (!h) return std::unexpected(h.error());
  if (sucesso(h->status)) return std::vector<nfseErro>{};
  if (h->status >= 500)
    return std::unexpected(transporte("A Sefin respondeu com erro " + std::to_string(h->status) + ".", true));
  std::vector<nfseErro> r;
  if (auto o = objetoDe(h->corpo)) r = listaErros(erroOuErros(*o));
  // An empty list means that the event was registered, so a refusal without readable reasons must
  // still carry one.
  if (r.empty()) r = {{"HTTP" + std::to_string(h->status), "Cancelamento recusado.", ""}};
  return r;
}

// Makes at most three requests. Only 502, 503 and 504 are tried again; any other failure ends the
// loop at once. The errors built here are certain, since fetching the PDF does not touch the note.
Resultado<std::string> sefin::danfse(const std::string& chave) const {
  for (int tentativa = 1;; ++tentativa) {
    auto h = pedir("GET", c.adn + "/danfse/" + chave, std::nullopt, "application/pdf");
    if (!h) return std::unexpected(h.error());
    // The status alone is not enough: a page sent with 200 in place of the PDF fails the prefix
    // test and ends in the last error below.
    if (sucesso(h->status) && h->corpo.starts_with("%PDF")) return h->corpo;
    bool fora = h->status == 502 || h->status == 503 || h->status == 504;
    if (fora && tentativa < 3) {
      // Waits 2 seconds after the first attempt and 5 after the second, 7 in all; the third
      // failure returns without waiting.
      esperar(std::chrono::seconds(tentativa == 1 ? 2 : 5));
      continue;
    }
    if (fora)
      return std::unexpected(transporte(
          "O serviço de PDF da Receita está fora do ar agora (HTTP " + std::to_string(h->status) +
              "). A nota foi emitida e vale; tente baixar o PDF de novo em alguns minutos ou baixe no Emissor Nacional.",
          false));
    return std::unexpected(
        transporte("Não foi possível baixar o PDF da nota (HTTP " + std::to_string(h->status) + ").", false));
  }
}
