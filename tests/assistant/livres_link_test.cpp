// The assistant's free times agree with the booking link's: one table of fixtures (working hours,
// notice, horizon, blocked dates, an appointment of the day before past midnight) whose expected
// starts the page's generator is checked against too (app/src/servidor/agendar-livres.test.ts).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "assistant/tolvi_agenda.hpp"
#include "base/relogio.hpp"
#include "tests/apoio/rodar.hpp"

using nlohmann::json;

TEST(LivresDoLink, IguaisAosDaVitrine) {
  json tabela = json::parse(apoio::lerTudo(std::string(TAVIK_FONTES) + "/tests/assistant/livres_casos.json"));
  ASSERT_GE(tabela["casos"].size(), 5u);
  for (const auto& c : tabela["casos"]) {
    std::map<std::string, std::map<std::string, std::string>> colecoes;
    colecoes["config"]["equipe"] = tabela["equipe"].dump();
    colecoes["config"]["agendaLink"] = json{{"porProf", {{"a", c["link"]}}}}.dump();
    for (const auto& [id, a] : c["appts"].items()) colecoes["appts"][id] = a.dump();
    agVisao v = agVisaoDe(colecoes, std::nullopt);
    Valor link = *jsonExato::decodificar(c["link"].dump());
    Valor prof = *jsonExato::decodificar("\"a\"");
    agCfg conf = v.agConf(link);
    auto agora = lerRFC3339(c["agora"].get<std::string>());
    ASSERT_TRUE(agora);
    int64_t agoraMs = std::chrono::duration_cast<std::chrono::milliseconds>(agora->time_since_epoch()).count();
    std::string hoje = c["agora"].get<std::string>().substr(0, 10);
    double dur = c["link"].value("dur", 60);
    auto r = v.livres(&prof, conf, hoje, agAddDias(hoje, int(conf.ate)), dur, agoraMs);
    EXPECT_EQ(r, c["esperado"].get<std::vector<std::string>>()) << c["nome"];
  }
}
