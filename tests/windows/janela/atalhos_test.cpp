// The program's shortcuts under Wine's shell: one that points at the program is marked and saved,
// another program's is never touched. (Wine's shortcuts take the id without keeping it, so the id
// itself cannot be read back here.)
#include "shell/atalhos_windows.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <filesystem>
#include <chrono>
#include <fstream>

#include "base/arquivo.hpp"
#include "base/mingw/utf16.hpp"
#include "tests/apoio/processo.hpp"

namespace fs = std::filesystem;

namespace {
struct Com {
  Com() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~Com() { ::CoUninitialize(); }
};

void criarAtalho(const std::string& arquivo, const std::string& alvo) {
  IShellLinkW* link = nullptr;
  IPersistFile* pf = nullptr;
  ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))));
  link->SetPath(largo(alvo).c_str());
  ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_PPV_ARGS(&pf))));
  EXPECT_TRUE(SUCCEEDED(pf->Save(largo(arquivo).c_str(), TRUE)));
  pf->Release();
  link->Release();
}

std::string programa() {
  wchar_t c[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, c, 32768);
  return estreito(std::wstring_view(c, n));
}
}  // namespace

TEST(Atalhos, SoODoProgramaESalvo) {
  Com com;
  auto pasta = apoio::pastaTemporaria("atalhos");
  std::string exe = programa(), nosso = pasta + "\\Tavik.lnk", doEdge = pasta + "\\Microsoft Edge.lnk";
  std::string edge = pasta + "\\msedge.exe";
  std::ofstream(edge) << "MZ";
  criarAtalho(nosso, exe);
  criarAtalho(doEdge, edge);
  // both files get an old stamp: a save gives a new one
  auto antigo = fs::last_write_time(caminhoFs(edge)) - std::chrono::hours(24 * 365);
  for (auto& a : {nosso, doEdge}) fs::last_write_time(caminhoFs(a), antigo);
  auto edgeAntes = apoio::lerTudo(doEdge);

  atalhoMarcar(nosso, exe);
  atalhoMarcar(doEdge, exe);
  EXPECT_NE(fs::last_write_time(caminhoFs(nosso)), antigo) << "o atalho do programa não foi salvo";
  EXPECT_EQ(fs::last_write_time(caminhoFs(doEdge)), antigo) << "o atalho do Edge foi salvo";
  EXPECT_EQ(apoio::lerTudo(doEdge), edgeAntes);
}
