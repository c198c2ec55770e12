// Receiving an exam from the delivery service: a 200 MiB exam in 9 MiB parts fetched, opened and
// written by envioBaixar from the real tavik-nuvem on loopback, against `curl` fetching the same
// sealed parts to /dev/null one after the other (goal: at most 1.5 times its time). Also prints
// the process's peak memory above what it held before the first download (goal: about four parts).
//
//   ninja -C build bench_envio && build/bench_envio [MiB] [rounds]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/http.hpp"
#include "base/json.hpp"
#include "bench/medir.hpp"
#include "data/pasta_conta.hpp"
#include "links/envio.hpp"
#include "links/envio_rotas.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
// Sets up a throwaway account and a local delivery service, then plays each side of one delivery
// before timing it. The clinic's activation yields a token, the in-process router stores the
// configuration and creates an order, and the order's link lets the Python script seal and upload
// a generated exam. Only then do envioBaixar and curl fetch the same parts in turn. Each step
// feeds the next, so a failed one prints its reason and exits with 1 instead of leaving a ratio
// over missing work.
const std::string id = "pedidoDeBancada0000001";
const std::string chave = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

long kibDe(const char* campo) {
  std::ifstream f("/proc/self/status");
  std::string linha;
  // The kernel writes lines like "VmRSS:    5120 kB"; atol starts after the label, skips the
  // blanks and stops at the unit, giving 5120. A label that is absent gives 0.
  while (std::getline(f, linha))
    if (linha.starts_with(campo)) return std::atol(linha.c_str() + std::strlen(campo));
  return 0;
}

// Runs the router's handler by direct call, with no socket, so the setup needs no server of the
// program's own.
httplib::Response pedir(Roteador& r, const std::string& metodo, const std::string& caminho, const std::string& corpo) {
  httplib::Request q;
  q.method = metodo;
  q.path = caminho;
  q.body = corpo;
  Pedido p(q, nullptr);
  httplib::Response resp;
  r.servir(p, resp);
  return resp;
}
}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 200;
  const int voltas = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string pasta = pastaDoBench("bench-envio");
  ::setenv("XDG_CONFIG_HOME", (pasta + "/config").c_str(), 1);
  PcEstado e;
  e.modo = 1;
  e.base = pasta;
  e.pasta = e.perfil = pasta + "/dados";
  std::filesystem::create_directories(e.pasta);
  pcPublicar(e);

  apoio::Nuvem n;
  const std::string conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
  if (conta.empty() || !n.iniciar()) return std::fprintf(stderr, "tavik-nuvem não começou\n"), 1;
  const std::string codigo = n.codigoEnvio(conta);
  // The port is whatever follows the last colon of the service's address, past the one in "http:".
  httplib::Client c("127.0.0.1", std::stoi(n.url().substr(n.url().rfind(':') + 1)));
  auto ativado = c.Post("/api/clinicas", nlohmann::json{{"nome", "Bancada"}, {"codigo", codigo}}.dump(), "application/json");
  if (!ativado || ativado->status != 200) return std::fprintf(stderr, "código recusado\n"), 1;
  const std::string token = nlohmann::json::parse(ativado->body)["token"];

  Roteador r;
  envioRotas(r);
  if (auto x = pedir(r, "POST", "/envio/config", nlohmann::json{{"servidor", n.url()}, {"token", token}}.dump());
      x.status != 200)
    return std::fprintf(stderr, "%s", x.body.c_str()), 1;
  auto x = pedir(r, "POST", "/envio/pedido",
                 nlohmann::json{{"id", id}, {"chave", chave}, {"pid", "p"}, {"rotulo", "r"}, {"dias", 30}}.dump());
  if (x.status != 200) return std::fprintf(stderr, "%s", x.body.c_str()), 1;
  const std::string link = nlohmann::json::parse(x.body)["link"];

  const std::string exame = pasta + "/exame.bin";
  {
    std::ofstream f(exame, std::ios::binary);
    // One 1 MiB buffer is reused for the whole exam: VmHWM is the peak of the process's entire
    // life, so a full-size string here would raise the memory result.
    std::string bloco(1 << 20, '\0');
    for (long m = 0; m < mib; ++m) {
      for (size_t i = 0; i < bloco.size(); ++i) bloco[i] = char((i * 2654435761u + size_t(m)) >> 11);
      f.write(bloco.data(), std::streamsize(bloco.size()));
    }
  }
  const std::string fonte = std::string(TAVIK_FONTES) + "/tests/fakes/radiologia.py";
  // A part takes 9437184 - 24 = 9437160 bytes, so 200 MiB (209715200 bytes) needs about 23 parts.
  auto selado = apoio::rodar({apoio::python3(), fonte, "selar", link, pasta + "/selado", "--parte",
                              std::to_string((9 << 20) - 24), "--arquivo", "tomo.dcm=" + exame});
  // The script's output must begin with the number of parts; atoi turns other text into 0, which
  // the next test refuses.
  const int partes = std::atoi(selado.texto.c_str());
  if (selado.status != 0 || partes < 1) return std::fprintf(stderr, "selar falhou\n"), 1;
  if (apoio::rodar({apoio::python3(), fonte, "enviar", link, pasta + "/selado"}).status != 0)
    return std::fprintf(stderr, "enviar falhou\n"), 1;

  EnvioPedido p;
  EnvioCfg cfg;
  {
    // The lock covers only the reading of the order and the configuration; the downloads work from
    // these local values after it is released.
    std::lock_guard g(envioTrava);
    p = envioPedidosLer()[id];
    cfg = envioCfgLer();
  }
  // One curl process gets every part, each URL paired with its own -o. With -f an HTTP error
  // becomes a failed exit, and tempo then ends the benchmark.
  std::vector<std::string> curl = {"curl", "-sf", "-H", "Authorization: Bearer " + token};
  for (int i = 0; i < partes; ++i)
    curl.insert(curl.end(), {"-o", "/dev/null", n.url() + "/api/pedidos/" + id + "/parte/" + std::to_string(i)});

  // Taken after the setup and before the first download, so the setup's resident memory isn't
  // charged to envioBaixar.
  const long parado = kibDe("VmRSS:");
  std::vector<double> nosso, referencia;
  for (int v = 0; v < voltas; ++v) {
    // The two alternate within each round, so a change in the machine's load tends to reach both
    // medians.
    referencia.push_back(tempo(curl));
    auto t0 = std::chrono::steady_clock::now();
    auto feito = envioBaixar(p, uint32_t(partes), cfg);
    // tempo gives milliseconds and segundosDesde seconds, hence the factor.
    nosso.push_back(segundosDesde(t0) * 1000);
    if (!feito) return std::fprintf(stderr, "envioBaixar: %s\n", feito.error().msg.c_str()), 1;
  }
  const double a = mediana(nosso), b = mediana(referencia);
  std::printf("exame de %ld MiB em %d partes: envioBaixar %.0f ms, curl %.0f ms, razão %.2f (meta ≤ 1.5)\n", mib,
              partes, a, b, b > 0 ? a / b : 0);
  std::printf("pico de memória: %.1f MiB acima do processo parado (meta: cerca de 4 partes, %.1f MiB)\n",
              double(kibDe("VmHWM:") - parado) / 1024, 4 * 9.0);
  // With zero rounds both medians are 0, and the test on b avoids dividing by it.
  naTabela("baixar um exame em partes", "curl", Meta::ate, 1.5, b > 0 ? a / b : 0);
  // KiB to MiB, then to parts: 36864 KiB above the baseline is 36 MiB, or 4 parts.
  naTabela("pico de memória ao baixar", "uma parte (9 MiB)", Meta::ate, 4,
           double(kibDe("VmHWM:") - parado) / 1024 / 9.0);
  return 0;
}
