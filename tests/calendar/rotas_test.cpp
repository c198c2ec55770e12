// The calendar routes on the program's router, with the real data store and the Google fake: the
// sign-in from "/gagenda/ligar" through Google's consent to "/gagenda/volta", the return's
// refusals, re-binding, disconnecting, the event-text option and the role checks.
#include <gtest/gtest.h>

#include <thread>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_config.hpp"
#include "calendar/gagenda_google.hpp"
#include "calendar/gagenda_regras.hpp"
#include "calendar/gagenda_rotas.hpp"
#include "calendar/gagenda_tarefa.hpp"
#include "plataforma/abrir.hpp"
#include "tests/apoio/google.hpp"
#include "tests/calendar/apoio_rotas.hpp"
#include "tests/data/apoio_dados.hpp"

namespace {
using nlohmann::json;
using namespace std::chrono_literals;

// Drives the calendar routes in-process, with a Google fake on the other side and a temporary data
// folder below. A sign-in has two halves: ligar starts it and gets the return address from the
// fake's consent, and voltar feeds that address to the return route; entrar does both. Results are
// read back from the two places a binding is written, gagenda.json through arquivo and the
// "config" collection through naConfig. The browser opener, the clock, the log and the pending
// sign-ins outlive a single test, so SetUp and TearDown set and reset them.
struct RotasGagenda : apoio::PastaDeDados {
  apoio::Google g;
  Roteador rot;
  // Addresses the routes tried to open, in order; no browser is started.
  std::vector<std::string> abertos;

  // The base class goes first because pasta is used right after it. The log is opened inside that
  // folder so that tests can read it, and the fake is told the program's own return address before
  // any sign-in starts.
  void SetUp() override {
    apoio::PastaDeDados::SetUp();
    ambiente.definir("XDG_CONFIG_HOME", pasta + "/config");
    ASSERT_TRUE(logAbrir(caminho("tavik.log")));
    ASSERT_TRUE(g.iniciar());
    g.config({{"redirectUri", gaRedirecao()}});
    gagendaRotas(rot);
    gaAbrirEndereco = [this](const std::string& u) -> Resultado<void> {
      abertos.push_back(u);
      return {};
    };
    gaEsquecerPedidos();
    gaEsquecerAcessos();
  }
  // An empty function gives the clock back to real time, which matters after tests that froze it.
  // The log is closed before the base class finishes, since its file is in the data folder.
  void TearDown() override {
    gaAbrirEndereco = abrirURL;
    gaEsquecerPedidos();
    relogio::definir({});
    logFechar();
    apoio::PastaDeDados::TearDown();
  }

  // Without papel the request counts as made on this computer; any value, even an empty one, makes
  // it a station's.
  Resposta chamar(const std::string& metodo, const std::string& alvo, const std::string& corpo = "",
                  std::optional<std::string> papel = std::nullopt) {
    return apoio::chamarRota(rot, metodo, alvo, corpo, std::move(papel));
  }
  // Parsing does not throw on a body that is not JSON; it gives a discarded value, which then
  // fails the comparison in the test.
  json corpoJSON(const Resposta& r) { return json::parse(r.body, nullptr, false); }

  std::string ligar(const std::string& prof) { return apoio::consentirNoGoogle(rot, g, prof); }
  // Drops scheme, host and port, because the router is called with path and query only. A bare
  // path passes unchanged, as the match is then at position 0.
  Resposta voltar(const std::string& local) { return chamar("GET", local.substr(local.find("/gagenda/volta"))); }
  Resposta entrar(const std::string& prof) { return voltar(ligar(prof)); }
  // Takes the text between the first <p> and </p>, skipping the 3 characters of the opening tag; a
  // page without a paragraph gives an empty string.
  std::string pagina(const Resposta& r) {
    auto i = r.body.find("<p>"), f = r.body.find("</p>");
    return i == std::string::npos ? "" : r.body.substr(i + 3, f - i - 3);
  }
  // A missing file reads as null, so "nothing stored" can be told from an empty object.
  json arquivo() { return existe("gagenda.json") ? json::parse(ler("gagenda.json")) : json(); }
  // The store's lock is held from loading until the entry is parsed. Entries are kept as JSON
  // text, and a missing one gives null.
  json naConfig() {
    std::lock_guard t(banco().trava);
    EXPECT_TRUE(bancoCarregar(banco()));
    auto& c = banco().colecoes["config"];
    auto it = c.find("gagenda");
    return it == c.end() ? json() : json::parse(it->second);
  }
};

const std::string pronto = "Pronto: o Google Agenda está ligado ao Tavik. Pode fechar esta aba e voltar ao Tavik.";
// One text serves unknown, used and expired states alike, so the page does not tell which of them
// it was.
const std::string semPedido =
    "O login do Google demorou demais ou já foi usado. Nada foi ligado: ligue de novo pelo Tavik.";

TEST_F(RotasGagenda, EntradaCompletaGuardaOAcessoSelado) {
  auto l = chamar("POST", "/gagenda/ligar", R"({"prof": "p1"})");
  ASSERT_EQ(l.status, 200) << l.body;
  std::string url = corpoJSON(l)["url"];
  ASSERT_EQ(abertos, std::vector<std::string>{url}) << "o endereço abre no navegador";
  std::vector<std::string> nomes;
  httplib::Params ps;
  // Params is ordered by key, so nomes comes out sorted however the address was written. Comparing
  // the whole list catches a missing, an extra and a repeated parameter.
  httplib::detail::parse_query_text(url.substr(url.find('?') + 1), ps);
  for (auto& [k, v] : ps) nomes.push_back(k);
  EXPECT_TRUE(url.starts_with(gaURLAuth() + "?access_type=offline&client_id=")) << url;
  EXPECT_EQ(nomes, (std::vector<std::string>{"access_type", "client_id", "code_challenge", "code_challenge_method",
                                             "prompt", "redirect_uri", "response_type", "scope", "state"}));
  EXPECT_EQ(ps.find("state")->second.size(), 43u);
  EXPECT_EQ(ps.find("scope")->second, gaEscopos());

  auto k = g.consentir(url.substr(url.find('?') + 1));
  ASSERT_EQ(k.status, 302);
  auto v = voltar(k.local);
  EXPECT_EQ(v.status, 200);
  EXPECT_EQ(pagina(v), pronto);
  EXPECT_EQ(v.get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(v.get_header_value("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");
  EXPECT_EQ(v.get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(v.get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_NE(v.body.find("<html lang=\"pt-BR\">"), std::string::npos);

  json f = arquivo();
  EXPECT_TRUE(f["profs"]["p1"]["tokenCif"].get<std::string>().starts_with("dpapi:"));
  EXPECT_EQ(f["profs"]["p1"]["email"], "dentista@exemplo.com");
  EXPECT_EQ(f["profs"]["p1"]["ocup"], true);
  json e = naConfig()["porProf"]["p1"];
  EXPECT_EQ(e["comp"], gaComputador());
  EXPECT_TRUE(e.contains("nome") && e.contains("desde"));
  // The shared config holds gaResumo of the address, while the e-mail itself is expected in
  // gagenda.json.
  EXPECT_EQ(e["gconta"], gaResumo("dentista@exemplo.com"));
  // refresh tokens begin with "1//", access tokens with "ya29.": none in clear here
  EXPECT_EQ(apoio::rodar({"grep", "-r", "-l", "-e", "1//", "-e", "ya29\\.", pasta}).texto, "");
  auto est = corpoJSON(chamar("GET", "/gagenda/estado"));
  EXPECT_EQ(est["profs"]["p1"]["ligado"], true);
  EXPECT_EQ(est["profs"]["p1"]["email"], "dentista@exemplo.com");
  EXPECT_EQ(est["comp"], gaComputador());

  // the same state once more
  auto de_novo = voltar(k.local);
  // The first return used up the state, so repeating it is refused even though the sign-in had
  // succeeded.
  EXPECT_EQ(de_novo.status, 400);
  EXPECT_EQ(pagina(de_novo), semPedido);
}

TEST_F(RotasGagenda, RecusasDaVolta) {
  const auto t0 = relogio::agoraSistema();
  struct Caso {
    const char* nome;
    // Runs inside the loop and not while the table is built, because it moves the clock,
    // reconfigures the fake or publishes another state. The rows therefore depend on their order:
    // the one that changes the account stays last, as nothing puts the old state back.
    std::function<std::string()> preparar;  // the return address to use
    int status;
    std::string texto;
    bool trocouCodigo;  // the code went to Google
  } casos[] = {
      {"estado desconhecido", [] { return std::string("/gagenda/volta?state=nao-existe&code=x"); }, 400, semPedido,
       false},
      {"error junto com code", [&] { return ligar("p1") + "&error=access_denied"; }, 200,
       "O Google Agenda não foi ligado (o login do Google foi cancelado). Pode fechar esta aba.", false},
      {"10 min e 1 s depois",
       [&] {
         // The sign-in begins at t0 and its return arrives at t0 + 601 s, one second past the ten
         // minutes a pending entry lasts. Freezing the clock keeps the running time of the test
         // out of the sum.
         relogio::definir([t0] { return t0; });
         std::string l = ligar("p1");
         relogio::definir([t0] { return t0 + 10min + 1s; });
         return l;
       },
       400, semPedido, false},
      {"caixa do calendário desmarcada",
       [&] {
         // Ends the frozen time left by the row before. This sign-in is then granted the free/busy
         // scope but not the calendar one, which is found out only after the code exchange, hence
         // the true in trocouCodigo.
         relogio::definir({});
         g.config({{"escopos", "openid email https://www.googleapis.com/auth/calendar.freebusy"}});
         return ligar("p1");
       },
       200,
       "Faltou marcar a caixa do Google Agenda na tela do Google (a que fala em criar agendas e ver, criar, alterar e "
       "excluir eventos nelas). Nada foi ligado: volte ao Tavik, clique em Ligar com o Google de novo e marque essa "
       "caixa.",
       true},
      {"a conta mudou durante o login",
       [&] {
         // The sign-in starts under the old folder and the state changes before the return, so the
         // mismatch is noticed before the code is sent to Google.
         std::string l = ligar("p1");
         PcEstado e;
         e.modo = 1;
         e.base = e.pasta = e.perfil = pasta + "/outra";
         pcPublicar(e);
         return l;
       },
       409, "A conta do Tavik mudou durante o login do Google. Nada foi ligado: ligue de novo.", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string local = c.preparar();
    // Cleared after preparar, so that the "/token" count below covers the return alone.
    g.esquecerPedidos();
    auto r = voltar(local);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(pagina(r), c.texto);
    EXPECT_EQ(g.pedidos("/token").size(), c.trocouCodigo ? 1u : 0u);
    EXPECT_FALSE(existe("gagenda.json")) << "nada foi guardado";
    // the entry is gone whatever happened: the same return once more is refused
    if (local.find("nao-existe") == std::string::npos) EXPECT_EQ(pagina(voltar(local)), semPedido);
  }
  EXPECT_TRUE(naConfig().is_null());
}

TEST_F(RotasGagenda, PastaQueMudaDuranteATrocaNaoGuardaNada) {
  // Google holds the code exchange until the folder changed and came back
  g.config({{"segurarToken", true}});
  std::string local = ligar("p1");
  std::optional<Resposta> r;
  // The return needs its own thread because it stays blocked while the fake holds the exchange,
  // and the test has to act in the meantime.
  std::jthread volta([&] { r = voltar(local); });
  // Waiting for the request to reach the fake guarantees that the folder change falls in the
  // middle of the exchange, after the check made at the start of the return.
  ASSERT_TRUE(apoio::esperar([&] { return g.pedidos("/token").size() == 1; }, 20s));
  // The folder passed is the one already in use, so comparing paths before and after would show no
  // difference; the change itself has to be noticed for the 409 to come out.
  gaAoTrocarPasta(pasta, false);
  g.config({{"segurarToken", false}});
  // The thread writes r, so it must have ended before r is read.
  volta.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(pagina(*r), "A conta do Tavik mudou durante o login do Google. Nada foi ligado: ligue de novo.");
  EXPECT_FALSE(existe("gagenda.json"));
  EXPECT_TRUE(naConfig().is_null());
}

TEST_F(RotasGagenda, ReligarComAMesmaContaOuOutra) {
  ASSERT_EQ(pagina(entrar("p1")), pronto);
  ASSERT_TRUE(gaMudar(pasta, [](gaConfig& c) {
    c.profs["p1"].cal = "c1";
    c.profs["p1"].enviados["a1"] = {"h", "2031-01-01"};
    c.profs["p1"].detalhe = "proc";
    return true;
  }));
  // The calendar is noted in the config entry too, so the later check that another e-mail removes
  // it has something to remove.
  gaAnotarCalNaConfig("p1", "c1");
  // same e-mail: calendar, sent events and the text option stay
  ASSERT_EQ(pagina(entrar("p1")), pronto);
  json b = arquivo()["profs"]["p1"];
  EXPECT_EQ(b["cal"], "c1");
  EXPECT_EQ(b["enviados"].size(), 1u);
  EXPECT_EQ(b["detalhe"], "proc");
  // another e-mail: a binding from nothing, and the config entry loses the calendar
  g.config({{"email", "bia@exemplo.com"}});
  ASSERT_EQ(pagina(entrar("p1")), pronto);
  b = arquivo()["profs"]["p1"];
  EXPECT_FALSE(b.contains("cal") || b.contains("enviados") || b.contains("detalhe")) << b;
  EXPECT_FALSE(naConfig()["porProf"]["p1"].contains("cal"));
  // a new sign-in while the old binding is being removed: the old calendar goes to "restos"
  ASSERT_TRUE(gaMudar(pasta, [](gaConfig& c) {
    // The other e-mail's binding began without a calendar, so it gets one here; otherwise there
    // would be nothing to move to "restos".
    c.profs["p1"].cal = "c2";
    return true;
  }));
  ASSERT_EQ(chamar("POST", "/gagenda/desligar", R"({"prof": "p1", "apagar": true})").status, 200);
  // Disconnecting with "apagar" only marks a working binding: it is still in the file when the
  // next sign-in arrives, which is the overlap this part needs.
  ASSERT_EQ(arquivo()["profs"]["p1"]["apagar"], true);
  // The e-mail is the same as in the binding being removed, yet its calendar is not kept, unlike
  // in the first case: the "apagar" mark outweighs the matching account.
  ASSERT_EQ(pagina(entrar("p1")), pronto);
  json f = arquivo();
  ASSERT_EQ(f["restos"].size(), 1u);
  EXPECT_EQ(f["restos"][0]["cal"], "c2");
  EXPECT_EQ(f["restos"][0]["prof"], "p1");
  // The leftover carries its own sealed token beside the calendar, apart from the one the new
  // binding of p1 has just received.
  EXPECT_TRUE(f["restos"][0]["tokenCif"].get<std::string>().starts_with("dpapi:"));
  EXPECT_FALSE(f["profs"]["p1"].contains("cal")) << "o calendário que sai não é tomado";
  EXPECT_FALSE(f["profs"]["p1"].contains("apagar"));
}

TEST_F(RotasGagenda, Desligar) {
  // Makes a fresh binding with a calendar and a nonzero bloqueio, so that the checks can see them
  // go; erro picks between a working binding and one that needs a new sign-in. A failed ASSERT in
  // here leaves only the lambda, not the test.
  auto ligado = [&](const std::string& erro) {
    ASSERT_EQ(pagina(entrar("p1")), pronto);
    ASSERT_TRUE(gaMudar(pasta, [&](gaConfig& c) {
      c.profs["p1"].cal = "c1";
      c.profs["p1"].erro = erro;
      c.profs["p1"].bloqueio = 4;
      return true;
    }));
    gaAnotarCalNaConfig("p1", "c1");
  };
  // a working binding with "apagar": marked, and its config entry goes
  ligado("");
  ASSERT_EQ(corpoJSON(chamar("POST", "/gagenda/desligar", R"({"prof": "p1", "apagar": true})")), (json{{"ok", true}}));
  json b = arquivo()["profs"]["p1"];
  EXPECT_EQ(b["apagar"], true);
  EXPECT_FALSE(b.contains("bloqueio"));
  EXPECT_FALSE(naConfig()["porProf"].contains("p1"));
  // one that Google no longer accepts goes at once; the config entry keeps "cal" and "gconta"
  ASSERT_EQ(chamar("POST", "/gagenda/desligar", R"({"prof": "p1"})").status, 200);
  // The call above had to clear the marked binding first: a sign-in over one still marked "apagar"
  // would move its calendar to "restos", and the file could not disappear below.
  ligado("religar");
  ASSERT_EQ(chamar("POST", "/gagenda/desligar", R"({"prof": "p1", "apagar": true})").status, 200);
  // With no binding and no leftovers the whole file goes, not just the entry of p1.
  EXPECT_FALSE(existe("gagenda.json"));
  EXPECT_EQ(naConfig()["porProf"]["p1"], (json{{"cal", "c1"}, {"gconta", gaResumo("dentista@exemplo.com")}}));
  // an unknown professional
  EXPECT_EQ(corpoJSON(chamar("POST", "/gagenda/desligar", R"({"prof": "nao.existe x"})")), (json{{"ok", true}}));
}

TEST_F(RotasGagenda, OpcoesEPodeTirar) {
  ASSERT_EQ(pagina(entrar("p1")), pronto);
  // The rows separate the reasons: showing the patient's name needs "ciente", an unknown option
  // fails even with it, and a valid choice for an unbound professional gives 409. Going back to
  // the empty option needs no confirmation.
  struct Caso {
    json corpo;
    int status;
    std::string erro;
  } casos[] = {
      {{{"prof", "p1"}, {"detalhe", "nome"}, {"ciente", false}}, 400,
       "Confirme o aviso sobre a LGPD para mostrar dados do paciente no Google."},
      {{{"prof", "p1"}, {"detalhe", "tudo"}, {"ciente", true}}, 400, "opção inválida"},
      {{{"prof", "p9"}, {"detalhe", ""}}, 409, "Este profissional não está ligado ao Google Agenda neste computador."},
      {{{"prof", "p1"}, {"detalhe", "proc"}, {"ciente", true}}, 200, ""},
      {{{"prof", "p1"}, {"detalhe", ""}}, 200, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo.dump());
    auto r = chamar("POST", "/gagenda/opcoes", c.corpo.dump());
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) EXPECT_EQ(corpoJSON(r)["erro"], c.erro);
    // Read with a default because an empty option may be left out of the file.
    if (c.status == 200)
      EXPECT_EQ(arquivo()["profs"]["p1"].value("detalhe", ""), c.corpo["detalhe"].get<std::string>());
  }
  // No member name is registered in this folder, so the author falls back to "titular", here and
  // in the log line.
  EXPECT_EQ(arquivo()["profs"]["p1"]["detalhePor"], "titular");
  EXPECT_NE(ler("tavik.log").find("google agenda: o que aparece no evento mudou para \"proc\" (por titular)"),
            std::string::npos);
  // nothing held back: nothing changes
  std::string antes = ler("gagenda.json");
  EXPECT_EQ(corpoJSON(chamar("POST", "/gagenda/pode-tirar", R"({"prof": "p1"})")), (json{{"ok", true}}));
  // The text of the file is compared, not its parsed content, so even a rewrite that changed the
  // formatting would show.
  EXPECT_EQ(ler("gagenda.json"), antes);
  ASSERT_TRUE(gaMudar(pasta, [](gaConfig& c) {
    // A nonzero bloqueio is what makes the next call count: the same request that changed nothing
    // before now writes podeTirar.
    c.profs["p1"].bloqueio = 3;
    return true;
  }));
  ASSERT_EQ(chamar("POST", "/gagenda/pode-tirar", R"({"prof": "p1"})").status, 200);
  EXPECT_EQ(arquivo()["profs"]["p1"]["podeTirar"], true);
}

TEST_F(RotasGagenda, PapeisEEntradasRecusadas) {
  ASSERT_EQ(pagina(entrar("p1")), pronto);
  for (const char* rota : {"/gagenda/ligar", "/gagenda/desligar", "/gagenda/opcoes", "/gagenda/pode-tirar"}) {
    SCOPED_TRACE(rota);
    auto r = chamar("POST", rota, R"({"prof": "p1"})", "dentista");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(corpoJSON(r)["codigo"], "so-titular");
  }
  // "titular" passes the role check even from a station, but the sign-in itself is refused with
  // "na-base": having the right role is not enough for this route.
  auto est = chamar("POST", "/gagenda/ligar", R"({"prof": "p1"})", "titular");
  EXPECT_EQ(est.status, 409);
  EXPECT_EQ(corpoJSON(est)["codigo"], "na-base");
  // An empty papel may still read the state. It learns that p1 is connected, but the e-mail comes
  // back blank.
  json rec = corpoJSON(chamar("GET", "/gagenda/estado", "", ""));
  EXPECT_EQ(rec["estacao"], true);
  EXPECT_EQ(rec["profs"]["p1"]["email"], "") << "a recepção não vê o e-mail";
  EXPECT_EQ(rec["profs"]["p1"]["ligado"], true);

  // The names fail for length (41 letters), for a dot, for a space and for being empty; each is
  // stopped with 400 before a sign-in begins.
  for (const std::string& prof : {std::string(41, 'a'), std::string("dr.ana"), std::string("dr ana"), std::string()}) {
    SCOPED_TRACE(prof);
    auto r = chamar("POST", "/gagenda/ligar", json{{"prof", prof}}.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(corpoJSON(r)["erro"], "profissional inválido");
  }
  // starting a sign-in drops the expired ones, of any professional
  const auto t0 = relogio::agoraSistema();
  relogio::definir([t0] { return t0; });
  ASSERT_EQ(chamar("POST", "/gagenda/ligar", R"({"prof": "p2"})").status, 200);
  // The entry of p2 is now 11 minutes old, past the ten-minute limit, so starting p3 removes it
  // although it belongs to someone else. The entry of p1 was used up by its return, which leaves
  // exactly one.
  relogio::definir([t0] { return t0 + 11min; });
  ASSERT_EQ(chamar("POST", "/gagenda/ligar", R"({"prof": "p3"})").status, 200);
  {
    std::lock_guard t(gaPedidosTrava);
    ASSERT_EQ(gaPedidos.size(), 1u);
    EXPECT_EQ(gaPedidos.begin()->second.prof, "p3");
  }
  // Changed after the routes were registered, yet the next requests already answer as unavailable,
  // so the setting is looked up per request and not fixed at start.
  g.ambiente.definir("TAVIK_GOOGLE_ID", "");
  auto ind = chamar("POST", "/gagenda/ligar", R"({"prof": "p1"})");
  EXPECT_EQ(ind.status, 409);
  EXPECT_EQ(corpoJSON(ind)["codigo"], "indisponivel");
  EXPECT_EQ(corpoJSON(chamar("GET", "/gagenda/estado"))["disponivel"], false);
}

TEST_F(RotasGagenda, AbrirPaginasDeFora) {
  // Opening a page is an action, so GET is refused even for a page name in the address;
  // "/gagenda/ocupados/agora" below follows the same rule.
  EXPECT_EQ(chamar("GET", "/gagenda/abrir?pagina=calendly").status, 405);
  auto r = chamar("POST", "/gagenda/abrir?pagina=outra");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(corpoJSON(r)["erro"], "página desconhecida");
  EXPECT_EQ(corpoJSON(chamar("POST", "/gagenda/abrir?pagina=syncselect")), (json{{"ok", true}}));
  // Exactly one address in the list also proves that the two refused calls before it opened
  // nothing.
  EXPECT_EQ(abertos, std::vector<std::string>{"https://calendar.google.com/calendar/syncselect"});
  EXPECT_EQ(chamar("GET", "/gagenda/ocupados/agora").status, 405);
  EXPECT_EQ(corpoJSON(chamar("POST", "/gagenda/ocupados/agora")), (json{{"ok", true}}));
}

}  // namespace
