// The backup file checker over a large backup document read from disk, as a ratio against
// `cat file > /dev/null` on the same file in the same run (both read it from the page cache).
// TAVIK_BENCH_COPIA_BYTES sets the document size (1 GiB by default); TAVIK_BENCH_PASTA the folder
// that holds it while the run lasts (by default one of the run's own, removed when it ends).
// Build and run: ninja -C <build> bench_copias_json && <build>/bench_copias_json
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/medir.hpp"
#include "data/copias_json.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;

long long tamanhoAlvo() {
  const char* v = std::getenv("TAVIK_BENCH_COPIA_BYTES");
  long long n = v ? std::atoll(v) : 0;
  return n > 0 ? n : 1LL << 30;
}

fs::path pastaDoDocumento() {
  const char* v = std::getenv("TAVIK_BENCH_PASTA");
  return v && *v ? fs::path(v) : fs::path(pastaDoBench("bench-copias-json"));
}

std::string base64(size_t n, unsigned semente) {
  static const char alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s(n, 'A');
  for (auto& c : s) {
    semente = semente * 1103515245u + 12345u;
    c = alfabeto[(semente >> 16) & 63];
  }
  return s;
}

enum class Forma { registros, comFotos, protegida };

// The plain form: patient records with histories and amounts and, with photos, one photo
// every 20 patients (then most of the bytes are the photos' Base64, as in a clinic's backup).
void escreverAberta(std::ofstream& f, long long alvo, bool fotos) {
  f << "{\"formato\":\"tavik-backup\",\"versao\":1,\"gerado_em\":\"2025-03-07T10:30:00\",\"dados\":{"
       "\"patients\":{";
  const std::string foto = base64(60000, 7);
  long long escritos = 200;
  for (long long i = 0; escritos < alvo; ++i) {
    std::string r =
        std::string(i ? "," : "") + "\"p" + std::to_string(i) + "\":{\"id\":\"p" + std::to_string(i) +
        "\",\"nome\":\"Maria José da Silva Conceição " + std::to_string(i) +
        "\",\"tel\":\"(11) 98765-4321\",\"nasc\":\"1980-05-17\",\"cpf\":\"123.456.789-09\","
        "\"obs\":\"Paciente relata sensibilidade ao frio no 36; orientada sobre \\\"escovação\\\" e fio.\\n"
        "Retorno em 6 meses.\",\"alergias\":[],\"ativo\":true,\"saldo\":-1250.75,\"hist\":[";
    for (int h = 0; h < 8; ++h)
      r += std::string(h ? "," : "") + "{\"data\":\"2024-0" + std::to_string(h + 1) +
           "-12\",\"dente\":" + std::to_string(11 + h) +
           ",\"proc\":\"Restauração em resina composta\",\"valor\":350.0,\"pago\":false,\"prof\":null}";
    r += "]";
    if (fotos && i % 20 == 0) r += ",\"foto\":\"data:image/jpeg;base64," + foto + "\"";
    r += "}";
    f << r;
    escritos += (long long)r.size();
  }
  f << "},\"appts\":{},\"config\":{},\"fin\":{},\"wa\":{},\"mat\":{}}}";
}

// The protected form: the whole data set is one Base64 string.
void escreverProtegida(std::ofstream& f, long long alvo) {
  f << "{\"formato\":\"tavik-backup-cripto\",\"versao\":1,\"gerado_em\":\"2025-03-07T10:30:00\",\"kdf\":"
       "{\"alg\":\"PBKDF2-SHA256\",\"it\":600000,\"sal\":\"c2FsdHNhbHQ=\"},\"iv\":\"AAAAAAAAAAAAAAAA\","
       "\"dados\":\"";
  const std::string bloco = base64(1 << 20, 11);
  for (long long escritos = 0; escritos < alvo; escritos += (long long)bloco.size()) f << bloco;
  f << "\"}";
}

fs::path documento(Forma forma) {
  fs::path p = pastaDoDocumento() / ("tavik-bench-" + std::to_string(::getpid()) + ".json");
  std::ofstream f(p, std::ios::binary);
  if (forma == Forma::protegida)
    escreverProtegida(f, tamanhoAlvo());
  else
    escreverAberta(f, tamanhoAlvo(), forma == Forma::comFotos);
  return p;
}

// Seconds of `cat file > /dev/null`, the best of three.
double segundosDoCat(const fs::path& p) {
  double melhor = 1e9;
  for (int i = 0; i < 3; ++i) {
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    std::string arq = p.string();
    char* argv[] = {const_cast<char*>("cat"), arq.data(), nullptr};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "cat", &acoes, nullptr, argv, environ) != 0) return 0;
    int st;
    ::waitpid(pid, &st, 0);
    melhor = std::min(melhor, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    posix_spawn_file_actions_destroy(&acoes);
  }
  return melhor;
}

// The file read as the reception reads a body: pieces of 256 KiB handed to the checker.
bool conferirArquivo(const fs::path& p, std::vector<char>& buf) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto r = conferirJSON([&](const Receptor& receptor) {
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0) return false;
      if (n == 0) return true;
      if (!receptor(buf.data(), size_t(n))) return false;
    }
  });
  ::close(fd);
  return r.has_value();
}

void conferir(benchmark::State& estado, Forma forma) {
  fs::path p = documento(forma);
  auto bytes = (long long)fs::file_size(p);
  std::vector<char> buf(1 << 18);
  if (!conferirArquivo(p, buf)) {  // also warms the page cache
    fs::remove(p);
    estado.SkipWithError("o documento do bench não passou no conferidor");
    return;
  }
  double cat = segundosDoCat(p);
  double total = 0;
  for (auto _ : estado) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(conferirArquivo(p, buf));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    estado.SetIterationTime(s);
    total += s;
  }
  double porSegundo = double(bytes) * double(estado.iterations()) / total;
  estado.SetBytesProcessed(bytes * (long long)estado.iterations());
  estado.counters["MB/s"] = porSegundo / 1e6;
  estado.counters["cat MB/s"] = cat > 0 ? double(bytes) / cat / 1e6 : 0;
  estado.counters["razao_cat"] = cat > 0 ? porSegundo / (double(bytes) / cat) : 0;
  fs::remove(p);
}
}  // namespace

BENCHMARK_CAPTURE(conferir, registros, Forma::registros)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(conferir, com_fotos, Forma::comFotos)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(conferir, protegida, Forma::protegida)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_MAIN();
