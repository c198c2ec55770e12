#include "dictation/voz_conjuntos.hpp"

// The digests of the published revision's files could not be taken where this table was written
// (no copy of the model files was at hand); they stay empty until someone fills them from the
// revision itself. A file is then never taken as intact by its digest.
const std::vector<VozArquivo>& vozArquivosNat() {
  static const std::vector<VozArquivo> arquivos = {
      {"encoder_model_int8.onnx", "onnx/encoder_model_int8.onnx", "", 644'822'094},
      {"decoder_model_merged_q4.onnx", "onnx/decoder_model_merged_q4.onnx", "", 334'147'222},
      {"tokenizer.json", "tokenizer.json", "", 2'480'617},
      {"generation_config.json", "generation_config.json", "", 3'897},
      {"config.json", "config.json", "", 1'332},
  };
  return arquivos;
}
