/*
 * Turns a certificate, from a PKCS #12 file or from a device, into one nfseCert record that
 * carries the key to sign with, the holder's data and the TLS client chain. lerCertificado fills
 * it with an RSA key held in memory, while certNFSeDoWindows opens a device certificate through
 * abrirCertWin and leaves chave null, so signing goes through signer. Both take the holder's
 * document from documentoCert. The certRef that escolherCertWin returns can be handed to
 * certNFSeDoWindows, and its opened certWin to assinaturaDeTeste. Failures come back as values
 * with a text for the user.
 */
#include "signing/certificados.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <regex>

#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "base/base64.hpp"
#include "signing/cadeia.hpp"

namespace {

// Drops every character but ASCII digits, so "12.345.678/0001-95" becomes "12345678000195".
std::string digitos(std::string_view s) {
  std::string r;
  for (char c : s)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

// RC2 and 3DES files of older A1 certificates need OpenSSL's legacy provider beside the default.
void carregarLegado() {
  // The static initialiser runs once, even with several threads. Loading any provider by hand
  // stops OpenSSL from loading the default one by itself, so it has to be loaded here too.
  static const bool carregado = [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    return true;
  }();
  (void)carregado;
}

}  // namespace

Resultado<nfseCert> lerCertificado(std::string_view pfx, const std::string& senha) {
  carregarLegado();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pfx.data());
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, long(pfx.size())), PKCS12_free);
  if (!p12) {
    ERR_clear_error();
    return falha(TipoErro::entrada, "arquivo de certificado inválido (não é um arquivo PKCS #12)");
  }
  // the MAC that fails is the password that is wrong
  if (PKCS12_mac_present(p12.get()) && !PKCS12_verify_mac(p12.get(), senha.c_str(), int(senha.size()))) {
    // The error queue belongs to the thread and outlives this call. Left full, it would give a
    // later ERR_get_error an old reason to report.
    ERR_clear_error();
    return falha(TipoErro::entrada, "Senha do certificado incorreta.");
  }
  EVP_PKEY* chave = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* outros = nullptr;
  // On success the caller owns the key, the certificate and the stack. A file without a key or
  // certificate still parses, with null pointers, which is why both are tested further down.
  if (!PKCS12_parse(p12.get(), senha.c_str(), &chave, &cert, &outros)) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    ERR_clear_error();
    return falha(TipoErro::entrada, std::string("arquivo de certificado inválido (") + buf + ")");
  }
  // Ownership is taken before any check, so the early return below releases everything.
  std::shared_ptr<EVP_PKEY> k(chave, EVP_PKEY_free);
  sign::Certificado c = sign::adotarCertificado(cert);
  std::vector<sign::Certificado> cadeia;
  for (int i = 0; outros && i < sk_X509_num(outros); ++i) {
    X509* x = sk_X509_value(outros, i);
    // The stack holds its own reference to each certificate and sk_X509_pop_free drops it; the
    // extra one keeps the certificate alive in cadeia.
    X509_up_ref(x);
    cadeia.push_back(sign::adotarCertificado(x));
  }
  sk_X509_pop_free(outros, X509_free);
  if (!k || !c || EVP_PKEY_get_base_id(k.get()) != EVP_PKEY_RSA)
    return falha(TipoErro::entrada, "o certificado não tem chave RSA (o A1 da ICP-Brasil tem)");
  nfseCert n;
  n.chave = k;
  n.cert = c;
  n.cadeia = cadeia;
  n.titular = nomeComum(X509_get_subject_name(c.get()));
  n.validoAte = validoAte(c.get());
  n.certB64 = base64Codificar(derDe(c.get()));
  Documento d = documentoCert(c.get());
  n.docTipo = d.tipo;
  n.docNum = d.numero;
  n.tls.der.push_back(derDe(c.get()));
  for (auto& x : cadeia) n.tls.der.push_back(derDe(x.get()));
  n.tls.chave = k;
  n.tls.folha = c;
  return n;
}

// Looks first in the SubjectAltName for an otherName with one of the two identifiers and enough
// digits; the first that fits wins. With no extension, no match or a broken structure, it falls
// back to the common name, and returns two empty strings when that has no number either.
Documento documentoCert(X509* c) {
  int i = X509_get_ext_by_NID(c, NID_subject_alt_name, -1);
  if (i >= 0) {
    // the extension's own DER, walked element by element: a value that does not decode is skipped
    ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(X509_get_ext(c, i));
    const unsigned char* p = ASN1_STRING_get0_data(v);
    const unsigned char* fim = p + ASN1_STRING_length(v);
    long len;
    int tag, classe;
    // ASN1_get_object moves p past the header, leaves the content's length in len and sets bit
    // 0x80 on error. The outer SEQUENCE has to be entered before its names can be walked.
    if (!(ASN1_get_object(&p, &len, &tag, &classe, fim - p) & 0x80) && tag == V_ASN1_SEQUENCE) {
      const unsigned char* fimSeq = p + len;
      while (p < fimSeq) {
        const unsigned char* elemento = p;
        if (ASN1_get_object(&p, &len, &tag, &classe, fimSeq - p) & 0x80) break;
        // The next element's start is fixed before the content is read, so an element that fails
        // to decode cannot throw the walk off.
        const unsigned char* proximo = p + len;
        if (classe == V_ASN1_CONTEXT_SPECIFIC && tag == 0) {
          // q reads inside the element while p stays put; decoding the identifier moves q on to
          // the value behind it.
          const unsigned char* q = p;
          ASN1_OBJECT* oid = d2i_ASN1_OBJECT(nullptr, &q, proximo - q);
          char nome[64] = {0};
          if (oid) OBJ_obj2txt(nome, sizeof nome, oid, 1);
          ASN1_OBJECT_free(oid);
          long l2;
          int t2, c2;
          std::string valor;
          // [0] EXPLICIT around one string element of any primitive type
          if (oid && !(ASN1_get_object(&q, &l2, &t2, &c2, proximo - q) & 0x80) && c2 == V_ASN1_CONTEXT_SPECIFIC &&
              !(ASN1_get_object(&q, &l2, &t2, &c2, proximo - q) & 0x80) && q + l2 <= proximo)
            valor = digitos(std::string_view(reinterpret_cast<const char*>(q), size_t(l2)));
          std::string_view n = nome;
          if (n == "2.16.76.1.3.3" && valor.size() >= 14) return {"CNPJ", valor.substr(0, 14)};
          // The CPF is taken from digits 9 to 19: "0101198012345678909" gives "12345678909".
          // Shorter values are passed over.
          if (n == "2.16.76.1.3.1" && valor.size() >= 19) return {"CPF", valor.substr(8, 11)};
        }
        (void)elemento;
        p = proximo;
      }
    }
  }
  // The colon and the end anchor demand exactly 14 or 11 digits: "EMPRESA LTDA:12345678000195"
  // gives a CNPJ, while 12 digits match nothing.
  static const std::regex fimCN(":(\\d{14}|\\d{11})$");
  std::smatch m;
  std::string cn = nomeComum(X509_get_subject_name(c));
  if (std::regex_search(cn, m, fimCN)) return {m[1].length() == 14 ? "CNPJ" : "CPF", m[1].str()};
  return {};
}

// Only outro is stripped of punctuation; numero must already be bare digits, as documentoCert
// returns it. "12345678000195" matches "12.345.678/0002-76" because both start with 12345678. An
// empty or unknown tipo never matches.
bool certConfereDoc(std::string_view tipo, std::string_view numero, std::string_view outro) {
  std::string d = digitos(outro);
  if (tipo == "CNPJ") return numero.size() == 14 && d.size() == 14 && numero.substr(0, 8) == d.substr(0, 8);
  if (tipo == "CPF") return numero.size() == 11 && d.size() == 11 && numero == d;
  return false;
}

bool certICP(X509* c) {
  X509_NAME* n = X509_get_issuer_name(c);
  // Each search resumes after the index found last, and -1 starts at the first entry, so an issuer
  // with several Organization values has them all tried.
  for (int i = -1; (i = X509_NAME_get_index_by_NID(n, NID_organizationName, i)) >= 0;) {
    unsigned char* u = nullptr;
    int len = ASN1_STRING_to_UTF8(&u, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(n, i)));
    std::string o(reinterpret_cast<char*>(u), size_t(len > 0 ? len : 0));
    OPENSSL_free(u);
    if (iguaisSemCaixa(aparar(o), "ICP-Brasil")) return true;
  }
  return false;
}

std::string tipoCert(X509* c, std::string_view provedor) {
  auto* pols = static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(c, NID_certificate_policies, nullptr, nullptr));
  std::string achado;
  // pols is null when the extension is absent or does not decode; the loop is then skipped and the
  // provider decides.
  for (int i = 0; pols && i < sk_POLICYINFO_num(pols) && achado.empty(); ++i) {
    char oid[128] = {0};
    OBJ_obj2txt(oid, sizeof oid, sk_POLICYINFO_value(pols, i)->policyid, 1);
    std::string_view o = oid;
    if (!o.starts_with("2.16.76.1.2.")) continue;
    // The prefix is 12 characters long, so this cuts the arc after it: "2.16.76.1.2.3.45" gives
    // "3" and so "A3". If no dot follows, substr stops at the end of the text.
    std::string_view sexto = o.substr(12, o.find('.', 12) - 12);
    if (sexto == "1" || sexto == "2" || sexto == "3" || sexto == "4") achado = "A" + std::string(sexto);
  }
  CERTIFICATEPOLICIES_free(pols);
  if (!achado.empty()) return achado;
  std::string p = minusculas(provedor);
  if (p.empty()) return "";
  // Microsoft's software providers mean a key kept on the computer. Its other providers, such as
  // the smart card one, fall through to the last line and count as A3.
  if (p.starts_with("microsoft")) {
    for (const char* s : {"software key storage", "enhanced", "strong cryptographic", "base cryptographic",
                          "schannel", "dss and diffie"})
      if (p.find(s) != std::string::npos) return "A1";
  }
  return p.find("platform crypto") == std::string::npos ? "A3" : "";
}

// Every check runs on the listing's entry, and the key is opened only after all of them pass. The
// fingerprint is compared as text, so sha1 must be in upper case as impressoes writes it.
Escolha escolherCertWin(const std::string& sha1) {
  auto lista = listarCertWin();
  if (!lista) return {nullptr, {}, lista.error().msg};
  std::shared_ptr<certWin> achado;
  for (auto& c : *lista)
    if (impressoes(derDe(c->cert.get())).sha1 == sha1) achado = c;
  if (!achado) return {nullptr, {}, textoErroCert("nao-achado")};
  X509* x = achado->cert.get();
  if (!certICP(x))
    return {nullptr, {}, "Este certificado não é da ICP-Brasil; a nota fiscal e a assinatura de documentos exigem "
                         "um certificado ICP-Brasil (e-CNPJ ou e-CPF)."};
  // One reading of the clock serves both validity checks.
  auto agora = relogio::agoraSistema();
  if (agora > validoAte(x)) {
    std::time_t s = std::chrono::system_clock::to_time_t(validoAte(x));
    std::tm tm{};
    localtime_r(&s, &tm);
    char data[16];
    std::strftime(data, sizeof data, "%d/%m/%Y", &tm);
    return {nullptr, {}, std::string("Este certificado venceu em ") + data +
                             ". Renove com a certificadora e escolha o novo."};
  }
  if (validoDesde(x) > agora)
    return {nullptr, {}, "Este certificado ainda não está valendo (confira a data e a hora do computador)."};
  certRef r = achado->ref();
  auto aberto = abrirCertWin(r);
  if (!aberto) return {nullptr, {}, aberto.error().msg};
  return {*aberto, r, ""};
}

// The random bytes are passed as the digest itself, and the signature is discarded. The
// certificate must be an opened one: entries of a listing have no signer and are refused.
Resultado<void> assinaturaDeTeste(const certWin& c) {
  std::string r(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(r.data()), 32) != 1)
    return falha("o gerador de números aleatórios falhou");
  if (!c.signer) return falha("certificado sem chave para assinar");
  auto s = c.signer->assinar(r, {});
  if (!s) return std::unexpected(s.error());
  return {};
}

Resultado<nfseCert> certNFSeDoWindows(const certRef& r) {
  auto aberto = abrirCertWin(r);
  if (!aberto) return std::unexpected(aberto.error());
  const certWin& w = **aberto;
  X509* x = w.cert.get();
  std::vector<sign::Certificado> cadeia = w.cadeia;
  // Issuers are fetched over the network only when the device's own chain stops short of a root. A
  // fetch that fails does not fail the call; the chain just stays shorter.
  if (!cadeiaAteRaiz(x, cadeia)) cadeia = completarCadeia(x, cadeia);
  nfseCert n;
  n.signer = w.signer;
  n.windows = true;
  n.tipo = tipoCert(x, w.provedor);
  n.cert = w.cert;
  n.cadeia = cadeia;
  n.titular = nomeComum(X509_get_subject_name(x));
  n.validoAte = validoAte(x);
  n.certB64 = base64Codificar(derDe(x));
  Documento d = documentoCert(x);
  n.docTipo = d.tipo;
  n.docNum = d.numero;
  // a TLS peer has its own roots: self-issued certificates are not sent
  n.tls.der.push_back(derDe(x));
  // The leaf is already first in the list, so a copy of it in the chain is skipped as well.
  // n.cadeia keeps the full chain.
  for (auto& c : cadeia)
    if (X509_NAME_cmp(X509_get_subject_name(c.get()), X509_get_issuer_name(c.get())) != 0 && X509_cmp(c.get(), x) != 0)
      n.tls.der.push_back(derDe(c.get()));
  n.tls.signer = w.signer;
  n.tls.folha = w.cert;
  // These are the TLS codes for RSA PKCS #1 v1.5 with SHA-256, SHA-384 and SHA-512; PSS is not
  // offered for a device key.
  n.tls.esquemas = {0x0401, 0x0501, 0x0601};
  return n;
}
