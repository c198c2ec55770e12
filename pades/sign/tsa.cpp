// One RFC 3161 exchange with a time-stamp authority, checked before its answer is used.
#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <memory>

#include "base/http_cliente.hpp"
#include "base/base64.hpp"
#include "pades/sign/contexto.hpp"

namespace sign {
namespace {

// Turns a C free function into a deleter type. The function is a template argument, so the owning
// pointer stores nothing besides the object's address.
template <class T, void (*F)(T*)>
struct Apagar {
  void operator()(T* p) const { F(p); }
};
using ReqPtr = std::unique_ptr<TS_REQ, Apagar<TS_REQ, TS_REQ_free>>;
using RespPtr = std::unique_ptr<TS_RESP, Apagar<TS_RESP, TS_RESP_free>>;
using VerPtr = std::unique_ptr<TS_VERIFY_CTX, Apagar<TS_VERIFY_CTX, TS_VERIFY_CTX_free>>;

// 1 MiB, the most that is accepted as an answer.
constexpr size_t limiteResposta = 1u << 20;

// Builds a version 1 request over a digest that is already computed. The OpenSSL setters for
// algorithm, imprint and nonce store copies, so the local owners still free their own objects on
// every path.
Resultado<ReqPtr> montarPedido(Resumo r, std::string_view resumo) {
  ReqPtr req(TS_REQ_new());
  std::unique_ptr<TS_MSG_IMPRINT, Apagar<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>> imp(TS_MSG_IMPRINT_new());
  std::unique_ptr<X509_ALGOR, Apagar<X509_ALGOR, X509_ALGOR_free>> alg(X509_ALGOR_new());
  std::unique_ptr<ASN1_INTEGER, Apagar<ASN1_INTEGER, ASN1_INTEGER_free>> nonce(ASN1_INTEGER_new());
  unsigned char aleatorio[8];
  if (!req || !imp || !alg || !nonce || RAND_bytes(aleatorio, sizeof aleatorio) != 1)
    return falha("out of memory");
  aleatorio[0] &= 0x7F;  // a positive nonce
  std::unique_ptr<BIGNUM, Apagar<BIGNUM, BN_free>> bn(BN_bin2bn(aleatorio, sizeof aleatorio, nullptr));
  // The chain stops at the first failing step. The last one asks the authority to include its
  // certificate in the token, which the signature check in conferir can then use.
  bool ok = bn && BN_to_ASN1_INTEGER(bn.get(), nonce.get()) &&
            X509_ALGOR_set0(alg.get(), OBJ_txt2obj(nomeResumo(r), 0), V_ASN1_NULL, nullptr) == 1 &&
            TS_MSG_IMPRINT_set_algo(imp.get(), alg.get()) == 1 &&
            TS_MSG_IMPRINT_set_msg(imp.get(), reinterpret_cast<unsigned char*>(const_cast<char*>(resumo.data())),
                                   int(resumo.size())) == 1 &&
            TS_REQ_set_version(req.get(), 1) == 1 && TS_REQ_set_msg_imprint(req.get(), imp.get()) == 1 &&
            TS_REQ_set_nonce(req.get(), nonce.get()) == 1 && TS_REQ_set_cert_req(req.get(), 1) == 1;
  if (!ok) return falha("could not build the time-stamp request");
  return req;
}

// Status granted, the imprint and nonce of the request, and the token's signature under the
// authority's roots.
Resultado<void> conferir(TS_REQ* req, std::string_view resposta, const std::vector<Certificado>& raizes) {
  auto p = reinterpret_cast<const unsigned char*>(resposta.data());
  RespPtr r(d2i_TS_RESP(nullptr, &p, long(resposta.size())));
  if (!r) return falha("invalid time-stamp response");
  // The context takes the expected imprint and nonce from the request, so an answer to another
  // request is refused. It leaves the signature check off, hence the flag added below.
  VerPtr v(TS_REQ_to_TS_VERIFY_CTX(req, nullptr));
  X509_STORE* loja = X509_STORE_new();
  if (!v || !loja) {
    // The context does not own the store yet, so it is released by hand; both free functions
    // accept null.
    X509_STORE_free(loja);
    return falha("out of memory");
  }
  // Given roots replace the system's rather than add to them: the default paths are loaded only
  // when the list is empty.
  if (raizes.empty()) X509_STORE_set_default_paths(loja);
  for (auto& c : raizes) X509_STORE_add_cert(loja, c.get());
  TS_VERIFY_CTX_set_store(v.get(), loja);  // the context owns the store from here
  TS_VERIFY_CTX_add_flags(v.get(), TS_VFY_SIGNATURE);
  if (TS_RESP_verify_response(v.get(), r.get()) != 1) return falha("time-stamp response did not verify");
  return {};
}

}  // namespace

// Digests the pieces as one message, posts the request and returns the whole response body, status
// included, and not the bare token: the caller still has to take the token out.
Resultado<std::string> SignContext::GetTSA(std::initializer_list<std::string_view> dados) {
  const auto& tsa = SignData.TSA;
  auto req = montarPedido(SignData.DigestAlgorithm, calcularResumo(SignData.DigestAlgorithm, dados));
  if (!req) return falhaEnvolvida("failed to create request", req.error());
  unsigned char* d = nullptr;
  // Because d starts null, OpenSSL allocates the output; it is freed once the bytes are in the
  // request body.
  int n = i2d_TS_REQ(req->get(), &d);
  if (n <= 0) return falha("failed to create request: could not encode it");
  PedidoHTTP p;
  p.metodo = "POST";
  p.url = tsa.URL;
  p.corpo.assign(reinterpret_cast<char*>(d), size_t(n));
  OPENSSL_free(d);
  p.cabecalhos = {{"Content-Type", "application/timestamp-query"},
                  {"Content-Transfer-Encoding", "binary"},
                  {"User-Agent", agenteTavik()}};
  // Credentials are sent only when both parts are present; a user name without a password goes out
  // as an anonymous request.
  if (!tsa.Username.empty() && !tsa.Password.empty())
    p.cabecalhos.emplace_back("Authorization", "Basic " + base64Codificar(tsa.Username + ":" + tsa.Password));
  p.tempoTotal = std::chrono::seconds(30);
  p.limiteResposta = limiteResposta;
  auto r = pedirHTTP(p);
  if (!r) {
    // An oversized answer keeps its own error. Other transport failures are reported as uncertain,
    // with 0 in place of an HTTP status.
    if (r.error().codigo == "resposta-grande") return falhaEnvolvida("failed to read response", r.error());
    return falha(TipoErro::incerto, "non success response (0)");
  }
  if (r->status < 200 || r->status > 299)
    return falha(TipoErro::incerto, fmt::format("non success response ({}): {}", r->status, r->corpo));
  // The check comes before the return, so a body that fails it never reaches the caller.
  if (auto c = conferir(req->get(), r->corpo, tsa.Raizes); !c) return std::unexpected(c.error());
  return std::move(r->corpo);
}

}  // namespace sign
