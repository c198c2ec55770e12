#pragma once
// Fixtures of the signing tests, made at test time: small PDF documents, a test ICP-Brasil chain
// made by the openssl tool, and the peers that check signed documents (qpdf, pdfsig, openssl).
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pades/sign/sign.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio_pades {

using apoio::lerTudo;
using apoio::rodar;

inline void gravar(const std::string& caminho, std::string_view dados) {
  std::ofstream(caminho, std::ios::binary).write(dados.data(), std::streamsize(dados.size()));
}

struct OpcoesPDF {
  std::string versao = "1.7";
  int objetos = 42;    // numbers 0 to objetos-1
  bool formulario = false;  // a text field in an AcroForm with DA, DR and NeedAppearances
  std::string catalogo;     // more entries of the catalog
  std::string enchimento;   // the content of object 7, when there is one
  std::string tamanhoTrailer;  // the trailer's Size, when not the object count
};

// A classic-xref document of one page; objects past the sixth are fillers.
inline std::string pdfClassico(const OpcoesPDF& o = {}) {
  std::string pdf = "%PDF-" + o.versao + "\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offs(size_t(o.objetos), 0);
  auto obj = [&](int n, const std::string& corpo) {
    offs[size_t(n)] = pdf.size();
    pdf += std::to_string(n) + " 0 obj\n" + corpo + "\nendobj\n";
  };
  std::string form = o.formulario ? " /AcroForm << /Fields [6 0 R] /DA (/Helv 0 Tf 0 g) "
                                    "/NeedAppearances true /DR << /Font << /Helv 5 0 R >> >> >>"
                                  : "";
  obj(1, "<< /Type /Catalog /Pages 2 0 R" + form + o.catalogo + " >>");
  obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
                     "/Resources << /Font << /F1 5 0 R >> >>") +
             (o.formulario ? " /Annots [6 0 R]" : "") + " >>");
  std::string conteudo = "BT /F1 18 Tf 30 150 Td (Receita de teste) Tj ET";
  obj(4, "<< /Length " + std::to_string(conteudo.size()) + " >>\nstream\n" + conteudo + "\nendstream");
  obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int n = 6; n < o.objetos; ++n) {
    if (n == 6 && o.formulario)
      obj(6, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (paciente) /V (Maria) "
             "/Rect [10 10 150 30] /P 3 0 R /DA (/Helv 0 Tf 0 g) >>");
    else if (n == 7 && !o.enchimento.empty())
      obj(7, o.enchimento);
    else
      obj(n, "<< /Enchimento " + std::to_string(n) + " >>");
  }
  size_t xref = pdf.size();
  // a larger Size lists the numbers past the last object as free
  int tamanho = o.tamanhoTrailer.empty() ? o.objetos : std::stoi(o.tamanhoTrailer);
  pdf += "xref\n0 " + std::to_string(tamanho) + "\n0000000000 65535 f\r\n";
  for (int n = 1; n < tamanho; ++n) {
    char linha[32];
    if (n < o.objetos) std::snprintf(linha, sizeof linha, "%010zu 00000 n\r\n", offs[size_t(n)]);
    else std::snprintf(linha, sizeof linha, "0000000000 00001 f\r\n");
    pdf += linha;
  }
  pdf += "trailer\n<< /Size " + (o.tamanhoTrailer.empty() ? std::to_string(o.objetos) : o.tamanhoTrailer) +
         " /Root 1 0 R /ID [<0123456789abcdef0123456789abcdef><0123456789abcdef0123456789abcdef>] >>\n"
         "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The same document rewritten by qpdf with object streams and a cross-reference stream.
inline std::string pdfFluxo(const std::string& classico, const std::string& pasta) {
  gravar(pasta + "/entrada.pdf", classico);
  rodar({"qpdf", "--object-streams=generate", "--static-id", pasta + "/entrada.pdf", pasta + "/fluxo.pdf"});
  return lerTudo(pasta + "/fluxo.pdf");
}

// The same document linearized by qpdf: a first-page section up front, the full one at the end.
inline std::string pdfLinearizado(const std::string& classico, const std::string& pasta) {
  gravar(pasta + "/entrada.pdf", classico);
  rodar({"qpdf", "--linearize", "--static-id", pasta + "/entrada.pdf", pasta + "/linear.pdf"});
  return lerTudo(pasta + "/linear.pdf");
}

// A test chain: root "O=ICP-Brasil", an intermediate with caIssuers, an e-CPF RSA leaf with the
// CPF's otherName and an ICP-Brasil policy, ECDSA and Ed25519 leaves, and a time-stamp authority.
struct Cadeia {
  std::string pasta;
  std::string raizPem() const { return pasta + "/raiz.pem"; }
};

// Made once beside the test binary and shared by its processes (ctest runs each test in one):
// built in a folder of its own, then renamed into place; a loser of the race uses the winner's.
inline const Cadeia& cadeia() {
  static const Cadeia c = [] {
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    std::string final = (exe.parent_path() / "pades-cadeia-1").string();  // bump when the chain changes
    if (std::filesystem::exists(final + "/tsa.pem")) return Cadeia{final};
    Cadeia r{final + ".tmp-" + std::to_string(::getpid())};
    std::filesystem::create_directories(r.pasta);
    const std::string& p = r.pasta;
    gravar(p + "/ext.cnf",
           "[raiz]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
           "subjectKeyIdentifier=hash\n"
           "[inter]\nbasicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n"
           "authorityInfoAccess=caIssuers;URI:http://127.0.0.1/raiz.p7b\n"
           "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
           "[folha]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
           "subjectAltName=otherName:2.16.76.1.3.1;UTF8:010119801234567890100000000000000000000000000SSPSP\n"
           "certificatePolicies=2.16.76.1.2.1.10\n"
           "authorityKeyIdentifier=keyid\n"
           "[tsa]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=critical,timeStamping\n");
    auto cmd = [](std::vector<std::string> a) {
      auto s = rodar(a);
      if (s.status != 0) ADD_FAILURE() << "openssl falhou: " << a[1] << " " << a[2];
    };
    cmd({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p + "/raiz.key", "-out",
         p + "/raiz.pem", "-days", "3650", "-subj", "/C=BR/O=ICP-Brasil/CN=Raiz de Teste",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    auto emitir = [&](const std::string& nome, const std::vector<std::string>& chave,
                      const std::string& sujeito, const std::string& ca, const std::string& secao) {
      std::vector<std::string> k = {"openssl", "genpkey"};
      k.insert(k.end(), chave.begin(), chave.end());
      k.insert(k.end(), {"-out", p + "/" + nome + ".key"});
      cmd(k);
      cmd({"openssl", "req", "-new", "-key", p + "/" + nome + ".key", "-subj", sujeito, "-out",
           p + "/" + nome + ".csr"});
      cmd({"openssl", "x509", "-req", "-in", p + "/" + nome + ".csr", "-CA", p + "/" + ca + ".pem",
           "-CAkey", p + "/" + ca + ".key", "-CAcreateserial", "-days", "3650", "-sha256", "-extfile",
           p + "/ext.cnf", "-extensions", secao, "-out", p + "/" + nome + ".pem"});
    };
    std::vector<std::string> rsa = {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"};
    emitir("inter", rsa, "/C=BR/O=ICP-Brasil/CN=AC Intermediaria de Teste", "raiz", "inter");
    emitir("folha", rsa, "/C=BR/O=ICP-Brasil/CN=JOANA DENTISTA:01234567890", "inter", "folha");
    emitir("ec", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"},
           "/C=BR/O=ICP-Brasil/CN=DENTISTA EC:01234567890", "inter", "folha");
    emitir("ed", {"-algorithm", "ED25519"}, "/C=BR/O=ICP-Brasil/CN=DENTISTA ED:01234567890", "inter",
           "folha");
    emitir("tsa", rsa, "/C=BR/O=ICP-Brasil/CN=Carimbo de Tempo de Teste", "raiz", "tsa");
    std::error_code ec;
    std::filesystem::rename(r.pasta, final, ec);
    if (ec) std::filesystem::remove_all(r.pasta, ec);
    return Cadeia{final};
  }();
  return c;
}

inline sign::Certificado lerCert(const std::string& nome) {
  BIO* b = BIO_new_file((cadeia().pasta + "/" + nome + ".pem").c_str(), "r");
  X509* c = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(b);
  return sign::adotarCertificado(c);
}

inline std::shared_ptr<sign::AssinanteEVP> lerAssinante(const std::string& nome) {
  BIO* b = BIO_new_file((cadeia().pasta + "/" + nome + ".key").c_str(), "r");
  EVP_PKEY* k = b ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(b);
  auto a = std::make_shared<sign::AssinanteEVP>(k);
  EVP_PKEY_free(k);
  return a;
}

// The program's own request: approval, the holder's name, the ICP-Brasil policy.
inline sign::SignData pedido(const std::string& folha = "folha") {
  sign::SignData d;
  d.Signature.CertType = sign::TipoCert::aprovacao;
  d.Signature.Info.Name = "JOANA DENTISTA";
  d.Signature.Info.Reason = "Receita";
  d.Signature.Info.Location = "São Paulo";
  d.Signature.Info.Date = sign::Momento{std::chrono::sys_seconds(std::chrono::seconds(1765000000)),
                                        std::chrono::minutes(-180)};
  d.Signer = lerAssinante(folha);
  d.Certificate = lerCert(folha);
  d.CertificateChains = {{lerCert(folha), lerCert("inter"), lerCert("raiz")}};
  d.Policy = &sign::politicaADRB();
  return d;
}

// The /ByteRange of the last signature dictionary in the document.
inline std::vector<long long> byteRange(const std::string& pdf) {
  size_t p = pdf.rfind("/ByteRange [");
  std::vector<long long> v(4, 0);
  if (p == std::string::npos) return v;
  std::sscanf(pdf.c_str() + p, "/ByteRange [%lld %lld %lld %lld]", &v[0], &v[1], &v[2], &v[3]);
  return v;
}

// The last signature's CMS bytes (Contents with its padding cut) and the signed content.
inline std::pair<std::string, std::string> assinaturaEConteudo(const std::string& pdf) {
  auto br = byteRange(pdf);
  std::string hex = pdf.substr(size_t(br[1]) + 1, size_t(br[2] - br[1]) - 2);
  std::string der;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) der += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  // the reservation's padding is not part of the DER: cut it at the outer length
  if (der.size() > 4 && uint8_t(der[1]) > 0x80) {
    size_t n = 0, k = uint8_t(der[1]) & 0x7F;
    for (size_t i = 0; i < k; ++i) n = (n << 8) | uint8_t(der[2 + i]);
    der.resize(std::min(der.size(), 2 + k + n));
  }
  std::string conteudo = pdf.substr(0, size_t(br[1])) + pdf.substr(size_t(br[2]), size_t(br[3]));
  return {der, conteudo};
}

}  // namespace apoio_pades

namespace apoio_pades {

// A signer that counts its calls and may change what the real key returns.
struct AssinanteEspiao : sign::Assinante {
  std::shared_ptr<sign::Assinante> real;
  int chamadas = 0;
  std::function<std::string(std::string, int)> mexer;  // (signature, call number)
  explicit AssinanteEspiao(std::shared_ptr<sign::Assinante> r) : real(std::move(r)) {}
  EVP_PKEY* chavePublica() const override { return real->chavePublica(); }
  Resultado<std::string> assinar(std::string_view resumo, const sign::OpcoesAssinatura& o) override {
    ++chamadas;
    auto s = real->assinar(resumo, o);
    if (s && mexer) return mexer(*s, chamadas);
    return s;
  }
};

// The lines of `openssl asn1parse` as offset, depth, header and content lengths and the rest.
struct LinhaASN1 {
  size_t off = 0, hl = 0, l = 0;
  int d = 0;
  std::string resto;
};
inline std::vector<LinhaASN1> asn1parse(const std::string& arquivoDer) {
  std::vector<LinhaASN1> r;
  std::istringstream in(rodar({"openssl", "asn1parse", "-inform", "DER", "-in", arquivoDer}).texto);
  std::string linha;
  while (std::getline(in, linha)) {
    LinhaASN1 x;
    char resto[512] = {0};
    if (std::sscanf(linha.c_str(), " %zu:d=%d hl=%zu l=%zu %511[^\n]", &x.off, &x.d, &x.hl, &x.l, resto) >= 4) {
      x.resto = resto;
      r.push_back(x);
    }
  }
  return r;
}

}  // namespace apoio_pades
