// The gov.br routes against PDFs signed by an independent producer: the signer's stand-in logs a
// citizen in (OAuth with PKCE), signs the prepared PDF with pdfsig and NSS and then openssl cms,
// and the program must take what a real signer gives back and refuse each damaged variant.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <regex>

#include "base/http.hpp"
#include "base/json.hpp"
#include "signing/govbr.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/signing/apoio_falso_govbr.hpp"

namespace fs = std::filesystem;

namespace {

class GovbrFalso : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    falso = new apoio::FalsoGovbr;
    ASSERT_TRUE(falso->iniciar()) << apoio::lerTudo(falso->arq("falso.log"));
    prata = falso->token("22222222222");
    ASSERT_FALSE(prata.empty());
  }
  static void TearDownTestSuite() {
    delete falso;
    falso = nullptr;
  }
  void SetUp() override {
    raiz = apoio::pastaTemporaria("govbr-falso");
    baixados = raiz + "/baixados";
    fs::create_directories(baixados);
    vars.definir("LOCALAPPDATA", raiz + "/local");
    vars.definir("TAVIK_DOWNLOADS", baixados);
    vars.definir("TAVIK_GOVBR_RAIZ", falso->arq("raiz.pem"));
    vars.tirar("TAVIK_TESTE_FALHA");
    govbrRotas(rotas);
    gov = raiz + "/local/Tavik/Assinatura gov.br";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
  struct Resp {
    int status = 0;
    std::string corpo;
    json j() const { return json::parse(corpo, nullptr, false); }
  };
  Resp pedir(const std::string& metodo, const std::string& rota, std::map<std::string, std::string> params,
             const std::string& corpo = "") {
    httplib::Request q;
    q.method = metodo;
    q.path = rota;
    q.body = corpo;
    for (auto& [k, v] : params) q.params.emplace(k, v);
    Pedido p(q, nullptr);
    Resposta r;
    rotas.servir(p, r);
    return {r.status, r.body};
  }
  // The document's PDF as the page makes it, with the marker in its keywords and a true xref,
  // written out again by qpdf.
  std::string pdfDoDocumento(const std::string& marca) {
    const std::string objetos[] = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                   "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>",
                                   "<</Title(Receita)/Keywords(" + marca + ")>>"};
    std::string pdf = "%PDF-1.7\n", xref = "xref\n0 5\n0000000000 65535 f \n";
    for (size_t i = 0; i < 4; ++i) {
      xref += fmt::format("{:010} 00000 n \n", pdf.size());
      pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objetos[i]);
    }
    size_t inicio = pdf.size();
    pdf += xref + fmt::format("trailer\n<</Root 1 0 R/Info 4 0 R/Size 5>>\nstartxref\n{}\n%%EOF\n", inicio);
    std::string cru = raiz + "/cru.pdf", pronto = raiz + "/doc.pdf";
    std::ofstream(cru, std::ios::binary) << pdf;
    EXPECT_EQ(apoio::rodar({"qpdf", cru, pronto}).status, 0);
    return apoio::lerTudo(pronto);
  }
  // Prepared by the program, then signed at the stand-in as a "prata" citizen.
  std::string prepararEAssinar(const std::string& doc, const std::string& variante = "") {
    std::string marca = "tavik-doc:" + doc + "-k3x9a0bz";
    Resp p = pedir("POST", "/assinatura/govbr/preparar", {{"doc", doc}, {"nome", "Receita " + doc}, {"marca", marca}, {"abrir", "0"}},
                   pdfDoDocumento(marca));
    EXPECT_EQ(p.status, 200) << p.corpo;
    auto r = falso->assinar(prata, apoio::lerTudo(p.j()["arquivo"].get<std::string>()), variante);
    EXPECT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.disposicao, "attachment; filename=\"Receita_assinado.pdf\"");
    return r.corpo;
  }
  Resp conferirArquivo(const std::string& doc) {
    return pedir("POST", "/assinatura/govbr/conferir-arquivo", {{"doc", doc}, {"marca", "tavik-doc:" + doc + "-k3x9a0bz"}});
  }

  static inline apoio::FalsoGovbr* falso = nullptr;
  static inline std::string prata;
  std::string raiz, baixados, gov;
  apoio::Variaveis vars;
  Roteador rotas;
};

TEST_F(GovbrFalso, EntradaOAuthComPKCE) {
  auto bronze = falso->entrar("11111111111");
  EXPECT_EQ(bronze.resp.status, 403);
  EXPECT_TRUE(bronze.codigo.empty());
  EXPECT_EQ(falso->entrar("22222222222", "errada").resp.status, 401);

  auto ouro = falso->entrar("33333333333");
  EXPECT_EQ(ouro.resp.status, 302);
  EXPECT_TRUE(ouro.resp.local.starts_with(falso->redirecao() + "?code=")) << ouro.resp.local;
  EXPECT_TRUE(ouro.resp.local.ends_with("&state=s1"));
  // the verifier must be the one whose digest was the challenge, and a code serves once
  EXPECT_EQ(falso->trocar(ouro.codigo, falso->aleatorio()).status, 400);
  EXPECT_EQ(falso->trocar(ouro.codigo, ouro.verificador).status, 400);
  auto outra = falso->entrar("33333333333");
  auto t = falso->trocar(outra.codigo, outra.verificador);
  EXPECT_EQ(t.status, 200);
  EXPECT_EQ(json::parse(t.corpo)["token_type"], "Bearer");

  EXPECT_EQ(falso->assinar("", "%PDF-1.7\n").status, 401);
  EXPECT_EQ(falso->assinar("inventado", "%PDF-1.7\n").status, 401);
}

// The whole path: the file to sign, signed at the stand-in, lands in the downloads and the search
// takes it; what is kept verifies with openssl and poppler on their own.
TEST_F(GovbrFalso, AssinadoNoAssinadorEAchadoNosDownloads) {
  std::string assinado = prepararEAssinar("rec1");
  EXPECT_TRUE(fs::exists(gov + "/Para assinar/Receita rec1.pdf"));
  std::ofstream(baixados + "/Receita_assinado.pdf", std::ios::binary) << assinado;

  json j = pedir("GET", "/assinatura/govbr/procurar", {{"doc", "rec1"}}).j();
  ASSERT_EQ(j["pronto"], true) << j.dump();
  EXPECT_EQ(j["titular"], "MARIA DA SILVA");
  EXPECT_FALSE(fs::exists(gov + "/Para assinar/Receita rec1.pdf"));
  std::string guardado = gov + "/Assinados/rec1.pdf";
  ASSERT_EQ(apoio::lerTudo(guardado), assinado);

  // openssl: the value over the two ranges, chained to the gov.br-shaped root
  std::smatch m;
  static const std::regex re(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])");
  for (std::sregex_iterator i(assinado.begin(), assinado.end(), re), fim; i != fim; ++i) m = *i;
  ASSERT_FALSE(m.empty());
  size_t n = std::stoul(m[2]), b = std::stoul(m[3]), a = std::stoul(m[4]);
  EXPECT_EQ(b + a, assinado.size());
  std::string hex = assinado.substr(n + 1, b - n - 2), der;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) der += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  // one DER element: openssl writes the outer length in two bytes; the zero padding goes
  ASSERT_EQ(der.substr(0, 2), std::string("\x30\x82"));
  der.resize(4 + (size_t(uint8_t(der[2])) << 8 | uint8_t(der[3])));
  std::ofstream(raiz + "/sig.der", std::ios::binary) << der;
  std::ofstream(raiz + "/conteudo", std::ios::binary) << assinado.substr(0, n) + assinado.substr(b, a);
  auto v = apoio::rodar({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", raiz + "/sig.der", "-content",
                         raiz + "/conteudo", "-CAfile", falso->arq("raiz.pem"), "-purpose", "any", "-out", "/dev/null"});
  EXPECT_EQ(v.status, 0);
  // poppler: the digest and the signature right (its "total document" note looks at the value's
  // padding, which openssl's DER leaves as zeros; the coverage is checked above)
  auto p = apoio::rodar({"pdfsig", "-nocert", guardado});
  EXPECT_NE(p.texto.find("Signature is Valid"), std::string::npos) << p.texto;

  json c = conferirArquivo("rec1").j();
  EXPECT_EQ(c["titular"], "MARIA DA SILVA");
  EXPECT_FALSE(c["quando"].get<std::string>().empty()) << c.dump();
}

// What the stand-in gives back on request, through "conferir" as a file the user picked.
TEST_F(GovbrFalso, Variantes) {
  struct Caso {
    const char* variante;
    const char* erro;  // empty: accepted
  };
  const Caso casos[] = {
      {"pdfsig", ""},
      {"mais64", ""},
      {"mais65", "a assinatura não cobre o arquivo inteiro"},
      {"trailer", "a assinatura não cobre o arquivo inteiro"},
      {"incremental", "a assinatura não cobre o arquivo inteiro"},
      {"icp", "a assinatura não é do gov.br (o certificado de quem assinou não vem do ITI)"},
      {"byte", "a assinatura não confere com o conteúdo (o arquivo foi mexido depois de assinado)"},
      {"outro", "este PDF assinado não é este documento"},
  };
  for (const Caso& c : casos) {
    std::string doc = std::string("v") + c.variante;
    Resp r = pedir("POST", "/assinatura/govbr/conferir", {{"doc", doc}}, prepararEAssinar(doc, c.variante));
    if (*c.erro) {
      EXPECT_EQ(r.j(), (json{{"erro", c.erro}})) << c.variante;
      EXPECT_FALSE(fs::exists(gov + "/Assinados/" + doc + ".pdf")) << c.variante;
    } else {
      EXPECT_EQ(r.j()["pronto"], true) << c.variante << r.corpo;
      EXPECT_EQ(r.j()["titular"], "MARIA DA SILVA");
    }
  }
  // NSS's own value carries no signing time
  EXPECT_EQ(conferirArquivo("vpdfsig").j()["quando"], "");
}

}  // namespace
