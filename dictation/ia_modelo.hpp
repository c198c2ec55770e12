#pragma once
// The native runner of the page's image model: one session at a time under the image-model
// lock, its model files, the block run and the idle close.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "base/relogio.hpp"
#include "base/trava_ordenada.hpp"
#include "dictation/ia_sessao.hpp"

// The image-model lock: guards the open session and its time of last use. The dictation engine
// only tries it, under its own lock.
extern TravaOrdenada iaTrava;
// Under iaTrava: the open session (null when closed) and its last use.
std::unique_ptr<IaSessao>& iaSessaoAberta();
relogio::Instante iaUltimoUso();
// True while a session is open; read without the lock.
bool iaAberta();

// "TAVIK_IA_NUCLEOS" (read at each call), or 0 when unset, unparsable or below 1.
int iaThreads();

struct IaMaquina {
  int nucleos = 0;
  bool avx = false, avx2 = false, fma = false, avx512 = false;
  uint64_t ramMB = 0, livreMB = 0;
  std::string sistema;  // this build's own system, "linux/amd64"
};
IaMaquina iaMaquinaAgora();

// A model file named "ia/modelo…" (.onnx or .wasm): from "ia" beside the program, else from
// "ia" of the base folder (never an installed piece "modelo-[1-9].wasm" from there).
Resultado<std::string> iaLerModelo(const std::string& nome, const std::string& pastaBase);
// Every file in order, joined; the first error stops.
Resultado<std::string> iaJuntar(const std::vector<std::string>& nomes, const std::string& pastaBase);

// Caller holds iaTrava. Opens the identity (closing another one first); the opening time, 0 when
// that identity was already open.
Resultado<std::chrono::milliseconds> iaAbrirSessao(const std::string& grafo, const std::vector<std::string>& pesos,
                                                   int threads, const std::string& pastaBase);

// What a block run gives back, written in place: "p" as iaBlocoBytes of floats, then "l" as one
// byte per value.
inline constexpr size_t iaSaidaBytes = iaBlocoBytes + iaBlocoValores;
// The error of a block without an open session: the page reopens and repeats on it.
struct IaModeloFechado {};
bool iaEhModeloFechado(const Erro& e);
// Caller holds iaTrava.
Resultado<void> iaRodarBloco(std::span<float> x, std::span<char> saida);
// Caller holds iaTrava. Nothing without an open session.
void iaFecharSessao(const std::string& motivo);

// "TAVIK_IA_FALHAR": after that many blocks of a session, every block fails (0: never). Read once,
// when the routes are registered.
void iaDefinirFalhar(int blocos);

// For tests: timers of the idle watch that fired, and those whose check is done; a hook that
// runs inside every block run, under the lock.
namespace ia_teste {
inline std::atomic<int> disparos{0};
inline std::atomic<int> conferidos{0};
inline std::function<void()> duranteBloco;
}  // namespace ia_teste
