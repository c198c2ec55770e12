// The fake's Calendar API v3: calendars insert and delete, events insert (with a client-chosen
// id), patch, delete and list, and freeBusy, as Google documents them.
#include <algorithm>

#include "base/resposta.hpp"
#include "tests/fakes/google/falso_google.hpp"

namespace falso {
namespace {
// Serves both as the prefix of the registered route and as the length that partes() cuts off, so
// the two cannot drift apart.
constexpr std::string_view base = "/calendar/v3";

// Google's ids of events: base32hex characters (a-v, 0-9), 5 to 1024 long.
bool idValido(const std::string& id) {
  return id.size() >= 5 && id.size() <= 1024 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'v') || (c >= '0' && c <= '9');
         });
}

// The path after the base, split at "/" (the server already decoded the percent escapes).
std::vector<std::string> partes(const std::string& caminho) {
  // Runs of "/" and a trailing one give no empty parts: "/calendar/v3/calendars/x/events/" becomes
  // {"calendars", "x", "events"}. The handlers choose by the number of parts, so this matters to
  // them.
  std::vector<std::string> r;
  std::string resto = caminho.substr(base.size());
  size_t i = 0;
  while (i < resto.size()) {
    if (resto[i] == '/') {
      ++i;
      continue;
    }
    size_t j = resto.find('/', i);
    if (j == std::string::npos) j = resto.size();
    r.push_back(resto.substr(i, j - i));
    i = j;
  }
  return r;
}

// Takes the token after the 7 characters of "Bearer " and accepts it strictly before its stored
// end. It reads the shared tokens, so the caller holds the lock.
bool autorizado(Estado& e, Pedido& p) {
  std::string a = p.cabecalho("Authorization");
  if (!a.starts_with("Bearer ")) return false;
  auto it = e.acessos.find(a.substr(7));
  return it != e.acessos.end() && relogio::agoraSistema() < it->second;
}

// On failure the 400 answer is already written, so a caller that gets nothing only has to return.
// The limit is 1 MiB.
std::optional<json> corpoJSON(Pedido& p, Resposta& r) {
  auto c = corpoAnotado(p, 1u << 20);
  auto j = c ? jsonDecodificar(*c) : std::nullopt;
  if (!j || !j->is_object()) {
    responderErro(r, 400, "parseError", "Parse Error");
    return std::nullopt;
  }
  return j;
}

// Whether the event carries every "name=value" of privateExtendedProperty.
bool temPropriedades(const json& ev, const std::vector<std::string>& pedidas) {
  // Stays null when the event has no private properties. Such an event still passes when no
  // property was asked for, because the loop then never runs.
  const json* priv = nullptr;
  if (auto x = ev.find("extendedProperties"); x != ev.end() && x->is_object())
    if (auto p = x->find("private"); p != x->end() && p->is_object()) priv = &*p;
  for (const auto& par : pedidas) {
    // Splits at the first "=", so a value may itself contain "=".
    auto ig = par.find('=');
    if (ig == std::string::npos || !priv) return false;
    auto v = priv->find(par.substr(0, ig));
    if (v == priv->end() || !v->is_string() || v->get<std::string>() != par.substr(ig + 1)) return false;
  }
  return true;
}

// The end of the event as an instant; nothing when it has none that parses.
std::optional<relogio::Instante> fimDe(const json& ev) {
  auto f = ev.find("end");
  if (f == ev.end() || !f->is_object()) return std::nullopt;
  if (auto d = f->find("dateTime"); d != f->end() && d->is_string()) return lerRFC3339(d->get<std::string>());
  // An all-day end counts as the last second of its date in UTC.
  if (auto d = f->find("date"); d != f->end() && d->is_string()) return lerRFC3339(d->get<std::string>() + "T23:59:59Z");
  return std::nullopt;
}

// Filters all events in creation order first and cuts the page afterwards. The page token is an
// index into the filtered list, so it only makes sense with the same filters.
void listar(Estado& e, Calendario& c, Pedido& p, Resposta& r) {
  std::vector<std::string> pedidas;
  // The parameter may come several times, and an event has to match every pair.
  for (auto [it, fim] = p.bruto().params.equal_range("privateExtendedProperty"); it != fim; ++it)
    pedidas.push_back(it->second);
  std::optional<relogio::Instante> desde;
  if (p.temParametro("timeMin")) {
    desde = lerRFC3339(p.parametro("timeMin"));
    if (!desde) return responderErro(r, 400, "badRequest", "Bad Request");
  }
  long long max = 250;
  if (p.temParametro("maxResults")) max = std::atoll(p.parametro("maxResults").c_str());
  // The smaller of the client's and the test's limits wins, kept within 1 to 2500. Without
  // maxResults and with porPagina at 2500 a page holds 250; a maxResults that is no number reads
  // as 0 and becomes 1.
  max = std::clamp<long long>(std::min<long long>(max, e.cfg["porPagina"].get<long long>()), 1, 2500);
  size_t inicio = p.temParametro("pageToken") ? size_t(std::atoll(p.parametro("pageToken").c_str())) : 0;
  bool apagados = e.cfg["mostrarApagados"].get<bool>();
  // Pointers into the calendar's map avoid copying events that fall outside the page. They hold
  // because the lock is kept until the answer is built.
  std::vector<const json*> todos;
  for (const auto& id : c.ordem) {
    const json& ev = c.eventos.at(id);
    if (!apagados && ev.value("status", "") == "cancelled") continue;
    if (!temPropriedades(ev, pedidas)) continue;
    if (desde) {
      auto f = fimDe(ev);
      // An event that ends exactly at timeMin is left out; one whose end cannot be read stays in.
      if (f && *f <= *desde) continue;
    }
    todos.push_back(&ev);
  }
  json itens = json::array();
  for (size_t i = inicio; i < todos.size() && itens.size() < size_t(max); ++i) itens.push_back(*todos[i]);
  json resp = {{"kind", "calendar#events"}, {"summary", c.dados.value("summary", "")}, {"items", itens}};
  // With 5 matches and pages of 2, the tokens are "2" and "4"; the third page reaches 4 + 1 = 5
  // and carries none, which tells the client to stop.
  if (inicio + itens.size() < todos.size()) resp["nextPageToken"] = std::to_string(inicio + itens.size());
  jsonResp(r, 200, resp);
}

// Three parts address the collection (list or insert), four address one event. The caller has
// already handled shorter paths.
void eventos(Estado& e, Calendario& c, const std::string& calId, const std::vector<std::string>& ps, Pedido& p,
             Resposta& r) {
  if (ps.size() == 3) {
    if (p.metodo() == "GET") return listar(e, c, p, r);
    if (p.metodo() != "POST") return responderErro(r, 405, "methodNotAllowed", "Method Not Allowed");
    auto j = corpoJSON(p, r);
    if (!j) return;
    std::string id = j->value("id", "");
    // 13 bytes give 26 hex digits, all within the alphabet that idValido() accepts.
    if (id.empty()) id = aleatorioHex(13);
    if (!idValido(id)) return responderErro(r, 400, "invalid", "Invalid resource id value.");
    // Deleted events stay in the map, so the id of a cancelled event is also refused as a
    // duplicate.
    if (c.eventos.contains(id)) return responderErro(r, 409, "duplicate", "The requested identifier already exists.");
    (*j)["id"] = id;
    if (!j->contains("status")) (*j)["status"] = "confirmed";
    (*j)["kind"] = "calendar#event";
    (*j)["organizer"] = {{"email", calId}, {"self", true}};
    c.eventos[id] = *j;
    // Each id enters the order together with its map entry, and events are never erased singly, so
    // the at() calls over the order find them.
    c.ordem.push_back(id);
    return jsonResp(r, 200, *j);
  }
  // Reading ps[3] is in range here: every three-part request has returned above. Paths with more
  // than four parts get 404.
  auto it = c.eventos.find(ps[3]);
  if (ps.size() != 4 || it == c.eventos.end()) return responderErro(r, 404, "notFound", "Not Found");
  json& ev = it->second;
  if (p.metodo() == "DELETE") {
    if (ev.value("status", "") == "cancelled") return responderErro(r, 410, "deleted", "Resource has been deleted");
    // Deleting only marks the event. That lets lists show it under mostrarApagados, a second
    // delete answer 410 and a later write revive it.
    ev["status"] = "cancelled";
    r.status = 204;
    return;
  }
  if (p.metodo() == "GET") return jsonResp(r, 200, ev);
  if (p.metodo() != "PATCH" && p.metodo() != "PUT")
    return responderErro(r, 405, "methodNotAllowed", "Method Not Allowed");
  auto j = corpoJSON(p, r);
  if (!j) return;
  // The id is also the map's key, so a body must not change it.
  j->erase("id");
  // Read before the write, because PUT replaces the whole event and the old status with it.
  bool estava = ev.value("status", "") == "cancelled";
  if (p.metodo() == "PUT") {
    json novo = *j;
    // PUT keeps only these three members of the old event; whatever else the body leaves out is
    // gone.
    novo["id"] = ev["id"], novo["kind"] = ev["kind"], novo["organizer"] = ev["organizer"];
    ev = std::move(novo);
  } else {
    // JSON merge patch: null removes a member, objects merge member by member and arrays are
    // replaced whole.
    ev.merge_patch(*j);
  }
  // writing a deleted event brings it back
  if (estava && !j->contains("status")) ev["status"] = "confirmed";
  // Covers a PUT without a status and a PATCH that removed it with null.
  if (!ev.contains("status")) ev["status"] = "confirmed";
  jsonResp(r, 200, ev);
}

// Only the id "primary" has busy times, and they come from the settings as they are. The asked
// range is echoed without filtering them, so a test chooses times that suit its range.
void ocupados(Estado& e, Pedido& p, Resposta& r) {
  auto j = corpoJSON(p, r);
  if (!j) return;
  if (!j->contains("timeMin") || !j->contains("timeMax")) return responderErro(r, 400, "required", "Missing time range.");
  json cals = json::object();
  if (auto itens = j->find("items"); itens != j->end() && itens->is_array())
    for (const auto& i : *itens) {
      std::string id = i.value("id", "");
      if (id == "primary")
        cals[id] = {{"busy", e.cfg["ocupados"]}};
      else
        cals[id] = {{"errors", json::array({{{"domain", "global"}, {"reason", "notFound"}}})}, {"busy", json::array()}};
    }
  jsonResp(r, 200, json{{"kind", "calendar#freeBusy"}, {"timeMin", (*j)["timeMin"]}, {"timeMax", (*j)["timeMax"]},
                        {"calendars", cals}});
}

// Holds the state's lock for the whole request, so the functions it calls must not take it again;
// the mutex is not recursive. The token check comes before any routing, so even an unknown path
// answers 401 without a valid token.
void atender(Pedido& p, Resposta& r) {
  Estado& e = estado();
  std::lock_guard g(e.trava);
  if (!autorizado(e, p))
    return responderErro(r, 401, "authError", "Request had invalid authentication credentials.");
  auto ps = partes(p.caminho());
  // Another method on freeBusy falls through to the 404 below.
  if (ps.size() == 1 && ps[0] == "freeBusy" && p.metodo() == "POST") return ocupados(e, p, r);
  if (ps.empty() || ps[0] != "calendars") return responderErro(r, 404, "notFound", "Not Found");
  if (ps.size() == 1) {
    if (p.metodo() != "POST") return responderErro(r, 405, "methodNotAllowed", "Method Not Allowed");
    auto j = corpoJSON(p, r);
    if (!j) return;
    if (j->value("summary", "").empty()) return responderErro(r, 400, "required", "Missing title.");
    std::string id = aleatorioHex(16) + "@group.calendar.google.com";
    Calendario c;
    c.dados = {{"kind", "calendar#calendar"}, {"id", id}, {"summary", (*j)["summary"]},
               {"description", j->value("description", "")}, {"timeZone", "America/Sao_Paulo"}};
    e.calendarios[id] = c;
    return jsonResp(r, 200, c.dados);
  }
  auto it = e.calendarios.find(ps[1]);
  if (it == e.calendarios.end()) return responderErro(r, 404, "notFound", "Not Found");
  if (ps.size() == 2) {
    if (p.metodo() == "GET") return jsonResp(r, 200, it->second.dados);
    if (p.metodo() != "DELETE") return responderErro(r, 405, "methodNotAllowed", "Method Not Allowed");
    // The events live inside the calendar and go with it; later requests for it get 404.
    e.calendarios.erase(it);
    r.status = 204;
    return;
  }
  if (ps[2] != "events") return responderErro(r, 404, "notFound", "Not Found");
  eventos(e, it->second, ps[1], ps, p, r);
}
}  // namespace

// The route is open to the router because atender() checks the fake's own bearer tokens itself.
void registrarCalendario(Roteador& rot) { rot.registrar(std::string(base) + "/", atender, Acesso::aberta); }

}  // namespace falso
