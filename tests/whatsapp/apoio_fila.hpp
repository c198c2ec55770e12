#pragma once
// The automatic senders against a real clinic data folder and the Meta stand-in: the clinic's own
// number saved, the templates approved, the clock set to the minute a test names.
#include <nlohmann/json.hpp>

#include "tests/whatsapp/apoio_respostas.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_fila.hpp"
#include "whatsapp/whatsapp_fila_avisos.hpp"
#include "whatsapp/whatsapp_fila_enviar.hpp"
#include "whatsapp/whatsapp_resumo.hpp"

namespace apoio {

struct Fila : apoio::Respostas {
  void SetUp() override {
    apoio::Respostas::SetUp();
    // one user configuration for the whole binary: a run a route started may still be reading the
    // user's key when the next test begins, and must not meet a key being made anew
    ambiente.definir("XDG_CONFIG_HOME", configDoUsuario());
    ambiente.tirar("TAVIK_TESTE_FALHA");
    salvarConfig();
    meta->semFalhas();
    wfEsquecerMemoria();
    rsEsquecerMemoria();
    limparAvisos();
  }
  void TearDown() override {
    wfEsquecerMemoria();
    rsEsquecerMemoria();
    limparAvisos();
    apoio::Respostas::TearDown();
  }
  static const std::string& configDoUsuario() {
    static const std::string p = apoio::pastaTemporaria("config");
    return p;
  }
  static void limparAvisos() {
    wfAvisoOk("fila", true);
    wfAvisoOk("agenda", true);
  }
  void salvarConfig() {
    WaConfigTravada t;
    auto g = waGravar(pasta, c);
    ASSERT_TRUE(g) << g.error().msg;
  }
  // Local time "YYYY-MM-DDTHH:MM" in São Paulo.
  void em(const std::string& t) {
    auto i = lerRFC3339(t + ":00-03:00");
    ASSERT_TRUE(i) << t;
    relogio::definir([i] { return *i; });
  }
  void aprovar(const std::vector<std::string>& nomes) {
    nlohmann::json l = nlohmann::json::array();
    for (const auto& n : nomes) l.push_back({{"name", n}, {"language", c.Idioma}, {"status", "APPROVED"}});
    ASSERT_EQ(meta->cliente()->Post("/teste/modelos", l.dump(), "application/json")->status, 200);
  }
  std::string caminhoMensagens() const { return "/v23.0/" + c.PhoneID + "/messages"; }
  // The message requests of this test's number (each with the status the stand-in gave).
  nlohmann::json mensagens() { return meta->pedidos(caminhoMensagens()); }
  int entregues() {
    int n = 0;
    for (const auto& p : mensagens()) n += p["status"] == 200;
    return n;
  }
  // Meta's refusal with its code for this number's messages.
  void recusar(int status, int codigo, int vezes = 0) {
    nlohmann::json corpo = {{"error", {{"message", "recusado"}, {"code", codigo}}}};
    ASSERT_TRUE(meta->falhar(
        {{"caminho", caminhoMensagens()}, {"status", status}, {"corpo", corpo.dump()}, {"vezes", vezes}}));
  }
};

}  // namespace apoio
