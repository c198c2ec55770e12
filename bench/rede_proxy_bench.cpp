// The station's proxy against the direct way to the base, measured in the same run: GET "/dados"
// of a 50 MB clinic through the proxy against `curl -k` with the station key straight to the
// base (goal: at least 0.8 of its speed), and 1,000 small "/dados/mudancas" on one kept-alive
// connection each way (goal: at least 0.5). The two ways alternate in rounds; prints the medians
// and their ratios.
//
//   ninja -C build bench_rede_proxy && build/bench_rede_proxy [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/http.hpp"
#include "base/servidor.hpp"
#include "bench/medir.hpp"
#include "data/pasta_conta.hpp"
#include "network/rede.hpp"
#include "network/rede_base.hpp"
#include "network/rede_estacao.hpp"
#include "network/rede_ligacao.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
using Relogio = std::chrono::steady_clock;
// One key serves both ways: its hash goes into the base's station list, the plain text into the
// station's settings and into curl's header. All three must come from this string.
const std::string chave(64, 'b');

double segundos(Relogio::time_point a) { return std::chrono::duration<double>(Relogio::now() - a).count(); }
}  // namespace

int main(int argc, char** argv) {
  int voltas = argc > 1 ? std::atoi(argv[1]) : 5;
  std::string pasta = pastaDoBench("bench-rede");
  ::setenv("XDG_CONFIG_HOME", (pasta + "/config").c_str(), 1);
  ::setenv("TAVIK_PORTA_REDE", std::to_string(apoio::portaLivre()).c_str(), 1);
  ::setenv("TAVIK_REDE_ENDERECO", "127.0.0.1", 1);
  // The data folder is created before the state that names it is published. Base folder, data and
  // configuration all sit under the bench folder, so the single removal at the end clears them.
  PcEstado e;
  e.modo = 1;
  e.base = pasta;
  e.pasta = e.perfil = pasta + "/dados";
  std::filesystem::create_directories(e.pasta);
  pcPublicar(e);

  // Static, so that the captureless handler given to baseIniciar can use it without a copy.
  static std::string dados(50u << 20, 'd');
  // Every 97th byte is replaced to break up the run of equal bytes: offset 0 gets 'a', offset 97
  // gets 't' (97 % 26 = 19), offset 194 gets 'm'.
  for (size_t i = 0; i < dados.size(); i += 97) dados[i] = char('a' + i % 26);
  auto cert = certBase();
  if (!cert) return std::fprintf(stderr, "%s\n", cert.error().msg.c_str()), 1;
  {
    // This one process plays both parts: estacoes describes the station to the base, and
    // redeCfg.base tells the proxy where the base is, with the key and the certificate's digest.
    // The inner block drops the lock before either server starts.
    std::lock_guard g(redeTrava);
    redeCfg.papel = "base";
    redeCfg.estacoes = {{"0123456789ab", "Recepção", hashChave(chave), "", ""}};
    redeCfg.base = {"127.0.0.1", "Base", chave, cert->digital};
  }
  // Only "/dados" gets the large body; any other path gets the tiny JSON, which is what the small
  // requests measure.
  auto aberta = baseIniciar([](Pedido& p, Resposta& r) {
    if (p.caminho() == "/dados") return memoriaResp(p, r, dados, "application/json");
    textoResp(r, 200, "{\"rev\":1}");
  });
  if (!aberta) return std::fprintf(stderr, "%s\n", aberta.error().msg.c_str()), 1;
  // Port 0 lets the system pick a free port, read back with portaAberta(). Every request to this
  // server goes through estacaoProxy.
  Servidor janela(limitesLocais());
  if (!janela.abrir("127.0.0.1", 0)) return 1;
  janela.iniciar([](Pedido& p, Resposta& r) { estacaoProxy(p, r); });

  std::string direto = "https://127.0.0.1:" + portaRede();
  std::vector<double> grandeProxy, grandeDireto, pequenosProxy, pequenosDireto;
  // All 1,000 addresses go to a single curl process, so it can reuse its connection and pays its
  // start only once.
  std::vector<std::string> curlPequenos = {"curl", "-k", "-s", "-o", "/dev/null", "-H", "X-Tavik-Chave: " + chave};
  for (int i = 0; i < 1000; ++i) curlPequenos.push_back(direto + "/dados/mudancas");
  for (int v = 0; v < voltas; ++v) {
    // The clock starts before the client exists, so the proxy's time includes connecting, just as
    // curl's includes its own start and handshake.
    auto t = Relogio::now();
    httplib::Client c("127.0.0.1", janela.portaAberta());
    c.set_read_timeout(std::chrono::seconds(120));
    c.set_keep_alive(true);
    size_t recebidos = 0;
    // The body is counted and dropped piece by piece, so no 50 MB string is built on the receiving
    // side. Returning true keeps the transfer going.
    auto r = c.Get("/dados", [&](const char*, size_t n) {
      recebidos += n;
      return true;
    });
    if (!r || recebidos != dados.size()) return std::fprintf(stderr, "proxy: resposta incompleta\n"), 1;
    grandeProxy.push_back(segundos(t));

    t = Relogio::now();
    auto s = apoio::rodar({"curl", "-k", "-s", "-o", "/dev/null", "-w", "%{size_download}", "-H",
                           "X-Tavik-Chave: " + chave, direto + "/dados"});
    // With the body discarded, curl's output is just the byte count, 52428800 for a whole
    // download; a short or refused one stops the bench.
    if (s.texto != std::to_string(dados.size())) return std::fprintf(stderr, "curl: %s\n", s.texto.c_str()), 1;
    grandeDireto.push_back(segundos(t));

    t = Relogio::now();
    // The same client as the large GET, so these requests go on over its kept-alive connection.
    for (int i = 0; i < 1000; ++i)
      if (auto p = c.Get("/dados/mudancas"); !p || p->status != 200) return std::fprintf(stderr, "proxy: falhou\n"), 1;
    pequenosProxy.push_back(segundos(t));

    t = Relogio::now();
    if (apoio::rodar(curlPequenos).status != 0) return std::fprintf(stderr, "curl: falhou\n"), 1;
    pequenosDireto.push_back(segundos(t));
  }
  // Both ways move the same bytes, so direct time over proxy time is the proxy's relative speed:
  // 0.4 s direct and 0.5 s by proxy give 0.80.
  double g = mediana(grandeDireto) / mediana(grandeProxy), p = mediana(pequenosDireto) / mediana(pequenosProxy);
  std::printf("GET /dados de 50 MB: proxy %.3f s, direto %.3f s, razão %.2f (meta 0.80)\n", mediana(grandeProxy),
              mediana(grandeDireto), g);
  std::printf("1000 × /dados/mudancas: proxy %.3f s, direto %.3f s, razão %.2f (meta 0.50)\n",
              mediana(pequenosProxy), mediana(pequenosDireto), p);
  naTabela("GET /dados de 50 MB pelo proxy", "curl direto", Meta::aoMenos, 0.8, g);
  naTabela("1000 × /dados/mudancas pelo proxy", "curl direto", Meta::aoMenos, 0.5, p);
  // The proxy stops before the base it forwards to, and the folder goes only after both.
  janela.parar(std::chrono::milliseconds(0));
  baseParar();
  std::filesystem::remove_all(pasta);
  return 0;
}
