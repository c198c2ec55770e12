// The native AI on Windows: the loader's texts, and the system figures against the system's own
// calls, asked apart from our code.
#include <windows.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/mingw/utf16.hpp"
#include "dictation/ia_nativa_sistema.hpp"
#include "dictation/ort_api.hpp"
#include "tests/apoio/processo.hpp"

TEST(OrtBinding, ArquivoPadraoDoSistema) { EXPECT_EQ(ort::arquivoPadrao(), "onnxruntime.dll"); }

TEST(OrtBinding, ArquivoAusenteDaOTextoDoCarregador) {
  std::string caminho = apoio::pastaTemporaria("sem-ort") + "\\onnxruntime.dll";
  // the loader's own words for the same file; a system without some library the real one needs
  // (DXCore before Windows 10) still gets them
  auto doCarregador = [&] {
    EXPECT_EQ(::LoadLibraryExW(largo(caminho).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
    return textoErroWindows(::GetLastError());
  };
  std::string esperado = doCarregador();
  auto api = ortAbrir(caminho);
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error().msg, esperado);
  // a file that is no library: the loader's text too, unchanged
  std::ofstream(caminho) << "não é uma biblioteca";
  esperado = doCarregador();
  EXPECT_EQ(ortAbrir(caminho).error().msg, esperado);
}

TEST(SistemaIA, MemoriaComoOSistemaDiz) {
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  ASSERT_TRUE(::GlobalMemoryStatusEx(&m));
  EXPECT_EQ(memoriaSistema().total, m.ullTotalPhys);
  EXPECT_GT(memoriaSistema().livre, 0u);
  EXPECT_LE(memoriaSistema().livre, m.ullTotalPhys);
  auto proc = memoriaProcesso();
  EXPECT_GT(proc.atualMB, 0u);
  EXPECT_GE(proc.picoMB, proc.atualMB);
}

TEST(SistemaIA, NucleosFisicosAteOsLogicos) {
  int n = nucleosFisicos();
  EXPECT_GT(n, 0);
  EXPECT_LE(n, int(std::thread::hardware_concurrency()));
}

TEST(SistemaIA, PrioridadeNuncaFicaBaixa) {
  DWORD antes = ::GetPriorityClass(::GetCurrentProcess());
  auto restaurar = prioridadeBaixa();
  EXPECT_EQ(::GetPriorityClass(::GetCurrentProcess()), DWORD(BELOW_NORMAL_PRIORITY_CLASS));
  restaurar();
  EXPECT_EQ(::GetPriorityClass(::GetCurrentProcess()), antes);
}
