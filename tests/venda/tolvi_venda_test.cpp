// A sold build sends the assistant's webhooks over https only, whatever the environment says.
#include <gtest/gtest.h>

#include "assistant/tolvi_painel.hpp"
#include "base/config.hpp"
#include "tests/apoio/ambiente.hpp"

TEST(VendaTolvi, WebhookSoComHttps) {
  ASSERT_EQ(edicao, "venda");
  apoio::Variaveis ambiente{{"TAVIK_TOLVI_WEBHOOK_HTTP", "1"}};
  EXPECT_EQ(tolviURLValida("http://127.0.0.1:8080/w"),
            "O endereço do webhook precisa começar com https:// (sem usuário e senha no endereço).");
  EXPECT_EQ(tolviURLValida("https://tolvi.example/w"), "");
}
