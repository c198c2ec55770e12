// When backups run by themselves, with the program's clock in the test's hand and the real
// tavik-nuvem: the checks of the scheduler, the rebuild of a damaged state and the exit copy.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backup/copia_nuvem_agenda.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "tests/backup/apoio_copia.hpp"

using apoio::escrever;
using namespace std::chrono_literals;

namespace {
const std::string docDados = R"({"formato":"tavik-dados","rev":1,"salvo_em":5,"dados":{"patients":{}}})";

struct Agenda : apoio::CopiaNaNuvem {
  relogio::Instante agora = std::chrono::system_clock::now();
  std::mutex agoraMu;

  void SetUp() override {
    apoio::CopiaNaNuvem::SetUp();
    relogio::definir([this] {
      std::lock_guard g(agoraMu);
      return agora;
    });
    cnAgendaZerar();
    cnEsquecerAssinatura();
    logAbrir(local + "/tavik.log");
    escrever(pasta + "/dados.json", docDados);
  }
  void TearDown() override {
    relogio::definir(nullptr);
    gancho::papel = nullptr;
    gancho::redePapelLocal = nullptr;
    gancho::scChaveProtegida = nullptr;
    logFechar();
    apoio::CopiaNaNuvem::TearDown();
  }
  void avancar(std::chrono::seconds d) {
    {
      std::lock_guard g(agoraMu);
      agora += d;
    }
    relogio::definir([this] {
      std::lock_guard g(agoraMu);
      return agora;
    });
  }
  // Backup runs so far: each one asks for the service's state first.
  size_t voltas() const { return contar("GET", "/api/nuvem/estado"); }
};
}  // namespace

TEST_F(Agenda, QuandoUmaVoltaCorre) {
  struct Passo {
    const char* nome;
    std::chrono::seconds depois;
    std::function<void()> antes;
    bool corre;
  } passos[] = {
      {"a primeira olhada sempre corre", 0s, nullptr, true},
      {"nada mudou", 600s, nullptr, false},
      {"nada mudou em 23 h", 23h, nullptr, false},
      {"24 h depois da última conferida", 1h, nullptr, true},
      {"mudou, mas há menos de 5 min", 120s, [&] { escrever(pasta + "/novo.txt", "novo"); }, false},
      {"mudou, 6 min depois", 240s, nullptr, true},
      {"falha", 360s,
       [&] {
         escrever(pasta + "/novo.txt", "de novo");
         n.falhar({{"caminho", "/api/nuvem/blocos"}, {"status", 400}});
       },
       true},
      {"com erro, 10 min depois", 600s, [&] { n.semFalhas(); }, false},
      {"com erro, 15 min depois", 300s, nullptr, true},
      {"parada", 900s, [&] { cnMudar([](cnEstado& e) { e.parada = "outro"; }); escrever(pasta + "/x", "1"); }, false},
      {"estação", 900s,
       [&] {
         cnMudar([](cnEstado& e) { e.parada.clear(); });
         gancho::papel = [] { return std::string("estacao"); };
       },
       false},
      {"recepção", 900s,
       [&] {
         gancho::papel = nullptr;
         gancho::redePapelLocal = [] { return std::string("recepcao"); };
       },
       false},
      {"titular de novo", 900s, [&] { gancho::redePapelLocal = nullptr; }, true},
  };
  for (auto& p : passos) {
    SCOPED_TRACE(p.nome);
    avancar(p.depois);
    if (p.antes) p.antes();
    size_t antes = voltas();
    cnTalvez();
    EXPECT_EQ(voltas() - antes, p.corre ? 1u : 0u);
    if (std::string_view(p.nome) == "falha") EXPECT_FALSE(cnLer().erro.empty());
    if (std::string_view(p.nome) == "com erro, 15 min depois") EXPECT_EQ(cnLer().erro, "");
  }
  EXPECT_EQ(versoes()["versoes"], 4);  // the first, two changes and the file written while paused
}

TEST_F(Agenda, EstadoEstragadoRefeitoComOServico) {
  ASSERT_TRUE(cnCopiar());  // this computer is the base
  auto protegida = cnGuardarChave(chave);
  ASSERT_TRUE(protegida);
  // as the check of damaged state files leaves it
  cnMudar([](cnEstado& e) {
    cnEstado refeito;
    refeito.computador = e.computador;
    refeito.reparar = true;
    e = refeito;
  });
  ASSERT_FALSE(cnLer().ligada);

  // without the sync's key nothing can be rebuilt; the next try waits 10 minutes
  cnTalvez();
  EXPECT_TRUE(cnLer().reparar);
  size_t antes = voltas();
  gancho::scChaveProtegida = [&] { return *protegida; };
  avancar(300s);
  cnTalvez();
  EXPECT_EQ(voltas(), antes);

  avancar(301s);
  cnTalvez();
  cnEstado e = cnLer();
  EXPECT_TRUE(e.ligada);
  EXPECT_FALSE(e.reparar);
  EXPECT_EQ(e.chave, *protegida);
  EXPECT_EQ(e.conta, conta);
  EXPECT_EQ(e.aviso,
            "O arquivo de estado da cópia na nuvem deste computador estragou e foi refeito com o serviço do Tavik: a "
            "cópia na nuvem continua ligada, feita por este computador.");
  EXPECT_EQ(voltas() - antes, 2u) << "the rebuild's look at the service, then a run at once";
  EXPECT_FALSE(e.conferida.empty());
}

TEST_F(Agenda, CopiaDeSaida) {
  gancho::redePapelLocal = [] { return std::string("recepcao"); };
  cnAoSair();
  EXPECT_EQ(voltas(), 0u);
  gancho::redePapelLocal = nullptr;

  cnAoSair();  // no run yet in this process: it runs
  EXPECT_EQ(voltas(), 1u);
  EXPECT_EQ(versoes()["versoes"], 1);
  cnAoSair();  // nothing changed since
  EXPECT_EQ(voltas(), 1u);

  // the service holds the run: the exit goes after 120 s of the program's clock
  escrever(pasta + "/novo.txt", "novo");
  n.falhar({{"caminho", "/api/nuvem/estado"}, {"atraso", 2000}, {"vezes", 1}});
  std::atomic<bool> saiu{false};
  std::thread relogioAnda([&] {
    while (!saiu) {
      avancar(30s);
      std::this_thread::sleep_for(10ms);
    }
  });
  cnAoSair();
  saiu = true;
  relogioAnda.join();
  EXPECT_NE(apoio::lerTudo(local + "/tavik.log").find("cópia na nuvem: saindo sem terminar (continua na próxima vez)"),
            std::string::npos);
  // the abandoned run ends by itself
  EXPECT_TRUE(apoio::esperar([] { return !cnRodando(); }, 30s));
}
