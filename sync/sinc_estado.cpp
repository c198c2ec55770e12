/*
 * Holds the sync tables in memory and mirrors them to JSON files in the "Nuvem" folder of the data
 * folder. Callers take sincTrava, call scCarregar, which reloads when another data folder is open,
 * change the globals and then save with the scGravar functions. Texts that carry record bytes are
 * assembled by hand, so the bytes do not pass through a JSON tree. A round that had let go of the
 * lock asks scPastaMudou whether it may go on. A failed save of the queue or of the file list can
 * leave a sentence in scEstado.erro, which a later good save removes.
 */
#include "sync/sinc_estado.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "data/ganchos_dados.hpp"
#include "data/json_exato.hpp"
#include "data/pasta_conta.hpp"
#include "sync/arquivos.hpp"
#include "sync/local.hpp"

// Guards the tables and the state below; scVarrerJa and scPrimeiraFeita are atomic and can be
// touched without it.
TravaOrdenada sincTrava{posto::sinc, "sincTrava"};
Despertador scAcordar;
std::atomic<int> scVarrerJa{0};
std::atomic<int> scPrimeiraFeita{0};
ScEstado scEstado;
std::map<std::string, ScMud> scFila;
ScTabelas scTabelas;
std::map<std::string, ScArq> scArquivos;
std::map<std::string, ScGrande> scGrandes;
long long scGeracao = 0;
ScPassada scPassada;

namespace {
namespace fs = std::filesystem;
std::optional<std::string> carregadaPara;  // the data folder the state belongs to
bool retomarDevido = false;                 // what a crash left behind waits for the next load
std::string falhaDeCarga;                   // logged once until the folder reads again
std::vector<std::string> depoisDaFila;      // removed once the queue is saved

// Also the marks by which the save functions, and the routes, recognise their own old error in
// scEstado.erro: changing the wording in one place breaks that match.
constexpr std::string_view fraseFila = "Não consegui gravar a fila da sincronização neste computador";
constexpr std::string_view fraseArquivos = "Não consegui gravar a lista de arquivos da sincronização neste computador";
constexpr std::string_view motivoSeparada =
    "versão de outro computador que chegou enquanto a daqui estava separada (grande demais para a sincronização)";

// Asks pastaDados() on each call, so the path follows a change of account.
std::string noNuvem(const char* nome) { return textoDoCaminho(caminhoFs(pastaDados()) / "Nuvem" / caminhoFs(nome)); }

// --- the state file -------------------------------------------------------------------------

ojson estadoJSON(const ScEstado& e) {
  ojson j = ojson::object();
  j["ligada"] = e.ligada;
  j["seq"] = e.seq;
  j["relMs"] = e.relMs;
  j["relC"] = e.relC;
  campoSeHouver(j, "entrar", e.entrar);
  j["fotoSeq"] = e.fotoSeq;
  campoSeHouver(j, "fotoEm", e.fotoEm);
  campoSeHouver(j, "enviada", e.enviada);
  campoSeHouver(j, "recebida", e.recebida);
  campoSeHouver(j, "conferida", e.conferida);
  campoSeHouver(j, "erro", e.erro);
  campoSeHouver(j, "preparando", e.preparando);
  campoSeHouver(j, "chave", e.chave);
  campoSeHouver(j, "parPriv", e.parPriv);
  campoSeHouver(j, "diario", e.diario);
  campoSeHouver(j, "desvio", e.desvio);
  campoSeHouver(j, "desvioEm", e.desvioEm);
  campoSeHouver(j, "num", e.num);
  if (!e.vistos.empty()) j["vistos"] = e.vistos;
  campoSeHouver(j, "lacuna", e.lacuna);
  campoSeHouver(j, "lacunaV", e.lacunaV);
  return j;
}

// Anything but an object leaves e as it came, which is why scCarregar resets the state first.
void estadoDe(const json& j, ScEstado& e) {
  if (!j.is_object()) return;
  membroTolerante(j, "ligada", e.ligada);
  membroTolerante(j, "seq", e.seq);
  membroTolerante(j, "relMs", e.relMs);
  membroTolerante(j, "relC", e.relC);
  membroTolerante(j, "entrar", e.entrar);
  membroTolerante(j, "fotoSeq", e.fotoSeq);
  membroTolerante(j, "fotoEm", e.fotoEm);
  membroTolerante(j, "enviada", e.enviada);
  membroTolerante(j, "recebida", e.recebida);
  membroTolerante(j, "conferida", e.conferida);
  membroTolerante(j, "erro", e.erro);
  membroTolerante(j, "preparando", e.preparando);
  membroTolerante(j, "chave", e.chave);
  membroTolerante(j, "parPriv", e.parPriv);
  membroTolerante(j, "diario", e.diario);
  membroTolerante(j, "desvio", e.desvio);
  membroTolerante(j, "desvioEm", e.desvioEm);
  membroTolerante(j, "num", e.num);
  // Counts that are not whole numbers are dropped, and scConferirNum then treats that sender as
  // seen for the first time.
  if (auto v = j.find("vistos"); v != j.end() && v->is_object())
    for (const auto& [k, n] : v->items())
      if (n.is_number_integer()) e.vistos[k] = n.get<long long>();
  membroTolerante(j, "lacuna", e.lacuna);
  membroTolerante(j, "lacunaV", e.lacunaV);
}

// --- table files ----------------------------------------------------------------------------

// A compact JSON value without record bytes, indented to sit at the given depth.
std::string indentado(std::string_view compacto, int nivel) {
  auto j = json::parse(compacto, nullptr, false);
  // Text that does not parse is returned unchanged, so it still reaches the file.
  if (j.is_discarded()) return std::string(compacto);
  std::string t = jsonIndentado(j);
  std::string r;
  const std::string margem(2 * nivel, ' ');
  // The margin goes after each line break, so the first line stays where the caller put it; at
  // nivel 2 the others move 4 spaces.
  for (char c : t) {
    r += c;
    if (c == '\n') r += margem;
  }
  return r;
}

// An object of members at the given depth, indented by two spaces; the values named in crus
// (record bytes) are written exactly as they are.
std::string objetoIndentado(const std::vector<jsonExato::Membro>& ms, int nivel,
                            std::initializer_list<std::string_view> crus, bool tudoCru = false) {
  if (ms.empty()) return "{}";
  const std::string dentro(2 * (nivel + 1), ' ');
  std::string r = "{\n";
  for (size_t i = 0; i < ms.size(); ++i) {
    r += dentro + jsonExato::citar(ms[i].nome, false) + ": ";
    // With tudoCru the names in crus do not matter. filaTexto and grandesTexto use it for values
    // that are already indented, which a second pass would parse again and shift.
    bool cru = tudoCru || std::find(crus.begin(), crus.end(), ms[i].nome) != crus.end();
    r += cru ? ms[i].valor : indentado(ms[i].valor, nivel + 1);
    r += i + 1 < ms.size() ? ",\n" : "\n";
  }
  return r + std::string(2 * nivel, ' ') + "}";
}

// A change at the given depth, its "v" kept byte for byte (the store's records are valid JSON:
// not parsed again here, which would cost as much as the write on a large queue).
std::string mudIndentada(const ScMud& m, int nivel) {
  const std::string dentro(2 * (nivel + 1), ' '), fora(2 * nivel, ' ');
  std::string r = "{\n";
  auto membro = [&](std::string_view nome, const std::string& valor) {
    // r starts as "{" and a line break, two characters, so anything longer means that a member is
    // already there and a comma is due.
    if (r.size() > 2) r += ",\n";
    r += dentro + "\"" + std::string(nome) + "\": " + valor;
  };
  auto mapa = [&](std::string_view nome, const ScMapa& mp) {
    if (mp.empty()) return;
    std::string t = "{";
    // The same idea as above: t holds one character until its first pair is in.
    for (const auto& [k, v] : mp)
      t += (t.size() > 1 ? ",\n" : "\n") + dentro + "  " + jsonExato::citar(k, false) + ": " + jsonExato::citar(v, false);
    membro(nome, t + "\n" + dentro + "}");
  };
  auto texto = [&](std::string_view nome, const std::string& t) {
    if (!t.empty()) membro(nome, jsonExato::citar(t, false));
  };
  const bool apaga = scMudApaga(m);
  membro("k", jsonExato::citar(m.k, false));
  membro("id", jsonExato::citar(m.id, false));
  // A deletion is written with "v" null and, at the end, without "d".
  membro("v", apaga ? std::string("null") : aparado(m.v));
  membro("h", jsonExato::citar(m.h, false));
  // A zero n, empty texts and empty maps are left out, which keeps a long queue small on disk.
  if (m.n != 0) membro("n", std::to_string(m.n));
  texto("b", m.b);
  mapa("p", m.p);
  mapa("q", m.q);
  texto("r", m.r);
  mapa("a", m.a);
  if (!apaga) texto("d", m.d);
  return r + "\n" + fora + "}";
}

std::string filaTexto() {
  std::vector<jsonExato::Membro> ms;
  ms.reserve(scFila.size());
  // Level 1, because each change sits inside the outer object of the file.
  for (const auto& [chave, m] : scFila) ms.push_back({chave, mudIndentada(m, 1)});
  return objetoIndentado(ms, 0, {}, true) + "\n";
}

// Every member of a file's object, with the bytes of its values as written; nothing when the
// file is missing, damaged or holds null.
std::optional<std::vector<jsonExato::Membro>> membrosDoArquivo(const std::string& caminho) {
  auto bytes = lerArquivo(caminho);
  if (!bytes) return std::nullopt;
  return jsonExato::membros(*bytes, true);
}

void carregarFila() {
  auto ms = membrosDoArquivo(arqScFila());
  if (!ms) return;
  // A change that scMudDeJSON refuses is skipped and the others still load.
  for (auto& m : *ms)
    if (auto mud = scMudDeJSON(m.valor)) scFila[m.nome] = std::move(*mud);
}

// The mark and metadata tables as their files hold them, written straight from the maps: a save
// follows every local edit, and trees of thousands of entries would cost more than the edit.
// A map of texts as an indented object whose members sit at recuo spaces.
template <class Mapa>
void objetoDeTextos(std::string& r, const Mapa& mapa, size_t recuo) {
  // An empty table becomes "{}", so the file is still valid JSON.
  if (mapa.empty()) {
    r += "{}";
    return;
  }
  // ",\n" and the indent, cut from one text: no text of their own for each of the many maps
  static constexpr std::string_view quebras = ",\n          ";
  // For recuo 2 this is a comma, a line break and two spaces. The callers pass 2 and 6; a recuo
  // longer than the spaces in quebras would be cut short without any error.
  const std::string_view quebra = quebras.substr(0, 2 + recuo);
  r += "{";
  bool primeiro = true;
  for (const auto& [c, v] : mapa) {
    // The first member starts one character later and so loses the comma.
    r += quebra.substr(primeiro ? 1 : 0);
    jsonExato::citarEm(r, c);
    r += ": ";
    jsonExato::citarEm(r, v);
    primeiro = false;
  }
  // The closing brace goes two spaces left of the members: recuo 6 gives a line break and 4
  // spaces.
  r += quebras.substr(1, recuo - 1);
  r += '}';
}

std::string marcasTexto() {
  std::string r;
  // A rough size per mark to avoid most regrowth; a longer text still fits, as the string grows by
  // itself.
  r.reserve(scTabelas.marcas.size() * 96 + 2);
  objetoDeTextos(r, scTabelas.marcas, 2);
  return r;
}

std::string partesTexto() {
  std::string r = "{";
  r.reserve(scTabelas.meta.size() * 256);
  for (const auto& [k, m] : scTabelas.meta) {
    r += r.size() > 1 ? ",\n  " : "\n  ";
    jsonExato::citarEm(r, k);
    r += ": {";
    bool primeiro = true;
    // Writes the comma and the name, and must be called just before the value. texto and mapa
    // return before it for empty values, so no name is left without one.
    auto membro = [&](std::string_view nome) {
      r += primeiro ? "\n    \"" : ",\n    \"";
      r += nome;
      r += "\": ";
      primeiro = false;
    };
    auto texto = [&](std::string_view nome, const std::string& t) {
      if (t.empty()) return;
      membro(nome);
      jsonExato::citarEm(r, t);
    };
    auto mapa = [&](std::string_view nome, const ScMapa& mp) {
      if (mp.empty()) return;
      membro(nome);
      objetoDeTextos(r, mp, 6);
    };
    texto("b", m.b);
    texto("d", m.d);
    mapa("p", m.p);
    mapa("q", m.q);
    texto("r", m.r);
    texto("x", m.x);
    // Metadata with nothing to write closes on the same line as "{}".
    r += primeiro ? "}" : "\n  }";
  }
  r += "\n}";
  return r;
}

// The tree form of what partesTexto writes by hand. Both must use the same member names, since
// metaDe reads them back.
json metaJSON(const ScMeta& m) {
  json j = json::object();
  campoSeHouver(j, "b", m.b);
  if (!m.p.empty()) j["p"] = m.p;
  if (!m.q.empty()) j["q"] = m.q;
  campoSeHouver(j, "r", m.r);
  campoSeHouver(j, "x", m.x);
  campoSeHouver(j, "d", m.d);
  return j;
}

void mapaDe(const json& j, const char* nome, ScMapa& m) {
  if (auto v = j.find(nome); v != j.end() && v->is_object())
    for (const auto& [k, x] : v->items())
      if (x.is_string()) m[k] = x.get<std::string>();
}

ScMeta metaDe(const json& j) {
  ScMeta m;
  membroTolerante(j, "b", m.b);
  mapaDe(j, "p", m.p);
  mapaDe(j, "q", m.q);
  membroTolerante(j, "r", m.r);
  membroTolerante(j, "x", m.x);
  membroTolerante(j, "d", m.d);
  return m;
}

json arqJSON(const ScArq& a) {
  json j = json::object();
  j["t"] = a.t;
  // An empty block list is not written, and arqDe gives an empty list when "b" is absent, so
  // nothing changes between saving and loading.
  if (!a.b.empty()) {
    json b = json::array();
    for (const auto& x : a.b) b.push_back({{"i", x.i}, {"t", x.t}});
    j["b"] = std::move(b);
  }
  j["h"] = a.h;
  campoSeHouver(j, "x", a.x);
  campoSeHouver(j, "m", a.m);
  campoSeHouver(j, "falta", a.falta);
  return j;
}

ScArq arqDe(const json& j) {
  ScArq a;
  membroTolerante(j, "t", a.t);
  if (auto b = j.find("b"); b != j.end() && b->is_array())
    for (const auto& x : *b) {
      ScBloco bl;
      membroTolerante(x, "i", bl.i);
      membroTolerante(x, "t", bl.t);
      a.b.push_back(std::move(bl));
    }
  membroTolerante(j, "h", a.h);
  membroTolerante(j, "x", a.x);
  membroTolerante(j, "m", a.m);
  membroTolerante(j, "falta", a.falta);
  return a;
}

std::string grandesTexto() {
  std::vector<jsonExato::Membro> ms;
  for (const auto& [chave, g] : scGrandes) {
    ojson j = ojson::object();
    j["k"] = g.k;
    j["id"] = g.id;
    j["h"] = g.h;
    j["tam"] = g.tam;
    j["em"] = g.em;
    // The plain members are rendered and split again into name and text, so that "fora" can join
    // them as finished text with its record bytes untouched.
    auto membrosG = jsonExato::membros(jsonCompacto(j), true);
    if (!membrosG) continue;
    // Level 2: the entry is a member of the file's object, and "fora" a member of the entry.
    if (g.fora) membrosG->push_back({"fora", mudIndentada(*g.fora, 2)});
    ms.push_back({chave, objetoIndentado(*membrosG, 1, {"fora"})});
  }
  return objetoIndentado(ms, 0, {}, true) + "\n";
}

void carregarGrandes() {
  auto ms = membrosDoArquivo(arqScGrandes());
  if (!ms) return;
  for (auto& m : *ms) {
    auto j = json::parse(m.valor, nullptr, false);
    // A damaged entry is skipped and the remaining ones still load.
    if (!j.is_object()) continue;
    ScGrande g;
    membroTolerante(j, "k", g.k);
    membroTolerante(j, "id", g.id);
    membroTolerante(j, "h", g.h);
    membroTolerante(j, "tam", g.tam);
    membroTolerante(j, "em", g.em);
    // "fora" is read from the raw bytes and not from j, because the parsed tree does not keep
    // number literals: 1.50 would come back as 1.5.
    if (auto cru = jsonExato::membros(m.valor, true))
      for (auto& c : *cru)
        if (c.nome == "fora" && !jsonExato::vazioOuNulo(c.valor)) g.fora = scMudDeJSON(c.valor);
    scGrandes[m.nome] = std::move(g);
  }
}

// Calls cada for each member of the file's object; a file holding anything else adds nothing.
template <class F>
void carregarNlohmann(const std::string& caminho, F&& cada) {
  json j;
  lerJSON(caminho, j);
  if (!j.is_object()) return;
  for (const auto& [k, v] : j.items()) cada(k, v);
}

// Writes the text atomically into "Nuvem", the folder made first.
Resultado<void> gravarTexto(const std::string& caminho, const std::string& texto, std::string_view ponto) {
  // ponto names a failure that tests can switch on; it is checked before anything on disk changes.
  if (falhaInjetada(ponto)) return falha(fmt::format("falha de teste em {}", ponto));
  if (auto r = criarPasta(textoDoCaminho(caminhoFs(caminho).parent_path())); !r) return r;
  return escreverAtomico(caminho, texto);
}

Resultado<void> removerSeHouver(const std::string& caminho) {
  std::error_code ec;
  fs::remove(caminhoFs(caminho), ec);
  // A file that is already gone counts as removed.
  if (ec && ec != std::errc::no_such_file_or_directory) return falha(ec.message());
  return {};
}

bool comeca(std::string_view t, std::string_view p) { return t.substr(0, p.size()) == p; }
}  // namespace

std::string arqScEstado() { return noNuvem("sinc.json"); }
std::string arqScFila() { return noNuvem("sinc-fila.json"); }
std::string arqScMarcas() { return noNuvem("sinc-marcas.json"); }
std::string arqScArquivos() { return noNuvem("sinc-arquivos.json"); }
std::string arqScGrandes() { return noNuvem("sinc-grandes.json"); }
std::string arqScSeparadas() { return noNuvem("sinc-separadas.json"); }
std::string arqScPartes() { return noNuvem("sinc-partes.json"); }
std::string arqScDesligada() { return noNuvem("sinc-desligada.json"); }

// Call it with sincTrava held, before using the tables. When the loaded folder is still the open
// one it costs almost nothing and at most tries scRetomar again. Otherwise the memory is emptied
// before the new folder is read, so the queue of one account does not mix with that of another.
void scCarregar() {
  std::string pasta = pastaDados();
  if (carregadaPara == pasta) {
    if (retomarDevido) retomarDevido = !scRetomar();
    return;
  }
  // Reset first, so that the early return below leaves the state counting as not loaded and
  // scPastaMudou answers true.
  carregadaPara.reset();
  depoisDaFila.clear();
  scEstado = {};
  scFila.clear();
  scTabelas = {};
  scArquivos.clear();
  scGrandes.clear();
  // a "Nuvem" that cannot be looked into is not a missing one: empty tables saved over it would
  // lose the queue, so nothing is loaded and the next use tries again
  std::error_code ec;
  (void)fs::exists(caminhoFs(pasta) / "Nuvem", ec);
  if (ec) {
    if (falhaDeCarga != ec.message())
      logar("sincronização: não consegui ler a pasta Nuvem ({}); a sincronização espera e tenta de novo",
            ec.message());
    falhaDeCarga = ec.message();
    return;
  }
  falhaDeCarga.clear();
  carregadaPara = pasta;
  json j;
  lerJSON(arqScEstado(), j);
  estadoDe(j, scEstado);
  carregarFila();
  carregarNlohmann(arqScMarcas(), [](const std::string& k, const json& v) {
    if (v.is_string()) scTabelas.marcas[k] = v.get<std::string>();
  });
  carregarNlohmann(arqScArquivos(), [](const std::string& k, const json& v) {
    if (v.is_object()) scArquivos[k] = arqDe(v);
  });
  carregarGrandes();
  carregarNlohmann(arqScPartes(), [](const std::string& k, const json& v) {
    if (v.is_object()) scTabelas.meta[k] = metaDe(v);
  });
  // Runs once all tables are in memory. A false result is remembered, and the next call for the
  // same folder tries again.
  retomarDevido = !scRetomar();
}

// Empties the memory and leaves the files alone: the next scCarregar reads them again, and changes
// not yet saved are lost. It takes sincTrava itself, unlike scCarregar.
void scEsquecer() {
  std::lock_guard g(sincTrava);
  carregadaPara.reset();
  retomarDevido = false;
  depoisDaFila.clear();
  scEstado = {};
  scFila.clear();
  scTabelas = {};
  scArquivos.clear();
  scGrandes.clear();
}

std::optional<std::string> scPastaCarregada() { return carregadaPara; }

// False after a change of folder until scCarregar has run for the new one.
bool scCarregada() { return carregadaPara && *carregadaPara == pastaDados(); }

Erro errScIlegivel() {
  return Erro("não consegui ler o estado da sincronização neste computador (pasta Nuvem); nada foi mudado");
}

// A computer whose role is "estacao" counts as off whatever its state file says. The caller holds
// sincTrava and has loaded the state; scLigada does both by itself.
bool scLigadaTravado() { return scEstado.ligada && !(gancho::papel && gancho::papel() == "estacao"); }

bool scLigada() {
  std::lock_guard g(sincTrava);
  scCarregar();
  return scLigadaTravado();
}

Resultado<void> scGravarEstado() {
  return gravarTexto(arqScEstado(), jsonIndentado(estadoJSON(scEstado)), "sinc-estado");
}

// For files whose content the queue takes over: they may go once the queue is on disk. The list
// lives in memory and is emptied by a change of folder.
void scApagarDepoisDaFila(const std::string& caminho) { depoisDaFila.push_back(caminho); }

// Tries all the files even after one fails and returns the first error. The state goes first, so
// its new values can be on disk although the queue failed; a caller that must undo them has to
// save the state again, as scPuxar does with the position.
Resultado<void> scGravarRegistros() {
  Resultado<void> r = scGravarEstado();
  auto primeiro = [&](Resultado<void> x) {
    if (r && !x) r = std::move(x);
  };
  primeiro(gravarTexto(arqScFila(), filaTexto(), "sinc-fila"));
  primeiro(gravarTexto(arqScMarcas(), marcasTexto(), "sinc-marcas"));
  // Without metadata the file is removed, since an old one would bring its entries back at the
  // next load.
  if (!scTabelas.meta.empty()) {
    primeiro(gravarTexto(arqScPartes(), partesTexto(), "sinc-partes"));
  } else {
    (void)removerSeHouver(arqScPartes());
  }
  if (!r) {
    logar("sincronização: não consegui gravar a fila: {}", r.error().texto());
    // Kept in the state so that the page shows it. Saving the state may fail as well, and then the
    // sentence remains in memory.
    scEstado.erro = fmt::format("{} ({}). As mudanças estão guardadas nos dados; o Tavik tenta gravar a fila de novo.",
                                fraseFila, r.error().texto());
    (void)scGravarEstado();
    return r;
  }
  // Reached when the state, the queue, the marks and the metadata were written, so a crash before
  // this point still finds these files.
  for (const auto& c : depoisDaFila) (void)removerSeHouver(c);
  depoisDaFila.clear();
  // Clears its own sentence and leaves errors from elsewhere alone. The second save of the state
  // is needed because the first one still carried the sentence.
  if (comeca(scEstado.erro, fraseFila)) {
    scEstado.erro.clear();
    return scGravarEstado();
  }
  return {};
}

Resultado<void> scGravarArquivos() {
  json j = json::object();
  for (const auto& [k, a] : scArquivos) j[k] = arqJSON(a);
  auto r = gravarTexto(arqScArquivos(), jsonCompacto(j), "sinc-arquivos");
  if (!r) {
    logar("sincronização: não consegui gravar a lista de arquivos: {}", r.error().texto());
    // Does not cover another error, such as the queue's, but may replace its own older text.
    if (scEstado.erro.empty() || comeca(scEstado.erro, fraseArquivos)) {
      scEstado.erro = fmt::format("{} ({}). O Tavik tenta de novo.", fraseArquivos, r.error().texto());
      (void)scGravarEstado();
    }
    return r;
  }
  if (comeca(scEstado.erro, fraseArquivos)) {
    scEstado.erro.clear();
    return scGravarEstado();
  }
  return {};
}

Resultado<void> scGravarGrandes() {
  // An empty table means no file, so that resolved records do not return at the next load.
  if (scGrandes.empty()) return removerSeHouver(arqScGrandes());
  return gravarTexto(arqScGrandes(), grandesTexto(), "sinc-grandes");
}

Resultado<void> scGravarTudo() {
  auto r = scGravarRegistros();
  auto a = scGravarArquivos();
  auto g = scGravarGrandes();
  // All three saves have run by now, so one bad file does not hold back the others; the queue's
  // error comes before the file list's, and that before the one of scGrandes.
  if (!r) return r;
  if (!a) return a;
  return g;
}

// Ends the separation of a record. If another computer's version arrived meanwhile, it is first
// appended to sinc-separadas.json, and the entry is erased once that worked; on failure the entry
// stays, so the version is not lost. An unknown key does nothing.
void scGrandeResolver(const std::string& chave) {
  auto it = scGrandes.find(chave);
  if (it == scGrandes.end()) return;
  const ScGrande& g = it->second;
  if (g.fora) {
    // the item is written with the other version's value exactly as it came
    std::string v = scMudApaga(*g.fora) ? "null" : g.fora->v;
    ojson resto = ojson::object();
    resto["em"] = textoRFC3339(relogio::agoraSistema(), false);
    resto["motivo"] = motivoSeparada;
    // The item is joined from texts: substr(1) drops the opening brace of resto, so its members
    // follow "v" and its closing brace ends the whole item.
    std::string item = "{\"k\":" + jsonExato::citar(g.fora->k) + ",\"id\":" + jsonExato::citar(g.fora->id) +
                       ",\"h\":" + jsonExato::citar(g.fora->h) + ",\"v\":" + v + "," +
                       jsonCompacto(resto).substr(1);
    auto r = crescerListaTexto(arqScSeparadas(), "[" + item + "]",
                               [&](const std::optional<std::string>& atual) -> Resultado<std::string> {
                                 std::vector<jsonExato::Membro> itens;
                                 if (atual) {
                                   auto es = jsonExato::elementos(*atual, true);
                                   // A file that is not a list makes the append fail instead of
                                   // being replaced along with what it holds.
                                   if (!es) return falha("sinc-separadas.json não é uma lista");
                                   for (auto& e : *es) itens.push_back({"", std::move(e)});
                                 }
                                 itens.push_back({"", item});
                                 std::string t = "[\n";
                                 for (size_t i = 0; i < itens.size(); ++i)
                                   t += "  " + itens[i].valor + (i + 1 < itens.size() ? ",\n" : "\n");
                                 return t + "]\n";
                               });
    if (!r) {
      logar("sincronização: a versão de outro computador de um registro separado ({}) não foi guardada; ele "
            "continua separado: {}",
            g.k, r.error().texto());
      return;
    }
    logar("sincronização: a versão de outro computador de um registro ({}) que chegou enquanto o daqui estava "
          "separado ficou guardada (sinc-separadas)",
          g.k);
  }
  // g refers to this entry and must not be used after the erase.
  scGrandes.erase(it);
  (void)scGravarGrandes();
}

// Asked with sincTrava held, each time a round takes the lock again. Outside a round, when
// scPassada.pasta is empty, only a state that is not loaded counts as changed. Within one, the
// loaded folder, the open folder and the generation must be those the round started with, and sync
// must still be on.
bool scPastaMudou() {
  if (!carregadaPara) return true;
  if (scPassada.pasta.empty()) return false;
  if (scPassada.pasta != *carregadaPara || scPassada.pasta != pastaDados()) return true;
  if (scPassada.geracao != scGeracao) return true;
  return !scEstado.ligada;
}

Erro errScPastaMudou() {
  return Erro("a pasta de dados mudou (troca de conta) ou a sincronização foi desligada durante a volta; ela "
              "parou sem mexer em nada");
}

Resultado<std::string> scPedir(std::string_view metodo, std::string_view caminho,
                               std::optional<std::string_view> corpo,
                               const std::map<std::string, std::string>& cabecalhos,
                               std::chrono::milliseconds tempo, json* resposta) {
  std::stop_token ctx;
  {
    std::lock_guard g(sincTrava);
    // The token is copied under the lock and the request made after letting go of it, so a slow
    // service does not block the tables.
    ctx = scPassada.parar;  // without a round: a token that never stops
  }
  return scPedirCom(ctx, metodo, caminho, corpo, cabecalhos, tempo, resposta);
}

Resultado<std::string> scPedirCom(std::stop_token ctx, std::string_view metodo, std::string_view caminho,
                                  std::optional<std::string_view> corpo,
                                  const std::map<std::string, std::string>& cabecalhos,
                                  std::chrono::milliseconds tempo, json* resposta) {
  auto r = cnPedirInsistindoCtx(ctx, metodo, caminho, corpo, cabecalhos, resposta, tempo);
  // When the round was told to stop, its request's error becomes the folder-changed one, which the
  // page does not show as a failure. A reply that arrived in spite of the stop is still returned.
  if (!r && ctx.stop_requested()) return std::unexpected(errScPastaMudou());
  return r;
}

bool scTemDesligada() {
  std::error_code ec;
  // An error while looking counts as no file.
  return fs::exists(caminhoFs(arqScDesligada()), ec) && !ec;
}

// Watches the numbers each sender gives its batches. With 5 stored, 6 is silent, while 8 reports 8
// - 5 - 1 = 2 missing; the new number is stored in both cases. A sender not seen before just sets
// the starting point, and numbers below 1 are ignored.
void scConferirNum(const std::string& remetente, long long n) {
  if (n < 1) return;
  auto it = scEstado.vistos.find(remetente);
  if (it != scEstado.vistos.end()) {
    long long b = it->second;
    if (b + 1 < n) {
      DataHora d = agora();
      scEstado.lacuna = fmt::format(
          "faltaram {} envio(s) de outro aparelho da conta ({:02}/{:02}/{:04} {:02}:{:02}): o serviço não entregou "
          "tudo; os dados daqui podem estar sem algumas mudanças",
          n - b - 1, d.dia, d.mes, d.ano, d.hora, d.minuto);
      // A new gap must be shown even if the previous one was already marked as seen.
      scEstado.lacunaV = false;
      logar("sincronização: lacuna nos lotes do aparelho {}: depois do {} veio o {}", remetente, b, n);
    }
    if (b == n) return;
  }
  scEstado.vistos[remetente] = n;
}

// Connects the hooks of the data layer to this code. Users of a hook test it first, as
// scLigadaTravado does with papel, because it may be unset.
void scPreencherGanchos() {
  gancho::scLigada = scLigada;
  gancho::scArquivosMudaram = [] {
    // Set before the wake-up, so whoever wakes finds the flag already at 1.
    scVarrerJa.store(1);
    scAcordar.acordar();
  };
  gancho::scApagarPasta = scApagarPasta;
  gancho::scPendentes = [] {
    // Locks and loads by itself, so the count is right even when nothing has used the tables yet.
    std::lock_guard g(sincTrava);
    scCarregar();
    return static_cast<int64_t>(scFila.size());
  };
}

nlohmann::json scMetaJSON(const ScMeta& m) { return metaJSON(m); }
ScMeta scMetaDe(const nlohmann::json& j) { return metaDe(j); }
nlohmann::json scArqJSON(const ScArq& a) { return arqJSON(a); }
