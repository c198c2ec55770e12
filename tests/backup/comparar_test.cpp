// The comparison's pieces and the one shape of the backup routes' errors.
#include <gtest/gtest.h>

#include "backup/copia_nuvem_comparar.hpp"
#include "backup/copia_nuvem_erros.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/nuvem.hpp"
#include "base/relogio.hpp"

using nlohmann::json;

namespace {
// Wraps the refusal with erroCn, so the status, code, base name and extra keys travel inside an
// ordinary Erro and cnResponderErro has to find them again.
Erro recusa(int status, std::string msg, std::string codigo = "", std::string baseNome = "",
            json extra = json::object()) {
  cnErro e;
  e.status = status;
  e.mensagem = std::move(msg);
  e.codigo = std::move(codigo);
  e.baseNome = std::move(baseNome);
  e.extra = std::move(extra);
  return erroCn(std::move(e));
}

// Both arguments are pasted in as raw JSON, so the caller also picks the type: 5 becomes a number,
// while "5" with its own quotes becomes a string, which the parser must turn down.
std::string doc(const std::string& salvo, const std::string& pacientes) {
  return R"({"formato":"tavik-dados","rev":1,"salvo_em":)" + salvo + R"(,"dados":{"patients":)" + pacientes + "}}";
}
}  // namespace

TEST(ResponderErro, CadaClasseComSeuStatusESuasChaves) {
  Erro embrulhada("falhou ao ligar");
  // The refusal sits one level down, in causa. The answer must be the inner 409 with its own keys,
  // and the outer text "falhou ao ligar" must not show.
  embrulhada.causa = std::make_shared<const Erro>(recusa(409, "outro-base", "", "Recepção"));
  // The rows fix the rules together. A refusal with status 200 or 302 goes out as 400, so it
  // cannot pass for success. Without a codigo, the messages outro-base and senha-diferente serve
  // as the code and bring baseNome along even when empty. A codigo that was given wins over the
  // message, and extra keys are laid on last, so they replace even erro.
  struct Caso {
    const char* nome;
    Erro erro;
    int status;
    json corpo;
  } casos[] = {
      {"recusa 200", recusa(200, "não pode"), 400, {{"erro", "não pode"}}},
      {"recusa 302", recusa(302, "não pode"), 400, {{"erro", "não pode"}}},
      {"recusa 413", recusa(413, "cheia"), 413, {{"erro", "cheia"}}},
      {"outro-base", recusa(409, "outro-base", "", "Recepção"), 409,
       {{"erro", "outro-base"}, {"codigo", "outro-base"}, {"baseNome", "Recepção"}}},
      {"senha-diferente sem nome", recusa(409, "senha-diferente"), 409,
       {{"erro", "senha-diferente"}, {"codigo", "senha-diferente"}, {"baseNome", ""}}},
      {"código próprio troca o anterior", recusa(409, "outro-base", "outro", "B"), 409,
       {{"erro", "outro-base"}, {"codigo", "outro"}, {"baseNome", "B"}}},
      {"desatualizado", recusa(409, "Este computador tem menos dados", "desatualizado", "", {{"comparacao", {{"soAqui", 2}}}}),
       409, {{"erro", "Este computador tem menos dados"}, {"codigo", "desatualizado"}, {"comparacao", {{"soAqui", 2}}}}},
      {"chaves extras por cima", recusa(428, "digite", "senha", "", {{"codigo", "outro"}, {"erro", "trocado"}}), 428,
       {{"erro", "trocado"}, {"codigo", "outro"}}},
      {"recusa embrulhada", embrulhada, 409, {{"erro", "outro-base"}, {"codigo", "outro-base"}, {"baseNome", "Recepção"}}},
      {"falha do serviço", erroSemRede(erroFalhaServico({503, "  manutenção programada..  "})), 503,
       {{"erro", "O serviço do Tavik respondeu com erro: manutenção programada. Nada foi mudado; tente de novo em alguns minutos."},
        {"servico", true}}},
      {"falha do serviço sem texto", erroSemRede(erroFalhaServico({502, ""})), 503,
       {{"erro", "O serviço do Tavik respondeu com erro: erro 502. Nada foi mudado; tente de novo em alguns minutos."},
        {"servico", true}}},
      {"sem rede", erroSemRede(Erro(TipoErro::certo, "connection refused")), 503,
       {{"erro", "Sem conexão com a nuvem do Tavik. Confira a internet e tente de novo."}, {"semRede", true}}},
      {"disco", Erro("não consegui gravar dados.json: No space left on device"), 500,
       {{"erro", "não consegui gravar dados.json: No space left on device"}}},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Resposta r;
    cnResponderErro(r, c.erro);
    EXPECT_EQ(r.status, c.status);
    // Comparing parsed JSON ignores key order but fails on a key too many as well as on a missing
    // one.
    EXPECT_EQ(json::parse(r.body), c.corpo);
  }
}

TEST(Comparar, LadoDeDados) {
  // Input of the wrong shape gives zeros and tem false, not an error. The last row shows why tem
  // is needed: a document never saved has mudou 0 too, yet its one patient counts. In the row with
  // nulls, p1 and the empty p3 count and p2 does not, which gives 2.
  struct Caso {
    const char* nome;
    std::string bytes;
    int64_t pacientes, mudou;
    bool tem;
  } casos[] = {
      {"vazio", "", 0, 0, false},
      {"brancos", " \n\t", 0, 0, false},
      {"não é JSON", "{\"formato\"", 0, 0, false},
      {"lista", "[]", 0, 0, false},
      {"null", "null", 0, 0, false},
      {"salvo_em em texto", doc("\"5\"", "{}"), 0, 0, false},
      {"patients em lista", doc("5", "[]"), 0, 0, false},
      {"dados em texto", R"({"salvo_em":5,"dados":"x"})", 0, 0, false},
      {"nulos não contam", doc("1765371600000", R"({"p1":{"nome":"Ana"},"p2":null,"p3":{}})"), 2, 1765371600000, true},
      {"nunca salvo", doc("0", R"({"p1":{}})"), 1, 0, true},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    cnLado l = cnLadoDeDados(c.bytes);
    EXPECT_EQ(l.pacientes, c.pacientes);
    EXPECT_EQ(l.mudou, c.mudou);
    EXPECT_EQ(l.tem, c.tem);
  }
}

TEST(Comparar, PacientesSoAqui) {
  std::string aqui = doc("1", R"({"a":{},"b":{},"c":null,"d":{}})");
  EXPECT_EQ(cnIDsPacientes(aqui), (std::set<std::string>{"a", "b", "d"}));
  // The count goes one way. The null d on the other side counts as absent there, and e, which
  // exists only there, adds nothing.
  EXPECT_EQ(cnPacientesSoAqui(aqui, doc("1", R"({"b":{},"d":null,"e":{}})")), 2);  // a, d
  // An unreadable other side holds no patients, so all three live ids count as being only here.
  EXPECT_EQ(cnPacientesSoAqui(aqui, "não é JSON"), 3);
  EXPECT_EQ(cnPacientesSoAqui("", aqui), 0);
}

TEST(Comparar, BaseAtivaAteMenosDeQuatorzeDias) {
  auto agora = *lerRFC3339("2026-12-15T12:00:00Z");
  // A fixed clock keeps the edge rows exact; with a running one, "14 days less 1 s" could cross
  // the limit between building the text and checking it.
  relogio::definir([agora] { return agora; });
  auto ha = [&](std::chrono::seconds d) { return textoRFC3339(agora - d, true); };
  using std::chrono::days;
  using std::chrono::seconds;
  // The newer of the two dates decides, so 2 days beats 20. The limit itself is outside: exactly
  // 14 days is already inactive. An unreadable date is passed over, so "ontem" leaves the 3-day
  // one to decide, and with no readable date the base is inactive.
  struct Caso {
    const char* nome;
    std::string ultima, visto;
    bool ativo;
  } casos[] = {
      {"13 dias", "", ha(days(13)), true},
      {"14 dias menos 1 s", "", ha(days(14) - seconds(1)), true},
      {"14 dias exatos", "", ha(days(14)), false},
      {"15 dias", ha(days(15)), ha(days(16)), false},
      {"a última versão é mais nova", ha(days(2)), ha(days(20)), true},
      {"visto ilegível", ha(days(3)), "ontem", true},
      {"nada legível", "x", "", false},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    cnEstadoServico s;
    s.Ultima = c.ultima;
    s.BaseVisto = c.visto;
    EXPECT_EQ(cnBaseAtivoSt(s), c.ativo);
  }
  // Takes the fixed clock away again, since it is shared by the whole process and later tests
  // would inherit it.
  relogio::definir(nullptr);
}

TEST(Comparar, TextosDeDataEDesatualizado) {
  // the tests run in São Paulo time (UTC-3)
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   lerRFC3339("2026-12-10T13:05:00Z")->time_since_epoch())
                   .count();
  // Zero and negative times have no date to show, so both give the fixed text instead of a day
  // around 1970.
  EXPECT_EQ(cnDataMs(0), "sem data");
  EXPECT_EQ(cnDataMs(-5), "sem data");
  EXPECT_EQ(cnDataMs(ms), "10/12/2026 às 10:05");

  // The closing part is the same in both messages below; only the figures before it change.
  const std::string fim =
      ". Por isso ele não passa a fazer a cópia: ela ficaria com os dados velhos. Nada foi mudado. Para usar os "
      "dados da clínica aqui, traga-os da nuvem (Configurações → Cópia de segurança → Trazer dados da nuvem).";
  cnComparacao c;
  c.Aqui = {1, ms, true};
  // 60'000 ms is one minute, so the cloud side must read 10:06 against 10:05 here. The counts 1
  // and 3 cover the singular and the plural.
  c.Nuvem = cnLado{3, ms + 60'000, true};
  c.Computador = "Recepção";
  EXPECT_EQ(cnMsgDesatualizado(c),
            "Este computador tem menos dados (ou dados mais antigos) que a cópia na nuvem da clínica. Aqui: 1 "
            "paciente, última mudança em 10/12/2026 às 10:05. Na nuvem: 3 pacientes, última mudança em 10/12/2026 "
            "às 10:06, do computador Recepção" + fim);
  // With nothing filled in, the local side says there is no data instead of giving a count, the
  // cloud side still prints its zero and "sem data", and the empty computer name drops the "do
  // computador" part.
  cnComparacao nada;
  EXPECT_EQ(cnMsgDesatualizado(nada),
            "Este computador tem menos dados (ou dados mais antigos) que a cópia na nuvem da clínica. Aqui: nenhum "
            "dado do Tavik. Na nuvem: 0 pacientes, última mudança em sem data" + fim);
}
