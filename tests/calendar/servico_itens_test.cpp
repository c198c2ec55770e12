// The service-mode item list and its version, checked against python3's own computation
// (hashlib, zoneinfo) of the same agenda, plus the duration rule and the window's zone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/relogio.hpp"
#include "calendar/gagenda_desejado.hpp"
#include "calendar/gagenda_fuso.hpp"
#include "calendar/gagenda_servico_itens.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
using nlohmann::json;

// Compares the window, item list and version with a Python program given the same agenda, then
// pins single cases with fixed values. foto turns JSON tables into the collections gaFotoDe reads,
// with each document stored as JSON text. From there gaJanela gives the first and last day,
// gaItensServico lists the items between them, and gaVerServico hashes that list with the zone and
// first day, so an early mistake shows in the later results too. The order of equipe matters: an
// appointment whose professional is not in the team goes to the first one listed.
gaFoto foto(const json& appts, const json& equipe, const json& nomes) {
  std::map<std::string, Colecao> d;
  for (const auto& [id, a] : appts.items()) d["appts"][id] = a.dump();
  for (const auto& [id, n] : nomes.items()) d["patients"][id] = json{{"nome", n}}.dump();
  json l = json::array();
  for (const auto& id : equipe) l.push_back({{"id", id}});
  d["config"]["equipe"] = json{{"id", "equipe"}, {"lista", l}}.dump();
  return gaFotoDe(d, true);
}

// Keeps the order of the vector, so comparing with the oracle also checks the sort by id.
json comoJson(const std::vector<gaSrvItem>& itens) {
  json r = json::array();
  for (const auto& i : itens) {
    json o = {{"id", i.id}, {"tipo", i.tipo}, {"ini", i.ini}, {"fim", i.fim}};
    // The oracle writes txt only when a detail option is set, and then it is never empty; an empty
    // txt written here would make equal lists differ.
    if (!i.txt.empty()) o["txt"] = i.txt;
    r.push_back(o);
  }
  return r;
}

// The rules written again in Python from their description, not from our code.
const char* oraculo = R"py(
import base64, datetime, hashlib, json, re, sys, zoneinfo
e = json.loads(sys.argv[1])
agora = datetime.datetime.fromisoformat(e["agora"])
hoje = agora.astimezone(zoneinfo.ZoneInfo(e["fuso"])).date()
de, ate = (hoje - datetime.timedelta(days=1)).isoformat(), (hoje + datetime.timedelta(days=365)).isoformat()
def dur(v):
    s = '"' + v + '"' if isinstance(v, str) else json.dumps(v)  # the raw text: a text keeps its quotes
    s = s.strip('" \t\r\n')
    if not re.fullmatch(r"\+?([0-9]+(\.[0-9]*)?|\.[0-9]+)", s): return 60
    x = float(s.lstrip("+"))
    if x == float("inf"): return 1440
    return 60 if x < 1 else 1440 if x > 1440 else int(x)
def texto(det, nome, a):
    if a.get("tipo") == "bloqueio":
        t = (a.get("titulo") or "").strip()
        return (t if det == "nome" and t else "Ocupado") + " (Tavik)"
    proc = (a.get("proc") or "").strip()
    if det == "nome":
        p = nome.strip().split(" ")[0] if nome.strip() else ""
        t = proc if not p else p if not proc else p + " · " + proc
        return (t or "Consulta") + " (Tavik)"
    if det == "proc": return (proc or "Consulta") + " (Tavik)"
    return "Consulta (Tavik)"
itens = []
for aid, a in e["appts"].items():
    d = a.get("date", "")
    if len(d) != 10 or not de <= d <= ate: continue
    st, bl = a.get("status", ""), a.get("tipo") == "bloqueio"
    if st in ("cancelado", "desm_pac", "desm_dent") or (st == "faltou" and not bl): continue
    if a.get("prof") == "*":
        if not bl: continue
    else:
        dono = a.get("prof", "") if a.get("prof", "") in e["equipe"] else (e["equipe"][0] if e["equipe"] else "pr1")
        if dono != e["prof"]: continue
    h = a.get("time", "")
    if len(h) == 4: h = "0" + h
    try: ini = datetime.datetime.strptime(d + " " + h, "%Y-%m-%d %H:%M")
    except ValueError: continue
    if not re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d", d + " " + h): continue
    fim = ini + datetime.timedelta(minutes=dur(a["dur"]) if "dur" in a else 60)
    i = {"id": "k" + base64.b32hexencode(hashlib.sha256((e["conta"] + "|" + e["prof"] + "|" + aid).encode()).digest()[:16]).decode().lower().rstrip("="),
         "tipo": "b" if bl else "c", "ini": ini.strftime("%Y-%m-%dT%H:%M"), "fim": fim.strftime("%Y-%m-%dT%H:%M")}
    if e["detalhe"]:
        i["txt"] = texto(e["detalhe"], e["nomes"].get(a.get("pid", ""), ""), a)[:120]
    itens.append(i)
itens.sort(key=lambda i: i["id"])
t = e["fuso"] + "\n" + de + "\n" + "".join(i["id"] + "\t" + i["tipo"] + "\t" + i["ini"] + "\t" + i["fim"] + "\t" + i.get("txt", "") + "\n" for i in itens)
print(json.dumps({"de": de, "ate": ate, "itens": itens, "ver": hashlib.sha256(t.encode()).digest()[:12].hex()}))
)py";

TEST(ServicoItens, IgualAoPython) {
  // 13 characters plus 117, but 132 bytes, since ç and ã take two each. The cut at 120 counts
  // characters and comes after the " (Tavik)" ending is added, so the ending is lost here;
  // counting bytes would keep two letters fewer.
  const std::string longo = std::string("Reabilitação ") + std::string(117, 'x');  // 130 characters
  // Each entry aims at one rule. a05 runs 90 minutes from 23:30 and ends at 01:00 the next day;
  // a06 is a block for "*" and shows up for both professionals; a10 stays although missed, because
  // it is a block; a14 is held to 1440 minutes and ends a day later at 07:00; a17 fails on its
  // nine-character date; a18 falls back to 60 minutes and ends in the next year.
  const json appts = {
      {"a01", {{"date", "2025-03-03"}, {"time", "9:30"}, {"prof", "pr1"}, {"dur", 45}, {"proc", "Limpeza"}}},
      {"a02", {{"date", "2025-03-02"}, {"time", "09:00"}, {"prof", "pr1"}}},  // before yesterday
      {"a03", {{"date", "2026-03-05"}, {"time", "09:00"}, {"prof", "pr1"}}},  // 365 days after today
      {"a04", {{"date", "2026-03-06"}, {"time", "09:00"}, {"prof", "pr1"}}},  // 366 days after
      {"a05", {{"date", "2025-03-10"}, {"time", "23:30"}, {"prof", "pr1"}, {"dur", "90"}, {"pid", "p1"}}},
      {"a06", {{"date", "2025-03-10"}, {"time", "08:00"}, {"prof", "*"}, {"tipo", "bloqueio"}, {"titulo", "Curso"}}},
      {"a07", {{"date", "2025-03-10"}, {"time", "08:00"}, {"prof", "*"}}},  // not a block: nobody's
      {"a08", {{"date", "2025-03-11"}, {"time", "10:00"}, {"prof", "sumiu"}, {"dur", "0.5"}}},  // first listed
      {"a09", {{"date", "2025-03-11"}, {"time", "10:00"}, {"prof", "pr1"}, {"status", "faltou"}}},
      {"a10", {{"date", "2025-03-11"}, {"time", "11:00"}, {"prof", "pr1"}, {"status", "faltou"}, {"tipo", "bloqueio"}}},
      {"a11", {{"date", "2025-03-11"}, {"time", "12:00"}, {"prof", "pr1"}, {"status", "desm_pac"}}},
      {"a12", {{"date", "2025-02-30"}, {"time", "12:00"}, {"prof", "pr1"}}},  // no such day
      {"a13", {{"date", "2025-03-12"}, {"time", "25:00"}, {"prof", "pr1"}}},
      {"a14", {{"date", "2025-03-12"}, {"time", "07:00"}, {"prof", "pr1"}, {"dur", 5000}, {"proc", longo}}},
      {"a15", {{"date", "2025-03-12"}, {"time", "07:00"}, {"prof", "pr2"}, {"dur", "1e3"}}},
      {"a16", {{"date", "2025-03-13"}, {"time", "07:00"}, {"prof", "pr1"}, {"dur", -10}, {"pid", "p2"}}},
      {"a17", {{"date", "2025-3-13"}, {"time", "07:00"}, {"prof", "pr1"}}},
      {"a18", {{"date", "2025-12-31"}, {"time", "23:00"}, {"prof", "pr1"}, {"dur", "abc"}}},
  };
  // p1 gives only the first name, so a05 becomes "Maria (Tavik)"; p2 is blank and counts as no
  // name, which leaves a16 as "Consulta (Tavik)".
  const json nomes = {{"p1", "Maria da Silva"}, {"p2", "  "}};
  const json equipe = {"pr1", "pr2"};
  const gaFoto f = foto(appts, equipe, nomes);
  // 01:30 UTC is still the evening before in São Paulo
  const std::string agora = "2025-03-05T01:30:00+00:00";
  // The same instant is March 4 in São Paulo and March 5 in Tokyo. The windows are therefore
  // 2025-03-03 to 2026-03-04 and 2025-03-04 to 2026-03-05: a01 is listed only under the first, a03
  // only under the second.
  for (std::string fuso : {"America/Sao_Paulo", "Asia/Tokyo"})
    for (std::string prof : {"pr1", "pr2"})
      for (std::string det : {"", "proc", "nome"}) {
        SCOPED_TRACE(fuso + " " + prof + " " + det);
        // The account has a non-ASCII letter because event ids hash its UTF-8 bytes; both sides
        // must feed the hash the same ones.
        json e = {{"conta", "conta-ç"}, {"prof", prof}, {"detalhe", det}, {"fuso", fuso}, {"agora", agora},
                  {"equipe", equipe}, {"appts", appts}, {"nomes", nomes}};
        auto py = apoio::rodar({apoio::python3(), "-c", oraculo, e.dump()});
        ASSERT_EQ(py.status, 0);
        const json esperado = json::parse(py.texto);
        auto [de, ate] = gaJanela(fuso, *lerRFC3339(agora));
        EXPECT_EQ(de, esperado["de"]);
        EXPECT_EQ(ate, esperado["ate"]);
        // Uses our own window, not the oracle's, so the functions are tested chained together.
        auto itens = gaItensServico(f, "conta-ç", prof, det, de, ate);
        EXPECT_EQ(comoJson(itens), esperado["itens"]);
        // The version is the first 12 bytes of a SHA-256 over the zone, the first day and one
        // tab-separated line per item, written as hex.
        EXPECT_EQ(gaVerServico(fuso, de, itens), esperado["ver"]);
      }
}

TEST(ServicoItens, CasosDaLista) {
  // a title of 130 characters of which the last 30 take two bytes each
  std::string ces;
  for (int i = 0; i < 30; ++i) ces += "ç";
  const json a = {
      {"ontem", {{"date", "2025-03-03"}, {"time", "9:30"}, {"prof", "pr1"}, {"dur", "\"45\""}}},
      {"fora", {{"date", "2026-03-05"}, {"time", "09:00"}, {"prof", "pr1"}}},
      {"titulo", {{"date", "2025-03-05"}, {"time", "23:30"}, {"prof", "pr1"}, {"dur", 60},
                  {"proc", std::string(100, 'a') + ces}}},
  };
  const gaFoto f = foto(a, json::array({"pr1"}), json::object());
  auto itens = gaItensServico(f, "c1", "pr1", "proc", "2025-03-03", "2026-03-04");
  // Both ends of the window are included: "ontem" falls on the first day and stays, "fora" is one
  // day past the last and goes.
  ASSERT_EQ(itens.size(), 2u);
  std::map<std::string, gaSrvItem> por;
  // The list is sorted by hashed id, which says nothing about the order of the appointments, so
  // items are looked up by id.
  for (auto& i : itens) por[i.id] = i;
  const gaSrvItem& ontem = por.at(gaIDEvento("c1", "pr1", "ontem"));
  // "9:30" is padded to five characters, keeping the times in one fixed format.
  EXPECT_EQ(ontem.ini, "2025-03-03T09:30");
  // 09:30 plus 45 minutes: the duration is read even though the stored text itself contains
  // quotes.
  EXPECT_EQ(ontem.fim, "2025-03-03T10:15");
  EXPECT_EQ(ontem.tipo, "c");
  const gaSrvItem& t = por.at(gaIDEvento("c1", "pr1", "titulo"));
  // cut by characters: 100 letters and 20 of the two-byte ones
  std::string vinte;
  for (int i = 0; i < 20; ++i) vinte += "ç";
  // The title has 130 characters in 160 bytes; 120 characters remain, in 140 bytes, and no letter
  // is split.
  EXPECT_EQ(t.txt, std::string(100, 'a') + vinte);
  EXPECT_EQ(t.fim, "2025-03-06T00:30");  // past midnight on the wall clock
  // no option, no title
  for (const auto& i : gaItensServico(f, "c1", "pr1", "", "2025-03-03", "2026-03-04")) EXPECT_EQ(i.txt, "");
}

TEST(ServicoItens, VersaoMudaComCadaParte) {
  std::vector<gaSrvItem> base = {{"k1", "c", "2025-03-05T09:00", "2025-03-05T10:00", "A"},
                                 {"k2", "b", "2025-03-06T09:00", "2025-03-06T10:00", ""}};
  const std::string v = gaVerServico("America/Sao_Paulo", "2025-03-04", base);
  EXPECT_EQ(v.size(), 24u);
  // Equal input must give an equal version, with nothing random or time-based in it, because the
  // pass compares it with the service's version to decide whether to post the list.
  EXPECT_EQ(v, gaVerServico("America/Sao_Paulo", "2025-03-04", base));
  std::vector<std::string> vistas = {v};
  // Changes a fresh copy of base, so each call differs from it in a single respect, and compares
  // the result with every version seen so far, not only the first.
  auto outra = [&](auto mudar, std::string fuso = "America/Sao_Paulo", std::string de = "2025-03-04") {
    auto l = base;
    mudar(l);
    std::string w = gaVerServico(fuso, de, l);
    EXPECT_EQ(std::count(vistas.begin(), vistas.end(), w), 0) << w;
    vistas.push_back(w);
  };
  outra([](auto& l) { l[0].txt = "B"; });
  // Filling an empty title must count as a change too.
  outra([](auto& l) { l[1].txt = "A"; });
  outra([](auto& l) { l[0].ini = "2025-03-05T09:01"; });
  outra([](auto& l) { l[0].fim = "2025-03-05T10:01"; });
  outra([](auto& l) { l[1].tipo = "c"; });
  // Zone and first day are part of the version even when the items stay the same.
  outra([](auto&) {}, "America/Manaus");
  outra([](auto&) {}, "America/Sao_Paulo", "2025-03-05");
  outra([](auto& l) { l.pop_back(); });
}

// Takes the raw JSON text. Outer quotes and blanks are stripped; what remains must be digits with
// at most one point, after an optional single plus. Anything else gives 60, including a minus sign
// or an exponent, so "1e3" is not 1000. Values below 1 also give 60, values above 1440 give 1440,
// and the rest lose their fraction: "90.9" is 90, while "0.5" is 60 rather than 0 or 1.
TEST(ServicoItens, Duracao) {
  struct {
    const char* dur;
    long long min;
  } casos[] = {{"45", 45},     {"\"45\"", 45}, {"0.5", 60},  {"5000", 1440}, {"-10", 60},    {"abc", 60},
               {"1e3", 60},    {"+30", 30},    {".5", 60},   {"5.", 5},      {"90.9", 90},   {"1440.9", 1440},
               {"null", 60},   {"", 60},       {"\" 20 \"", 20}, {"1", 1},   {"0", 60},      {".", 60},
               {"2.5.1", 60},  {"++5", 60},    {"1.5e2", 60}};
  for (const auto& c : casos) EXPECT_EQ(gaDurServico(c.dur), c.min) << c.dur;
  // Read as a double this becomes infinity, which must land on the ceiling and not on the default
  // of 60.
  EXPECT_EQ(gaDurServico(std::string(400, '9')), 1440);  // too large for a double
}

TEST(ServicoItens, JanelaSemFusoUsaOComputador) {
  // the tests run in São Paulo's zone; an unknown or empty name falls back to it
  const auto t = *lerRFC3339("2025-03-05T01:30:00Z");
  const std::pair<std::string, std::string> sp = {"2025-03-03", "2026-03-04"};
  // The instant is 22:30 on March 4 in São Paulo, so the window opens on March 3.
  EXPECT_EQ(gaJanela("America/Sao_Paulo", t), sp);
  // This check and the next depend on the zone of the test process; in another zone they could
  // give other days.
  EXPECT_EQ(gaJanela("", t), sp);
  EXPECT_EQ(gaJanela("Marte/Base", t), sp);
  // In UTC it is already March 5, so the window moves by a day, which shows that a valid name is
  // not replaced by the computer's zone.
  EXPECT_EQ(gaJanela("UTC", t), (std::pair<std::string, std::string>{"2025-03-04", "2026-03-05"}));
}

// The clinic's zone by its database name, wherever the program runs: summer times of the past,
// the local mean time before any rule, links and names that are no zone.
TEST(ServicoItens, DeslocamentoDoFuso) {
  // Unlike gaJanela, which falls back to the computer's zone, gaDeslocamentoFuso returns nothing
  // for a name it does not accept. "America" is only a directory of the zone database, and names
  // with ".." or a leading slash are refused even where the path could lead to a real zone.
  struct {
    const char *fuso, *quando;
    // Offsets are in seconds because local mean time is not a whole number of minutes: São Paulo
    // in 1900 is 3 h 6 min 28 s behind UTC, or -11188.
    std::optional<long long> segundos;
  } casos[] = {
      {"America/Sao_Paulo", "2025-03-05T01:30:00Z", -3 * 3600},
      {"America/Sao_Paulo", "2018-12-01T12:00:00Z", -2 * 3600},
      {"America/Sao_Paulo", "1900-01-01T00:00:00Z", -(3 * 3600 + 6 * 60 + 28)},
      {"Brazil/East", "2025-03-05T01:30:00Z", -3 * 3600},
      {"America/Manaus", "2025-03-05T01:30:00Z", -4 * 3600},
      {"America/New_York", "2025-07-01T12:00:00Z", -4 * 3600},
      {"America/New_York", "2025-01-15T12:00:00Z", -5 * 3600},
      {"Asia/Kolkata", "2025-03-05T01:30:00Z", 5 * 3600 + 1800},
      {"UTC", "2025-03-05T01:30:00Z", 0},
      {"", "2025-03-05T01:30:00Z", std::nullopt},
      {"Marte/Base", "2025-03-05T01:30:00Z", std::nullopt},
      {"America", "2025-03-05T01:30:00Z", std::nullopt},
      {"../UTC", "2025-03-05T01:30:00Z", std::nullopt},
      {"America/../UTC", "2025-03-05T01:30:00Z", std::nullopt},
      {"/UTC", "2025-03-05T01:30:00Z", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.fuso) + " " + c.quando);
    auto d = gaDeslocamentoFuso(c.fuso, *lerRFC3339(c.quando));
    // Must stop here on a mismatch: below, c.segundos is read whenever d has a value, and it could
    // be empty.
    ASSERT_EQ(d.has_value(), c.segundos.has_value());
    if (d) {
      EXPECT_EQ(d->count(), *c.segundos);
    }
  }
}
}  // namespace
