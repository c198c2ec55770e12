/*
 * Speaks to Google's token and Calendar services over HTTP. gaTrocarCodigo turns a sign-in code
 * into a long-lived refresh token, and gaAcesso turns that into a short-lived access token, which
 * the caller passes to the calendar functions. Access tokens are shared in one map behind
 * gaAcessosTrava and dropped when Google answers 401. The calendar functions go through gaAPI,
 * which makes a status outside 2xx an Erro with a gaErroHTTP inside; gaEsperar, gaFaltaPermissao
 * and the write and delete functions decide by that detail.
 */
#include "calendar/gagenda_google.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <ctime>

#include "base/config.hpp"
#include "base/hora_local.hpp"
#include "base/http_cliente.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"
#include "base/base64.hpp"

#ifndef TAVIK_GOOGLE_ID
#define TAVIK_GOOGLE_ID ""
#endif
#ifndef TAVIK_GOOGLE_SEGREDO
#define TAVIK_GOOGLE_SEGREDO ""
#endif

namespace {
// Also the prefix of the scope names, so it stays fixed when the environment moves the API
// elsewhere.
constexpr std::string_view hostAPI = "https://www.googleapis.com";
constexpr std::string_view nomeCalendario = "Tavik";
constexpr std::string_view descricaoCalendario = "Horários marcados no Tavik (criado pelo Tavik).";
constexpr auto tempoPedido = std::chrono::seconds(30);
constexpr size_t limiteToken = 1u << 20;
// 4 MiB. A longer event list is cut, no longer parses as JSON, and gaListarEventos reports it as
// unreadable.
constexpr size_t limiteAPI = 4u << 20;
// With 2500 events asked per page, at most 50000 are listed.
constexpr int paginasMax = 20;

const std::string textoRecusou = "o Google recusou o acesso";
const std::string textoSemCalendario = "o Google não deu a permissão do calendário";

// Callers recognise these errors by codigo, through gaRecusouAcesso and gaSemPermissaoCalendario,
// so the text shown may change but the codes must match there.
Erro sentinela(const std::string& texto, const char* codigo) {
  Erro e(texto);
  e.codigo = codigo;
  return e;
}

std::string escopoOcupado() { return std::string(hostAPI) + "/auth/calendar.freebusy"; }

struct Acesso {
  std::string tok;
  // Already 60 seconds before the expiry Google gave; see gaGuardarAcesso.
  relogio::Instante ate;
};
// Guards gaAcessos, whose key is the refresh token. It is held just for the map access, never
// during a request.
TravaOrdenada gaAcessosTrava{posto::folha, "gaAcessosTrava"};
std::map<std::string, Acesso> gaAcessos;

// One request on the shared client; the answer is cut at limite bytes rather than refused.
Resultado<RespostaHTTP> pedir(std::stop_token parar, PedidoHTTP p, size_t limite) {
  std::string lido;
  p.tempoTotal = tempoPedido;
  p.parar = std::move(parar);
  // Returning true past the limit lets the transfer finish, with the excess thrown away; the kept
  // bytes replace the body below.
  p.receber = [&lido, limite](const char* d, size_t n) {
    if (lido.size() < limite) lido.append(d, std::min(n, limite - lido.size()));
    return true;
  };
  auto r = pedirHTTP(p);
  if (!r) return r;
  r->corpo = std::move(lido);
  return r;
}

// A field with several values repeats its name, and one with an empty list is left out.
std::string formulario(const gaFormulario& campos) {
  std::string r;
  for (const auto& [k, vs] : campos)
    for (const auto& v : vs) {
      if (!r.empty()) r += '&';
      r += codificarURL(k) + "=" + codificarURL(v);
    }
  return r;
}

// The text's first n bytes, never ending inside a UTF-8 sequence.
std::string inicioUTF8(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// The e-mail of an "id_token": exactly three parts, the middle unpadded Base64url JSON.
std::string emailDoIdToken(const nlohmann::json& resposta) {
  std::string t;
  if (!membro(resposta, "id_token", t) || t.empty()) return "";
  auto a = t.find('.');
  auto b = a == std::string::npos ? a : t.find('.', a + 1);
  if (b == std::string::npos || t.find('.', b + 1) != std::string::npos) return "";
  auto meio = base64URLDecodificar(std::string_view(t).substr(a + 1, b - a - 1));
  if (!meio) return "";
  auto j = jsonDecodificar(*meio);
  std::string email;
  if (!j || !j->is_object() || !membro(*j, "email", email)) return "";
  return email;
}

bool okStatus(long st) { return st >= 200 && st <= 299; }

// Both ids are encoded so that a character such as "/" or "?" in them cannot change the path.
std::string caminhoEvento(const std::string& cal, const std::string& id) {
  return "/calendars/" + codificarURL(cal) + "/events/" + codificarURL(id);
}

// Null when the error carries no HTTP answer, as with a failed connection.
const gaErroHTTP* recusa(const Erro& e) { return erroComo<gaErroHTTP>(e); }

bool statusEm(const Erro& e, std::initializer_list<int> sts) {
  const gaErroHTTP* r = recusa(e);
  if (!r) return false;
  for (int s : sts)
    if (r->st == s) return true;
  return false;
}

// The local time now minus one calendar day, RFC 3339 with the local offset.
std::string ontemLocal() {
  std::time_t t = std::chrono::system_clock::to_time_t(relogio::agoraSistema());
  std::tm tm{};
  localtime_r(&t, &tm);
  // On the first of a month this gives day 0, which tempoLocal must turn into the last day of the
  // month before.
  tm.tm_mday -= 1;
  tm.tm_isdst = -1;
  return textoRFC3339(std::chrono::system_clock::from_time_t(tempoLocal(&tm)), false);
}

std::string dataLocal(relogio::Instante t) {
  DataHora d = localDe(t);
  return fmt::format("{:04}-{:02}-{:02}", d.ano, d.mes, d.dia);
}
}  // namespace

std::string gaURLAuth() { return envOu("TAVIK_GOOGLE_AUTH_URL", "https://accounts.google.com/o/oauth2/v2/auth"); }
std::string gaURLToken() { return envOu("TAVIK_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com/token"); }
std::string gaURLAPI() {
  std::string u = envOu("TAVIK_GOOGLE_API_URL", std::string(hostAPI) + "/calendar/v3");
  while (u.ends_with('/')) u.pop_back();
  return u;
}

std::pair<std::string, std::string> gaCliente() {
  std::string id = envOu("TAVIK_GOOGLE_ID", "");
  // Id and secret come from the same source: an id from the environment is never paired with the
  // built-in secret.
  if (!id.empty()) return {id, envOu("TAVIK_GOOGLE_SEGREDO", "")};
  return {TAVIK_GOOGLE_ID, TAVIK_GOOGLE_SEGREDO};
}

gaGoogle gaDoPrograma() {
  auto [id, segredo] = gaCliente();
  return {gaURLAuth(), gaURLToken(), gaURLAPI(), std::move(id), std::move(segredo), gaRedirecao()};
}

std::string gaEscopos() {
  return "openid email " + std::string(hostAPI) + "/auth/calendar.app.created " + escopoOcupado();
}

// Google requires the address used at sign-in and the one sent by gaTrocarCodigo to be identical;
// both should come from here.
std::string gaRedirecao() { return "http://" + endereco() + "/gagenda/volta"; }

// The PKCE challenge: Google hashes the code_verifier sent later by gaTrocarCodigo and compares,
// so it must be the raw digest in Base64url, not its hexadecimal text.
std::string gaDesafio(const std::string& verificador) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(verificador.data(), verificador.size(), d, &n, EVP_sha256(), nullptr);
  return base64URLCodificar(std::string_view(reinterpret_cast<const char*>(d), n));
}

Erro gaErroDeHTTP(int st, std::string corpo) {
  Erro e(TipoErro::incerto, "Google respondeu " + std::to_string(st));
  e.status = st;
  // The body is kept whole because gaMotivo, gaFaltaPermissao and gaEsperar look inside it.
  e.detalhe = gaErroHTTP{st, std::move(corpo)};
  return e;
}

bool gaRecusouAcesso(const Erro& e) { return e.codigo == "google-recusou"; }
bool gaSemPermissaoCalendario(const Erro& e) { return e.codigo == "google-sem-calendario"; }

Resultado<nlohmann::json> gaPedirToken(std::stop_token parar, gaFormulario campos, const gaGoogle& g) {
  campos["client_id"] = {g.id};
  if (!g.segredo.empty()) campos["client_secret"] = {g.segredo};
  PedidoHTTP p;
  p.metodo = "POST";
  p.url = g.token;
  p.cabecalhos = {{"Content-Type", "application/x-www-form-urlencoded"}};
  p.corpo = formulario(campos);
  auto r = pedir(std::move(parar), std::move(p), limiteToken);
  if (!r) return std::unexpected(r.error());
  auto j = jsonDecodificar(r->corpo);
  // A successful answer that is not a JSON object becomes an empty one, and callers then report
  // the missing token.
  nlohmann::json obj = j && j->is_object() ? std::move(*j) : nlohmann::json::object();
  if (okStatus(r->status)) return obj;
  std::string erro;
  membroTolerante(obj, "error", erro);
  // Asking again with the same grant will not help here, so these get their own code instead of
  // the general HTTP error.
  if (erro == "invalid_grant" || erro == "unauthorized_client")
    return std::unexpected(sentinela(textoRecusou, "google-recusou"));
  return std::unexpected(gaErroDeHTTP(int(r->status), std::move(r->corpo)));
}

Resultado<gaTroca> gaTrocarCodigo(std::stop_token parar, const std::string& codigo, const std::string& verificador,
                                  const gaGoogle& g) {
  if (codigo.empty()) return falha("sem código");
  auto r = gaPedirToken(std::move(parar),
                        {{"grant_type", {"authorization_code"}},
                         {"code", {codigo}},
                         {"code_verifier", {verificador}},
                         {"redirect_uri", {g.volta}}},
                        g);
  if (!r) return std::unexpected(r.error());
  gaTroca t;
  // Without "scope" in the answer nothing is checked, and t.ocupado keeps its default.
  if (auto s = r->find("scope"); s != r->end() && s->is_string()) {
    std::string escopo = s->get<std::string>();
    // The user can leave a permission unticked at sign-in. The calendar one is required; free/busy
    // is optional and just sets ocupado.
    if (escopo.find("calendar.app.created") == std::string::npos)
      return std::unexpected(sentinela(textoSemCalendario, "google-sem-calendario"));
    t.ocupado = false;
    size_t i = 0;
    while (i < escopo.size()) {
      size_t j = escopo.find_first_of(" \t\r\n\f\v", i);
      if (j == std::string::npos) j = escopo.size();
      // Whole words are compared, so a longer scope that merely begins with this one does not
      // count.
      if (escopo.compare(i, j - i, escopoOcupado()) == 0) t.ocupado = true;
      i = j + 1;
    }
  }
  membroTolerante(*r, "refresh_token", t.refresh);
  if (t.refresh.empty()) return falha("o Google não mandou o acesso de longo prazo");
  t.email = emailDoIdToken(*r);
  std::string acesso;
  membroTolerante(*r, "access_token", acesso);
  // Spares the first gaAcesso a request. A missing access token is no failure, since the refresh
  // token can fetch one.
  if (!acesso.empty()) gaGuardarAcesso(t.refresh, acesso, *r);
  return t;
}

Resultado<std::string> gaAcesso(std::stop_token parar, const std::string& refresh, const gaGoogle& g) {
  {
    std::lock_guard trava(gaAcessosTrava);
    auto it = gaAcessos.find(refresh);
    // The lock ends with this block, before the request. Two threads may then both fetch a token,
    // and the later one stays in the map.
    if (it != gaAcessos.end() && relogio::agoraSistema() < it->second.ate) return it->second.tok;
  }
  auto r = gaPedirToken(std::move(parar), {{"grant_type", {"refresh_token"}}, {"refresh_token", {refresh}}}, g);
  if (!r) return std::unexpected(r.error());
  std::string acesso;
  membroTolerante(*r, "access_token", acesso);
  if (acesso.empty()) return falha("o Google não mandou o acesso");
  gaGuardarAcesso(refresh, acesso, *r);
  return acesso;
}

void gaGuardarAcesso(const std::string& refresh, const std::string& acesso, const nlohmann::json& resposta) {
  // One hour when Google gives no positive lifetime.
  long long vida = 3600;
  if (auto e = resposta.find("expires_in"); e != resposta.end() && e->is_number() && e->get<double>() > 0)
    vida = e->is_number_float() ? static_cast<long long>(e->get<double>()) : e->get<long long>();
  // The minute taken off keeps a token from expiring on its way: 3600 seconds are used for 3540. A
  // lifetime of 60 or less counts as expired at once, so the next gaAcesso asks again.
  auto ate = relogio::agoraSistema() + std::chrono::seconds(vida) - std::chrono::seconds(60);
  std::lock_guard g(gaAcessosTrava);
  gaAcessos[refresh] = {acesso, ate};
}

void gaEsquecerAcessos() {
  std::lock_guard g(gaAcessosTrava);
  gaAcessos.clear();
}

Resultado<std::string> gaAPI(std::stop_token parar, const std::string& acesso, const std::string& metodo,
                             const std::string& caminho, const std::optional<nlohmann::json>& corpo,
                             const gaGoogle& g) {
  PedidoHTTP p;
  p.metodo = metodo;
  p.url = g.api + caminho;
  p.cabecalhos = {{"Authorization", "Bearer " + acesso}};
  if (corpo) {
    p.cabecalhos.emplace_back("Content-Type", "application/json");
    p.corpo = jsonCompacto(*corpo);
  }
  auto r = pedir(std::move(parar), std::move(p), limiteAPI);
  if (!r) return std::unexpected(r.error());
  // The map is keyed by refresh token, which is not known here, so all entries go; each account
  // then costs one new request. This call is not repeated.
  if (r->status == 401) gaEsquecerAcessos();
  if (okStatus(r->status)) return std::move(r->corpo);
  Erro e = gaErroDeHTTP(int(r->status), std::move(r->corpo));
  // These three are ordinary outcomes for the write and delete functions, which handle them, so
  // they stay out of the log.
  if (r->status != 404 && r->status != 409 && r->status != 410) {
    // the first segment only: calendar and event ids stay out of the log
    std::string_view seg = std::string_view(caminho).substr(caminho.starts_with('/') ? 1 : 0);
    seg = seg.substr(0, seg.find_first_of("/?"));
    logar("google agenda: {} {}: {}", metodo, seg, gaMotivo(e));
  }
  return std::unexpected(std::move(e));
}

// Builds a line such as "Google respondeu 403 rateLimitExceeded (message)". As soon as the body
// has another shape than expected, such as "error" being plain text, the status alone is returned.
std::string gaMotivo(const Erro& e) {
  const gaErroHTTP* h = recusa(e);
  if (!h) return e.msg;
  std::string r = "Google respondeu " + std::to_string(h->st);
  auto j = jsonDecodificar(h->corpo);
  if (!j || !j->is_object()) return r;
  std::string mensagem, descricao;
  std::vector<std::string> motivos;
  if (!membro(*j, "error_description", descricao)) return r;
  if (auto er = j->find("error"); er != j->end() && !er->is_null()) {
    if (!er->is_object() || !membro(*er, "message", mensagem)) return r;
    if (auto l = er->find("errors"); l != er->end() && !l->is_null()) {
      if (!l->is_array()) return r;
      for (const auto& x : *l) {
        std::string motivo;
        if (!x.is_object() || !membro(x, "reason", motivo)) return r;
        motivos.push_back(motivo);
      }
    }
  }
  for (const auto& m : motivos) r += " " + m;
  std::string texto = mensagem + descricao;
  if (!texto.empty()) r += " (" + inicioUTF8(texto, 200) + ")";
  return r;
}

// Searches the raw text, so the reason is found at whatever depth it stands.
bool gaFaltaPermissao(const Erro& e) {
  const gaErroHTTP* h = recusa(e);
  return h && h->st == 403 &&
         (h->corpo.find("insufficientPermissions") != std::string::npos ||
          h->corpo.find("SCOPE_INSUFFICIENT") != std::string::npos);
}

// True when trying later may help: no HTTP answer, too many requests or a server error. "ateLimit"
// matches both rateLimitExceeded and userRateLimitExceeded, which Google sends with 403; other 403
// answers are final.
bool gaEsperar(const Erro& e) {
  const gaErroHTTP* h = recusa(e);
  if (!h) return true;
  return h->st == 429 || h->st >= 500 || (h->st == 403 && h->corpo.find("ateLimit") != std::string::npos);
}

// Each successful call makes another calendar, so the id returned must be kept.
Resultado<std::string> gaCriarCalendario(std::stop_token parar, const std::string& acesso, const gaGoogle& g) {
  auto r = gaAPI(std::move(parar), acesso, "POST", "/calendars",
                 nlohmann::json{{"summary", nomeCalendario}, {"description", descricaoCalendario}}, g);
  if (!r) return std::unexpected(r.error());
  auto j = jsonDecodificar(*r);
  std::string id;
  if (j) membroTolerante(*j, "id", id);
  if (id.empty()) return falha("o Google não devolveu o calendário");
  return id;
}

Resultado<void> gaApagarCalendario(std::stop_token parar, const std::string& acesso, const std::string& cal,
                                   const gaGoogle& g) {
  auto r = gaAPI(std::move(parar), acesso, "DELETE", "/calendars/" + codificarURL(cal), std::nullopt, g);
  // Already gone counts as deleted, so a deletion may be repeated.
  if (!r && !statusEm(r.error(), {404, 410})) return std::unexpected(r.error());
  return {};
}

Resultado<void> gaApagarEvento(std::stop_token parar, const std::string& acesso, const std::string& cal,
                               const std::string& id, const gaGoogle& g) {
  auto r = gaAPI(std::move(parar), acesso, "DELETE", caminhoEvento(cal, id), std::nullopt, g);
  if (!r && !statusEm(r.error(), {404, 410})) return std::unexpected(r.error());
  return {};
}

// existe is the caller's belief, and Google's answer corrects it: a PATCH refused with 404 or 410
// becomes a creation, and a creation refused with 409 becomes a PATCH. There is one such switch; a
// second refusal is returned.
Resultado<void> gaGravarEvento(std::stop_token parar, const std::string& acesso, const std::string& cal,
                               const std::string& id, const nlohmann::json& corpo, bool existe, const gaGoogle& g) {
  auto atualizar = [&] { return gaAPI(parar, acesso, "PATCH", caminhoEvento(cal, id), corpo, g); };
  auto criar = [&] {
    nlohmann::json c = corpo;
    // The id is chosen by the caller, not by Google, which is what lets a repeated creation end in
    // 409 rather than a duplicate.
    c["id"] = id;
    return gaAPI(parar, acesso, "POST", "/calendars/" + codificarURL(cal) + "/events", c, g);
  };
  auto r = existe ? atualizar() : criar();
  if (!r && statusEm(r.error(), existe ? std::initializer_list<int>{404, 410} : std::initializer_list<int>{409}))
    r = existe ? criar() : atualizar();
  if (!r) return std::unexpected(r.error());
  return {};
}

Resultado<std::map<std::string, gaAchado>> gaListarEventos(std::stop_token parar, const std::string& acesso,
                                                           const std::string& cal, const gaGoogle& g) {
  std::map<std::string, gaAchado> achados;
  // the query's names in ascending order
  const std::string resto = "privateExtendedProperty=" + codificarURL("tavik=1") + "&timeMin=" + codificarURL(ontemLocal());
  std::string pagina;
  for (int n = 0; n < paginasMax; ++n) {
    std::string q = "maxResults=2500&" + (pagina.empty() ? "" : "pageToken=" + codificarURL(pagina) + "&") + resto;
    auto r = gaAPI(parar, acesso, "GET", "/calendars/" + codificarURL(cal) + "/events?" + q, std::nullopt, g);
    // A failed page discards those before it, so a partial list is not mistaken for the whole.
    if (!r) return std::unexpected(r.error());
    auto j = jsonDecodificar(*r);
    if (!j || !j->is_object()) return falha("o Google mandou uma lista de eventos ilegível");
    if (auto itens = j->find("items"); itens != j->end() && itens->is_array()) {
      for (const auto& it : *itens) {
        if (!it.is_object()) continue;
        std::string kAppt, status, id, quando, dia;
        if (auto ex = it.find("extendedProperties"); ex != it.end() && ex->is_object())
          if (auto pr = ex->find("private"); pr != ex->end()) membroTolerante(*pr, "kAppt", kAppt);
        membroTolerante(it, "status", status);
        if (kAppt.empty() || status == "cancelled") continue;
        membroTolerante(it, "id", id);
        if (auto ini = it.find("start"); ini != it.end() && ini->is_object()) {
          membroTolerante(*ini, "dateTime", quando);
          membroTolerante(*ini, "date", dia);
        }
        auto t = lerRFC3339(quando);
        // Timed events get this computer's date: 2025-03-10T01:30:00Z is 2025-03-09 at offset
        // -03:00. All-day events keep their own date. If two events share a kAppt, the later one
        // in the list stays.
        achados[kAppt] = {id, t ? dataLocal(*t) : dia};
      }
    }
    // Without clearing, a last page with no token would leave the old one in place and be fetched
    // again.
    pagina.clear();
    membroTolerante(*j, "nextPageToken", pagina);
    if (pagina.empty()) break;
  }
  return achados;
}
