// The downloads folder searched for the gov.br signed PDF on Windows: the user's known Downloads
// folder, wherever it was moved, before any environment the browser ignores.
#include <gtest/gtest.h>

#include "signing/govbr.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/documentos.hpp"
#include "tests/apoio/pasta_execucao.hpp"

TEST(GovbrWindows, PastaDeDownloadDoUsuario) {
  apoio::Variaveis vars;
  vars.tirar("TAVIK_DOWNLOADS");
  vars.definir("HOME", "C:\\nao-e-a-casa");
  std::string raiz = apoio::pastaTemporaria("downloads");
  apoio::Downloads d(raiz + "/Transferências");
  EXPECT_EQ(pastaDownloads(), (std::vector<std::string>{apoio::nativo(raiz + "/Transferências")}));
  vars.definir("TAVIK_DOWNLOADS", raiz + "/desenvolvimento");
  EXPECT_EQ(pastaDownloads(), (std::vector<std::string>{raiz + "/desenvolvimento"}));
}
