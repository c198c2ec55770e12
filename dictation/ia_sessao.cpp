/*
 * Opens an ONNX Runtime session from a model held in memory and runs it on one fixed-size block
 * per call. iaNovaSessao makes the environment, options, session and memory info in that order.
 * rodar then wraps the caller's input as a tensor, runs the model and copies both outputs out, and
 * fechar gives the handles back. Library calls go through the OrtAPI table, whose error statuses
 * come back as a Resultado.
 */
#include "dictation/ia_sessao.hpp"

#include <cstring>

namespace {
using Relogio = std::chrono::steady_clock;

// The number of values a tensor holds, from its shape.
Resultado<size_t> valoresDe(const OrtAPI& api, const OrtValue* v) {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto r = api.chamar<65>(v, &info); !r) return std::unexpected(r.error());
  size_t n = 0, total = 1;
  Resultado<void> r = api.chamar<61>(info, &n);
  std::vector<int64_t> dims(n);
  if (r) r = api.chamar<62>(info, dims.data(), n);
  // Released before r is looked at, so a failed shape query frees it too.
  api.soltar<99>(info);
  if (!r) return std::unexpected(r.error());
  // A negative dimension counts as 0 and makes the total 0, which fails the size check in rodar:
  // [1, 1, 64, 160, 160] gives 1638400, the same shape with a -1 gives 0.
  for (int64_t d : dims) total *= d < 0 ? 0 : size_t(d);
  return total;
}
}  // namespace

Resultado<void> IaSessao::rodar(std::span<float> x, std::span<char> p, std::span<char> l) {
  if (x.size() != iaBlocoValores || p.size() != iaBlocoBytes || l.size() != iaBlocoValores)
    return falha("bloco com tamanho errado");
  auto inicio = Relogio::now();
  OrtValue* entrada = nullptr;
  OrtValue* saidas[2] = {nullptr, nullptr};
  // An early return inside the lambda still reaches the releases below it; handles not made by
  // then are null and are skipped.
  auto resultado = [&]() -> Resultado<void> {
    static constexpr int64_t forma[] = {1, 1, 64, 160, 160};
    // The tensor borrows x's memory, so x has to stay alive until entrada is released.
    if (auto r = api->chamar<49>(mem, static_cast<void*>(x.data()), x.size_bytes(), forma, std::size(forma),
                                 ort::tipoFloat, &entrada);
        !r)
      return r;
    const char* nomesEntrada[] = {nomeX};
    const char* nomesSaida[] = {nomeP, nomeL};
    const OrtValue* entradas[] = {entrada};
    // Null slots in saidas make the library allocate the outputs. Names and slots pair by
    // position: saidas[0] is "p", saidas[1] is "l".
    if (auto r = api->chamar<9>(ses, nullptr, nomesEntrada, entradas, size_t(1), nomesSaida, size_t(2), saidas); !r)
      return r;
    // a model whose outputs are not block-sized would make the copies below read past them
    for (OrtValue* s : saidas) {
      auto n = valoresDe(*api, s);
      if (!n) return std::unexpected(n.error());
      if (*n != iaBlocoValores) return falha("saída do modelo com tamanho errado");
    }
    void* dp = nullptr;
    void* dl = nullptr;
    if (auto r = api->chamar<51>(saidas[0], &dp); !r) return r;
    if (auto r = api->chamar<51>(saidas[1], &dl); !r) return r;
    // The spans set the copy sizes, 6553600 bytes for p and 1638400 for l. The check above counts
    // values, so this relies on four-byte elements in "p" and one-byte elements in "l".
    std::memcpy(p.data(), dp, p.size_bytes());
    std::memcpy(l.data(), dl, l.size_bytes());
    return {};
  }();
  api->soltar<96>(entrada);
  api->soltar<96>(saidas[0]);
  api->soltar<96>(saidas[1]);
  // Failed runs are left out, so tempoBlocos / blocos is the mean time of a completed block.
  if (resultado) {
    ++blocos;
    tempoBlocos += Relogio::now() - inicio;
  }
  return resultado;
}

void IaSessao::fechar() {
  if (!api) return;
  api->soltar<94>(mem);
  api->soltar<95>(ses);
  api->soltar<92>(env);
  // soltar does not clear the handle it gets; these nulls are what makes a second call, or the
  // destructor after fechar, release nothing twice.
  mem = nullptr;
  ses = nullptr;
  env = nullptr;
}

Resultado<std::unique_ptr<IaSessao>> iaNovaSessao(const OrtAPI& api, std::string_view modelo,
                                                 std::optional<std::string_view> pesos, int threads,
                                                 bool semArena, bool semPadrao) {
  auto inicio = Relogio::now();
  auto s = std::make_unique<IaSessao>();
  s->api = &api;
  s->threads = threads < 1 ? 0 : threads;
  if (auto r = api.chamar<3>(3, "tavik-ia", &s->env); !r) return std::unexpected(r.error());
  OrtSessionOptions* opcoes = nullptr;
  if (auto r = api.chamar<10>(&opcoes); !r) return std::unexpected(r.error());
  auto r = [&]() -> Resultado<void> {
    if (auto r = api.chamar<23>(opcoes, 99); !r) return r;
    if (auto r = api.chamar<13>(opcoes, 0); !r) return r;
    if (auto r = api.chamar<24>(opcoes, s->threads); !r) return r;
    if (auto r = api.chamar<25>(opcoes, 1); !r) return r;
    if (semArena)
      if (auto r = api.chamar<19>(opcoes); !r) return r;
    if (semPadrao)
      if (auto r = api.chamar<17>(opcoes); !r) return r;
    if (pesos) {
      // the graph's external-data references to "pesos.bin" resolve to these bytes
      const std::string nome = ort::texto("pesos.bin");
      const void* nomes[] = {nome.data()};
      char* buffers[] = {const_cast<char*>(pesos->data())};
      const size_t tamanhos[] = {pesos->size()};
      if (auto r = api.chamar<279>(opcoes, nomes, buffers, tamanhos, size_t(1)); !r) return r;
    }
    if (auto r = api.chamar<8>(s->env, static_cast<const void*>(modelo.data()), modelo.size(),
                               static_cast<const OrtSessionOptions*>(opcoes), &s->ses);
        !r)
      return r;
    return api.chamar<69>(0, 0, &s->mem);
  }();
  // The options serve only to create the session, and go before r is checked so that both outcomes
  // free them.
  api.soltar<100>(opcoes);
  if (!r) return std::unexpected(r.error());  // s releases what was made
  s->carregadaEm = Relogio::now() - inicio;
  return s;
}
