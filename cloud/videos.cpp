/*
 * Fetches a JSON catalogue of videos from the configured service, keeps the entries that pass the
 * checks and answers the page's list request from a one-entry cache. The route calls videosLista,
 * which calls videosBuscar when the cached result is too old or came from another address. That
 * function turns each array element into a videoAjuda with videoDe and filters it with
 * videoValido. Failures are cached as well, and the cache is read and written only under
 * videosTrava.
 */
#include "cloud/videos.hpp"

#include <mutex>

#include "cloud/nuvem.hpp"
#include "base/http_cliente.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"

namespace {
constexpr size_t limiteCatalogo = 524288;
constexpr size_t maxVideos = 300;
constexpr size_t maxTemas = 40;

// 1 to 40 of a-z, 0-9, "-" and, when sublinhado, "_".
bool identificador(const std::string& s, bool sublinhado) {
  if (s.empty() || s.size() > 40) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || (sublinhado && c == '_')))
      return false;
  return true;
}

// One entry as the catalogue has it; an error when a member has the wrong type.
Resultado<videoAjuda> videoDe(const json& j) {
  videoAjuda v;
  // A null entry becomes a default videoAjuda, not an error; its empty nome then makes videoValido
  // drop it.
  if (j.is_null()) return v;
  const json* temas = j.is_object() ? membroSemCaixa(j, "temas") : nullptr;
  bool ok = j.is_object() && membroSemCaixa(j, "nome", v.nome) && membroSemCaixa(j, "titulo", v.titulo) &&
            membroSemCaixa(j, "descricao", v.descricao) && membroSemCaixa(j, "dur", v.dur) && membroSemCaixa(j, "legenda", v.legenda) &&
            (!temas || temas->is_null() || temas->is_array());
  if (ok && temas && temas->is_array())
    for (const auto& t : *temas) {
      // Null, malformed or surplus theme names are skipped, but a value that is not a string fails
      // the entry and, through videosBuscar, the whole fetch.
      if (t.is_null()) continue;
      if (!t.is_string()) {
        ok = false;
        break;
      }
      std::string s = t.get<std::string>();
      if (identificador(s, true) && v.temas.size() < maxTemas) v.temas.push_back(std::move(s));
    }
  if (!ok) return falha("o catálogo de vídeos tem um campo de tipo errado");
  return v;
}

// Changes its argument: the trimmed texts are stored back, so they are what the page gets, and a
// title of blanks counts as empty.
bool videoValido(videoAjuda& v) {
  v.titulo = aparado(v.titulo);
  v.descricao = aparado(v.descricao);
  return identificador(v.nome, false) && !v.titulo.empty() && pontosDeCodigo(v.titulo) <= 200 &&
         pontosDeCodigo(v.descricao) <= 1000 && v.dur >= 0 && v.dur <= 36000;
}

ojson videoJSON(const videoAjuda& v) {
  ojson j = {{"nome", v.nome}, {"titulo", v.titulo}, {"descricao", v.descricao},
             {"dur", v.dur},   {"temas", v.temas}};
  if (v.legenda) j["legenda"] = true;
  return j;
}

struct Cache {
  std::string endereco;
  relogio::Instante em;
  std::optional<std::vector<videoAjuda>> lista;  // none after a failed fetch
};
TravaOrdenada videosTrava{posto::modulo, "videosTrava"};
Cache cache;
}  // namespace

std::chrono::milliseconds& videosTempoLimite() {
  static std::chrono::milliseconds t{6000};
  return t;
}

Resultado<std::vector<videoAjuda>> videosBuscar(const std::string& endereco) {
  PedidoHTTP p;
  p.url = endereco + "/videos/lista.json";
  p.tempoTotal = videosTempoLimite();
  p.limiteResposta = limiteCatalogo;
  p.seguirRedirecionamentos = true;
  auto r = pedirHTTP(p);
  if (!r) {
    const Erro& e = r.error();
    // An answer over the size limit can still carry its HTTP status; an oversized error page is
    // reported by that status, not as a catalogue that grew too large.
    if (e.codigo != "resposta-grande" || e.status == 0) return falha(erroSemRede(e));
    if (e.status != 200) return falha("o serviço respondeu " + std::to_string(e.status));
    return falha("o catálogo de vídeos passou de " + std::to_string(limiteCatalogo) + " bytes");
  }
  if (r->status != 200)
    return falha("o serviço respondeu " + (r->linhaStatus.empty() ? std::to_string(r->status) : r->linhaStatus));
  auto doc = jsonPrimeiroValor(r->corpo);
  if (!doc) return falha("o catálogo de vídeos não é JSON válido");
  // A null document and a missing or null "videos" all mean an empty catalogue; a top-level array
  // is an error.
  const json* lista = doc->is_object() ? membroSemCaixa(*doc, "videos") : nullptr;
  if (!(doc->is_object() || doc->is_null()) || (lista && !lista->is_array() && !lista->is_null()))
    return falha("o catálogo de vídeos não tem a forma esperada");

  std::vector<videoAjuda> videos;
  if (lista && lista->is_array())
    for (const auto& j : *lista) {
      auto v = videoDe(j);
      if (!v) return falha(v.error());
      // Entries past the 300th kept one are still read by videoDe, so a wrong type there fails the
      // fetch too.
      if (videos.size() < maxVideos && videoValido(*v)) videos.push_back(std::move(*v));
    }
  return videos;
}

std::pair<std::string, std::optional<std::vector<videoAjuda>>> videosLista() {
  std::string endereco = nuvemServidor();
  if (endereco.empty()) return {"", std::nullopt};
  // held across the fetch: concurrent requests wait for one fetch
  std::lock_guard g(videosTrava);
  auto idade = relogio::agoraSistema() - cache.em;
  // A result from another address is ignored whatever its age. A list 59 minutes old is reused and
  // one of 61 is fetched again.
  if (cache.endereco == endereco) {
    if (cache.lista && idade < std::chrono::hours(1)) return {endereco, cache.lista};
    if (!cache.lista && idade < std::chrono::minutes(2)) return {endereco, std::nullopt};
  }
  auto r = videosBuscar(endereco);
  if (!r) logar("vídeos tutoriais: {}", r.error().msg);
  // A failed refresh also replaces an older good list, so the page then gets no videos until a
  // later fetch succeeds.
  cache = {endereco, relogio::agoraSistema(), r ? std::optional(std::move(*r)) : std::nullopt};
  return {endereco, cache.lista};
}

void videosRotas(Roteador& r) {
  r.registrar("/videos/lista", [](Pedido& p, Resposta& res) {
    if (p.metodo() != "GET") return textoResp(res, 405, "use GET");
    auto [endereco, lista] = videosLista();
    if (!lista || lista->empty()) return jsonResp(res, 200, ojson{{"videos", ojson::array()}});
    ojson videos = ojson::array();
    for (const auto& v : *lista) videos.push_back(videoJSON(v));
    jsonResp(res, 200, ojson{{"base", endereco}, {"videos", std::move(videos)}});
  });
}
