#pragma once
// The native dictation engine's life in the process: whether it can run, its load on demand when
// enough memory is free, every use serialised, its release when idle or asked, the audio the page
// posts, and the routes under "/voz/nativo/" with "/voz/amostra" and "/voz/estado".
#include <span>
#include <vector>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "dictation/ort_api.hpp"
#include "dictation/voz_nativo.hpp"

inline constexpr size_t vozCorpoMaximo = 7'680'000;  // 120 s of 16 kHz floats
inline constexpr size_t vozTrechoAmostras = 448'000;  // 28 s

// The binding for dictation, opened once ("TAVIK_VOZ_NATIVA" exactly "0" switches it off).
const Resultado<OrtAPI>& vozNatAPI();
// Every file of the native set there with its size (no hashing).
bool vozNatPresente();
// The whole dictation: chunks transcribed under the engine's lock, joined and corrected.
Resultado<VozResultado> vozNatTranscrever(std::span<const float> amostras);
// The page's body as samples: at most vozCorpoMaximo bytes, a multiple of 4, values outside
// -8..8 or not numbers read as 0; the bytes received are wiped.
Resultado<std::vector<float>> vozLerPCM(Pedido& p);
// The "nativo" object of "/voz/estado".
ojson vozNatEstado();
// Stale model files of the native folder, once its set is complete.
void vozNatLimparPasta();
// The error reply: 503 with "erro" and "motivo" ("memoria", "biblioteca", "erro" or "modelo").
void vozNatResponderErro(Resposta& r, const Erro& e);

void vozEstadoRota(Pedido& p, Resposta& r);
void vozNatRotas(Roteador& r);
