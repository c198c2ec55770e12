// The Google client against the Google fake over real TLS: the code exchange and what each shape
// of Google's token answer gives, the access-token cache, the refusals and how they are
// classified, the write-or-create of events and the paged listing.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>

#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_google.hpp"
#include "base/base64.hpp"
#include "tests/apoio/google.hpp"

namespace {
using nlohmann::json;
using namespace std::chrono_literals;

// Gives each test its own fake Google, a log and an empty access-token cache. The cache and the
// clock are shared by the whole process, so they are reset here to keep one test from changing the
// next.
struct ClienteGoogle : testing::Test {
  apoio::Google g;
  std::string logArq;

  void SetUp() override {
    ASSERT_TRUE(g.iniciar()) << "o Google falso não subiu";
    // The fake compares the redirect address of each consent with this one, so it has to match
    // what the client sends.
    g.config({{"redirectUri", gaRedirecao()}});
    gaEsquecerAcessos();
    logArq = g.arq("tavik.log");
    ASSERT_TRUE(logAbrir(logArq));
  }
  void TearDown() override {
    logFechar();
    // An empty function removes the clock a test may have set and brings the real one back.
    relogio::definir({});
    gaEsquecerAcessos();
  }
  std::string log() const { return apoio::lerTudo(logArq); }

  // The whole sign-in: the consent page's redirect, then the code exchange.
  Resultado<gaTroca> entrar() {
    // The verifier stays on this side until the exchange; only its digest goes with the consent.
    // The challenge and the state go into the query unescaped because base64url has no character
    // that needs escaping.
    std::string verif = gaSorteio(48), estado = gaSorteio(32);
    auto k = g.consentir("access_type=offline&client_id=" + codificarURL(gaCliente().first) +
                         "&code_challenge=" + gaDesafio(verif) + "&code_challenge_method=S256&prompt=consent" +
                         "&redirect_uri=" + codificarURL(gaRedirecao()) + "&response_type=code&scope=" +
                         codificarURL(gaEscopos()) + "&state=" + estado);
    EXPECT_EQ(k.status, 302) << k.local;
    EXPECT_EQ(k.estado, estado);
    // An empty stop token can never be asked to stop, so the calls that pass {} run to their end.
    return gaTrocarCodigo({}, k.codigo, verif);
  }
  // Returns an empty text when the sign-in fails; the failure is already recorded by the
  // expectation, and the caller goes on to fail at its own check.
  std::string entrarRefresh() {
    auto t = entrar();
    EXPECT_TRUE(t) << (t ? "" : t.error().msg);
    return t ? t->refresh : "";
  }
  // Code exchanges and refreshes both go to /token, so tests that count refreshes take the number
  // after the sign-in and compare against it.
  size_t pedidosDeToken() { return g.pedidos("/token").size(); }
};

// Builds a three-part token around the given payload. The last part is a constant, since the cases
// here turn on the payload and on the number of parts.
std::string jwt(const std::string& carga) {
  return base64URLCodificar(R"({"alg":"RS256"})") + "." + base64URLCodificar(carga) + ".c3ln";
}

TEST_F(ClienteGoogle, TrocaDoCodigoConformeARespostaDoGoogle) {
  const std::string criado = "https://www.googleapis.com/auth/calendar.app.created";
  const std::string ocupado = "https://www.googleapis.com/auth/calendar.freebusy";
  // padding needs a length that is not a multiple of 3
  std::string cargaPad = R"({"email":"x@exemplo.com"})";
  // The payload has 25 bytes, so no space is added: 25 bytes encode to 34 characters, and two '='
  // bring them to 36, a multiple of 4. The space is there in case the text is changed to a length
  // that needs no padding.
  if (cargaPad.size() % 3 == 0) cargaPad += " ";
  std::string pad = base64URLCodificar(cargaPad);
  pad.append((4 - pad.size() % 4) % 4, '=');
  ASSERT_TRUE(pad.ends_with('='));
  // Each case alters the fake's token answer through ajuste. Without the calendar scope or a
  // refresh token the exchange fails; a malformed id_token only leaves the email empty. A scope
  // that is absent or not text counts as all granted, while one that is present is compared by
  // whole words, so a longer name that begins with the free/busy scope does not count.
  struct Caso {
    const char* nome;
    json ajuste;
    std::string erro;  // empty: success
    std::string email;
    bool ocupado;
  } casos[] = {
      {"completa", json::object(), "", "dentista@exemplo.com", true},
      {"sem free/busy", {{"scope", "openid email " + criado}}, "", "dentista@exemplo.com", false},
      {"free/busy só como prefixo", {{"scope", criado + " " + ocupado + "x"}}, "", "dentista@exemplo.com", false},
      {"sem scope", {{"scope", nullptr}}, "", "dentista@exemplo.com", true},
      {"scope que não é texto", {{"scope", 7}}, "", "dentista@exemplo.com", true},
      {"sem o calendário", {{"scope", "openid email " + ocupado}}, "o Google não deu a permissão do calendário", "", false},
      {"sem refresh_token", {{"refresh_token", nullptr}}, "o Google não mandou o acesso de longo prazo", "", false},
      {"refresh_token vazio", {{"refresh_token", ""}}, "o Google não mandou o acesso de longo prazo", "", false},
      {"id_token de duas partes", {{"id_token", "eyJh.eyJi"}}, "", "", true},
      {"id_token de quatro partes", {{"id_token", jwt(R"({"email":"x@exemplo.com"})") + ".d"}}, "", "", true},
      {"id_token com preenchimento", {{"id_token", "eyJ9." + pad + ".c3ln"}}, "", "", true},
      {"id_token sem JSON", {{"id_token", jwt("nada")}}, "", "", true},
      {"id_token de outra conta", {{"id_token", jwt(R"({"email":"Outra@Exemplo.com"})")}}, "", "Outra@Exemplo.com", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Set before the sign-in because the exchange inside entrar() is what receives the altered
    // answer.
    g.config({{"ajusteTroca", c.ajuste}});
    auto t = entrar();
    if (!c.erro.empty()) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().msg, c.erro);
      // Only the missing calendar permission has its own classification; both failures still count
      // as ones to wait on, as errors without a refusing HTTP status do.
      EXPECT_EQ(gaSemPermissaoCalendario(t.error()), c.erro == "o Google não deu a permissão do calendário");
      EXPECT_TRUE(gaEsperar(t.error()));
      continue;
    }
    ASSERT_TRUE(t) << t.error().msg;
    EXPECT_TRUE(t->refresh.starts_with("1//"));
    EXPECT_EQ(t->email, c.email);
    EXPECT_EQ(t->ocupado, c.ocupado);
  }
  // what went to the token endpoint: the form's names in ascending order, the secret among them
  auto ps = g.pedidos("/token");
  ASSERT_FALSE(ps.empty());
  std::string corpo = ps.back()["corpo"];
  std::vector<std::string> nomes;
  // Walks the form body one pair at a time: f is the end of the pair, or the end of the body for
  // the last one, and the name runs from i up to the next '='. For "a=1&b=2" it takes "a" at 0,
  // then "b" at 4.
  for (size_t i = 0; i < corpo.size();) {
    size_t f = corpo.find('&', i);
    if (f == std::string::npos) f = corpo.size();
    nomes.push_back(corpo.substr(i, corpo.find('=', i) - i));
    i = f + 1;
  }
  EXPECT_EQ(nomes, (std::vector<std::string>{"client_id", "client_secret", "code", "code_verifier", "grant_type",
                                             "redirect_uri"}));
}

TEST_F(ClienteGoogle, SemCodigoNadaVaiAoGoogle) {
  auto t = gaTrocarCodigo({}, "", "verificador");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().msg, "sem código");
  // The empty code is refused before the network is touched; the fake would otherwise have counted
  // a request.
  EXPECT_EQ(pedidosDeToken(), 0u);
}

TEST_F(ClienteGoogle, OAcessoFicaGuardadoAteUmMinutoAntesDoFim) {
  // usadoAte is the lifetime less 60 seconds: 120 gives 60, and 90.7 is cut to 90 and gives 30.
  // Null, zero and negative values fall back to one hour, so 3600 - 60 = 3540; the text "3600"
  // ends at the same figure.
  struct Caso {
    json expiresIn;
    long long usadoAte;  // seconds after the exchange
  } casos[] = {{nullptr, 3540}, {120, 60}, {90.7, 30}, {"3600", 3540}, {-5, 3540}, {0, 3540}};
  const auto t0 = relogio::agoraSistema();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.expiresIn.dump());
    // The clock is frozen before the sign-in so the lifetime counts from exactly t0, however long
    // the requests take.
    relogio::definir([t0] { return t0; });
    json ajuste = {{"expires_in", c.expiresIn}};
    g.config({{"ajusteTroca", ajuste}});
    std::string refresh = entrarRefresh();
    // Counted after the sign-in and before the first gaAcesso: the exchange already stored its
    // access token, so neither of the next two calls may add a request.
    size_t antes = pedidosDeToken();
    auto um = gaAcesso({}, refresh);
    ASSERT_TRUE(um);
    // One millisecond before the limit the stored token still serves; at the limit itself, set
    // further down, it no longer does. The seconds are copied into the lambda because the clock
    // keeps calling it after this iteration's c may be gone.
    relogio::definir([t0, s = c.usadoAte] { return t0 + std::chrono::seconds(s) - 1ms; });
    auto dois = gaAcesso({}, refresh);
    ASSERT_TRUE(dois);
    EXPECT_EQ(*dois, *um);
    EXPECT_EQ(pedidosDeToken(), antes) << "o acesso guardado devia servir";
    relogio::definir([t0, s = c.usadoAte] { return t0 + std::chrono::seconds(s); });
    auto tres = gaAcesso({}, refresh);
    ASSERT_TRUE(tres);
    // The fake issues a different token on each refresh, so a changed value together with one more
    // request shows a real renewal.
    EXPECT_NE(*tres, *um);
    EXPECT_EQ(pedidosDeToken(), antes + 1);
  }
}

TEST_F(ClienteGoogle, RecusasDoPontoDeToken) {
  std::string refresh = entrarRefresh();
  // sentinela marks the refusals that mean the refresh token is no longer accepted: they carry no
  // gaErroHTTP, hence status 0. Other answers keep their HTTP status and say nothing about the
  // token, so a 503 must not be taken for a revoked account.
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    std::string refresh;
    bool sentinela;
    int status;  // of the gaErroHTTP, 0 for none
    std::string motivo;
  } casos[] = {
      {"revogado", [&] { g.pedir("POST", "/controle/revogar", {{"refresh_token", refresh}}); }, refresh, true, 0,
       "o Google recusou o acesso"},
      {"desconhecido", [] {}, "1//desconhecido", true, 0, "o Google recusou o acesso"},
      {"cliente não autorizado",
       [&] { g.falhar({{"caminho", "/token"}, {"vezes", 1}, {"status", 401}, {"corpo", R"({"error":"unauthorized_client"})"}}); },
       "1//x", true, 0, "o Google recusou o acesso"},
      {"outro código de erro",
       [&] {
         // The code in the body decides, not the status alone: this 400 is a malformed request,
         // not a refused token, so it stays an HTTP error.
         g.falhar({{"caminho", "/token"}, {"vezes", 1}, {"status", 400},
                   {"corpo", R"({"error":"invalid_request","error_description":"falta algo"})"}});
       },
       "1//x", false, 400, "Google respondeu 400"},
      {"resposta que não é JSON",
       [&] { g.falhar({{"caminho", "/token"}, {"vezes", 1}, {"status", 503}, {"corpo", "<html>fora</html>"}}); }, "1//x", false, 503,
       "Google respondeu 503"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The sign-in left an access token stored for refresh; without clearing it the revoked case
    // would be answered from memory and never reach the fake.
    gaEsquecerAcessos();
    c.preparar();
    auto r = gaAcesso({}, c.refresh);
    ASSERT_FALSE(r);
    EXPECT_EQ(gaRecusouAcesso(r.error()), c.sentinela);
    // erroComo gives null when the error is of another type, which is how the refusals are told
    // apart here.
    const auto* h = erroComo<gaErroHTTP>(r.error());
    EXPECT_EQ(h ? h->st : 0, c.status);
    EXPECT_EQ(gaMotivo(r.error()), c.motivo);
    EXPECT_EQ(r.error().msg.find("1//"), std::string::npos) << "nenhum token entra no texto do erro";
  }
  // a refresh answer without the access token
  g.config({{"ajusteRenovar", {{"access_token", nullptr}}}});
  // The sign-in still works because ajusteRenovar alters only refresh answers. The stored access
  // token must then be dropped so that gaAcesso really asks for a refresh.
  std::string novo = entrarRefresh();
  gaEsquecerAcessos();
  auto r = gaAcesso({}, novo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "o Google não mandou o acesso");
}

TEST_F(ClienteGoogle, Um401FazTodaContaPedirAcessoNovo) {
  std::string a = entrarRefresh();
  // A second account gives a second refresh token, and so a second entry in the cache.
  g.config({{"email", "outra@exemplo.com"}});
  std::string b = entrarRefresh();
  auto ta = gaAcesso({}, a), tb = gaAcesso({}, b);
  ASSERT_TRUE(ta && tb);
  g.esquecerPedidos();
  ASSERT_TRUE(gaAcesso({}, a) && gaAcesso({}, b));
  EXPECT_EQ(pedidosDeToken(), 0u) << "os dois acessos estavam guardados";

  // Expires the tokens on the fake's side only; the client's cache still holds both until some
  // call gets a 401.
  g.pedir("POST", "/controle/expirar");
  auto cal = gaCriarCalendario({}, *ta);
  ASSERT_FALSE(cal);
  EXPECT_EQ(cal.error().status, 401);
  // Only account a saw the 401, yet b asks for a new token as well, which makes two requests. A
  // test or caller that expects b's stored token to survive would be wrong.
  auto na = gaAcesso({}, a), nb = gaAcesso({}, b);
  ASSERT_TRUE(na && nb);
  EXPECT_EQ(pedidosDeToken(), 2u) << "um 401 esvazia o acesso guardado de todas as contas";
  EXPECT_NE(*nb, *tb);
  EXPECT_TRUE(gaCriarCalendario({}, *na));
}

// The fake's log of the event paths: method and status of each request in order.
std::vector<std::string> passos(apoio::Google& g, const std::string& cal) {
  std::vector<std::string> r;
  for (const auto& p : g.pedidos()) {
    std::string c = p["caminho"];
    // The calendar id is part of the prefix, so the request that creates a calendar, which has no
    // id in its path, is left out, while events and the calendar's own deletion are included.
    if (c.starts_with("/calendar/v3/calendars/" + cal))
      r.push_back(p["metodo"].get<std::string>() + " " + std::to_string(p["status"].get<int>()));
  }
  return r;
}

// The private property "tavik" is what the listing query filters on, and "kAppt" is the key under
// which gaListarEventos returns the event.
json evento(const std::string& titulo, const std::string& kAppt) {
  return {{"summary", titulo},
          {"start", {{"dateTime", "2031-03-10T14:00:00-03:00"}}},
          {"end", {{"dateTime", "2031-03-10T15:00:00-03:00"}}},
          {"extendedProperties", {{"private", {{"tavik", "1"}, {"kAppt", kAppt}}}}}};
}

TEST_F(ClienteGoogle, CalendarioEEventosEscrevemOuCriam) {
  auto tok = gaAcesso({}, entrarRefresh());
  ASSERT_TRUE(tok);
  auto cal = gaCriarCalendario({}, *tok);
  ASSERT_TRUE(cal) << cal.error().msg;
  json dump = g.calendarios();
  ASSERT_TRUE(dump.contains(*cal));
  EXPECT_EQ(dump[*cal]["dados"]["summary"], "Tavik");
  EXPECT_EQ(dump[*cal]["dados"]["description"], "Horários marcados no Tavik (criado pelo Tavik).");
  // Reads the fake's state anew on each call, so it shows the result of the step just run; null
  // means the id was never stored.
  auto titulo = [&](const std::string& id) -> json {
    json todos = g.calendarios();
    for (const auto& e : todos[*cal]["eventos"])
      if (e["id"] == id) return json{e["summary"], e["status"]};
    return nullptr;
  };

  // The steps share one calendar and must run in this order, each starting from what the one
  // before left. The last argument of gaGravarEvento picks the first attempt, PATCH when true and
  // POST when false; a 404 or a 409 switches to the other. A deleted event stays in the fake as
  // "cancelled", so its id is still taken.
  struct Passo {
    const char* nome;
    std::function<Resultado<void>()> fazer;
    std::vector<std::string> pedidos;
    std::string evento;
    json depois;  // [summary, status] in the fake, null when absent
  } passosCaso[] = {
      {"cria", [&] { return gaGravarEvento({}, *tok, *cal, "tavik0001", evento("A", "a1"), false); }, {"POST 200"},
       "tavik0001", json{"A", "confirmed"}},
      {"criar um id tomado acaba num PATCH",
       [&] { return gaGravarEvento({}, *tok, *cal, "tavik0001", evento("B", "a1"), false); }, {"POST 409", "PATCH 200"},
       "tavik0001", json{"B", "confirmed"}},
      {"PATCH de um id desconhecido acaba na criação",
       [&] { return gaGravarEvento({}, *tok, *cal, "tavik0002", evento("C", "a2"), true); }, {"PATCH 404", "POST 200"},
       "tavik0002", json{"C", "confirmed"}},
      {"apaga", [&] { return gaApagarEvento({}, *tok, *cal, "tavik0002"); }, {"DELETE 204"}, "tavik0002",
       json{"C", "cancelled"}},
      {"apagar de novo: 410 é sucesso", [&] { return gaApagarEvento({}, *tok, *cal, "tavik0002"); }, {"DELETE 410"},
       "tavik0002", json{"C", "cancelled"}},
      {"criar o id de um apagado: 409, e o PATCH o traz de volta",
       [&] { return gaGravarEvento({}, *tok, *cal, "tavik0002", evento("D", "a2"), false); }, {"POST 409", "PATCH 200"},
       "tavik0002", json{"D", "confirmed"}},
      {"apagar o que nunca existiu: 404 é sucesso", [&] { return gaApagarEvento({}, *tok, *cal, "tavik0404"); },
       {"DELETE 404"}, "tavik0404", nullptr},
  };
  for (const auto& p : passosCaso) {
    SCOPED_TRACE(p.nome);
    // Clears the fake's record so that passos() returns only the requests of this step.
    g.esquecerPedidos();
    auto r = p.fazer();
    EXPECT_TRUE(r) << (r ? "" : r.error().msg);
    EXPECT_EQ(passos(g, *cal), p.pedidos);
    EXPECT_EQ(titulo(p.evento), p.depois);
  }
  g.esquecerPedidos();
  // Deleting twice covers both outcomes: the second call gets a 404 and still succeeds, because
  // the calendar is gone either way.
  EXPECT_TRUE(gaApagarCalendario({}, *tok, *cal));
  EXPECT_TRUE(gaApagarCalendario({}, *tok, *cal)) << "um calendário que já se foi";
  EXPECT_EQ(passos(g, *cal), (std::vector<std::string>{"DELETE 204", "DELETE 404"}));
  EXPECT_EQ(log().find("google agenda:"), std::string::npos) << "404, 409 e 410 não vão ao registro:\n" << log();
}

TEST_F(ClienteGoogle, ListagemDeVintePaginasIgnoraCanceladosESemKAppt) {
  // Pages of 2 make the page limit reachable with few events, and having the fake list deleted
  // events means the client itself must skip them.
  g.config({{"porPagina", 2}, {"mostrarApagados", true}});
  auto tok = gaAcesso({}, entrarRefresh());
  ASSERT_TRUE(tok);
  auto cal = gaCriarCalendario({}, *tok);
  ASSERT_TRUE(cal);
  // The assertion leaves only this lambda, so a failed write is reported but the test goes on to
  // the next one.
  auto gravar = [&](const std::string& id, json corpo) {
    ASSERT_TRUE(gaGravarEvento({}, *tok, *cal, id, corpo, false)) << id;
  };
  // the first page: an event without "kAppt" and a deleted one; the second: one "kAppt" twice
  json semKAppt = evento("sem", "");
  // Removes the key altogether, so the event has no "kAppt" rather than an empty one.
  semKAppt["extendedProperties"]["private"].erase("kAppt");
  gravar("semkappt0", semKAppt);
  gravar("apagado00", evento("apagado", "apagado"));
  ASSERT_TRUE(gaApagarEvento({}, *tok, *cal, "apagado00"));
  gravar("repetido1", evento("r1", "rep"));
  json diaInteiro = evento("r2", "rep");
  // An all-day event carries "date" in place of "dateTime", which the listing has to read as well.
  diaInteiro["start"] = {{"date", "2031-04-02"}};
  diaInteiro["end"] = {{"date", "2031-04-03"}};
  gravar("repetido2", diaInteiro);
  // 02:30 in UTC is the evening before in São Paulo
  json noite = evento("noite", "noite");
  noite["start"] = {{"dateTime", "2031-05-01T02:30:00Z"}};
  gravar("noite0000", noite);
  json outro = evento("não é do Tavik", "x");
  outro["extendedProperties"]["private"]["tavik"] = "0";
  gravar("outro0000", outro);
  // 5 listed so far (outro is filtered by Google); 37 more make 42 items, 21 pages of 2
  for (int i = 0; i < 37; ++i) gravar(fmt::format("ev{:05}", i), evento("e", fmt::format("k{:02}", i)));

  g.esquecerPedidos();
  auto l = gaListarEventos({}, *tok, *cal);
  ASSERT_TRUE(l) << l.error().msg;
  auto ps = g.pedidos("/calendar/v3/calendars/" + *cal + "/events");
  // The client stops after 20 pages even though the fake offers a page 21, which bounds the work
  // for a very large calendar. The listing still counts as a success.
  EXPECT_EQ(ps.size(), 20u);
  // the first 20 pages: 40 items, of which 2 are skipped and "rep" counts once
  EXPECT_EQ(l->size(), 37u);
  EXPECT_FALSE(l->contains("apagado"));
  EXPECT_FALSE(l->contains(""));
  EXPECT_FALSE(l->contains("x"));
  ASSERT_TRUE(l->contains("rep"));
  // When a "kAppt" appears twice, the later event in the listing replaces the earlier one, here
  // with the date of the all-day event.
  EXPECT_EQ(l->at("rep").id, "repetido2");
  EXPECT_EQ(l->at("rep").data, "2031-04-02");
  // 02:30 UTC is 23:30 of the day before at -03:00, so the date is taken in local time and not cut
  // from the text.
  EXPECT_EQ(l->at("noite").data, "2031-04-30");
  EXPECT_EQ(l->at("k00").data, "2031-03-10");
  // The 40 items read include the 5 special ones, which leaves 35 of the numbered events: k00 to
  // k34. k35 and k36 are on the page that is not fetched.
  EXPECT_TRUE(l->contains("k34"));
  EXPECT_FALSE(l->contains("k35"));
  // the query: names in ascending order, yesterday in local time, the page token from the second on
  ASSERT_EQ(ps.size(), 20u);
  // The client asks for up to 2500 items per page, while the fake follows its own porPagina. "%3D"
  // is the escaped '=' of "tavik=1".
  std::string q0 = ps[0]["consulta"], q1 = ps[1]["consulta"];
  EXPECT_TRUE(q0.starts_with("maxResults=2500&privateExtendedProperty=tavik%3D1&timeMin=")) << q0;
  EXPECT_TRUE(q1.starts_with("maxResults=2500&pageToken=2&privateExtendedProperty=tavik%3D1&timeMin=")) << q1;
  // timeMin carries the local offset, with its colon escaped, rather than a time in UTC.
  EXPECT_NE(q0.find("-03%3A00"), std::string::npos) << q0;

  // a page that fails ends the listing with its error
  g.recusar("/calendar/v3/calendars/" + *cal + "/events", 503, "backendError", "Backend Error");
  // The result is the error alone, not a partial list, so a caller cannot mistake events it did
  // not receive for events that are missing.
  auto f = gaListarEventos({}, *tok, *cal);
  ASSERT_FALSE(f);
  EXPECT_TRUE(gaEsperar(f.error()));
}

TEST_F(ClienteGoogle, RecusasDaAPIClassificadas) {
  auto tok = gaAcesso({}, entrarRefresh());
  ASSERT_TRUE(tok);
  // A 403 is decided by its reason: the rate limits are worth waiting for, insufficient
  // permissions need a new consent, and a plain "forbidden" is neither. 429 and the 5xx answers
  // are waited on, and 400 is not.
  struct Caso {
    int status;
    const char* motivo;
    const char* mensagem;
    bool esperar, faltaPermissao;
  } casos[] = {
      {403, "rateLimitExceeded", "Rate Limit Exceeded", true, false},
      {403, "userRateLimitExceeded", "User Rate Limit Exceeded", true, false},
      {403, "insufficientPermissions", "Request had insufficient authentication scopes.", false, true},
      {403, "forbidden", "Forbidden", false, false},
      {429, "rateLimitExceeded", "Too Many Requests", true, false},
      {500, "backendError", "Backend Error", true, false},
      {503, "backendError", "Service Unavailable", true, false},
      {400, "badRequest", "Bad Request", false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.motivo);
    // The refusal is spent by the call that follows, which is why gaCriarCalendario works again
    // after the loop.
    ASSERT_TRUE(g.recusar("/calendar/v3/calendars", c.status, c.motivo, c.mensagem));
    auto r = gaCriarCalendario({}, *tok);
    ASSERT_FALSE(r);
    // The error's own text has only the status; gaMotivo adds Google's reason and message, and
    // that longer form is what goes to the log.
    EXPECT_EQ(r.error().msg, "Google respondeu " + std::to_string(c.status));
    EXPECT_EQ(gaEsperar(r.error()), c.esperar);
    EXPECT_EQ(gaFaltaPermissao(r.error()), c.faltaPermissao);
    std::string motivo = fmt::format("Google respondeu {} {} ({})", c.status, c.motivo, c.mensagem);
    EXPECT_EQ(gaMotivo(r.error()), motivo);
    EXPECT_NE(log().find("google agenda: POST calendars: " + motivo), std::string::npos) << log();
  }
  // the log names the first path segment only, never a calendar id
  auto cal = gaCriarCalendario({}, *tok);
  ASSERT_TRUE(cal);
  g.recusar("/calendar/v3/calendars/" + *cal, 500, "backendError", "Backend Error");
  EXPECT_FALSE(gaApagarCalendario({}, *tok, *cal));
  EXPECT_NE(log().find("google agenda: DELETE calendars: Google respondeu 500"), std::string::npos);
  // Looks for the first 16 characters, so a shortened calendar id in the log would be caught too.
  EXPECT_EQ(log().find(cal->substr(0, 16)), std::string::npos);
  EXPECT_EQ(log().find(*tok), std::string::npos);
}

TEST_F(ClienteGoogle, UmPedidoCanceladoNaoEsperaOGoogle) {
  auto tok = gaAcesso({}, entrarRefresh());
  ASSERT_TRUE(tok);
  std::stop_source parar;
  // The stop is requested before the call, so the outcome does not depend on timing.
  parar.request_stop();
  auto r = gaCriarCalendario(parar.get_token(), *tok);
  ASSERT_FALSE(r);
  // No answer came, so there is no HTTP status to carry. The error counts as one to wait on, so a
  // cancelled request is not taken for a refusal by Google.
  EXPECT_EQ(erroComo<gaErroHTTP>(r.error()), nullptr);
  EXPECT_TRUE(gaEsperar(r.error()));
}

TEST(MotivoGoogle, UmaLinhaDoCorpoDaRecusa) {
  // Together 250 bytes, above the limit of 200: all 150 of the message are kept and 50 of the
  // description.
  std::string e150(150, 'x'), d100(100, 'y');
  std::string acentos = "a";
  // Each "é" takes two bytes in UTF-8, so the text has 301. The last one that begins within the
  // first 200 bytes starts at offset 199 and would be split, so 199 bytes remain: the "a" and 99
  // whole letters.
  for (int i = 0; i < 150; ++i) acentos += "é";
  // Reasons are joined by spaces, then message and description follow in one pair of parentheses
  // with nothing between them. When "error" is plain text, or the body is not JSON, only the
  // status is left.
  struct Caso {
    int status;
    std::string corpo, motivo;
  } casos[] = {
      {400, R"({"error":"invalid_grant","error_description":"x"})", "Google respondeu 400"},
      {403, R"({"error":{"message":"M","errors":[{"reason":"a"},{"reason":"b"}]}})", "Google respondeu 403 a b (M)"},
      {400, R"({"error":{"message":"M"},"error_description":"D"})", "Google respondeu 400 (MD)"},
      {500, "<html>", "Google respondeu 500"},
      {500, "{}", "Google respondeu 500"},
      {403, R"({"error":{"message":")" + e150 + R"("},"error_description":")" + d100 + R"("})",
       "Google respondeu 403 (" + e150 + std::string(50, 'y') + ")"},
      // 200 bytes would end inside an "é": the cut backs off to the character before it
      {403, R"({"error":{"message":")" + acentos + R"("}})",
       "Google respondeu 403 (" + acentos.substr(0, 199) + ")"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo.substr(0, 60));
    EXPECT_EQ(gaMotivo(gaErroDeHTTP(c.status, c.corpo)), c.motivo);
  }
  // An error that did not come from an HTTP answer keeps its own text and is waited on, while a
  // 404 is final.
  EXPECT_EQ(gaMotivo(Erro("sem rede")), "sem rede");
  EXPECT_TRUE(gaEsperar(Erro("sem rede")));
  EXPECT_FALSE(gaEsperar(gaErroDeHTTP(404, "")));
}

}  // namespace

namespace {
// The fake's consent step checks what Google checks before it gives a code.
TEST_F(ClienteGoogle, OConsentimentoConfereOPedido) {
  std::string desafio = gaDesafio(gaSorteio(48));
  // Leaves out the scope and the other optional fields, since the cases vary only the five that
  // the fake checks here.
  auto consulta = [&](const std::string& cliente, const std::string& redirecao, const std::string& tipo,
                      const std::string& metodo, const std::string& estado) {
    return "client_id=" + codificarURL(cliente) + "&code_challenge=" + desafio + "&code_challenge_method=" + metodo +
           "&redirect_uri=" + codificarURL(redirecao) + "&response_type=" + tipo + "&state=" + estado;
  };
  const std::string id = gaCliente().first, volta = gaRedirecao();
  // Each refused case differs from "certo" in a single field, so the 400 can only come from that
  // field. The redirect address is compared exactly: one extra slash is enough to refuse it.
  struct Caso {
    const char* nome;
    std::string consulta;
    int status;
    bool codigo;
  } casos[] = {
      {"certo", consulta(id, volta, "code", "S256", "e1"), 302, true},
      {"outro cliente", consulta("outro", volta, "code", "S256", "e1"), 400, false},
      {"outro retorno", consulta(id, volta + "/", "code", "S256", "e1"), 400, false},
      {"sem code", consulta(id, volta, "token", "S256", "e1"), 400, false},
      {"desafio sem S256", consulta(id, volta, "code", "plain", "e1"), 400, false},
      {"sem estado", consulta(id, volta, "code", "S256", ""), 400, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto k = g.consentir(c.consulta);
    EXPECT_EQ(k.status, c.status);
    EXPECT_EQ(!k.codigo.empty(), c.codigo);
  }
  // A user who says no is still sent back with a 302; the answer carries an error in place of the
  // code, and the state returns so the reply can be matched to its request.
  g.config({{"negar", true}});
  auto k = g.consentir(consulta(id, volta, "code", "S256", "e2"));
  EXPECT_EQ(k.status, 302);
  EXPECT_EQ(k.local, volta + "?error=access_denied&state=e2");
}

// A code serves once, and only with its verifier.
TEST_F(ClienteGoogle, CodigoDeUmaSoVezComOVerificador) {
  std::string verif = gaSorteio(48);
  auto k = g.consentir("client_id=" + codificarURL(gaCliente().first) + "&code_challenge=" + gaDesafio(verif) +
                       "&code_challenge_method=S256&redirect_uri=" + codificarURL(gaRedirecao()) +
                       "&response_type=code&state=e");
  ASSERT_FALSE(k.codigo.empty());
  // A fresh verifier does not match the challenge given at consent, so the exchange is refused.
  auto errado = gaTrocarCodigo({}, k.codigo, gaSorteio(48));
  ASSERT_FALSE(errado);
  EXPECT_TRUE(gaRecusouAcesso(errado.error()));
  // The failed attempt used up the code, so even the right verifier comes too late and a new
  // consent is needed. Both refusals are classified like a revoked token.
  auto depois = gaTrocarCodigo({}, k.codigo, verif);
  ASSERT_FALSE(depois) << "o código já foi gasto";
  EXPECT_TRUE(gaRecusouAcesso(depois.error()));
}

// The busy times of the account's primary calendar.
TEST_F(ClienteGoogle, OcupadosDoCalendarioPrincipal) {
  auto tok = gaAcesso({}, entrarRefresh());
  ASSERT_TRUE(tok);
  json ocupado = json::array({{{"start", "2031-03-10T13:00:00Z"}, {"end", "2031-03-10T14:00:00Z"}}});
  g.config({{"ocupados", ocupado}});
  // gaAPI returns the answer's body as text, so the caller parses it. This is the general call,
  // used here with a path outside the calendars.
  auto r = gaAPI({}, *tok, "POST", "/freeBusy",
                 json{{"timeMin", "2031-03-10T00:00:00Z"}, {"timeMax", "2031-03-11T00:00:00Z"},
                      {"items", json::array({{{"id", "primary"}}})}});
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(json::parse(*r)["calendars"]["primary"]["busy"], ocupado);
}
}  // namespace
