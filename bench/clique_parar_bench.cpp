// How soon the wait for the user's click in NanoPix ends after the teaching is cancelled: the real
// polling loop (npEsperarClique) with the program's own sleep and a mouse whose button never goes
// down, cancelled from another thread at random moments as the cancel route does. Prints the
// median and the worst delay from the flag to the wait's end as ratios of the 15 ms the cancel
// route promises (goal: the worst at most 1.1, the poll's 15 ms plus the system's wake-up slack).
// Usage: bench_clique_parar [rounds]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "bench/medir.hpp"
#include "imaging/nanopix_trava.hpp"

namespace {

class MouseParado final : public NpMouse {
 public:
  bool botaoEsquerdo() override { return false; }
  std::optional<NpCliqueVisto> noNanoPix() override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
  const int vezes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  std::mt19937 g(3);
  std::vector<double> atrasos;
  for (int i = 0; i < vezes; ++i) {
    MouseParado m;
    NpParada cancelar;
    std::atomic<std::chrono::steady_clock::rep> quando{0};
    std::jthread t([&, espera = std::chrono::microseconds(20000 + g() % 30000)] {
      std::this_thread::sleep_for(espera);
      quando = std::chrono::steady_clock::now().time_since_epoch().count();
      cancelar.parar();
    });
    auto r = npEsperarClique(m, relogio::agoraSistema() + std::chrono::seconds(90), [&] { return cancelar.parada(); });
    auto fim = std::chrono::steady_clock::now().time_since_epoch().count();
    t.join();
    if (r) return 1;
    atrasos.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::duration(fim - quando)).count());
  }
  double pior = *std::max_element(atrasos.begin(), atrasos.end());
  double med = mediana(atrasos);
  std::printf("espera do clique cancelada, %d vezes: mediana %.2f ms (razão %.2f), pior %.2f ms (razão %.2f; meta: "
              "até 1,1 de 15 ms)\n",
              vezes, med, med / 15, pior, pior / 15);
  naTabela("pior espera do clique cancelada", "15 ms prometidos", Meta::ate, 1.1, pior / 15);
  return 0;
}
