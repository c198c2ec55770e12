// Chunking, block ids and sealing of a backup's files (one thread, and the backup's pipeline on
// every hardware thread, over the random and the JSON-like half apart), as ratios against `openssl speed -evp
// aes-256-gcm` and `openssl speed -evp sha256` measured in the same run; the pipeline reading the
// random half from a file against one-core `openssl dgst -sha256` and `sha256sum` of the same file
// (goal ≥ 0.5 × x_dgst); and the two DEFLATE libraries on the same chunks, which chose the one
// the sealing uses.
// TAVIK_BENCH_SELO_BYTES sets the input size (1 GiB by default): half random bytes (photos,
// archives), half JSON-like text (the clinic data); TAVIK_BENCH_SELO_THREADS the pool's threads
// for the pipeline over the file (one per hardware thread by default).
// Build and run: ninja -C <build> bench_selo && <build>/bench_selo
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "backup/copia_nuvem_selo.hpp"
#include "bench/medir.hpp"
#include "cloud/cortador.hpp"
#include "cloud/rotulos.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
// Bytes per second of `openssl speed -evp <alg>` on 16 KiB buffers, wall clock.
double opensslSpeed(const std::string& alg) {
  std::string saida = apoio::rodar({"openssl", "speed", "-mr", "-elapsed", "-seconds", "3", "-bytes",
                                    "16384", "-evp", alg})
                          .texto;
  // "+F:<n>:<name>:<bytes per second>"
  auto f = saida.find("+F:");
  if (f == std::string::npos) return 0;
  auto ultimo = saida.find_last_of(':', saida.find('\n', f));
  return std::atof(saida.c_str() + ultimo + 1);
}

double gcmRef = 0, shaRef = 0;
// The random half in a file, and the rates of `openssl dgst -sha256` and `sha256sum` over it.
std::string arquivoAleatorio;
double dgstRef = 0, sumRef = 0;

// Bytes per second of the command over the file, the better of two runs (the first may read
// from disk; the pipeline reads it from the page cache too).
double taxaDe(const std::vector<std::string>& cmd, double bytes) {
  double melhor = 1e300;
  for (int i = 0; i < 2; ++i) {
    auto inicio = std::chrono::steady_clock::now();
    if (apoio::rodar(cmd).status != 0) return 0;
    melhor = std::min(melhor, std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count());
  }
  return bytes / melhor;
}

const std::string& entrada() {
  static const std::string e = [] {
    const char* v = std::getenv("TAVIK_BENCH_SELO_BYTES");
    size_t n = v && std::atoll(v) > 0 ? size_t(std::atoll(v)) : size_t(1) << 30;
    std::string t(n / 2, '\0');
    std::mt19937_64 g(42);
    for (size_t i = 0; i + 8 <= t.size(); i += 8) {
      uint64_t x = g();
      std::memcpy(&t[i], &x, 8);
    }
    static const char* nomes[] = {"Maria José", "Ana Paula", "João Pedro", "Francisca",
                                  "Luiz Carlos"};
    static const char* procs[] = {"restauração", "canal", "profilaxia", "extração", "clareamento"};
    for (uint64_t i = 0; t.size() < n; ++i)
      t += "{\"id\":\"p" + std::to_string(i) + "\",\"nome\":\"" + nomes[g() % 5] +
           "\",\"tel\":\"(11) 9" + std::to_string(10000000 + g() % 89999999) + "\",\"proc\":\"" +
           procs[g() % 5] + "\",\"dente\":" + std::to_string(11 + g() % 38) +
           ",\"valor\":" + std::to_string(g() % 200000) + ",\"data\":\"2025-0" +
           std::to_string(1 + g() % 9) + "-1" + std::to_string(g() % 10) + "\"},\n";
    t.resize(n);
    return t;
  }();
  return e;
}

std::shared_ptr<const cnSegredos> segredos() {
  static auto s = *cnDerivarSegredos(std::string(32, '\x5a'));
  return s;
}

cnLeitor leitorDe(const std::string& t) {
  auto pos = std::make_shared<size_t>(0);
  return [&t, pos](char* d, size_t n) -> Resultado<size_t> {
    n = std::min(n, t.size() - *pos);
    std::memcpy(d, t.data() + *pos, n);
    *pos += n;
    return n;
  };
}

// The chunks of the input, cut once.
const std::vector<std::string_view>& pedacos() {
  static const std::vector<std::string_view> v = [] {
    std::vector<std::string_view> r;
    cnCortador c(leitorDe(entrada()), segredos());
    size_t pos = 0;
    while (auto p = c.proximo()) {
      if (!*p) break;
      r.push_back(std::string_view(entrada()).substr(pos, (*p)->size()));
      pos += (*p)->size();
    }
    return r;
  }();
  return v;
}

// CPU seconds of the whole process so far: the pool's threads included.
double cpuSegundos() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The rate of one timed pass over `bytes`, plain and as ratios to the openssl references.
void proporcoes(benchmark::State& st, double bytes, std::chrono::steady_clock::time_point inicio) {
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  double taxa = bytes / s;
  st.SetBytesProcessed(int64_t(bytes));
  st.counters["MB/s"] = taxa / 1e6;
  if (gcmRef > 0) st.counters["x_aes_gcm"] = taxa / gcmRef;
  if (shaRef > 0) st.counters["x_sha256"] = taxa / shaRef;
}

// What a backup does to every file: cut, name each block, seal it.
void CortarNomearSelar(benchmark::State& st) {
  const std::string& t = entrada();
  auto s = segredos();
  size_t selados = 0;
  auto inicio = std::chrono::steady_clock::now();
  for (auto _ : st) {
    cnCortador c(leitorDe(t), s);
    while (auto p = c.proximo()) {
      if (!*p) break;
      std::string id = s->idBloco(**p);
      auto obj = s->cifrar(**p, rotulo::bloco(id));
      selados += obj->size();
      benchmark::DoNotOptimize(obj);
    }
  }
  proporcoes(st, double(t.size()) * double(st.iterations()), inicio);
  st.counters["selado/entrada"] = double(selados) / double(t.size()) / double(st.iterations());
}

// The backup's pipeline: the cutter feeding the pool that names and seals on every core; arg 0
// the random half (incompressible, goal ≥ 0.5 × x_sha256), arg 1 the JSON-like half.
void CortarNomearSelarEmParalelo(benchmark::State& st) {
  std::string_view metade = std::string_view(entrada()).substr(st.range(0) == 0 ? 0 : entrada().size() / 2,
                                                               entrada().size() / 2);
  cnSeladores pool;
  std::atomic<size_t> selados = 0;
  auto inicio = std::chrono::steady_clock::now();
  for (auto _ : st) {
    auto pos = std::make_shared<size_t>(0);
    cnSelarCom com;
    com.seg = segredos();
    com.pool = &pool;
    com.conhecido = [](const std::string&) { return false; };
    com.entregar = [&](cnPecaSelada&& p) { selados += p.selado.size(); };
    com.parar = [] { return false; };
    auto r = cnSelarArquivo(
        [&](char* d, size_t n) -> Resultado<size_t> {
          n = std::min(n, metade.size() - *pos);
          std::memcpy(d, metade.data() + *pos, n);
          *pos += n;
          return n;
        },
        com);
    if (!r) st.SkipWithError(r.error().msg.c_str());
  }
  proporcoes(st, double(metade.size()) * double(st.iterations()), inicio);
  st.counters["selado/entrada"] = double(selados) / double(metade.size()) / double(st.iterations());
  st.counters["threads"] = pool.quantos();
  if (st.range(0) == 0 && shaRef > 0)
    naTabela("cortar, nomear e selar a metade aleatória em paralelo", "openssl speed sha256", Meta::aoMenos, 0.5,
             st.counters["MB/s"].value * 1e6 / shaRef);
}

// The backup's pipeline over the random half read from its file, as a backup reads a photo: against
// one-core `openssl dgst -sha256` of the same file (goal ≥ 0.5 × x_dgst) and `sha256sum`.
void SelarArquivoAleatorio(benchmark::State& st) {
  const char* n = std::getenv("TAVIK_BENCH_SELO_THREADS");  // 0 or unset: one per hardware thread
  cnSeladores pool(n ? unsigned(std::atoi(n)) : 0);
  const double bytes = double(std::filesystem::file_size(arquivoAleatorio));
  const double cpu = cpuSegundos();
  auto inicio = std::chrono::steady_clock::now();
  for (auto _ : st) {
    int fd = ::open(arquivoAleatorio.c_str(), O_RDONLY | O_CLOEXEC);
    cnSelarCom com;
    com.seg = segredos();
    com.pool = &pool;
    com.conhecido = [](const std::string&) { return false; };
    com.entregar = [](cnPecaSelada&& p) { benchmark::DoNotOptimize(p); };
    com.parar = [] { return false; };
    auto r = cnSelarArquivo(
        [fd](char* d, size_t n) -> Resultado<size_t> {
          ssize_t k = ::read(fd, d, n);
          if (k < 0) return falha("read");
          return size_t(k);
        },
        com);
    ::close(fd);
    if (!r) st.SkipWithError(r.error().msg.c_str());
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  double taxa = bytes * double(st.iterations()) / s;
  st.SetBytesProcessed(int64_t(bytes) * st.iterations());
  st.counters["MB/s"] = taxa / 1e6;
  if (dgstRef > 0) st.counters["x_dgst"] = taxa / dgstRef;
  if (sumRef > 0) st.counters["x_sha256sum"] = taxa / sumRef;
  // both references, the pool's threads in the work's name: the goal is against one core of the stricter one
  const std::string trabalho = "selar a metade aleatória lida do arquivo, " + std::to_string(pool.quantos()) + " threads";
  if (dgstRef > 0) naTabela(trabalho, "openssl dgst -sha256, 1 núcleo", Meta::aoMenos, 0.5, taxa / dgstRef);
  if (sumRef > 0) naTabela(trabalho, "sha256sum, 1 núcleo", Meta::aoMenos, 0.5, taxa / sumRef);
  st.counters["threads"] = pool.quantos();
  st.counters["cpu_s/GiB"] = (cpuSegundos() - cpu) / (bytes * double(st.iterations()) / double(1 << 30));
}

// Sealing alone, one thread, over the chunks of the random half: what the compression probe
// costs on data that does not compress shows as x_aes_gcm's distance from 1.
void SelarAleatorio(benchmark::State& st) {
  auto s = segredos();
  double bytes = 0;
  auto inicio = std::chrono::steady_clock::now();
  for (auto _ : st) {
    size_t pos = 0;
    for (auto p : pedacos()) {
      if ((pos += p.size()) > entrada().size() / 2) break;
      auto obj = s->cifrar(p, "bloco");
      benchmark::DoNotOptimize(obj);
      bytes += double(p.size());
    }
  }
  proporcoes(st, bytes, inicio);
}

void SoCortar(benchmark::State& st) {
  auto inicio = std::chrono::steady_clock::now();
  for (auto _ : st) {
    cnCortador c(leitorDe(entrada()), segredos());
    while (auto p = c.proximo())
      if (!*p) break;
  }
  proporcoes(st, double(entrada().size()) * double(st.iterations()), inicio);
}

// Level 1 raw DEFLATE of every chunk, kept only when it saves 5 %, as the sealing does.
void ComprimirZlib(benchmark::State& st) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string saida;
  auto inicio = std::chrono::steady_clock::now();
  for (auto _ : st) {
    for (auto p : pedacos()) {
      saida.resize(deflateBound(&z, p.size()));
      deflateReset(&z);
      z.next_in = (Bytef*)p.data();
      z.avail_in = uInt(p.size());
      z.next_out = (Bytef*)saida.data();
      z.avail_out = uInt(saida.size());
      deflate(&z, Z_FINISH);
      benchmark::DoNotOptimize(z.total_out < p.size() * 95 / 100);
    }
  }
  proporcoes(st, double(entrada().size()) * double(st.iterations()), inicio);
  deflateEnd(&z);
}

void ComprimirLibdeflate(benchmark::State& st) {
  auto* c = libdeflate_alloc_compressor(1);
  std::string saida;
  auto inicio = std::chrono::steady_clock::now();
  for (auto _ : st)
    for (auto p : pedacos()) {
      saida.resize(p.size() * 95 / 100);
      benchmark::DoNotOptimize(
          libdeflate_deflate_compress(c, p.data(), p.size(), saida.data(), saida.size()));
    }
  proporcoes(st, double(entrada().size()) * double(st.iterations()), inicio);
  libdeflate_free_compressor(c);
}

// Opening: only the chunks that stay compressed are inflated.
const std::vector<std::pair<std::string, size_t>>& comprimidos() {
  static const auto v = [] {
    std::vector<std::pair<std::string, size_t>> r;
    auto* c = libdeflate_alloc_compressor(1);
    for (auto p : pedacos()) {
      std::string s(p.size() * 95 / 100, '\0');
      size_t n = libdeflate_deflate_compress(c, p.data(), p.size(), s.data(), s.size());
      if (n > 0) r.push_back({s.substr(0, n), p.size()});
    }
    libdeflate_free_compressor(c);
    return r;
  }();
  return v;
}

void InflarZlib(benchmark::State& st) {
  double bytes = 0;
  std::string saida;
  auto inicio = std::chrono::steady_clock::now();
  for (auto _ : st)
    for (auto& [comp, tam] : comprimidos()) {
      z_stream z{};
      inflateInit2(&z, -15);
      saida.resize(tam);
      z.next_in = (Bytef*)comp.data();
      z.avail_in = uInt(comp.size());
      z.next_out = (Bytef*)saida.data();
      z.avail_out = uInt(saida.size());
      inflate(&z, Z_FINISH);
      inflateEnd(&z);
      bytes += double(tam);
    }
  proporcoes(st, bytes, inicio);
}

void InflarLibdeflate(benchmark::State& st) {
  double bytes = 0;
  auto* d = libdeflate_alloc_decompressor();
  std::string saida;
  auto inicio = std::chrono::steady_clock::now();
  for (auto _ : st)
    for (auto& [comp, tam] : comprimidos()) {
      saida.resize(tam);
      size_t real = 0;
      libdeflate_deflate_decompress(d, comp.data(), comp.size(), saida.data(), tam, &real);
      bytes += double(tam);
    }
  proporcoes(st, bytes, inicio);
  libdeflate_free_decompressor(d);
}
}  // namespace

BENCHMARK(CortarNomearSelar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(CortarNomearSelarEmParalelo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(SelarArquivoAleatorio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(SelarAleatorio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(SoCortar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(ComprimirZlib)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(ComprimirLibdeflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(InflarZlib)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(InflarLibdeflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gcmRef = opensslSpeed("aes-256-gcm");
  shaRef = opensslSpeed("sha256");
  std::cout << "openssl speed (16 KiB, wall clock): aes-256-gcm " << gcmRef / 1e6
            << " MB/s, sha256 " << shaRef / 1e6 << " MB/s\n"
            << "x_aes_gcm, x_sha256: each line's MB/s divided by those\n"
            << "hardware threads: " << std::thread::hardware_concurrency() << "\n";
  // made before any timing starts
  entrada();
  pedacos();
  comprimidos();
  const std::filesystem::path pasta = pastaDoBench("bench-selo");
  arquivoAleatorio = (pasta / "aleatorio.bin").string();
  std::ofstream(arquivoAleatorio, std::ios::binary).write(entrada().data(), std::streamsize(entrada().size() / 2));
  const double metade = double(entrada().size() / 2);
  dgstRef = taxaDe({"openssl", "dgst", "-sha256", arquivoAleatorio}, metade);
  sumRef = taxaDe({"sha256sum", arquivoAleatorio}, metade);
  std::cout << "the random half from a file: openssl dgst -sha256 " << dgstRef / 1e6 << " MB/s, sha256sum "
            << sumRef / 1e6 << " MB/s (x_dgst, x_sha256sum: SelarArquivoAleatorio's MB/s divided by those)\n";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(pasta);
}
