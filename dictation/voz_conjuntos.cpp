#include "dictation/voz_conjuntos.hpp"

#include <fmt/format.h>

#include "base/config.hpp"
#include "base/json.hpp"
#include "dictation/voz_resumos.hpp"

// The digests come with the build, beside the models' host (TAVIK_MODELOS_RESUMOS): without them
// no file is ever taken as intact, and a set without its digests is never downloaded.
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

}  // namespace

Resultado<void> vozAplicarResumos(std::string_view texto, std::vector<VozArquivo>& janela,
                                  std::vector<VozArquivo>& nativo) {
  if (texto.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
  json j = json::parse(texto, nullptr, false);
  if (!j.is_object()) return falha("os resumos dos modelos de voz não são um objeto JSON");
  for (auto [nome, tabela] : {std::pair{"janela", &janela}, std::pair{"nativo", &nativo}}) {
    auto it = j.find(nome);
    if (it == j.end() || !it->is_object()) return falha(fmt::format("os resumos não têm o conjunto \"{}\"", nome));
    for (const auto& [arquivo, hex] : it->items()) {
      auto a = std::find_if(tabela->begin(), tabela->end(), [&](const VozArquivo& x) { return x.nome == arquivo; });
      if (a == tabela->end()) return falha(fmt::format("o conjunto \"{}\" não tem o arquivo {}", nome, arquivo));
      if (!hex.is_string() || hex.get<std::string>().size() != 64 ||
          hex.get<std::string>().find_first_not_of("0123456789abcdef") != std::string::npos)
        return falha(fmt::format("o resumo de {}/{} não é um SHA-256", nome, arquivo));
      a->sha256 = hex.get<std::string>();
    }
  }
  return {};
}

namespace {

const Tabelas& tabelas() {
  static const Tabelas t = [] {
    Tabelas t;
    // checked when the build was configured; a file that still does not apply leaves no digest
    if (Tabelas c = t; vozAplicarResumos(vozResumosDaCompilacao, c.janela, c.nativo)) t = std::move(c);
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
