// The cost of the server's limits: requests per second of a ping and of a 1 KB POST read whole
// (the shape of "/dados/mudar"), with 64 clients on kept-alive connections, through our server
// layer against plain cpp-httplib configured as before the limits (64 workers, the same handlers
// and keep-alive count). The two alternate in short rounds, so that a busy machine weighs on both
// alike; prints the median figures and the median ratio limits/plain (goal: at least 0.90).
//
//   ninja -C build bench_servidor && build/bench_servidor [rounds]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/http.hpp"
#include "base/servidor.hpp"
#include "bench/medir.hpp"

namespace {
constexpr int clientes = 64;

void rotas(Roteador& r) {
  r.registrar("/tavik-ping", [](Pedido&, Resposta& res) { textoResp(res, 200, "ok"); });
  r.registrar("POST /dados/mudar", [](Pedido& p, Resposta& res) {
    auto c = p.corpo(1 << 20);
    res.set_content(c ? "{\"rev\":1}\n" : "{}\n", "application/json");
  });
}

// Requests answered per second by 64 clients for the given time.
double medir(int porta, bool post, std::chrono::seconds duracao) {
  std::atomic<long> feitos = 0;
  std::atomic<bool> fim = false;
  std::string corpo(1024, 'x');
  std::vector<std::thread> fios;
  for (int i = 0; i < clientes; ++i)
    fios.emplace_back([&] {
      httplib::Client c("127.0.0.1", porta);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);  // the client writes head and body apart
      while (!fim) {
        auto r = post ? c.Post("/dados/mudar", corpo, "application/json") : c.Get("/tavik-ping");
        if (r && r->status == 200) ++feitos;
      }
    });
  std::this_thread::sleep_for(duracao);
  fim = true;
  for (auto& f : fios) f.join();
  return double(feitos) / double(duracao.count());
}

// The server as it was before the limits.
struct Simples {
  httplib::Server srv;
  std::thread fio;
  int porta = 0;
  explicit Simples(Roteador& rot) {
    srv.new_task_queue = [] { return new httplib::ThreadPool(64); };
    srv.set_keep_alive_max_count(limitesLocais().pedidosPorConexao);
    srv.set_keep_alive_timeout(30);
    srv.set_tcp_nodelay(true);  // as our layer does
    auto comCorpo = [&rot](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& l) {
      Pedido p(q, &l);
      rot.servir(p, r);
    };
    auto semCorpo = [&rot](const httplib::Request& q, httplib::Response& r) {
      Pedido p(q, nullptr);
      rot.servir(p, r);
    };
    srv.Get(".*", semCorpo);
    srv.Post(".*", comCorpo);
    porta = srv.bind_to_any_port("127.0.0.1");
    fio = std::thread([this] { srv.listen_after_bind(); });
  }
  ~Simples() {
    srv.stop();
    fio.join();
  }
};

}  // namespace

int main(int argc, char** argv) {
  int voltas = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::chrono::seconds duracao(1);
  Roteador rot;
  rotas(rot);
  Servidor limitado(limitesLocais());
  if (!limitado.abrir("127.0.0.1", 0)) return 1;
  limitado.iniciar([&rot](Pedido& p, Resposta& r) { rot.servir(p, r); });
  Simples simples(rot);
  for (bool post : {false, true}) {
    std::vector<double> antes, depois, razoes;
    for (int i = 0; i < voltas; ++i) {
      // the order alternates too
      double a = i % 2 ? 0 : medir(simples.porta, post, duracao);
      double d = medir(limitado.portaAberta(), post, duracao);
      if (i % 2) a = medir(simples.porta, post, duracao);
      antes.push_back(a);
      depois.push_back(d);
      razoes.push_back(d / a);
    }
    std::printf("%-22s sem limites %9.0f/s  com limites %9.0f/s  razão %.3f (mediana de %d voltas)\n",
                post ? "POST /dados/mudar 1 KB" : "GET /tavik-ping", mediana(antes), mediana(depois),
                mediana(razoes), voltas);
    naTabela(post ? "POST /dados/mudar 1 KB com limites" : "GET /tavik-ping com limites", "cpp-httplib sem limites",
              Meta::aoMenos, 0.9, mediana(razoes));
  }
  limitado.parar(std::chrono::seconds(1));
  return 0;
}
