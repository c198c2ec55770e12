// The gov.br routes in this process: the document's PDF prepared under a safe unique name, the
// signed PDF found among the downloads (newest first, another document passed over, the age
// limit), picked by the user, checked after arriving from another computer, and the failed
// writes that leave no half state.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "base/http.hpp"
#include "base/json.hpp"
#include "signing/govbr.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/signing/apoio_govbr.hpp"

namespace fs = std::filesystem;
using namespace apoio_govbr;

namespace {

struct Resp {
  int status = 0;
  std::string corpo;
  json j() const { return json::parse(corpo, nullptr, false); }
};

// A prepared PDF carrying its marker in the keywords, and the same PDF signed as an incremental update.
std::string preparado(const std::string& marca) {
  return "%PDF-1.7\n1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n2 0 obj\n<</Type/Pages/Kids[]/Count 0>>\nendobj\n"
         "4 0 obj\n<</Keywords(" + marca + ")>>\nendobj\ntrailer\n<</Root 1 0 R/Info 4 0 R/Size 5>>\n%%EOF\n";
}
std::string assinado(const std::string& marca, bool hora = true) {
  return assinar(modelo("/Contents", preparado(marca)), "maria", hora);
}

class Govbr : public testing::Test {
 protected:
  void SetUp() override {
    raiz = apoio::pastaTemporaria("govbr");
    baixados = raiz + "/baixados";
    fs::create_directories(baixados);
    vars.definir("LOCALAPPDATA", raiz + "/local");
    vars.definir("TAVIK_DOWNLOADS", baixados);
    vars.definir("TAVIK_GOVBR_RAIZ", pasta() + "/raiz.pem");
    vars.tirar("TAVIK_TESTE_FALHA");
    govbrRotas(rotas);
    gov = raiz + "/local/Tavik/Assinatura gov.br";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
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
  Resp preparar(const std::string& doc, const std::string& nome, const std::string& pdf, const std::string& marca) {
    return pedir("POST", "/assinatura/govbr/preparar", {{"doc", doc}, {"nome", nome}, {"marca", marca}, {"abrir", "0"}}, pdf);
  }
  json registro(const std::string& doc) { return json::parse(apoio::lerTudo(gov + "/govbr.json"))[doc]; }
  // A file in the downloads, modified at that many seconds from now.
  void baixado(const std::string& nome, const std::string& bytes, int segundos) {
    std::string c = baixados + "/" + nome;
    gravar(c, bytes);
    fs::last_write_time(c, fs::file_time_type::clock::now() + std::chrono::seconds(segundos));
  }
  std::string raiz, baixados, gov;
  apoio::Variaveis vars;
  Roteador rotas;
};

}  // namespace

TEST_F(Govbr, DocumentoInvalidoAntesDeTudo) {
  for (const char* rota : {"preparar", "procurar", "conferir", "conferir-arquivo", "arquivo", "abrir-pasta"})
    for (const std::string doc : {std::string(81, 'a'), std::string("a.b"), std::string("")}) {
      Resp r = pedir("GET", std::string("/assinatura/govbr/") + rota, {{"doc", doc}});
      EXPECT_EQ(r.status, 400) << rota << " " << doc;
      EXPECT_EQ(r.corpo, "documento inválido\n") << rota;
    }
  EXPECT_EQ(pedir("GET", "/assinatura/govbr/preparar", {{"doc", std::string(80, 'a')}}).corpo, "use POST\n");
}

TEST_F(Govbr, PrepararNomesEMarca) {
  EXPECT_EQ(preparar("d0", "x", "não é PDF", "").corpo, "o arquivo não é um PDF\n");
  struct Caso {
    std::string doc, nome, esperado;
  };
  for (const Caso& c : {Caso{"d1", "Receita: Ana/Maria.pdf", "Receita  Ana Maria.pdf"}, Caso{"d2", "  ", "Documento.pdf"},
                        Caso{"d3", "documento", "documento (2).pdf"}, Caso{"d4", "DOCUMENTO.pdf", "DOCUMENTO (3).pdf"},
                        Caso{"d2", "Documento", "Documento.pdf"}}) {
    Resp r = preparar(c.doc, c.nome, preparado("tavik-doc:" + c.doc + "-ab12"), "tavik-doc:" + c.doc + "-ab12");
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(fs::path(r.j()["arquivo"].get<std::string>()).filename(), c.esperado) << c.doc;
    EXPECT_EQ(registro(c.doc)["nome"], c.esperado);
  }
  // a marker the PDF does not hold is not kept
  ASSERT_EQ(preparar("d5", "y", preparado("outra"), "tavik-doc:d5-zz").status, 200);
  EXPECT_EQ(registro("d5")["marca"], "");
  EXPECT_EQ(registro("d5")["sha"].get<std::string>().size(), 64u);
}

// The prepared PDFs wait in a folder of their owner alone.
TEST_F(Govbr, ParaAssinarSoDoDono) {
  ASSERT_EQ(preparar("d1", "x", preparado("tavik-doc:d1-ab12"), "tavik-doc:d1-ab12").status, 200);
  EXPECT_EQ(fs::status(gov + "/Para assinar").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Govbr, ProcurarNosDownloads) {
  const std::string marca = "tavik-doc:d1-ab12";
  ASSERT_EQ(preparar("d1", "Receita", preparado(marca), marca).status, 200);
  EXPECT_EQ(pedir("GET", "/assinatura/govbr/procurar", {{"doc", "d1"}}).j(), (json{{"pronto", false}}));
  // a newer signed PDF of another document is passed over silently; the older one of this is taken
  baixado("outro.pdf", assinado("tavik-doc:d9-cd34"), 5);
  baixado("este.PDF", assinado(marca), 1);
  Resp r = pedir("GET", "/assinatura/govbr/procurar", {{"doc", "d1"}});
  json j = r.j();
  EXPECT_EQ(j["pronto"], true) << r.corpo;
  EXPECT_EQ(j["titular"], "MARIA DA SILVA");
  EXPECT_EQ(j["quando"], registro("d1")["feito"]);
  EXPECT_EQ(apoio::lerTudo(gov + "/Assinados/d1.pdf"), apoio::lerTudo(baixados + "/este.PDF"));
  EXPECT_FALSE(fs::exists(gov + "/Para assinar/Receita.pdf"));
  Resp arq = pedir("GET", "/assinatura/govbr/arquivo", {{"doc", "d1"}});
  EXPECT_EQ(arq.corpo, apoio::lerTudo(gov + "/Assinados/d1.pdf"));

  // preparing again removes the signed PDF of the earlier preparation
  ASSERT_EQ(preparar("d1", "Receita", preparado(marca), marca).status, 200);
  EXPECT_FALSE(fs::exists(gov + "/Assinados/d1.pdf"));
  EXPECT_EQ(pedir("GET", "/assinatura/govbr/arquivo", {{"doc", "d1"}}).corpo, "o PDF assinado não está neste computador\n");
}

TEST_F(Govbr, IdadeDoCandidatoEProblemaMostrado) {
  const std::string marca = "tavik-doc:d1-ab12";
  ASSERT_EQ(preparar("d1", "R", preparado(marca), marca).status, 200);
  // the preparation is kept to the second and 2 s earlier are let in: 10 s is older whatever the load
  baixado("velho.pdf", assinado(marca), -10);
  EXPECT_EQ(pedir("GET", "/assinatura/govbr/procurar", {{"doc", "d1"}}).j(), (json{{"pronto", false}}));
  fs::last_write_time(baixados + "/velho.pdf", fs::file_time_type::clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(pedir("GET", "/assinatura/govbr/procurar", {{"doc", "d1"}}).j()["pronto"], true);

  // a signed PDF of this document that fails the check is reported while the page waits
  ASSERT_EQ(preparar("d2", "S", preparado("tavik-doc:d2-ab12"), "tavik-doc:d2-ab12").status, 200);
  baixado("cortado.pdf", assinado("tavik-doc:d2-ab12") + std::string(65, ' '), 1);
  EXPECT_EQ(pedir("GET", "/assinatura/govbr/procurar", {{"doc", "d2"}}).j(),
            (json{{"pronto", false}, {"erro", "a assinatura não cobre o arquivo inteiro"}}));
  EXPECT_EQ(pedir("GET", "/assinatura/govbr/procurar", {{"doc", "nada"}}).j()["erro"],
            "este documento não foi preparado para assinar pelo gov.br");
}

TEST_F(Govbr, ConferirEscolhidoPeloUsuario) {
  const std::string marca = "tavik-doc:d1-ab12";
  ASSERT_EQ(preparar("d1", "R", preparado(marca), marca).status, 200);
  Resp outro = pedir("POST", "/assinatura/govbr/conferir", {{"doc", "d1"}}, assinado("tavik-doc:d1-zz99"));
  EXPECT_EQ(outro.j(), (json{{"erro", "este PDF assinado não é este documento"}}));
  // the file to sign deleted by the user: the marker is enough, and nothing is removed
  fs::remove(gov + "/Para assinar/R.pdf");
  gravar(gov + "/Para assinar/outro.txt", "x");
  Resp ok = pedir("POST", "/assinatura/govbr/conferir", {{"doc", "d1"}}, assinado(marca));
  EXPECT_EQ(ok.j()["pronto"], true) << ok.corpo;
  EXPECT_TRUE(fs::exists(gov + "/Para assinar/outro.txt"));
  EXPECT_EQ(pedir("GET", "/assinatura/govbr/conferir", {{"doc", "d1"}}).corpo, "use POST\n");
}

TEST_F(Govbr, ConferirArquivoQueChegou) {
  auto conferir = [&](const std::string& marca) {
    return pedir("POST", "/assinatura/govbr/conferir-arquivo", {{"doc", "d1"}, {"marca", marca}});
  };
  EXPECT_EQ(conferir("tavik-doc:d2-ab12").j(), (json{{"erro", "marca do documento inválida"}}));
  EXPECT_EQ(conferir("tavik-doc:d1-AB").status, 400);
  Resp falta = conferir("tavik-doc:d1-ab12");
  EXPECT_EQ(falta.status, 404);
  EXPECT_EQ(falta.j()["falta"], true);
  fs::create_directories(gov + "/Assinados");
  gravar(gov + "/Assinados/d1.pdf", assinado("tavik-doc:d1-ab12"));
  json j = conferir("tavik-doc:d1-ab12").j();
  EXPECT_EQ(j["titular"], "MARIA DA SILVA");
  EXPECT_TRUE(j["quando"].get<std::string>().ends_with("Z")) << j.dump();
  EXPECT_EQ(conferir("tavik-doc:d1-cd34").j(), (json{{"erro", "este PDF assinado não é este documento"}}));
  gravar(gov + "/Assinados/d1.pdf", assinado("tavik-doc:d1-ab12", false));
  EXPECT_EQ(conferir("tavik-doc:d1-ab12").j()["quando"], "");
}

TEST_F(Govbr, EscritasQueFalhamNaoDeixamMetade) {
  const std::string marca = "tavik-doc:d1-ab12";
  vars.definir("TAVIK_TESTE_FALHA", "govbr-preparar:erro");
  EXPECT_EQ(preparar("d1", "R", preparado(marca), marca).status, 500);
  EXPECT_FALSE(fs::exists(gov + "/govbr.json"));
  vars.definir("TAVIK_TESTE_FALHA", "govbr-json:erro");
  EXPECT_EQ(preparar("d1", "R", preparado(marca), marca).status, 500);
  EXPECT_FALSE(fs::exists(gov + "/govbr.json"));
  EXPECT_FALSE(fs::exists(gov + "/Para assinar/R.pdf"));
  vars.tirar("TAVIK_TESTE_FALHA");
  ASSERT_EQ(preparar("d1", "R", preparado(marca), marca).status, 200);
  vars.definir("TAVIK_TESTE_FALHA", "govbr-assinado:erro");
  EXPECT_EQ(pedir("POST", "/assinatura/govbr/conferir", {{"doc", "d1"}}, assinado(marca)).status, 400);
  EXPECT_FALSE(fs::exists(gov + "/Assinados/d1.pdf"));
  EXPECT_FALSE(registro("d1").contains("feito"));
  EXPECT_TRUE(fs::exists(gov + "/Para assinar/R.pdf"));
  // the signed file written but not the record: the next search answers from it
  vars.definir("TAVIK_TESTE_FALHA", "govbr-json:erro");
  baixado("a.pdf", assinado(marca), 1);
  EXPECT_EQ(pedir("GET", "/assinatura/govbr/procurar", {{"doc", "d1"}}).j()["pronto"], true);
  vars.tirar("TAVIK_TESTE_FALHA");
  EXPECT_EQ(pedir("GET", "/assinatura/govbr/procurar", {{"doc", "d1"}}).j()["pronto"], true);
  EXPECT_TRUE(fs::exists(gov + "/Assinados/d1.pdf"));
}

TEST_F(Govbr, PastasDeDownload) {
  vars.tirar("TAVIK_DOWNLOADS");
  vars.definir("HOME", raiz + "/casa");
  vars.definir("XDG_CONFIG_HOME", raiz + "/cfg");
  EXPECT_EQ(pastaDownloads(), (std::vector<std::string>{raiz + "/casa/Downloads"}));
  fs::create_directories(raiz + "/cfg");
  gravar(raiz + "/cfg/user-dirs.dirs", "# feito pelo xdg-user-dirs\nXDG_DOWNLOAD_DIR=\"$HOME/Transferências\"\n");
  EXPECT_EQ(pastaDownloads(), (std::vector<std::string>{raiz + "/casa/Transferências", raiz + "/casa/Downloads"}));
}

// A body past the limit is refused, not cut and kept.
TEST_F(Govbr, CorpoGrandeDemais) {
  std::string grande = "%PDF-1.7\n" + std::string(52428800, ' ');
  EXPECT_EQ(preparar("d1", "R", grande, "").corpo, "o arquivo passa de 50 MB\n");
  EXPECT_FALSE(fs::exists(gov + "/govbr.json"));
  grande.resize(62914561, ' ');
  EXPECT_EQ(pedir("POST", "/assinatura/govbr/conferir", {{"doc", "d1"}}, grande).j(), (json{{"erro", "o arquivo passa de 60 MB"}}));
}
