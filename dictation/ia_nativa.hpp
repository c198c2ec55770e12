#pragma once
// The image runner's ONNX Runtime binding, opened once per process.
#include <string>

#include "base/erro.hpp"
#include "dictation/ort_api.hpp"

// The library file: "TAVIK_ORT" in a development build, else the system's library file beside
// the program ("onnxruntime.dll" on Windows).
std::string iaArquivoORT();
// Opened at the first call; that result, success or error, stands until the process exits.
// "TAVIK_IA_NATIVA" exactly "0" switches it off without loading anything.
const Resultado<OrtAPI>& iaAPI();
