// Three real programs of one account (own folders, ports and sign-ins) and one real tavik-nuvem,
// driven only through their routes: the backup turned on at the first, sync turned on at all
// three (the others with the security password), concurrent page edits while the third is cut
// off by the service's test mode, and convergence once it is back: equal data everywhere by a
// canonical dump made by Python, the losing versions kept as conflicts with their notices where
// they lost, and a received file byte-equal. Then the second one killed at the sync's fault
// points and at a seeded random moment, after which nothing it acknowledged is lost. Last, a
// seeded drill of all of that at once.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <random>
#include <thread>

#include "base/texto.hpp"
#include "tests/apoio/cliente.hpp"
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
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    c.set_default_headers({{"X-Tavik", t.segredo()}});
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
    ASSERT_TRUE(t.esperarFim(60s));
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

  // Every program ended and every folder removed, also after a failure.
  void TearDown() override {
    for (Computador* x : {&a, &b, &c}) {
      if (x->t.pid > 0) ::kill(x->t.pid, SIGKILL);
      x->t.esperarFim(20s);
      std::filesystem::remove_all(x->t.local);
    }
    if (n.pid > 0) {
      ::kill(n.pid, SIGKILL);
      ::waitpid(n.pid, nullptr, 0);
      n.pid = -1;
    }
    std::filesystem::remove_all(n.pasta);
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
  // a round already under way when asked counts as no error yet: ask until one has run and failed
  json fora;
  EXPECT_TRUE(apoio::esperar([&] { return (fora = c.agora())["erro"] != ""; }, 60s))
      << "the service refuses the third computer";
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

// A seeded drill as a clinic would run it: page edits from all three on shared and own records,
// the third stopped while the others edit, the second killed while it edits and syncs, the first
// dying at a sync fault point. At rest all three hold the same data, and every acknowledged edit
// is there, kept as a conflict, noticed where it lost, or overwritten by an edit that had seen it.
// TAVIK_TREINO_SEMENTE picks the seed for a rerun.
struct Treino : Tres {
  struct Edicao {
    std::string quem, id;
    json v, v0;          // null v: a deletion; null v0: a creation
    bool cego = false;   // made on a page copy older than the stored record: it overwrites unseen
    bool confirmada = false;  // else unanswered, and perhaps applied all the same
    bool descartada = false;  // answered as dropped: applied nowhere
  };
  std::mt19937_64 g;
  std::mutex trava;
  std::vector<Edicao> edicoes;  // in the order they were sent
  std::map<std::string, json> copias;  // each computer's page copy of the patients
  int seq = 0;

  size_t sorteio(size_t n) { return size_t(g() % n); }
  // One page edit from x: a field changed, a record created or a deletion; true when acknowledged.
  bool editar(Computador& x) {
    const json atual = x.pacientes();
    json& copia = copias[x.nome];
    if (!atual.is_object()) return false;
    if (copia.is_null() || sorteio(2) == 0) copia = atual;
    const std::string valor = x.nome + std::to_string(++seq);
    Edicao e{x.nome, "", nullptr, nullptr};
    const size_t tipo = sorteio(10);
    std::vector<std::string> ids;
    for (auto& [id, r] : copia.items()) ids.push_back(id);
    if (tipo == 0 || ids.empty()) {
      e.id = "n" + valor;
      e.v = {{"nome", valor}, {"tel", valor}};
    } else {
      // the first records more often than the others, so that edits meet
      e.id = sorteio(3) > 0 ? "p" + std::to_string(1 + sorteio(4)) : ids[sorteio(ids.size())];
      if (!copia.contains(e.id)) e.id = ids[sorteio(ids.size())];
      e.v0 = copia[e.id];
      e.cego = atual.value(e.id, json()) != e.v0;
      if (tipo == 1) {
        e.v = nullptr;
      } else {
        e.v = e.v0;
        e.v[std::array{"tel", "obs", "end"}[sorteio(3)]] = valor;
      }
    }
    json m = {{"k", "patients"}, {"id", e.id}, {"v", e.v}};
    if (!e.v0.is_null()) m["v0"] = e.v0;
    size_t i;
    {
      std::lock_guard l(trava);
      i = edicoes.size();
      edicoes.push_back(e);
    }
    auto [st, r] = x.pedir("/dados/mudar", json{{"salvo_em", 1700000000000}, {"mudancas", json::array({m})}}.dump());
    if (st != 200) return false;
    std::lock_guard l(trava);
    // an edit of a record deleted meanwhile is dropped, and the page is told so
    for (auto& j : r.value("juntados", json::array()))
      if (j.value("id", "") == e.id && j["v"].is_null() && !e.v.is_null()) {
        edicoes[i].descartada = true;
        return true;
      }
    edicoes[i].confirmada = true;
    return true;
  }
  // What keeps the computers from resting: each one's queue, pull, error and data digest.
  static std::string emRepouso(const std::vector<Computador*>& cs) {
    std::string r;
    for (Computador* x : cs) {
      json e = x->agora();
      r += fmt::format("{}: pendentes {} baixando {} erro \"{}\" dados {}\n", x->nome, e.value("pendentes", -1),
                       e.value("baixando", -1), e.value("erro", std::string("?")), x->resumo());
    }
    return r;
  }
  // The edits sent for one record, for a failure's message.
  std::string historia(const std::string& id) {
    std::string r;
    for (const auto& e : edicoes)
      if (e.id == id)
        r += fmt::format("{} v0 {} v {}{}{}{}\n", e.quem, e.v0.dump(), e.v.dump(), e.cego ? " cega" : "",
                         e.confirmada ? " confirmada" : "", e.descartada ? " descartada" : "");
    return r;
  }
  void rodada(Computador& x) {
    if (sorteio(3) == 0) x.agora();
  }
  // The acknowledged edit's field is in the final data, or its absence has a reason.
  bool justificada(size_t i, const std::string& campo, const json& ps, const std::map<std::string, json>& avisos) {
    const Edicao& e = edicoes[i];
    const json valor = e.v[campo];
    if (ps.contains(e.id)) {
      if (ps[e.id].value(campo, json()) == valor) return true;
      for (auto& cf : ps[e.id].value("_conflitos", json::array()))
        if (cf.value("campo", "") == campo && cf.value("valor", json()) == valor) return true;
    }
    for (auto& n : avisos.at(e.quem))
      if (n.value("id", "") == e.id && (n.value("campo", "") == campo || n.value("excluido", false))) return true;
    for (size_t j = i + 1; j < edicoes.size(); ++j) {
      const Edicao& d = edicoes[j];
      if (d.id != e.id || d.descartada || !d.v0.is_object()) continue;
      const bool mudou = d.v.is_null() || d.v.value(campo, json()) != d.v0.value(campo, json());
      // overwritten by an edit whose copy held it, or blind by its own computer's page; a blind
      // edit from another computer leaves a conflict or a notice instead
      if (mudou && ((d.cego && d.quem == e.quem) || d.v0.value(campo, json()) == valor)) return true;
    }
    return false;
  }
};

TEST_F(Treino, SementeChegaAoRepousoSemPerderEdicoes) {
  uint64_t semente = 20261216;
  if (const char* s = std::getenv("TAVIK_TREINO_SEMENTE")) semente = std::stoull(s);
  SCOPED_TRACE("TAVIK_TREINO_SEMENTE=" + std::to_string(semente));
  g.seed(semente);
  std::vector<Computador*> todos = {&a, &b, &c};

  for (int i = 0; i < 18; ++i) {
    Computador& x = *todos[sorteio(3)];
    editar(x);
    rodada(x);
  }
  // the third stopped while the others edit; back with its page copy from before
  ASSERT_NO_FATAL_FAILURE(c.encerrar());
  for (int i = 0; i < 12; ++i) {
    Computador& x = *todos[sorteio(2)];
    editar(x);
    rodada(x);
  }
  ASSERT_NO_FATAL_FAILURE(c.iniciar(n));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(editar(c));
  for (int i = 0; i < 6; ++i) {
    Computador& x = *todos[sorteio(3)];
    editar(x);
    rodada(x);
  }

  // the second killed after a seeded number of acknowledged edits, in the middle of the next
  const size_t antes = std::ranges::count_if(edicoes, [](const Edicao& e) { return e.confirmada; });
  const size_t matar = 1 + sorteio(4);
  {
    std::atomic<bool> parou{false};
    std::jthread editor([&] {
      for (int i = 0; i < 12 && !parou; ++i) {
        if (!editar(b)) return;
        b.agora();
      }
    });
    ASSERT_TRUE(apoio::esperar(
        [&] {
          std::lock_guard l(trava);
          return std::ranges::count_if(edicoes, [](const Edicao& e) { return e.confirmada; }) >= antes + matar;
        },
        60s));
    ::kill(b.t.pid, SIGKILL);
    parou = true;
  }
  ASSERT_TRUE(b.t.esperarFim(20s));
  ASSERT_NO_FATAL_FAILURE(b.iniciar(n));

  // the first dies at a sync fault point: in a page edit, after a post or after a pulled write
  const char* pontos[] = {"sinc-depois-dados", "sinc-enviar-depois-post", "sinc-puxar-depois-dados"};
  const std::string ponto = pontos[sorteio(3)];
  SCOPED_TRACE(ponto);
  ASSERT_NO_FATAL_FAILURE(a.encerrar());
  ASSERT_NO_FATAL_FAILURE(a.iniciar(n, ponto));
  copias.erase("A");
  ASSERT_TRUE(editar(b));
  b.agora();
  editar(a);
  a.agora();
  ASSERT_TRUE(a.t.esperarFim(30s)) << "the fault point was reached";
  ASSERT_NO_FATAL_FAILURE(a.iniciar(n));
  for (int i = 0; i < 6; ++i) {
    Computador& x = *todos[sorteio(3)];
    editar(x);
    rodada(x);
  }

  ASSERT_TRUE(convergir(todos)) << emRepouso(todos);
  const json ps = a.pacientes();
  for (Computador* x : {&b, &c}) EXPECT_EQ(x->pacientes(), ps) << x->nome;
  std::map<std::string, json> avisos;
  for (Computador* x : todos) avisos[x->nome] = x->sinc()["conflitos"];
  for (size_t i = 0; i < edicoes.size(); ++i) {
    const Edicao& e = edicoes[i];
    if (!e.confirmada) continue;
    if (e.v.is_null()) {
      // a deletion stays, unless the record came back by a later edit
      bool recriado = false;
      for (size_t j = i + 1; j < edicoes.size(); ++j) recriado = recriado || (edicoes[j].id == e.id && !edicoes[j].descartada);
      EXPECT_TRUE(!ps.contains(e.id) || recriado) << e.quem << " apagou " << e.id << ": " << ps[e.id].dump();
      continue;
    }
    for (auto& [campo, valor] : e.v.items())
      if (campo != "_conflitos" && (e.v0.is_null() || e.v0.value(campo, json()) != valor))
        EXPECT_TRUE(justificada(i, campo, ps, avisos))
            << e.quem << " " << e.id << "." << campo << " = " << valor.dump() << " sumiu: " << ps.value(e.id, json()).dump()
            << "\n" << historia(e.id) << avisos.at(e.quem).dump();
  }
}
