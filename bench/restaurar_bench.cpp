// A full backup and a restore on loopback against the real tavik-nuvem (pacing off), of one
// clinic's tree (TAVIK_BENCH_RESTAURAR_BYTES, 512 MiB by default: exams of a few MiB and many
// small documents), each as a ratio against tools run on the same tree in the same run:
// - the first backup from one account folder against `tar -cf - tree | sha256sum` (goal ≥ 0.5);
// - the restore into another folder of the same account (four downloaders) against `tar -xf` of
//   the tree's archive, made beforehand (goal ≥ 0.5), and against `tar -cf - | tar -xf -`.
// Build and run: ninja -C <build> bench_restaurar && <build>/bench_restaurar
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include "backup/copia_nuvem.hpp"
#include "backup/copia_nuvem_restaurar.hpp"
#include "bench/medir.hpp"
#include "cloud/copia_nuvem_chaves.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/nuvem.hpp"
#include "data/pasta_conta.hpp"
#include "base/tarefas.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/cloud/apoio_comum.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
template <class F>
double segundos(F&& f) {
  auto inicio = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}

void gravar(const fs::path& p, std::mt19937_64& g, size_t n) {
  fs::create_directories(p.parent_path());
  std::string t(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t x = g();
    std::memcpy(&t[i], &x, 8);
  }
  std::ofstream(p, std::ios::binary | std::ios::trunc) << t;
}
}  // namespace

int main() {
  const char* v = std::getenv("TAVIK_BENCH_RESTAURAR_BYTES");
  const long long total = v && std::atoll(v) > 0 ? std::atoll(v) : 512LL << 20;
  std::string local = pastaDoBench("bench-restaurar");
  ::setenv("XDG_CONFIG_HOME", (local + "/config").c_str(), 1);
  ::setenv("TAVIK_NUVEM_BANDA", "0", 1);
  ::setenv("TAVIK_NUVEM_COTA", std::to_string(total * 4).c_str(), 1);
  Tarefas tarefas;
  apoio::Nuvem n;
  std::string conta = n.criarConta("restaurar@exemplo.com", "Restaurar", "senha-de-restaurar");
  if (conta.empty() || !n.iniciar()) return std::cerr << "tavik-nuvem não ficou pronto\n", 1;
  ::setenv("TAVIK_NUVEM", n.url().c_str(), 1);
  apoio::abrirPastaDaConta(local + "/A", conta);
  auto token = apoio::entrarNoServico("restaurar@exemplo.com", "senha-de-restaurar", "bench-restaurar", nomeAparelho());
  if (!token || !apoio::gravarEntrada(nuvemServidor(), *token, conta)) return std::cerr << "sem conta\n", 1;
  const std::string senha = "uma frase longa de teste";
  std::string chave(32, '\x21');
  auto seg = *cnDerivarSegredos(chave);
  auto chaves = cnNovasChaves(chave, senha, *cnNovaRecuperacao());
  if (!chaves || !cnPedirCtx({}, "PUT", "/api/nuvem/chaves", jsonCompacto(cnChavesJSON(*chaves)),
                             {{"Content-Type", "application/json"}, {"X-Tavik-Prova", seg->prova}}, nullptr, 30s))
    return std::cerr << "sem arquivo de chaves\n", 1;
  cnMudar([&](cnEstado& e) {
    e.ligada = true;
    e.conta = conta;
    e.chave = *cnGuardarChave(chave);
  });

  const std::string pastaA = pastaDados();
  std::ofstream(pastaA + "/dados.json") << R"({"formato":"tavik-dados","rev":1,"dados":{"patients":{}}})";
  std::mt19937_64 g(11);
  long long feito = 0;
  for (int i = 0; feito < total; ++i) {
    // nine exams of about 4 MiB for every hundred small documents of about 20 KiB
    size_t t = i % 110 < 10 ? (3 << 20) + g() % (2 << 20) : (10 << 10) + g() % (20 << 10);
    t = size_t(std::min<long long>(total - feito, (long long)t));
    gravar(pastaA + "/Tomografias/p" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".bin", g, t);
    feito += (long long)t;
  }
  // the tree as the tools and the backup both read it: from the page cache
  apoio::rodar({"sh", "-c", "tar -cf - -C \"$0\" Tomografias > /dev/null", pastaA});
  double tarSha = segundos([&] {
    apoio::rodar({"sh", "-c", "tar -cf - -C \"$0\" Tomografias | sha256sum", pastaA});
  });
  bool copiou = true;
  double copia = segundos([&] {
    if (auto r = cnCopiar(); !r) {
      std::cerr << "cópia: " << r.error().msg << "\n";
      copiou = false;
    }
  });
  if (!copiou) return 1;
  std::cout << "cópia completa de " << total / (1 << 20) << " MiB: " << copia << " s, tar -cf - | sha256sum: " << tarSha
            << " s, razão " << tarSha / copia << " (meta >= 0.5)\n";
  naTabela("cópia completa", "tar -cf - | sha256sum", Meta::aoMenos, 0.5, tarSha / copia);

  fs::create_directories(local + "/tar");
  double tar = segundos([&] {
    apoio::rodar({"sh", "-c", "tar -cf - -C \"$0\" Tomografias | tar -xf - -C \"$1\"", pastaA, local + "/tar"});
  });
  apoio::rodar({"tar", "-cf", local + "/arvore.tar", "-C", pastaA, "Tomografias"});
  fs::remove_all(local + "/tar");
  fs::create_directories(local + "/tar");
  double tarX = segundos([&] { apoio::rodar({"tar", "-xf", local + "/arvore.tar", "-C", local + "/tar"}); });
  fs::remove(local + "/arvore.tar");
  // tar leaves its writes in memory; the restore, which flushes its files, must not pay for them
  apoio::rodar({"sync"});

  apoio::abrirPastaDaConta(local + "/B", conta);
  if (!apoio::gravarEntrada(nuvemServidor(), *token, conta)) return std::cerr << "sem conta em B\n", 1;
  fs::create_directories(pastaDados());
  bool pronto = false;
  double restauro = segundos([&] {
    if (auto r = cnComecarRestauroConf(senha, "", "", 0); !r) {
      std::cerr << "restaurar: " << r.error().msg << "\n";
      return;
    }
    while (cnRestLer().Rodando) std::this_thread::sleep_for(10ms);
    pronto = cnRestLer().Pronto;
  });
  if (!pronto) return std::cerr << "restaurar: " << cnRestLer().Erro << "\n", 1;
  std::cout << "restauração de " << total / (1 << 20) << " MiB: " << restauro << " s, tar -xf: " << tarX
            << " s, razão " << tarX / restauro << " (meta >= 0.5); tar | tar: " << tar << " s, razão "
            << tar / restauro << "\n";
  naTabela("restauração", "tar -xf", Meta::aoMenos, 0.5, tarX / restauro);
  tarefas.parar();
  fs::remove_all(local);
  return 0;
}
