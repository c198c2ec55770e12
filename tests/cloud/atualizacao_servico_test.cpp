// The update against the real tavik-nuvem: what an administrator places in its data folder is
// announced, downloaded (resuming with Range and If-Range) and made ready.
#include <gtest/gtest.h>

#include <regex>

#include "atualizacao_apoio.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"

namespace {
using namespace atualizacao_apoio;

// Package, notes and announcement lie in the data folder of a running service before each test
// starts. The program itself is not signed in yet; tests that need its cycle to download call
// entrarComToken first.
struct AtualizacaoServico : Base {
  apoio::Nuvem n;
  std::string tokenDaConta;
  int64_t b = 0;
  std::string zip, nomePacote;

  void SetUp() override {
    Base::SetUp();
    ASSERT_FALSE(n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana").empty());
    ASSERT_TRUE(n.iniciar());
    ambiente.definir("TAVIK_NUVEM", n.url().c_str());
    auto t = apoio::entrarNoServico("ana@exemplo.com", "senha-da-ana", "instalacao-atualizacao-01",
                                    "Recepção");
    ASSERT_TRUE(t) << t.error().msg;
    // Kept apart from the program's own record, because the tests that talk to the service
    // directly send it in their own header.
    tokenDaConta = *t;

    b = novo();
    zip = pacoteDoBuild(b);
    nomePacote = "Tavik-Instalador-b" + std::to_string(b) + ".zip";
    std::string pasta = n.dados() + "/atualizacao";
    fs::create_directories(pasta + "/pacotes");
    fs::create_directories(pasta + "/notas");
    gravar(pasta + "/pacotes/" + nomePacote, zip);
    gravar(pasta + "/notas/novidades-" + std::to_string(b) + ".html", "<p>o que mudou</p>");
    json a = anuncio(b, zip, assinar("principal", zip));
    // Both addresses are paths without a host, so the program has to complete them with the
    // address of the service.
    a["baixar"] = "/api/versao/pacote/" + nomePacote;
    a["notas"] = "/api/versao/notas/novidades-" + std::to_string(b) + ".html";
    gravar(pasta + "/versao.json", a.dump());
  }

  void entrarComToken() { ASSERT_TRUE(apoio::gravarEntrada(n.url(), tokenDaConta)); }

  // Asks the service without going through the program's downloader, so a test chooses the headers
  // freely, even leaving out the token.
  httplib::Result baixar(const std::string& range, const std::string& ifRange, bool comToken = true,
                         const std::string& nome = "") {
    httplib::Headers h;
    if (comToken) h.emplace("Authorization", "Bearer " + tokenDaConta);
    if (!range.empty()) h.emplace("Range", range);
    if (!ifRange.empty()) h.emplace("If-Range", ifRange);
    return n.cliente().Get("/api/versao/pacote/" + (nome.empty() ? nomePacote : nome), h);
  }
};

TEST_F(AtualizacaoServico, PublicadoPeloAdministradorFicaProntoNoPrograma) {
  entrarComToken();
  std::string dir = dirDoBuild(b);
  // a download cut earlier left half of the package
  fs::create_directories(pastaAtualizacao());
  // The request must begin at the first missing byte: for a zip of 60001 bytes, the half is 30000
  // and the header says bytes=30000-.
  gravar(arqZip(dir) + ".parcial", zip.substr(0, zip.size() / 2));

  atualizacaoVerificar();

  atuEstado s = atuLer();
  ASSERT_TRUE(s.Pronto) << s.Erro << s.Motivo;
  EXPECT_EQ(apoio::lerTudo(arqInstalador(dir)), instalador());
  EXPECT_EQ(apoio::lerTudo(arqNotas(dir)), "<p>o que mudou</p>");
  auto pedidos = n.pedidos("/api/versao/pacote/" + nomePacote);
  // One request is enough: the half on disk is accepted and only the rest is fetched.
  ASSERT_EQ(pedidos.size(), 1u) << pedidos.dump();
  auto cab = pedidos[0]["cabecalhos"];
  EXPECT_EQ(cab["Range"], "bytes=" + std::to_string(zip.size() / 2) + "-");
  EXPECT_EQ(cab["Authorization"], "Bearer " + tokenDaConta);
}

TEST_F(AtualizacaoServico, SemVersaoPublicadaAVerificacaoFicaFeita) {
  entrarComToken();
  fs::remove(n.dados() + "/atualizacao/versao.json");

  atualizacaoVerificar();

  // the service said it announces nothing: checked, nothing to install, nothing downloaded
  atuEstado s = atuLer();
  // Being told that nothing is published is an answer too, so the time of the check is filled in.
  // When the service is down, as in the next test, it stays empty.
  EXPECT_TRUE(std::regex_match(s.Visto, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)"))) << s.Visto;
  EXPECT_FALSE(s.Pronto);
  EXPECT_FALSE(s.Baixando);
  EXPECT_EQ(s.Erro, "");
  EXPECT_TRUE(n.pedidos("/api/versao/pacote/" + nomePacote).empty());
}

TEST_F(AtualizacaoServico, ServicoForaDoArNaoContaComoVerificado) {
  entrarComToken();
  n.parar();

  atualizacaoVerificar();

  EXPECT_EQ(atuLer().Visto, "");
}

TEST_F(AtualizacaoServico, RangeEIfRange) {
  // The tag is the digest of the package in quotes. The program can therefore build If-Range from
  // the announced sha256 alone, without having seen an earlier reply.
  std::string etag = "\"" + sha256sum(zip, fixos) + "\"";
  // Offset of the last byte, since ranges include both ends: with 1000 bytes the rest from 100 is
  // "bytes 100-999/1000".
  std::string n1 = std::to_string(zip.size() - 1);
  struct Caso {
    const char* nome;
    std::string range, ifRange;
    int status;
    std::string corpo, contentRange;
  } casos[] = {
      {"inteiro", "", "", 200, zip, ""},
      {"resto do mesmo pacote", "bytes=100-", etag, 206, zip.substr(100), "bytes 100-" + n1 + "/" + std::to_string(zip.size())},
      {"resto sem If-Range", "bytes=100-", "", 206, zip.substr(100), "bytes 100-" + n1 + "/" + std::to_string(zip.size())},
      {"um trecho", "bytes=10-19", "", 206, zip.substr(10, 10), "bytes 10-19/" + std::to_string(zip.size())},
      {"pacote mudou", "bytes=100-", "\"" + std::string(64, '0') + "\"", 200, zip, ""},
      {"vários trechos", "bytes=0-1,5-6", "", 200, zip, ""},
  };
  // A part is sent when If-Range is absent or names the current package. A different tag, or more
  // than one range in a request, gets the whole file with status 200, which a client must not
  // append to its partial.
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = baixar(c.range, c.ifRange);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole binary body.
    EXPECT_TRUE(r->body == c.corpo) << r->body.size() << " bytes";
    EXPECT_EQ(r->get_header_value("Content-Range"), c.contentRange);
    EXPECT_EQ(r->get_header_value("ETag"), etag);
  }

  // An offset equal to the size is one past the last byte. Nothing can be sent, so the answer is
  // 416 with the total size, even though the tag matches.
  auto alem = baixar("bytes=" + std::to_string(zip.size()) + "-", etag);
  ASSERT_TRUE(alem);
  EXPECT_EQ(alem->status, 416);
  EXPECT_EQ(alem->get_header_value("Content-Range"), "bytes */" + std::to_string(zip.size()));
}

TEST_F(AtualizacaoServico, PedidosRecusados) {
  auto semToken = baixar("", "", false);
  ASSERT_TRUE(semToken);
  EXPECT_EQ(semToken->status, 401);
  for (std::string nome : {"nao-existe.zip", ".oculto", "..", "../versao.json"}) {
    auto r = baixar("", "", true, nome);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, nome.starts_with("..") ? 301 : 404) << nome;  // the router sends unclean paths away
    // The redirect, too, carries a JSON body with an error text.
    EXPECT_TRUE(json::parse(r->body).contains("erro"));
  }

  // the other edition's channel needs the account
  auto consultorio = n.cliente().Get("/api/versao?edicao=consultorio");
  ASSERT_TRUE(consultorio);
  EXPECT_EQ(consultorio->status, 401);
  // Placed while the service is running and announced without a restart; the removal of
  // versao.json further down also takes effect at once.
  gravar(n.dados() + "/atualizacao/versao-consultorio.json", R"({"build":3})");
  auto comToken = n.cliente().Get("/api/versao?edicao=consultorio",
                                  httplib::Headers{{"Authorization", "Bearer " + tokenDaConta}});
  ASSERT_TRUE(comToken);
  EXPECT_EQ(comToken->status, 200);
  EXPECT_EQ(json::parse(comToken->body), (json{{"build", 3}}));

  fs::remove(n.dados() + "/atualizacao/versao.json");
  // Sent without a token: the channel of this edition is public, so the 404 speaks of a missing
  // announcement and not of the account.
  auto nada = n.cliente().Get("/api/versao");
  ASSERT_TRUE(nada);
  EXPECT_EQ(nada->status, 404);
  EXPECT_EQ(json::parse(nada->body)["erro"], "Nenhuma versão do Tavik foi publicada ainda.");
}
}  // namespace
