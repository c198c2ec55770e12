// WhatsApp in the sold edition: Meta's address and the edition come from the build, never from the
// environment; an account offered nothing by the service (here: no account at all) cannot connect.
#include <gtest/gtest.h>

#include "base/config.hpp"
#include "tests/apoio/ambiente.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_liberado.hpp"

TEST(WhatsappVenda, AmbienteNaoMudaOGraphNemAEdicao) {
  ASSERT_EQ(edicao, "venda");
  apoio::Variaveis ambiente{{"TAVIK_GRAPH_URL", "https://127.0.0.1:9/v1.0"}, {"TAVIK_EDICAO_TESTE", ""}};
  waConfig c;
  c.Versao = "v23.0";
  EXPECT_EQ(waBase(c), "https://graph.facebook.com/v23.0");
  // a development build would offer it; the sold one asks the service, and without an account: no
  EXPECT_FALSE(waLiberado(std::chrono::seconds(1), c));
  // an account that used WhatsApp before keeps it
  c.PhoneID = "1";
  EXPECT_TRUE(waLiberado(std::chrono::seconds(1), c));
}
