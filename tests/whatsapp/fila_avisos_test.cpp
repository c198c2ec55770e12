// The warnings of the automatic senders and the file errors they show without their paths.
#include <gtest/gtest.h>

#include <memory>

#include "base/arquivo.hpp"
#include "whatsapp/whatsapp_fila_avisos.hpp"

namespace {
// The warnings outlive a test, so they are cleared on both sides: before, for what other tests
// left, and after, for those that follow.
struct FilaAvisos : testing::Test {
  void SetUp() override { limpar(); }
  void TearDown() override { limpar(); }
  static void limpar() {
    wfAvisoOk("fila", true);
    wfAvisoOk("agenda", true);
  }
};

TEST(ErroSemCaminho, SoACausa) {
  // a real file error from the disk
  auto r = lerArquivo("/proc/nao-existe/whatsapp-fila.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(erroSemCaminho(r.error()).find("/"), std::string::npos) << erroSemCaminho(r.error());
  EXPECT_FALSE(erroSemCaminho(r.error()).empty());
  struct Caso {
    std::string msg, esperado;
  } casos[] = {
      {"write /a/b/.dados-1.tmp: No space left on device", "No space left on device"},
      {"rename /a/x.tmp /a/x.json: Permission denied", "Permission denied"},
      {"fila inválida", "fila inválida"},
      {"open: sem caminho", "open: sem caminho"},
  };
  // The prefix goes only when it holds a path. "open: sem caminho" has the same colon but no path,
  // and stays whole.
  for (const auto& k : casos) EXPECT_EQ(erroSemCaminho(Erro(k.msg)), k.esperado) << k.msg;
  // wrapped in an error of its own
  Erro fora("não gravou");
  fora.causa = std::make_shared<Erro>("write /a/fila.json: Input/output error");
  // The cause wins over the outer message, and its own path is cut in the same way.
  EXPECT_EQ(erroSemCaminho(fora), "Input/output error");
}

TEST_F(FilaAvisos, GravarVemAntesDeLerEFilaAntesDeAgenda) {
  EXPECT_TRUE(wfAvisosTela().empty());
  // Raised before the queue's warning yet shown after it: the order on the screen is fixed and
  // does not follow arrival.
  wfAvisar("agenda-ler", "agenda não lê", Erro("x"));
  wfFalhou("ler", Erro("open /dados/whatsapp-fila.json: Permission denied"));
  auto v = wfAvisosTela();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0],
            "O WhatsApp automático aos pacientes está parado: o Tavik não consegue ler a lista de envios na pasta de "
            "dados (Permission denied). Confira o espaço livre no disco. Nada sai repetido: quando a gravação voltar, "
            "os envios continuam sozinhos.");
  EXPECT_EQ(v[1], "agenda não lê");
  // The read warning is still standing, but the write one takes the first place.
  wfFalhou("gravar", Erro("write /dados/x.tmp: No space left on device"));
  EXPECT_NE(wfAvisosTela()[0].find("não consegue gravar"), std::string::npos);
  // a good read clears only the read warning
  wfAvisoOk("fila", false);
  EXPECT_NE(wfAvisosTela()[0].find("não consegue gravar"), std::string::npos);
  wfAvisoOk("fila", true);
  EXPECT_EQ(wfAvisosTela(), std::vector<std::string>{"agenda não lê"});
  // A good read is enough here, since only the agenda's read warning was raised.
  wfAvisoOk("agenda", false);
  EXPECT_TRUE(wfAvisosTela().empty());
}
}  // namespace
