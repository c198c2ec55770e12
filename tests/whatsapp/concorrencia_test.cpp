// The page editing an appointment while its patient answers the confirmation (run under
// ThreadSanitizer and the lock-order check too): neither side loses the other's fields.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "data/rotas_dados.hpp"
#include "sync/pagina.hpp"
#include "tests/sync/apoio_registro.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_respostas.hpp"

using nlohmann::json;

namespace {
struct Concorrencia : apoio::Registro {
  Roteador roteador;
  void SetUp() override {
    apoio::Registro::SetUp();
    dadosRotas(roteador);
    gancho::aplicarMudancasDaPaginaComo = aplicarMudancasDaPaginaComo;
  }
  int mudar(const std::string& corpo) {
    httplib::Request q;
    q.method = "POST";
    q.path = "/dados/mudar";
    q.body = corpo;
    Pedido p(q, nullptr);
    httplib::Response r;
    roteador.servir(p, r);
    return r.status;
  }
};
}  // namespace

TEST_F(Concorrencia, PaginaERespostasNaMesmaConsulta) {
  editar({{"patients", "p", R"({"nome":"Ana","tel":"(11) 98765-4321"})"},
          {"appts", "a", R"({"pid":"p","date":"2026-03-11","status":"agendado","obs":""})"}});
  constexpr int voltas = 12;
  waConfig c;
  c.SemResposta = true;
  std::atomic<int> falhas{0};
  {
    std::jthread pagina([&] {
      for (int i = 0; i < voltas; ++i) {
        // the page sends the record as it read it, with its own field changed
        std::string lido = registroGuardado("appts", "a");
        json v = json::parse(lido);
        v["obs"] = "nota " + std::to_string(i);
        json corpo = {{"mudancas", json::array({{{"k", "appts"}, {"id", "a"}, {"v", v}, {"v0", json::parse(lido)}}})}};
        if (mudar(corpo.dump()) != 200) ++falhas;
      }
    });
    std::jthread paciente([&] {
      for (int i = 0; i < voltas; ++i)
        waResponderConfirmacao("5511987654321", "tavik:conf:a:remarcar", "in" + std::to_string(i), c);
    });
  }
  EXPECT_EQ(falhas, 0);
  json a = json::parse(registroGuardado("appts", "a"));
  EXPECT_EQ(a["obs"], "nota " + std::to_string(voltas - 1));
  EXPECT_EQ(a["waConf"]["r"], "remarcar");
  ASSERT_TRUE(a["hist"].is_array()) << a;
  EXPECT_EQ(a["hist"].size(), size_t(voltas)) << "cada pedido de remarcar deixa a sua entrada";
}
