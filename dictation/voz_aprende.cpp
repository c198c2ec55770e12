/*
 * Keeps the user's learned correction pairs: loads them from the data folder's JSON file, counts
 * reports or marks a pair as taught, and derives the correction list and the prompt terms from the
 * active ones. The route and the readers take aprTrava and then call vozAprCarregar, which reloads
 * when the folder has changed. After a change the route rebuilds the derived values and writes the
 * file. Readers leave with a shared list or a copy and go on without the lock, and promptAtual
 * encodes the prompt anew only when the terms differ from those of its last run.
 */
#include "dictation/voz_aprende.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <numeric>
#include <set>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"
#include "dictation/voz_nativo.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "dictation/ganchos_ditado.hpp"

namespace {
// Taken under the engine's lock by the prompt, never the other way round.
TravaOrdenada aprTrava{posto::arquivo, "vozAprTrava"};

// arq is what the file holds; lista and termos follow from it and are out of date after a change
// until vozAprMontar runs.
struct Estado {
  bool carregado = false;
  std::string pasta;
  VozAprArq arq;
  std::shared_ptr<const VozCorrecoes> lista;
  std::shared_ptr<const std::vector<std::string>> termos = std::make_shared<std::vector<std::string>>();
};
Estado estado;  // under aprTrava

// Entries are in the form vozPalavrasDobradas gives, lower case and without accents, because they
// are compared with such words. An accented entry would never match.
const std::set<std::string_view>& proibidas() {
  static const std::set<std::string_view> s = {
      "nao", "sem", "nega", "negou", "negam", "negativo", "negativa", "negativos", "negativas", "ausencia",
      "ausente", "ausentes", "nunca", "nem", "nenhum", "nenhuma", "jamais", "positivo", "positiva", "positivos",
      "positivas", "reversivel", "irreversivel", "reversiveis", "irreversiveis", "direito", "direita", "direitos",
      "direitas", "esquerdo", "esquerda", "esquerdos", "esquerdas", "mesial", "distal", "mesiais", "distais",
      "vestibular", "vestibulares", "lingual", "linguais", "palatina", "palatino", "palatinas", "palatinos",
      "palatal", "mesio", "disto", "vestibulo", "linguo", "superior", "inferior", "superiores", "inferiores",
      "dente", "dentes", "elemento", "elementos", "molar", "molares", "premolar", "premolares", "canino",
      "caninos", "incisivo", "incisivos", "siso", "sisos", "zero", "um", "uma", "dois", "duas", "tres", "quatro",
      "cinco", "seis", "sete", "oito", "nove", "dez", "onze", "doze", "treze", "quatorze", "catorze", "quinze",
      "dezesseis", "dezessete", "dezoito", "dezenove", "vinte", "trinta", "quarenta", "cinquenta", "sessenta",
      "setenta", "oitenta", "noventa", "cem", "cento", "duzentos", "trezentos", "quatrocentos", "quinhentos",
      "seiscentos", "setecentos", "oitocentos", "novecentos", "mil", "meio", "meia", "primeiro", "primeira",
      "segundo", "segunda", "terceiro", "terceira", "mm", "milimetro", "milimetros", "mg", "miligrama",
      "miligramas", "ml", "mililitro", "mililitros", "g", "grama", "gramas", "mcg", "ui", "cm", "centimetro",
      "centimetros", "porcento", "hora", "horas", "dia", "dias", "semana", "semanas", "mes", "meses", "ano",
      "anos", "minuto", "minutos", "grau", "graus", "comprimido", "comprimidos", "capsula", "capsulas", "gota",
      "gotas", "ampola", "ampolas", "tubete", "tubetes", "dose", "doses", "vez", "vezes"};
  return s;
}
// Beginnings catch compounds that the whole-word list lacks: "mesiovestibular" starts with "mesio"
// and is refused.
constexpr std::array<std::string_view, 6> inicioProibido = {"mesio", "disto", "vestibulo", "linguo", "palatin",
                                                            "irreversiv"};
// Word endings, already without accents, by which vozAprPode tells a mere change of inflection
// from a mishearing. The empty one stands for a bare stem.
constexpr std::array<std::u32string_view, 18> terminacoes = {U"",   U"o",  U"a",  U"os", U"as",  U"e",
                                                             U"es", U"s",  U"ou", U"ei", U"am",  U"em",
                                                             U"ao", U"oes", U"aes", U"ar", U"er", U"ir"};

const std::string msgRecusa =
    "Essa troca não pode ser aprendida (número, dente, dose, unidade, negação, lado ou palavras muito diferentes).";

// A malformed byte becomes U+FFFD, which is no letter, so vozAprPode refuses a text that holds
// one.
std::u32string pontos(std::string_view s) {
  std::u32string r;
  int32_t i = 0, n = int32_t(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    r.push_back(c < 0 ? U'\uFFFD' : char32_t(c));
  }
  return r;
}

std::string utf8(std::u32string_view s) {
  std::string r;
  for (char32_t c : s) utf8Acrescentar(c, r);
  return r;
}

icu::UnicodeString uni(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}
std::string minusculasUni(std::string_view s) {
  std::string r;
  uni(s).toLower(icu::Locale::getRoot()).toUTF8String(r);
  return r;
}
// Only case is folded here: accents still tell two phrases apart, unlike in the matching of
// vozCorrigir.
bool iguaisDobrados(std::string_view a, std::string_view b) {
  return uni(a).foldCase() == uni(b).foldCase();
}

// The pieces between white space joined by single spaces.
std::string normalizar(std::string_view s) {
  std::u32string r;
  bool espaco = false;
  for (char32_t c : pontos(s)) {
    if (u_isUWhiteSpace(UChar32(c))) {
      espaco = true;
      continue;
    }
    // The space is written only once another character follows, so white space at either end
    // disappears as well.
    if (espaco && !r.empty()) r.push_back(U' ');
    espaco = false;
    r.push_back(c);
  }
  return utf8(r);
}

std::string dataDeHoje() {
  DataHora d = localDe(relogio::agoraSistema());
  return fmt::format("{:04}-{:02}-{:02}", d.ano, d.mes, d.dia);
}

// Both sides have to match, so one misheard phrase may have several rows, each with its own
// correction and count. Gives -1 when there is none.
int vozAprAchar(const VozAprArq& a, std::string_view de, std::string_view para) {
  for (size_t i = 0; i < a.trocas.size(); ++i)
    if (iguaisDobrados(a.trocas[i].de, de) && iguaisDobrados(a.trocas[i].para, para)) return int(i);
  return -1;
}

// The list and terms from the record; new values, so that readers keep theirs.
void vozAprMontar() {
  // The built-in table comes first, so that a learned pair with the same key replaces the built-in
  // value.
  VozTabela tabela = vozTabelaBase();
  std::vector<const VozTroca*> ativas;
  const long long limiar = vozAprLimiar(estado.arq);
  for (const auto& t : estado.arq.trocas)
    if (vozAprVale(t, limiar)) {
      tabela[t.de] = t.para;
      ativas.push_back(&t);
    }
  estado.lista = std::make_shared<const VozCorrecoes>(vozMontarCorrecoes(tabela));
  // Stable, so pairs with equal counts keep the order they have in the record.
  std::stable_sort(ativas.begin(), ativas.end(), [](const VozTroca* a, const VozTroca* b) { return a->n > b->n; });
  auto termos = std::make_shared<std::vector<std::string>>();
  std::set<std::string> vistos;
  // Several misheard phrases may share one correct form. The comparison ignores case and keeps the
  // spelling of the most reported pair.
  for (const VozTroca* t : ativas)
    if (vistos.insert(minusculasUni(t->para)).second) termos->push_back(t->para);
  estado.termos = std::move(termos);
}

// Counts as open unless the hook is set and returns true.
bool contaAberta() { return !(gancho::contaPorteiro && gancho::contaPorteiro()); }

// The caller holds aprTrava. With the folder unchanged since the last load there is nothing to do.
void vozAprCarregar() {
  std::string pasta = gancho::pastaDados ? gancho::pastaDados() : "";
  if (estado.carregado && pasta == estado.pasta && estado.lista) return;
  estado.carregado = true;
  estado.pasta = pasta;
  // Emptied before the read, so the pairs of one folder never carry over to the next, even when
  // the new one yields no JSON.
  estado.arq = {};
  if (!pasta.empty() && contaAberta())
    if (auto v = lerJSONValor(pasta + "/" + vozAprArquivo)) estado.arq = vozAprDeJSON(*v);
  vozAprMontar();
}

// Without a loaded folder or with the account closed nothing is written, and the caller gets the
// system's text for EACCES.
Resultado<void> vozAprGravar() {
  if (!estado.carregado || estado.pasta.empty() || !contaAberta()) return falha(textoErrno(EACCES));
  if (falhaInjetada("vozAprendidas.gravar")) return falha("falha de teste");
  return escreverAtomico(estado.pasta + "/" + vozAprArquivo, vozAprTexto(estado.arq));
}

// "aprendida" is worked out from the threshold in force at the call and is not stored, so a new
// threshold shows at once. The caller holds aprTrava.
json vozAprEstado() {
  const long long limiar = vozAprLimiar(estado.arq);
  json trocas = json::array();
  for (const auto& t : estado.arq.trocas)
    trocas.push_back({{"de", t.de}, {"para", t.para}, {"n", t.n}, {"mao", t.mao}, {"aprendida", vozAprVale(t, limiar)}});
  return {{"limiar", limiar}, {"trocas", std::move(trocas)}};
}

// "troca" or "mao": the pair's index after the change, and whether it became active.
std::optional<bool> aprender(const std::string& de, const std::string& para, bool mao) {
  // nullopt means that the pair was refused and nothing changed; the route answers it with 422.
  auto par = vozAprPode(de, para, mao);
  if (!par.pode) return std::nullopt;
  auto& trocas = estado.arq.trocas;
  int i = vozAprAchar(estado.arq, par.de, par.para);
  if (i < 0) {
    // A new pair starts at 0 and the increment below makes it 1. With the default threshold of 2,
    // the second report is the one that activates it.
    trocas.push_back({par.de, par.para, 0, false, ""});
    i = int(trocas.size()) - 1;
  }
  const long long limiar = vozAprLimiar(estado.arq);
  const bool antes = vozAprVale(trocas[size_t(i)], limiar);
  if (mao)
    trocas[size_t(i)].mao = true;
  else
    ++trocas[size_t(i)].n;
  trocas[size_t(i)].em = dataDeHoje();
  const bool agora = vozAprVale(trocas[size_t(i)], limiar);
  // one active correction per misheard phrase; inactive competitors keep counting
  std::vector<bool> tirar(trocas.size(), false);
  // Rows are only marked in this pass and the next and dropped at the end, so i keeps pointing at
  // the reported pair.
  if (agora)
    for (size_t j = 0; j < trocas.size(); ++j)
      tirar[j] = j != size_t(i) && iguaisDobrados(trocas[j].de, trocas[size_t(i)].de) && vozAprVale(trocas[j], limiar);
  // the cap: the oldest inactive pairs go first
  size_t ficam = size_t(std::count(tirar.begin(), tirar.end(), false));
  // New pairs are appended, so the front of the vector is the oldest. With 501 rows left, the
  // first inactive one goes. Active pairs and the one just reported are spared, so the record can
  // stay above the cap when those alone exceed it.
  for (size_t j = 0; j < trocas.size() && ficam > vozAprMaximo; ++j)
    if (!tirar[j] && j != size_t(i) && !vozAprVale(trocas[j], limiar)) tirar[j] = true, --ficam;
  std::vector<VozTroca> restam;
  for (size_t j = 0; j < trocas.size(); ++j)
    if (!tirar[j]) restam.push_back(std::move(trocas[j]));
  trocas = std::move(restam);
  // True only for the report that crosses the threshold; later reports of the same pair give
  // false.
  return !antes && agora;
}

// The lock is held for the whole request, so loading, changing, rebuilding and writing are one
// step to other threads.
void aprendidasRota(Pedido& p, Resposta& r) {
  std::lock_guard g(aprTrava);
  vozAprCarregar();
  if (p.metodo() == "GET") {
    r.set_header("Cache-Control", "no-store");
    return jsonResp(r, 200, vozAprEstado());
  }
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = corpoJSON(p, r, 4096);
  if (!corpo) return;
  std::string acao, de, para;
  if (!corpo->is_object() || !membroSemCaixa(*corpo, "acao", acao) || !membroSemCaixa(*corpo, "de", de) ||
      !membroSemCaixa(*corpo, "para", para))
    return textoResp(r, 400, "pedido inválido");
  // Stays empty for "tirar" and "esquecer", whose answers then carry no "aprendeu" member.
  std::optional<bool> aprendeu;
  bool mudou = true;
  if (acao == "troca" || acao == "mao") {
    aprendeu = aprender(de, para, acao == "mao");
    if (!aprendeu) return jsonResp(r, 422, json{{"erro", msgRecusa}});
  } else if (acao == "tirar") {
    // A pair that is not in the record is no error: nothing is rebuilt or written, and the current
    // state is answered with 200.
    int i = vozAprAchar(estado.arq, aparado(de), aparado(para));
    mudou = i >= 0;
    if (mudou) estado.arq.trocas.erase(estado.arq.trocas.begin() + i);
  } else if (acao == "esquecer") {
    estado.arq.trocas.clear();
  } else {
    return textoResp(r, 400, "ação desconhecida");
  }
  if (mudou) {
    vozAprMontar();
    if (auto w = vozAprGravar(); !w) return jsonResp(r, 500, json{{"erro", "não consegui gravar: " + w.error().msg}});
  }
  json v = vozAprEstado();
  if (aprendeu) v["aprendeu"] = *aprendeu;
  jsonResp(r, 200, v);
}
}  // namespace

long long vozAprLimiar(const VozAprArq& a) {
  if (const char* v = std::getenv("TAVIK_VOZ_APRENDE_LIMIAR")) {
    char* fim = nullptr;
    errno = 0;
    long long n = std::strtoll(v, &fim, 10);
    // The whole text has to be read without overflow and be above 0. "3x" stops at the "x" and
    // falls through to the file's value.
    if (*v && *fim == 0 && errno == 0 && n > 0) return n;
  }
  return a.limiar >= 1 ? a.limiar : 2;
}

// A pair taught by hand is active at once, whatever its count.
bool vozAprVale(const VozTroca& t, long long limiar) { return t.mao || t.n >= limiar; }

bool vozAprProibida(std::string_view p) {
  if (proibidas().contains(p)) return true;
  if (std::any_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  return std::any_of(inicioProibido.begin(), inicioProibido.end(), [&](std::string_view i) { return p.starts_with(i); });
}

// Edit distance with a single row instead of a full table: after round i, linha[j] is the distance
// between the first i code points of a and the first j of b. diagonal saves the value of the
// previous row at j - 1, which the loop has already overwritten. "gase" and "gaze" give 1, one
// substitution.
size_t vozAprDist(std::u32string_view a, std::u32string_view b) {
  std::vector<size_t> linha(b.size() + 1);
  std::iota(linha.begin(), linha.end(), 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = linha[0];
    linha[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t acima = linha[j];
      linha[j] = std::min({linha[j] + 1, linha[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = acima;
    }
  }
  return linha[b.size()];
}

// Both sides first pass the same checks, taught or not: 1 to 60 code points, only letters, spaces
// and hyphens, one to three words, none of them forbidden. A reported pair must then also look
// like a mishearing, by length, ending and distance. Every early "return r" before a grant leaves
// pode false.
VozAprPar vozAprPode(std::string_view deTexto, std::string_view paraTexto, bool ensinada) {
  VozAprPar r{normalizar(deTexto), normalizar(paraTexto), false};
  for (const std::string* s : {&r.de, &r.para}) {
    auto ps = pontos(*s);
    if (ps.empty() || ps.size() > 60) return r;
    for (char32_t c : ps)
      if (!u_isalpha(UChar32(c)) && c != U' ' && c != U'-') return r;
    // A hyphen parts words here, so "guta-percha" counts as two.
    auto ws = vozPalavrasDobradas(*s);
    if (ws.empty() || ws.size() > 3) return r;
    for (const auto& w : ws)
      if (vozAprProibida(w)) return r;
  }
  if (minusculasUni(r.de) == minusculasUni(r.para)) return r;
  // A taught pair skips the tests of likeness below, so quite different words can be taught by
  // hand.
  if (ensinada) return r.pode = true, r;
  auto juntas = [](const std::string& s) {
    std::string j;
    for (const auto& w : vozPalavrasDobradas(s)) j += w;
    return pontos(j);
  };
  const std::u32string x = juntas(r.de), y = juntas(r.para);
  // In words this short a single edit often makes another real word, so likeness proves little.
  if (x.size() < 4 || y.size() < 4) return r;
  // The pair differs only in accents, spaces or hyphens, as "extra oral" and "extraoral" do, and
  // needs no measuring.
  if (x == y) return r.pode = true, r;
  size_t comum = 0;
  while (comum < x.size() && comum < y.size() && x[comum] == y[comum]) ++comum;
  auto terminacao = [](std::u32string_view s) {
    return std::find(terminacoes.begin(), terminacoes.end(), s) != terminacoes.end();
  };
  // Same stem with two ordinary endings: "gengiva" and "gengivas" share 7 letters and leave "" and
  // "s", so the edit is taken as inflection and refused.
  if (comum >= 3 && terminacao(std::u32string_view(x).substr(comum)) && terminacao(std::u32string_view(y).substr(comum)))
    return r;
  // Up to two fifths of the longer word may differ, rounded down. "celante" and "selante" have 7
  // letters, which allows 2 edits, and their distance of 1 passes.
  const size_t limite = std::max<size_t>(1, 2 * std::max(x.size(), y.size()) / 5);
  r.pode = vozAprDist(x, y) <= limite;
  return r;
}

// Rows are taken as they stand, without vozAprPode. One lacking "de" stays in the record, but
// vozMontarCorrecoes leaves it out of the list.
VozAprArq vozAprDeJSON(const json& j) {
  VozAprArq a;
  if (!j.is_object()) return a;
  membroTolerante(j, "limiar", a.limiar);
  auto it = j.find("trocas");
  if (it == j.end() || !it->is_array()) return a;
  for (const auto& x : *it) {
    if (!x.is_object()) continue;
    VozTroca t;
    membroTolerante(x, "de", t.de);
    membroTolerante(x, "para", t.para);
    membroTolerante(x, "n", t.n);
    membroTolerante(x, "mao", t.mao);
    membroTolerante(x, "em", t.em);
    a.trocas.push_back(std::move(t));
  }
  return a;
}

std::string vozAprTexto(const VozAprArq& a) {
  ojson j = ojson::object();
  campoSeHouver(j, "limiar", a.limiar);
  ojson trocas = ojson::array();
  for (const auto& t : a.trocas) {
    ojson x = {{"de", t.de}, {"para", t.para}, {"n", t.n}};
    campoSeHouver(x, "mao", t.mao);
    campoSeHouver(x, "em", t.em);
    trocas.push_back(std::move(x));
  }
  j["trocas"] = std::move(trocas);
  return jsonIndentado(j);
}

std::shared_ptr<const VozCorrecoes> vozCorrecoesAtuais() {
  std::lock_guard g(aprTrava);
  vozAprCarregar();
  return estado.lista;
}

VozTabela vozCorrecoesMapa() {
  std::lock_guard g(aprTrava);
  vozAprCarregar();
  // Built from the record and not from lista, which holds only folded words and no longer has the
  // keys as they were spelled.
  VozTabela t = vozTabelaBase();
  const long long limiar = vozAprLimiar(estado.arq);
  for (const auto& x : estado.arq.trocas)
    if (vozAprVale(x, limiar)) t[x.de] = x.para;
  return t;
}

std::vector<std::string> vozAprTermos() {
  std::lock_guard g(aprTrava);
  vozAprCarregar();
  return *estado.termos;
}

// Writes the cache in m, so the caller must hold the engine's lock. aprTrava is taken and released
// inside vozAprTermos, before the encoding starts.
std::vector<int> promptAtual(VozMotorNat& m) {
  auto termos = vozAprTermos();
  std::string chave;
  // The NUL between terms keeps apart lists that would otherwise join to the same key, such as
  // "ab", "c" and "a", "bc".
  for (size_t i = 0; i < termos.size(); ++i) (i ? chave.push_back('\0') : void()), chave += termos[i];
  if (m.promptChave == chave) return m.promptCom;
  // The plain prompt remains the result when there is no vocabulary, when the fixed text already
  // holds each term, or when the first addition is too long.
  std::vector<int> ids = m.prompt;
  if (!m.tok.vocab.empty()) {
    const std::string fixo = minusculasUni(vozPromptTexto.substr(1));
    std::string acrescimos;
    for (const auto& termo : termos) {
      if (fixo.find(minusculasUni(termo)) != std::string::npos) continue;
      std::string com = acrescimos + (acrescimos.empty() ? " " : ", ") + termo;
      std::string texto(vozPromptTexto);
      auto novos = m.tok.codificar(texto + com + ".");
      // Terms come most reported first, so stopping at the first that passes 200 tokens gives up
      // the less reported ones. acrescimos and ids still hold the last version that fitted.
      if (novos.size() > 200) break;
      acrescimos = std::move(com);
      ids = std::move(novos);
    }
  }
  m.promptChave = std::move(chave);
  m.promptCom = ids;
  return ids;
}

void vozCorrecoesRota(Pedido&, Resposta& r) {
  VozTabela t = vozCorrecoesMapa();
  json j = json::object();
  for (const auto& [k, v] : t) j[k] = v;
  // A stored answer would lack pairs learned since it was fetched.
  r.set_header("Cache-Control", "no-store");
  jsonResp(r, 200, j);
}

void vozAprRotas(Roteador& r) { r.registrar("/voz/aprendidas", aprendidasRota); }
