// The restore drill with the real program as computer B: B signs in to the account that this
// process (computer A) backs up, restores the newest version, is killed with SIGKILL while
// downloading and dies again while placing, and the same request, started again each time,
// fetches only what ".feitos" lacks and ends with A's tree on B. Then what the service lost or
// damaged: B answers at once, names what cannot come and still brings an older version.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "cloud/rotulos.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/backup/apoio_restaurar.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
struct RestaurarPrograma : apoio::ClinicaNaNuvem {
  apoio::Tavik t;
  std::string pastaB, preparo;
  std::map<std::string, std::string> ambienteB;
  int vez = 0;

  void SetUp() override {
    apoio::ClinicaNaNuvem::SetUp();
    if (HasFatalFailure()) return;
    ambienteB = {{"TAVIK_NUVEM", n.url()}, {"XDG_CONFIG_HOME", local + "/config"}, {"TZ", "America/Sao_Paulo"}};
    ASSERT_TRUE(t.iniciar(ambienteB)) << t.log();
    auto e = pedir("/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"senha-da-ana"})");
    ASSERT_EQ(e.first, 200) << e.second;
    ASSERT_TRUE(contaAberta());
    pastaB = t.base() + "/Contas/" + conta;
    preparo = pastaB + "/.restaurando-" + versaoA;
  }
  void TearDown() override {
    n.cliente().Delete("/teste/falhas");
    apoio::ClinicaNaNuvem::TearDown();
  }

  bool contaAberta() {
    return apoio::esperar([&] { return t.log().find("contas: pasta de dados da conta aberta") != std::string::npos; },
                          20s);
  }
  std::pair<int, std::string> pedir(const std::string& caminho, const std::string& corpo, bool get = false) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    c.set_default_headers({{"X-Tavik", t.segredo()}});
    auto r = get ? c.Get(caminho) : c.Post(caminho, corpo, "application/json");
    return r ? std::make_pair(r->status, r->body) : std::make_pair(-1, std::string());
  }
  json estado() { return json::parse(pedir("/sistema/nuvem/restaurar", "", true).second, nullptr, false); }
  void comecar() {
    auto r = pedir("/sistema/nuvem/restaurar", json{{"segredo", apoio::senha}}.dump());
    ASSERT_EQ(r.first, 200) << r.second;
  }
  // B again after its death, with the extra environment; its log starts afresh.
  void reiniciar(std::map<std::string, std::string> extra = {}) {
    if (t.pid > 0) {
      ::kill(t.pid, SIGKILL);
      ::waitpid(t.pid, nullptr, 0);
      t.pid = -1;
    }
    fs::rename(t.base() + "/tavik.log", t.base() + "/tavik.log.morto" + std::to_string(++vez));
    auto env = ambienteB;
    env.insert(extra.begin(), extra.end());
    ASSERT_TRUE(t.iniciar(env)) << t.log();
    ASSERT_TRUE(contaAberta()) << t.log();
  }
  size_t linhasFeitas() {
    std::string f = apoio::lerTudo(preparo + "/.feitos");
    return size_t(std::count(f.begin(), f.end(), '\n'));
  }
  // The block paths B fetched since the log was forgotten.
  std::vector<std::string> blocosPedidos() {
    std::vector<std::string> r;
    for (auto& p : n.pedidos())
      if (p["metodo"] == "GET" && p["caminho"].get<std::string>().starts_with("/api/nuvem/bloco/"))
        r.push_back(p["caminho"]);
    return r;
  }
};
}  // namespace

TEST_F(RestaurarPrograma, MortoBaixandoEColocandoTerminaComAArvoreDeA) {
  // the largest exam's first block is held back: every other file comes, then B is killed
  const std::string lento = "/api/nuvem/bloco/" + idBloco("Tomografias/T1/corte001.dcm");
  ASSERT_TRUE(n.falhar({{"caminho", lento}, {"atraso", 30000}}));
  comecar();
  ASSERT_TRUE(apoio::esperar([&] { return linhasFeitas() == 6; }, 60s)) << t.log();
  ::kill(t.pid, SIGKILL);
  ::waitpid(t.pid, nullptr, 0);
  t.pid = -1;
  n.cliente().Delete("/teste/falhas");

  // started again: only the missing file comes down, and B dies after placing its first entry
  reiniciar({{"TAVIK_TESTE_FALHA", "colocar-entrada:morrer"}});
  n.cliente().Delete("/teste/pedidos");
  comecar();
  ASSERT_TRUE(t.esperarFim(60s)) << t.log();
  ASSERT_TRUE(WIFEXITED(t.estadoFinal));
  EXPECT_EQ(WEXITSTATUS(t.estadoFinal), 86);
  std::set<std::string> doArquivo;
  for (const auto& b : cacheA.at("tavik/Tomografias/T1/corte001.dcm").b) doArquivo.insert("/api/nuvem/bloco/" + b.i);
  auto pedidos = blocosPedidos();
  EXPECT_EQ(std::set<std::string>(pedidos.begin(), pedidos.end()), doArquivo);
  EXPECT_TRUE(fs::exists(pastaB + "/Assinatura/cert.pfx")) << "the placement had begun";

  // and again: the placed files are not fetched again, and the placement ends
  reiniciar();
  n.cliente().Delete("/teste/pedidos");
  comecar();
  ASSERT_TRUE(apoio::esperar([&] { return estado().value("rodando", true) == false; }, 60s));
  json s = estado();
  ASSERT_EQ(s["pronto"], true) << s.dump() << t.log();
  EXPECT_TRUE(blocosPedidos().empty());

  EXPECT_EQ(apoio::somas(pastaB, apoio::arquivosA), apoio::somas(pastaA, apoio::arquivosA));
  for (const auto& c : apoio::arquivosA) EXPECT_EQ(apoio::mtimeNs(pastaB + "/" + c), apoio::mtimeNs(pastaA + "/" + c)) << c;
  EXPECT_EQ(apoio::dadosIguais(pastaA + "/dados.json", pastaB + "/dados.json"), "iguais\n");
  EXPECT_FALSE(fs::exists(pastaB + "/whatsapp.json"));
  EXPECT_TRUE(apoio::restos(pastaB).empty());
  ASSERT_FALSE(s["avisos"].empty());
  EXPECT_EQ(s["avisos"].back(), "A cópia na nuvem continua sendo feita pelo computador " + nomeAparelho() +
                                    ". Se este computador substitui aquele, vá em Configurações → Cópia de segurança e "
                                    "clique em Fazer a cópia por este computador.");

  // B takes the backup over; its run reads the exams from the rebuilt cache and sends only the
  // clinic data's new block
  n.cliente().Delete("/teste/pedidos");
  auto r = pedir("/copias/nuvem/agora", "");
  ASSERT_EQ(r.first, 200) << r.second;
  ASSERT_TRUE(apoio::esperar([&] { return t.log().find("cópia na nuvem: versão nova") != std::string::npos; }, 60s))
      << t.log();
  EXPECT_EQ(blocosEnviados(), 1u);
}

namespace {
// One object of A's version that the service lost or damaged, and what B must tell of it.
struct Perda {
  std::string nome;
  std::string arquivo;  // the file whose block is hit; empty: the version's manifest is
  std::function<void(const std::string& objeto)> estragar;
  std::string erro;  // the restore's "erro" when a block is hit
};

void PrintTo(const Perda& p, std::ostream* o) { *o << p.nome; }

struct RestauroComPerda : RestaurarPrograma, testing::WithParamInterface<Perda> {};

const std::vector<Perda> perdas = {
    {"ManifestoApagado", "", [](const std::string& o) { fs::remove(o); }, ""},
    {"BlocoApagado", "Recebidos/exame.pdf", [](const std::string& o) { fs::remove(o); },
     "um pedaço de um arquivo sumiu da nuvem do Tavik; esse arquivo não dá para trazer"},
    {"BlocoComUmByteTrocado", "Recebidos/exame.pdf",
     [](const std::string& o) {
       std::string b = apoio::lerTudo(o);
       b[b.size() / 2] ^= 1;
       apoio::escrever(o, b);
     },
     "um pedaço de um arquivo veio estragado ou adulterado da nuvem; a restauração parou para não trazer nada "
     "errado"},
};
}  // namespace

// Asking again brings the same loss: each attempt asks for the object once, answers without a
// retry, names what cannot come in the answer and in B's log, and swaps nothing in. The second
// attempt hears the service after it forgot a lost block.
TEST_P(RestauroComPerda, RespondeSemTentarDeNovoENomeiaOQueNaoVem) {
  const Perda& c = GetParam();
  const bool manifesto = c.arquivo.empty();
  const std::string caminho = manifesto ? "/api/nuvem/versao/" + versaoA + "/manifesto"
                                        : "/api/nuvem/bloco/" + idBloco(c.arquivo);
  c.estragar(manifesto ? blobManifesto(versaoA) : blob(idBloco(c.arquivo)));
  for (int vez = 1; vez <= 2; ++vez) {
    SCOPED_TRACE("attempt " + std::to_string(vez));
    n.esquecerPedidos();
    auto [status, corpo] = pedir("/sistema/nuvem/restaurar", json{{"segredo", apoio::senha}}.dump());
    json s;
    if (manifesto) {
      json r = json::parse(corpo, nullptr, false);
      EXPECT_EQ(status, 410) << corpo;
      EXPECT_EQ(r.value("codigo", ""), "perdido") << corpo;
      EXPECT_EQ(r.value("versao", ""), versaoA) << corpo;
      EXPECT_NE(r.value("erro", "").find(versaoA), std::string::npos) << corpo;
      EXPECT_EQ(r.value("erro", "").find("tente de novo"), std::string::npos) << corpo;
      EXPECT_FALSE(r.contains("servico")) << corpo;
      s = estado();
      EXPECT_EQ(s.value("rodando", true), false);
      EXPECT_NE(t.log().find("restaurar da nuvem: a versão " + versaoA + " ficou de fora: "), std::string::npos)
          << t.log();
    } else {
      ASSERT_EQ(status, 200) << corpo;
      ASSERT_TRUE(apoio::esperar([&] { return estado().value("rodando", true) == false; })) << t.log();
      s = estado();
      EXPECT_EQ(s.value("erro", ""), c.erro) << s.dump();
      EXPECT_EQ(s["perdidos"], json::array({"tavik/" + c.arquivo})) << s.dump();
      EXPECT_EQ(s["prontos"], s["arquivos"].get<int>() - 1) << "every other file came: " << s.dump();
      EXPECT_NE(t.log().find("restaurar da nuvem: tavik/" + c.arquivo + " não dá para trazer: "), std::string::npos)
          << t.log();
    }
    EXPECT_FALSE(s.contains("proxima")) << "no retry promised: " << s.dump();
    EXPECT_EQ(s.value("pronto", true), false);
    EXPECT_EQ(contar("GET", caminho), 1u) << "asked once";
  }
  EXPECT_EQ(t.log().find("tentando de novo sozinho"), std::string::npos) << t.log();
  for (const auto& a : apoio::arquivosA) EXPECT_FALSE(fs::exists(pastaB + "/" + a)) << a << ": nothing swapped in";
}

INSTANTIATE_TEST_SUITE_P(Perdas, RestauroComPerda, testing::ValuesIn(perdas),
                         [](const testing::TestParamInfo<Perda>& i) { return i.param.nome; });

// A newer copy of A's version whose manifest the service lost: the automatic choice passes over
// it and B restores the older one whole.
TEST_F(RestaurarPrograma, VersaoAnteriorVoltaQuandoOManifestoDaMaisNovaSumiu) {
  const std::string nova = "20991231T000000Z-0000bbbb";  // newer than any run's
  auto cli = n.cliente();
  auto m = cli.Get("/api/nuvem/versao/" + versaoA + "/manifesto", cabecalhos());
  ASSERT_TRUE(m && m->status == 200);
  auto texto = segA->decifrar(m->body, rotulo::manifesto(versaoA));
  ASSERT_TRUE(texto) << texto.error().msg;
  registrarVersaoDeA(nova, *texto);
  if (HasFatalFailure()) return;
  ASSERT_EQ(versoes()["lista"][0]["id"], nova);
  fs::remove(blobManifesto(nova));

  n.esquecerPedidos();
  comecar();
  ASSERT_TRUE(apoio::esperar([&] { return estado().value("rodando", true) == false; })) << t.log();
  json s = estado();
  ASSERT_EQ(s["pronto"], true) << s.dump() << t.log();
  EXPECT_EQ(s["versao"], versaoA);
  EXPECT_FALSE(s.contains("perdidos"));
  EXPECT_EQ(contar("GET", "/api/nuvem/versao/" + nova), 1u) << "asked once";
  EXPECT_NE(t.log().find("restaurar da nuvem: a versão " + nova + " ficou de fora: "), std::string::npos) << t.log();
  EXPECT_EQ(apoio::somas(pastaB, apoio::arquivosA), apoio::somas(pastaA, apoio::arquivosA));
  EXPECT_EQ(apoio::dadosIguais(pastaA + "/dados.json", pastaB + "/dados.json"), "iguais\n");
}
