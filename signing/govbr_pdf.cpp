/*
 * Checks the signature embedded in a PDF and gives back the signer's name and signing time.
 * ultimaFaixa finds the signed ranges, the gap between them holds the hexadecimal CMS value, and
 * the bytes on both sides, joined, are what CMS_verify checks. After that the signer's certificate
 * is looked up and chained to the trusted roots. The range checks must stay first, because the
 * later slices of the file rely on them. The unique_ptr aliases free the OpenSSL objects on the
 * early returns.
 */
#include "signing/govbr_pdf.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <ctime>
#include <memory>

#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "signing/cadeia.hpp"

namespace {

const char* semAssinatura = "o arquivo não tem assinatura";
const char* naoCobre = "a assinatura não cobre o arquivo inteiro";
const char* semConteudo = "assinatura sem conteúdo";
const char* estragada = "assinatura estragada";
const char* formato = "assinatura em formato desconhecido";
const char* naoGovbr = "a assinatura não é do gov.br (o certificado de quem assinou não vem do ITI)";
const char* naoConfere = "a assinatura não confere com o conteúdo (o arquivo foi mexido depois de assinado)";
const char* semCertificado = "assinatura sem o certificado de quem assinou";
constexpr size_t caudaMaxima = 64;

template <class T, void (*F)(T*)>
struct Soltar {
  void operator()(T* p) const { F(p); }
};
using Bio = std::unique_ptr<BIO, Soltar<BIO, BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Soltar<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Loja = std::unique_ptr<X509_STORE, Soltar<X509_STORE, X509_STORE_free>>;
using LojaCtx = std::unique_ptr<X509_STORE_CTX, Soltar<X509_STORE_CTX, X509_STORE_CTX_free>>;
// Drops one reference of each certificate along with the stack, so whatever is pushed into a Pilha
// must bring a reference of its own.
void soltarPilha(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using Pilha = std::unique_ptr<STACK_OF(X509), Soltar<STACK_OF(X509), soltarPilha>>;

// The six white-space characters of PDF; isspace would miss NUL and accept the vertical tab.
bool branco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

// What an incremental save could hide after the signed bytes: only white space, NULs and end
// markers may stand there, so no PDF syntax rides in the tolerated tail.
bool caudaInofensiva(std::string_view cauda) {
  for (size_t i = 0; i < cauda.size();) {
    if (cauda.substr(i).starts_with("%%EOF")) {
      i += 5;
    } else if (branco(cauda[i])) {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

// The value must be the /Contents of the dictionary that holds the /ByteRange used: the key
// written just before the gap, and no end of object between the two.
bool valorDoContents(std::string_view pdf, size_t faixa, size_t n) {
  // n is the offset of the gap's "<". With n = 400 and one space before it, i stops at 399 and the
  // key must fill 390 to 398. The /ByteRange may stand before or after the value, hence the min
  // and max around the searched stretch.
  size_t i = n;
  while (i > 0 && branco(pdf[i - 1])) --i;
  if (i < 9 || pdf.substr(i - 9, 9) != "/Contents") return false;
  size_t de = std::min(faixa, i - 9), ate = std::max(faixa, n);
  return pdf.substr(de, ate - de).find("endobj") == std::string_view::npos;
}

struct Faixa {
  size_t pos = 0;  // where its key is written
  // Two pairs of offset and length: [0 400 600 380] signs bytes 0-399 and 600-979, leaving the gap
  // 400-599.
  unsigned long long v[4] = {};
};

// The last "/ByteRange [a b c d]" of the file (white space as PDF allows it).
std::optional<Faixa> ultimaFaixa(std::string_view pdf) {
  // Replaced by each well-formed array in turn, so the last one wins; a malformed one leaves the
  // earlier result standing.
  std::optional<Faixa> r;
  for (size_t p = pdf.find("/ByteRange"); p != std::string_view::npos; p = pdf.find("/ByteRange", p + 1)) {
    size_t i = p + 10;
    auto pular = [&] {
      while (i < pdf.size() && branco(pdf[i])) ++i;
    };
    pular();
    if (i >= pdf.size() || pdf[i] != '[') continue;
    ++i;
    Faixa f{p, {}};
    bool ok = true;
    for (int k = 0; k < 4 && ok; ++k) {
      pular();
      size_t ini = i;
      while (i < pdf.size() && std::isdigit(static_cast<unsigned char>(pdf[i])) && i - ini < 19) ++i;
      // At least one digit and at most 19: the largest such number still fits 64 bits, so stoull
      // cannot throw. A twentieth digit makes the array malformed.
      ok = i > ini && (i >= pdf.size() || !std::isdigit(static_cast<unsigned char>(pdf[i])));
      if (ok) f.v[k] = std::stoull(std::string(pdf.substr(ini, i - ini)));
      if (ok && k < 3) ok = i < pdf.size() && branco(pdf[i]);
    }
    pular();
    if (ok && i < pdf.size() && pdf[i] == ']') r = f;
  }
  return r;
}

std::optional<std::string> hexParaBytes(std::string_view h) {
  std::string limpo;
  for (char c : h)
    if (!branco(c)) limpo += c;
  if (limpo.size() % 2) return std::nullopt;
  std::string r;
  r.reserve(limpo.size() / 2);
  for (size_t i = 0; i < limpo.size(); i += 2) {
    int a = std::isxdigit(static_cast<unsigned char>(limpo[i])), b = std::isxdigit(static_cast<unsigned char>(limpo[i + 1]));
    // Checked before stoi, which would throw on "zz" and quietly read "1g" as 1.
    if (!a || !b) return std::nullopt;
    r += char(std::stoi(limpo.substr(i, 2), nullptr, 16));
  }
  return r;
}

// The first DER element alone when the bytes begin with a complete one (the reserved space is
// padded with zeros behind it).
std::string primeiroElemento(const std::string& b) {
  // ASN1_get_object moves p past the header and puts the body's length in tam: for 30 82 01 00 the
  // header takes 4 bytes and the body 256, so 260 bytes are kept.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data());
  long tam = 0;
  int tag = 0, classe = 0;
  int r = ASN1_get_object(&p, &tam, &tag, &classe, long(b.size()));
  if (r & 0x80 || r == 0x21) return b;  // damaged, or of indefinite length: kept whole
  size_t total = size_t(p - reinterpret_cast<const unsigned char*>(b.data())) + size_t(tam);
  return total <= b.size() ? b.substr(0, total) : b;
}

void carregarPEM(const std::string& arquivo, X509_STORE* loja) {
  auto t = lerArquivo(arquivo);
  if (!t) return;
  Bio bio(BIO_new_mem_buf(t->data(), int(t->size())));
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so the one from the read is released here. Reading stops
    // at the first block that gives no certificate.
    X509_STORE_add_cert(loja, x);
    X509_free(x);
  }
}

// The caller owns the result, which is null when the bytes do not parse.
X509* deDER(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509(nullptr, &p, long(der.size()));
}

std::optional<std::chrono::system_clock::time_point> horaAssinada(CMS_SignerInfo* si) {
  int i = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
  if (i < 0) return std::nullopt;
  X509_ATTRIBUTE* a = CMS_signed_get_attr(si, i);
  ASN1_TYPE* v = a ? X509_ATTRIBUTE_get0_type(a, 0) : nullptr;
  if (!v || (v->type != V_ASN1_UTCTIME && v->type != V_ASN1_GENERALIZEDTIME)) return std::nullopt;
  std::tm tm{};
  if (ASN1_TIME_to_tm(reinterpret_cast<ASN1_TIME*>(v->value.asn1_string), &tm) != 1) return std::nullopt;
  // ASN1_TIME_to_tm gives UTC, so timegm and not mktime, which would apply the local time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace

Resultado<assinaturaPDF> conferirAssinaturaPDF(std::string_view pdf) {
  auto f = ultimaFaixa(pdf);
  if (!f) return falha(semAssinatura);
  const unsigned long long n0 = f->v[0], n = f->v[1], b = f->v[2], a = f->v[3];
  const size_t posUltima = f->pos;
  unsigned long long tam = pdf.size();
  // The order avoids overflow: once b <= tam, tam - b cannot wrap, and once a fits in it, b + a
  // stays within the file. With tam = 1000, signed bytes ending at 936 pass (936 + 64 = 1000) and
  // ending at 935 are refused.
  if (n0 != 0 || n == 0 || b < n || b > tam || a > tam - b || b + a + caudaMaxima < tam) return falha(naoCobre);
  if (!caudaInofensiva(pdf.substr(b + a))) return falha(naoCobre);

  std::string_view lacuna = pdf.substr(n, b - n);
  size_t i = 0, j = lacuna.size();
  while (i < j && branco(lacuna[i])) ++i;
  while (j > i && branco(lacuna[j - 1])) --j;
  // An empty gap or a bare "<>" stops here; the length test comes first so that lacuna is not
  // indexed when empty.
  if (j - i <= 2 || lacuna[i] != '<' || lacuna[j - 1] != '>') return falha(semConteudo);
  // nothing but the hexadecimal value may fill the gap, and it must be the signature's /Contents
  if (i != 0 || j != lacuna.size() || !valorDoContents(pdf, posUltima, n)) return falha(estragada);
  auto bytes = hexParaBytes(lacuna.substr(1, lacuna.size() - 2));
  if (!bytes) return falha(estragada);
  std::string der = primeiroElemento(*bytes);

  Bio bioCms(BIO_new_mem_buf(der.data(), int(der.size())));
  Cms cms(d2i_CMS_bio(bioCms.get(), nullptr));
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return falha(formato);

  std::string conteudo;
  conteudo.reserve(n + a);
  conteudo.append(pdf.substr(0, n)).append(pdf.substr(b, a));

  // the signature over the content, then the signer's chain: two steps, two messages
  Bio dados(BIO_new_mem_buf(conteudo.data(), int(conteudo.size())));
  // CMS_BINARY keeps OpenSSL from translating line ends, which would change the digest. The chain
  // is left out here, so no store is needed, and is checked below with its own message.
  if (CMS_verify(cms.get(), nullptr, nullptr, dados.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
    return falha(naoConfere);

  STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(cms.get());
  // Exactly one signer, so the name and time returned can only be of the signature just verified.
  if (!sis || sk_CMS_SignerInfo_num(sis) != 1) return falha(semCertificado);
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(sis, 0);
  // May be null when the CMS carries no certificates. titular below only borrows from this stack,
  // so certs must outlive its last use.
  Pilha certs(CMS_get1_certs(cms.get()));
  X509* titular = nullptr;
  for (int k = 0; certs && k < sk_X509_num(certs.get()); ++k)
    if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs.get(), k)) == 0) titular = sk_X509_value(certs.get(), k);
  if (!titular) return falha(semCertificado);

  Loja loja(X509_STORE_new());
  Pilha intermediarias(sk_X509_new_null());
  const auto& embutidos = govbrDerEmbutidos();
  for (size_t k = 0; k < embutidos.size(); ++k) {
    X509* x = deDER(embutidos[k]);
    if (!x) continue;  // one that does not parse is passed over
    // Only the first certificate is a trust anchor. The others go in as untrusted helpers for
    // building the chain, and the push hands their reference to the stack.
    if (k == 0) {
      X509_STORE_add_cert(loja.get(), x);
      X509_free(x);
    } else {
      sk_X509_push(intermediarias.get(), x);
    }
  }
  // An extra root from the environment is accepted only without an edition text; otherwise the
  // variable is not even read.
  if (edicao.empty()) {
    std::string raiz = envOu("TAVIK_GOVBR_RAIZ", "");
    if (!raiz.empty()) carregarPEM(raiz, loja.get());
  }
  for (int k = 0; certs && k < sk_X509_num(certs.get()); ++k) {
    X509* x = sk_X509_value(certs.get(), k);
    X509_up_ref(x);
    sk_X509_push(intermediarias.get(), x);
  }
  LojaCtx ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), loja.get(), titular, intermediarias.get()) != 1) return falha(naoGovbr);
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
  if (X509_verify_cert(ctx.get()) != 1) return falha(naoGovbr);

  assinaturaPDF r;
  // Zeroed so that a subject without a common name reaches nomeTitular as an empty text.
  char cn[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(titular), NID_commonName, cn, sizeof cn);
  r.Titular = nomeTitular(cn);
  r.Quando = horaAssinada(si);
  return r;
}
