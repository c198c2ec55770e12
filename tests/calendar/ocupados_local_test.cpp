// The busy pass of a professional this computer serves, against the Google fake and the real data
// store: the entry written with its account tag, the hourly refresh, the pacing of wake-ups, a
// binding moved away, a missing free/busy grant and a station.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_ocupados.hpp"
#include "calendar/gagenda_rotas.hpp"
#include "calendar/gagenda_tarefa.hpp"
#include "plataforma/abrir.hpp"
#include "network/rede.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/apoio/google.hpp"
#include "tests/calendar/apoio_rotas.hpp"
#include "tests/data/apoio_dados.hpp"

namespace {
using nlohmann::json;
using namespace std::chrono_literals;

// The clock is the member agora: relogio::definir gets a lambda that reads it, so a test moves
// time with agora += and nothing sleeps. The sign-in runs before that clock is set, and the
// request list is emptied last, so perguntas() starts at zero.
struct OcupadosLocal : apoio::PastaDeDados {
  apoio::Google g;
  Roteador rot;
  relogio::Instante agora = *lerRFC3339("2031-03-10T10:00:00-03:00");

  void SetUp() override {
    apoio::PastaDeDados::SetUp();
    ambiente.definir("XDG_CONFIG_HOME", pasta + "/config");
    ambiente.definir("TZ", "America/Sao_Paulo");
    ::tzset();
    ASSERT_TRUE(logAbrir(caminho("tavik.log")));
    ASSERT_TRUE(g.iniciar());
    g.config({{"redirectUri", gaRedirecao()}, {"email", "Dentista@Exemplo.com"}});
    gagendaRotas(rot);
    gaAbrirEndereco = [](const std::string&) -> Resultado<void> { return {}; };
    gaEsquecerAcessos();
    // Pacing outlives a test, and each test starts at the same instant, so it is forgotten before
    // and after; otherwise the 60 s limit could skip the first forced pass of the next test.
    gaOcupEsquecer();
    ligar("pr1");
    relogio::definir([this] { return agora; });
    // tomorrow 14:00-15:30 in Sao Paulo
    g.config({{"ocupados", json::array({{{"start", "2031-03-11T17:00:00Z"}, {"end", "2031-03-11T18:30:00Z"}}})}});
    g.esquecerPedidos();
  }
  void TearDown() override {
    gaAbrirEndereco = abrirURL;
    gaEsquecerAcessos();
    gaOcupEsquecer();
    logFechar();
    apoio::PastaDeDados::TearDown();
    ::tzset();
  }
  std::string caminho(const std::string& nome) { return pasta + "/" + nome; }
  Resposta chamar(const std::string& metodo, const std::string& alvo, const std::string& corpo = "") {
    return apoio::chamarRota(rot, metodo, alvo, corpo);
  }
  void ligar(const std::string& prof) { apoio::ligarNoGoogle(rot, g, prof); }
  // Reads the record under the store's lock. A store without it gives a null json, which is_null()
  // tells apart from a record whose porProf is empty.
  json registro() {
    auto b = bancoAberto();
    std::lock_guard t(b->trava);
    EXPECT_TRUE(bancoCarregar(*b));
    auto& c = b->colecoes["config"];
    auto it = c.find("gagendaOcupado");
    return it == c.end() ? json() : json::parse(it->second);
  }
  // Replaces the whole binding record, so pr1 is the single professional bound afterwards.
  void ligacao(const json& e) {
    std::lock_guard s(sincTrava);
    ASSERT_TRUE(aplicarMudancasLocaisTravadoDe(*bancoAberto(),
                                               {{"config", "gagenda", json{{"id", "gagenda"}, {"porProf", {{"pr1", e}}}}.dump()}},
                                               relogio::milis(), "tavik"));
  }
  size_t perguntas() { return g.pedidos("/calendar/v3/freeBusy").size(); }
};

TEST_F(OcupadosLocal, GravaComAContaRenovaPorHoraERespeitaORitmo) {
  gaOcupVolta(true);
  ASSERT_EQ(perguntas(), 1u);
  const json ivs = json::array({json::array({"2031-03-11T14:00", "2031-03-11T15:30"})});
  // em is the instant of the query in UTC (10:00 at -03 is 13:00Z), and de to ate spans 60 days
  // from today. The fake reports the address with capitals, yet g equals the tag of the lower-case
  // form.
  EXPECT_EQ(registro(), (json{{"id", "gagendaOcupado"},
                              {"porProf", {{"pr1", {{"em", "2031-03-10T13:00:00Z"}, {"de", "2031-03-10"},
                                                    {"ate", "2031-05-09"}, {"ivs", ivs},
                                                    {"g", gaResumo("dentista@exemplo.com")}}}}}}));
  auto ps = g.pedidos("/calendar/v3/freeBusy");
  // The range starts at local midnight, not at the current time: 00:00 at -03 is 03:00Z.
  EXPECT_EQ(json::parse(ps[0]["corpo"].get<std::string>())["timeMin"], "2031-03-10T03:00:00Z");

  // a second wake-up within 60 s asks nothing; a normal pass has its own clock
  agora += 30s;
  gaOcupVolta(true);
  EXPECT_EQ(perguntas(), 1u);
  gaOcupVolta(false);
  EXPECT_EQ(perguntas(), 2u);

  // the same intervals 20 minutes later: no new "em"
  agora += 20min;
  gaOcupVolta(false);
  EXPECT_EQ(perguntas(), 3u);
  EXPECT_EQ(registro()["porProf"]["pr1"]["em"], "2031-03-10T13:00:00Z");
  // 61 minutes after "em": written again
  agora += 41min;
  gaOcupVolta(false);
  // 30 s, 20 min and 41 min after 10:00:00 the clock reads 11:01:30 local, hence 14:01:30Z.
  EXPECT_EQ(registro()["porProf"]["pr1"]["em"], "2031-03-10T14:01:30Z");
}

TEST_F(OcupadosLocal, LigacaoDeOutroComputadorNadaGrava) {
  ligacao({{"comp", "outro-computador"}, {"gconta", gaResumo("dentista@exemplo.com")}});
  gaOcupVolta(true);
  // The question still goes out: a foreign binding stops the storing of the answer, not the
  // asking.
  EXPECT_EQ(perguntas(), 1u);
  EXPECT_TRUE(registro().is_null());
  // another Google account in the binding: not overwritten either
  ligacao({{"comp", gaComputador()}, {"gconta", gaResumo("outra@exemplo.com")}});
  // The clock has not moved, so without this the 60 s limit would skip the query and the account
  // check would not be reached.
  gaOcupEsquecer();
  gaOcupVolta(true);
  EXPECT_TRUE(registro().is_null());
}

TEST_F(OcupadosLocal, SemPermissaoDesligaOcupETira) {
  gaOcupVolta(true);
  ASSERT_FALSE(registro()["porProf"].empty());
  ASSERT_TRUE(g.recusar("/calendar/v3/freeBusy", 403, "insufficientPermissions", "Insufficient Permission"));
  // Past the 60 s limit, so this forced pass does meet the refusal.
  agora += 61s;
  gaOcupVolta(true);
  EXPECT_EQ(registro()["porProf"], json::object());
  EXPECT_FALSE(gaLer(pastaDados()).profs["pr1"].ocup);
  // from then on Google is not asked and the entry stays away
  const size_t antes = perguntas();
  // Ten minutes clear both the 60 s wait of forced passes and the 290 s wait of normal ones, so
  // the silence comes from ocup being off.
  agora += 10min;
  gaOcupVolta(false);
  gaOcupVolta(true);
  EXPECT_EQ(perguntas(), antes);
}

TEST_F(OcupadosLocal, EstacaoNaoPergunta) {
  {
    std::lock_guard t(redeTrava);
    redeCfg.papel = "estacao";
  }
  gaOcupVolta(true);
  {
    // The role is a process-wide setting; it is put back before the checks so that later tests do
    // not run as a station.
    std::lock_guard t(redeTrava);
    redeCfg.papel = "";
  }
  EXPECT_EQ(perguntas(), 0u);
  EXPECT_TRUE(registro().is_null());
}
}  // namespace
