// The "/atualizacao/" routes: state, deferral, notes and the install, whose installer is started
// through the runner layer (a recorder here).
#include <gtest/gtest.h>

#include "atualizacao_apoio.hpp"
#include "cloud/instalador.hpp"
#include "tests/apoio/ambiente.hpp"

namespace {
using namespace atualizacao_apoio;

// Requests go straight to the router inside the test process. Two global hooks are replaced, the
// installer runner and atuNovoCiclo, and TearDown puts both back so that later tests do not
// inherit them.
struct AtualizacaoRotas : Base {
  Roteador roteador;
  int64_t b = 0;
  int ciclos = 0;
  // Taken when the fixture is constructed, before SetUp replaces the hook; saving it any later
  // would keep the counter instead of the real function.
  std::function<void()> novoCicloAntes = atuNovoCiclo;
  std::string dir;
  json a;
  std::string zip;

  void SetUp() override {
    Base::SetUp();
    atualizacaoRotas(roteador);
    // nullptr brings back the default runner. The test about installing on this system depends on
    // that, since it sets no recorder of its own.
    executarInstaladorTrocar(nullptr);
    // Only counts the cycles that a route asks for. None runs, so the state stays as the route
    // left it and can be examined.
    atuNovoCiclo = [this] { ++ciclos; };
  }
  void TearDown() override {
    executarInstaladorTrocar(nullptr);
    atuNovoCiclo = novoCicloAntes;
    Base::TearDown();
  }

  // A build downloaded, verified and ready to install.
  void pronto() {
    // Signing in comes first because without an account the cycle looks at the signature but does
    // not download.
    entrar();
    b = novo();
    dir = dirDoBuild(b);
    zip = pacoteDoBuild(b);
    a = anuncio(b, zip, assinar("principal", zip));
    publicar(a, zip);
    srv.notas = "<h1>Novidades</h1>";
    // Runs the real cycle, so the zip, the extracted installer, the record and the state all
    // agree, as the install route expects.
    atualizacaoVerificar();
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // and may report further failures.
    ASSERT_TRUE(atuLer().Pronto) << atuLer().Erro << atuLer().Motivo;
  }

  Resposta chamar(const std::string& metodo, const std::string& caminho, const std::string& como = "") {
    httplib::Request q;
    q.method = metodo;
    q.path = caminho;
    // An empty como is left out of the query, which also exercises the route without that
    // parameter.
    if (!como.empty()) q.params.emplace("como", como);
    Pedido p(q, nullptr);
    Resposta r;
    roteador.servir(p, r);
    return r;
  }
  static json corpo(const Resposta& r) { return json::parse(r.body); }
};

TEST_F(AtualizacaoRotas, InstalarComecaUmaCopiaConferidaNuncaOArquivoTrocado) {
  pronto();
  std::string executado, conteudo;
  executarInstaladorTrocar([&](const std::string& caminho) -> Resultado<void> {
    executado = caminho;
    // someone swaps the shared installer right now: what runs is not affected
    gravar(arqInstalador(dir), "MZ trocado");
    // Read after the swap and inside the runner, because this is what a started installer would
    // find at that path.
    conteudo = apoio::lerTudo(caminho);
    return {};
  });
  // The capital letter makes this word unfit for the log, so the line expected below says "clique"
  // instead.
  Resposta r = chamar("POST", "/atualizacao/instalar", "Ocioso");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(corpo(r), (json{{"ok", true}}));
  EXPECT_NE(executado, arqInstalador(dir));
  EXPECT_TRUE(executado.starts_with(pastaAtualizacao() + "/" + dir + "/instalar-")) << executado;
  EXPECT_EQ(conteudo, instalador());
  // Only the owner may enter the folder of the copy (mode 0700), so no other account can replace
  // the file between its check and its start.
  EXPECT_EQ(fs::status(fs::path(executado).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The attempt is counted in the record on disk as well as in the state, so that the number can
  // outlive the process.
  EXPECT_EQ(atuAvisoLer(dir).tentou, 1);
  EXPECT_EQ(atuLer().Tentou, 1);
  EXPECT_NE(log().find("atualização: instalando a 2.0." + std::to_string(b) + ", build " + std::to_string(b) + " (a " +
                       TAVIK_VERSAO + ", build " + std::to_string(buildAtual()) + ", fecha agora; clique)"),
            std::string::npos);
  EXPECT_NE(atuResumo().find(", instalador aberto 1 vez(es)"), std::string::npos);
}

TEST_F(AtualizacaoRotas, CopiaPrivadaComOutroResumoNaoSobra) {
  fs::create_directories(pastaAtualizacao() + "/b3");
  gravar(pastaAtualizacao() + "/b3/Tavik-Instalador.exe", "MZ um");
  // The digest belongs to other content than the file holds, as if the file had changed after it
  // was verified.
  auto r = atuCopiaPrivada(pastaAtualizacao() + "/b3/Tavik-Instalador.exe", sha256sum("MZ outro", fixos));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "o instalador mudou no disco depois de conferido");
  size_t entradas = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(pastaAtualizacao() + "/b3")) ++entradas;
  // Just the original file: neither the rejected copy nor a folder made for it may remain.
  EXPECT_EQ(entradas, 1u);
}

TEST_F(AtualizacaoRotas, NesteSistemaInstalarNaoEstaDisponivel) {
  pronto();
  Resposta r = chamar("POST", "/atualizacao/instalar", "abertura");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(corpo(r)["erro"], "não consegui abrir o instalador: instalar atualizações não está disponível neste sistema");
  // The line is written even though the start fails, and "abertura" is kept as it came because it
  // is a short lowercase word.
  EXPECT_NE(log().find("fecha agora; abertura)"), std::string::npos);
  for (auto& e : fs::directory_iterator(pastaAtualizacao() + "/" + dir))
    EXPECT_FALSE(e.path().filename().string().starts_with("instalar-")) << "the unused copy is removed";
}

TEST_F(AtualizacaoRotas, InstalarRecusaQuandoAlgoMudou) {
  pronto();
  executarInstaladorTrocar([](const std::string&) -> Resultado<void> {
    ADD_FAILURE() << "nothing may be started";
    return {};
  });
  // A GET changes nothing: the update is still ready for the POST that follows.
  EXPECT_EQ(chamar("GET", "/atualizacao/instalar").status, 405);

  // the package changed on disk after it was verified
  gravar(arqZip(dir), zip + "x");
  // The stored zip is checked again at install time. One added byte gives 409, clears the ready
  // flag and asks for one new cycle.
  Resposta r = chamar("POST", "/atualizacao/instalar");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(corpo(r)["erro"], "o arquivo da atualização mudou no disco; vou baixar de novo");
  EXPECT_FALSE(atuLer().Pronto);
  EXPECT_EQ(ciclos, 1);

  // The previous call cleared the ready flag, so this one stops there, before it looks at the
  // files.
  Resposta nada = chamar("POST", "/atualizacao/instalar");
  EXPECT_EQ(nada.status, 409);
  EXPECT_EQ(corpo(nada)["erro"], "a atualização ainda não está pronta");
}

TEST_F(AtualizacaoRotas, InstalarPerguntaAoServicoAntes) {
  pronto();
  // If the runner were reached, its failure would give 500, so each 409 below also proves that it
  // was not.
  executarInstaladorTrocar([](const std::string&) -> Resultado<void> { return falha("não deveria"); });
  json suspensa = a;
  suspensa["pausada"] = true;
  publicar(suspensa, zip);
  Resposta r = chamar("POST", "/atualizacao/instalar");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(corpo(r)["erro"], "o Tavik suspendeu esta atualização por enquanto; os dados continuam como estão");
  EXPECT_TRUE(corpo(chamar("GET", "/atualizacao/estado"))["pausada"]);

  // Undoes the effect of the suspension by hand, so the next refusal can only come from the
  // changed digest.
  atuSet([](atuEstado& s) {
    s.Pronto = true;
    s.Pausada = false;
  });
  json outra = a;
  outra["sha256"] = std::string(64, 'a');
  publicar(outra, zip);
  Resposta r2 = chamar("POST", "/atualizacao/instalar");
  EXPECT_EQ(r2.status, 409);
  EXPECT_EQ(corpo(r2)["erro"], "saiu outra versão; o Tavik vai baixá-la e avisar");
  // The suspension asked for no cycle and the other version asked for one. The explicit check then
  // makes it 2.
  EXPECT_EQ(ciclos, 1);
  EXPECT_EQ(chamar("POST", "/atualizacao/verificar").status, 200);
  EXPECT_EQ(ciclos, 2);
}

TEST_F(AtualizacaoRotas, AssinaturaRevogadaDepoisDePronto) {
  pronto();
  // The key is revoked after the package became ready. The ready flag alone must not be enough:
  // the signature is judged again with the keys that still count at install time.
  gravar(arqRevogadas(), ch.digital("principal") + "\n");
  Resposta r = chamar("POST", "/atualizacao/instalar");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(corpo(r)["erro"], "A atualização baixada não tem a assinatura do Tavik; não foi instalada. Avise o suporte.");
  EXPECT_TRUE(atuLer().Recusada);
  EXPECT_FALSE(fs::exists(arqInstalador(dir)));
  EXPECT_EQ(ciclos, 0) << "a refused signature starts no cycle";
}

TEST_F(AtualizacaoRotas, AdiarDuasVezesNoMaximo) {
  // Sets the length of a deferral to 30, in the unit that adiarFalta reports.
  ambiente.definir("TAVIK_TESTE_ADIAR", "30");
  Resposta antes = chamar("POST", "/atualizacao/adiar");
  EXPECT_EQ(antes.status, 409);
  EXPECT_EQ(corpo(antes)["erro"], "não há atualização pronta");

  pronto();
  for (int i = 1; i <= 2; ++i) {
    Resposta r = chamar("POST", "/atualizacao/adiar");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(corpo(r), (json{{"adiou", i}, {"adiarFalta", 30}}));
  }
  json e = corpo(chamar("GET", "/atualizacao/estado"));
  EXPECT_EQ(e["adiou"], 2);
  // Some time has passed since the deferral, so the remainder is checked as a range, with one unit
  // of room above the full period.
  EXPECT_GE(e["adiarFalta"].get<int>(), 1);
  EXPECT_LE(e["adiarFalta"].get<int>(), 31);
  Resposta terceira = chamar("POST", "/atualizacao/adiar");
  EXPECT_EQ(terceira.status, 409);
  EXPECT_EQ(corpo(terceira)["erro"], "esta atualização já foi adiada o máximo de vezes");
  EXPECT_NE(log().find("atualização: build " + std::to_string(b) + " adiada (2 de 2)"), std::string::npos);

  // the count survives in the record: a restart (a fresh state) still sees it
  atuSet([](atuEstado& s) { s = atuEstado{}; });
  // The package is still on disk, so the cycle makes it ready again and takes the count from its
  // record. Were the count kept in memory alone, each restart would grant two more deferrals.
  atualizacaoVerificar();
  EXPECT_EQ(atuLer().Adiou, 2);
  EXPECT_EQ(chamar("POST", "/atualizacao/adiar").status, 409);
}

TEST_F(AtualizacaoRotas, AvisoComPrazoLongeDemaisVoltaAUmPeriodo) {
  fs::create_directories(pastaAtualizacao() + "/b5");
  // Values out of range are corrected on reading: adiou 7 becomes the maximum of 2, tentou -2
  // becomes 0, and the deadline in 2099 becomes one hour from now. Otherwise that date would hold
  // the update back for decades.
  gravar(arqAviso("b5"), R"({"prontaDesde":"2026-03-07 14:05","adiou":7,"adiarAte":"2099-01-01T00:00:00.5-03:00","tentou":-2})");
  auto antes = relogio::agoraSistema();
  atuAviso v = atuAvisoLer("b5");
  EXPECT_EQ(v.adiou, 2);
  EXPECT_EQ(v.tentou, 0);
  ASSERT_TRUE(v.adiarAte);
  EXPECT_LE(*v.adiarAte, relogio::agoraSistema() + std::chrono::hours(1));
  // The new deadline is worked out somewhere between the two clock readings, so each reading plus
  // one hour bounds it from one side.
  EXPECT_GE(*v.adiarAte, antes + std::chrono::hours(1));

  // An absent deadline is written as the first instant of year 1, and reading that back gives no
  // value again, not a date in the past.
  atuAvisoGravar("b5", atuAviso{"2026-03-07 14:05", 0, std::nullopt, 0});
  EXPECT_EQ(apoio::lerTudo(arqAviso("b5")),
            R"({"prontaDesde":"2026-03-07 14:05","adiou":0,"adiarAte":"0001-01-01T00:00:00Z","tentou":0})");
  EXPECT_FALSE(atuAvisoLer("b5").adiarAte);
}

TEST_F(AtualizacaoRotas, NotasEEstado) {
  EXPECT_EQ(chamar("GET", "/atualizacao/notas").status, 404);
  json e0 = corpo(chamar("GET", "/atualizacao/estado"));
  EXPECT_EQ(e0["atual"], TAVIK_VERSAO);
  EXPECT_EQ(e0["buildAtual"], buildAtual());
  EXPECT_EQ(e0["usar"], true);
  EXPECT_EQ(e0["adiarMax"], 2);
  EXPECT_TRUE(e0["vendaPublicada"].is_null());

  pronto();
  Resposta n = chamar("GET", "/atualizacao/notas");
  EXPECT_EQ(n.status, 200);
  EXPECT_EQ(n.body, "<h1>Novidades</h1>");
  EXPECT_EQ(n.get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The notes are HTML that came from the service. The sandbox keeps scripts from running, and
  // nothing loads except inline styles and images embedded as data.
  EXPECT_EQ(n.get_header_value("Content-Security-Policy"),
            "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
  EXPECT_EQ(n.get_header_value("Cache-Control"), "no-store");

  json e = corpo(chamar("GET", "/atualizacao/estado"));
  EXPECT_EQ(e["build"], b);
  EXPECT_EQ(e["pronto"], true);
  EXPECT_EQ(e["notas"], true);
  EXPECT_EQ(e["tamanho"], zip.size());
  EXPECT_EQ(e["adiarFalta"], 0);
  std::vector<std::string> chaves;
  // ojson keeps the members in the order they were sent, while json sorts them by name, so only
  // ojson can check the order.
  ojson ordem = ojson::parse(chamar("GET", "/atualizacao/estado").body);
  for (auto& [k, v] : ordem.items()) chaves.push_back(k);
  EXPECT_EQ(chaves, (std::vector<std::string>{"atual", "buildAtual", "usar", "edicao", "build", "versao", "pronto",
                                              "baixando", "baixado", "tamanho", "erro", "notas", "verificado",
                                              "recusada", "motivo", "pausada", "prontaDesde", "adiou", "adiarMax",
                                              "adiarFalta", "tentou", "vendaPublicada"}));
}

TEST_F(AtualizacaoRotas, VendaPublicadaPassaAdiante) {
  // The announced build is the one already running, so there is nothing to install, yet
  // vendaPublicada still reaches the page. The unknown member is dropped and "ontem" passes as
  // plain text, without being read as a date.
  json an = {{"build", buildAtual()},
             {"vendaPublicada", {{"versao", "2.1"}, {"build", 90}, {"publicada", "ontem"}, {"extra", 1}}}};
  publicar(an, "");
  atualizacaoVerificar();
  ojson e = ojson::parse(chamar("GET", "/atualizacao/estado").body);
  EXPECT_EQ(e["vendaPublicada"].dump(), R"({"versao":"2.1","build":90,"publicada":"ontem"})");
}

TEST_F(AtualizacaoRotas, NotasGrandesSaoCortadasE404NaoGuardaNada) {
  fs::create_directories(pastaAtualizacao());
  srv.notas = std::string(600 * 1024, 'n');
  atuNotas("b4", srv.url("/notas"));
  // 614400 bytes are offered and the first 524288 are kept: oversized notes are shortened, not
  // rejected.
  EXPECT_EQ(fs::file_size(arqNotas("b4")), 512u * 1024u);

  srv.statusNotas = 404;
  atuNotas("b6", srv.url("/notas"));
  EXPECT_FALSE(fs::exists(arqNotas("b6")));
}

TEST(AtualizacaoCortarLog, SoPalavrasMinusculasCurtas) {
  // Twelve lowercase letters are accepted and thirteen are not. Anything else becomes "clique", so
  // a line break in the parameter cannot split or forge a log line.
  EXPECT_EQ(cortarLog("abertura"), "abertura");
  EXPECT_EQ(cortarLog("Ocioso"), "clique");
  EXPECT_EQ(cortarLog(""), "clique");
  EXPECT_EQ(cortarLog("abcdefghijkl"), "abcdefghijkl");
  EXPECT_EQ(cortarLog("abcdefghijklm"), "clique");
  EXPECT_EQ(cortarLog("aviso\n"), "clique");
}
}  // namespace
