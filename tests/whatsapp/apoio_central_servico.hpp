#pragma once
// tavik-nuvem running the shared number against the Meta stand-in: the stand-in with the shared
// number's approved templates, the administrator's command pointing the service at it, and Meta's
// app subscribed to the service's fixed hook.
//
//   apoio::CentralNuvem k;
//   ASSERT_TRUE(k.iniciarMeta());
//   ... accounts ...
//   ASSERT_TRUE(k.iniciarServico());
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/whatsapp/apoio_meta.hpp"

namespace apoio {

struct CentralNuvem {
  static inline const std::string tokenMeta = "EAAGtoken-do-numero-central-5150";
  static inline const std::string segredoApp = "segredo-do-app-central-e7e7";
  static inline const std::string app = "4242", numero = "5511900001111";

  Meta meta;
  Nuvem n;
  Variaveis ambiente;
  std::string verificar;  // the verify token the command printed

  bool iniciarMeta() {
    if (!meta.iniciar(tokenMeta, {"--app", app, "--segredo", segredoApp, "--numero", numero})) return false;
    // every message answered without statuses unless a test asks for them
    if (!meta.cliente()->Post("/teste/estados", R"({"estados":[]})", "application/json")) return false;
    nlohmann::json modelos = nlohmann::json::array();
    for (auto [nome, vars] : std::vector<std::pair<std::string, int>>{{"tavik_confirmacao", 5},
                                                                      {"tavik_lembrete", 5},
                                                                      {"tavik_parcela", 6},
                                                                      {"tavik_nota", 3},
                                                                      {"tavik_documento", 3},
                                                                      {"tavik_agendamento", 2},
                                                                      {"tavik_resposta_sim", 1},
                                                                      {"tavik_resposta_remarcar", 1}}) {
      std::string t;
      for (int i = 1; i <= vars; ++i) t += "{{" + std::to_string(i) + "}} ";
      modelos.push_back({{"name", nome}, {"language", "pt_BR"}, {"status", "APPROVED"}, {"texto", t}});
    }
    auto r = meta.cliente()->Post("/teste/modelos", modelos.dump(), "application/json");
    return r && r->status == 200;
  }

  // The shared number configured, the service started trusting the stand-in, Meta's app
  // subscribed to the hook after the handshake with the verify token.
  bool iniciarServico() {
    std::string linha = n.whatsapp({"central", "--graph", meta.url() + "/v23.0", "--phone-id", numero, "--app-id", app},
                                   tokenMeta + "\n" + segredoApp);
    EXPECT_TRUE(linha.starts_with("gancho: /api/whatsapp/central/meta verificar: ")) << linha;
    if (!linha.starts_with("gancho: ")) return false;
    verificar = linha.substr(linha.rfind(' ') + 1);
    ambiente.definir("TAVIK_CA_EXTRA", meta.ca());
    if (!n.iniciar()) return false;
    auto s = meta.cliente()->Post("/v23.0/" + app + "/subscriptions?object=whatsapp_business_account&fields=messages"
                                  "&access_token=" + app + "%7C" + segredoApp + "&callback_url=" + n.url() +
                                  "/api/whatsapp/central/meta&verify_token=" + verificar,
                                  "", "application/x-www-form-urlencoded");
    EXPECT_TRUE(s && s->status == 200) << (s ? s->body : "");
    return s && s->status == 200;
  }

  // The bodies of the messages asked of the stand-in.
  std::vector<nlohmann::json> mensagens() {
    std::vector<nlohmann::json> r;
    for (const auto& p : meta.pedidos())
      if (p.value("caminho", "").ends_with("/messages"))
        r.push_back(nlohmann::json::parse(p.value("corpo", ""), nullptr, false));
    return r;
  }
};

}  // namespace apoio
