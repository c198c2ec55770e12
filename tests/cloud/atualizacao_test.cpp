// The update cycle against the stand-in service: signed packages accepted, bad ones refused,
// resumed downloads, revoked keys and announcements that must not start a download.
#include <gtest/gtest.h>

#include <thread>

#include "atualizacao_apoio.hpp"
#include "cloud/nuvem.hpp"
#include "tests/apoio/ambiente.hpp"

namespace {
using namespace atualizacao_apoio;
using Atualizacao = Base;

// Refusals share this one text in Erro, which is meant for the user. The exact cause is kept in
// Motivo and in the log.
const std::string recusaParaUsuario =
    "A atualização baixada não tem a assinatura do Tavik; não foi instalada. Avise o suporte.";

TEST_F(Atualizacao, PacoteAssinadoPeloSshKeygenFicaPronto) {
  entrar();
  int64_t b = novo();
  std::string zip = pacoteDoBuild(b, "tavik-edicao=venda\\r\\n");
  publicar(anuncio(b, zip, assinar("principal", zip)), zip);
  srv.notas = "<p>novidades</p>";

  atualizacaoVerificar();

  atuEstado s = atuLer();
  EXPECT_TRUE(s.Pronto) << s.Erro << s.Motivo;
  EXPECT_EQ(s.Build, b);
  EXPECT_TRUE(s.Notas);
  EXPECT_FALSE(s.Visto.empty());
  std::string dir = dirDoBuild(b);
  EXPECT_EQ(apoio::lerTudo(arqInstalador(dir)), instalador());
  EXPECT_EQ(apoio::lerTudo(arqNotas(dir)), "<p>novidades</p>");
  // The time is the same in the record on disk and in the state, so a later start can go on
  // showing when the build became ready.
  EXPECT_EQ(atuAvisoLer(dir).prontaDesde, s.ProntaDesde);
  EXPECT_FALSE(s.ProntaDesde.empty());
  EXPECT_NE(log().find("atualização 2.0." + std::to_string(b) + " (build " + std::to_string(b) +
                       ") pronta para instalar"),
            std::string::npos);

  // the account token goes with the download only; the announcement of this edition is public
  auto pedidos = srv.pedidosDe("/pacote");
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].autorizacao, "Bearer " + token);
  EXPECT_EQ(srv.pedidosDe("/api/versao").at(0).autorizacao, "");
  EXPECT_EQ(atuResumo(), "build " + std::to_string(b) + " pronta desde " + s.ProntaDesde);

  // a second cycle about the same ready build does nothing more
  atualizacaoVerificar();
  EXPECT_EQ(srv.pedidosDe("/pacote").size(), 1u);
}

TEST_F(Atualizacao, DownloadCortadoRetomaDeOndeParou) {
  entrar();
  int64_t b = novo();
  std::string zip = pacote("tavik-build=" + std::to_string(b), {{"Tavik-Instalador.exe", instalador()}});
  json a = anuncio(b, zip, assinar("principal", zip));
  struct Caso {
    const char* nome;
    bool ignorarRange;  // a server that answers 200 to the second request makes the file start over
  } casos[] = {{"206", false}, {"200", true}};
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Both disk and state are cleared, or the second case would find the package of the first one
    // and request nothing.
    fs::remove_all(pastaAtualizacao());
    atuSet([](atuEstado& s) { s = atuEstado{}; });
    publicar(a, zip);
    {
      std::lock_guard g(srv.m);
      srv.pedidos.clear();
      // The first transfer breaks after 20000 bytes, so bytes 0 to 19999 are on disk and the
      // second request starts at 20000. The cut happens once; the second transfer runs to its end.
      srv.cortarEm = 20000;
      srv.ignorarRange = c.ignorarRange;
    }
    atualizacaoVerificar();
    EXPECT_TRUE(atuLer().Pronto) << atuLer().Erro;
    auto pedidos = srv.pedidosDe("/pacote");
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[0].range, "");
    EXPECT_EQ(pedidos[1].range, "bytes=20000-");
    // The announced digest in quotes is the tag expected from the server, so the rest is sent only
    // if it still holds the same package.
    EXPECT_EQ(pedidos[1].ifRange, "\"" + a["sha256"].get<std::string>() + "\"");
    // In the "200" case the second reply is the whole file. Appending it to the partial would add
    // 20000 bytes at the front and spoil this digest.
    EXPECT_EQ(sha256sum(apoio::lerTudo(arqZip(dirDoBuild(b))), fixos), a["sha256"]);
    EXPECT_FALSE(fs::exists(arqZip(dirDoBuild(b)) + ".parcial"));
  }
  EXPECT_NE(log().find("atualização: download interrompido:"), std::string::npos);
}

TEST_F(Atualizacao, PacotesRecusadosOuApagados) {
  entrar();
  int64_t b = novo();
  std::string bom = pacoteDoBuild(b);
  // Its comment names the following build, so it is a well-formed package that does not fit the
  // announcement.
  std::string outroBuild = pacoteDoBuild(b + 1);
  std::string consultorio = pacoteDoBuild(b, "tavik-edicao=consultorio");
  // Without a comment the build reads as 0, which no announced build can match.
  std::string semComentario = pacote("", {{"Tavik-Instalador.exe", instalador()}});
  struct Caso {
    const char* nome;
    std::string zip;
    json anuncio;
    std::string motivo;  // empty: not a refusal, only an error
    std::string erro;
    // Tells when the fault is found. A foreign key, a missing signature or one made for another
    // use shows in the announcement alone, so 0 requests. Whatever depends on the bytes of the zip
    // needs the download first, so 1.
    size_t pedidosDoPacote;
  } casos[] = {
      {"resumo errado", bom, anuncio(b, outroBuild, assinar("principal", bom)), "",
       "o arquivo baixado não confere (SHA-256); baixo de novo mais tarde", 1},
      {"build errado", outroBuild, anuncio(b, outroBuild, assinar("principal", outroBuild)),
       "o .zip assinado é do build " + std::to_string(b + 1) + ", mas foi anunciado como build " + std::to_string(b), "", 1},
      {"sem build", semComentario, anuncio(b, semComentario, assinar("principal", semComentario)),
       "o .zip assinado é do build 0, mas foi anunciado como build " + std::to_string(b), "", 1},
      {"edição errada", consultorio, anuncio(b, consultorio, assinar("principal", consultorio)),
       "o .zip assinado é da edição \"consultorio\", e este Tavik é da edição \"\"", "", 1},
      {"assinatura de outro arquivo", bom, anuncio(b, bom, assinar("principal", outroBuild)),
       "a assinatura não confere com o arquivo (arquivo diferente do assinado)", "", 1},
      {"chave estranha", bom, anuncio(b, bom, assinar("estranha", bom)),
       "assinada por uma chave que não é do Tavik (" + ch.digital("estranha") + ")", "", 0},
      {"sem assinatura", bom, anuncio(b, bom, " \n"), "o anúncio da versão não traz assinatura", "", 0},
      {"assinatura para outro uso", bom, anuncio(b, bom, ch.assinar("principal", "file", bom)),
       "assinatura feita para outro uso (-n file; o certo é -n tavik-atualizacao)", "", 0},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(pastaAtualizacao());
    atuSet([](atuEstado& s) { s = atuEstado{}; });
    publicar(c.anuncio, c.zip);
    {
      std::lock_guard g(srv.m);
      srv.pedidos.clear();
    }
    atualizacaoVerificar();
    atuEstado s = atuLer();
    EXPECT_FALSE(s.Pronto);
    EXPECT_EQ(srv.pedidosDe("/pacote").size(), c.pedidosDoPacote);
    std::string dir = dirDoBuild(b);
    EXPECT_FALSE(fs::exists(pastaAtualizacao() + "/" + dir)) << "nothing extracted may remain";
    if (c.motivo.empty()) {
      EXPECT_FALSE(s.Recusada);
      EXPECT_EQ(s.Erro, c.erro);
      // A wrong digest is taken as a bad download: the file is deleted so that a later check
      // fetches it again. A refused package is treated differently and is not expected to be gone.
      EXPECT_FALSE(fs::exists(arqZip(dir)));
      EXPECT_FALSE(fs::exists(arqZip(dir) + ".parcial"));
    } else {
      EXPECT_TRUE(s.Recusada);
      EXPECT_EQ(s.Motivo, c.motivo);
      EXPECT_EQ(s.Erro, recusaParaUsuario);
      EXPECT_NE(log().find("recusada: " + c.motivo), std::string::npos);
      // The summary names only the kind of refusal, not its cause.
      EXPECT_EQ(atuResumo(), "build " + std::to_string(b) + " recusada (assinatura)");
    }
  }
}

TEST_F(Atualizacao, RecusaSeRepeteSemNovoRegistro) {
  entrar();
  int64_t b = novo();
  // The signature is good but the zip says build b + 5, so the refusal can only come after the
  // download and the file is already on disk.
  std::string zip = pacoteDoBuild(b + 5);
  publicar(anuncio(b, zip, assinar("principal", zip)), zip);
  atualizacaoVerificar();
  atualizacaoVerificar();
  EXPECT_TRUE(atuLer().Recusada);
  // the package stays and is examined again without a new download or a new log line
  EXPECT_EQ(srv.pedidosDe("/pacote").size(), 1u);
  std::string l = log();
  // Equal first and last positions mean that the text is not repeated.
  EXPECT_EQ(l.find("recusada:"), l.rfind("recusada:"));
}

TEST_F(Atualizacao, AnunciosInvalidosNaoBaixamNada) {
  entrar();
  int64_t b = novo();
  std::string zip = pacoteDoBuild(b);
  json base = anuncio(b, zip, assinar("principal", zip));
  // Copies the valid announcement and replaces a single member, so each case has exactly one
  // reason to be rejected.
  auto com = [&](const char* chave, json valor) {
    json a = base;
    a[chave] = std::move(valor);
    return a;
  };
  // 2 GiB plus 64 MiB, or 2214592512 bytes. It lies above the 2 GiB allowed for the installer,
  // which leaves room for the rest of the zip.
  int64_t limite = (int64_t(2) << 30) + (int64_t(64) << 20);
  struct Caso {
    const char* nome;
    json anuncio;
  } casos[] = {
      {"tamanho absurdo", com("tamanho", limite + 1)},
      {"tamanho zero", com("tamanho", 0)},
      {"sha256 de 63", com("sha256", base["sha256"].get<std::string>().substr(1))},
      {"sha256 de 65", com("sha256", base["sha256"].get<std::string>() + "0")},
      {"sha256 com quebra de linha", com("sha256", base["sha256"].get<std::string>().substr(2) + "\r\n")},
      {"build acima do limite", com("build", 1000001)},
      {"versão de 21 bytes", com("versao", std::string(21, '9'))},
  };
  // In the line break case 62 digits and two control characters make 64, so the length is right
  // and only a look at the characters can reject it. The other digest cases are one too short and
  // one too long.
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    publicar(c.anuncio, zip);
    atualizacaoVerificar();
    atuEstado s = atuLer();
    EXPECT_FALSE(s.Baixando || s.Pronto || s.Recusada);
    // A rejected announcement is still an answer from the service, so the check counts as done.
    EXPECT_FALSE(s.Visto.empty());
  }
  EXPECT_TRUE(srv.pedidosDe("/pacote").empty());
  size_t n = 0;
  // Moves one byte past each hit and searches again. The total has to equal the number of cases:
  // one log line for each announcement.
  for (size_t p = 0; (p = log().find("atualização: anúncio inválido", p)) != std::string::npos; ++p) ++n;
  EXPECT_EQ(n, std::size(casos));

  // a member of the wrong type is not read as zero: nothing is cleared
  publicar(com("build", "2"), zip);
  atualizacaoVerificar();
  // A wrong type stops the reading of the announcement and gets its own message, apart from the
  // one for values out of range.
  EXPECT_NE(log().find("atualização: anúncio da versão malformado"), std::string::npos);
}

TEST_F(Atualizacao, AReservaRevogaAPrincipal) {
  entrar();
  int64_t b = novo();
  std::string zip = pacoteDoBuild(b);
  json a = anuncio(b, zip, assinar("principal", zip));
  // A revocation is the fixed prefix plus the fingerprint of the key, signed by the other key
  // under a namespace of its own. A signature made for a package therefore cannot serve as a
  // revocation.
  a["revogacoes"] = {ch.assinar("reserva", std::string(nsRevogacao),
                                std::string(prefixoRevogacao) + ch.digital("principal"))};
  publicar(a, zip);
  atualizacaoVerificar();
  // The list is saved, one fingerprint per line, and applied within the same cycle before the
  // package signature is judged. That is why the announcement that brings the revocation is itself
  // refused without a download.
  EXPECT_EQ(apoio::lerTudo(arqRevogadas()), ch.digital("principal") + "\n");
  EXPECT_TRUE(atuLer().Recusada);
  EXPECT_EQ(atuLer().Motivo, "assinada por uma chave que não é do Tavik (" + ch.digital("principal") + ")");
  EXPECT_TRUE(srv.pedidosDe("/pacote").empty());

  // the same package signed by the reserve is what counts from now on
  a["assinatura"] = assinar("reserva", zip);
  publicar(a, zip);
  // The earlier refusal does not stick to the build: the same zip with a signature from the
  // reserve key is downloaded and accepted.
  atualizacaoVerificar();
  EXPECT_TRUE(atuLer().Pronto) << atuLer().Erro;
}

TEST_F(Atualizacao, SemConversaComOServicoNadaMuda) {
  ambiente.tirar("TAVIK_NUVEM");
  atualizacaoVerificar();
  EXPECT_TRUE(srv.pedidosDe("/api/versao").empty());
}

TEST_F(Atualizacao, BuildInstaladoLimpaTudo) {
  fs::create_directories(pastaAtualizacao() + "/b7");
  gravar(pastaAtualizacao() + "/Tavik-Instalador-b7.zip", "velho");
  // State left over from an update that is no longer of use, to show that it is cleared in memory
  // as well as on disk.
  atuSet([](atuEstado& s) {
    s.Build = 7;
    s.Erro = "antigo";
  });
  std::string zip = pacoteDoBuild(buildAtual());
  // The announcement has no signature and still no refusal follows: whether the build is already
  // installed is settled first, and the signature then does not matter.
  publicar(anuncio(buildAtual(), zip, ""), zip);
  atualizacaoVerificar();
  atuEstado s = atuLer();
  EXPECT_EQ(s.Build, 0);
  EXPECT_EQ(s.Erro, "");
  EXPECT_FALSE(s.Visto.empty());
  EXPECT_TRUE(fs::is_empty(pastaAtualizacao()));
}

TEST_F(Atualizacao, SuspensaMostraPausadaEDepoisFicaProntaSemBaixar) {
  entrar();
  int64_t b = novo();
  std::string zip = pacoteDoBuild(b);
  json a = anuncio(b, zip, assinar("principal", zip));
  publicar(a, zip);
  atualizacaoVerificar();
  ASSERT_TRUE(atuLer().Pronto);

  a["pausada"] = true;
  publicar(a, zip);
  atualizacaoVerificar();
  EXPECT_TRUE(atuLer().Pausada);
  EXPECT_FALSE(atuLer().Pronto);
  EXPECT_EQ(atuResumo(), "build " + std::to_string(b) + " suspensa pelo administrador");
  // A suspension takes away the ready flag but keeps the package, so lifting it needs no second
  // download. The request count at the end stays at 1.
  EXPECT_TRUE(fs::exists(arqZip(dirDoBuild(b))));

  a["pausada"] = false;
  publicar(a, zip);
  atualizacaoVerificar();
  EXPECT_TRUE(atuLer().Pronto);
  EXPECT_EQ(srv.pedidosDe("/pacote").size(), 1u);
}

TEST_F(Atualizacao, SemContaNaoBaixaMasAindaRecusaAssinaturaRuim) {
  int64_t b = novo();
  std::string zip = pacoteDoBuild(b);
  publicar(anuncio(b, zip, assinar("principal", zip)), zip);
  atualizacaoVerificar();
  EXPECT_FALSE(atuLer().Baixando);
  EXPECT_TRUE(srv.pedidosDe("/pacote").empty());

  // The signature can be judged from the announcement alone, so a foreign key is refused even when
  // no account allows the download.
  publicar(anuncio(b, zip, assinar("estranha", zip)), zip);
  atualizacaoVerificar();
  EXPECT_TRUE(atuLer().Recusada);
}

TEST_F(Atualizacao, PacoteComResumoErradoNoDiscoEBaixadoDeNovo) {
  entrar();
  int64_t b = novo();
  std::string zip = pacoteDoBuild(b);
  publicar(anuncio(b, zip, assinar("principal", zip)), zip);
  fs::create_directories(pastaAtualizacao());
  // A file under the final name is not taken at its word. Its digest differs from the announced
  // one, which counts as a damaged file and not as a refusal, so it is simply fetched again.
  gravar(arqZip(dirDoBuild(b)), "outro conteúdo");
  atualizacaoVerificar();
  EXPECT_TRUE(atuLer().Pronto);
  EXPECT_FALSE(atuLer().Recusada);
  EXPECT_EQ(srv.pedidosDe("/pacote").size(), 1u);
}

TEST_F(Atualizacao, ErroDoDownloadApareceNoEstadoENoResumo) {
  entrar();
  int64_t b = novo();
  std::string zip = pacoteDoBuild(b);
  publicar(anuncio(b, zip, assinar("principal", zip)), zip);
  {
    std::lock_guard g(srv.m);
    srv.statusPacote = {403};
  }
  atualizacaoVerificar();
  atuEstado s = atuLer();
  // The failed cycle must clear this flag, or the page would show a download in progress that
  // nobody is doing.
  EXPECT_FALSE(s.Baixando);
  EXPECT_EQ(s.Erro, "o serviço recusou o download (conta)");
  EXPECT_EQ(atuResumo(), "erro: o serviço recusou o download (conta)");

  // Long errors are cut to 110 characters in the summary; the "erro: " in front is not counted.
  atuSet([](atuEstado& e) { e.Erro = std::string(200, 'e'); });
  EXPECT_EQ(atuResumo(), "erro: " + std::string(110, 'e'));
}

TEST_F(Atualizacao, UmCicloPorVez) {
  entrar();
  int64_t b = novo();
  std::string zip = pacoteDoBuild(b);
  publicar(anuncio(b, zip, assinar("principal", zip)), zip);
  // Raised far above the pause of 1.5 s so that the watchdog leaves the silent transfer alone. A
  // cut here would add a second request and disturb the overlap this test needs.
  atuTempos().parado = std::chrono::milliseconds(20000);
  {
    std::lock_guard g(srv.m);
    srv.pararEm = 10000;  // after the first pieces arrived
    srv.pausa = std::chrono::milliseconds(1500);
  }
  // If an assertion below returns early, the destructor of the jthread still joins, so the cycle
  // does not outlive the fixture.
  std::jthread primeiro(atualizacaoVerificar);
  // the first cycle is in the middle of its download
  apoio::esperar([] { return atuLer().Baixado > 0; });
  // The second call is meaningful only while the first is still busy; had the download already
  // ended, the test would prove nothing.
  ASSERT_TRUE(atuLer().Baixando);
  atualizacaoVerificar();
  EXPECT_EQ(srv.pedidosDe("/api/versao").size(), 1u) << "the second cycle returns without asking";
  primeiro.join();
  EXPECT_TRUE(atuLer().Pronto);
}

TEST(AtualizacaoEndereco, SoHttpsOuOProprioServico) {
  apoio::Variaveis ambiente;
  // The two trailing slashes must be removed before joining, or "/pacote" would come out with
  // extra ones.
  ambiente.definir("TAVIK_NUVEM", "http://127.0.0.1:8123//");
  struct Caso {
    std::string endereco, resultado;  // empty: refused
  } casos[] = {
      {"/pacote", "http://127.0.0.1:8123/pacote"},
      {"api/pacote?x=1", "http://127.0.0.1:8123/api/pacote?x=1"},
      {"http://127.0.0.1:8123/outro", "http://127.0.0.1:8123/outro"},
      {"https://cdn.exemplo.com.br/p.zip", "https://cdn.exemplo.com.br/p.zip"},
      {"http://cdn.exemplo.com.br/p.zip", ""},
      {"http://127.0.0.1:8124/p.zip", ""},
      {"//cdn.exemplo.com.br/p.zip", ""},
      {"file:///etc/passwd", ""},
  };
  // A relative address is joined with a single slash, whether or not it begins with one. https may
  // lead to any host, but plain http only to the host and port of the service. "//cdn..." names
  // another host in spite of its leading slash, so it is refused like the file scheme.
  for (auto& c : casos) {
    auto r = atuURL(c.endereco);
    if (c.resultado.empty()) {
      ASSERT_FALSE(r) << c.endereco;
      EXPECT_EQ(r.error().msg, "endereço de download inseguro");
    } else {
      ASSERT_TRUE(r) << c.endereco;
      EXPECT_EQ(*r, c.resultado);
    }
  }
  // Scheme, host and port must all agree with the service. Capitals in the scheme make no
  // difference, but a missing port means 80 and not 8123.
  EXPECT_TRUE(atuDoServico("http://127.0.0.1:8123/pacote"));
  EXPECT_TRUE(atuDoServico("HTTP://127.0.0.1:8123/pacote"));
  EXPECT_FALSE(atuDoServico("http://127.0.0.1/pacote"));
  EXPECT_FALSE(atuDoServico("https://127.0.0.1:8123/pacote"));
  EXPECT_FALSE(atuDoServico("http://127.0.0.1:8124/pacote"));
}

TEST(AtualizacaoComentario, BuildEEdicao) {
  // The text has to stand at the start of a line, so a leading space gives 0. The first match
  // wins, 7 and not 8, and eight digits are too many and also give 0.
  EXPECT_EQ(buildDoZip("tavik-build=42"), 42);
  EXPECT_EQ(buildDoZip("x\r\ntavik-build=7\r\ntavik-build=8\n"), 7);
  EXPECT_EQ(buildDoZip("tavik-build=12345678"), 0);
  EXPECT_EQ(buildDoZip(" tavik-build=3"), 0);
  EXPECT_EQ(edicaoDoZip("tavik-edicao=consultorio\r\n"), "consultorio");
  // A value with a capital, or with 21 letters, is dropped whole and reads as no edition; it is
  // neither lowered nor shortened.
  EXPECT_EQ(edicaoDoZip("tavik-edicao=Venda"), "");
  EXPECT_EQ(edicaoDoZip("tavik-edicao=" + std::string(21, 'a')), "");
}
}  // namespace
