// The message log: records created and completed under the record lock, delivery states that only
// move forward, and the sync registration only where this computer syncs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "tests/sync/apoio_registro.hpp"
#include "whatsapp/whatsapp_registro.hpp"

using nlohmann::json;

namespace {
// Writes log records through waRegistrar and waAlterarReg and judges them by what is stored
// afterwards: the record's text, the revision from rev(), the bytes of the data file and the sync
// queue. The usual path is one write to set the scene, a change of clock, state or sync role, a
// second write, then the comparison. The last test lets a child process die in the middle of a
// write; there the parent must forget its sync state and load it again before the queue is read.
struct Registro : apoio::Registro {
  // A missing record is stored text of length zero, which json::parse would throw on; it becomes a
  // null json instead, so a test can ask is_null().
  json guardado(const std::string& id, const std::string& k = "wa") {
    std::string t = registroGuardado(k, id);
    return t.empty() ? json() : json::parse(t);
  }
};
}  // namespace

TEST_F(Registro, RegistrarDuasVezesCompletaSemTrocarIdNemHora) {
  ambiente.definir("TAVIK_AGORA", "2026-03-10T09:15");
  waRegistrar("wamid.A", {{"tel", "5511987654321"}, {"dir", "out"}, {"st", "enviada"}, {"texto", "Olá"}});
  json r = guardado("wamid.A");
  EXPECT_EQ(r, (json{{"id", "wamid.A"}, {"em", "2026-03-10T09:15:00"}, {"tel", "5511987654321"}, {"dir", "out"},
                     {"st", "enviada"}, {"texto", "Olá"}}));
  // With the clock a day ahead, a rewritten "em" would show up at once. The second call gives only
  // st and nome, so texto surviving proves a merge and not a replacement.
  ambiente.definir("TAVIK_AGORA", "2026-03-11T10:00");
  waRegistrar("wamid.A", {{"st", "entregue"}, {"nome", "Ana"}});
  r = guardado("wamid.A");
  EXPECT_EQ(r["em"], "2026-03-10T09:15:00");
  EXPECT_EQ(r["id"], "wamid.A");
  EXPECT_EQ(r["st"], "entregue");
  EXPECT_EQ(r["texto"], "Olá");
  EXPECT_EQ(r["nome"], "Ana");
  // a received message gives its own time, which wins
  waRegistrar("wamid.B", {{"em", "2026-03-09T23:59:59"}, {"dir", "in"}});
  EXPECT_EQ(guardado("wamid.B")["em"], "2026-03-09T23:59:59");
}

TEST_F(Registro, EstadosDeEntregaSoAvancam) {
  // A late "entregue" can't pull "lida" back, while "falhou" replaces "lida" and then stays. An
  // empty or unknown state gives way to "enviada".
  struct Caso {
    std::string antes, notificado, esperado;
    bool muda;
  } casos[] = {
      {"lida", "entregue", "lida", false},  {"lida", "falhou", "falhou", true},
      {"entregue", "enviada", "entregue", false}, {"enviada", "lida", "lida", true},
      {"", "enviada", "enviada", true},     {"outro", "enviada", "enviada", true},
      {"falhou", "lida", "falhou", false},  {"lida", "lida", "lida", false},
  };
  int n = 0;
  for (const auto& c : casos) {
    std::string id = "wamid.st" + std::to_string(++n);
    waRegistrar(id, c.antes.empty() ? json::object() : json{{"st", c.antes}});
    // Taken after the record is created, so the comparison covers the waAlterarReg call alone.
    int64_t antes = rev();
    std::string dados = ler("dados.json");
    // The callback's result decides the write: when waStMudar reports no move, waAlterarReg
    // returns false as well and saves nothing.
    bool mudou = waAlterarReg("wa", id, false, [&](ojson& r) {
      return waStMudar(r, c.notificado, c.notificado == "falhou" ? "número sem WhatsApp" : "");
    });
    EXPECT_EQ(mudou, c.muda) << c.antes << " → " << c.notificado;
    EXPECT_EQ(guardado(id)["st"], c.esperado) << c.antes << " → " << c.notificado;
    if (c.muda) {
      EXPECT_EQ(rev(), antes + 1);
    } else {
      EXPECT_EQ(rev(), antes) << "no new revision";
      EXPECT_EQ(ler("dados.json"), dados) << "the data file untouched";
    }
    // The row from "falhou" to "lida" also expects "falhou" but was created without a reason, so
    // c.muda keeps it out.
    if (c.esperado == "falhou" && c.muda) EXPECT_EQ(guardado(id)["erro"], "número sem WhatsApp");
  }
  // a failure notice without Meta's reason still says the message failed, never an empty reason
  waRegistrar("wamid.semMotivo", {{"st", "enviada"}});
  EXPECT_TRUE(waAlterarReg("wa", "wamid.semMotivo", false, [](ojson& r) { return waStMudar(r, "falhou", ""); }));
  EXPECT_EQ(guardado("wamid.semMotivo")["erro"], "a Meta não informou o motivo da falha");
  EXPECT_FALSE(waAlterarReg("wa", "wamid.semMotivo", false, [](ojson& r) { return waStMudar(r, "falhou", ""); }));
}

TEST_F(Registro, SemCriacaoNadaMuda) {
  waRegistrar("wamid.existe", {{"st", "enviada"}});
  int64_t antes = rev();
  bool chamada = false;
  // With false as third argument a missing record isn't created and the callback doesn't run. The
  // assignment inside the return would both set the flag and ask for a write.
  EXPECT_FALSE(waAlterarReg("wa", "wamid.nao-existe", false, [&](ojson&) { return chamada = true; }));
  EXPECT_FALSE(chamada);
  EXPECT_FALSE(waAlterarReg("wa", "", true, [&](ojson&) { return chamada = true; }));
  EXPECT_FALSE(chamada);
  EXPECT_EQ(rev(), antes);
  EXPECT_TRUE(guardado("wamid.nao-existe").is_null());
}

TEST_F(Registro, MembrosIntocadosGuardamSeusBytes) {
  // Reading these numbers into a double and writing them back would turn 1.50 into 1.5 and lose
  // digits of the 23-digit integer.
  editar({{"patients", "p1", R"({"nome":"Ana","saldo":1.50,"grande":12345678901234567890123})"}});
  ASSERT_TRUE(waAlterarReg("patients", "p1", false, [](ojson& r) {
    r["waSemAuto"] = true;
    return true;
  }));
  // Compared as text, since as json 1.50 and 1.5 would be equal.
  EXPECT_EQ(registroGuardado("patients", "p1"),
            R"({"nome":"Ana","saldo":1.50,"grande":12345678901234567890123,"waSemAuto":true})");
}

TEST_F(Registro, SoRegistraParaSincroniaOndeEsteComputadorSincroniza) {
  waRegistrar("wamid.ligada", {{"st", "enviada"}});
  EXPECT_TRUE(fila().contains("wa/wamid.ligada")) << fila();

  gancho::papel = [] { return std::string("estacao"); };
  waRegistrar("wamid.estacao", {{"st", "enviada"}});
  EXPECT_EQ(guardado("wamid.estacao")["st"], "enviada") << "saved all the same";
  EXPECT_FALSE(fila().contains("wa/wamid.estacao"));
  // Cleared first, so that the next result comes from ligar(false) and not from the role.
  gancho::papel = nullptr;

  ligar(false);
  esquecer();
  waRegistrar("wamid.desligada", {{"st", "enviada"}});
  EXPECT_EQ(guardado("wamid.desligada")["st"], "enviada");
  EXPECT_FALSE(fila().contains("wa/wamid.desligada"));
}

// A process that dies after the data write and before the queue is saved: the next load of the
// sync state queues the message and the patient's opt-out, each once and part by part.
TEST_F(Registro, ParadaDepoisDosDadosNaoTiraAMudancaDaSincronia) {
  const std::string p1 = R"({"nome":"Ana","tel":"5511987654321"})";
  editar({{"patients", "p1", p1}});
  enviada();
  for (const char* ponto : {"sinc-depois-dados", "sinc-fila"}) {
    SCOPED_TRACE(ponto);
    const std::string msg = std::string("wamid.") + ponto;
    const std::function<void()> escritas[] = {
        [&] { waRegistrar(msg, {{"st", "enviada"}, {"dir", "out"}}); },
        [] {
          waAlterarReg("patients", "p1", false, [](ojson& r) {
            r["waSemAuto"] = true;
            return true;
          });
        },
    };
    for (const auto& escrever : escritas) {
      // The block runs in a child process, so the variable set there never reaches the parent.
      // Status 86 marks the stop at the chosen point; a write that ran to its end would leave with
      // 0 and fail the check.
      EXPECT_EXIT(
          {
            ::setenv("TAVIK_TESTE_FALHA", (std::string(ponto) + ":morrer").c_str(), 1);
            escrever();
            ::_exit(0);
          },
          testing::ExitedWithCode(86), "");
      // The child changed the files, not the parent's memory, so the parent's copy has to go
      // before scLigada can load what is on disk.
      esquecer();
      EXPECT_TRUE(scLigada()) << "the next load of the sync state";
    }
    EXPECT_EQ(guardado(msg)["st"], "enviada") << "the data write happened";
    json f = fila();
    ASSERT_TRUE(f.is_object());
    ASSERT_TRUE(f.contains("wa/" + msg)) << f.dump();
    EXPECT_EQ(f["wa/" + msg]["v"], guardado(msg));
    ASSERT_TRUE(f.contains("patients/p1")) << f.dump();
    EXPECT_EQ(f["patients/p1"]["v"]["waSemAuto"], true);
    EXPECT_EQ(f["patients/p1"]["p"].size(), 1u) << "only the opt-out field changed: " << f.dump();
    EXPECT_TRUE(f["patients/p1"]["p"].contains(".waSemAuto"));
    EXPECT_FALSE(existe("Nuvem/sinc-intencao.json"));
    enviada();
    // Puts p1 back without waSemAuto, so the second stopping point has the same change to make.
    editar({{"patients", "p1", p1}});
    enviada();
  }
}
