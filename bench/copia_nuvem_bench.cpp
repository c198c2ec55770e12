// Backup runs against the real tavik-nuvem on loopback, pacing off, as ratios against tools run
// on the same tree in the same run:
// - first backup of a tree (TAVIK_BENCH_COPIA_BYTES, 2 GiB by default: three quarters random, one
//   quarter JSON-like, about 1,000 files) against `tar -cf - tree | sha256sum` (goal ≥ 0.5);
// - 1 % of the files changed: run time against the first run (goal ≤ 0.1) and blocks uploaded
//   against the first run's (goal ≤ 0.02);
// - an unchanged run over TAVIK_BENCH_COPIA_PEQUENOS small files (100,000 by default) against
//   `find tree -printf '%s %T@\n'` (goal: at most 2×).
// Build and run: ninja -C <build> bench_copia_nuvem && <build>/bench_copia_nuvem
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "backup/copia_nuvem.hpp"
#include "bench/medir.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/nuvem.hpp"
#include "data/pasta_conta.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/cloud/apoio_comum.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
long long doAmbiente(const char* nome, long long padrao) {
  // Unset, non-numeric, zero and negative values fall back to padrao.
  const char* v = std::getenv(nome);
  return v && std::atoll(v) > 0 ? std::atoll(v) : padrao;
}

template <class F>
double segundos(F&& f) {
  // The steady clock keeps a change of the system time out of the measure. What f returns is
  // discarded, so callers that need success carry it out through a captured variable.
  auto inicio = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}

void gravar(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string jsonParecido(std::mt19937_64& g, size_t n) {
  static const char* nomes[] = {"Maria José", "Ana Paula", "João Pedro", "Francisca", "Luiz Carlos"};
  std::string t;
  // Overshoots n by at most one record, then the resize cuts the last one short: the size is
  // exact, but the text need not be valid JSON.
  for (uint64_t i = 0; t.size() < n; ++i)
    t += "{\"id\":\"p" + std::to_string(i) + "\",\"nome\":\"" + nomes[g() % 5] + "\",\"tel\":\"(11) 9" +
         std::to_string(10000000 + g() % 89999999) + "\",\"dente\":" + std::to_string(11 + g() % 38) +
         ",\"valor\":" + std::to_string(g() % 200000) + "},\n";
  t.resize(n);
  return t;
}

std::string aleatorio(std::mt19937_64& g, size_t n) {
  std::string t(n, '\0');
  // Fills whole 8-byte words; the last n % 8 bytes stay zero, as with n = 20, where bytes 16 to 19
  // are untouched.
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t x = g();
    std::memcpy(&t[i], &x, 8);
  }
  return t;
}

// Counts from the server's request log, so the figure covers what arrived since the last
// esquecerPedidos.
size_t blocosEnviados(const apoio::Nuvem& n) {
  size_t k = 0;
  for (auto& p : n.pedidos())
    if (p["metodo"] == "PUT" && p["caminho"].get<std::string>().starts_with("/api/nuvem/bloco/")) ++k;
  return k;
}

bool rodar(const char* oque) {
  auto r = cnCopiar();
  if (!r) std::cerr << oque << ": " << r.error().msg << "\n";
  return bool(r);
}
}  // namespace

int main() {
  const long long total = doAmbiente("TAVIK_BENCH_COPIA_BYTES", 2LL << 30);
  const long long pequenos = doAmbiente("TAVIK_BENCH_COPIA_PEQUENOS", 100000);
  std::string local = pastaDoBench("bench-copia");
  ::setenv("XDG_CONFIG_HOME", (local + "/config").c_str(), 1);
  ::setenv("TAVIK_NUVEM_BANDA", "0", 1);
  ::setenv("TAVIK_NUVEM_COTA", std::to_string(total * 4).c_str(), 1);
  apoio::Nuvem n;
  std::string conta = n.criarConta("copia@exemplo.com", "Cópia", "senha-da-copia");
  if (conta.empty() || !n.iniciar()) return std::cerr << "tavik-nuvem não ficou pronto\n", 1;
  ::setenv("TAVIK_NUVEM", n.url().c_str(), 1);
  apoio::abrirPastaDaConta(local, conta);
  auto token = apoio::entrarNoServico("copia@exemplo.com", "senha-da-copia", "bench-copia", nomeAparelho());
  if (!token || !apoio::gravarEntrada(nuvemServidor(), *token, conta)) return std::cerr << "sem conta\n", 1;
  std::string chave(32, '\x21');
  auto seg = *cnDerivarSegredos(chave);
  // The same chave goes into the state, through cnGuardarChave, and into the derived prova that
  // the request below sends.
  cnMudar([&](cnEstado& e) {
    e.ligada = true;
    e.conta = conta;
    e.chave = *cnGuardarChave(chave);
  });
  if (!cnPedirCtx({}, "PUT", "/api/nuvem/chaves", R"({"formato":"tavik-nuvem-chaves"})",
                  {{"Content-Type", "application/json"}, {"X-Tavik-Prova", seg->prova}}, nullptr, 30s))
    return std::cerr << "sem arquivo de chaves\n", 1;

  // the tree: about 1,000 files of ~2 MiB
  const std::string pasta = pastaDados();
  gravar(pasta + "/dados.json", R"({"formato":"tavik-dados","rev":1,"dados":{"pacientes":{}}})");
  // A fixed seed gives the same tree in each run of the same size.
  std::mt19937_64 g(7);
  // At least 1, because g() % tamanho below would divide by zero for a total under 1000.
  const long long tamanho = std::max(1LL, total / 1000);
  std::vector<std::string> arquivos;
  for (long long feito = 0, i = 0; feito < total; ++i) {
    // Sizes run from half to one and a half times tamanho, so they average about tamanho and the
    // count lands near 1,000. For 2 GiB tamanho is 2147483 and sizes go from 1073741 to 3221223
    // bytes; the min trims the last file so that the sum is exactly total.
    long long t = std::min(total - feito, tamanho / 2 + (long long)(g() % uint64_t(tamanho)));
    std::string nome = "arvore/p" + std::to_string(i % 40) + "/a" + std::to_string(i) + ".bin";
    // The test uses the bytes written before this file, so the file that crosses the three-quarter
    // mark is still wholly random.
    gravar(pasta + "/" + nome, feito < total * 3 / 4 ? aleatorio(g, size_t(t)) : jsonParecido(g, size_t(t)));
    arquivos.push_back(nome);
    feito += t;
  }
  std::cout << "árvore: " << arquivos.size() << " arquivos, " << total / (1 << 20) << " MiB\n";

  // The folder is passed as $0 rather than pasted into the command, so the shell does not parse
  // its characters.
  double tar = segundos([&] {
    apoio::rodar({"sh", "-c", "tar -cf - -C \"$0\" arvore | sha256sum", pasta});
  });
  n.esquecerPedidos();
  bool ok = true;
  double primeira = segundos([&] { ok = rodar("primeira cópia"); });
  if (!ok) return 1;
  size_t blocos = blocosEnviados(n);
  // Baseline over backup, so higher is better: 4 s of tar against 8 s of backup gives 0.5, just
  // reaching the goal.
  std::cout << "primeira cópia: " << primeira << " s, tar | sha256sum: " << tar << " s, razão " << tar / primeira
            << " (meta >= 0.5), " << blocos << " blocos\n";
  naTabela("primeira cópia", "tar | sha256sum", Meta::aoMenos, 0.5, tar / primeira);

  // 1 % of the files: 64 KiB rewritten in the middle
  for (size_t i = 0; i < arquivos.size(); i += 100) {
    // in together with out opens the file without truncating it; out alone would empty it and lose
    // the bytes that must stay the same.
    std::fstream f(pasta + "/" + arquivos[i], std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(fs::file_size(pasta + "/" + arquivos[i]) / 2));
    std::string novo = aleatorio(g, 64 << 10);
    f.write(novo.data(), std::streamsize(novo.size()));
  }
  n.esquecerPedidos();
  double incremental = segundos([&] { ok = rodar("cópia incremental"); });
  if (!ok) return 1;
  size_t novos = blocosEnviados(n);
  // Here the ratios are this run over the first, so lower is better: with 500 blocks at first, up
  // to 10 may be sent now.
  std::cout << "1 % mudado: " << incremental << " s, razão " << incremental / primeira << " (meta <= 0.1), "
            << novos << " blocos, razão " << double(novos) / double(blocos) << " (meta <= 0.02)\n";
  naTabela("cópia com 1 % mudado", "primeira cópia", Meta::ate, 0.1, incremental / primeira);
  naTabela("blocos enviados com 1 % mudado", "blocos da primeira cópia", Meta::ate, 0.02,
            double(novos) / double(blocos));

  // many small files (the same bytes in each: one block), then an unchanged run
  fs::remove_all(pasta + "/arvore");
  // The modulo spreads the files over 300 folders, about 333 in each for 100,000.
  for (long long i = 0; i < pequenos; ++i)
    gravar(pasta + "/pequenos/d" + std::to_string(i % 300) + "/f" + std::to_string(i) + ".txt", "radiografia\n");
  // This untimed run takes in the new files first; without it the timed run below would meet them
  // as new instead of unchanged.
  if (!rodar("cópia dos arquivos pequenos")) return 1;
  double find = segundos([&] {
    apoio::rodar({"sh", "-c", "find \"$0\" -printf '%s %T@\\n' > /dev/null", pasta + "/pequenos"});
  });
  double semMudanca = segundos([&] { ok = rodar("cópia sem mudança"); });
  if (!ok) return 1;
  std::cout << "sem mudança, " << pequenos << " arquivos: " << semMudanca << " s, find: " << find << " s, razão "
            << semMudanca / find << " (meta <= 2)\n";
  naTabela("cópia sem mudança de arquivos pequenos", "find", Meta::ate, 2, semMudanca / find);
  fs::remove_all(local);
  return 0;
}
