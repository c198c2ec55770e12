// tavik-nuvem's WhatsApp relay under Meta's load: signed webhooks posted at a steady rate (200 a
// second for 10 s by default) while one long poll reads and acknowledges, as the program does.
// The results are ratios: notices delivered in order to notices posted (1.00: every one, once, in
// order) and the rate achieved to the rate asked. TAVIK_BENCH_AVISOS_TAXA and
// TAVIK_BENCH_AVISOS_SEGUNDOS change the load.
// Build and run: ninja -C <build> bench_rele_whatsapp && <build>/bench_rele_whatsapp
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "bench/medir.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/cloud/apoio_comum.hpp"
#include "tests/whatsapp/apoio_aviso.hpp"
#include "whatsapp/whatsapp_aviso.hpp"
#include "whatsapp/whatsapp_graph.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
long long doAmbiente(const char* nome, long long padrao) {
  // Unset, non-numeric, zero and negative values all fall back to the default, which also keeps
  // the divisions by taxa away from zero.
  const char* v = std::getenv(nome);
  return v && std::atoll(v) > 0 ? std::atoll(v) : padrao;
}

void AvisosEmOrdem(benchmark::State& st) {
  long long taxa = doAmbiente("TAVIK_BENCH_AVISOS_TAXA", 200), segundos = doAmbiente("TAVIK_BENCH_AVISOS_SEGUNDOS", 10);
  // The secret signs the posts; the public half of this fixed key is registered with the hook, and
  // the private half opens the notices in the reader.
  const std::string segredo = "segredo-do-bench", privada(32, '\x33');
  apoio::Nuvem n;
  if (n.criarConta("bench@exemplo.com", "Bench", "senha-do-bench").empty() || !n.iniciar())
    return st.SkipWithError("tavik-nuvem não ficou pronto");
  ::setenv("TAVIK_NUVEM", n.url().c_str(), 1);
  auto token = apoio::entrarNoServico("bench@exemplo.com", "senha-do-bench");
  if (!token) return st.SkipWithError("sem token");
  httplib::Headers auth = {{"Authorization", "Bearer " + *token}};
  // The registration answers with the path of this account's hook, where the signed posts below
  // must go.
  auto g = n.cliente().Put("/api/whatsapp/gancho", auth,
                           json{{"segredo", segredo}, {"chave", waChavePublica(privada).value_or("")}}.dump(),
                           "application/json");
  if (!g || g->status != 200) return st.SkipWithError("gancho não registrado");
  std::string caminho = json::parse(g->body)["caminho"];

  for (auto _ : st) {
    // emOrdem and lidos are plain integers because only the reader touches them until join(); fim
    // is atomic because both threads use it while running. The defaults give 200 × 10 = 2,000
    // notices.
    long long total = taxa * segundos, emOrdem = 0, lidos = 0;
    std::atomic<bool> fim{false};
    std::thread leitor([&] {
      auto c = n.cliente();
      c.set_read_timeout(60s);
      long long desde = 0;
      while (lidos < total) {
        auto r = c.Get("/api/whatsapp/avisos?esperar=1&desde=" + std::to_string(desde), auth);
        if (!r || r->status != 200) return;
        json a = json::parse(r->body, nullptr, false);
        for (const auto& v : a["avisos"]) {
          long long seq = v["seq"];
          // A notice that can't be decoded or opened becomes "{}", whose missing "i" reads as -1:
          // it counts as read but never as in order.
          auto texto = abrirAvisoWA(privada, base64Decodificar(v["dados"].get<std::string>()).value_or(""));
          auto corpo = json::parse(texto.value_or("{}"), nullptr, false);
          // Sequence numbers are expected from 1 and "i" from 0, so the first notice must have seq
          // 1 and i 0 while desde is 0. A repeated seq 2 fails, since desde is already 2. If i 2
          // is lost and i 3 takes seq 3, that notice and the later ones fail too.
          emOrdem += seq == desde + 1 && corpo.value("i", -1LL) == desde;
          desde = seq;
          ++lidos;
        }
        // The batch is acknowledged once, up to its last number, after all of it has been counted.
        if (!a["avisos"].empty()) c.Post("/api/whatsapp/avisos/apagar", auth, json{{"ate", desde}}.dump(), "application/json");
        // An empty answer alone may only mean a quiet moment between posts. Once posting has ended
        // it means nothing is left, so lost notices don't keep the reader waiting for total.
        if (fim && a["avisos"].empty()) return;
      }
    });
    auto inicio = std::chrono::steady_clock::now();
    auto c = n.cliente();
    for (long long i = 0; i < total; ++i) {
      // Each post is due at a fixed offset from the start (i = 3 at 15,000 µs for 200 a second),
      // so one slow post doesn't shift the whole schedule; late ones follow at once until it
      // catches up.
      std::this_thread::sleep_until(inicio + std::chrono::microseconds(i * 1000000 / taxa));
      // Serialised once, because the signature must cover the exact bytes posted.
      std::string corpo = json{{"entry", json::array()}, {"i", i}}.dump();
      c.Post(caminho, {{"X-Hub-Signature-256", apoio::assinaturaMeta(segredo, corpo)}}, corpo, "application/json");
    }
    // Taken before join(), so the reader's last wait doesn't lower the rate.
    double decorrido = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    fim = true;
    leitor.join();
    st.counters["entregues_em_ordem"] = double(emOrdem) / double(total);
    st.counters["ritmo"] = double(total) / decorrido / double(taxa);
    naTabela("avisos entregues em ordem", "avisos enviados", Meta::aoMenos, 1, double(emOrdem) / double(total));
  }
}
// One iteration only: desde and "i" restart at 0 in each, while the account and its hook are kept.
BENCHMARK(AvisosEmOrdem)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
