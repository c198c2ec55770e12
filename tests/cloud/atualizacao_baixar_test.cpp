// The package download (resume, retries, the stall watchdog) and the extraction of the installer.
#include <gtest/gtest.h>

#include "atualizacao_apoio.hpp"

namespace {
using namespace atualizacao_apoio;

// Calls atuBaixar directly, without the announcement cycle, so a test alone decides what is on
// disk and how the server replies. The folder name b9 agrees with the tavik-build=9 comment inside
// the package.
struct AtualizacaoDownload : Base {
  std::string dir = "b9";
  std::string zip;
  std::string sha;

  void SetUp() override {
    Base::SetUp();
    zip = pacote("tavik-build=9", {{"Tavik-Instalador.exe", instalador()}});
    sha = sha256sum(zip, fixos);
    json a = {{"sha256", sha}};
    publicar(a, zip);
  }
  Resultado<void> baixar(const std::string& url = "") {
    return atuBaixar(url.empty() ? srv.url("/pacote") : url, token, dir, int64_t(zip.size()), sha);
  }
  // Received bytes wait under this name until the digest is checked. Neither a success nor a wrong
  // digest leaves it behind.
  std::string parcial() { return arqZip(dir) + ".parcial"; }
};

TEST_F(AtualizacaoDownload, RespostasDoServidor) {
  struct Caso {
    const char* nome;
    // Replies are used up one per request, and after the last one the package is sent normally. So
    // {503, 500} means two failures and a third request that succeeds, hence 3 in pedidos.
    std::vector<int> status;
    std::string erro;  // empty: success
    // 401 and 403 end the call after one request, while other failures are tried again, up to five
    // times. With five 503 replies, a sixth request would get the package and turn that case into
    // a success.
    size_t pedidos;
  } casos[] = {
      {"403 para na hora", {403}, "o serviço recusou o download (conta)", 1},
      {"401 para na hora", {401}, "o serviço recusou o download (conta)", 1},
      {"503 cinco vezes", {503, 503, 503, 503, 503}, "o download não terminou; continua na próxima verificação", 5},
      {"503 e depois o pacote", {503, 500}, "", 3},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A zip or partial left by the previous case could change the number of requests, so each case
    // starts with no folder.
    fs::remove_all(pastaAtualizacao());
    {
      std::lock_guard g(srv.m);
      srv.pedidos.clear();
      srv.statusPacote = c.status;
    }
    auto r = baixar();
    EXPECT_EQ(r ? "" : r.error().msg, c.erro);
    EXPECT_EQ(srv.pedidosDe("/pacote").size(), c.pedidos);
    EXPECT_EQ(fs::exists(arqZip(dir)), c.erro.empty());
  }
  // The returned error only says that the download did not finish; the status number is found in
  // the log.
  EXPECT_NE(log().find("atualização: download: 503"), std::string::npos);
}

TEST_F(AtualizacaoDownload, ParcialRetomaDoPontoCerto) {
  fs::create_directories(pastaAtualizacao());
  // Bytes 0 to 29999 are on disk, so the first missing one is at offset 30000 and the request must
  // ask for bytes=30000-. The zip has to be longer than that for this to be a real partial.
  gravar(parcial(), zip.substr(0, 30000));
  ASSERT_TRUE(baixar());
  auto p = srv.pedidosDe("/pacote");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].range, "bytes=30000-");
  EXPECT_EQ(apoio::lerTudo(arqZip(dir)), zip);
}

TEST_F(AtualizacaoDownload, ParcialDeOutroPacoteRecomecaPeloIfRange) {
  fs::create_directories(pastaAtualizacao());
  // The length is plausible but the content belongs to no package: appending the rest to it would
  // give a wrong digest. Only a full reply that replaces these bytes leads to the expected file.
  gravar(parcial(), std::string(30000, 'v'));
  {
    std::lock_guard g(srv.m);
    srv.etag = "outro";  // the server holds another package now: Range is not honoured
  }
  ASSERT_TRUE(baixar());
  EXPECT_EQ(apoio::lerTudo(arqZip(dir)), zip);
}

TEST_F(AtualizacaoDownload, ParcialMaiorQueOAnunciadoEApagado) {
  fs::create_directories(pastaAtualizacao());
  // Five bytes more than announced: no offset can continue this file, so it is dropped and the
  // whole package is requested without Range.
  gravar(parcial(), zip + "sobra");
  ASSERT_TRUE(baixar());
  auto p = srv.pedidosDe("/pacote");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].range, "");
  EXPECT_EQ(apoio::lerTudo(arqZip(dir)), zip);
}

TEST_F(AtualizacaoDownload, ParcialCompletoNaoEPedidoDeNovo) {
  fs::create_directories(pastaAtualizacao());
  // With every byte present there is nothing to ask for, and the digest is checked without a
  // request.
  gravar(parcial(), zip);
  ASSERT_TRUE(baixar());
  EXPECT_TRUE(srv.pedidosDe("/pacote").empty());
  EXPECT_FALSE(fs::exists(parcial()));

  std::string errado = zip;
  // One flipped bit keeps the size right, so only the digest can tell. The partial must go, or
  // each later attempt would find the same complete but wrong file and never ask the server again.
  errado[100] ^= 1;
  gravar(parcial(), errado);
  auto r = baixar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "o arquivo baixado não confere (SHA-256); baixo de novo mais tarde");
  EXPECT_TRUE(srv.pedidosDe("/pacote").empty());
  EXPECT_FALSE(fs::exists(parcial()));
}

TEST_F(AtualizacaoDownload, MaisBytesQueOAnunciadoNaoConfere) {
  // the announcement names the digest of fewer bytes than the server sends
  int64_t anunciado = int64_t(zip.size()) - 100;
  // The digest is right for the first part of the body. A download that quietly stopped at the
  // announced size would therefore succeed; the error shows that the 100 extra bytes count.
  auto r = atuBaixar(srv.url("/pacote"), token, dir, anunciado, sha256sum(zip.substr(0, size_t(anunciado)), fixos));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "o arquivo baixado não confere (SHA-256); baixo de novo mais tarde");
  EXPECT_FALSE(fs::exists(parcial()));
}

TEST_F(AtualizacaoDownload, VigiaCortaTransferenciaParadaEORestoVemDepois) {
  {
    std::lock_guard g(srv.m);
    srv.pararEm = 20000;
    // The silence has to last longer than the stall limit in force, otherwise the first request
    // would simply finish and no second one would be seen.
    srv.pausa = std::chrono::milliseconds(3000);
  }
  ASSERT_TRUE(baixar());
  auto p = srv.pedidosDe("/pacote");
  ASSERT_EQ(p.size(), 2u);
  // How many bytes had arrived when the watchdog cut is not exact, so only the form is checked.
  // bytes=0- would mean that the part already received was thrown away.
  EXPECT_TRUE(p[1].range.starts_with("bytes=")) << p[1].range;
  EXPECT_NE(p[1].range, "bytes=0-");
  EXPECT_EQ(apoio::lerTudo(arqZip(dir)), zip);
  EXPECT_NE(log().find("atualização: download interrompido: nada chegou em"), std::string::npos);
}

TEST_F(AtualizacaoDownload, TokenSoParaOProprioServico) {
  // The same server and port under another host name: the address is not resolved to find out that
  // it is the service, so no token is sent.
  ASSERT_TRUE(baixar("http://localhost:" + std::to_string(srv.local.porta) + "/pacote"));
  fs::remove(arqZip(dir));
  ASSERT_TRUE(baixar());
  auto p = srv.pedidosDe("/pacote");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].autorizacao, "");
  EXPECT_EQ(p[1].autorizacao, "Bearer " + token);
}

TEST_F(AtualizacaoDownload, PastaDeBuildInvalida) {
  // In order: no digit, eight digits, wrong letter, a path that climbs out of the folder, and a
  // capital. The name becomes part of file paths, so it is refused before any request.
  for (std::string d : {"b", "b12345678", "x1", "b1/../x", "B1"}) {
    auto r = atuBaixar(srv.url("/pacote"), token, d, int64_t(zip.size()), sha);
    ASSERT_FALSE(r) << d;
    EXPECT_EQ(r.error().msg, "build inválido");
  }
  EXPECT_TRUE(srv.pedidosDe("/pacote").empty());
}

struct AtualizacaoExtracao : Base {
  // Places the package of build 9 on disk, signed as the vendor would.
  Resultado<std::string> extrair(const std::string& zip) {
    fs::create_directories(pastaAtualizacao());
    gravar(arqZip("b9"), zip);
    auto chaves = chavesTavik();
    if (!chaves) return std::unexpected(chaves.error());
    // Digest and signature are made from the very bytes written to disk, so both hold for whatever
    // zip a test passes, and a failure has to come from the zip itself.
    return atuConferirEExtrair("b9", sha256sum(zip, fixos), assinar("principal", zip), 9, *chaves);
  }
  bool sobrouTemporario() { return fs::exists(arqInstalador("b9") + ".tmp"); }
};

TEST_F(AtualizacaoExtracao, PrimeiraEntradaComONome) {
  auto r = extrair(pacote("tavik-build=9", {{"leia.txt", "x"},
                                            {"Tavik-Instalador.exe", instalador("primeiro")},
                                            {"Tavik-Instalador.exe", instalador("segundo")}}));
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(apoio::lerTudo(arqInstalador("b9")), instalador("primeiro"));
  // The value returned is the digest of the extracted installer, not that of the zip.
  EXPECT_EQ(*r, sha256sum(instalador("primeiro"), fixos));
}

TEST_F(AtualizacaoExtracao, ErrosDeExtracao) {
  // a damaged byte inside the stored installer: only the CRC-32 at the end can tell
  std::string danificado = pacote("tavik-build=9", {{"Tavik-Instalador.exe", instalador()}},
                                  static_cast<long long>(instalador().size()));
  // Turns the 't' of "instalador" into 'T'. The length and the MZ start stay the same, and the
  // signature is made after this change, so neither gives the damage away.
  danificado[danificado.find("instalador genu") + 3] ^= 0x20;
  // The limit is 2 GiB of declared size: 2147483649 bytes are refused as too big, while exactly
  // 2147483648 get past that check and fail later, because the entry holds far fewer bytes than it
  // declares.
  struct Caso {
    const char* nome;
    std::string zip;
    std::string erro;  // empty: any error but the size limit
  } casos[] = {
      {"sem instalador", pacote("tavik-build=9", {{"outro.exe", instalador()}}), "o .zip não tem o Tavik-Instalador.exe"},
      {"não é do Windows", pacote("tavik-build=9", {{"Tavik-Instalador.exe", "ELF..."}}),
       "o .zip não tem um instalador do Windows"},
      {"2 GiB e um byte",
       pacote("tavik-build=9", {{"Tavik-Instalador.exe", instalador()}}, (2ll << 30) + 1), "instalador grande demais"},
      {"exatamente 2 GiB", pacote("tavik-build=9", {{"Tavik-Instalador.exe", instalador()}}, 2ll << 30), ""},
      {"CRC errado", danificado, ""},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = extrair(c.zip);
    ASSERT_FALSE(r);
    EXPECT_TRUE(erroComo<errExtracao>(r.error()));
    EXPECT_FALSE(erroComo<errAssinatura>(r.error()));
    if (c.erro.empty()) {
      EXPECT_TRUE(r.error().msg.starts_with("não consegui tirar o instalador do .zip: ")) << r.error().msg;
      EXPECT_EQ(r.error().msg.find("grande demais"), std::string::npos);
    } else {
      EXPECT_EQ(r.error().msg, "não consegui tirar o instalador do .zip: " + c.erro);
    }
    EXPECT_FALSE(sobrouTemporario());
    EXPECT_FALSE(fs::exists(arqInstalador("b9")));
  }
}

TEST_F(AtualizacaoExtracao, ArquivoQueNaoEZipERecusado) {
  auto r = extrair("isto não é um zip");
  ASSERT_FALSE(r);
  // Properly signed, yet this counts as a signature error and not as an extraction one: without an
  // archive there is no comment to read the build from.
  EXPECT_TRUE(erroComo<errAssinatura>(r.error()));
  EXPECT_TRUE(r.error().msg.starts_with("o .zip assinado não abre: ")) << r.error().msg;
}
}  // namespace
