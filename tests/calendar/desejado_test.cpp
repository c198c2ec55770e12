// What a professional's calendar must hold: the agenda copy, the window, the status and
// professional rules, start and end in the computer's zone, titles, the event id and the digest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/relogio.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_desejado.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
using nlohmann::json;

// The computer's zone for one test, put back afterwards.
struct Fuso {
  std::string antes;
  // Kept apart from the text because an unset TZ and an empty one are different things to the C
  // library.
  bool tinha;
  explicit Fuso(const char* tz) {
    const char* a = std::getenv("TZ");
    tinha = a != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (a) antes = a;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Fuso() {
    if (tinha) setenv("TZ", antes.c_str(), 1);
    else unsetenv("TZ");
    // Needed here as well, or the C library would go on using the test's zone.
    tzset();
  }
};

// 2025-03-04 10:00 in São Paulo.
relogio::Instante hoje() { return *lerRFC3339("2025-03-04T10:00:00-03:00"); }

// Builds the snapshot from collections of JSON texts by id. A null equipe leaves the team record
// out, while an empty array writes a record with an empty list.
gaFoto foto(const json& appts, const json& equipe = json(), const json& pacientes = json::object()) {
  std::map<std::string, Colecao> d;
  for (const auto& [id, a] : appts.items()) d["appts"][id] = a.dump();
  for (const auto& [id, p] : pacientes.items()) d["patients"][id] = p.dump();
  if (!equipe.is_null()) {
    json l = json::array();
    for (const auto& id : equipe) l.push_back({{"id", id}, {"nome", "x"}});
    d["config"]["equipe"] = json{{"id", "equipe"}, {"lista", l}}.dump();
  }
  return gaFotoDe(d, true);
}

// With today at 2025-03-04 the window runs from yesterday to 365 days ahead, 2026-03-04, both
// included. Key names match in any case. A known text field holding a number or an object drops
// the appointment, while other keys may hold anything. The cancelling and absence statuses drop a
// consultation, but the block marked "faltou" stays.
TEST(DesejadoGagenda, JanelaHoraEStatus) {
  Fuso f("America/Sao_Paulo");
  struct Caso {
    const char* nome;
    json appt;
    bool desejado;
    // Left empty where the row checks only whether the appointment is wanted.
    const char* inicio = "";
  } casos[] = {
      {"ontem", {{"date", "2025-03-03"}, {"time", "09:00"}}, true, "2025-03-03T09:00:00-03:00"},
      {"anteontem", {{"date", "2025-03-02"}, {"time", "09:00"}}, false},
      {"hoje + 365", {{"date", "2026-03-04"}, {"time", "09:00"}}, true},
      {"hoje + 366", {{"date", "2026-03-05"}, {"time", "09:00"}}, false},
      {"9:05", {{"date", "2025-03-05"}, {"time", "9:05"}}, true, "2025-03-05T09:05:00-03:00"},
      {"905", {{"date", "2025-03-05"}, {"time", "905"}}, false},
      {"hora em número", {{"date", "2025-03-05"}, {"time", 905}}, false},
      {"com segundos", {{"date", "2025-03-05"}, {"time", "09:05:00"}}, false},
      {"24h", {{"date", "2025-03-05"}, {"time", "24:00"}}, false},
      {"chaves em maiúsculas", {{"DATE", "2025-03-05"}, {"Time", "10:30"}}, true, "2025-03-05T10:30:00-03:00"},
      {"listas e objetos em outras chaves", {{"date", "2025-03-05"}, {"time", "10:30"}, {"hist", {{{"date", 1}}}}, {"x", {{"time", 2}}}}, true},
      {"objeto num campo de texto", {{"date", "2025-03-05"}, {"time", "10:30"}, {"prof", {{"id", "pr1"}}}}, false},
      {"outro texto em número", {{"date", "2025-03-05"}, {"time", "10:30"}, {"proc", 3}}, false},
      {"sem status", {{"date", "2025-03-05"}, {"time", "10:30"}, {"status", "agendado"}}, true},
      {"cancelado", {{"date", "2025-03-05"}, {"time", "10:30"}, {"status", "cancelado"}}, false},
      {"desm_pac", {{"date", "2025-03-05"}, {"time", "10:30"}, {"status", "desm_pac"}}, false},
      {"desm_dent", {{"date", "2025-03-05"}, {"time", "10:30"}, {"status", "desm_dent"}}, false},
      {"faltou", {{"date", "2025-03-05"}, {"time", "10:30"}, {"status", "faltou"}}, false},
      {"bloqueio faltou", {{"date", "2025-03-05"}, {"time", "10:30"}, {"status", "faltou"}, {"tipo", "bloqueio"}}, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto d = gaDesejado(foto({{"a1", c.appt}}), "c1", "pr1", "", hoje());
    // Stops the test on a mismatch, because at() below would throw for a missing id.
    ASSERT_EQ(d.contains("a1"), c.desejado);
    if (*c.inicio) {
      EXPECT_EQ(gaEvento(d.at("a1"))["start"]["dateTime"], c.inicio);
    }
  }
}

// Fractions are cut, so 45.9 gives 45 minutes. Zero, negative, null and non-numeric values fall
// back to 60. The sign is judged before the cut: 0.5 is positive, passes, becomes 0, and the event
// ends when it starts.
TEST(DesejadoGagenda, Duracoes) {
  Fuso f("America/Sao_Paulo");
  struct Caso {
    json dur;
    const char* fim;
  } casos[] = {{45, "09:45"},       {"45", "09:45"},  {45.9, "09:45"}, {json(), "10:00"}, {0, "10:00"},
               {-10, "10:00"},      {"abc", "10:00"}, {0.5, "09:00"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.dur.dump());
    json a = {{"date", "2025-03-05"}, {"time", "09:00"}, {"dur", c.dur}};
    auto d = gaDesejado(foto({{"a1", a}}), "c1", "pr1", "", hoje());
    ASSERT_TRUE(d.contains("a1"));
    EXPECT_EQ(gaEvento(d.at("a1"))["end"]["dateTime"], std::string("2025-03-05T") + c.fim + ":00-03:00");
  }
  // gaDur takes the raw JSON text of the value, so an absent key arrives as an empty text and a
  // null as "null".
  EXPECT_EQ(gaDur(""), 60) << "sem \"dur\"";
  EXPECT_EQ(gaDur("null"), 60);
  // The length is capped at ten years of 366 days, 5270400 minutes, which keeps the sum with the
  // start within range.
  EXPECT_EQ(gaDur("1e300"), 10LL * 366 * 24 * 60) << "um número enorme não estoura o fim";
}

TEST(DesejadoGagenda, ProfissionalEBloqueios) {
  Fuso f("America/Sao_Paulo");
  // Every appointment shares one valid date and time, so only the professional and the type decide
  // who gets it.
  auto a = [](json extra) {
    json x = {{"date", "2025-03-05"}, {"time", "09:00"}};
    x.update(extra);
    return x;
  };
  json appts = {{"b*", a({{"tipo", "bloqueio"}, {"prof", "*"}})},
                {"c*", a({{"prof", "*"}})},
                {"p2", a({{"prof", "pr2"}})},
                {"p3", a({{"prof", "pr3"}})},
                {"p9", a({{"prof", "pr9"}})},
                {"vazio", a({{"prof", ""}})},
                {"semProf", a(json::object())},
                {"b3", a({{"tipo", "bloqueio"}, {"prof", "pr3"}})}};
  // The map is ordered by id, so the expected lists must be written in that order.
  auto ids = [](const std::map<std::string, gaItem>& m) {
    std::vector<std::string> r;
    for (const auto& [k, _] : m) r.push_back(k);
    return r;
  };
  // The first of the team, pr2, also receives what has no professional, an empty one or one
  // outside the team, such as pr9. The consultation with "*" goes to nobody: the star means
  // everyone only on a block.
  gaFoto comEquipe = foto(appts, json{"pr2", "pr3"});
  EXPECT_EQ(ids(gaDesejado(comEquipe, "c1", "pr2", "", hoje())),
            (std::vector<std::string>{"b*", "p2", "p9", "semProf", "vazio"}));
  EXPECT_EQ(ids(gaDesejado(comEquipe, "c1", "pr3", "", hoje())), (std::vector<std::string>{"b*", "b3", "p3"}));
  // With an empty team pr1 takes everything, even what names pr2 or pr3, and pr2 is left with the
  // shared block although p2 names it.
  gaFoto semEquipe = foto(appts, json::array());
  EXPECT_EQ(ids(gaDesejado(semEquipe, "c1", "pr1", "", hoje())),
            (std::vector<std::string>{"b*", "b3", "p2", "p3", "p9", "semProf", "vazio"}));
  EXPECT_TRUE(gaDesejado(semEquipe, "c1", "pr2", "", hoje()).size() == 1) << "só o bloqueio de todos";
}

TEST(DesejadoGagenda, Titulos) {
  Fuso f("America/Sao_Paulo");
  struct Caso {
    // "nome" allows the patient's first name and the procedure, "proc" the procedure alone, and
    // empty neither. A block shows its own title only under "nome"; otherwise it reads "Ocupado".
    const char* detalhe;
    json appt;
    const char* titulo;
  } casos[] = {
      {"nome", {{"pid", "z"}, {"proc", " Limpeza "}}, "Zuv · Limpeza (Tavik)"},
      {"nome", {{"pid", "z"}}, "Zuv (Tavik)"},
      {"nome", {{"proc", "Limpeza"}}, "Limpeza (Tavik)"},
      {"nome", json::object(), "Consulta (Tavik)"},
      {"proc", {{"pid", "z"}, {"proc", "Limpeza"}}, "Limpeza (Tavik)"},
      {"proc", {{"proc", "  "}}, "Consulta (Tavik)"},
      {"", {{"pid", "z"}, {"proc", "Limpeza"}}, "Consulta (Tavik)"},
      {"nome", {{"tipo", "bloqueio"}, {"titulo", " Congresso "}}, "Congresso (Tavik)"},
      {"nome", {{"tipo", "bloqueio"}}, "Ocupado (Tavik)"},
      {"proc", {{"tipo", "bloqueio"}, {"titulo", "Congresso"}}, "Ocupado (Tavik)"},
  };
  // Extra spaces and further names are there to be dropped: only "Zuv" may reach the title.
  json pacientes = {{"z", {{"nome", "  Zuv Zude Zavid "}}}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.detalhe) + " " + c.appt.dump());
    json a = {{"date", "2025-03-05"}, {"time", "09:00"}};
    a.update(c.appt);
    auto d = gaDesejado(foto({{"a1", a}}, json(), pacientes), "c1", "pr1", c.detalhe, hoje());
    ASSERT_TRUE(d.contains("a1"));
    EXPECT_EQ(gaEvento(d.at("a1"))["summary"], c.titulo);
  }
  std::map<std::string, Colecao> d;
  d["patients"]["z"] = R"({"nome":"Zuv"})";
  EXPECT_TRUE(gaFotoDe(d, false).nomes.empty()) << "nomes só quando pedidos";
}

TEST(DesejadoGagenda, CorpoIdentificadorEResumo) {
  Fuso f("America/Sao_Paulo");
  json a = {{"date", "2025-03-05"}, {"time", "09:30"}, {"dur", 30}, {"proc", "Limpeza"}};
  auto d = gaDesejado(foto({{"a1", a}}), "c1", "pr1", "proc", hoje());
  // Refers into d, so d must outlive it.
  const gaItem& it = d.at("a1");
  const json corpo = json::parse(R"j({"summary": "Limpeza (Tavik)", "status": "confirmed", "transparency": "opaque",
    "start": {"dateTime": "2025-03-05T09:30:00-03:00"}, "end": {"dateTime": "2025-03-05T10:00:00-03:00"},
    "reminders": {"useDefault": false},
    "extendedProperties": {"private": {"tavik": "1", "kAppt": "a1"}}})j");
  // Compares the whole body, so a key added to the event fails here too.
  EXPECT_EQ(gaEvento(it), corpo);
  // The digest covers the title, start and end as they appear in the event, joined by "|".
  EXPECT_EQ(it.h, gaResumo("Limpeza (Tavik)|2025-03-05T09:30:00-03:00|2025-03-05T10:00:00-03:00"));
  EXPECT_EQ(it.data, "2025-03-05");
  // A fixed value, so a change in how ids are derived shows even if it is consistent with itself.
  // The same appointment must go on giving the same id.
  EXPECT_EQ(gaIDEvento("c1", "pr1", "a1"), "kfn1mj92to3db2voh0tdmbn6rm8");
  // Python's own base32hex of the digest
  for (auto [c, p, x] : {std::tuple{"c1", "pr1", "a1"}, {"conta-ç", "pr2", "a1"}, {"c1", "pr1", "a2"}}) {
    // An independent calculation: SHA-256 of the three parts joined by "|", its first 16 bytes in
    // lowercase base32hex without padding, after a "k". The "ç" makes sure the UTF-8 bytes are
    // what is hashed.
    auto py = apoio::rodar({apoio::python3(), "-c",
                            "import base64,hashlib,sys; print('k'+base64.b32hexencode(hashlib.sha256("
                            "sys.argv[1].encode()).digest()[:16]).decode().lower().rstrip('='))",
                            std::string(c) + "|" + p + "|" + x});
    EXPECT_EQ(py.texto, gaIDEvento(c, p, x) + "\n");
    // 16 bytes are 128 bits, which take 26 characters of 5 bits; the leading "k" makes 27.
    EXPECT_EQ(gaIDEvento(c, p, x).size(), 27u);
  }
  EXPECT_NE(gaIDEvento("c1", "pr1", "a2"), gaIDEvento("c1", "pr1", "a1"));
  // a change between kept statuses changes nothing; the title option changes the digest
  json b = a;
  // a has no status at all, so this also shows that a missing status and a kept one give the same
  // digest.
  b["status"] = "confirmado";
  EXPECT_EQ(gaDesejado(foto({{"a1", b}}), "c1", "pr1", "proc", hoje()).at("a1").h, it.h);
  // Without the option the title goes from "Limpeza (Tavik)" to "Consulta (Tavik)", and the title
  // is part of the digest.
  EXPECT_NE(gaDesejado(foto({{"a1", a}}), "c1", "pr1", "", hoje()).at("a1").h, it.h);
}

TEST(DesejadoGagenda, FusoZeroUsaZ) {
  Fuso f("UTC");
  json a = {{"date", "2025-03-05"}, {"time", "09:30"}};
  auto d = gaDesejado(foto({{"a1", a}}), "c1", "pr1", "", hoje());
  // The event writes a zero offset as "Z", unlike textoRFC3339 for local time, which gives
  // "+00:00" for Lisbon in winter.
  EXPECT_EQ(gaEvento(d.at("a1"))["start"]["dateTime"], "2025-03-05T09:30:00Z");
}
}  // namespace
