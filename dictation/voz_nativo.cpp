/*
 * Builds a ready dictation engine from a model folder and takes it down again. vozNovoMotor first
 * reads and checks the configuration and the tokenizer, then makes the runtime's environment and
 * memory info, chooses a graph file for each half of the model and opens the two sessions. Each
 * runtime object goes into the engine as soon as it exists, so an early return releases it through
 * the engine's destructor. Errors travel as Resultado values up to the caller.
 */
#include "dictation/voz_nativo.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <string_view>

#include "base/arquivo.hpp"
#include "base/json.hpp"
#include "dictation/voz_conjuntos.hpp"

namespace {
using Relogio = std::chrono::steady_clock;

// Bounds the scan for the end of a name handed over by the runtime; a longer name is cut here.
constexpr size_t textoMaximo = 4096;

bool env1(const char* nome) {
  const char* v = std::getenv(nome);
  return v && std::string_view(v) == "1";
}

// semArena and semPadrao each add one call on the session options, while empacotar decides the
// value of the prepacking entry.
struct OpcoesSessao {
  int threads = 1;
  bool semArena = true, semPadrao = false, empacotar = true;
};

// A session from a model file, with our tuning; the options go on every path.
Resultado<OrtSession*> sessaoArquivo(const OrtAPI& api, OrtEnv* env, const std::string& caminho, const OpcoesSessao& o) {
  OrtSessionOptions* opcoes = nullptr;
  if (auto r = api.chamar<10>(&opcoes); !r) return std::unexpected(r.error());
  OrtSession* ses = nullptr;
  // The steps run inside a lambda so that each failure comes out at one place, where the options
  // are released before the error is returned.
  auto r = [&]() -> Resultado<void> {
    if (auto r = api.chamar<23>(opcoes, 99); !r) return r;
    if (auto r = api.chamar<13>(opcoes, 0); !r) return r;
    if (auto r = api.chamar<24>(opcoes, o.threads); !r) return r;
    if (auto r = api.chamar<25>(opcoes, 1); !r) return r;
    if (o.semArena)
      if (auto r = api.chamar<19>(opcoes); !r) return r;
    if (o.semPadrao)
      if (auto r = api.chamar<17>(opcoes); !r) return r;
    // Without spinning, the runtime's worker threads sleep between runs instead of keeping the
    // cores busy.
    std::vector<std::pair<std::string, std::string>> entradas = {
        {"session.intra_op.allow_spinning", "0"},
        {"session.inter_op.allow_spinning", "0"},
        {"session.disable_prepacking", o.empacotar ? "0" : "1"}};
    const char* extra = std::getenv("TAVIK_VOZ_ORT_CFG");
    // Reads extra entries of the form "a=1,b,c=2": this gives a → 1 and c → 2, and the item
    // without an equals sign is skipped. The first equals sign splits, so a value may hold others.
    // The last item has no comma, and the clamped remove_prefix then empties the text and ends the
    // loop.
    for (std::string_view resto = extra ? extra : ""; !resto.empty();) {
      size_t virgula = std::min(resto.find(','), resto.size());
      std::string_view item = resto.substr(0, virgula);
      resto.remove_prefix(std::min(virgula + 1, resto.size()));
      if (size_t igual = item.find('='); igual != std::string_view::npos)
        entradas.emplace_back(item.substr(0, igual), item.substr(igual + 1));
    }
    for (const auto& [k, v] : entradas)
      if (auto r = api.chamar<130>(opcoes, k.c_str(), v.c_str()); !r) return r;
    const std::string nativo = ort::texto(caminho);
    return api.chamar<7>(static_cast<const OrtEnv*>(env), static_cast<const void*>(nativo.data()),
                         static_cast<const OrtSessionOptions*>(opcoes), &ses);
  }();
  api.soltar<100>(opcoes);
  if (!r) return std::unexpected(r.error());
  return ses;
}

// The session's input (or output) names, in its order.
Resultado<std::vector<std::string>> nomes(const OrtAPI& api, const OrtSession* ses, bool saidas) {
  // The runtime allocates each name with this allocator, so it is copied into a string first and
  // then given back to the same allocator.
  OrtAllocator* aloc = nullptr;
  if (auto r = api.chamar<78>(&aloc); !r) return std::unexpected(r.error());
  size_t n = 0;
  if (auto r = saidas ? api.chamar<31>(ses, &n) : api.chamar<30>(ses, &n); !r) return std::unexpected(r.error());
  std::vector<std::string> v;
  for (size_t i = 0; i < n; ++i) {
    char* nome = nullptr;
    if (auto r = saidas ? api.chamar<37>(ses, i, aloc, &nome) : api.chamar<36>(ses, i, aloc, &nome); !r)
      return std::unexpected(r.error());
    v.emplace_back(nome, ::strnlen(nome, textoMaximo));
    if (auto r = api.chamar<76>(aloc, static_cast<void*>(nome)); !r) return std::unexpected(r.error());
  }
  return v;
}

// Turns the parser's exception into an error that carries the file's name, so vozNovoMotor handles
// bad JSON like a failed read.
Resultado<json> lerJSONArquivo(const std::string& pasta, const std::string& nome) {
  auto texto = lerArquivo(pasta + "/" + nome);
  if (!texto) return std::unexpected(texto.error());
  try {
    return json::parse(*texto);
  } catch (const json::exception& e) {
    return falha(fmt::format("{}: {}", nome, e.what()));
  }
}

// A missing or null key counts as an empty list and succeeds; a value that is no array, or an
// element that is no integer, fails. Ids read before the failure stay in destino, so the caller
// must drop it then.
bool listaDeIds(const json& j, const char* chave, std::vector<int>& destino) {
  auto it = j.find(chave);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& v : *it) {
    int id = 0;
    if (v.is_null() || !valorDoTipo(v, id)) return false;
    destino.push_back(id);
  }
  return true;
}

// The graph file for entry i of the set: our own graph beside the downloaded file when the set's
// digest is the one our graph was made for, else the downloaded file.
Resultado<std::pair<std::string, bool>> grafo(const std::string& pasta, size_t i, const char* nosso) {
  const auto& levado = vozGrafosLevados()[i];
  const auto& arquivo = vozArquivosNat()[i];
  if (!levado || levado->sha256 != arquivo.sha256) return std::pair{pasta + "/" + std::string(arquivo.nome), false};
  std::string caminho = pasta + "/" + nosso;
  // The file is rewritten only when its bytes differ from the carried graph, so a normal start
  // just reads it. It has to lie in the model folder because external weight references are
  // resolved from the graph's own folder.
  auto atual = lerArquivo(caminho);
  if (!atual || *atual != levado->bytes)
    if (auto r = escreverAtomico(caminho, levado->bytes); !r) return std::unexpected(r.error());
  return std::pair{caminho, true};
}

}  // namespace

// The reference is mutable: what is put here counts for engines made afterwards, while an open
// engine keeps the graphs it was loaded with.
std::array<std::optional<VozGrafoLevado>, 2>& vozGrafosLevados() {
  static std::array<std::optional<VozGrafoLevado>, 2> grafos;
  return grafos;
}

// The sessions depend on the environment, so it goes last. The pointers are cleared because the
// destructor calls this again after an explicit close.
void VozMotorNat::fechar() {
  if (!api) return;
  api->soltar<95>(enc);
  api->soltar<95>(dec);
  api->soltar<94>(mem);
  api->soltar<92>(env);
  enc = dec = nullptr;
  mem = nullptr;
  env = nullptr;
}

Resultado<std::unique_ptr<VozMotorNat>> vozNovoMotor(const OrtAPI& api, const std::string& pasta, int threads) {
  auto inicio = Relogio::now();
  auto config = lerJSONArquivo(pasta, "config.json");
  if (!config) return std::unexpected(config.error());
  auto geracao = lerJSONArquivo(pasta, "generation_config.json");
  if (!geracao) return std::unexpected(geracao.error());
  auto m = std::make_unique<VozMotorNat>();
  // Must be set before the first runtime object is made: fechar returns at once while api is null,
  // and an early return below would then leak the environment and sessions.
  m->api = &api;
  m->threads = std::max(1, threads);
  long long faixas = 0, cabecas = 0, largura = 0;
  // The order of the tests matters: the object check comes before the members are read, and
  // cabecas is known to be at least 1 before it divides. A width of 1,280 with 20 heads gives dimC
  // = 64; a width that doesn't divide evenly is refused.
  bool ok = config->is_object() && membro(*config, "num_mel_bins", faixas) &&
            membro(*config, "decoder_attention_heads", cabecas) && membro(*config, "d_model", largura) &&
            faixas >= 1 && faixas <= 1024 && cabecas >= 1 && cabecas <= 1024 && largura >= 1 &&
            largura % cabecas == 0 && geracao->is_object() && listaDeIds(*geracao, "suppress_tokens", m->suprimir) &&
            listaDeIds(*geracao, "begin_suppress_tokens", m->suprimirIni);
  if (!ok) return falha("config.json do ditado inesperado");
  m->faixas = int(faixas);
  m->cabecas = int(cabecas);
  m->dimC = int(largura / cabecas);

  auto tok = vozLerTokenizador(pasta + "/tokenizer.json");
  if (!tok) return std::unexpected(tok.error());
  m->tok = std::move(*tok);
  std::pair<int*, const char*> especiais[] = {
      {&m->esp.fim, "<|endoftext|>"},     {&m->esp.inicio, "<|startoftranscript|>"}, {&m->esp.pt, "<|pt|>"},
      {&m->esp.transcrever, "<|transcribe|>"}, {&m->esp.semTempo, "<|notimestamps|>"}, {&m->esp.antes, "<|startofprev|>"}};
  // The decoder's control tokens are required, so one missing from the vocabulary stops the load.
  // The no-speech token below may be absent and then stays negative.
  for (auto [id, texto] : especiais)
    if ((*id = m->tok.id(texto)) < 0) return falha(fmt::format("vocabulário sem {}", texto));
  m->esp.semFala = m->tok.id("<|nospeech|>");
  if (m->esp.semFala < 0) m->esp.semFala = m->tok.id("<|nocaptions|>");
  m->prompt = m->tok.codificar(vozPromptTexto);

  if (auto r = api.chamar<3>(3, "tavik-voz", &m->env); !r) return std::unexpected(r.error());
  if (auto r = api.chamar<69>(0, 0, &m->mem); !r) return std::unexpected(r.error());
  auto grafoEnc = grafo(pasta, vozEntradaEncoder, vozGrafoEncoder);
  if (!grafoEnc) return std::unexpected(grafoEnc.error());
  auto grafoDec = grafo(pasta, vozEntradaDecoder, vozGrafoDecoder);
  if (!grafoDec) return std::unexpected(grafoDec.error());
  // Only the encoder's choice matters here, since the flag tells whether shorter windows may be
  // fed to it.
  m->janelaVar = grafoEnc->second;

  // Both sessions run without the arena unless this variable is exactly "1"; TAVIK_VOZ_ARENA_DEC
  // turns it on for the decoder alone. Prepacking is on for the decoder and off for the encoder
  // unless TAVIK_VOZ_EMP_ENC is "1".
  const bool arena = env1("TAVIK_VOZ_ARENA");
  auto enc = sessaoArquivo(api, m->env, grafoEnc->first,
                           {.threads = m->threads, .semArena = !arena, .semPadrao = false, .empacotar = env1("TAVIK_VOZ_EMP_ENC")});
  if (!enc) return falha(fmt::format("codificador: {}", enc.error().msg));
  m->enc = *enc;
  auto dec = sessaoArquivo(api, m->env, grafoDec->first,
                           {.threads = m->threads, .semArena = !(env1("TAVIK_VOZ_ARENA_DEC") || arena), .semPadrao = true,
                            .empacotar = true});
  if (!dec) return falha(fmt::format("decodificador: {}", dec.error().msg));
  m->dec = *dec;
  // The names keep the session's own order, and are copied so that they don't depend on the
  // runtime's memory.
  auto in = nomes(api, m->dec, false);
  if (!in) return std::unexpected(in.error());
  auto out = nomes(api, m->dec, true);
  if (!out) return std::unexpected(out.error());
  m->decIn = std::move(*in);
  m->decOut = std::move(*out);
  m->carregouEm = Relogio::now() - inicio;
  return m;
}
