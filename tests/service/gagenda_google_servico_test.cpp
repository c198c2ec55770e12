// The calendar service's Google side, with the real tavik-nuvem and the Google fake
// (tests/fakes/google) over HTTPS: the sign-in behind a single-use ticket, the lists brought into
// the calendar with the program's event ids, the journal check, the mass-deletion guard and
// desligar. The sealed values are opened with the program's own gaAbrirSelo.
#include <gtest/gtest.h>

#include "calendar/gagenda.hpp"
#include "calendar/gagenda_servico_chave.hpp"
#include "calendar/gagenda_servico_versao.hpp"
#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "tests/apoio/google.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/rodar.hpp"

using nlohmann::json;

namespace {
const std::string chaveA = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // bytes 0..31
const std::string chaveB = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";  // bytes 32..63

// status stays 0 when no response came. local is the Location header, needed to follow redirects
// by hand, and texto is the raw body, since the pages meant for the browser are not JSON.
struct Resposta {
  int status = 0;
  json corpo;
  std::string local, texto;
};

// Runs the service against a local Google fake. Members are destroyed in reverse order, so the
// service goes before the fake it talks to.
struct GagendaGoogle : testing::Test {
  apoio::Google g;
  apoio::Nuvem n;
  // conta is the account's id, which is also needed to open the sealed values; titular and
  // recepcao are the tokens of the holder and of a member.
  std::string conta, titular, recepcao;

  // Returns an empty string on a refused sign-in, a body that is not valid JSON being the one case
  // left to the caller's check of the token.
  std::string entrar(const std::string& usuario, const std::string& senha, const std::string& instalacao) {
    json c = {{"usuario", usuario}, {"senha", senha},       {"aparelho", "Recepção"}, {"versao", "0.1.0"},
              {"build", 7},         {"windows", "Linux"}, {"instalacao", instalacao}};
    auto r = n.cliente().Post("/api/conta/entrar", c.dump(), "application/json");
    if (!r || r->status != 200) return "";
    return json::parse(r->body, nullptr, false).value("token", "");
  }
  // An empty token leaves the Authorization header out, as in the steps done by the browser. h is
  // taken by value because the common headers are added to it.
  Resposta pedir(const std::string& metodo, const std::string& caminho, const std::string& token,
                 const json& corpo = nullptr, httplib::Headers h = {}) {
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    h.emplace("X-Tavik-Computador", "computador-de-teste-0001");
    h.emplace("X-Tavik-Nome", "Recepção");
    auto c = n.cliente();
    auto r = metodo == "GET" ? c.Get(caminho, h) : c.Post(caminho, h, corpo.dump(), "application/json");
    if (!r) return {};
    return {r->status, json::parse(r->body, nullptr, false), r->get_header_value("Location"), r->body};
  }
  json estado() { return pedir("GET", "/api/gagenda/estado", titular).corpo; }

  // Each step needs the one before: the client settings name the fake's addresses, so the fake is
  // up first, and they are stored before the service starts. The sign-ins need the service
  // running.
  void SetUp() override {
    ASSERT_TRUE(g.iniciar("cliente-servico", "segredo-servico"));  // before the service: its CA setting
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_FALSE(n.criarMembro(conta, "rita", "Rita", "recepcao", "senha-da-rita").empty());
    ASSERT_EQ(n.configurarGagenda({"--google-id", "cliente-servico", "--auth-url", g.url() + "/o/oauth2/v2/auth",
                                   "--token-url", g.url() + "/token", "--api-url", g.url() + "/calendar/v3/"},
                                  "segredo-servico"),
              "cliente Google guardado");
    ASSERT_TRUE(n.iniciar());
    // The return address contains the service's own address, so the fake is told of it after the
    // start.
    g.config({{"redirectUri", n.url() + "/api/gagenda/volta"}});
    titular = entrar("ana@exemplo.com", "senha-da-ana", "instalacao-a-000001");
    recepcao = entrar("rita", "senha-da-rita", "instalacao-r-000001");
    ASSERT_FALSE(titular.empty());
    ASSERT_FALSE(recepcao.empty());
  }

  // "ligar", then the browser's way: the ticket's address, Google's consent, the return.
  Resposta ligar(const std::string& prof, const std::string& chave, const std::string& calAnt = "",
                 const std::string& gcontaAnt = "") {
    // calAnt and gcontaAnt name the calendar used before and a digest of the Google account it was
    // in. The service reuses the calendar when that account signs in again.
    auto l = pedir("POST", "/api/gagenda/ligar", titular,
                   {{"prof", prof}, {"chave", chave}, {"profNome", "Dra. Ana"}, {"calAnt", calAnt},
                    {"gcontaAnt", gcontaAnt}, {"seq", 0}, {"diario", ""}});
    // A refusal is handed back as it is, so callers can check one status for the whole path.
    if (l.status != 200) return l;
    std::string url = l.corpo.value("url", "");
    // These checks are EXPECT because the function returns a value, which ASSERT does not allow.
    EXPECT_TRUE(url.starts_with(n.url() + "/api/gagenda/ir/")) << url;
    // The host is cut off because the client wants a path, and no token is sent, since the browser
    // has none: the ticket in the address does that work.
    auto ir = pedir("GET", url.substr(n.url().size()), "");
    EXPECT_EQ(ir.status, 302) << ir.texto;
    EXPECT_TRUE(ir.local.starts_with(g.url() + "/o/oauth2/v2/auth?")) << ir.local;
    // The fake takes just the query of the consent address, the part after '?'.
    auto k = g.consentir(ir.local.substr(ir.local.find('?') + 1));
    EXPECT_EQ(k.status, 302);
    EXPECT_TRUE(k.local.starts_with(n.url() + "/api/gagenda/volta?")) << k.local;
    return pedir("GET", k.local.substr(n.url().size()), "");
  }

  // Ids, days and types depend only on the index, so a shorter list is the start of a longer one
  // and going from 205 to 20 drops exactly 185 ids. Item 1 is k0001teste, type c, on March 2; item
  // 28 is back on March 1. Without a title the "txt" field is left out.
  json itens(int quantos, const std::string& titulo = "") {
    json l = json::array();
    for (int i = 0; i < quantos; ++i) {
      std::string dia = fmt::format("2031-03-{:02}", 1 + i % 28);
      json it = {{"id", fmt::format("k{:04}teste", i)}, {"tipo", i % 5 == 0 ? "b" : "c"},
                 {"ini", dia + "T09:00"}, {"fim", dia + "T09:45"}};
      if (!titulo.empty()) it["txt"] = titulo;
      l.push_back(it);
    }
    return l;
  }
  // Sends the complete list each time, for professional pr1 and as the holder. What the list no
  // longer has is to be removed from the calendar. "de" is the day before the earliest item.
  Resposta passada(const json& lista, const std::string& chave = chaveA, long long seq = 0,
                   const std::string& diario = "", httplib::Headers h = {}) {
    return pedir("POST", "/api/gagenda/passada", titular,
                 {{"prof", "pr1"}, {"chave", chave}, {"seq", seq}, {"diario", diario},
                  {"fuso", "America/Sao_Paulo"}, {"de", "2031-02-28"}, {"itens", lista}},
                 std::move(h));
  }
  // The events of the calendar not deleted, by id.
  std::map<std::string, json> eventos(const std::string& cal) {
    std::map<std::string, json> r;
    const json todos = g.calendarios();
    if (!todos.contains(cal)) return r;
    for (const auto& ev : todos[cal]["eventos"])
      if (ev.value("status", "") != "cancelled") r[ev["id"].get<std::string>()] = ev;
    return r;
  }
  // The state carries the calendar's id sealed. An empty result means the key did not open it;
  // prof must be present in est, which is const and cannot gain the entry.
  std::string calDe(const json& est, const std::string& prof, const std::string& chave) {
    auto c = gaAbrirSelo(*gaChaveDe(chave), conta, prof, "cal", est["profs"][prof].value("calC", ""));
    return c ? *c : "";
  }
};
}  // namespace

// Walks the sign-in one request at a time instead of calling ligar, so that each address can be
// tried a second time before going on.
TEST_F(GagendaGoogle, LigarPeloBilheteUmaVezGuardaOTokenSeladoESelaCalendarioEEmail) {
  // only the account holder, with a readable key
  EXPECT_EQ(pedir("POST", "/api/gagenda/ligar", recepcao, {{"prof", "pr1"}, {"chave", chaveA}}).status, 403);
  // The same request with a readable key passes just below, so the key is what draws the 400.
  EXPECT_EQ(pedir("POST", "/api/gagenda/ligar", titular, {{"prof", "pr1"}, {"chave", "curta"}}).status, 400);

  auto l = pedir("POST", "/api/gagenda/ligar", titular, {{"prof", "pr1"}, {"chave", chaveA}});
  ASSERT_EQ(l.status, 200) << l.texto;
  std::string caminho = l.corpo["url"].get<std::string>().substr(n.url().size());
  auto ir = pedir("GET", caminho, "");
  ASSERT_EQ(ir.status, 302);
  httplib::Params ps;
  // Decodes the query, so redirect_uri can be compared as plain text.
  httplib::detail::parse_query_text(ir.local.substr(ir.local.find('?') + 1), ps);
  EXPECT_EQ(ps.find("client_id")->second, "cliente-servico");
  EXPECT_EQ(ps.find("redirect_uri")->second, n.url() + "/api/gagenda/volta");
  // The sign-in uses PKCE with the hashed challenge, and offline access, which is what makes
  // Google hand out a refresh token.
  EXPECT_EQ(ps.find("code_challenge_method")->second, "S256");
  EXPECT_EQ(ps.find("access_type")->second, "offline");
  // the ticket works once
  EXPECT_EQ(pedir("GET", caminho, "").status, 410);
  // A ticket that never existed gets the same 410 as a used one, so the reply does not tell the
  // two apart.
  EXPECT_EQ(pedir("GET", "/api/gagenda/ir/outro-bilhete", "").status, 410);

  auto k = g.consentir(ir.local.substr(ir.local.find('?') + 1));
  ASSERT_FALSE(k.codigo.empty()) << k.local;
  // The return comes from the browser and carries no token; the query given by Google is enough to
  // finish the sign-in.
  auto v = pedir("GET", k.local.substr(n.url().size()), "");
  EXPECT_EQ(v.status, 200) << v.texto;
  EXPECT_NE(v.texto.find("Google Agenda está ligado"), std::string::npos);
  // the return is spent too
  EXPECT_EQ(pedir("GET", k.local.substr(n.url().size()), "").status, 410);

  auto e = estado()["profs"]["pr1"];
  EXPECT_EQ(e["ligado"], true);
  EXPECT_EQ(e["calOk"], true);
  // The state shows an identifier derived from the key, which lets the program see which key the
  // binding was made with.
  EXPECT_EQ(e["kid"], gaKid(*gaChaveDe(chaveA)));
  // Email and calendar id come back sealed and are opened here with the key given at sign-in,
  // under the same account, professional and field name.
  auto email = gaAbrirSelo(*gaChaveDe(chaveA), conta, "pr1", "email", e["emailC"].get<std::string>());
  ASSERT_TRUE(email);
  EXPECT_EQ(*email, "dentista@exemplo.com");
  std::string cal = calDe(estado(), "pr1", chaveA);
  ASSERT_FALSE(cal.empty());
  EXPECT_EQ(g.calendarios()[cal]["dados"]["summary"], "Tavik");

  // the refresh token only sealed; nothing secret in the service's own log
  auto guardado = apoio::rodar({"sqlite3", n.dados() + "/nuvem.db",
                                "SELECT substr(token, 1, 3), (SELECT count(*) FROM gagenda_bilhetes) FROM gagenda_profs"});
  EXPECT_EQ(guardado.texto, "v1:|0\n");
  auto tokens = g.pedidos("/token");
  ASSERT_FALSE(tokens.empty());
  // The client's secret does go to the token address, so its absence elsewhere is not for lack of
  // use.
  for (const auto& pedido : tokens)
    EXPECT_NE(pedido.value("corpo", "").find("client_secret=segredo-servico"), std::string::npos) << pedido;
  // Looks in the log for token prefixes, the authorization code, the ticket (the last part of its
  // path) and the account's key.
  for (const std::string& segredo : std::vector<std::string>{"1//", "ya29.", k.codigo, caminho.substr(caminho.rfind('/') + 1), chaveA})
    EXPECT_EQ(n.log().find(segredo), std::string::npos) << segredo;
}

TEST_F(GagendaGoogle, RecusaNoGoogleNaoLigaNada) {
  g.config({{"negar", true}});
  // The browser gets an ordinary page with 200 even when consent was denied, so the outcome is
  // read from its text and from the state.
  auto v = ligar("pr1", chaveA);
  EXPECT_EQ(v.status, 200);
  EXPECT_NE(v.texto.find("não deu o acesso"), std::string::npos);
  EXPECT_EQ(estado()["profs"].contains("pr1"), false);
  EXPECT_EQ(g.calendarios(), json::object());
}

// Three passes over one calendar: the first writes everything, the second sends nothing, the third
// sends just the differences.
TEST_F(GagendaGoogle, PassadaEscreveComOsIdsDaListaPoupaORepetidoEGuardaAVersao) {
  ASSERT_EQ(ligar("pr1", chaveA).status, 200);
  std::string cal = calDe(estado(), "pr1", chaveA);
  json lista = itens(3, "Canal · Ana (Tavik)");
  auto r = passada(lista);
  ASSERT_EQ(r.status, 200) << r.texto;
  EXPECT_EQ(r.corpo["faltam"], 0);
  EXPECT_EQ(r.corpo["erro"], "");
  // The pass returns the same sealed calendar id as the state, so the caller can keep it without
  // another request.
  EXPECT_EQ(r.corpo["calC"], estado()["profs"]["pr1"]["calC"]);
  auto evs = eventos(cal);
  ASSERT_EQ(evs.size(), 3u);
  // The event's id is the item's own id, which is how later passes find it again. Item 1 falls on
  // March 2, and its 09:00 is sent with seconds and the zone's name.
  const json& ev = evs.at("k0001teste");
  EXPECT_EQ(ev["summary"], "Canal · Ana (Tavik)");
  EXPECT_EQ(ev["start"], (json{{"dateTime", "2031-03-02T09:00:00"}, {"timeZone", "America/Sao_Paulo"}}));
  EXPECT_EQ(ev["end"]["dateTime"], "2031-03-02T09:45:00");
  EXPECT_EQ(ev["extendedProperties"]["private"]["tavik"], "1");

  std::vector<gaSrvItem> como;
  for (const auto& x : lista) como.push_back({x["id"], x["tipo"], x["ini"], x["fim"], x.value("txt", "")});
  // The stored version is computed from the zone, the first day and the items. The program can do
  // the same sum over its own list to see whether the service is up to date.
  EXPECT_EQ(estado()["profs"]["pr1"]["ver"], gaVerServico("America/Sao_Paulo", "2031-02-28", como));

  // the same list again: nothing goes to Google
  g.esquecerPedidos();
  ASSERT_EQ(passada(lista).status, 200);
  // Only calendar addresses are checked, so a request for a new access token would not fail the
  // test.
  for (const auto& pedido : g.pedidos())
    EXPECT_FALSE(pedido.value("caminho", "").starts_with("/calendar/")) << pedido;
  // a changed title and an item gone: one update, one deletion; without a title the default
  lista[0].erase("txt");
  // Removes the item at index 2, k0002teste, while item 0 stays but loses its title and falls back
  // to the default text.
  lista.erase(2);
  ASSERT_EQ(passada(lista).corpo["faltam"], 0);
  evs = eventos(cal);
  EXPECT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs.at("k0000teste")["summary"], "Ocupado (Tavik)");
  EXPECT_FALSE(evs.contains("k0002teste"));
}

// Goes through the refusals first, then turns sync on, after which the same pass is judged by the
// account's journal as well.
TEST_F(GagendaGoogle, PassadaConfereChaveEDiario) {
  ASSERT_EQ(ligar("pr1", chaveA).status, 200);
  // another key than the one signed in; a professional the service does not hold
  EXPECT_EQ(passada(itens(1), chaveB).status, 403);
  EXPECT_EQ(pedir("POST", "/api/gagenda/passada", titular,
                  {{"prof", "pr9"}, {"chave", chaveA}, {"seq", 0}, {"diario", ""}, {"fuso", "America/Sao_Paulo"},
                   {"de", "2031-02-28"}, {"itens", json::array()}})
                .status,
            404);
  for (json ruim : {json::array(), json(nullptr), json{{"prof", "pr1"}}})
    EXPECT_EQ(pedir("POST", "/api/gagenda/passada", titular, ruim).status, 400) << ruim;
  // A space in place of the T between date and time is enough for the whole list to be refused.
  json torto = itens(1);
  torto[0]["ini"] = "2031-03-01 09:00";
  EXPECT_EQ(passada(torto).status, 400);
  // another account named in X-Tavik-Conta
  EXPECT_EQ(passada(itens(1), chaveA, 0, "", {{"X-Tavik-Conta", "outra"}}).status, 409);

  // the account turns sync on, once its key file is in the cloud: its journal now decides
  const httplib::Headers prova = {{"X-Tavik-Prova", std::string(64, 'a')}};
  // Sent directly because pedir has no PUT. The key file has to come first, as it fixes the proof
  // that turning sync on and the later passes must present.
  auto chaves = n.cliente().Put("/api/nuvem/chaves",
                                {{"Authorization", "Bearer " + titular}, {"X-Tavik-Computador", "computador-de-teste-0001"},
                                 {"X-Tavik-Nome", "Sala"}, {"X-Tavik-Prova", std::string(64, 'a')}},
                                R"({"formato":"tavik-nuvem-chaves"})", "application/json");
  ASSERT_TRUE(chaves && chaves->status == 200);
  auto s = pedir("POST", "/api/sinc/ligar", titular, json::object(), prova);
  ASSERT_EQ(s.status, 200) << s.texto;
  std::string diario = s.corpo["diario"];
  // This pass has the right proof but still the empty journal id that was accepted before sync was
  // on: 409. The next has the right journal id and no proof: 403.
  EXPECT_EQ(passada(itens(1), chaveA, 0, "", prova).status, 409);
  EXPECT_EQ(passada(itens(1), chaveA, 0, diario).status, 403) << "sem a prova";
  // Accepted with the journal's id, its current number and the proof together.
  auto certo = passada(itens(1), chaveA, s.corpo["seq"].get<long long>(), diario, prova);
  EXPECT_EQ(certo.status, 200) << certo.texto;
}

TEST_F(GagendaGoogle, DuzentasOperacoesPorVezEGuardaContraApagarEmMassa) {
  ASSERT_EQ(ligar("pr1", chaveA).status, 200);
  std::string cal = calDe(estado(), "pr1", chaveA);
  auto r = passada(itens(205));
  ASSERT_EQ(r.status, 200);
  // One pass makes at most 200 changes: 205 new events leave 5 for the next.
  EXPECT_EQ(r.corpo["faltam"], 5);
  // The version stays empty while something is left, so a half-written calendar is not taken for
  // an up-to-date one.
  EXPECT_EQ(estado()["profs"]["pr1"]["ver"], "") << "só com tudo feito";
  EXPECT_EQ(passada(itens(205)).corpo["faltam"], 0);
  EXPECT_EQ(eventos(cal).size(), 205u);

  // most of them gone at once: held back until the account holder allows it
  auto poucos = itens(20);
  // The list asks for 205 - 20 = 185 deletions. They are held back and counted in "bloqueio", not
  // in "faltam", so 0 here does not mean the calendar matches the list.
  ASSERT_EQ(passada(poucos).corpo["faltam"], 0);
  EXPECT_EQ(estado()["profs"]["pr1"]["bloqueio"], 185);
  EXPECT_EQ(eventos(cal).size(), 205u);
  EXPECT_EQ(pedir("POST", "/api/gagenda/pode-tirar", recepcao, {{"prof", "pr1"}, {"chave", chaveA}}).status, 403);
  EXPECT_EQ(pedir("POST", "/api/gagenda/pode-tirar", titular, {{"prof", "pr1"}, {"chave", chaveB}}).status, 403);
  // Allowing it deletes nothing by itself. The next pass with the same list does the 185
  // deletions, under the 200 of one pass, and sets the count back to 0.
  ASSERT_EQ(pedir("POST", "/api/gagenda/pode-tirar", titular, {{"prof", "pr1"}, {"chave", chaveA}}).status, 200);
  EXPECT_EQ(passada(poucos).corpo["faltam"], 0);
  EXPECT_EQ(eventos(cal).size(), 20u);
  EXPECT_EQ(estado()["profs"]["pr1"]["bloqueio"], 0);
}

TEST_F(GagendaGoogle, MesmaContaGoogleReusaOCalendarioEAdotaOsEventos) {
  ASSERT_EQ(ligar("pr1", chaveA).status, 200);
  std::string cal = calDe(estado(), "pr1", chaveA);
  ASSERT_EQ(passada(itens(4)).corpo["faltam"], 0);
  // With "apagar" false the calendar and its four events stay at Google, ready for the sign-ins
  // below.
  ASSERT_EQ(pedir("POST", "/api/gagenda/desligar", titular, {{"prof", "pr1"}, {"apagar", false}, {"chave", chaveA}}).status,
            200);
  EXPECT_EQ(estado()["profs"]["pr1"]["ligado"], false);

  // another Google account named before: a calendar of its own
  ASSERT_EQ(ligar("pr1", chaveB, cal, gaResumo(minusculas("outra@exemplo.com"))).status, 200);
  EXPECT_NE(calDe(estado(), "pr1", chaveB), cal);
  // Deletes the calendar just made, which leaves the first one as the only calendar at the fake.
  ASSERT_EQ(pedir("POST", "/api/gagenda/desligar", titular, {{"prof", "pr1"}, {"apagar", true}, {"chave", chaveB}}).status,
            200);
  EXPECT_EQ(g.calendarios().size(), 1u) << "o calendário novo foi apagado";

  // the same account again: the old calendar, its events adopted rather than doubled
  ASSERT_EQ(ligar("pr1", chaveA, cal, gaResumo(minusculas("Dentista@Exemplo.com"))).status, 200);
  EXPECT_EQ(calDe(estado(), "pr1", chaveA), cal);
  // The old calendar has items 0 to 3. The first three are recognized by id and the fourth is
  // deleted, so 3 events are live and 4 exist in total. Doubled events would raise the second
  // count.
  auto lista = itens(3);
  ASSERT_EQ(passada(lista).corpo["faltam"], 0);
  auto evs = eventos(cal);
  EXPECT_EQ(evs.size(), 3u);
  EXPECT_EQ(g.calendarios()[cal]["eventos"].size(), 4u) << "cada evento uma vez, o quarto apagado";
}

TEST_F(GagendaGoogle, DesligarSoDoTitularEComOGoogleForaFicaParaDepois) {
  // Turning off a professional that was never turned on is a 404.
  EXPECT_EQ(pedir("POST", "/api/gagenda/desligar", titular, {{"prof", "pr1"}, {"apagar", true}, {"chave", ""}}).status,
            404);
  ASSERT_EQ(ligar("pr1", chaveA).status, 200);
  std::string cal = calDe(estado(), "pr1", chaveA);
  EXPECT_EQ(pedir("POST", "/api/gagenda/desligar", recepcao, {{"prof", "pr1"}, {"apagar", true}}).status, 403);
  EXPECT_EQ(pedir("POST", "/api/gagenda/desligar", titular, {{"prof", "pr1"}, {"apagar", true}, {"chave", chaveB}}).status,
            403);
  // Makes the next DELETE on a calendar fail, one time only, so the first attempt meets Google out
  // of reach and the repeat goes through.
  ASSERT_TRUE(g.falhar({{"caminho", "/calendar/v3/calendars/"}, {"status", 503}, {"metodo", "DELETE"}, {"vezes", 1}}));
  EXPECT_EQ(pedir("POST", "/api/gagenda/desligar", titular, {{"prof", "pr1"}, {"apagar", true}, {"chave", chaveA}}).status,
            503);
  // When the deletion fails nothing is given up: the binding stays on and the calendar is still
  // there, so the request can be sent again.
  EXPECT_EQ(estado()["profs"]["pr1"]["ligado"], true);
  EXPECT_TRUE(g.calendarios().contains(cal));
  // sent again (the key may be gone from the binding): now it goes
  EXPECT_EQ(pedir("POST", "/api/gagenda/desligar", titular, {{"prof", "pr1"}, {"apagar", true}, {"chave", ""}}).status,
            200);
  EXPECT_FALSE(g.calendarios().contains(cal));
  // The professional stays in the state as turned off, with no calendar.
  auto e = estado()["profs"]["pr1"];
  EXPECT_EQ(e["ligado"], false);
  EXPECT_EQ(e["calC"], "");
  // The row is kept but its token is empty, which sqlite3 prints as a bare line end.
  EXPECT_EQ(apoio::rodar({"sqlite3", n.dados() + "/nuvem.db", "SELECT token FROM gagenda_profs"}).texto, "\n");
}

// The binding outlives its calendar: the pass that finds it missing makes a new one, and the pass
// after that fills it.
TEST_F(GagendaGoogle, CalendarioApagadoNoGoogleGanhaOutroEAListaVaiDeNovo) {
  ASSERT_EQ(ligar("pr1", chaveA).status, 200);
  const std::string cal = calDe(estado(), "pr1", chaveA);
  ASSERT_EQ(passada(itens(2)).corpo["faltam"], 0);
  // Google says the calendar is no longer there
  ASSERT_TRUE(g.falhar({{"caminho", "/calendar/v3/calendars/" + cal + "/events"}, {"status", 404}, {"vezes", 1}}));
  // Still answers 200 with no error. All three items count as left to do, the two written earlier
  // included, because the new calendar is empty.
  auto r = passada(itens(3));
  ASSERT_EQ(r.status, 200) << r.texto;
  EXPECT_EQ(r.corpo["faltam"], 3);
  EXPECT_EQ(r.corpo["erro"], "");
  // The answer already carries the new calendar's sealed id, and the state must agree with it.
  auto novo = gaAbrirSelo(*gaChaveDe(chaveA), conta, "pr1", "cal", r.corpo["calC"].get<std::string>());
  ASSERT_TRUE(novo);
  EXPECT_NE(*novo, cal);
  EXPECT_EQ(calDe(estado(), "pr1", chaveA), *novo);
  EXPECT_EQ(passada(itens(3)).corpo["faltam"], 0);
  EXPECT_EQ(eventos(*novo).size(), 3u);
}

namespace {
// The busy times are asked for with a named zone and with none, then once more after Google
// refuses for lack of permission.
TEST_F(GagendaGoogle, OcupadosNoFusoDaClinicaSoComAChaveCertaESemEscopo) {
  ASSERT_EQ(ligar("pr1", chaveA).status, 200);
  // One busy stretch in UTC. São Paulo is three hours behind, so 17:00 to 18:30 must come out as
  // 14:00 to 15:30 there.
  g.config({{"ocupados", json::array({{{"start", "2031-03-11T17:00:00Z"}, {"end", "2031-03-11T18:30:00Z"}}})}});
  auto ocupados = [&](const std::string& chave, const std::string& fuso) {
    return pedir("POST", "/api/gagenda/ocupados", titular, {{"prof", "pr1"}, {"chave", chave}, {"fuso", fuso}});
  };
  EXPECT_EQ(ocupados(chaveB, "America/Sao_Paulo").status, 403);
  // A zone name that does not exist is refused, whereas an empty one counts as UTC.
  EXPECT_EQ(ocupados(chaveA, "Lua/Mar_da_Tranquilidade").status, 400);

  struct Caso {
    // meiaNoite is the zone's midnight written in UTC: 03:00 for São Paulo, 00:00 when no zone is
    // given.
    std::string fuso, ini, fim, meiaNoite;
  };
  for (const Caso& c : {Caso{"America/Sao_Paulo", "2031-03-11T14:00", "2031-03-11T15:30", "T03:00:00Z"},
                        Caso{"", "2031-03-11T17:00", "2031-03-11T18:30", "T00:00:00Z"}}) {
    // Clears the fake's record so that the single freeBusy request counted below belongs to this
    // case.
    g.esquecerPedidos();
    auto r = ocupados(chaveA, c.fuso);
    ASSERT_EQ(r.status, 200) << r.texto;
    EXPECT_EQ(r.corpo["ivs"], json::array({json::array({c.ini, c.fim})})) << c.fuso;
    EXPECT_EQ(r.corpo["semEscopo"], false);
    EXPECT_EQ(r.corpo["erro"], "");
    EXPECT_TRUE(lerRFC3339(r.corpo["em"].get<std::string>())) << r.corpo;
    // 60 days from the zone's midnight of today, asked of Google in UTC
    const std::string de = r.corpo["de"], ate = r.corpo["ate"];
    auto pedidos = g.pedidos("/calendar/v3/freeBusy");
    ASSERT_EQ(pedidos.size(), 1u);
    json enviado = json::parse(pedidos[0]["corpo"].get<std::string>());
    // "de" and "ate" are dates in the clinic's zone, so adding the midnight suffix gives the exact
    // instants Google must have been asked for.
    EXPECT_EQ(enviado["timeMin"], de + c.meiaNoite) << c.fuso;
    EXPECT_EQ(enviado["timeMax"], ate + c.meiaNoite) << c.fuso;
    EXPECT_EQ(*lerRFC3339(ate + c.meiaNoite) - *lerRFC3339(de + c.meiaNoite), std::chrono::days(60));
  }

  // The missing permission is not treated as a failure: the status is 200 with "semEscopo" set,
  // and "ivs" is left out so that it cannot be read as "no busy times".
  ASSERT_TRUE(g.recusar("/calendar/v3/freeBusy", 403, "insufficientPermissions", "Insufficient Permission"));
  auto sem = ocupados(chaveA, "America/Sao_Paulo");
  ASSERT_EQ(sem.status, 200) << sem.texto;
  EXPECT_EQ(sem.corpo["semEscopo"], true);
  EXPECT_FALSE(sem.corpo.contains("ivs"));
}
}  // namespace
