// The native AI on this system: the loader's texts, and the system figures against the kernel's
// files and the system's own tools.
#include <dlfcn.h>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "dictation/ia_nativa_linux.hpp"
#include "dictation/ort_api.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace fs = std::filesystem;

TEST(OrtBinding, ArquivoPadraoDoSistema) { EXPECT_EQ(ort::arquivoPadrao(), "libonnxruntime.so.1"); }

TEST(OrtBinding, ArquivoAusenteDaOTextoDoCarregador) {
  std::string caminho = apoio::pastaTemporaria("sem-ort") + "/libonnxruntime.so.1";
  // the loader's own words for the same file, asked apart from our code
  ASSERT_EQ(::dlopen(caminho.c_str(), RTLD_NOW), nullptr);
  std::string esperado = ::dlerror();
  auto api = ortAbrir(caminho);
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error().msg, esperado);
  // a file that is no library: the loader's text too, unchanged
  std::ofstream(caminho) << "não é uma biblioteca";
  ASSERT_EQ(::dlopen(caminho.c_str(), RTLD_NOW), nullptr);
  esperado = ::dlerror();
  EXPECT_EQ(ortAbrir(caminho).error().msg, esperado);
}

TEST(SistemaIA, MemoriaDoMeminfoEDoStatus) {
  auto m = memoriaDeMeminfo("MemTotal:       16318412 kB\nMemFree:  1 kB\nMemAvailable:   8159206 kB\n");
  EXPECT_EQ(m.total, 16318412ull * 1024);
  EXPECT_EQ(m.livre, 8159206ull * 1024);
  auto vazia = memoriaDeMeminfo("MemTotalX: 5 kB\n");
  EXPECT_EQ(vazia.total, 0u);
  EXPECT_EQ(vazia.livre, 0u);
  auto p = memoriaDeStatus("Name:\ttavik\nVmHWM:\t  409600 kB\nVmRSS:\t  204800 kB\n");
  EXPECT_EQ(p.atualMB, 200u);
  EXPECT_EQ(p.picoMB, 400u);

  // this machine's, against the kernel's file read by awk
  auto awk = apoio::rodar({"awk", "/^MemTotal:/ {print $2}", "/proc/meminfo"});
  ASSERT_EQ(awk.status, 0);
  EXPECT_EQ(memoriaSistema().total, std::stoull(awk.texto) * 1024);
  auto proc = memoriaProcesso();
  EXPECT_GT(proc.atualMB, 0u);
  EXPECT_GE(proc.picoMB, proc.atualMB);
}

TEST(SistemaIA, NucleosFisicosContamParesDistintos) {
  std::string raiz = apoio::pastaTemporaria("cpus");
  // two packages of two cores, each core with two threads; "cpufreq" and "cpu9x" are not processors
  int n = 0;
  for (int pacote = 0; pacote < 2; ++pacote)
    for (int nucleo = 0; nucleo < 2; ++nucleo)
      for (int fio = 0; fio < 2; ++fio) {
        fs::path t = fs::path(raiz) / ("cpu" + std::to_string(n++)) / "topology";
        fs::create_directories(t);
        std::ofstream(t / "physical_package_id") << pacote << "\n";
        std::ofstream(t / "core_id") << nucleo << "\n";
      }
  fs::create_directories(fs::path(raiz) / "cpufreq");
  fs::create_directories(fs::path(raiz) / "cpu9x" / "topology");
  std::ofstream(fs::path(raiz) / "cpu9x" / "topology" / "core_id") << 7;
  std::ofstream(fs::path(raiz) / "cpu9x" / "topology" / "physical_package_id") << 7;
  EXPECT_EQ(nucleosFisicos(raiz), 4);
  EXPECT_EQ(nucleosFisicos(raiz + "/nada"), 0);

  // this machine's, against lscpu's (socket, core) pairs
  auto l = apoio::rodar({"lscpu", "-p=SOCKET,CORE"});
  ASSERT_EQ(l.status, 0);
  std::set<std::string> pares;
  std::istringstream linhas(l.texto);
  for (std::string linha; std::getline(linhas, linha);)
    if (!linha.empty() && linha[0] != '#') pares.insert(linha);
  EXPECT_EQ(nucleosFisicos(), int(pares.size()));
}

TEST(SistemaIA, RecursosDoProcessadorComoOKernelOsVe) {
  std::string flags;
  std::istringstream cpuinfo(apoio::lerTudo("/proc/cpuinfo"));
  for (std::string linha; std::getline(cpuinfo, linha);)
    if (linha.starts_with("flags")) {
      flags = " " + linha.substr(linha.find(':') + 1) + " ";
      break;
    }
  ASSERT_FALSE(flags.empty());
  auto tem = [&](const char* f) { return flags.find(std::string(" ") + f + " ") != std::string::npos; };
  auto r = recursosCpu();
  EXPECT_EQ(r.avx, tem("avx"));
  EXPECT_EQ(r.avx2, tem("avx2"));
  EXPECT_EQ(r.fma, tem("fma"));
  EXPECT_EQ(r.avx512, tem("avx512f"));
}

TEST(SistemaIA, PrioridadeNuncaFicaBaixa) {
  errno = 0;
  int antes = ::getpriority(PRIO_PROCESS, 0);
  auto restaurar = prioridadeBaixa();
  restaurar();
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), antes);
}
