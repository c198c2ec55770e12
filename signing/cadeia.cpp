/*
 * Builds and checks the chain of issuers from a certificate up to a self-issued one.
 * completarCadeia climbs one issuer at a time, looks first in the list it was given, and otherwise
 * downloads from the addresses written in the certificate itself. cadeiaAteRaiz climbs the same
 * way without the network and only says whether the top is reached. As those addresses come from
 * outside the program, each connection is put to a check, by default soEnderecoPublico, which
 * definirConferirEmissor can replace under conferirTrava.
 */
#include "signing/cadeia.hpp"

#include <openssl/cms.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <mutex>

#include "base/http_cliente.hpp"
#include "base/soquete_sistema.hpp"
#include "signing/certwin.hpp"

namespace {

std::mutex conferirTrava;
std::function<Resultado<void>(const std::string&, int)> conferirEmUso;

// Returns a copy, so the check runs without the lock, and a replacement made meanwhile counts from
// the next request.
std::function<Resultado<void>(const std::string&, int)> conferir() {
  std::lock_guard l(conferirTrava);
  return conferirEmUso ? conferirEmUso : soEnderecoPublico;
}

bool autoEmitido(X509* c) { return X509_NAME_cmp(X509_get_issuer_name(c), X509_get_subject_name(c)) == 0; }

// Same name, allowed to sign certificates, and its key verifies the certificate's signature:
// names alone never make an issuer.
bool emissorDe(X509* emissor, X509* c) {
  return X509_NAME_cmp(X509_get_subject_name(emissor), X509_get_issuer_name(c)) == 0 &&
         X509_check_issued(emissor, c) == X509_V_OK && X509_verify(c, X509_get0_pubkey(emissor)) == 1;
}

// One DER certificate, or the certificates of a CMS structure; nothing else.
std::vector<sign::Certificado> lerResposta(const std::string& b) {
  std::vector<sign::Certificado> r;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data());
  // Trailing bytes mean it wasn't a lone certificate: c is freed, p goes back to the start and the
  // data is tried as CMS.
  if (X509* c = d2i_X509(nullptr, &p, long(b.size())); c && p == reinterpret_cast<const unsigned char*>(b.data()) + b.size()) {
    r.push_back(sign::adotarCertificado(c));
    return r;
  } else {
    X509_free(c);
  }
  p = reinterpret_cast<const unsigned char*>(b.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(b.size()));
  STACK_OF(X509)* certs = cms ? CMS_get1_certs(cms) : nullptr;
  for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
    X509* c = sk_X509_value(certs, i);
    // The stack is freed below together with its references; the extra one keeps the certificate
    // alive for r.
    X509_up_ref(c);
    r.push_back(sign::adotarCertificado(c));
  }
  sk_X509_pop_free(certs, X509_free);
  CMS_ContentInfo_free(cms);
  return r;
}

std::vector<std::string> enderecosEmissor(X509* c) {
  std::vector<std::string> r;
  auto* aia = static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(c, NID_info_access, nullptr, nullptr));
  for (int i = 0; aia && i < sk_ACCESS_DESCRIPTION_num(aia); ++i) {
    ACCESS_DESCRIPTION* d = sk_ACCESS_DESCRIPTION_value(aia, i);
    // Only issuer entries with a URI count; the same extension can also list OCSP addresses.
    if (OBJ_obj2nid(d->method) == NID_ad_ca_issuers && d->location->type == GEN_URI)
      r.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(d->location->d.uniformResourceIdentifier)),
                     size_t(ASN1_STRING_length(d->location->d.uniformResourceIdentifier)));
  }
  AUTHORITY_INFO_ACCESS_free(aia);
  return r;
}

// clienteEmissor: 15 s in all, 10 s to connect, no proxy, http and https redirects only, each
// connection's address checked first, at most 1 MiB of answer.
Resultado<std::string> buscar(const std::string& url) {
  PedidoHTTP p;
  p.url = url;
  p.tempoTotal = std::chrono::seconds(15);
  p.tempoConexao = std::chrono::seconds(10);
  p.limiteResposta = 1u << 20;
  p.semProxy = true;
  p.seguirRedirecionamentos = true;
  p.conferirEndereco = conferir();
  auto r = pedirHTTP(p);
  if (!r) return std::unexpected(r.error());
  return std::move(r->corpo);
}

bool jaTem(const std::vector<sign::Certificado>& l, X509* c) {
  for (auto& x : l)
    if (X509_cmp(x.get(), c) == 0) return true;
  return false;
}

}  // namespace

std::string nomeTitular(std::string_view cn) {
  size_t p = cn.find(':');
  // "NOME:12345678901" gives "NOME"; without a colon, or with one at the start, the text stays
  // whole.
  return std::string(p == std::string_view::npos || p == 0 ? cn : cn.substr(0, p));
}

std::vector<sign::Certificado> completarCadeia(X509* cert, std::vector<sign::Certificado> lista) {
  X509* atual = cert;
  // Six steps bound the downloads and stop issuers that certify each other in a circle. A climb
  // that stops early still returns what it gathered.
  for (int passo = 0; passo < 6 && atual; ++passo) {
    if (autoEmitido(atual)) break;
    X509* emissor = nullptr;
    for (auto& c : lista)
      if (emissorDe(c.get(), atual)) {
        emissor = c.get();
        break;
      }
    if (!emissor) {
      for (auto& url : enderecosEmissor(atual)) {
        auto corpo = buscar(url);
        if (!corpo) continue;
        // The other certificates of the answer are kept along with the issuer: a CMS answer may
        // bring the upper levels too, which then need no download.
        for (auto& c : lerResposta(*corpo)) {
          if (!jaTem(lista, c.get())) lista.push_back(c);
          if (emissorDe(c.get(), atual)) emissor = c.get();
        }
        if (emissor) break;
      }
    }
    atual = emissor;
  }
  return lista;
}

bool cadeiaAteRaiz(X509* cert, const std::vector<sign::Certificado>& lista) {
  X509* atual = cert;
  // Eight passes look at the certificate and up to seven issuers: with two intermediates and a
  // root, the fourth pass returns true.
  for (int i = 0; i < 8 && atual; ++i) {
    if (autoEmitido(atual)) return true;
    X509* emissor = nullptr;
    for (auto& c : lista)
      if (emissorDe(c.get(), atual)) emissor = c.get();
    atual = emissor;
  }
  return false;
}

Resultado<void> soEnderecoPublico(const std::string& host, int) {
  auto recusa = [] { return falha("endereço do emissor fora da internet: não buscado"); };
  unsigned char b[16];
  auto v4 = [&](const unsigned char* a) {
    // After a first byte of 172, a second byte of 20 gives 20 & 0xF0 = 16 and is refused; 32 gives
    // 32 and passes.
    return a[0] == 127 || a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) || (a[0] == 169 && a[1] == 254) || a[0] >= 224 ||
           (a[0] == 100 && a[1] >= 64 && a[1] <= 127);
  };
  // host must already be a numeric address: a name fails both inet_pton calls and is refused.
  if (inet_pton(AF_INET, host.c_str(), b) == 1) return v4(b) ? recusa() : Resultado<void>{};
  if (inet_pton(AF_INET6, host.c_str(), b) != 1) return recusa();
  static const unsigned char mapeado[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // An IPv4 address mapped into IPv6 is judged by the IPv4 rules; otherwise a private one would
  // pass in this form.
  if (std::equal(mapeado, mapeado + 12, b)) return v4(b + 12) ? recusa() : Resultado<void>{};
  bool zero = std::all_of(b, b + 15, [](unsigned char x) { return x == 0; });
  if (zero && (b[15] == 0 || b[15] == 1)) return recusa();  // :: and ::1
  if ((b[0] & 0xFE) == 0xFC) return recusa();                // unique local fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return recusa();  // link-local fe80::/10
  if (b[0] == 0xFF) return recusa();                         // multicast
  return {};
}

// An empty f brings back soEnderecoPublico.
void definirConferirEmissor(std::function<Resultado<void>(const std::string&, int)> f) {
  std::lock_guard l(conferirTrava);
  conferirEmUso = std::move(f);
}
