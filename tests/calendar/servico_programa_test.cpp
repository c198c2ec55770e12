// Service mode end to end: the real tavik signed in to the real tavik-nuvem, whose calendar
// service signs in to the Google fake. The page's steps (a new key as "chaveNova", then
// "/gagenda/srv/ligar") are taken over HTTP; the address the program opens (an xdg-open stand-in
// records it) is followed through the service to the fake's consent and back; the next push pass
// promotes the binding (woken by the panel's read of the service's state) and the service writes
// the agenda with the ids local mode would use.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/texto.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_desejado.hpp"
#include "calendar/gagenda_servico_chave.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/google.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
using nlohmann::json;
using namespace std::chrono_literals;

const std::string chave = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

struct ServicoPrograma : testing::Test {
  apoio::Google g;
  apoio::Nuvem n;
  apoio::Tavik t;
  std::string conta, aberto;

  httplib::Client cliente() {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    c.set_default_headers({{"X-Tavik", t.segredo()}});
    return c;
  }
  void mudar(const json& mudancas) {
    auto r = cliente().Post("/dados/mudar", json{{"mudancas", mudancas}}.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "sem resposta");
  }
  json gagenda() {
    auto r = cliente().Get("/dados");
    if (!r || r->status != 200) return json();
    json d = json::parse(r->body, nullptr, false);
    return d["dados"]["config"]["gagenda"];
  }
  std::map<std::string, json> eventos(const std::string& cal) {
    std::map<std::string, json> r;
    const json todos = g.calendarios();
    if (!todos.contains(cal)) return r;
    for (const auto& ev : todos[cal]["eventos"])
      if (ev.value("status", "") != "cancelled") r[ev["id"].get<std::string>()] = ev;
    return r;
  }
  // "gagenda.json" of the account's folder; an empty object when it is gone (nothing left in it)
  json arquivo() {
    for (const auto& e : std::filesystem::directory_iterator(t.base() + "/Contas"))
      if (e.path().filename() != "(sem conta)") {
        std::string f = e.path().string() + "/gagenda.json";
        return std::filesystem::exists(f) ? json::parse(apoio::lerTudo(f), nullptr, false) : json::object();
      }
    return json();
  }
  // The browser: the ticket's address, Google's consent and the service's return.
  void seguir(const std::string& url) {
    httplib::Client nv = n.cliente();
    auto ir = nv.Get(url.substr(n.url().size()));
    ASSERT_TRUE(ir && ir->status == 302);
    std::string google = ir->get_header_value("Location");
    auto k = g.consentir(google.substr(google.find('?') + 1));
    ASSERT_EQ(k.status, 302);
    auto v = nv.Get(k.local.substr(n.url().size()));
    ASSERT_TRUE(v && v->status == 200) << (v ? v->body : "");
  }
  json equipe() { return {{"k", "config"}, {"id", "equipe"}, {"v", {{"id", "equipe"}, {"lista", {{{"id", "pr1"}, {"nome", "Ana"}}}}}}}; }
  static json appt(const std::string& data, const std::string& hora) {
    return {{"date", data}, {"time", hora}, {"prof", "pr1"}, {"dur", "45"}, {"status", "agendado"}, {"proc", "Canal"}};
  }

  void SetUp() override {
    ASSERT_TRUE(g.iniciar());  // first: the service and the program take its CA from the environment
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_EQ(n.configurarGagenda({"--google-id", "cliente-teste", "--auth-url", g.url() + "/o/oauth2/v2/auth",
                                   "--token-url", g.url() + "/token", "--api-url", g.url() + "/calendar/v3"},
                                  "segredo-do-cliente"),
              "cliente Google guardado");
    ASSERT_TRUE(n.iniciar());
    g.config({{"redirectUri", n.url() + "/api/gagenda/volta"}});

    t.local = apoio::pastaTemporaria("tavik-gagenda-srv");
    std::string bin = t.local + "/bin";
    aberto = t.local + "/aberto.txt";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << aberto << "'\n";
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    ASSERT_TRUE(t.iniciar({{"TAVIK_NUVEM", n.url()},
                           {"PATH", bin + ":" + std::getenv("PATH")},
                           {"XDG_CONFIG_HOME", t.local + "/config"}}))
        << t.log();
    auto r = cliente().Post("/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"senha-da-ana"})",
                            "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "sem resposta");
    ASSERT_TRUE(apoio::esperar([&] { return t.log().find("contas: pasta de dados da conta aberta") != std::string::npos; },
                               30s))
        << t.log();
  }
};

TEST_F(ServicoPrograma, LigarPeloServicoPromoveEEscreveAAgendaComOsIdsDoModoLocal) {
  const std::string amanha = gaDiaLocal(relogio::agoraSistema(), 1), depois = gaDiaLocal(relogio::agoraSistema(), 2);
  // the page: the staff, the agenda and the new key waiting in the binding
  mudar(json::array({equipe(),
                     {{"k", "appts"}, {"id", "a1"}, {"v", appt(amanha, "9:30")}},
                     {{"k", "appts"}, {"id", "a2"}, {"v", appt(depois, "14:00")}},
                     {{"k", "appts"}, {"id", "a3"}, {"v", appt(depois, "16:00")}},
                     {{"k", "config"},
                      {"id", "gagenda"},
                      {"v", {{"id", "gagenda"}, {"fuso", "America/Sao_Paulo"}, {"porProf", {{"pr1", {{"chaveNova", chave}}}}}}}}}));
  // the push pass the change woke asks the service for its state (a new key waits)
  auto estadoDepoisDe = [&](long long ms) {
    for (const auto& x : n.pedidos("/api/gagenda/estado"))
      if (x.value("em", 0LL) > ms) return true;
    return false;
  };
  ASSERT_TRUE(apoio::esperar([&] { return estadoDepoisDe(0); }, 20s));
  const long long antesDoLigar =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto l = cliente().Post("/gagenda/srv/ligar",
                          json{{"prof", "pr1"}, {"chave", chave}, {"profNome", "Ana"}, {"calAnt", ""}, {"gcontaAnt", ""}}.dump(),
                          "application/json");
  ASSERT_TRUE(l);
  ASSERT_EQ(l->status, 200) << l->body;
  std::string url = json::parse(l->body)["url"];
  ASSERT_TRUE(url.starts_with(n.url() + "/api/gagenda/ir/")) << url;
  ASSERT_TRUE(apoio::esperar([&] { return apoio::lerTudo(aberto) == url; }, 20s)) << "o navegador não recebeu o endereço";
  // the service had "seq" 0 and "diario" "" with sync off
  auto pedidos = n.pedidos("/api/gagenda/ligar");
  ASSERT_EQ(pedidos.size(), 1u);
  json enviado = json::parse(pedidos[0]["corpo"].get<std::string>());
  EXPECT_EQ(enviado["seq"], 0);
  EXPECT_EQ(enviado["diario"], "");

  // the push pass the call woke finds the service without the access yet; none is due after it
  ASSERT_TRUE(apoio::esperar([&] { return estadoDepoisDe(antesDoLigar); }, 20s));
  seguir(url);
  EXPECT_FALSE(gagenda()["porProf"]["pr1"].contains("comp"));
  // the panel's next read of the service's state sees the new key there and wakes the push
  auto est0 = cliente().Get("/gagenda/srv/estado");
  ASSERT_TRUE(est0 && est0->status == 200);
  json b;
  ASSERT_TRUE(apoio::esperar(
      [&] {
        b = gagenda()["porProf"]["pr1"];
        return b.is_object() && b.value("comp", "") == "servico" && b.value("calOk", false) && !b.value("cal", "").empty() &&
               b.contains("gconta");
      },
      20s))
      << b << "\n" << t.log();
  EXPECT_EQ(b["nome"], "serviço do Tavik");
  EXPECT_EQ(b["chave"], chave);
  EXPECT_FALSE(b.contains("chaveNova"));
  EXPECT_EQ(b["gconta"], gaResumo(minusculas("dentista@exemplo.com")));
  const std::string cal = b["cal"];

  std::map<std::string, json> evs;
  ASSERT_TRUE(apoio::esperar([&] { return (evs = eventos(cal)).size() == 3; }, 40s)) << g.calendarios() << t.log();
  for (const char* a : {"a1", "a2", "a3"}) EXPECT_TRUE(evs.contains(gaIDEvento(conta, "pr1", a))) << a;
  const json& um = evs.at(gaIDEvento(conta, "pr1", "a1"));
  EXPECT_EQ(um["start"]["dateTime"], amanha + "T09:30:00");
  EXPECT_EQ(um["end"]["dateTime"], amanha + "T10:15:00");
  EXPECT_EQ(um["summary"], "Consulta (Tavik)");

  // what the service reports opens with the professional's key
  auto est = cliente().Get("/gagenda/srv/estado");
  ASSERT_TRUE(est && est->status == 200);
  json p = json::parse(est->body)["profs"]["pr1"];
  EXPECT_EQ(*gaAbrirSelo(*gaChaveDe(chave), conta, "pr1", "cal", p["calC"].get<std::string>()), cal);
  EXPECT_EQ(*gaAbrirSelo(*gaChaveDe(chave), conta, "pr1", "email", p["emailC"].get<std::string>()),
            "dentista@exemplo.com");
  EXPECT_EQ(p["ver"].get<std::string>().size(), 24u);
}

TEST_F(ServicoPrograma, DoModoLocalParaOServicoOMesmoCalendarioCadaEventoUmaVez) {
  const std::string amanha = gaDiaLocal(relogio::agoraSistema(), 1);
  mudar(json::array({equipe(), {{"k", "appts"}, {"id", "a1"}, {"v", appt(amanha, "08:00")}},
                     {{"k", "appts"}, {"id", "a2"}, {"v", appt(amanha, "10:00")}}}));
  // this computer signs the professional in and copies the agenda itself
  g.config({{"redirectUri", "http://127.0.0.1:" + std::to_string(t.porta) + "/gagenda/volta"}});
  auto l = cliente().Post("/gagenda/ligar", R"({"prof": "pr1"})", "application/json");
  ASSERT_TRUE(l && l->status == 200) << (l ? l->body : "");
  std::string url = json::parse(l->body)["url"];
  auto k = g.consentir(url.substr(url.find('?') + 1));
  ASSERT_EQ(k.status, 302);
  ASSERT_EQ(apoio::rodar({"curl", "-s", "-o", "/dev/null", k.local}).status, 0);
  json b;
  ASSERT_TRUE(apoio::esperar([&] {
    b = gagenda()["porProf"]["pr1"];
    return b.is_object() && !b.value("cal", "").empty() && eventos(b["cal"]).size() == 2;
  }, 40s)) << b << t.log();
  const std::string cal = b["cal"];
  ASSERT_TRUE(arquivo()["profs"].contains("pr1")) << arquivo();

  // the page: service mode with the binding's calendar and Google account
  json rec = gagenda();
  rec["porProf"]["pr1"]["chaveNova"] = chave;
  rec["fuso"] = "America/Sao_Paulo";
  mudar(json::array({{{"k", "config"}, {"id", "gagenda"}, {"v", rec}}}));
  g.config({{"redirectUri", n.url() + "/api/gagenda/volta"}});
  l = cliente().Post("/gagenda/srv/ligar",
                     json{{"prof", "pr1"}, {"chave", chave}, {"profNome", "Ana"}, {"calAnt", cal},
                          {"gcontaAnt", b["gconta"]}}.dump(),
                     "application/json");
  ASSERT_TRUE(l && l->status == 200) << (l ? l->body : "");
  seguir(json::parse(l->body)["url"]);
  mudar(json::array({{{"k", "appts"}, {"id", "a3"}, {"v", appt(amanha, "15:00")}}}));

  // promoted onto the same calendar; the local binding became a leftover and was forgotten
  // without deleting anything
  ASSERT_TRUE(apoio::esperar([&] {
    b = gagenda()["porProf"]["pr1"];
    json f = arquivo();
    return b.is_object() && b.value("comp", "") == "servico" && b.value("calOk", false) && f.is_object() &&
           f.value("profs", json::object()).empty() && f.value("restos", json::array()).empty() &&
           eventos(cal).size() == 3;
  }, 40s)) << b << arquivo() << g.calendarios() << t.log();
  EXPECT_EQ(b["cal"], cal);
  const json todos = g.calendarios();
  EXPECT_EQ(todos.size(), 1u) << "nenhum calendário novo";
  EXPECT_EQ(todos[cal]["eventos"].size(), 3u) << "cada evento uma vez, nenhum apagado";
  for (const char* a : {"a1", "a2", "a3"}) EXPECT_TRUE(eventos(cal).contains(gaIDEvento(conta, "pr1", a))) << a;
  EXPECT_NE(t.log().find("passou para o serviço do Tavik"), std::string::npos);
}

// Two computers of the account syncing through the service: a list goes only from data that is
// all in the journal, and a computer behind the journal is refused until its next pull.
struct DoisComputadores : ServicoPrograma {
  apoio::Tavik t2;
  const std::string senhaSeguranca = "bicicleta azul na praia";

  static json post(const apoio::Tavik& x, const std::string& caminho, const json& corpo) {
    httplib::Client c = apoio::cliente("127.0.0.1", x.porta);
    c.set_default_headers({{"X-Tavik", x.segredo()}});
    auto r = c.Post(caminho, corpo.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200) << caminho << " " << (r ? r->body : "sem resposta");
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  std::string computador(const apoio::Tavik& x) {
    return aparado(apoio::lerTudo(x.base() + "/Contas/" + conta + "/Nuvem/computador.id"));
  }
  // The lists the service received from that computer, with their status.
  std::vector<int> listasDe(const std::string& comp) {
    std::vector<int> r;
    for (const auto& x : n.pedidos("/api/gagenda/passada"))
      if (x["cabecalhos"].value("X-Tavik-Computador", "") == comp) r.push_back(x.value("status", 0));
    return r;
  }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServicoPrograma::SetUp());
    t2.local = apoio::pastaTemporaria("tavik-gagenda-srv2");
    ASSERT_TRUE(t2.iniciar({{"TAVIK_NUVEM", n.url()}, {"XDG_CONFIG_HOME", t2.local + "/config"}})) << t2.log();
    post(t2, "/conta/entrar", {{"usuario", "ana@exemplo.com"}, {"senha", "senha-da-ana"}});
    ASSERT_TRUE(apoio::esperar([&] { return t2.log().find("contas: pasta de dados da conta aberta") != std::string::npos; }, 30s));
    post(t, "/copias/nuvem/ligar", {{"senha", senhaSeguranca}});
    post(t, "/sinc/ligar", json::object());
    post(t2, "/sinc/ligar", {{"senha", senhaSeguranca}});
  }
};

TEST_F(DoisComputadores, ListaSoDoQueJaEstaNoDiarioEQuemEstaAtrasadoEsperaOProximoPullEOcupadoChegaPelaSinc) {
  const std::string amanha = gaDiaLocal(relogio::agoraSistema(), 1);
  mudar(json::array({equipe(), {{"k", "appts"}, {"id", "a1"}, {"v", appt(amanha, "08:00")}},
                     {{"k", "config"},
                      {"id", "gagenda"},
                      {"v", {{"id", "gagenda"}, {"fuso", "America/Sao_Paulo"}, {"porProf", {{"pr1", {{"chaveNova", chave}}}}}}}}}));
  // refused (409 "sincronizar") while the change above is not in the journal yet
  json l;
  ASSERT_TRUE(apoio::esperar([&] {
    auto r = cliente().Post("/gagenda/srv/ligar",
                            json{{"prof", "pr1"}, {"chave", chave}, {"profNome", "Ana"}, {"calAnt", ""}, {"gcontaAnt", ""}}.dump(),
                            "application/json");
    if (!r || r->status != 200) return false;
    l = json::parse(r->body);
    return true;
  }, 40s)) << t.log();
  seguir(l["url"]);
  ASSERT_TRUE(cliente().Get("/gagenda/srv/estado"));
  std::string cal;
  ASSERT_TRUE(apoio::esperar([&] {
    json b = gagenda()["porProf"]["pr1"];
    if (!b.is_object() || b.value("comp", "") != "servico" || b.value("cal", "").empty()) return false;
    cal = b["cal"];
    return eventos(cal).size() == 1;
  }, 40s)) << t.log();
  const std::string um = computador(t), dois = computador(t2);
  ASSERT_FALSE(um.empty());
  ASSERT_FALSE(dois.empty());

  httplib::Client c2 = apoio::cliente("127.0.0.1", t2.porta);
  c2.set_default_headers({{"X-Tavik", t2.segredo()}});
  // the binding reaches the second computer through its own pull, whenever that comes
  ASSERT_TRUE(apoio::esperar([&] {
    auto r = c2.Get("/dados");
    if (!r || r->status != 200) return false;
    json d = json::parse(r->body, nullptr, false);
    const auto comp = json::json_pointer("/dados/config/gagenda/porProf/pr1/comp");
    return d.is_object() && d.contains(comp) && d[comp] == "servico";
  }, 40s)) << t2.log();

  // the second computer cannot send its change: its list does not go either
  ASSERT_TRUE(n.falhar({{"caminho", "/api/sinc/lote"}, {"status", 503}, {"computador", dois}, {"vezes", 0}}));
  n.esquecerPedidos();
  auto m = c2.Post("/dados/mudar",
                   json{{"mudancas", json::array({{{"k", "appts"}, {"id", "a2"}, {"v", appt(amanha, "11:00")}}})}}.dump(),
                   "application/json");
  ASSERT_TRUE(m && m->status == 200);
  // its push asked the service's state (the binding came through sync), and sent nothing
  ASSERT_TRUE(apoio::esperar([&] {
    for (const auto& x : n.pedidos("/api/gagenda/estado"))
      if (x["cabecalhos"].value("X-Tavik-Computador", "") == dois) return true;
    return false;
  }, 40s)) << t2.log();
  ASSERT_TRUE(apoio::esperar([&] { return !n.pedidos("/api/sinc/lote").empty(); }, 30s));
  EXPECT_TRUE(listasDe(dois).empty());

  // the first computer falls behind: it pulls nothing while the second's change enters the journal
  n.semFalhas();
  ASSERT_TRUE(n.falhar({{"caminho", "/api/sinc/lotes"}, {"status", 503}, {"computador", um}, {"vezes", 0}}));
  ASSERT_TRUE(n.falhar({{"caminho", "/api/gagenda/passada"}, {"status", 503}, {"computador", dois}, {"vezes", 0}}));
  // the second computer's change reaches the journal; then its list (refused here on purpose)
  ASSERT_TRUE(apoio::esperar([&] { return !listasDe(dois).empty(); }, 40s)) << t2.log();
  EXPECT_EQ(eventos(cal).size(), 1u);
  // the event text changes: the first computer's pass, woken by that call, posts its list, which
  // lacks the second computer's change: 409
  post(t, "/gagenda/srv/opcoes", {{"prof", "pr1"}, {"detalhe", "proc"}, {"ciente", true}});
  ASSERT_TRUE(apoio::esperar([&] {
    auto s = listasDe(um);
    return std::find(s.begin(), s.end(), 409) != s.end();
  }, 30s)) << t.log();
  // after its next pull it posts again, and the calendar holds both
  n.semFalhas();
  ASSERT_TRUE(apoio::esperar([&] {
    auto s = listasDe(um);
    return std::find(s.begin(), s.end(), 200) != s.end() && eventos(cal).size() == 2;
  }, 40s)) << n.pedidos("/api/gagenda/passada") << t.log();
  EXPECT_TRUE(eventos(cal).contains(gaIDEvento(conta, "pr1", "a2")));
  EXPECT_EQ(eventos(cal).at(gaIDEvento(conta, "pr1", "a1"))["summary"], "Canal (Tavik)");

  // Google busy times read through the service reach the second computer by sync: 14:00 to 15:30
  // in São Paulo (no daylight saving there since 2019)
  g.config({{"ocupados", json::array({{{"start", amanha + "T17:00:00Z"}, {"end", amanha + "T18:30:00Z"}}})}});
  n.esquecerPedidos();
  post(t, "/gagenda/ocupados/agora", json::object());
  const json esperado = json::array({json::array({amanha + "T14:00", amanha + "T15:30"})});
  auto ocupado = [](const apoio::Tavik& x) {
    httplib::Client c = apoio::cliente("127.0.0.1", x.porta);
    c.set_default_headers({{"X-Tavik", x.segredo()}});
    auto r = c.Get("/dados");
    json d = r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
    return d.is_object() ? d["dados"]["config"]["gagendaOcupado"]["porProf"]["pr1"] : json();
  };
  ASSERT_TRUE(apoio::esperar([&] { return ocupado(t).is_object() && ocupado(t)["ivs"] == esperado; }, 40s))
      << ocupado(t) << t.log();
  ASSERT_TRUE(apoio::esperar([&] { return ocupado(t2).is_object() && ocupado(t2)["ivs"] == esperado; }, 40s))
      << ocupado(t2) << t2.log();
  EXPECT_EQ(ocupado(t2), ocupado(t));
  EXPECT_EQ(ocupado(t2)["g"], gagenda()["porProf"]["pr1"]["gconta"]);
  // only the computer that was woken asked the service; the second one's copy came by sync
  const json pedidos = n.pedidos("/api/gagenda/ocupados");
  ASSERT_FALSE(pedidos.empty());
  for (const auto& x : pedidos) {
    EXPECT_EQ(x["cabecalhos"].value("X-Tavik-Computador", ""), um);
    EXPECT_EQ(x.value("status", 0), 200);
  }
}

}  // namespace
