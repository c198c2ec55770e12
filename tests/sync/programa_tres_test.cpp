// Three real programs of one account (own folders, ports and sign-ins) and one real tavik-nuvem,
// driven only through their routes: the backup turned on at the first, sync turned on at all
// three (the others with the security password), concurrent page edits while the third is cut
// off by the service's test mode, and convergence once it is back: equal data everywhere by a
// canonical dump made by Python, the losing versions kept as conflicts with their notices where
// they lost, and a received file byte-equal. Then the second one killed at the sync's fault
// points and at a seeded random moment, after which nothing it acknowledged is lost.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <random>
#include <thread>

#include "base/texto.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/data/apoio_dados.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const std::string senha = "bicicleta azul na praia";

// The canonical dump of a data file's records: keys sorted, number literals as written, the
// computer-local settings left out; printed as its SHA-256.
const char* canonico = R"(
import hashlib, json, sys
class Num(str): pass
def canon(v):
    if isinstance(v, Num): return str(v)
    if isinstance(v, dict): return '{' + ','.join(json.dumps(k, ensure_ascii=False) + ':' + canon(v[k]) for k in sorted(v)) + '}'
    if isinstance(v, list): return '[' + ','.join(canon(x) for x in v) + ']'
    return json.dumps(v, ensure_ascii=False)
d = json.load(open(sys.argv[1], encoding='utf-8'), parse_int=Num, parse_float=Num)['dados']
for local in ('sopro', 'nanopix', 'alliage', 'copias'):
    d.get('config', {}).pop(local, None)
print(hashlib.sha256(canon(d).encode('utf-8')).hexdigest())
)";

struct Computador {
  std::string nome;
  apoio::Tavik t;
  std::string conta, pasta, id;

  void iniciar(const apoio::Nuvem& n, const std::string& falha = "") {
    if (t.local.empty()) t.local = apoio::pastaTemporaria("tavik-" + nome);
    std::filesystem::remove(t.base() + "/tavik.log");
    std::map<std::string, std::string> env = {{"TAVIK_NUVEM", n.url()}, {"XDG_CONFIG_HOME", t.local + "/config"},
                                              {"TAVIK_NUVEM_BANDA", "0"}};
    if (!falha.empty()) env["TAVIK_TESTE_FALHA"] = falha + ":morrer";
    ASSERT_TRUE(t.iniciar(env)) << t.log();
    if (conta.empty())
      ASSERT_EQ(pedir("/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"senha-da-ana"})").first, 200);
    ASSERT_TRUE(apoio::esperar(
        [&] { return t.log().find("contas: pasta de dados da conta aberta") != std::string::npos; }, 20s))
        << t.log();
  }
  std::pair<int, json> pedir(const std::string& caminho, const std::string& corpo = "", bool get = false) {
    httplib::Client c("127.0.0.1", t.porta);
    c.set_default_headers({{"X-Tavik", t.segredo()}});
    c.set_read_timeout(60s);
    auto r = get ? c.Get(caminho) : c.Post(caminho, corpo, "application/json");
    if (!r) return {-1, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  // A page edit: the whole record v (null deletes) from the copy v0 the page had.
  bool mudar(const std::string& id, const json& v, const json& v0 = nullptr) {
    json m = {{"k", "patients"}, {"id", id}, {"v", v}};
    if (!v0.is_null()) m["v0"] = v0;
    return pedir("/dados/mudar", json{{"salvo_em", 1700000000000}, {"mudancas", json::array({m})}}.dump()).first == 200;
  }
  json pacientes() {
    auto [s, j] = pedir("/dados", "", true);
    return s == 200 ? j["dados"].value("patients", json::object()) : json();
  }
  json sinc() { return pedir("/sinc/estado", "", true).second; }
  void encerrar() {
    pedir("/sistema/sair");
    ASSERT_TRUE(t.esperarFim(20s));
  }
  json agora() { return pedir("/sinc/agora", "{}").second; }
  std::string resumo() {
    auto r = apoio::rodar({apoio::python3(), "-c", canonico, pasta + "/dados.json"});
    return r.status == 0 ? aparado(r.texto) : "falhou: " + r.texto;
  }
  // Sync on here; joined once no join is pending and nothing waits to be sent.
  bool ligarSinc(const std::string& s) {
    auto [st, j] = pedir("/sinc/ligar", json{{"senha", s}}.dump());
    if (st != 200) return false;
    return apoio::esperar(
        [&] {
          json e = agora();
          return e.value("ligada", false) && e.value("preparando", "") == "" && e.value("pendentes", 1) == 0;
        },
        60s);
  }
};

struct Tres : testing::Test {
  apoio::Nuvem n;
  std::string conta;
  Computador a{"A"}, b{"B"}, c{"C"};

  void SetUp() override {
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_TRUE(n.iniciar());
    for (Computador* x : {&a, &b, &c}) {
      ASSERT_NO_FATAL_FAILURE(x->iniciar(n));
      x->conta = conta;
      x->pasta = x->t.base() + "/Contas/" + conta;
    }
    ASSERT_TRUE(a.mudar("p1", {{"nome", "Um"}, {"tel", "0"}}));
    ASSERT_TRUE(a.mudar("p2", {{"nome", "Dois"}, {"tel", "0"}, {"registro", {{{"t", 1}}}}}));
    ASSERT_TRUE(a.mudar("p3", {{"nome", "Tres"}, {"tel", "0"}}));
    ASSERT_TRUE(a.mudar("p4", {{"nome", "Quatro"}}));
    auto [s, j] = a.pedir("/copias/nuvem/ligar", json{{"senha", senha}}.dump());
    ASSERT_EQ(s, 200) << j.dump();
    ASSERT_TRUE(a.ligarSinc(""));
    for (Computador* x : {&b, &c}) {
      EXPECT_EQ(x->pedir("/rede/estado", "", true).second["sinc"], false);
      auto [st, r] = x->pedir("/sinc/ligar", "{}");
      ASSERT_EQ(st, 428) << r.dump();
      EXPECT_EQ(r["senha"], true);
      ASSERT_TRUE(x->ligarSinc(senha)) << x->nome << " " << x->sinc().dump();
      x->id = aparado(apoio::lerTudo(x->pasta + "/Nuvem/computador.id"));
      EXPECT_EQ(x->pedir("/rede/estado", "", true).second["sinc"], true) << "the network status reads the sync file";
    }
    a.id = aparado(apoio::lerTudo(a.pasta + "/Nuvem/computador.id"));
    ASSERT_EQ(b.pacientes().size(), 4u);
  }

  // Rounds on every computer until they hold the same data and nothing waits.
  bool convergir(std::vector<Computador*> cs) {
    return apoio::esperar(
        [&] {
          std::set<std::string> resumos;
          bool vazias = true;
          for (Computador* x : cs) {
            json e = x->agora();
            vazias = vazias && e.value("pendentes", 1) == 0 && e.value("baixando", 1) == 0 && e.value("erro", "x") == "";
          }
          for (Computador* x : cs) resumos.insert(x->resumo());
          return vazias && resumos.size() == 1;
        },
        90s);
  }
  std::set<std::string> avisos(Computador& x, bool excluido) {
    std::set<std::string> r;
    const json e = x.sinc();
    for (auto& a : e["conflitos"])
      if (a.value("excluido", false) == excluido) r.insert(a["conf"].get<std::string>());
    return r;
  }
};

TEST_F(Tres, ComUmForaDoArTodosConvergem) {
  const json p1 = {{"nome", "Um"}, {"tel", "0"}}, p2 = {{"nome", "Dois"}, {"tel", "0"}, {"registro", {{{"t", 1}}}}};
  for (const char* caminho : {"/api/sinc/", "/api/nuvem/"})
    ASSERT_TRUE(n.falhar({{"caminho", caminho}, {"computador", c.id}, {"status", 400}}));
  // the same field on all three, different fields of one record, a deletion against an edit,
  // a deletion and re-creation, new records and two history entries from the same list
  ASSERT_TRUE(a.mudar("p1", {{"nome", "Um"}, {"tel", "A"}}, p1));
  ASSERT_TRUE(b.mudar("p1", {{"nome", "Um"}, {"tel", "B"}}, p1));
  ASSERT_TRUE(c.mudar("p1", {{"nome", "Um"}, {"tel", "C"}}, p1));
  ASSERT_TRUE(a.mudar("p2", {{"nome", "Dois A"}, {"tel", "0"}, {"registro", {{{"t", 1}}, {{"t", 2}, {"d", "A"}}}}}, p2));
  ASSERT_TRUE(b.mudar("p2", {{"nome", "Dois"}, {"tel", "B"}, {"registro", {{{"t", 1}}}}}, p2));
  ASSERT_TRUE(c.mudar("p2", {{"nome", "Dois"}, {"tel", "0"}, {"registro", {{{"t", 1}}, {{"t", 3}, {"d", "C"}}}}}, p2));
  ASSERT_TRUE(a.mudar("p3", nullptr, {{"nome", "Tres"}, {"tel", "0"}}));
  ASSERT_TRUE(c.mudar("p3", {{"nome", "Tres"}, {"tel", "C"}}, {{"nome", "Tres"}, {"tel", "0"}}));
  ASSERT_TRUE(b.mudar("p4", nullptr, {{"nome", "Quatro"}}));
  ASSERT_TRUE(b.mudar("p4", {{"nome", "Quatro de novo"}}));
  ASSERT_TRUE(c.mudar("p5", {{"nome", "Cinco"}}));
  ASSERT_TRUE(b.mudar("p6", {{"nome", "Seis"}}));
  std::mt19937_64 g(7);
  std::string laudo(300000, '\0');
  for (auto& ch : laudo) ch = char(g());
  apoio::escreverArquivo(a.pasta + "/Recebidos/laudo.pdf", laudo);

  for (Computador* x : {&a, &b, &a}) EXPECT_EQ(x->agora()["erro"], "") << x->nome;
  json fora = c.agora();
  EXPECT_NE(fora["erro"], "") << "the service refuses the third computer";
  EXPECT_GT(fora["pendentes"], 0);
  ASSERT_TRUE(c.mudar("p5", {{"nome", "Cinco"}, {"tel", "C2"}}, {{"nome", "Cinco"}}));  // still offline
  n.semFalhas();
  ASSERT_TRUE(convergir({&a, &b, &c})) << a.sinc().dump() << "\n" << b.sinc().dump() << "\n" << c.sinc().dump();

  json ps = c.pacientes();
  EXPECT_EQ(ps, a.pacientes());
  EXPECT_FALSE(ps.contains("p3")) << "the deletion wins over the edit";
  EXPECT_EQ(ps["p4"], json({{"nome", "Quatro de novo"}}));
  EXPECT_EQ(ps["p5"], json({{"nome", "Cinco"}, {"tel", "C2"}}));
  EXPECT_EQ(ps["p6"], json({{"nome", "Seis"}}));
  EXPECT_EQ(ps["p2"]["nome"], "Dois A");
  EXPECT_EQ(ps["p2"]["tel"], "B");
  std::set<int> entradas;
  for (auto& r : ps["p2"]["registro"]) entradas.insert(r["t"].get<int>());
  EXPECT_EQ(entradas, (std::set<int>{1, 2, 3}));
  // the field edited everywhere: one value stays, the other two are conflicts, noticed where they lost
  std::set<std::string> tels = {ps["p1"]["tel"].get<std::string>()};
  ASSERT_EQ(ps["p1"]["_conflitos"].size(), 2u) << ps["p1"].dump();
  std::map<std::string, Computador*> porId = {{a.id, &a}, {b.id, &b}, {c.id, &c}};
  for (auto& cf : ps["p1"]["_conflitos"]) {
    tels.insert(cf["valor"].get<std::string>());
    ASSERT_TRUE(porId.contains(cf.value("de", ""))) << cf.dump();
    EXPECT_TRUE(avisos(*porId[cf["de"]], false).contains(cf["id"])) << cf.dump();
  }
  EXPECT_EQ(tels, (std::set<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(avisos(c, true).empty()) << "C's edit lost to the deletion";
  EXPECT_TRUE(avisos(a, true).empty());
  EXPECT_TRUE(avisos(b, true).empty());
  for (Computador* x : {&b, &c})
    EXPECT_EQ(apoio::rodar({"sha256sum", x->pasta + "/Recebidos/laudo.pdf"}).texto.substr(0, 64),
              apoio::rodar({"sha256sum", a.pasta + "/Recebidos/laudo.pdf"}).texto.substr(0, 64))
        << x->nome;
}

TEST_F(Tres, MortoNoMeioDaVoltaNaoPerdeNada) {
  struct Caso {
    const char* ponto;
    bool editaAntes;  // the killed computer edits before its round (else the other one does)
  } casos[] = {
      {"sinc-puxar-depois-dados", false},  // after the data write of a pulled entry
      {"sinc-enviar-depois-post", true},   // after the post, before the queue is trimmed
      {"sinc-depois-dados", true},         // inside a page edit, after the data write
  };
  int k = 0;
  std::vector<std::pair<std::string, json>> confirmadas;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.ponto);
    const std::string id = "m" + std::to_string(++k);
    ASSERT_NO_FATAL_FAILURE(b.encerrar());
    ASSERT_NO_FATAL_FAILURE(b.iniciar(n, caso.ponto));
    const json v = {{"nome", id}};
    if (!caso.editaAntes) {
      ASSERT_TRUE(a.mudar(id, v));
      confirmadas.push_back({id, v});
      EXPECT_EQ(a.agora()["erro"], "");
      b.agora();
    } else if (b.mudar(id, v)) {
      confirmadas.push_back({id, v});
      b.agora();
    }
    ASSERT_TRUE(b.t.esperarFim(30s)) << "the fault point was reached";
    ASSERT_NO_FATAL_FAILURE(b.iniciar(n));
    if (std::string(caso.ponto) == "sinc-depois-dados") confirmadas.push_back({id, v});  // queued again at the start
    ASSERT_TRUE(convergir({&a, &b, &c}));
  }
  // a plain kill at a seeded moment while the killed one edits and syncs
  std::mt19937 g(31);
  for (int vez = 0; vez < 2; ++vez) {
    std::atomic<int> feitas{0};
    std::vector<json> enviadas(6);
    std::jthread editor([&] {
      for (int i = 0; i < 6; ++i) {
        json v = {{"nome", "k" + std::to_string(vez) + "-" + std::to_string(i)}};
        if (!b.mudar("k" + std::to_string(vez * 10 + i), v)) return;
        enviadas[size_t(i)] = v;
        feitas = i + 1;
        b.agora();
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(g() % 400));
    ::kill(b.t.pid, SIGKILL);
    editor.join();
    ASSERT_TRUE(b.t.esperarFim(10s));
    for (int i = 0; i < feitas; ++i) confirmadas.push_back({"k" + std::to_string(vez * 10 + i), enviadas[size_t(i)]});
    ASSERT_NO_FATAL_FAILURE(b.iniciar(n));
    ASSERT_TRUE(convergir({&a, &b, &c}));
  }
  json ps = a.pacientes();
  for (auto& [id, v] : confirmadas) EXPECT_EQ(ps[id], v) << id;
  EXPECT_EQ(c.pacientes(), ps);
}
}  // namespace
