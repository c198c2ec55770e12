#include "dictation/voz_conjuntos.hpp"

#include "base/config.hpp"
#include "base/json.hpp"

// The digests of the published revisions' files could not be taken where these tables were
// written (no copy of the model files was at hand); they stay empty until someone fills them
// from the revisions themselves. Until then no file is ever taken as intact, and a set without
// its digests is never downloaded.
namespace {
struct Tabelas {
  std::vector<VozArquivo> janela = {
      {"encoder_model_int8.onnx", "onnx/encoder_model_int8.onnx", "", 92'326'127},
      {"decoder_model_merged_int8.onnx", "onnx/decoder_model_merged_int8.onnx", "", 156'750'845},
      {"tokenizer.json", "tokenizer.json", "", 2'480'466},
      {"generation_config.json", "generation_config.json", "", 3'893},
  };
  std::vector<VozArquivo> nativo = {
      {"encoder_model_int8.onnx", "onnx/encoder_model_int8.onnx", "", 644'822'094},
      {"decoder_model_merged_q4.onnx", "onnx/decoder_model_merged_q4.onnx", "", 334'147'222},
      {"tokenizer.json", "tokenizer.json", "", 2'480'617},
      {"generation_config.json", "generation_config.json", "", 3'897},
      {"config.json", "config.json", "", 1'332},
  };
};

// A development build's tests name other tables in "TAVIK_VOZ_CONJUNTOS":
// {"janela": [{"nome", "remoto", "sha256", "tam"}...], "nativo": [...]}; a list that does not
// read whole leaves the built-in one.
void trocarPeloArquivo(const json& j, const char* chave, std::vector<VozArquivo>& destino) {
  auto it = j.find(chave);
  if (it == j.end() || !it->is_array() || it->empty()) return;
  std::vector<VozArquivo> v;
  for (const auto& x : *it) {
    VozArquivo a;
    if (!x.is_object() || !membro(x, "nome", a.nome) || !membro(x, "remoto", a.remoto) ||
        !membro(x, "sha256", a.sha256) || !membro(x, "tam", a.tam) || a.nome.empty())
      return;
    v.push_back(std::move(a));
  }
  destino = std::move(v);
}

const Tabelas& tabelas() {
  static const Tabelas t = [] {
    Tabelas t;
    std::string arq = envOu("TAVIK_VOZ_CONJUNTOS", "");
    if (arq.empty()) return t;
    if (auto j = lerJSONValor(arq); j && j->is_object()) {
      trocarPeloArquivo(*j, "janela", t.janela);
      trocarPeloArquivo(*j, "nativo", t.nativo);
    }
    return t;
  }();
  return t;
}
}  // namespace

const std::vector<VozArquivo>& vozArquivosJanela() { return tabelas().janela; }
const std::vector<VozArquivo>& vozArquivosNat() { return tabelas().nativo; }
