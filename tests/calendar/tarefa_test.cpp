// The push task: its wait rules, how wake-ups are counted, what a folder change stops and
// forgets, the guard around a pass, and the station's pass.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_config.hpp"
#include "calendar/gagenda_google.hpp"
#include "calendar/gagenda_regras.hpp"
#include "calendar/gagenda_tarefa.hpp"
#include "network/rede.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/apoio/google.hpp"
#include "tests/data/apoio_dados.hpp"

namespace {
using nlohmann::json;
using namespace std::chrono_literals;

// The loop with a scripted wait: each wake-up-able wait takes the next answer of the script
// (woken or not); when the script is over the loop is stopped.
TEST(TarefaGagenda, RegrasDeEspera) {
  using ms = std::chrono::milliseconds;
  // Each answer in acordou leads to one pass, so acordou and passadas need the same length; a
  // shorter passadas would call front() on an empty deque. The last entry of esperado is the wait
  // chosen after the final pass, recorded just before the script ends.
  struct Caso {
    const char* nome;
    std::vector<bool> acordou;           // answers of the wake-up-able waits
    std::vector<gaResultado> passadas;   // results of the passes, in order
    std::vector<std::string> esperado;   // the waits asked, "~" for a pause no wake-up cuts; "P" a pass
  } casos[] = {
      {"sem nada, 15 min", {false}, {{}}, {"900000", "P", "900000"}},
      {"acordado: pausa de 3 s e a passada", {true}, {{}}, {"900000", "~3000", "P", "900000"}},
      {"mais: 1 s", {false}, {{true, false}}, {"900000", "P", "1000"}},
      {"esperar: 120 s", {false}, {{false, true}}, {"900000", "P", "120000"}},
      {"os dois: 120 s", {false}, {{true, true}}, {"900000", "P", "120000"}},
      {"acordado durante os 120 s", {false, true}, {{false, true}, {}},
       {"900000", "P", "120000", "~3000", "P", "900000"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::stop_source parar;
    std::vector<std::string> visto;
    std::deque<bool> respostas(c.acordou.begin(), c.acordou.end());
    std::deque<gaResultado> resultados(c.passadas.begin(), c.passadas.end());
    gaLaco(
        parar.get_token(),
        [&] {
          visto.push_back("P");
          gaResultado r = resultados.front();
          resultados.pop_front();
          return r;
        },
        [&](ms d, bool acordavel, std::stop_token) {
          visto.push_back((acordavel ? "" : "~") + std::to_string(d.count()));
          // The pause takes no answer from the script, since no wake-up can cut it; consuming one
          // here would shift every later answer.
          if (!acordavel) return false;
          if (respostas.empty()) {
            // The stop is requested from inside the wait, so the loop has to notice it on return
            // and leave without another pass, which would show up as an extra "P".
            parar.request_stop();
            return false;
          }
          bool a = respostas.front();
          respostas.pop_front();
          return a;
        });
    EXPECT_EQ(visto, c.esperado);
  }
}

TEST(TarefaGagenda, DespertarSoContaUmaVez) {
  for (int i = 0; i < 10; ++i) gaPassadaAcordar();
  // The wake-up is already pending, so this returns at once despite the 15 minutes. The zero wait
  // on the next line then finds nothing, which shows that the ten calls left one mark and not ten.
  EXPECT_TRUE(gaEsperarDeVerdade(15min, true, {})) << "dez despertares pendentes são um";
  EXPECT_FALSE(gaEsperarDeVerdade(0ms, true, {}));
  // a wake-up during the pause stays for the next wait
  gaPassadaAcordar();
  EXPECT_FALSE(gaEsperarDeVerdade(0ms, false, {}));
  EXPECT_TRUE(gaEsperarDeVerdade(15min, true, {}));
  // a wake-up from another thread cuts a long wait; so does the task's stop
  std::atomic<bool> acordou{false};
  // No handshake with the thread is needed: if the wake-up comes before the wait begins it stays
  // pending, and the wait still returns true.
  std::jthread t([&] { acordou = gaEsperarDeVerdade(15min, true, {}); });
  gaPassadaAcordar();
  t.join();
  EXPECT_TRUE(acordou);
  std::stop_source parar;
  // acordou is still true from the thread before, so the false expected below can only come from
  // this wait ending by its stop token.
  std::jthread t2([&] { acordou = gaEsperarDeVerdade(15min, true, parar.get_token()); });
  parar.request_stop();
  t2.join();
  EXPECT_FALSE(acordou);
}

struct TrocaGagenda : apoio::PastaDeDados {
  void SetUp() override {
    apoio::PastaDeDados::SetUp();
    ambiente.definir("XDG_CONFIG_HOME", pasta + "/config");
    ASSERT_TRUE(logAbrir(caminho("tavik.log")));
  }
  // The hooks and the network role are globals that outlive the test. pastaBase may hold a lambda
  // that captured this fixture, and a role left as "estacao" would change the passes of later
  // tests.
  void TearDown() override {
    logFechar();
    gancho::nuvemServidor = nullptr;
    gancho::pastaBase = nullptr;
    {
      std::lock_guard g(redeTrava);
      redeCfg.papel.clear();
    }
    apoio::PastaDeDados::TearDown();
  }
  // Writes a binding with a stored token to gagenda.json, the file whose presence the tests check
  // afterwards.
  void guardarLigacao() {
    gaConfig c;
    c.profs["p1"].token = "1//guardado";
    c.profs["p1"].cal = "c1";
    ASSERT_TRUE(gaGravar(pasta, c));
  }
};

TEST_F(TrocaGagenda, TrocarDePastaCortaChamadasEEsqueceTudo) {
  apoio::Google g;
  ASSERT_TRUE(g.iniciar());
  g.config({{"redirectUri", gaRedirecao()}});
  std::string verif = gaSorteio(48);
  // The consent carries the challenge derived from verif, and the exchange below sends verif
  // itself, so both must come from the same draw.
  auto k = g.consentir("client_id=" + codificarURL(gaCliente().first) + "&code_challenge=" + gaDesafio(verif) +
                       "&code_challenge_method=S256&redirect_uri=" + codificarURL(gaRedirecao()) +
                       "&response_type=code&state=e");
  auto troca = gaTrocarCodigo({}, k.codigo, verif);
  ASSERT_TRUE(troca) << troca.error().msg;
  auto tok = gaAcesso({}, troca->refresh);
  ASSERT_TRUE(tok);
  guardarLigacao();
  {
    std::lock_guard t(gaPedidosTrava);
    gaPedidos["estado"] = {"p1", verif, pasta, "", relogio::agoraSistema() + 10min};
  }
  // Set to a non-zero value so that the reset to 0 can be seen after the switch.
  scPrimeiraFeita = 1;
  const uint64_t geracao = gaGeracao, geracaoPasta = gaGeracaoPasta;

  // Google holds the request; the switch must not wait for it
  ASSERT_TRUE(g.falhar({{"caminho", "/calendar/v3/calendars"}, {"atraso", 60000}, {"vezes", 1}}));
  std::optional<Resultado<std::string>> emVoo;
  std::jthread chamada([&] { emVoo = gaCriarCalendario(gaContexto(), *tok); });
  // The switch must wait until the request has reached the fake. Earlier, the thread might not
  // have called gaContexto() yet and would take the new context, which nothing cancels.
  ASSERT_TRUE(apoio::esperar([&] { return g.pedidos("/calendar/v3/calendars").size() == 1; }, 20s));
  gaAoTrocarPasta(pasta, true);
  // emVoo is written by the other thread, so it is read only after this join.
  chamada.join();
  ASSERT_TRUE(emVoo.has_value());
  ASSERT_FALSE(*emVoo);
  // A refusal by the server would be a gaErroHTTP; its absence shows the call ended on this side,
  // without an HTTP answer.
  EXPECT_EQ(erroComo<gaErroHTTP>(emVoo->error()), nullptr) << "cortada aqui, não recusada pelo Google";

  EXPECT_EQ(gaGeracao, geracao + 1);
  EXPECT_EQ(gaGeracaoPasta, geracaoPasta + 1);
  EXPECT_EQ(scPrimeiraFeita, 0);
  EXPECT_FALSE(existe("gagenda.json"));
  {
    std::lock_guard t(gaPedidosTrava);
    EXPECT_TRUE(gaPedidos.empty());
  }
  EXPECT_FALSE(gaContexto().stop_requested()) << "um contexto novo para a próxima passada";
  // An access token still in memory would be returned without a request, so exactly one more call
  // to "/token" shows that it was dropped.
  size_t antes = g.pedidos("/token").size();
  ASSERT_TRUE(gaAcesso({}, troca->refresh));
  EXPECT_EQ(g.pedidos("/token").size(), antes + 1) << "o acesso guardado foi esquecido";

  // leaving a folder that was no account's keeps its file
  guardarLigacao();
  gaAoTrocarPasta(pasta, false);
  EXPECT_TRUE(existe("gagenda.json"));
}

TEST_F(TrocaGagenda, PanicoNaPassadaFicaNoRegistroEAProximaRoda) {
  gancho::pastaBase = [this] { return pasta; };
  gancho::nuvemServidor = [] { return std::string("http://127.0.0.1:9"); };
  // Makes the pass panic on purpose. gaVolta has to contain it, log it, file a report and return
  // an empty result, which by the wait rules above means the ordinary 15 minutes.
  ambiente.definir("TAVIK_TESTE_FALHA", "gagenda-passada-panico:erro");
  gaResultado r = gaVolta();
  EXPECT_FALSE(r.mais || r.esperar);
  std::string log = ler("tavik.log");
  EXPECT_NE(log.find("pânico em google agenda: falha injetada na passada da agenda"), std::string::npos) << log;
  EXPECT_NE(ler("Conta/relatorios.json").find("google agenda"), std::string::npos);
  ambiente.tirar("TAVIK_TESTE_FALHA");
  // the lock went with the panic: the next pass runs
  int vezes = 0;
  gaVolta([&] {
    // The replacement pass takes gaPassadaTrava itself, so the lock must be free when gaVolta
    // calls it.
    std::lock_guard g(gaPassadaTrava);
    ++vezes;
    return gaResultado{};
  });
  EXPECT_EQ(vezes, 1);
}

TEST_F(TrocaGagenda, EstacaoLargaAsLigacoesEApagaOAcesso) {
  const std::string eu = gaComputador();
  {
    std::lock_guard s(sincTrava);
    // The binding names this computer in "comp", which makes it one that the station's pass has to
    // let go of.
    std::string rec = json{{"id", "gagenda"}, {"porProf", {{"p1", {{"comp", eu}, {"cal", "c1"}, {"nome", "n"}}}}}}.dump();
    ASSERT_TRUE(aplicarMudancasDe(banco(), {{"config", "gagenda", rec}}, 1, "tavik"));
  }
  guardarLigacao();
  {
    std::lock_guard g(redeTrava);
    redeCfg.papel = "estacao";
  }
  gaResultado r = gaPassada();
  EXPECT_FALSE(r.mais || r.esperar);
  EXPECT_FALSE(existe("gagenda.json"));
  EXPECT_NE(ler("tavik.log").find("google agenda: este computador é uma estação da rede; o acesso guardado aqui foi apagado"),
            std::string::npos);
  // Only the ownership is cleared: "comp" becomes empty while "cal" stays, so the record still
  // says which calendar the professional uses.
  EXPECT_EQ(gaLerNaConfig("p1").comp, "");
  EXPECT_EQ(gaLerNaConfig("p1").cal, "c1");
  // nothing stored: nothing to do, no revision
  int64_t antes = rev();
  gaPassada();
  EXPECT_EQ(rev(), antes);
}

}  // namespace
