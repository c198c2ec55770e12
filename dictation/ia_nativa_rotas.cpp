/*
 * HTTP routes through which the page drives the native image model: ask for the state, open a
 * session, send blocks, close it. The open session is shared by all requests, so opening, running
 * and closing each hold iaTrava and wait for one another. A session may also be gone between two
 * blocks, closed by the idle watch or by another opening; the block route then answers 409, apart
 * from the 500 of a real failure.
 */
#include "dictation/ia_nativa_rotas.hpp"

#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/log.hpp"
#include "base/resposta.hpp"
#include "dictation/ia_modelo.hpp"
#include "dictation/ia_nativa.hpp"
#include "dictation/ia_nativa_sistema.hpp"
#include "data/ganchos_dados.hpp"

namespace {
static_assert(std::endian::native == std::endian::little, "the block's bytes are little-endian floats");

void relatarIA(const std::string& msg) {
  if (gancho::relatar) gancho::relatar("ia", "motor nativo", msg, "", "");
}

// On false the 405 is already written, so the caller must return at once.
bool soPost(Pedido& p, Resposta& r) {
  if (p.metodo() == "POST") return true;
  textoResp(r, 405, "use POST");
  return false;
}

void estado(Pedido&, Resposta& r) {
  // The first call in the process loads the library, so this request may be the one that does it;
  // a failure is reported in "erro", still with status 200.
  const auto& api = iaAPI();
  IaMaquina m = iaMaquinaAgora();
  ojson j;
  j["ok"] = api.has_value();
  j["maquina"] = ojson{{"nucleos", m.nucleos}, {"avx", m.avx},           {"avx2", m.avx2},
                       {"fma", m.fma},         {"avx512", m.avx512},     {"ram_mb", m.ramMB},
                       {"livre_mb", m.livreMB}, {"sistema", m.sistema}};
  // Read without iaTrava, so the state answers even while a block is running.
  j["aberta"] = iaAberta();
  j["nucleos"] = iaThreads();
  if (api)
    j["versao"] = api->versao;
  else
    j["erro"] = api.error().msg;
  jsonResp(r, 200, j);
}

void abrir(Pedido& p, Resposta& r, const std::string& pastaBase) {
  if (!soPost(p, r)) return;
  auto corpo = corpoJSON(p, r, 16384);
  if (!corpo) return;
  std::string grafo;
  std::vector<std::string> pesos;
  std::optional<long long> pedidas;
  long long t = 0;
  bool ok = corpo->is_object() && membro(*corpo, "grafo", grafo) && corpo->contains("pesos") &&
            membro(*corpo, "pesos", pesos) && membro(*corpo, "threads", t);
  if (ok && corpo->contains("threads") && !(*corpo)["threads"].is_null()) pedidas = t;
  if (!ok || pesos.empty() || pesos.size() > 20) return textoResp(r, 400, "pedido inválido");
  // A count outside 1 to 256 is not refused: 8 stays 8, while 0, 300 or null fall back to the
  // environment's number, or 0 without one.
  int threads = pedidas && *pedidas >= 1 && *pedidas <= 256 ? int(*pedidas) : iaThreads();

  Resultado<std::chrono::milliseconds> ms;
  {
    std::lock_guard g(iaTrava);
    // Another model is closed before the new files are read, so a failed opening can leave no
    // session at all.
    ms = iaAbrirSessao(grafo, pesos, threads, pastaBase);
  }
  if (!ms) {
    logar("IA nativa: não abriu o modelo: {}", ms.error().msg);
    relatarIA("não abriu o modelo: " + ms.error().msg);
    return jsonResp(r, 500, ojson{{"erro", ms.error().msg}});
  }
  jsonResp(r, 200, ojson{{"ok", true}, {"ms", ms->count()}, {"threads", threads}});
}

void bloco(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  // the block's bytes go straight into the float buffer the input tensor wraps (the floats are
  // little-endian, as this machine's); bytes after the block stay unread
  std::vector<float> x(iaBlocoValores);
  char* destino = reinterpret_cast<char*>(x.data());
  size_t lidos = 0;
  // With 100 bytes still to fill, a piece of 160 gives 100 and returns false, which ends the
  // reading; the copy never runs past the buffer.
  p.receber([&](const char* d, size_t n) {
    size_t cabe = std::min(n, iaBlocoBytes - lidos);
    std::memcpy(destino + lidos, d, cabe);
    lidos += cabe;
    return cabe == n;
  });
  if (lidos < iaBlocoBytes) return textoResp(r, 400, "bloco incompleto");

  // Taken before the lock, so X-Ms includes the wait for another request's block.
  auto inicio = std::chrono::steady_clock::now();
  // the outputs are copied once, into the answer itself
  std::string corpo(iaSaidaBytes, '\0');
  Resultado<void> rodou;
  {
    std::lock_guard g(iaTrava);
    auto restaurar = prioridadeBaixa();
    rodou = iaRodarBloco(x, corpo);
    restaurar();
  }
  if (!rodou) {
    bool fechado = iaEhModeloFechado(rodou.error());
    logar("IA nativa: bloco: {}", rodou.error().msg);
    // A closed session is an expected state, so it is logged but not reported.
    if (!fechado) relatarIA("bloco: " + rodou.error().msg);
    return textoResp(r, fechado ? 409 : 500, rodou.error().msg);
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
  r.set_header("X-Ms", std::to_string(ms.count()));
  // set here: the library marks a body read only in part as a bad request
  r.status = 200;
  bytesResp(r, std::move(corpo), "application/octet-stream");
}

void fechar(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  {
    std::lock_guard g(iaTrava);
    iaFecharSessao("fim da análise");
  }
  r.status = 200;
  r.set_content("ok", "text/plain; charset=utf-8");
}

int falharDoAmbiente() {
  const char* v = std::getenv("TAVIK_IA_FALHAR");
  if (!v) return 0;
  std::string_view s(v);
  int n = 0;
  // The whole text must be a number: "3" gives 3, while "3x" and "-1" give 0, which turns the test
  // failure off.
  auto [q, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && q == s.data() + s.size() && n > 0 ? n : 0;
}
}  // namespace

void iaNativaRotas(Roteador& r, const std::string& pastaBase) {
  iaDefinirFalhar(falharDoAmbiente());
  r.registrar("/ia/nativa/estado", estado);
  // The folder is captured by value because the handler outlives this call.
  r.registrar("/ia/nativa/abrir", [pastaBase](Pedido& p, Resposta& r) { abrir(p, r, pastaBase); });
  r.registrar("/ia/nativa/bloco", bloco);
  r.registrar("/ia/nativa/fechar", fechar);
}
