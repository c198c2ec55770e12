// The agenda view and the free-time generator: the page's conversion rules (checked against node,
// the page's own engine) and the edge cases of free times as one table of fixtures, run in the
// clinic's zone and in a zone with daylight saving.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>
#include <optional>

#include "assistant/tolvi_agenda.hpp"
#include "base/relogio.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/hora_local.hpp"
#include "tests/apoio/rodar.hpp"

using nlohmann::json;

namespace {
Valor valor(const std::string& j) { return *jsonExato::decodificar(j); }

// The zone of the process for one test, put back after.
struct Fuso {
  std::optional<apoio::Variaveis> v;
  explicit Fuso(const std::string& zona) {
    v.emplace().definir("TZ", zona);
    ::tzset();
  }
  ~Fuso() {
    v.reset();
    ::tzset();
  }
};

using Colecoes = std::map<std::string, std::map<std::string, std::string>>;
}  // namespace

TEST(TolviAgenda, ConversoesComoAsDaPagina) {
  struct Num {
    const char* texto;
    double esperado;  // NaN: NaN
  } numeros[] = {
      {"0x1F", 31}, {" 12 ", 12}, {"", 0}, {"12abc", NAN}, {"Infinity", INFINITY}, {"+Infinity", INFINITY},
      {"-Infinity", -INFINITY}, {"0b101", 5}, {"0o17", 15}, {"0x", NAN}, {"-0x1F", NAN}, {".5", 0.5},
      {"5.", 5}, {"1e3", 1000}, {"1e400", INFINITY}, {"1_000", NAN}, {"0xZ", NAN}, {"\t-3.25e-2\n", -0.0325},
  };
  for (const auto& c : numeros) {
    double x = jsNumTexto(c.texto);
    if (std::isnan(c.esperado))
      EXPECT_TRUE(std::isnan(x)) << c.texto;
    else
      EXPECT_EQ(x, c.esperado) << c.texto;
  }
  struct Texto {
    const char* json;
    const char* texto;
  } textos[] = {
      {"60", "60"},         {"1.5", "1.5"},       {"0.00001", "1e-05"},     {"1234567.5", "1.2345675e+06"},
      {"1e21", "1e+21"},    {"-0", "0"},          {"null", "null"},         {"true", "true"},
      {"[1,null,\"a\"]", "1,,a"}, {"{}", "[object Object]"}, {"\"9:30\"", "9:30"},
  };
  for (const auto& c : textos) {
    Valor v = valor(c.json);
    EXPECT_EQ(jsTexto(&v), c.texto) << c.json;
  }
  EXPECT_EQ(jsTexto(nullptr), "null");
  EXPECT_EQ(jsTextoNum(NAN), "NaN");
  EXPECT_EQ(jsTextoNum(-INFINITY), "-Inf");

  // what node, the page's engine, says of a generated table, where the two forms coincide
  std::vector<std::string> entradas = {"0x1F", " 12 ", "", "12abc", "Infinity", "-Infinity", "0b101", "0o17",
                                       ".5", "5.", "1e3", "-7", "+7", "1_000", "0x", "1e400", "3.25e-2", "007"};
  std::vector<double> numerosNode = {0, 1, -1, 60, 540, 123456789, 9007199254740992, 1e20, 0.5, 1.5, -2.25,
                                     0.1, 0.001, 0.0001, 123456.75, 99999.5, 1.0 / 3, 2.0 / 3, 0.1 + 0.2};
  json pedido = {{"t", entradas}, {"n", numerosNode}};
  auto saida = apoio::rodar({"node", "-e",
                             "const p = " + pedido.dump() +
                                 "; console.log(JSON.stringify({n: p.t.map(t => String(Number(t))), "
                                 "s: p.n.map(x => String(x))}))"});
  ASSERT_EQ(saida.status, 0);
  json node = json::parse(saida.texto);
  for (size_t i = 0; i < entradas.size(); ++i) {
    std::string nosso = jsTextoNum(jsNumTexto(entradas[i]));
    std::string deles = node["n"][i];
    if (deles == "Infinity") deles = "+Inf";
    if (deles == "-Infinity") deles = "-Inf";
    EXPECT_EQ(nosso, deles) << "Number(\"" << entradas[i] << "\")";
  }
  for (size_t i = 0; i < numerosNode.size(); ++i) EXPECT_EQ(jsTextoNum(numerosNode[i]), node["s"][i]) << numerosNode[i];

  Valor a = valor("\"9:5\""), b = valor("\"9\""), c = valor("540"), d = valor("\"09:00\"");
  EXPECT_EQ(agToMin(&a), 545);
  EXPECT_TRUE(std::isnan(agToMin(&b)));
  EXPECT_EQ(agToMin(nullptr), 0);
  EXPECT_TRUE(std::isnan(agToMin(&c))) << "a number has no colon";
  EXPECT_EQ(agToMin(&d), 540);
  EXPECT_EQ(agFromMin(65), "01:05");
  EXPECT_EQ(agFromMin(1500), "25:00");
  EXPECT_EQ(agAddDias("2026-03-00", 0), "2026-02-28");
  EXPECT_EQ(agAddDias("2026-00-31", 1), "2026-01-01");
  EXPECT_EQ(agAddDias("2024-02-28", 1), "2024-02-29");
  EXPECT_EQ(agDiaSemana("2026-03-02"), 1);

  Valor um = valor("1"), umTexto = valor("\"1\""), nulo = valor("null"), lista = valor("[]");
  EXPECT_TRUE(estritoIgual(&um, &um));
  EXPECT_FALSE(estritoIgual(&um, &umTexto));
  EXPECT_TRUE(estritoIgual(nullptr, &nulo));
  EXPECT_FALSE(estritoIgual(&lista, &lista));
}

TEST(TolviAgenda, MeiaNoiteQueOHorarioDeVeraoPulaComecaNoPrimeiroMinuto) {
  Fuso f("America/Sao_Paulo");
  // 2018-11-04 began at 01:00 in São Paulo, as the page's Date has it
  std::tm t{};
  t.tm_year = 118, t.tm_mon = 10, t.tm_mday = 4, t.tm_hour = 1;
  EXPECT_EQ(agParse("2018-11-04"),
            std::chrono::duration_cast<std::chrono::milliseconds>(apoio::instanteLocal(t).time_since_epoch()).count());
  agVisao v = agVisaoDe({}, std::nullopt);
  Valor agenda = valor(R"({"dias": {"0": [["00:00", "02:00"]]}, "antec": 0})");
  auto r = v.livres(nullptr, v.agConf(agenda), "2018-11-04", "2018-11-04", 60, 0);
  EXPECT_EQ(r, (std::vector<std::string>{"2018-11-04T00:00", "2018-11-04T01:00"}));
  EXPECT_TRUE(v.livres(nullptr, v.agConf(agenda), "2018-11-04", "2018-11-04", 0, 0).empty()) << "a step of 0";
}

TEST(TolviAgenda, HorariosLivres) {
  for (const char* zona : {"America/Sao_Paulo", "America/New_York"}) {
    Fuso f(zona);
    const int64_t domingo = agParse("2026-03-01");  // the Monday after is 2026-03-02
    auto ha = [&](int minutos) {
      return textoRFC3339(relogio::Instante(std::chrono::milliseconds(domingo + 86400000 + 8 * 3600000)) -
                              std::chrono::minutes(minutos),
                          true);
    };
    const std::string equipe = R"({"lista": [{"id": "a", "nome": "Ana"}, {"id": "b", "nome": "Bia"}]})";
    const std::string manha = R"({"dias": {"1": [["09:00", "12:00"]]}})";
    const std::string manhaJa = R"({"antec": 0, "dias": {"1": [["09:00", "12:00"]]}})";  // asked at 08:00
    struct Caso {
      const char* nome;
      Colecoes dados;
      std::string prof;  // JSON; empty: none
      std::string agenda;
      double passo;
      int64_t agora;
      std::vector<std::string> esperado;  // times of Monday 2026-03-02
    } casos[] = {
        {"sem equipe: pr1, e toda consulta choca",
         {{"config", {{"perfil", R"({"nome": "Sorriso"})"}}},
          {"appts", {{"x", R"({"id": "x", "date": "2026-03-02", "time": "09:00", "prof": "outro"})"}}}},
         "\"pr1\"", manha, 60, domingo, {"10:00", "11:00"}},
        {"expediente padrão", {}, "", "{}", 60, domingo,
         {"08:00", "09:00", "10:00", "11:00", "14:00", "15:00", "16:00", "17:00"}},
        {"09:00 a 12:00 de 60", {}, "", manha, 60, domingo, {"09:00", "10:00", "11:00"}},
        {"09:00 a 12:30 de 60", {}, "", R"({"dias": {"1": [["09:00", "12:30"]]}})", 60, domingo,
         {"09:00", "10:00", "11:00"}},
        {"local que existe", {{"config", {{"locais", R"({"lista": [{"id": "l1"}]})"}}}}, "",
         R"({"loc": "l1", "dias": {"1": [["08:00", "09:00", "l1"], ["10:00", "11:00", "l2"], ["12:00", "13:00"]]}})",
         60, domingo, {"08:00"}},
        {"local que não existe", {{"config", {{"locais", R"({"lista": [{"id": "l1"}]})"}}}}, "",
         R"({"loc": "l9", "dias": {"1": [["08:00", "09:00", "l9"]]}})", 60, domingo, {}},
        {"antecedência padrão de 2 h", {}, "", "{}", 60, domingo + 86400000 + 7 * 3600000 + 1800000,
         {"10:00", "11:00", "14:00", "15:00", "16:00", "17:00"}},
        {"antecedência 0", {}, "", R"({"antec": 0, "dias": {"1": [["07:00", "09:00"]]}})", 60,
         domingo + 86400000 + 7 * 3600000, {"07:00", "08:00"}},
        {"23:30 da véspera por 60 min", {{"appts", {{"v", R"({"id": "v", "date": "2026-03-01", "time": "23:30", "dur": 60})"}}}},
         "", R"({"dias": {"1": [["00:00", "01:00"]]}})", 30, domingo, {"00:30"}},
        {"desmarcada libera, falta segura",
         {{"appts", {{"d", R"({"id": "d", "date": "2026-03-02", "time": "09:00", "status": "desm_pac"})"},
                     {"f", R"({"id": "f", "date": "2026-03-02", "time": "10:00", "status": "faltou"})"}}}},
         "", manha, 60, domingo, {"09:00", "11:00"}},
        {"bloqueio de todos e de uma profissional (b)",
         {{"config", {{"equipe", equipe}}},
          {"appts", {{"t", R"({"id": "t", "date": "2026-03-02", "time": "09:00", "tipo": "bloqueio", "prof": "*"})"},
                     {"p", R"({"id": "p", "date": "2026-03-02", "time": "10:00", "tipo": "bloqueio", "prof": "a"})"}}}},
         "\"b\"", manha, 60, domingo, {"10:00", "11:00"}},
        {"bloqueio de todos e de uma profissional (a)",
         {{"config", {{"equipe", equipe}}},
          {"appts", {{"t", R"({"id": "t", "date": "2026-03-02", "time": "09:00", "tipo": "bloqueio", "prof": "*"})"},
                     {"p", R"({"id": "p", "date": "2026-03-02", "time": "10:00", "tipo": "bloqueio", "prof": "a"})"}}}},
         "\"a\"", manha, 60, domingo, {"11:00"}},
        {"Google lido há 74 min",
         {{"config", {{"equipe", equipe}, {"gagenda", R"({"porProf": {"a": {"comp": true, "gconta": "g1"}}})"},
                      {"gagendaOcupado", R"({"porProf": {"a": {"em": ")" + ha(74) + R"(", "g": "g1", "ivs": [["2026-03-02T10:00", "2026-03-02T11:00"]]}}})"}}}},
         "\"a\"", manhaJa, 60, domingo + 86400000 + 8 * 3600000, {"09:00", "11:00"}},
        {"Google lido há 75 min",
         {{"config", {{"equipe", equipe}, {"gagenda", R"({"porProf": {"a": {"comp": true}}})"},
                      {"gagendaOcupado", R"({"porProf": {"a": {"em": ")" + ha(75) + R"(", "ivs": []}}})"}}}},
         "\"a\"", manhaJa, 60, domingo + 86400000 + 8 * 3600000, {}},
        {"sem Google não perde horários", {{"config", {{"equipe", equipe}}}}, "\"b\"", manhaJa, 60,
         domingo + 86400000 + 8 * 3600000, {"09:00", "10:00", "11:00"}},
        {"ocupado de outra conta Google",
         {{"config", {{"equipe", equipe}, {"gagenda", R"({"porProf": {"a": {"comp": true, "gconta": "g1"}}})"},
                      {"gagendaOcupado", R"({"porProf": {"a": {"em": ")" + ha(1) + R"(", "g": "g2", "ivs": []}}})"}}}},
         "\"a\"", manhaJa, 60, domingo + 86400000 + 8 * 3600000, {}},
    };
    for (const auto& c : casos) {
      agVisao v = agVisaoDe(c.dados, std::set<std::string>{"2026-03-01", "2026-03-02"});
      Valor prof = c.prof.empty() ? Valor() : valor(c.prof);
      Valor agenda = valor(c.agenda);
      auto r = v.livres(c.prof.empty() ? nullptr : &prof, v.agConf(agenda), "2026-03-02", "2026-03-02", c.passo, c.agora);
      std::vector<std::string> esperado;
      for (const auto& h : c.esperado) esperado.push_back("2026-03-02T" + h);
      EXPECT_EQ(r, esperado) << zona << ": " << c.nome;
    }
  }
}

TEST(TolviAgenda, LeituraDaAgendaEDoGoogle) {
  Fuso f("America/Sao_Paulo");
  agVisao v = agVisaoDe(
      {{"config",
        {{"perfil", R"({"nome": 7})"},
         {"gagenda", R"({"porProf": {"a": {"comp": 1}}})"},
         {"gagendaOcupado",
          R"({"porProf": {"a": {"ivs": [["2026-03-02T22:00", "2026-03-03T01:00"], ["2026-03-02T12:00", "2026-03-02T11:00"],
              ["2026-03-02T13:00:00Z", "2026-03-02T14:30-03:00"], "x", [1, 2]]}}})"}}},
       {"appts",
        {{"a1", R"({"id": "a1", "date": "2026-03-02", "time": "9:30", "dur": "0"})"},
         {"a2", R"({"id": "a2", "date": 20260302})"},
         {"a3", R"({"id": "a3", "date": "2026-03-05"})"},
         {"a4", R"({"id": "a4", "x": {"date": "2026-03-02"}, "date": "2026-03-09"})"},
         {"a5", R"({"\u0064ate": "2026-03-02", "id": "a5", "time": "10:00"})"}}}},
      std::set<std::string>{"2026-03-02"});
  ASSERT_EQ(v.profs.size(), 1u);
  EXPECT_EQ(jsonExato::escrever(v.profs[0]), R"({"id":"pr1","nome":"7"})");
  ASSERT_EQ(v.appts.size(), 1u) << "only the dates asked, and only text dates";
  ASSERT_EQ(v.appts["2026-03-02"].size(), 2u) << "a nested date does not count; an escaped name does";
  EXPECT_EQ(v.appts["2026-03-02"][0].chave, "a1");
  EXPECT_EQ(v.appts["2026-03-02"][0].inicio, 570);
  EXPECT_EQ(v.appts["2026-03-02"][0].duracao, 60);
  EXPECT_EQ(v.appts["2026-03-02"][1].chave, "a5");

  Valor a = valor("\"a\"");
  auto seg = v.gaOcupDe(&a, "2026-03-02"), ter = v.gaOcupDe(&a, "2026-03-03");
  ASSERT_EQ(seg.size(), 2u);
  EXPECT_EQ(seg[0].s, 1320);
  EXPECT_EQ(seg[0].e, 1440);
  EXPECT_EQ(seg[1].s, 600) << "13:00 UTC is 10:00 here";
  EXPECT_EQ(seg[1].e, 870);
  ASSERT_EQ(ter.size(), 1u);
  EXPECT_EQ(ter[0].s, 0);
  EXPECT_EQ(ter[0].e, 60);
  EXPECT_TRUE(v.agOcupado(&a, "2026-03-03", std::nullopt, 30, 90));
  EXPECT_FALSE(v.agOcupado(&a, "2026-03-03", std::nullopt, 60, 120));

  Valor ate90 = valor(R"({"ate": 90})"), ate0 = valor(R"({"ate": "0"})"), nada = valor("{}"),
        semDias = valor(R"({"dias": "sim"})");
  EXPECT_EQ(v.agConf(ate90).ate, 60);
  EXPECT_EQ(v.agConf(ate0).ate, 30);
  EXPECT_EQ(v.agConf(nada).antec, 2);
  for (const auto& d : v.agConf(semDias).dias) EXPECT_TRUE(d.empty());
  agCfg cfg = v.agConf(nada);
  EXPECT_TRUE(v.noExpediente(cfg, "2026-03-02", 8 * 60 + 15, 60));
  EXPECT_FALSE(v.noExpediente(cfg, "2026-03-02", 11 * 60 + 30, 60));
}
