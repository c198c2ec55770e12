// The user's personal certificate store under Wine: an A1 file imported by the test the way
// Windows imports one, listed, opened and signing digests and a PDF (certwin.sh checks the PDF with
// pdfsig and openssl cms); the certificates that cannot sign are refused.
#include <windows.h>
// windows.h above first: wincrypt needs its types
#include <wincrypt.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "data/pasta_conta.hpp"
#include "pades/sign/helpers.hpp"
#include "signing/assinatura.hpp"
#include "signing/certificados.hpp"
#include "signing/certwin.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/pades/apoio_pades.hpp"

namespace {

std::string pasta() {
  const char* p = std::getenv("TAVIK_CERTWIN_PASTA");
  return p ? p : "";
}

std::string ler(const std::string& nome) {
  std::ifstream f(pasta() + "/" + nome, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

sign::Certificado lerPEM(const std::string& nome) {
  std::string t = ler(nome);
  BIO* b = BIO_new_mem_buf(t.data(), int(t.size()));
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return sign::adotarCertificado(x);
}

std::string sha1De(const std::string& nome) { return impressoes(derDe(lerPEM(nome).get())).sha1; }

// Into the personal store of the test's prefix: the A1 file's certificate with its key, the root
// without a key, an ECDSA certificate and one whose key container is gone.
class LojaDoPrefixo : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_FALSE(pasta().empty()) << "TAVIK_CERTWIN_PASTA: a pasta dos certificados (certwin.sh)";
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    ASSERT_TRUE(my);
    std::string pfx = ler("cpf.pfx");
    CRYPT_DATA_BLOB b{DWORD(pfx.size()), reinterpret_cast<BYTE*>(pfx.data())};
    HCERTSTORE a1 = PFXImportCertStore(&b, L"segredo", CRYPT_USER_KEYSET);
    ASSERT_TRUE(a1) << GetLastError();
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(a1, c))) {
      ligarAoProvedorAES(c);
      ASSERT_TRUE(CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    }
    CertCloseStore(a1, 0);
    // the root as a certificate without a key
    std::string raiz = ler("raiz.der");
    ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(raiz.data()),
                                                 DWORD(raiz.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    // an ECDSA key, and a key whose container is gone (a token taken out)
    CRYPT_KEY_PROV_INFO cng{};
    cng.pwszContainerName = const_cast<wchar_t*>(L"ecdsa-teste");
    cng.pwszProvName = const_cast<wchar_t*>(MS_KEY_STORAGE_PROVIDER);
    CRYPT_KEY_PROV_INFO capi{};
    capi.pwszContainerName = const_cast<wchar_t*>(L"container-que-nao-existe");
    capi.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
    capi.dwProvType = PROV_RSA_AES;
    capi.dwKeySpec = AT_KEYEXCHANGE;
    ligado(my, "ec.der", cng);
    ligado(my, "sumido.der", capi);
    CertCloseStore(my, 0);
  }

 private:
  static void ligado(HCERTSTORE my, const std::string& arquivo, const CRYPT_KEY_PROV_INFO& info) {
    std::string der = ler(arquivo);
    PCCERT_CONTEXT c = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 DWORD(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &c));
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    CertFreeCertificateContext(c);
  }

  // Wine's import links the key to its base provider, which has no SHA-2, in a key slot that
  // CryptoAPI signs with none of: the link goes to the AES provider over the same container, as
  // an A1 file made for Windows asks.
  static void ligarAoProvedorAES(PCCERT_CONTEXT c) {
    DWORD n = 0;
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n)) return;
    std::vector<uint64_t> buf((n + 7) / 8);
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &n));
    auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
    info->pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
    info->dwProvType = PROV_RSA_AES;
    info->dwKeySpec = AT_KEYEXCHANGE;
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, info));
  }
};
const auto* ambiente = testing::AddGlobalTestEnvironment(new LojaDoPrefixo);

std::string resumo(const std::string& hash, std::string_view dados) {
  const EVP_MD* md = EVP_get_digestbyname(hash.c_str());
  unsigned char r[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(dados.data(), dados.size(), r, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(r), n);
}

std::string tipoDe(const Erro& e) {
  const erroCert* c = erroComo<erroCert>(e);
  return c ? c->tipo : "";
}

TEST(LojaWindows, ListaSoOsCertificadosComChave) {
  auto lista = lojaDoSistema()->listar();
  ASSERT_TRUE(lista) << lista.error().msg;
  std::map<std::string, std::string> vistos;  // sha1 → provider
  for (auto& w : *lista) {
    EXPECT_FALSE(w->signer);
    vistos[impressoes(derDe(w->cert.get())).sha1] = w->provedor;
  }
  EXPECT_EQ(vistos.size(), 3u);
  EXPECT_EQ(vistos[sha1De("cpf.pem")], "Microsoft Enhanced RSA and AES Cryptographic Provider");
  EXPECT_EQ(vistos[sha1De("sumido.pem")], "Microsoft Enhanced RSA and AES Cryptographic Provider");
  EXPECT_EQ(vistos[sha1De("ec.pem")], "Microsoft Software Key Storage Provider");
  EXPECT_FALSE(vistos.contains(sha1De("raiz.pem")));
}

TEST(LojaWindows, AssinaResumosComAChaveEDaACadeia) {
  auto w = lojaDoSistema()->abrir(sha1De("cpf.pem"));
  ASSERT_TRUE(w) << w.error().msg;
  EXPECT_EQ(X509_cmp((*w)->cert.get(), lerPEM("cpf.pem").get()), 0);
  ASSERT_EQ((*w)->cadeia.size(), 1u);
  EXPECT_EQ(X509_cmp((*w)->cadeia[0].get(), lerPEM("raiz.pem").get()), 0);
  // the signer checks each signature against the certificate: bytes in the wrong order fail there
  for (std::string hash : {"SHA1", "SHA256", "SHA384", "SHA512"}) {
    sign::OpcoesAssinatura o;
    o.hash = hash;
    auto s = (*w)->signer->assinar(resumo(hash, "receita"), o);
    ASSERT_TRUE(s) << hash << ": " << s.error().msg;
    EXPECT_EQ(s->size(), 256u) << hash;
  }
  sign::OpcoesAssinatura pss;
  pss.pss = true;
  auto s = (*w)->signer->assinar(resumo("SHA256", "receita"), pss);
  ASSERT_FALSE(s);
  EXPECT_EQ(tipoDe(s.error()), "nao-aceita");
  EXPECT_EQ(s.error().msg, textoErroCert("nao-aceita"));
  (*w)->fechar();
}

TEST(LojaWindows, DepoisDeFecharAChaveNaoAssinaMais) {
  auto w = lojaDoSistema()->abrir(sha1De("cpf.pem"));
  ASSERT_TRUE(w) << w.error().msg;
  ASSERT_TRUE((*w)->signer->assinar(resumo("SHA256", "a"), {}));
  (*w)->fechar();
  // the release runs in the background
  Resultado<std::string> depois = falha("");
  EXPECT_TRUE(apoio::esperar([&] {
    depois = (*w)->signer->assinar(resumo("SHA256", "b"), {});
    return !depois;
  }));
  EXPECT_EQ(tipoDe(depois.error()), "nao-achado");
}

TEST(LojaWindows, ChaveQueSumiuNaoAssinaEDizPorque) {
  // opened without touching the key: the key is asked for at each signature until one works
  auto w = lojaDoSistema()->abrir(sha1De("sumido.pem"));
  ASSERT_TRUE(w) << w.error().msg;
  for (int vez = 0; vez < 2; ++vez) {
    auto s = (*w)->signer->assinar(resumo("SHA256", "receita"), {});
    ASSERT_FALSE(s);
    const erroCert* e = erroComo<erroCert>(s.error());
    ASSERT_TRUE(e) << s.error().msg;
    // Windows says NTE_BAD_KEYSET ("ausente"), Wine CRYPT_E_NO_KEY_PROPERTY ("nao-achado")
    EXPECT_TRUE(e->codigo == 0x80090016u || e->codigo == 0x8009200Bu) << std::hex << e->codigo;
    EXPECT_EQ(e->tipo, tipoErroWindows(e->codigo));
    EXPECT_EQ(s.error().msg, textoErroCert(e->tipo));
  }
  (*w)->fechar();
}

TEST(LojaWindows, RecusaOQueNaoAssina) {
  struct Caso {
    std::string sha1, tipo, msg;
  };
  std::string cpf = sha1De("cpf.pem");
  std::string minusculo = cpf;
  for (auto& c : minusculo) c = char(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<Caso> casos = {
      {sha1De("raiz.pem"), "",
       "Este certificado está no Windows sem a chave privada (só a parte pública): não serve para assinar."},
      {sha1De("ec.pem"), "nao-aceita", textoErroCert("nao-aceita")},
      {cpf.substr(0, 39), "nao-achado", textoErroCert("nao-achado")},
      {cpf.substr(0, 38) + "G0", "nao-achado", textoErroCert("nao-achado")},
      {std::string(40, '0'), "nao-achado", textoErroCert("nao-achado")},
      {minusculo, "", ""},  // either case finds it
  };
  for (auto& c : casos) {
    auto w = lojaDoSistema()->abrir(c.sha1);
    if (c.msg.empty()) {
      ASSERT_TRUE(w) << c.sha1 << ": " << w.error().msg;
      (*w)->fechar();
      continue;
    }
    ASSERT_FALSE(w) << c.sha1;
    EXPECT_EQ(tipoDe(w.error()), c.tipo) << c.sha1;
    EXPECT_EQ(w.error().msg, c.msg) << c.sha1;
  }
}

// The professionals' signing driver, as with an A1 file; certwin.sh checks the result.
TEST(AssinaturaWindows, AssinaOPDFComOCertificadoDoWindows) {
  PcEstado e;
  e.modo = 1;
  e.pasta = "C:/dados/certwin";
  pcPublicar(e);
  certWin modelo{lerPEM("cpf.pem"), {}, "", nullptr, nullptr};
  auto nc = certNFSeDoWindows(modelo.ref());
  ASSERT_TRUE(nc) << nc.error().msg;
  certAssin c{*nc, nc->cadeia};
  std::string pdf = apoio_pades::pdfClassico();
  auto assinado = assinarPDF(pdf, c, "Receita", "Curitiba", std::chrono::system_clock::now());
  pcPublicar(PcEstado{});
  ASSERT_TRUE(assinado) << assinado.error().msg;
  EXPECT_EQ(assinado->substr(0, pdf.size()), pdf);
  auto [der, conteudo] = apoio_pades::assinaturaEConteudo(*assinado);
  apoio_pades::gravar(pasta() + "/assinado.pdf", *assinado);
  apoio_pades::gravar(pasta() + "/sig.der", der);
  apoio_pades::gravar(pasta() + "/conteudo.bin", conteudo);
}

}  // namespace
