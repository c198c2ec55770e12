// Three computers of one account against the real tavik-nuvem, under a pinned clock: sequences in
// which an acknowledged edit vanished without a conflict or a notice, or in which the computers
// answered each other's merges for ever. At rest every computer holds the same record, and every
// edit that lost is kept as a conflict in the record or as a notice.
#include <nlohmann/json.hpp>

#include "base/relogio.hpp"
#include "tests/sync/apoio_lotes.hpp"

using nlohmann::json;

namespace {
struct Perdas : apoio::Lotes {
  // The service refuses every sync request of the computer until the test clears it.
  void recusar(const apoio::Computador& c) {
    ASSERT_TRUE(n.falhar({{"caminho", "/api/sinc/"}, {"computador", c.id}, {"status", 400}}));
  }
  // The patient as every computer holds it, once all of them hold the same bytes.
  json igualEmTodos(const std::string& id) {
    const std::string primeiro = registro(*computadores.front(), "patients", id);
    for (auto& c : computadores) EXPECT_EQ(registro(*c, "patients", id), primeiro) << c->nome;
    return primeiro.empty() ? json() : json::parse(primeiro);
  }
  // The record's conflict that holds the losing value, or null.
  static json conflitoDe(const json& r, const std::string& valor) {
    for (const auto& c : r.value("_conflitos", json::array()))
      if (c["valor"] == valor) return c;
    return json();
  }
  static std::string quando(long long ms) {
    return textoRFC3339(*lerRFC3339("2026-03-10T12:00:00-03:00") + std::chrono::milliseconds(ms), false);
  }
};
}  // namespace

// Two unsent edits of different fields: the first one's before-mark goes with the second, so the
// other side's concurrent edit of that first field keeps it as a conflict.
TEST_F(Perdas, SegundaEdicaoNaoEscondeAPrimeira) {
  hora(0);
  auto& x = novo("ComputadorX");
  novo("ComputadorY");
  auto& z = novo("ComputadorZ");
  editar(x, "patients", "q2", R"({"nome":"n0","tel":"t0","obs":"o0"})");
  ASSERT_NO_FATAL_FAILURE(quieto());
  ASSERT_NO_FATAL_FAILURE(recusar(z));

  hora(1000);
  editar(x, "patients", "q2", R"({"nome":"X-q2","tel":"t0","obs":"o0"})");
  editar(x, "patients", "q2", R"({"nome":"X-q2","tel":"X-q2-tel","obs":"o0"})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(x));
  hora(2000);
  editar(z, "patients", "q2", R"({"nome":"Z-q2","tel":"t0","obs":"o0"})");
  editar(z, "patients", "q2", R"({"nome":"Z-q2","tel":"t0","obs":"Z-q2-obs"})");
  EXPECT_TRUE(enviar(z).erro) << "the service refuses Z";
  n.semFalhas();
  ASSERT_NO_FATAL_FAILURE(quieto());
  ASSERT_NO_FATAL_FAILURE(quieto());  // everyone pulls what the last round sent

  json r = igualEmTodos("q2");
  EXPECT_EQ(r["nome"], "Z-q2");
  EXPECT_EQ(r["tel"], "X-q2-tel");
  EXPECT_EQ(r["obs"], "Z-q2-obs");
  json c = conflitoDe(r, "X-q2");
  ASSERT_FALSE(c.is_null()) << r.dump();
  EXPECT_EQ(c["campo"], "nome");
  EXPECT_EQ(c["de"], x.id);
  EXPECT_EQ(c["quando"], quando(1000));
  EXPECT_EQ(c["venceu"], quando(2000));
  EXPECT_EQ(r["_conflitos"].size(), 1u) << r.dump();
}

// One loss seen against two winners: X's edit loses to Y's on X and Y and to Z's on Z. The copies
// of its conflict meet and settle on the later winner everywhere, and the rounds come to rest.
TEST_F(Perdas, UmaPerdaComDoisVencedoresSossega) {
  hora(0);
  auto& x = novo("ComputadorX");
  auto& y = novo("ComputadorY");
  auto& z = novo("ComputadorZ");
  editar(x, "patients", "r1", R"({"tel":"t0"})");
  ASSERT_NO_FATAL_FAILURE(quieto());
  ASSERT_NO_FATAL_FAILURE(recusar(z));

  hora(10000);
  editar(x, "patients", "r1", R"({"tel":"X-r1"})");
  hora(11000);
  editar(y, "patients", "r1", R"({"tel":"Y-r1"})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(x));
  ASSERT_NO_FATAL_FAILURE(sincronizar(y));
  ASSERT_NO_FATAL_FAILURE(sincronizar(x));
  hora(12000);
  editar(z, "patients", "r1", R"({"tel":"Z-r1"})");
  n.semFalhas();
  ASSERT_NO_FATAL_FAILURE(quieto());
  ASSERT_NO_FATAL_FAILURE(quieto());  // everyone pulls what the last round sent

  json r = igualEmTodos("r1");
  EXPECT_EQ(r["tel"], "Z-r1");
  for (const auto& [valor, de] : {std::pair{"X-r1", &x}, std::pair{"Y-r1", &y}}) {
    json c = conflitoDe(r, valor);
    ASSERT_FALSE(c.is_null()) << valor << " " << r.dump();
    EXPECT_EQ(c["de"], de->id);
    EXPECT_EQ(c["venceu"], quando(12000)) << valor;
  }
  EXPECT_EQ(r["_conflitos"].size(), 2u) << r.dump();
}

// A deletion made on a computer that never had an edit of another: the deletion wins, and the
// computer whose acknowledged edit it overrode is told, although the edit is older than the
// deletion's last mark.
TEST_F(Perdas, ExclusaoQueNaoViuAEdicaoDeixaAviso) {
  hora(0);
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  editar(a, "patients", "p7", R"({"nome":"n0","tel":"t0"})");
  ASSERT_NO_FATAL_FAILURE(quieto());

  hora(12680);
  editar(a, "patients", "p7", R"({"nome":"n0","tel":"A-p7"})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  hora(12690);
  editar(b, "patients", "p7", R"({"nome":"B-p7","tel":"t0"})");
  hora(12780);
  editar(b, "patients", "p7", "null");
  ASSERT_NO_FATAL_FAILURE(quieto());
  ASSERT_NO_FATAL_FAILURE(quieto());

  EXPECT_TRUE(igualEmTodos("p7").is_null());
  json avisosA = avisos(a);
  ASSERT_EQ(avisosA.size(), 1u) << avisosA.dump();
  EXPECT_EQ(avisosA[0]["id"], "p7");
  EXPECT_EQ(avisosA[0]["excluido"], true);
  EXPECT_TRUE(avisos(b).empty()) << "a deletion's loss is shown only where the edit was made";
}
