// One chunk through the engine: log-mel, encoder, greedy decoding with the key-value cache.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/texto.hpp"
#include "dictation/voz_ambiente.hpp"
#include "dictation/voz_mel.hpp"
#include "dictation/voz_nativo.hpp"

namespace {
using Relogio = std::chrono::steady_clock;
constexpr int maxGerados = 224;
constexpr long long maxPosicoes = 447;  // the decoder's whole sequence stays below 448
constexpr int repeticao = 6;            // decoding stops when the last 6 tokens repeat the 6 before
constexpr std::string_view prefixoCache = "past_key_values.";
constexpr std::string_view prefixoPresente = "present.";
constexpr float menosInfinito = -std::numeric_limits<float>::infinity();

long long ms(Relogio::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// The minimum encoder window in frames (10 ms each), read once per process.
long long janelaMinima() {
  static const long long quadros = [] {
    auto d = vozDuracaoEnv("TAVIK_VOZ_JANELA_MIN", std::chrono::seconds(10));
    // One 10 ms frame is 10'000'000 ns, so the default 10 s gives 1000 frames; a longer setting is
    // held to melQuadros.
    long long q = std::min<long long>(melQuadros, d.count() / 10'000'000);
    return q + (q & 1);  // the variable encoder takes frame pairs: an odd window would fail it
  }();
  return quadros;
}

// The library values a chunk holds; released on every way out.
struct Valores {
  explicit Valores(const OrtAPI& a) : api(a) {}
  // A copy would release the same library values a second time.
  Valores(const Valores&) = delete;
  Valores& operator=(const Valores&) = delete;
  const OrtAPI& api;
  OrtValue* encoder = nullptr;
  std::unordered_map<std::string, OrtValue*> cache;
  ~Valores() {
    api.soltar<96>(encoder);
    for (auto& [_, v] : cache) api.soltar<96>(v);
  }
  // Takes ownership of v and releases the tensor the name held before, so it may be called only
  // once the run that read the old one has ended.
  void guardar(const std::string& nome, OrtValue* v) {
    auto& lugar = cache[nome];
    api.soltar<96>(lugar);
    lugar = v;
  }
};

std::string dimsTexto(const std::vector<int64_t>& d) {
  std::string s = "[";
  for (size_t i = 0; i < d.size(); ++i) s += (i ? " " : "") + std::to_string(d[i]);
  return s + "]";
}
}  // namespace

// Runs the encoder once, then the decoder once per token. Step 0 feeds the whole prefix with empty
// caches; each later step feeds only the token just chosen, with the caches kept in valores. Each
// OrtValue has one owner at a time: a local released by hand, valores or dono. A new early return
// must therefore come after the releases by hand.
Resultado<VozResultado> VozMotorNat::transcrever(std::span<const float> amostras) {
  const OrtAPI& a = *api;
  // a tensor over our own memory (no copy) with the engine's memory info
  auto tensor = [&](void* dados, size_t bytes, std::initializer_list<int64_t> forma, int tipo) -> Resultado<OrtValue*> {
    OrtValue* v = nullptr;
    std::vector<int64_t> f(forma);
    // The buffer must outlive the value and must not be resized until the run that reads it has
    // ended.
    if (auto r = a.chamar<49>(static_cast<const OrtMemoryInfo*>(mem), dados, bytes, f.data(), f.size(), tipo, &v); !r)
      return std::unexpected(r.error());
    return v;
  };
  auto forma = [&](const OrtValue* v) -> Resultado<std::vector<int64_t>> {
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto r = a.chamar<65>(v, &info); !r) return std::unexpected(r.error());
    size_t n = 0;
    Resultado<void> r = a.chamar<61>(static_cast<const OrtTensorTypeAndShapeInfo*>(info), &n);
    std::vector<int64_t> d(r ? n : 0);
    if (r) r = a.chamar<62>(static_cast<const OrtTensorTypeAndShapeInfo*>(info), d.data(), n);
    // Released before either return; r keeps the error until then.
    a.soltar<99>(info);
    if (!r) return std::unexpected(r.error());
    return d;
  };
  // one run; on failure whatever came back is released
  auto rodar = [&](OrtSession* s, const std::vector<const char*>& nomesIn, const std::vector<const OrtValue*>& in,
                   const std::vector<const char*>& nomesOut, std::vector<OrtValue*>& out) -> Resultado<void> {
    // Null entries make the library allocate the outputs, which then belong to the caller.
    out.assign(nomesOut.size(), nullptr);
    auto r = a.chamar<9>(s, static_cast<const OrtRunOptions*>(nullptr), nomesIn.data(), in.data(), in.size(),
                         nomesOut.data(), nomesOut.size(), out.data());
    if (!r)
      for (auto*& v : out) a.soltar<96>(std::exchange(v, nullptr));
    return r;
  };

  VozResultado res;
  Valores valores(a);
  const auto t0 = Relogio::now();
  std::vector<float> mel = logMel(amostras, faixas);
  long long F = melQuadros;
  if (janelaVar) {
    // The audio's 10 ms frames plus about 1.5 s, rounded down to even: 12 s gives 1200 + 151 =
    // 1351, so 1350. A 5 s chunk needs 650 and is raised to the default minimum of 1000.
    long long precisa = ((long long)(amostras.size() / 160) + 151) & ~1LL;
    F = std::min<long long>(melQuadros, std::max(janelaMinima(), precisa));
    if (F < melQuadros) {
      // mel holds one row of melQuadros frames per band, so shortening it means copying the first
      // F of each row; cutting the vector's end would drop whole bands.
      std::vector<float> janela(size_t(faixas) * size_t(F));
      for (int b = 0; b < faixas; ++b)
        std::copy_n(mel.begin() + ptrdiff_t(b) * melQuadros, F, janela.begin() + ptrdiff_t(b) * F);
      mel = std::move(janela);
    }
  }

  const auto t1 = Relogio::now();
  {
    auto entrada = tensor(mel.data(), mel.size() * sizeof(float), {1, faixas, F}, ort::tipoFloat);
    if (!entrada) return falha(fmt::format("codificador: {}", entrada.error().msg));
    const char* nomeIn = "input_features";
    const char* nomeOut = "last_hidden_state";
    std::vector<OrtValue*> saida;
    auto r = rodar(enc, {nomeIn}, {*entrada}, {nomeOut}, saida);
    // Released before r is examined, so a failed run does not leak it.
    a.soltar<96>(*entrada);
    if (!r) return falha(fmt::format("codificador: {}", r.error().msg));
    valores.encoder = saida[0];
  }

  const auto t2 = Relogio::now();
  // With 10 prompt ids, s is 11 and L0 is 15.
  std::vector<int64_t> entradaIds = {esp.antes};
  for (int id : promptAtual(*this)) entradaIds.push_back(id);
  const size_t s = entradaIds.size();  // where "<|startoftranscript|>" sits
  for (int id : {esp.inicio, esp.pt, esp.transcrever, esp.semTempo}) entradaIds.push_back(id);
  const long long L0 = (long long)entradaIds.size();

  static float nada = 0;  // empty tensors still want an address
  // Step 0 has no past, so each cache input gets a tensor whose third dimension, the past length,
  // is 0.
  for (const auto& nome : decIn)
    if (nome.starts_with(prefixoCache)) {
      auto v = tensor(&nada, 0, {1, cabecas, 0, dimC}, ort::tipoFloat);
      if (!v) return falha(fmt::format("decodificador: {}", v.error().msg));
      valores.guardar(nome, *v);
    }
  // These pointers refer to the strings in decIn and decOut, which must stay unchanged during the
  // loop.
  std::vector<const char*> saidasTodas, saidasPasso, nomesIn;
  for (const auto& n : decOut) {
    saidasTodas.push_back(n.c_str());
    // Encoder caches are requested at step 0 only. They depend on the audio alone, so the tensors
    // stored then serve all later steps.
    if (n == "logits" || (n.starts_with(prefixoPresente) && n.find(".decoder.") != std::string::npos))
      saidasPasso.push_back(n.c_str());
  }
  for (const auto& n : decIn) nomesIn.push_back(n.c_str());

  // The audio allows 12 tokens per second plus 32: 5 s gives 92, and from 16 s on the cap of 224
  // takes over. A long prompt can lower R further.
  const long long R = std::min({(long long)maxGerados, maxPosicoes - L0, (long long)(amostras.size() * 12 / 16000) + 32});
  std::vector<int> gerados;
  std::vector<float> fila;
  double soma = 0;
  uint8_t comCache = 0;
  std::vector<OrtValue*> saidas;
  // Parallel to nomesIn: both follow the order of decIn.
  std::vector<const OrtValue*> entradas(decIn.size());
  for (long long passo = 0; passo < R; ++passo) {
    comCache = passo > 0;
    auto ids = tensor(entradaIds.data(), entradaIds.size() * sizeof(int64_t), {1, (int64_t)entradaIds.size()},
                      ort::tipoInt64);
    if (!ids) return falha(fmt::format("decodificador: {}", ids.error().msg));
    auto flag = tensor(&comCache, 1, {1}, ort::tipoBool);
    if (!flag) {
      a.soltar<96>(*ids);
      return falha(fmt::format("decodificador: {}", flag.error().msg));
    }
    std::string faltou;
    for (size_t i = 0; i < decIn.size() && faltou.empty(); ++i) {
      const auto& nome = decIn[i];
      if (nome == "input_ids") {
        entradas[i] = *ids;
      } else if (nome == "encoder_hidden_states") {
        entradas[i] = valores.encoder;
      } else if (nome == "use_cache_branch") {
        entradas[i] = *flag;
      } else if (auto it = valores.cache.find(nome); it != valores.cache.end()) {
        entradas[i] = it->second;
      } else {
        faltou = nome;
      }
    }
    Resultado<void> r;
    // When an input is unknown the run is skipped, but ids and flag must still be released before
    // returning.
    if (faltou.empty()) r = rodar(dec, nomesIn, entradas, passo == 0 ? saidasTodas : saidasPasso, saidas);
    a.soltar<96>(*ids);
    a.soltar<96>(*flag);
    if (!faltou.empty()) return falha(fmt::format("entrada inesperada do decodificador: {}", faltou));
    if (!r) return falha(fmt::format("decodificador: {}", r.error().msg));
    const auto& pedidas = passo == 0 ? saidasTodas : saidasPasso;
    OrtValue* logits = nullptr;
    for (size_t i = 0; i < pedidas.size(); ++i) {
      std::string_view nome = pedidas[i];
      if (nome == "logits") {
        logits = saidas[i];
      } else if (nome.starts_with(prefixoPresente)) {
        // The output "present.X" becomes the next step's input "past_key_values.X", replacing the
        // tensor this run has just read.
        valores.guardar(std::string(prefixoCache).append(nome.substr(prefixoPresente.size())), saidas[i]);
      } else {
        a.soltar<96>(saidas[i]);
      }
    }
    // Frees the logits at the end of each step and on every break or return; linhas points into
    // them and is valid only until then.
    struct Logits {
      const OrtAPI& a;
      OrtValue* v;
      ~Logits() { a.soltar<96>(v); }
    } dono{a, logits};
    if (!logits) return falha("saída inesperada do decodificador ([])");
    auto dims = forma(logits);
    void* dados = nullptr;
    Resultado<void> rd = dims ? a.chamar<51>(logits, &dados) : Resultado<void>(std::unexpected(dims.error()));
    // At least one row and one column are needed: the last row is read below and the choice starts
    // from id 0.
    if (!dims || dims->size() != 3 || (*dims)[0] != 1 || (*dims)[1] < 1 || (*dims)[2] < 1 || !rd)
      return falha(fmt::format("saída inesperada do decodificador ({}{})", dims ? dimsTexto(*dims) : "[]",
                               rd ? "" : " " + rd.error().msg));
    const int64_t T = (*dims)[1], V = (*dims)[2];
    const float* linhas = static_cast<const float*>(dados);
    if (passo == 0 && esp.semFala >= 0 && esp.semFala < V && (int64_t)s < T) {
      const float* l = linhas + s * V;
      // Softmax over the row at s, which only step 0 returns. Subtracting the largest logit keeps
      // each exp at 1 or below, so none overflows.
      double maior = *std::max_element(l, l + V), total = 0;
      for (int64_t i = 0; i < V; ++i) total += std::exp(double(l[i]) - maior);
      res.SemFala = std::exp(double(l[esp.semFala]) - maior) / total;
    }
    // The last row scores the next token. It is copied because the masking below overwrites
    // entries.
    fila.assign(linhas + (T - 1) * V, linhas + T * V);
    for (int id : suprimir)
      if (id >= 0 && id < V) fila[size_t(id)] = menosInfinito;
    if (gerados.empty())
      for (int id : suprimirIni)
        if (id >= 0 && id < V) fila[size_t(id)] = menosInfinito;
    // Ids above the end token are barred, leaving ordinary tokens and the end itself.
    for (int64_t id = int64_t(esp.fim) + 1; id < V; ++id) fila[size_t(id)] = menosInfinito;
    int escolhido = 0;
    // On equal scores the lowest id wins.
    for (int64_t id = 1; id < V; ++id)
      if (fila[size_t(id)] > fila[size_t(escolhido)]) escolhido = int(id);
    const double maior = fila[size_t(escolhido)];
    if (std::isinf(maior) && maior < 0) break;  // nothing may be chosen: as an end
    // The chosen token's log-probability is -log(total), taken over the tokens still allowed: two
    // equal candidates give total 2 and add -0.69.
    double total = 0;
    for (float v : fila)
      if (v != menosInfinito) total += std::exp(double(v) - maior);
    soma -= std::log(total);
    if (escolhido == esp.fim) break;
    gerados.push_back(escolhido);
    const size_t n = gerados.size();
    // Tested from the 13th token on. The repeated tokens stay in gerados; only semVolta, after the
    // loop, may cut them.
    if (n > 2 * repeticao && std::equal(gerados.end() - repeticao, gerados.end(), gerados.end() - 2 * repeticao))
      break;
    // The ids tensor over this vector is already released, so its memory may change.
    entradaIds.assign(1, escolhido);
  }

  std::vector<int> resto = tok.semVolta(gerados);
  res.Texto = aparado(tok.decodificar(resto));
  res.N = int(resto.size());
  // The mean covers all generated tokens, even those semVolta cut; the 1 added is for the end
  // token, whose score was summed before the break.
  res.Lp = soma / double(gerados.size() + 1);
  // Milliseconds for the log-mel, the encoder, and the decoding with its text.
  res.Ms = {ms(t1 - t0), ms(t2 - t1), ms(Relogio::now() - t2)};
  return res;
}
