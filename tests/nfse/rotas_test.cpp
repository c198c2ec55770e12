// The page's NFS-e routes in this process, handed to the router as the server would, against the
// stand-in service.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <filesystem>

#include "base/arquivo.hpp"
#include "base/http.hpp"
#include "base/base64.hpp"
#include "nfse/emissao.hpp"
#include "nfse/rotas.hpp"
#include "signing/certwin.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/nfse/apoio_cert_nfse.hpp"
#include "tests/nfse/apoio_nfse.hpp"
#include "tests/nfse/apoio_sefin.hpp"

namespace fs = std::filesystem;
using apoio_sefin::servico;
using json = nlohmann::json;

namespace {

// One answer as the router left it. j() parses without exceptions, so a body that isn't JSON gives
// a discarded value instead of a parse error.
struct Resp {
  int status = 0;
  std::string corpo;
  json j() const { return json::parse(corpo, nullptr, false); }
};

class RotasNFSe : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(servico().url.empty());
    // Failures planted with falha() live in the shared service, so those left over from an earlier
    // test are cleared before this one starts.
    servico().controle("DELETE", "/teste/falhas");
    raiz = apoio::pastaTemporaria("nfse-rotas");
    vars.definir("TAVIK_NFSE_DIR", raiz);
    vars.definir("XDG_CONFIG_HOME", raiz + "/config");
    vars.definir("HOME", raiz + "/casa");
    vars.definir("TAVIK_NFSE_CA", apoio_cert_nfse::pasta() + "/raiz.pem");
    vars.tirar("TAVIK_TESTE_FALHA");
    nfseRotas(rotas);
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown runs even when the assertion in SetUp fails. raiz is then still empty and there is
    // nothing to remove; the error_code overload keeps a failed removal from throwing.
    fs::remove_all(raiz, ec);
  }
  void configurar() {
    // Each call moves the first DPS number on by 100, so tests in one process start from different
    // numbers, and the process id separates parallel runs. With pid 12345 the first call gives
    // 12345900100 and the second 12345900200. The LL is needed because the product doesn't fit in
    // 32 bits.
    static long long n = (::getpid() % 100000) * 1000000LL + 900000;
    n += 100;
    // The copy sits beside config.json, which names it by the bare file name cert.pfx.
    fs::copy_file(apoio_cert_nfse::pasta() + "/a1.pfx", raiz + "/cert.pfx", fs::copy_options::overwrite_existing);
    nfseCfgArq a = apoio_nfse::arquivoCompleto();
    a.urls["homologacao"].sefin = servico().url + "/SefinNacional";
    a.urls["homologacao"].adn = servico().url;
    a.certificado.arquivo = "cert.pfx";
    a.certificado.senha = "segredo";
    a.dps.numeroInicial = n;
    apoio_cert_nfse::gravar(raiz + "/config.json", cfgArqParaJSON(a));
  }
  // Builds the request by hand and passes it straight to the router, so no socket is opened on the
  // page's side.
  Resp pedir(const std::string& metodo, const std::string& rota, const std::string& corpo = "") {
    httplib::Request q;
    q.method = metodo;
    q.path = rota;
    q.body = corpo;
    Pedido p(q, nullptr);
    Resposta r;
    rotas.servir(p, r);
    return {r.status, r.body};
  }
  // A note complete enough to be issued; tests vary only ref, which tells one note from another.
  json nota(const std::string& ref) {
    return {{"ref", ref},
            {"valor", 150},
            {"data", "2025-03-10"},
            {"descricao", "Limpeza"},
            {"tomador", {{"documento", "529.982.247-25"}, {"nome", "Ana Souza"}, {"email", "ana@exemplo.com"}}}};
  }
  std::string raiz;
  apoio::Variaveis vars;
  Roteador rotas;
};

}  // namespace

TEST_F(RotasNFSe, SemConfiguracao) {
  Resp s = pedir("GET", "/nfse/status");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.j()["pronto"], false);
  EXPECT_EQ(s.j()["configurar"], true);
  EXPECT_FALSE(s.j()["mensagem"].get<std::string>().empty());
  Resp e = pedir("POST", "/nfse/emitir", json{{"notas", {nota("pag1")}}}.dump());
  EXPECT_EQ(e.status, 400);
  // Issuing is refused with the very text that status shows, so the two must keep sharing one
  // message.
  EXPECT_EQ(e.j()["erro"], s.j()["mensagem"]);
}

TEST_F(RotasNFSe, PedidosRecusados) {
  // Without a configuration, issuing answers 400 with a different message, and the cases below
  // would not reach their own checks.
  configurar();
  // One more than the 200 that LoteDeDuzentas has accepted. The notes are well formed and their
  // refs differ, so only the count can cause the refusal.
  json duzentas1 = json::array();
  for (int i = 0; i < 201; ++i) duzentas1.push_back(nota("p" + std::to_string(i)));
  struct Caso {
    const char* metodo;
    const char* rota;
    std::string corpo;
    int status;
    std::string resposta;
  } casos[] = {
      {"GET", "/nfse/emitir", "", 405, "use POST"},
      {"GET", "/nfse/cancelar", "", 405, "use POST"},
      {"POST", "/nfse/emitir", "{", 400, R"({"erro":"pedido inválido"})"},
      {"POST", "/nfse/emitir", R"({"notas": []})", 400, R"({"erro":"pedido inválido"})"},
      {"POST", "/nfse/emitir", json{{"notas", duzentas1}}.dump(), 400, R"({"erro":"pedido inválido"})"},
      {"POST", "/nfse/emitir", R"({"notas": [{"ref": "a", "valor": "150"}]})", 400, R"({"erro":"pedido inválido"})"},
      {"POST", "/nfse/consultar", R"({"refs": "a"})", 400, R"({"erro":"pedido inválido"})"},
      {"POST", "/nfse/cancelar", R"({"chave": "1", "codigo": 1.5})", 400, R"({"erro":"pedido inválido"})"},
      {"POST", "/nfse/danfse", R"({"chave": ")" + std::string(49, '1') + R"("})", 400, R"({"erro":"chave inválida"})"},
      {"POST", "/nfse/danfse", "[]", 400, R"({"erro":"chave inválida"})"},
  };
  for (const auto& c : casos) {
    Resp r = pedir(c.metodo, c.rota, c.corpo);
    EXPECT_EQ(r.status, c.status) << c.rota << " " << c.corpo.substr(0, 40);
    std::string corpo = r.corpo;
    // The expected texts carry no line end, so one trailing newline is dropped. The rest is
    // compared as raw text, not as parsed JSON.
    if (!corpo.empty() && corpo.back() == '\n') corpo.pop_back();
    EXPECT_EQ(corpo, c.resposta) << c.rota << " " << c.corpo.substr(0, 40);
  }
}

// The largest batch is taken whole: 200 notes that fail their own checks, so nothing is sent.
TEST_F(RotasNFSe, LoteDeDuzentas) {
  configurar();
  json notas = json::array();
  for (int i = 0; i < 200; ++i) notas.push_back(json{{"ref", "d" + std::to_string(i)}, {"valor", 0}});
  // The service counts requests across tests, so only the difference from this starting value
  // means anything.
  size_t antes = servico().pedidos("/SefinNacional/nfse");
  Resp r = pedir("POST", "/nfse/emitir", json{{"notas", notas}}.dump());
  ASSERT_EQ(r.status, 200) << r.corpo.substr(0, 200);
  json l = r.j()["resultados"];
  ASSERT_EQ(l.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    // Results come back in the order of the request, one for each note, even when all of them
    // fail.
    EXPECT_EQ(l[i]["ref"], "d" + std::to_string(i));
    EXPECT_EQ(l[i]["status"], "invalida");
  }
  EXPECT_EQ(servico().pedidos("/SefinNacional/nfse"), antes);
}

TEST_F(RotasNFSe, EmitirConsultarBaixarCancelar) {
  configurar();
  // pagA appears twice in one batch. The third result must be marked jaEmitida and carry the key
  // of the first, so a repeated ref doesn't issue a second note.
  Resp e = pedir("POST", "/nfse/emitir", json{{"notas", {nota("pagA"), nota("pagB"), nota("pagA")}}}.dump());
  ASSERT_EQ(e.status, 200) << e.corpo;
  json j = e.j();
  EXPECT_EQ(j["ambiente"], "homologacao");
  ASSERT_EQ(j["resultados"].size(), 3u);
  EXPECT_EQ(j["resultados"][0]["status"], "emitida");
  EXPECT_EQ(j["resultados"][1]["status"], "emitida");
  EXPECT_EQ(j["resultados"][2]["jaEmitida"], true);
  EXPECT_EQ(j["resultados"][2]["chave"], j["resultados"][0]["chave"]);
  std::string chave = j["resultados"][0]["chave"];

  Resp c = pedir("POST", "/nfse/consultar", R"({"refs": ["pagA", "nada"]})");
  EXPECT_EQ(c.j()["emissoes"][0]["chave"], chave);
  EXPECT_EQ(c.j()["emissoes"][1], (json{{"ref", "nada"}, {"status", "nao_enviada"}}));

  // A dot after the tenth character must not stop the key from being accepted, and the answer and
  // file name repeat it as typed.
  std::string comPontos = chave.substr(0, 10) + "." + chave.substr(10);
  Resp d = pedir("POST", "/nfse/danfse", json{{"chave", comPontos}}.dump());
  ASSERT_EQ(d.status, 200) << d.corpo;
  EXPECT_EQ(d.j()["chave"], comPontos);
  EXPECT_EQ(d.j()["arquivo"], "NFS-e " + comPontos + ".pdf");
  std::string arq = raiz + "/nota.pdf";
  apoio_cert_nfse::gravar(arq, *base64Decodificar(d.j()["pdfBase64"].get<std::string>()));
  // qpdf exits with 0 only when it finds neither errors nor warnings.
  EXPECT_EQ(apoio::rodar({"qpdf", "--check", arq}).status, 0);

  // the DANFSe service down three times: 502 with its text, the waits skipped
  {
    // The client belongs to a context shared with the routes, so it is changed under the lock,
    // which the closing brace releases before the next request.
    std::lock_guard g(nfseTrava());
    (*contextoNFSe())->cliente.esperar = [](std::chrono::seconds) {};
  }
  servico().falha({{"caminho", "/danfse/" + chave}, {"status", 503}, {"vezes", 3}});
  Resp fora = pedir("POST", "/nfse/danfse", json{{"chave", chave}}.dump());
  EXPECT_EQ(fora.status, 502);
  // rfind with position 0 tests for a prefix, so more text may follow the sentence.
  EXPECT_EQ(fora.j()["erro"].get<std::string>().rfind("O serviço de PDF da Receita está fora do ar agora (HTTP 503).", 0), 0u);

  Resp x = pedir("POST", "/nfse/cancelar", json{{"chave", chave}, {"codigo", 2}, {"motivo", "Serviço não foi prestado"}}.dump());
  EXPECT_EQ(x.status, 200);
  // The request gave only the key; the ref in the answer comes from the record kept when the note
  // was issued.
  EXPECT_EQ(x.j(), (json{{"status", "cancelada"}, {"chave", chave}, {"ref", "pagA"}}));
  EXPECT_EQ(pedir("POST", "/nfse/consultar", R"({"refs": ["pagA"]})").j()["emissoes"][0]["status"], "cancelada");

  Resp s = pedir("GET", "/nfse/status");
  EXPECT_EQ(s.j()["pronto"], true);
  EXPECT_EQ(s.j()["ambiente"], "homologacao");
}

// A device store whose key is gone ("ausente"): the first note fails to sign, the rest of the
// batch is not attempted, and the next batch starts clean.
TEST_F(RotasNFSe, FalhaDeCertificadoParaOLote) {
  // A store that opens a certificate with its real public key and chain, but whose signer fails on
  // every call.
  struct LojaAusente : lojaCertificados {
    static sign::Certificado ler(const std::string& nome) {
      auto b = *lerArquivo(apoio_cert_nfse::pasta() + "/" + nome + ".pem");
      // The BIO reads b in place without copying, so b must outlive it. The parsed X509 is
      // independent of the BIO, which can be freed first.
      BIO* bio = BIO_new_mem_buf(b.data(), int(b.size()));
      X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
      return sign::adotarCertificado(x);
    }
    Resultado<std::shared_ptr<certWin>> abrir(const std::string&) override {
      auto c = std::make_shared<certWin>();
      c->cert = ler("ecnpj");
      c->cadeia = {ler("inter"), ler("raiz")};
      c->provedor = "teste";
      c->signer = std::make_shared<signerWin>(
          X509_get0_pubkey(c->cert.get()),
          [](std::string, sign::OpcoesAssinatura) -> Resultado<std::string> { return std::unexpected(novoErroCert("ausente", 0)); });
      return c;
    }
    Resultado<std::vector<std::shared_ptr<certWin>>> listar() override { return std::vector<std::shared_ptr<certWin>>{}; }
  };
  definirLojaCertificados(std::make_shared<LojaAusente>());
  vars.definir("LOCALAPPDATA", raiz + "/local");  // the opened certificates are cached per data folder
  configurar();
  auto a = *lerCfgArq();
  // The fingerprints come from the same certificate that abrir() returns, so the reference in the
  // settings matches what the store opens.
  Impressoes im = impressoes(derDe(LojaAusente::ler("ecnpj").get()));
  a.certificado.arquivo.clear();
  certRef ref;
  ref.sha1 = im.sha1;
  ref.sha256 = im.sha256;
  a.certificado.windows = ref;
  apoio_cert_nfse::gravar(raiz + "/config.json", cfgArqParaJSON(a));
  size_t antes = servico().pedidos("/SefinNacional/nfse");
  const std::string ausente = textoErroCert("ausente");
  Resp e = pedir("POST", "/nfse/emitir", json{{"notas", {nota("l1"), nota("l2"), nota("l3")}}}.dump());
  // The store is global, and a failed ASSERT leaves the test at once, so it is reset before the
  // first one.
  definirLojaCertificados(nullptr);
  ASSERT_EQ(e.status, 200) << e.corpo;
  json r = e.j()["resultados"];
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (json{{"ref", "l1"}, {"status", "erro"}, {"mensagem", "Não foi possível assinar a nota: " + ausente}}));
  EXPECT_EQ(r[1], (json{{"ref", "l2"}, {"status", "erro"}, {"mensagem", "Não enviada: " + ausente}}));
  EXPECT_EQ(r[2]["mensagem"], "Não enviada: " + ausente);
  EXPECT_EQ(servico().pedidos("/SefinNacional/nfse"), antes);
  definirLojaCertificados(std::make_shared<LojaAusente>());
  // l2 was skipped in the first batch. Alone here, it must get the signing message and not "Não
  // enviada", which shows that the earlier failure wasn't carried over.
  Resp outra = pedir("POST", "/nfse/emitir", json{{"notas", {nota("l2")}}}.dump());
  definirLojaCertificados(nullptr);
  EXPECT_EQ(outra.j()["resultados"][0]["mensagem"], "Não foi possível assinar a nota: " + ausente);
}
