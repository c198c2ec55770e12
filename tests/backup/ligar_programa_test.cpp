// Two real programs of one account (own folders and ports) and one real tavik-nuvem: turning
// the cloud backup on, the take-over and its refusals, through the backup screen's routes.
#include <gtest/gtest.h>

#include "tests/apoio/cliente.hpp"
#include "tests/backup/apoio_copia.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
// Each Computador drives one running program over HTTP, the way the page does: iniciar signs it in
// and fixes its account folder, dados replaces the data file there, and pedir and estado talk to
// the backup routes. The test is one long sequence in which each stage needs the one before.
// Computer a uploads first, so that b has something in the cloud to be compared with. Then b is
// refused, takes over and changes the password, and a is asked again to see what it makes of that.
const std::string senha = "bicicleta azul na praia";

// The argument is pasted in as raw JSON, so it must be an object such as {"p1":{}}. Everything
// else is fixed, so two documents differ only in their patients.
std::string doc(const std::string& pacientes) {
  return R"({"formato":"tavik-dados","rev":1,"salvo_em":1765371600000,"dados":{"patients":)" + pacientes + "}}";
}

struct Computador {
  apoio::Tavik t;
  std::string pasta;

  // Both computers sign in as the same user; the separate XDG_CONFIG_HOME keeps their settings
  // apart.
  void iniciar(const apoio::Nuvem& n, const std::string& conta) {
    t.local = apoio::pastaTemporaria("tavik");
    ASSERT_TRUE(t.iniciar({{"TAVIK_NUVEM", n.url()}, {"XDG_CONFIG_HOME", t.local + "/config"}})) << t.log();
    ASSERT_EQ(pedir("/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"senha-da-ana"})").first, 200);
    // Waits for the log to say the account folder is open, because dados writes straight into that
    // folder.
    ASSERT_TRUE(apoio::esperar(
        [&] { return t.log().find("contas: pasta de dados da conta aberta") != std::string::npos; }, 20s));
    pasta = t.base() + "/Contas/" + conta;
  }
  // An empty body on a path ending in /estado means GET; everything else is a POST. No reply gives
  // status -1, and a body that is not JSON gives a discarded value instead of an exception.
  std::pair<int, json> pedir(const std::string& caminho, const std::string& corpo = "") {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    c.set_default_headers({{"X-Tavik", t.segredo()}});
    auto r = corpo.empty() && caminho.ends_with("/estado") ? c.Get(caminho) : c.Post(caminho, corpo, "application/json");
    if (!r) return {-1, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  json estado() { return pedir("/copias/nuvem/estado").second; }
  void dados(const std::string& pacientes) { apoio::escrever(pasta + "/dados.json", doc(pacientes)); }
  // Waits for a condition on the status object.
  bool esperarEstado(const std::function<bool(const json&)>& f) {
    // Each poll asks the route again, for up to 60 seconds.
    return apoio::esperar([&] { return f(estado()); }, 60s);
  }
};
}  // namespace

TEST(LigarPrograma, DoisComputadoresAssumirERecusas) {
  apoio::Nuvem n;
  std::string conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
  ASSERT_FALSE(conta.empty());
  ASSERT_TRUE(n.iniciar());
  Computador a, b;
  // A failed ASSERT inside iniciar returns only from iniciar; this wrapper makes the test stop as
  // well.
  ASSERT_NO_FATAL_FAILURE(a.iniciar(n, conta));
  ASSERT_NO_FATAL_FAILURE(b.iniciar(n, conta));

  a.dados(R"({"p1":{},"p2":{}})");
  auto [st, r] = a.pedir("/copias/nuvem/ligar", json{{"senha", senha}}.dump());
  ASSERT_EQ(st, 200) << r.dump();
  // Six groups of four characters and five hyphens: 24 + 5 = 29.
  EXPECT_EQ(r["recuperacao"].get<std::string>().size(), 29u);
  // The refusals below compare b with what a has uploaded, so the first run must have ended.
  ASSERT_TRUE(a.esperarEstado([](const json& e) { return !e["rodando"] && e["ultima"] != ""; })) << a.estado().dump();

  // Each case leaves one obstacle to hit: one patient against the cloud's two, a password that
  // does not open the key file, and finally good data and password but no assumir.
  struct Caso {
    const char* nome;
    std::string pacientes;
    json pedido;
    json esperado;
  } casos[] = {
      {"menos pacientes, mesmo assumindo", R"({"p1":{}})", {{"senha", senha}, {"assumir", true}},
       {{"codigo", "desatualizado"}}},
      {"outra senha", R"({"p1":{},"p2":{},"p3":{}})", {{"senha", "janela verde do sobrado"}},
       {{"erro", "senha-diferente"}, {"codigo", "senha-diferente"}}},
      {"o outro continua o base", R"({"p1":{},"p2":{},"p3":{}})", {{"senha", senha}},
       {{"erro", "outro-base"}, {"codigo", "outro-base"}}},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    b.dados(c.pacientes);
    auto [s, j] = b.pedir("/copias/nuvem/ligar", c.pedido.dump());
    EXPECT_EQ(s, 409) << j.dump();
    for (auto& [k, v] : c.esperado.items()) EXPECT_EQ(j[k], v) << k << " in " << j.dump();
    EXPECT_EQ(b.estado()["ligada"], false);
  }
  // b still has p1, p2 and p3 from the last case and the cloud has p1 and p2, so one patient
  // exists only here.
  auto [s1, desat] = b.pedir("/copias/nuvem/ligar", json{{"senha", senha}, {"assumir", false}}.dump());
  EXPECT_EQ(desat["comparacao"]["soAqui"], 1) << desat.dump();
  EXPECT_EQ(desat["comparacao"]["nuvem"]["pacientes"], 2);

  // the second takes over; the first learns it at its next run and stops
  auto [s2, assumiu] = b.pedir("/copias/nuvem/ligar", json{{"senha", senha}, {"assumir", true}}.dump());
  ASSERT_EQ(s2, 200) << assumiu.dump();
  // The key file already existed and opened with the password, so there is no new recovery key to
  // show.
  EXPECT_EQ(assumiu["recuperacao"], "");
  ASSERT_TRUE(b.esperarEstado([](const json& e) { return !e["rodando"] && e["conferida"] != ""; }));
  EXPECT_EQ(b.estado()["erro"], "");
  a.dados(R"({"p1":{},"p2":{},"p4":{}})");
  // The 200 does not yet tell that a has lost its place; that appears in parada once the run has
  // asked the service.
  ASSERT_EQ(a.pedir("/copias/nuvem/agora", "{}").first, 200);
  ASSERT_TRUE(a.esperarEstado([](const json& e) { return e["parada"] != ""; })) << a.estado().dump();
  std::string parada = a.estado()["parada"];
  // The computer's name stands in the middle and depends on the machine, so only the two ends are
  // compared.
  EXPECT_TRUE(parada.starts_with("A cópia na nuvem desta conta agora é feita pelo computador ")) << parada;
  EXPECT_TRUE(parada.ends_with(". Este computador parou de enviar para não misturar os dados.")) << parada;
  EXPECT_EQ(a.estado()["atrasada"], false);

  // a new password with the old one: afterwards only the new one opens the key file
  const std::string nova = "janela verde do sobrado";
  auto [s3, trocou] = b.pedir("/copias/nuvem/ligar", json{{"senha", nova}, {"antiga", senha}}.dump());
  ASSERT_EQ(s3, 200) << trocou.dump();
  a.pedir("/copias/nuvem/desligar", "{}");
  // Without antiga, the replaced password is treated like any wrong one.
  auto [s4, velha] = a.pedir("/copias/nuvem/ligar", json{{"senha", senha}}.dump());
  EXPECT_EQ(s4, 409);
  EXPECT_EQ(velha["erro"], "senha-diferente");
}
