// The file-folder sync's reading work, each as a ratio against a tool run in the same process:
// checking that a 1 GiB file still cuts into its blocks against `sha256sum` of it (goal: at most
// 2 times), and a scan of 10,000 unchanged files against `find` over the four folders printing
// size and time (goal: at most 2 times).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <vector>

#include "backup/copia_nuvem_raizes.hpp"
#include "base/descritor.hpp"
#include "bench/medir.hpp"
#include "bench/paciente_bench.hpp"
#include "cloud/cortador.hpp"
#include "sync/arquivos.hpp"
#include "sync/segredos.hpp"
#include "sync/sinc_estado.hpp"

namespace fs = std::filesystem;

namespace {
// Filled by preparar and read by both benchmarks and main, so nothing here is usable before
// preparar has run.
std::string pasta, grande;
std::shared_ptr<const cnSegredos> seg;
// Id and length of each block of the big file, in file order, cut under the same seg that the
// check receives.
std::vector<cnRef> blocosGrande;
// All in seconds, one entry per iteration; the reference vectors hold the external tool's time
// from that same iteration.
std::vector<double> conteudo, conteudoRef, varredura, varreduraRef;

// Each iteration runs sha256sum first and the check right after, so both meet the file under
// similar cache and load conditions. Only the check goes into the manual time.
void BM_MesmoConteudo(benchmark::State& st) {
  for (auto _ : st) {
    conteudoRef.push_back(tempo({"sha256sum", grande}) / 1000);
    auto t0 = std::chrono::steady_clock::now();
    const bool igual = scMesmoConteudo(seg, grande, blocosGrande);
    double t = segundosDesde(t0);
    if (!igual) st.SkipWithError("o arquivo não bateu com os próprios blocos");
    conteudo.push_back(t);
    st.SetIterationTime(t);
  }
}
BENCHMARK(BM_MesmoConteudo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Varrer(benchmark::State& st) {
  std::vector<std::string> find = {"find"};
  for (auto p : scPastasSincronizadas) find.push_back(pasta + "/" + std::string(p));
  find.insert(find.end(), {"-type", "f", "-printf", "%s %T@\n"});
  for (auto _ : st) {
    varreduraRef.push_back(tempo(find) / 1000);
    auto t0 = std::chrono::steady_clock::now();
    auto r = scVarrer(seg, {});
    double t = segundosDesde(t0);
    if (!r || !*r) st.SkipWithError("a varredura falhou");
    {
      // The duration is already taken, so waiting for the lock costs the scan nothing. An entry in
      // the queue means a file did not match what preparar recorded, and the time would not be
      // that of an unchanged tree.
      std::lock_guard g(sincTrava);
      if (!scFila.empty()) st.SkipWithError("arquivos sem mudança entraram na fila");
    }
    varredura.push_back(t);
    st.SetIterationTime(t);
  }
}
BENCHMARK(BM_Varrer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void preparar() {
  pasta = contaBench("bench-sinc-arquivos");
  fs::create_directories(pasta + "/Nuvem");
  std::ofstream(pasta + "/Nuvem/computador.id") << "BenchDesteComputador0001\n";
  std::ofstream(pasta + "/Nuvem/sinc.json") << R"({"ligada": true})";
  seg = *cnDerivarSegredos(std::string(32, '\x5a'));

  // 1 GiB of pseudo-random bytes, and its block list
  grande = pasta + "/grande.bin";
  {
    // The inner scope closes and flushes the stream before the file is opened again for cutting.
    // The buffer is 2^17 words of 8 bytes, 1 MiB, written 1024 times.
    std::ofstream f(grande, std::ios::binary);
    std::mt19937_64 g(42);
    std::vector<uint64_t> buf(1 << 17);
    for (int i = 0; i < 1024; ++i) {
      for (auto& x : buf) x = g();
      f.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(buf.size() * 8));
    }
  }
  Descritor fd(::open(grande.c_str(), O_RDONLY | O_CLOEXEC));
  // A failed read is turned into 0 bytes, which the cutter takes as the end of the file.
  cnCortador c([&](char* d, size_t n) -> Resultado<size_t> { return size_t(std::max<ssize_t>(0, ::read(fd.get(), d, n))); },
               seg);
  while (auto p = c.proximo()) {
    if (!*p) break;
    blocosGrande.push_back({seg->idBloco(**p), int64_t((*p)->size())});
  }

  // 10,000 small files over the four folders, every one recorded as unchanged
  for (int i = 0; i < 10000; ++i) {
    // File 1234 goes to folder 1234 % 4 = 2, as p012/f01234.dat; each folder gets 2,500 files, 25
    // to a subfolder.
    const std::string_view raiz = scPastasSincronizadas[size_t(i) % scPastasSincronizadas.size()];
    const std::string arq = fmt::format("{}/{}/p{:03}/f{:05}.dat", pasta, raiz, i / 100, i);
    fs::create_directories(fs::path(arq).parent_path());
    std::ofstream(arq) << i;
  }
  // Held from loading to saving, since the sync state is shared under this lock.
  std::lock_guard g(sincTrava);
  scCarregar();
  for (auto raiz : scPastasSincronizadas) {
    auto l = cnListarPulos("tavik", pasta + "/" + std::string(raiz));
    for (const auto& a : l->arquivos) {
      ScArq e;
      // Both values come from a listing of the files just written, so the record agrees with the
      // disk.
      e.t = a.T;
      e.m = a.M;
      // Ends with the id written to computador.id above; the two must stay equal.
      e.h = "1900000000000000000BenchDesteComputador0001";
      scArquivos[std::string(raiz) + "/" + a.C] = e;
    }
  }
  (void)scGravarTudo();
}
}  // namespace

int main(int argc, char** argv) {
  rodarBench(argc, argv, preparar);
  // The ratio is between the two medians, not the median of the ratios per iteration.
  fmt::print("conferir 1 GiB contra os blocos: {:.2f} s, sha256sum {:.2f} s, razão {:.2f} (meta: até 2)\n",
             mediana(conteudo), mediana(conteudoRef), mediana(conteudo) / mediana(conteudoRef));
  fmt::print("varrer 10.000 arquivos sem mudança: {:.0f} ms, find {:.0f} ms, razão {:.2f} (meta: até 2)\n",
             mediana(varredura) * 1000, mediana(varreduraRef) * 1000, mediana(varredura) / mediana(varreduraRef));
  naTabela("conferir 1 GiB contra os blocos", "sha256sum", Meta::ate, 2, mediana(conteudo) / mediana(conteudoRef));
  naTabela("varrer 10.000 arquivos sem mudança", "find", Meta::ate, 2, mediana(varredura) / mediana(varreduraRef));
  std::error_code ec;
  // With the error code, a failed removal does not throw and the results still stand.
  fs::remove_all(pasta, ec);
  return 0;
}
