// The folder decision of the real program at its start: which folder opens, the lock file
// between processes, and a move cut by the death of the process.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "data/pasta_decidir.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/data/apoio_contas.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
using apoio::servico;
using apoio::vezes;

struct PastaPrograma : apoio::BaseDeContas {
  apoio::Tavik t;

  void SetUp() override {
    apoio::BaseDeContas::SetUp();
    t.local = raiz;
  }

  std::map<std::string, std::string> ambiente(std::string falha = "") const {
    std::map<std::string, std::string> a = {{"TAVIK_NUVEM", servico}, {"XDG_CONFIG_HOME", raiz + "/config"}};
    if (!falha.empty()) a["TAVIK_TESTE_FALHA"] = falha;
    return a;
  }
  std::string logDoPrograma() const { return apoio::lerTudo(em("tavik.log")); }

  httplib::Client cliente(const apoio::Tavik& p) const {
    httplib::Client c = apoio::cliente("127.0.0.1", p.porta);
    c.set_default_headers({{"X-Tavik", p.segredo()}});
    return c;
  }

  // Older data whose cloud-backup state names the account.
  void dadosDaConta(const std::string& conta) {
    escrever("dados.json", apoio::dadosCom(3));
    escrever("dados-anterior.json", apoio::dadosCom(2));
    escrever("Tomografias/p1/a.dcm", "DICM");
    escrever("perfil-1/x", "x");
    escrever("Nuvem/estado.json", json{{"conta", conta}}.dump());
  }
};
}  // namespace

TEST_F(PastaPrograma, SemNinguemEntrarAbreSemConta) {
  ASSERT_TRUE(t.iniciar(ambiente())) << logDoPrograma();
  EXPECT_NE(logDoPrograma().find("contas: sem conta aberta (entrar)"), std::string::npos);
  EXPECT_EQ(t.segredo(), apoio::lerTudo(em("Contas/(sem conta)/sessao.chave")));
  EXPECT_FALSE(existe("sessao.chave"));

  auto c = cliente(t);
  auto r = c.Post("/dados/mudar", R"({"salvo_em":1,"mudancas":[]})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(json::parse(r->body)["semConta"], true);
  auto d = c.Get("/dados");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->get_header_value("X-Tavik-Pasta"), "-");
}

TEST_F(PastaPrograma, ContaQueEntrouAbreSuaPasta) {
  entrou("ana_1", servico);
  ASSERT_TRUE(t.iniciar(ambiente())) << logDoPrograma();
  EXPECT_NE(logDoPrograma().find("contas: pasta de dados da conta aberta"), std::string::npos);
  EXPECT_EQ(t.segredo(), apoio::lerTudo(em("Contas/ana_1/sessao.chave")));
  EXPECT_EQ(apoio::lerTudo(em("Contas/ana_1/.conta")), "ana_1");
  auto d = cliente(t).Get("/dados");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->status, 200);
  EXPECT_EQ(d->get_header_value("X-Tavik-Pasta"), "ana_1");
}

// Killed in the middle of the move, the next start finishes it: the data is never left in two
// halves for the account to open.
TEST_F(PastaPrograma, MoverCortadoTerminaNoProximoInicio) {
  entrou("ana_1", servico);
  dadosDaConta("ana_1");
  EXPECT_FALSE(t.iniciar(ambiente("migrar:dados.json:morrer")));
  t.pid = -1;
  EXPECT_TRUE(existe("Contas/ana_1/Tomografias/p1/a.dcm")) << "cut after the first items";
  EXPECT_TRUE(existe("dados.json"));
  EXPECT_TRUE(existe("Contas/.trava")) << "left by the dead process";

  ASSERT_TRUE(t.iniciar(ambiente())) << logDoPrograma();
  EXPECT_EQ(logDoPrograma().find("ocupada por outro Tavik"), std::string::npos)
      << "the lock of a dead process is taken without waiting it out";
  for (const char* i : {"Nuvem", "Tomografias", "dados-anterior.json", "dados.json", "perfil-1"}) {
    EXPECT_FALSE(existe(i)) << i;
    EXPECT_TRUE(existe("Contas/ana_1/" + std::string(i))) << i;
  }
  EXPECT_EQ(diario()["movidos"],
            (json{"Nuvem", "Tomografias", "dados-anterior.json", "dados.json", "perfil-1"}));
  auto d = cliente(t).Get("/dados");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->status, 200);
  EXPECT_EQ(json::parse(d->body)["dados"]["patients"].size(), 3u) << "the account opens the whole data";
}

TEST_F(PastaPrograma, TravaDeOutroTavikFazEsperar) {
  entrou("ana_1", servico);
  PcTrava outro = pcTravar(base);  // this test process is the other Tavik that holds it
  ASSERT_TRUE(outro.presa);
  // the other Tavik keeps it a while; noted before it lets go, so a program that started before
  // the release finds the note unset
  std::atomic<bool> solto = false;
  auto soltar = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(1500ms);
    solto = true;
    outro.soltar();
  });
  ASSERT_TRUE(t.iniciar(ambiente())) << logDoPrograma();
  EXPECT_TRUE(solto) << "started while another Tavik held the folder";
  EXPECT_EQ(logDoPrograma().find("ocupada por outro Tavik"), std::string::npos);
  EXPECT_FALSE(existe("Contas/.trava"));
}

TEST_F(PastaPrograma, TravaVelhaEhTomada) {
  entrou("ana_1", servico);
  escrever("Contas/.trava", std::to_string(::getpid()));
  timespec velho[2] = {{::time(nullptr) - 200, 0}, {::time(nullptr) - 200, 0}};
  ::utimensat(AT_FDCWD, em("Contas/.trava").c_str(), velho, 0);
  ASSERT_TRUE(t.iniciar(ambiente())) << logDoPrograma();
  // a file left by a dead process holds no kernel lock: taken without the wait that ends in the
  // busy notice
  EXPECT_EQ(logDoPrograma().find("ocupada por outro Tavik"), std::string::npos);
  EXPECT_EQ(apoio::lerTudo(em("Contas/ana_1/.conta")), "ana_1") << "the decision held the lock";
}

// Two programs started together on one base folder: one moves the older data, the other finds it
// moved.
TEST_F(PastaPrograma, DoisProgramasJuntosMovemUmaVez) {
  entrou("ana_1", servico);
  dadosDaConta("ana_1");
  apoio::Tavik outro;
  outro.local = raiz;
  // two ports picked one after the other: the kernel may give the same free port to two at once
  t.porta = apoio::portaLivre();
  do outro.porta = apoio::portaLivre();
  while (outro.porta == t.porta);
  auto a = std::async(std::launch::async, [&] { return t.iniciar(ambiente()); });
  auto b = std::async(std::launch::async, [&] { return outro.iniciar(ambiente()); });
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  // one log for both: each start's own line
  apoio::esperar([&] { return vezes(logDoPrograma(), "Tavik iniciado em") >= 2; }, 10s);
  ASSERT_EQ(vezes(logDoPrograma(), "Tavik iniciado em"), 2u) << logDoPrograma();
  for (const char* i : {"Nuvem", "Tomografias", "dados-anterior.json", "dados.json", "perfil-1"})
    EXPECT_TRUE(existe("Contas/ana_1/" + std::string(i))) << i;
  EXPECT_TRUE(pcItensDaClinica(base).empty());
  EXPECT_FALSE(existe("Contas/ana_1/Dados de antes das contas"));
  EXPECT_EQ(vezes(logDoPrograma(), "contas: dados de antes ("), 1u) << logDoPrograma();
}
