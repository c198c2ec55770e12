// The ONNX Runtime binding against the real library from the npm package, a stand-in too old for
// us, and the system figures against the system's own tools.
#include <dlfcn.h>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "dictation/ia_nativa.hpp"
#include "dictation/ia_nativa_linux.hpp"
#include "dictation/ort_api.hpp"
#include "base/config.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/dictation/apoio_ia.hpp"

namespace fs = std::filesystem;

TEST(OrtBinding, AbreABibliotecaDoPacoteNaVersao22) {
  auto api = ortAbrir(apoio_ia::arquivoORT);
  ASSERT_TRUE(api) << api.error().msg;
  EXPECT_EQ(api->versao, "1.22.0");
  for (size_t i = 0; i < ortEntradas; ++i) EXPECT_NE(api->fn[i], nullptr) << i;
  // the table is the library's: a status made by entry 0 reads back through entries 2 and 93
  auto r = api->erroDe(api->entrada<0>()(2, "mensagem da biblioteca"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "mensagem da biblioteca");
  EXPECT_TRUE(api->erroDe(nullptr));
}

TEST(OrtBinding, BibliotecaAntigaDizASuaVersao) {
  auto api = ortAbrir(TAVIK_ORT_VELHO);
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error().msg, "ONNX Runtime 1.17.1 antigo demais (precisa da 1.22 ou mais nova)");
}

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

TEST(OrtBinding, SoPeloCaminhoCompleto) {
  // a bare name would go through the loader's search order: never tried
  auto api = ortAbrir("libonnxruntime.so.1");
  ASSERT_FALSE(api);
  EXPECT_NE(api.error().msg.find("sem pasta"), std::string::npos) << api.error().msg;
}

namespace {
// A status of the stand-in table below is a pointer to its message.
const char* mensagemDoStatus(const OrtStatus* s) { return reinterpret_cast<const std::string*>(s)->c_str(); }
int statusSoltos = 0;
void soltarStatus(OrtStatus*) { ++statusSoltos; }
}  // namespace

TEST(OrtBinding, MensagemDeStatusCortadaEm4096Bytes) {
  // the real library cuts its own messages shorter: a table of ours gives the long ones
  statusSoltos = 0;  // a repeated run counts again
  OrtAPI api;
  api.fn[2] = reinterpret_cast<void*>(&mensagemDoStatus);
  api.fn[93] = reinterpret_cast<void*>(&soltarStatus);
  struct Caso {
    size_t tamanho, esperado;
  } casos[] = {{0, 0}, {4095, 4095}, {4096, 4096}, {4097, 4096}, {100000, 4096}};
  int n = 0;
  for (auto c : casos) {
    std::string msg(c.tamanho, 'm');
    if (c.tamanho) msg.front() = 'A';
    auto r = api.erroDe(reinterpret_cast<OrtStatus*>(&msg));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg.size(), c.esperado) << c.tamanho;
    EXPECT_TRUE(r.error().msg == msg.substr(0, c.esperado)) << c.tamanho;
    EXPECT_EQ(statusSoltos, ++n) << "the status is released";
  }
}

namespace {
int soltasDeZero = 0;
void contarSoltura(OrtValue*) { ++soltasDeZero; }
}  // namespace

TEST(OrtBinding, SoltarSemObjetoNaoChama) {
  soltasDeZero = 0;  // a repeated run counts again
  OrtAPI api;
  api.fn[96] = reinterpret_cast<void*>(&contarSoltura);
  api.soltar<96>(static_cast<OrtValue*>(nullptr));
  EXPECT_EQ(soltasDeZero, 0);
  api.soltar<96>(reinterpret_cast<OrtValue*>(0x10));
  EXPECT_EQ(soltasDeZero, 1);
}

TEST(OrtBinding, ArquivoDaBibliotecaNumaConstrucaoDeDesenvolvimento) {
  apoio::Variaveis v{{"TAVIK_ORT", "/opt/ort/libonnxruntime.so.1"}};
  EXPECT_EQ(iaArquivoORT(), "/opt/ort/libonnxruntime.so.1");
  v.definir("TAVIK_ORT", "");
  EXPECT_EQ(iaArquivoORT(), pastaPrograma() + "/libonnxruntime.so.1");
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
