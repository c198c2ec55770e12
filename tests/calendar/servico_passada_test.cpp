// The service pass against the real tavik-nuvem standing in for the calendar service: promotion
// of a confirmed new key, the recorded calendar, the list posted with local mode's event ids, the
// repost rules, a refusal as stale, the key-id check and the pending unbindings.
#include "base/base64.hpp"
#include "calendar/gagenda_desejado.hpp"
#include "calendar/gagenda_passada.hpp"
#include "calendar/gagenda_servico_chave.hpp"
#include "calendar/gagenda_servico_itens.hpp"
#include "calendar/gagenda_tarefa.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/calendar/apoio_servico.hpp"

namespace {
using nlohmann::json;
using namespace std::chrono_literals;

const std::string K = base64Codificar(std::string(32, '\x07')), K2 = base64Codificar(std::string(32, '\x09'));

struct PassadaServico : apoio::ComServico {
  void SetUp() override {
    ComServico::SetUp();
    agora = *lerRFC3339("2025-03-04T10:00:00-03:00");
    gaSrvEsquecer();
  }
  void gravar(const std::string& k, const std::string& id, const json& v) {
    std::lock_guard g(sincTrava);
    auto r = aplicarMudancasLocaisTravadoDe(*bancoAberto(), {{k, id, v.dump()}}, relogio::milis(), "tavik");
    ASSERT_TRUE(r) << r.error().msg;
  }
  void config(const json& porProf, const std::string& fuso = "America/Sao_Paulo") {
    gravar("config", "gagenda", {{"id", "gagenda"}, {"fuso", fuso}, {"porProf", porProf}});
  }
  json binding(const std::string& prof) {
    std::lock_guard g(bancoAberto()->trava);
    EXPECT_TRUE(bancoCarregar(*bancoAberto()));
    return json::parse(bancoAberto()->colecoes["config"]["gagenda"])["porProf"].value(prof, json());
  }
  std::string selo(const std::string& chave, const std::string& prof, const std::string& campo, const std::string& t) {
    const std::string nonce(12, '\x01');
    return base64Codificar(nonce + aesGCMSelar(*gaChaveDe(chave), nonce,
                                               "tavik-gagenda|" + conta + "|" + prof + "|" + campo, t));
  }
  void estado(const json& profs, bool ativo = true, std::string c = "") {
    responder("/api/gagenda/estado", 200, json{{"ativo", ativo}, {"conta", c.empty() ? conta : c}, {"profs", profs}});
  }
  gaResultado passar() { return gaPassadaServico(gaContexto(), gaGeracao.load(), pastaDados(), conta); }
  json postados() {
    json l = json::array();
    for (auto& e : enviados)
      if (e.contains("itens")) l.push_back(e);
    return l;
  }
};

TEST_F(PassadaServico, PromoveAnotaOCalendarioEMandaALista) {
  gravar("appts", "a1", {{"date", "2025-03-05"}, {"time", "9:00"}, {"prof", "pr1"}, {"dur", 30}});
  config({{"pr1", {{"comp", "computador-x"}, {"chaveNova", K}, {"cal", "antigo"}, {"gconta", "g"}, {"calOk", false}}}});
  json e = {{"ligado", true}, {"kid", gaKid(*gaChaveDe(K))}, {"calOk", true},
            {"calC", selo(K, "pr1", "cal", "novo@group")}, {"emailC", selo(K, "pr1", "email", "Ana@X.com")}};
  estado({{"pr1", e}});
  passar();
  json b = binding("pr1");
  EXPECT_EQ(b["comp"], "servico");
  EXPECT_EQ(b["nome"], "serviço do Tavik");
  EXPECT_EQ(b["chave"], K);
  EXPECT_EQ(b["cal"], "novo@group");
  EXPECT_EQ(b["calOk"], true);
  EXPECT_EQ(b["gconta"], gaResumo("ana@x.com"));
  EXPECT_FALSE(b.contains("chaveNova"));
  EXPECT_EQ(b["desde"], textoRFC3339(agora, false));

  // the next pass sends the list: local mode's event ids, sync off
  estado({{"pr1", e}});
  responder("/api/gagenda/passada", 200, json{{"faltam", 0}, {"erro", ""}, {"calC", ""}});
  enviados.clear();
  EXPECT_FALSE(passar().esperar);
  ASSERT_EQ(postados().size(), 1u);
  const json itens = json::array(
      {{{"id", gaIDEvento(conta, "pr1", "a1")}, {"tipo", "c"}, {"ini", "2025-03-05T09:00"}, {"fim", "2025-03-05T09:30"}}});
  EXPECT_EQ(postados()[0], (json{{"prof", "pr1"}, {"chave", K}, {"seq", 0}, {"diario", ""},
                                 {"fuso", "America/Sao_Paulo"}, {"de", "2025-03-03"}, {"itens", itens}}));
  auto p = pedidosDe("/api/gagenda/passada");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_FALSE(p[0]["cabecalhos"].contains("X-Tavik-Prova"));

  // the same version: not again within 60 s, again after; never when the service has it
  enviados.clear();
  estado({{"pr1", e}});
  passar();
  EXPECT_EQ(postados().size(), 0u);
  agora += 61s;
  estado({{"pr1", e}});
  responder("/api/gagenda/passada", 200, json{{"faltam", 0}});
  passar();
  EXPECT_EQ(postados().size(), 1u);
  agora += 61s;
  json comVer = e;
  comVer["ver"] = gaVerServico("America/Sao_Paulo", "2025-03-03", {{gaIDEvento(conta, "pr1", "a1"), "c",
                                                                    "2025-03-05T09:00", "2025-03-05T09:30", ""}});
  estado({{"pr1", comVer}});
  passar();
  EXPECT_EQ(postados().size(), 1u);
}

TEST_F(PassadaServico, FaltamRepostaLogoE409Espera) {
  config({{"pr1", {{"comp", "servico"}, {"chave", K}}}});
  json e = {{"ligado", true}, {"kid", gaKid(*gaChaveDe(K))}};
  estado({{"pr1", e}});
  responder("/api/gagenda/passada", 200, json{{"faltam", 3}, {"erro", ""}});
  EXPECT_TRUE(passar().mais);
  estado({{"pr1", e}});
  responder("/api/gagenda/passada", 409, json{{"erro", "desatualizado"}});
  const gaResultado r = passar();  // the same version again at once
  EXPECT_FALSE(r.mais || r.esperar);
  EXPECT_EQ(postados().size(), 2u);
  EXPECT_TRUE(gaEsperaSincTem(pastaDados()));
  gaSincBoa(pastaDados());
  EXPECT_FALSE(gaEsperaSincTem(pastaDados()));
}

TEST_F(PassadaServico, ChaveDiferenteFusoVazioOutraConta) {
  // the service knows another key: skipped
  config({{"pr1", {{"comp", "servico"}, {"chave", K}}}});
  estado({{"pr1", {{"ligado", true}, {"kid", gaKid(*gaChaveDe(K2))}}}});
  EXPECT_FALSE(passar().mais);
  EXPECT_EQ(postados().size(), 0u);
  EXPECT_EQ(pedidosDe("/api/gagenda/estado").size(), 1u);

  // state of another account: nothing at all, not even the promotion
  config({{"pr1", {{"chaveNova", K2}}}});
  estado({{"pr1", {{"ligado", true}, {"kid", gaKid(*gaChaveDe(K2))}}}}, true, "outra-conta");
  passar();
  EXPECT_EQ(binding("pr1"), (json{{"chaveNova", K2}}));

  // no zone: promoted, no list
  config({{"pr1", {{"chaveNova", K2}}}}, "");
  estado({{"pr1", {{"ligado", true}, {"kid", gaKid(*gaChaveDe(K2))}}}});
  passar();
  EXPECT_EQ(binding("pr1")["comp"], "servico");
  EXPECT_EQ(postados().size(), 0u);

  // nothing in service mode: no request at all
  n.esquecerPedidos();
  config({{"pr1", {{"comp", "computador-x"}}}});
  passar();
  EXPECT_EQ(pedidosDe("/api/gagenda/estado").size(), 0u);
}

TEST_F(PassadaServico, DesligarPendenteVaiDeNovo) {
  config({{"pr1", {{"comp", "servico"}, {"chave", K}, {"desligando", true}, {"cal", "c1"}, {"gconta", "g"}}},
          {"pr2", {{"comp", "servico"}, {"chave", K2}, {"desligando", true}, {"apagar", true}, {"cal", "c2"}}}});
  gaDesligarPendente(pastaDados(), "pr1", true, false);
  gaDesligarPendente(pastaDados(), "pr2", true, true);
  // the service fails for pr1 (first in order): it stays and the pass waits longer; pr2 is refused
  // below 500 (this service has no such route), which ends it too
  estado(json::object(), false);
  ASSERT_TRUE(n.falhar({{"caminho", "/api/gagenda/desligar"}, {"status", 503}, {"vezes", 1}}));
  EXPECT_TRUE(passar().esperar);
  EXPECT_EQ(pendentes(), (json{{"pr1", false}}));
  EXPECT_EQ(binding("pr1")["desligando"], true);
  EXPECT_TRUE(binding("pr2").is_null());  // "apagar": the binding goes whole
  EXPECT_EQ(enviados.at(0), (json{{"prof", "pr1"}, {"apagar", false}, {"chave", K}}));
  EXPECT_EQ(enviados.at(1), (json{{"prof", "pr2"}, {"apagar", true}, {"chave", K2}}));
  // answered: pending no more, the binding keeps only its calendar and account
  estado(json::object(), false);
  responder("/api/gagenda/desligar", 200, json::object());
  EXPECT_FALSE(passar().esperar);
  EXPECT_EQ(pendentes(), json::object());
  EXPECT_EQ(binding("pr1"), (json{{"cal", "c1"}, {"gconta", "g"}}));
}
}  // namespace
