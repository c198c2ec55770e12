// One block of the convolution test model through "/ia/nativa/bloco" on loopback (body in,
// conversion, lock, Run, copies, 8 MB answer out) against the same block's Run alone in-process,
// alternating on the same session; prints the medians and their ratio
// (goal: at most 1.3). The models are made by tests/dictation/modelos_ia.py (python3-onnx, numpy).
//
//   ninja -C build bench_ia_nativa && build/bench_ia_nativa [rounds]
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/servidor.hpp"
#include "bench/medir.hpp"
#include "dictation/ia_modelo.hpp"
#include "dictation/ia_nativa.hpp"
#include "dictation/ia_nativa_rotas.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
using Relogio = std::chrono::steady_clock;

double ms(Relogio::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

int main(int argc, char** argv) {
  int voltas = argc > 1 ? std::atoi(argv[1]) : 15;
  if (!std::getenv("TAVIK_ORT")) ::setenv("TAVIK_ORT", TAVIK_ORT_TESTE, 1);
  std::string pasta = pastaDoBench("bench-ia");
  if (apoio::rodar({apoio::python3(), std::string(TAVIK_FONTES) + "/tests/dictation/modelos_ia.py", pasta}).status) {
    std::fprintf(stderr, "modelos_ia.py falhou (python3-onnx e python3-numpy?)\n");
    return 1;
  }
  const auto& api = iaAPI();
  if (!api) {
    std::fprintf(stderr, "%s\n", api.error().msg.c_str());
    return 1;
  }
  std::string x = apoio::lerTudo(pasta + "/x.bin");

  Roteador roteador;
  iaNativaRotas(roteador, pasta);
  Servidor srv;
  if (!srv.abrir("127.0.0.1", 0)) return 1;
  srv.iniciar([&](Pedido& p, Resposta& r) { roteador.servir(p, r); });
  httplib::Client cli("127.0.0.1", srv.portaAberta());
  cli.set_keep_alive(true);
  cli.set_read_timeout(std::chrono::seconds(120));
  auto aberto = cli.Post("/ia/nativa/abrir", R"({"grafo":"","pesos":["ia/modelo-conv.onnx"]})", "application/json");
  if (!aberto || aberto->status != 200) {
    std::fprintf(stderr, "abrir: %s\n", aberto ? aberto->body.c_str() : "sem resposta");
    return 1;
  }

  // the reference: the same open session (one thread pool for both), its Run alone on the
  // program's buffers
  std::vector<float> xf(iaBlocoValores);
  std::string saida(iaSaidaBytes, '\0');
  auto p = std::span(saida).first(iaBlocoBytes), l = std::span(saida).subspan(iaBlocoBytes);
  std::memcpy(xf.data(), x.data(), iaBlocoBytes);

  std::vector<double> http, run;
  for (int i = 0; i < voltas + 2; ++i) {  // the first two warm both up
    auto t0 = Relogio::now();
    auto r = cli.Post("/ia/nativa/bloco", x, "application/octet-stream");
    auto t1 = Relogio::now();
    if (!r || r->status != 200 || r->body.size() != iaBlocoBytes + iaBlocoValores) {
      std::fprintf(stderr, "bloco: %s\n", r ? r->body.c_str() : "sem resposta");
      return 1;
    }
    auto t2 = Relogio::now();
    {
      std::lock_guard g(iaTrava);
      if (auto rr = iaSessaoAberta()->rodar(xf, p, l); !rr) return 1;
    }
    auto t3 = Relogio::now();
    if (i < 2) continue;
    http.push_back(ms(t1 - t0));
    run.push_back(ms(t3 - t2));
  }
  {
    std::lock_guard g(iaTrava);
    iaFecharSessao("fim do bench");
  }
  srv.parar(std::chrono::seconds(1));
  double h = mediana(http), r = mediana(run);
  std::filesystem::remove_all(pasta);
  std::printf("bloco por HTTP %8.1f ms  Run sozinho %8.1f ms  razão %.3f (mediana de %d voltas; meta <= 1.3)\n", h, r,
              h / r, voltas);
  naTabela("bloco de IA por HTTP", "Run sozinho", Meta::ate, 1.3, h / r);
  return 0;
}
