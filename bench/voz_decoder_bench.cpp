// The engine's decoder loop (224 steps on the test set's decoder, 28 s of audio) against a bare
// loop in this program that calls Run on the same session with the same inputs and feeds the
// self-attention cache back, measured in the same run. Prints the medians, the ratio engine/bare
// (goal: at most 1.2) and, inside the engine's loop, the last 25 steps against the first 25
// (goal: at most 1.5: nothing per step grows with the sequence).
//
//   ninja -C build bench_voz_decoder && build/bench_voz_decoder [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/medir.hpp"
#include "dictation/voz_nativo.hpp"
#include "tests/dictation/apoio_voz.hpp"

namespace {
using Relogio = std::chrono::steady_clock;

OrtAPI real;
std::vector<Relogio::time_point> inicios;  // of every Run the engine makes

OrtStatus* rodarMedido(OrtSession* s, const OrtRunOptions* o, const char* const* ni, const OrtValue* const* in,
                       size_t nin, const char* const* no, size_t nout, OrtValue** out) {
  inicios.push_back(Relogio::now());
  return real.entrada<9>()(s, o, ni, in, nin, no, nout, out);
}

bool ok(const OrtAPI& a, OrtStatus* s) {
  if (!s) return true;
  std::fprintf(stderr, "ONNX Runtime: %s\n", a.erroDe(s).error().msg.c_str());
  return false;
}

// The same 224 steps as the engine, without anything around Run: no choice of token, no
// suppression, no names looked up.
bool lacoNu(const VozMotorNat& m, std::vector<int64_t> inicio, int passos) {
  const OrtAPI& a = *m.api;
  auto tensor = [&](void* d, size_t bytes, std::vector<int64_t> f, int tipo) {
    OrtValue* v = nullptr;
    ok(a, a.entrada<49>()(m.mem, d, bytes, f.data(), f.size(), tipo, &v));
    return v;
  };
  // what the encoder gives for 28 s: 2,950 frames, 1,475 states
  std::vector<float> enc(1475 * size_t(m.cabecas * m.dimC), 0.1f);
  OrtValue* encV = tensor(enc.data(), enc.size() * 4, {1, 1475, m.cabecas * m.dimC}, ort::tipoFloat);
  static float nada = 0;
  std::map<std::string, OrtValue*> cache;
  for (const auto& n : m.decIn)
    if (n.starts_with("past_key_values.")) cache[n] = tensor(&nada, 0, {1, m.cabecas, 0, m.dimC}, ort::tipoFloat);
  std::vector<const char*> nomesIn, todas, passo;
  for (const auto& n : m.decIn) nomesIn.push_back(n.c_str());
  for (const auto& n : m.decOut) {
    todas.push_back(n.c_str());
    if (n == "logits" || (n.starts_with("present.") && n.find(".decoder.") != std::string::npos)) passo.push_back(n.c_str());
  }
  std::vector<OrtValue*> saidas(todas.size());
  std::vector<const OrtValue*> entradas(nomesIn.size());
  uint8_t comCache = 0;
  bool bom = true;
  for (int s = 0; s < passos && bom; ++s) {
    comCache = s > 0;
    OrtValue* ids = tensor(inicio.data(), inicio.size() * 8, {1, int64_t(inicio.size())}, ort::tipoInt64);
    OrtValue* flag = tensor(&comCache, 1, {1}, ort::tipoBool);
    for (size_t i = 0; i < nomesIn.size(); ++i) {
      std::string_view n = nomesIn[i];
      entradas[i] = n == "input_ids" ? ids : n == "encoder_hidden_states" ? encV : n == "use_cache_branch" ? flag : cache[nomesIn[i]];
    }
    const auto& pedidas = s == 0 ? todas : passo;
    std::fill(saidas.begin(), saidas.end(), nullptr);  // Run writes into outputs handed to it
    bom = ok(a, a.entrada<9>()(m.dec, nullptr, nomesIn.data(), entradas.data(), entradas.size(), pedidas.data(),
                               pedidas.size(), saidas.data()));
    a.entrada<96>()(ids);
    a.entrada<96>()(flag);
    for (size_t i = 0; bom && i < pedidas.size(); ++i) {
      std::string nome = pedidas[i];
      if (nome == "logits") {
        a.entrada<96>()(saidas[i]);
      } else {
        auto& lugar = cache["past_key_values." + nome.substr(8)];
        a.entrada<96>()(lugar);
        lugar = saidas[i];
      }
    }
    inicio.assign(1, 'a');
  }
  a.entrada<96>()(encV);
  for (auto& [_, v] : cache) a.entrada<96>()(v);
  return bom;
}
}  // namespace

int main(int argc, char** argv) {
  int voltas = argc > 1 ? std::atoi(argv[1]) : 7;
  auto api = ortAbrir(TAVIK_ORT_TESTE);
  if (!api || apoio_voz::conjunto().empty()) {
    std::fprintf(stderr, "sem ONNX Runtime ou sem o conjunto de teste (python3-onnx?)\n");
    return 1;
  }
  real = *api;
  OrtAPI medido = *api;
  medido.fn[9] = reinterpret_cast<void*>(&rodarMedido);
  apoio_voz::levarEncoder();
  std::string pasta = apoio_voz::pastaModelo("letras");
  auto m = vozNovoMotor(medido, pasta, 1);
  if (!m) {
    std::fprintf(stderr, "%s\n", m.error().msg.c_str());
    return 1;
  }
  const auto audio = apoio_voz::fala(448'000);
  std::vector<int64_t> inicio = {(*m)->esp.antes};
  for (int id : (*m)->prompt) inicio.push_back(id);
  for (int id : {(*m)->esp.inicio, (*m)->esp.pt, (*m)->esp.transcrever, (*m)->esp.semTempo}) inicio.push_back(id);

  std::vector<double> motor, nu, primeiros, ultimos;
  for (int v = 0; v < voltas; ++v) {
    inicios.clear();
    auto r = (*m)->transcrever(audio);
    auto fim = Relogio::now();
    if (!r || r->N != 224 || inicios.size() != 225) {
      std::fprintf(stderr, "o motor não fez os 224 passos\n");
      return 1;
    }
    // inicios[0] is the encoder's run; step k of the decoder starts at inicios[1 + k]
    auto ms = [](Relogio::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    motor.push_back(ms(fim - inicios[1]));
    primeiros.push_back(ms(inicios[26] - inicios[1]));
    ultimos.push_back(ms(fim - inicios[200]));
    auto t0 = Relogio::now();
    if (!lacoNu(**m, inicio, 224)) return 1;
    nu.push_back(ms(Relogio::now() - t0));
  }
  std::filesystem::remove_all(pasta);
  double a = mediana(motor), b = mediana(nu), p = mediana(primeiros), u = mediana(ultimos);
  std::printf("laço do decodificador, 224 passos: motor %.2f ms  Run nu %.2f ms  razão %.3f (meta <= 1.2)\n", a, b, a / b);
  std::printf("25 últimos passos %.3f ms / 25 primeiros %.3f ms = %.3f (meta <= 1.5; mediana de %d)\n", u, p, u / p, voltas);
  naTabela("laço do decodificador, 224 passos", "Run nu", Meta::ate, 1.2, a / b);
  naTabela("25 últimos passos do decodificador", "25 primeiros passos", Meta::ate, 1.5, u / p);
  return 0;
}
