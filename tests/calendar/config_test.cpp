// The config record "gagenda" through the real data store and the entry for local changes with
// sync on: what a binding, an unbinding and a release leave, what they keep of the record, and
// that a change is registered for sync while a change that changes nothing writes nothing.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include "base/relogio.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_config.hpp"
#include "tests/sync/apoio_registro.hpp"

namespace {
using nlohmann::json;

std::string host() {
  // Zero-filled and passed with one byte less than its size, so the name is terminated even if it
  // was cut.
  char h[HOST_NAME_MAX + 1] = {};
  ::gethostname(h, sizeof h - 1);
  return h;
}

// Runs each test on a clock that stands still at t0 until the test moves it, so the expected
// "desde" texts can be computed exactly.
struct ConfigGagenda : apoio::Registro {
  relogio::Instante t0 = relogio::Instante(std::chrono::seconds(1'900'000'000));
  void SetUp() override {
    apoio::Registro::SetUp();
    // Reads t0 on each call, so adding to t0 is enough to move the time the program sees.
    relogio::definir([this] { return t0; });
  }
  void gravarRegistro(const json& rec) { editar({{"config", "gagenda", rec.dump()}}); }
  // Gives null when there is no record, so comparisons on it fail instead of the parse throwing on
  // an empty text.
  json registroAtual() {
    std::string r = registroGuardado("config", "gagenda");
    return r.empty() ? json() : json::parse(r);
  }
  std::string fila() { return ler("Nuvem/sinc-fila.json"); }
  std::string agoraTexto() { return textoRFC3339(t0, false); }
};

TEST_F(ConfigGagenda, LigacaoMantemFusoChavesDesconhecidasEOCalendarioDaMesmaConta) {
  const std::string eu = gaComputador(), ana = gaResumo("ana@exemplo.com"), bia = gaResumo("bia@exemplo.com");
  const std::string antigo = "2020-01-01T00:00:00-03:00";
  // "servico" and "fuso" must come through every step unchanged. The p2 entry belongs to another
  // computer and has the extra key "chave", which disappears when this computer takes the entry
  // over: keys are kept in the record, not inside a rebound entry.
  gravarRegistro({{"id", "gagenda"},
                  {"fuso", "America/Recife"},
                  {"servico", {{"lista", {1, 2}}}},
                  {"porProf", {{"p2", {{"comp", "outro-computador"}, {"desde", antigo}, {"cal", "c2"}, {"gconta", ana}, {"chave", "k"}}}}}});
  // Taken before the clock moves, to show at the end that one hour does change the text.
  const std::string inicio = textoRFC3339(t0, false);
  t0 += std::chrono::hours(1);
  const std::string depois = textoRFC3339(t0, false);
  // The steps share one record and run in order: each p1 entry is the starting point of the next
  // step, so moving or removing one changes what the later ones should find. A null entrada means
  // the professional must have no entry.
  struct Passo {
    const char* nome;
    std::function<void()> fazer;
    std::string prof;
    json entrada;
  } passos[] = {
      {"primeira ligação", [] { gaAnotarNaConfig("p1", true, "", "Ana@Exemplo.com"); }, "p1",
       {{"comp", eu}, {"nome", host()}, {"desde", depois}, {"gconta", ana}}},
      {"calendário novo", [] { gaAnotarCalNaConfig("p1", "c1"); }, "p1",
       {{"comp", eu}, {"nome", host()}, {"desde", depois}, {"gconta", ana}, {"cal", "c1"}}},
      {"de novo com a mesma conta: calendário e desde ficam",
       [&] {
         // An hour later, a "desde" written anew would differ from depois. The address also comes
         // in another case than in the first step and must still count as the same account.
         t0 += std::chrono::hours(1);
         gaAnotarNaConfig("p1", true, "", "ana@exemplo.com");
       },
       "p1", {{"comp", eu}, {"nome", host()}, {"desde", depois}, {"gconta", ana}, {"cal", "c1"}}},
      {"outra conta do Google perde o calendário", [] { gaAnotarNaConfig("p1", true, "", "bia@exemplo.com"); }, "p1",
       {{"comp", eu}, {"nome", host()}, {"desde", depois}, {"gconta", bia}}},
      {"calendário dado na ligação", [] { gaAnotarNaConfig("p1", true, "c9", ""); }, "p1",
       {{"comp", eu}, {"nome", host()}, {"desde", depois}, {"gconta", bia}, {"cal", "c9"}}},
      {"entrada de outro computador: desde recomeça", [] { gaAnotarNaConfig("p2", true, "", "ana@exemplo.com"); },
       "p2", {{"comp", eu}, {"nome", host()}, {"desde", "x"}, {"gconta", ana}, {"cal", "c2"}}},
      {"calendário de uma ligação de outro computador não muda", [] { gaAnotarCalNaConfig("p3", "c3"); }, "p3",
       nullptr},
  };
  for (auto& p : passos) {
    SCOPED_TRACE(p.nome);
    p.fazer();
    json rec = registroAtual();
    EXPECT_EQ(rec["id"], "gagenda");
    EXPECT_EQ(rec["fuso"], "America/Recife");
    EXPECT_EQ(rec["servico"], (json{{"lista", {1, 2}}}));
    json esperado = p.entrada;
    // "x" stands for the time of the step itself. The table is built before the third step moves
    // t0, so that time cannot be written in it.
    if (esperado.is_object() && esperado["desde"] == "x") esperado["desde"] = textoRFC3339(t0, false);
    EXPECT_EQ(rec["porProf"].value(p.prof, json()), esperado);
  }
  EXPECT_NE(inicio, depois);
  // The later steps touched only p2 and p3, so p1 still holds the calendar given when it was
  // bound.
  EXPECT_EQ(gaLerNaConfig("p1").cal, "c9");
  EXPECT_EQ(gaLerNaConfig("p1").comp, eu);
  // An unknown professional reads as an empty entry, not as an error.
  EXPECT_EQ(gaLerNaConfig("nenhum").comp, "");
  EXPECT_NE(fila().find("gagenda"), std::string::npos) << "a mudança entra na fila da sincronização";
}

// Unbinding and release act only on entries whose "comp" is this computer. When the calendar is to
// be kept, "cal" and "gconta" stay and "comp" and "nome" go; without a "cal" the whole entry goes,
// since "gconta" alone is not worth keeping.
TEST_F(ConfigGagenda, DesligarELargar) {
  const std::string eu = gaComputador();
  struct Caso {
    const char* nome;
    json porProf;
    std::function<void()> fazer;
    json esperado;  // porProf afterwards; null: no revision at all
  } casos[] = {
      {"a ligação do serviço não é deste computador",
       {{"p1", {{"comp", "servico"}, {"cal", "c1"}}}}, [] { gaAnotarNaConfig("p1", false, "", "", true); }, nullptr},
      {"desligar guardando o calendário",
       {{"p1", {{"comp", eu}, {"nome", "x"}, {"cal", "c1"}, {"gconta", "g"}}}},
       [] { gaAnotarNaConfig("p1", false, "", "", true); }, {{"p1", {{"cal", "c1"}, {"gconta", "g"}}}}},
      {"guardar o calendário de quem não tem", {{"p1", {{"comp", eu}, {"gconta", "g"}}}},
       [] { gaAnotarNaConfig("p1", false, "", "", true); }, json::object()},
      {"desligar sem guardar", {{"p1", {{"comp", eu}, {"cal", "c1"}}}},
       [] { gaAnotarNaConfig("p1", false, "", ""); }, json::object()},
      {"desligar quem não está", {{"p1", {{"comp", eu}}}}, [] { gaAnotarNaConfig("p9", false, "", ""); }, nullptr},
      {"largar sem entrada deste computador", {{"p1", {{"comp", "outro"}, {"cal", "c1"}}}, {"p2", {{"cal", "c2"}}}},
       gaLargarNaConfig, nullptr},
      {"largar as deste computador",
       {{"p1", {{"comp", eu}, {"cal", "c1"}, {"gconta", "g"}, {"nome", "n"}}},
        {"p2", {{"comp", eu}, {"gconta", "g"}}},
        {"p3", {{"comp", "outro"}, {"cal", "c3"}}}},
       gaLargarNaConfig, {{"p1", {{"cal", "c1"}, {"gconta", "g"}}}, {"p3", {{"comp", "outro"}, {"cal", "c3"}}}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    gravarRegistro({{"id", "gagenda"}, {"fuso", "America/Manaus"}, {"porProf", c.porProf}});
    // Writing the starting record is itself a local change. It must be out of the queue before the
    // action runs, or the check that "gagenda" is not queued would fail because of the setup.
    enviada();
    // Read after the setup, so the difference counts only what the action wrote.
    int64_t antes = rev();
    c.fazer();
    if (c.esperado.is_null()) {
      EXPECT_EQ(rev(), antes) << "nenhuma revisão nova";
      EXPECT_EQ(fila().find("gagenda"), std::string::npos) << fila();
      EXPECT_EQ(registroAtual()["porProf"], c.porProf);
    } else {
      // One revision per action, however many entries it touches: the last case changes p1 and
      // removes p2 in a single write.
      EXPECT_EQ(rev(), antes + 1);
      EXPECT_EQ(registroAtual()["porProf"], c.esperado);
      EXPECT_EQ(registroAtual()["fuso"], "America/Manaus");
    }
  }
}

TEST_F(ConfigGagenda, RegistroAusenteOuIlegivelComecaVazio) {
  // The absent record has to come first, as the store is not cleared between passes. "[1,2]" is
  // valid JSON but not an object, so it too must be replaced by a fresh record.
  for (const std::string& inicial : {std::string(), std::string("[1,2]")}) {
    SCOPED_TRACE(inicial);
    if (!inicial.empty()) editar({{"config", "gagenda", inicial}});
    gaAnotarNaConfig("p1", true, "c1", "");
    json rec = registroAtual();
    EXPECT_EQ(rec["id"], "gagenda");
    EXPECT_EQ(rec["porProf"]["p1"]["cal"], "c1");
  }
}

}  // namespace
