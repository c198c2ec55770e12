#pragma once
// ONNX Runtime, loaded at run time from a file and driven through its C function table
// ("OrtApi", version 22). The library ships without headers: the entries we call are declared
// here, each by its index in the table, with the argument types of the published C API.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/erro.hpp"

// The library's objects: opaque, owned by whoever created them, freed only by the table's release
// entries.
struct OrtStatus;
struct OrtEnv;
struct OrtSessionOptions;
struct OrtSession;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;
struct OrtApi;

// What the exported OrtGetApiBase gives.
struct OrtApiBase {
  const OrtApi* (*GetApi)(uint32_t versao);
  const char* (*GetVersionString)();
};
using OrtGetApiBaseFn = const OrtApiBase* (*)();

inline constexpr uint32_t ortVersaoAPI = 22;
inline constexpr size_t ortEntradas = 280;  // indices 0 to 279

namespace ort {
// A path or file name as the library takes it (ORTCHAR_T: UTF-8 on Linux, UTF-16 on Windows), the
// bytes NUL-terminated; the entries below that take one see only its address.
std::string texto(std::string_view utf8);
// The library's file name beside the program.
std::string_view arquivoPadrao();

// Element types of tensors (ONNX codes).
inline constexpr int tipoFloat = 1;
inline constexpr int tipoInt64 = 7;
inline constexpr int tipoBool = 9;

// The signature of entry I of the table.
template <size_t I>
struct Entrada;
#define TAVIK_ORT_ENTRADA(i, ret, ...) \
  template <>                          \
  struct Entrada<i> {                  \
    using F = ret (*)(__VA_ARGS__);    \
  }
TAVIK_ORT_ENTRADA(0, OrtStatus*, int codigo, const char* msg);  // CreateStatus
TAVIK_ORT_ENTRADA(2, const char*, const OrtStatus*);            // GetErrorMessage
TAVIK_ORT_ENTRADA(3, OrtStatus*, int severidade, const char* logid, OrtEnv** out);  // CreateEnv
TAVIK_ORT_ENTRADA(7, OrtStatus*, const OrtEnv*, const void* caminho, const OrtSessionOptions*,
                  OrtSession** out);  // CreateSession
TAVIK_ORT_ENTRADA(8, OrtStatus*, const OrtEnv*, const void* modelo, size_t tamanho,
                  const OrtSessionOptions*, OrtSession** out);  // CreateSessionFromArray
TAVIK_ORT_ENTRADA(9, OrtStatus*, OrtSession*, const OrtRunOptions*, const char* const* nomesEntrada,
                  const OrtValue* const* entradas, size_t nEntradas, const char* const* nomesSaida,
                  size_t nSaidas, OrtValue** saidas);                        // Run
TAVIK_ORT_ENTRADA(10, OrtStatus*, OrtSessionOptions** out);                  // CreateSessionOptions
TAVIK_ORT_ENTRADA(13, OrtStatus*, OrtSessionOptions*, int modo);             // SetSessionExecutionMode
TAVIK_ORT_ENTRADA(17, OrtStatus*, OrtSessionOptions*);                       // DisableMemPattern
TAVIK_ORT_ENTRADA(19, OrtStatus*, OrtSessionOptions*);                       // DisableCpuMemArena
TAVIK_ORT_ENTRADA(23, OrtStatus*, OrtSessionOptions*, int nivel);  // SetSessionGraphOptimizationLevel
TAVIK_ORT_ENTRADA(24, OrtStatus*, OrtSessionOptions*, int n);      // SetIntraOpNumThreads
TAVIK_ORT_ENTRADA(25, OrtStatus*, OrtSessionOptions*, int n);      // SetInterOpNumThreads
TAVIK_ORT_ENTRADA(30, OrtStatus*, const OrtSession*, size_t* out);  // SessionGetInputCount
TAVIK_ORT_ENTRADA(31, OrtStatus*, const OrtSession*, size_t* out);  // SessionGetOutputCount
TAVIK_ORT_ENTRADA(36, OrtStatus*, const OrtSession*, size_t i, OrtAllocator*, char** out);  // SessionGetInputName
TAVIK_ORT_ENTRADA(37, OrtStatus*, const OrtSession*, size_t i, OrtAllocator*, char** out);  // SessionGetOutputName
TAVIK_ORT_ENTRADA(49, OrtStatus*, const OrtMemoryInfo*, void* dados, size_t bytes, const int64_t* forma,
                  size_t dimensoes, int tipo, OrtValue** out);  // CreateTensorWithDataAsOrtValue
TAVIK_ORT_ENTRADA(51, OrtStatus*, OrtValue*, void** out);       // GetTensorMutableData
TAVIK_ORT_ENTRADA(61, OrtStatus*, const OrtTensorTypeAndShapeInfo*, size_t* out);  // GetDimensionsCount
TAVIK_ORT_ENTRADA(62, OrtStatus*, const OrtTensorTypeAndShapeInfo*, int64_t* dims, size_t n);  // GetDimensions
TAVIK_ORT_ENTRADA(65, OrtStatus*, const OrtValue*, OrtTensorTypeAndShapeInfo** out);  // GetTensorTypeAndShape
TAVIK_ORT_ENTRADA(69, OrtStatus*, int tipoAlocador, int tipoMemoria, OrtMemoryInfo** out);  // CreateCpuMemoryInfo
TAVIK_ORT_ENTRADA(76, OrtStatus*, OrtAllocator*, void* p);      // AllocatorFree
TAVIK_ORT_ENTRADA(78, OrtStatus*, OrtAllocator** out);          // GetAllocatorWithDefaultOptions
TAVIK_ORT_ENTRADA(92, void, OrtEnv*);                           // ReleaseEnv
TAVIK_ORT_ENTRADA(93, void, OrtStatus*);                        // ReleaseStatus
TAVIK_ORT_ENTRADA(94, void, OrtMemoryInfo*);                    // ReleaseMemoryInfo
TAVIK_ORT_ENTRADA(95, void, OrtSession*);                       // ReleaseSession
TAVIK_ORT_ENTRADA(96, void, OrtValue*);                         // ReleaseValue
TAVIK_ORT_ENTRADA(99, void, OrtTensorTypeAndShapeInfo*);        // ReleaseTensorTypeAndShapeInfo
TAVIK_ORT_ENTRADA(100, void, OrtSessionOptions*);               // ReleaseSessionOptions
TAVIK_ORT_ENTRADA(130, OrtStatus*, OrtSessionOptions*, const char* chave, const char* valor);  // AddSessionConfigEntry
TAVIK_ORT_ENTRADA(279, OrtStatus*, OrtSessionOptions*, const void* const* nomes, char* const* buffers,
                  const size_t* tamanhos, size_t n);  // AddExternalInitializersFromFilesInMemory
#undef TAVIK_ORT_ENTRADA
}  // namespace ort

// The open binding: immutable once made, shared by every task that runs a model.
struct OrtAPI {
  std::array<void*, ortEntradas> fn{};
  std::string versao;

  template <size_t I>
  typename ort::Entrada<I>::F entrada() const {
    static_assert(I < ortEntradas);
    return reinterpret_cast<typename ort::Entrada<I>::F>(fn[I]);
  }
  // Calls entry I; a status it returns becomes the error, with the library's message unchanged.
  template <size_t I, class... A>
  Resultado<void> chamar(A... a) const {
    return erroDe(entrada<I>()(a...));
  }
  // Calls release entry I; a null handle makes no call.
  template <size_t I, class H>
  void soltar(H* h) const {
    if (h) entrada<I>()(h);
  }
  // A status from the library: its message (up to its NUL, at most 4096 bytes) as the error, the
  // status released. Null is success.
  Resultado<void> erroDe(OrtStatus* s) const;
};

// Loads the library by its full path and calls its OrtGetApiBase; a failure gives the loader's
// text unchanged (on Windows, first the runtime libraries beside it, and a missing system one is
// named).
Resultado<const OrtApiBase*> ortGetApiBase(const std::string& caminho);
// The binding: the version text and the first 280 entries of the version-22 table.
Resultado<OrtAPI> ortAbrir(const std::string& caminho);
