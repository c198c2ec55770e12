// The real program issuing against the stand-in service: notes issued once, a kill between the
// send and its record recovered after a restart, a fault point at each step, and concurrent
// requests for one payment.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "tests/apoio/cliente.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/nfse/apoio_cert_nfse.hpp"
#include "tests/nfse/apoio_nfse.hpp"
#include "tests/nfse/apoio_sefin.hpp"

namespace fs = std::filesystem;
using apoio_sefin::servico;
using json = nlohmann::json;

namespace {

// Payment references of their own: the service outlives the tests of the binary.
std::string unica(const std::string& base) {
  // The counter is shared by every base, so "pag" twice gives "pagu1" and "pagu2". It has no lock:
  // call this from the test's own thread, before starting parallel requests.
  static int n = 0;
  return base + "u" + std::to_string(++n);
}

// Runs the real program as a child process against one shared service. Settings, ledger and
// account live under raiz, so they survive a restart within a test and vanish at its end.
class ProgramaNFSe : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(servico().url.empty());
    // Faults queued by an earlier test and not yet used up would hit this one's requests.
    servico().controle("DELETE", "/teste/falhas");
    raiz = apoio::pastaTemporaria("nfse-programa");
    nfse = raiz + "/nfse";
    fs::create_directories(nfse);
    fs::copy_file(apoio_cert_nfse::pasta() + "/a1.pfx", nfse + "/cert.pfx");
    // The service remembers earlier notes, so each test starts from numbers of its own. With
    // process id 12345 the base is 12345500000; the first test starts at 12345510000 and the next
    // at 12345520000.
    static long long n = (::getpid() % 100000) * 1000000LL + 500000;
    n += 10000;
    nfseCfgArq a = apoio_nfse::arquivoCompleto();
    a.urls["homologacao"].sefin = servico().url + "/SefinNacional";
    a.urls["homologacao"].adn = servico().url;
    a.certificado.arquivo = "cert.pfx";
    a.certificado.senha = "segredo";
    a.dps.numeroInicial = n;
    apoio_cert_nfse::gravar(nfse + "/config.json", cfgArqParaJSON(a));
    t.local = raiz + "/local";
  }
  void TearDown() override {
    if (t.pid > 0) {
      ::kill(t.pid, SIGKILL);
      t.esperarFim(std::chrono::seconds(10));
    }
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
  std::map<std::string, std::string> ambiente(const std::string& falha = "") {
    return {{"TAVIK_NFSE_DIR", nfse},
            {"TAVIK_NFSE_CA", apoio_cert_nfse::pasta() + "/raiz.pem"},
            {"XDG_CONFIG_HOME", raiz + "/config"},
            {"HOME", raiz + "/casa"},
            {"TAVIK_TESTE_FALHA", falha}};
  }
  // Kills a running program without a clean shutdown and starts it again on the same folders, so
  // what the new process knows is what the old one had written to disk.
  void iniciar(const std::string& falha = "") {
    if (t.pid > 0) {
      ::kill(t.pid, SIGKILL);
      t.esperarFim(std::chrono::seconds(10));
    }
    // The start is recognised by a line in the log, and a line from the previous run would count
    // as this one's. The log therefore covers the latest run alone.
    fs::remove(t.base() + "/tavik.log");
    t.porta = apoio::portaLivre();
    ASSERT_TRUE(t.iniciar(ambiente(falha), {"--reaberto"})) << t.log();
  }
  httplib::Result emitir(const std::vector<std::string>& refs, const std::vector<std::string>& canceladas = {}) {
    json notas = json::array();
    for (const auto& ref : refs)
      notas.push_back({{"ref", ref},
                       {"valor", 150},
                       {"data", "2025-03-10"},
                       {"descricao", "Limpeza"},
                       {"tomador", {{"documento", "529.982.247-25"}, {"nome", "Ana Souza"}}},
                       {"canceladas", canceladas}});
    return post("/nfse/emitir", json{{"notas", notas}});
  }
  httplib::Result post(const std::string& rota, const json& corpo) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    return c.Post(rota, {{"X-Tavik", t.segredo()}}, corpo.dump(), "application/json");
  }
  // A failed request is recorded as a test failure and gives an empty array, so a size check
  // afterwards stops the test before it reads a result that is not there.
  json resultados(const std::vector<std::string>& refs, const std::vector<std::string>& canceladas = {}) {
    auto r = emitir(refs, canceladas);
    if (!r || r->status != 200) {
      ADD_FAILURE() << (r ? r->body : "sem resposta");
      return json::array();
    }
    return json::parse(r->body)["resultados"];
  }
  // The notes at the service that carry the payment's code.
  size_t notasDe(const std::string& ref, bool soVivas = false) {
    size_t n = 0;
    // With soVivas, cancelled notes are left out: a payment cancelled and issued again counts 1
    // live note and 2 in total.
    for (const auto& x : servico().controle("GET", "/teste/notas"))
      if (x.value("cIntContrib", "") == ref && !(soVivas && x.value("cancelada", false))) ++n;
    return n;
  }
  // Counts sends and not lookups of a note below the same path. The log spans tests, so compare
  // two readings or clear it first.
  size_t envios() { return servico().pedidos("/SefinNacional/nfse"); }
  std::string raiz, nfse;
  apoio::Tavik t;
};

}  // namespace

TEST_F(ProgramaNFSe, UmaNotaPorPagamentoENadaDeNovo) {
  iniciar();
  std::vector<std::string> refs = {unica("pag"), unica("pag"), unica("pag")};
  json r = resultados(refs);
  ASSERT_EQ(r.size(), 3u);
  for (const auto& x : r) EXPECT_EQ(x["status"], "emitida") << x.dump();
  // the ledger as python3's JSON module reads it
  auto py = apoio::rodar({"python3", "-c",
                          "import json,sys\n"
                          "d=json.load(open(sys.argv[1]))['emissoes']\n"
                          "print(' '.join(sorted(k for k,v in d.items() if v['chave'] and v['numero'] and v['emitidaEm'])))",
                          nfse + "/estado-homologacao.json"});
  // Python prints a reference only if its key, number and issue time are all filled in, so a
  // half-written record would be missing from this line.
  EXPECT_EQ(py.texto, refs[0] + " " + refs[1] + " " + refs[2] + "\n");
  size_t antes = envios();
  json de_novo = resultados(refs);
  for (const auto& x : de_novo) EXPECT_EQ(x["jaEmitida"], true);
  // The repeated batch is answered from the ledger, without another send.
  EXPECT_EQ(envios(), antes);
  EXPECT_NE(t.log().find("nfse: emitida ref=" + refs[0] + " nDPS="), std::string::npos);
  // never the taker's document or name
  EXPECT_EQ(t.log().find("52998224725"), std::string::npos);
  EXPECT_EQ(t.log().find("529.982.247-25"), std::string::npos);
  EXPECT_EQ(t.log().find("Ana Souza"), std::string::npos);
}

TEST_F(ProgramaNFSe, MorteEntreOEnvioEORegistro) {
  iniciar();
  const std::string k = unica("pagK");
  // the service does the work and holds the answer while the program is killed
  servico().falha({{"caminho", "/SefinNacional/nfse"}, {"atrasoDepois", 5000}, {"vezes", 1}});
  // The call blocks until the answer comes, so it needs a thread of its own while this one watches
  // the service and kills the program.
  auto pendente = std::async(std::launch::async, [&] { return emitir({k}); });
  // The note existing at the service proves the send was processed, while the delayed answer keeps
  // the program from having recorded it.
  ASSERT_TRUE(apoio::esperar([&] { return notasDe(k) == 1; }, std::chrono::seconds(30)));
  ::kill(t.pid, SIGKILL);
  t.esperarFim(std::chrono::seconds(10));
  pendente.wait();
  iniciar();
  // Clears the log so that the counts below cover just the recovery.
  servico().controle("DELETE", "/teste/pedidos");
  json r = resultados({k});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["status"], "emitida");
  EXPECT_EQ(r[0]["recuperada"], true);
  // Recovery must find the existing note by lookups; a new send would risk a duplicate.
  EXPECT_EQ(envios(), 0u);
  json log = servico().controle("GET", "/teste/pedidos");
  std::set<std::string> caminhos;
  // Both prefixes of interest are 19 characters long, so the cut drops the identifiers and leaves
  // the kind of lookup.
  for (const auto& p : log) caminhos.insert(p["caminho"].get<std::string>().substr(0, 19));
  EXPECT_TRUE(caminhos.contains("/SefinNacional/dps/")) << log.dump();
  EXPECT_TRUE(caminhos.contains("/SefinNacional/nfse")) << log.dump();
  EXPECT_EQ(notasDe(k), 1u);
}

TEST_F(ProgramaNFSe, CadaPontoDeFalha) {
  for (std::string ponto : {"nfse-reserva", "nfse-enviando", "nfse-resposta", "nfse-estado"})
    for (std::string acao : {"morrer", "erro"}) {
      // Dropping the five characters of "nfse-" gives names such as "reservamorrer" plus the
      // unique suffix.
      std::string ref = unica(ponto.substr(5) + acao);
      SCOPED_TRACE(ref);
      iniciar(ponto + ":" + acao);
      (void)emitir({ref});  // dies or fails at that step
      // Restarts without the fault, on the ledger that the failed attempt left behind.
      iniciar();
      json r = resultados({ref});
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0]["status"], "emitida") << r.dump();
      // Whether the failure came before or after the send, the retry must end with one note.
      EXPECT_EQ(notasDe(ref), 1u);
    }
}

// Killed or failing between a cancellation the service registered and its record: after a
// restart the payment still reads as issued and gets no second note, until the page names the
// cancelled key; then it has one live note again.
TEST_F(ProgramaNFSe, FalhaDepoisDoCancelamento) {
  for (std::string acao : {"morrer", "erro"}) {
    std::string ref = unica("canc" + acao);
    SCOPED_TRACE(ref);
    iniciar();
    json r = resultados({ref});
    ASSERT_EQ(r.size(), 1u);
    std::string chave = r[0].value("chave", "");
    // The cancellation below needs a real key, so anything but 50 characters stops the test here.
    ASSERT_EQ(chave.size(), 50u) << r.dump();
    // The fault is armed after the note is issued, so it can strike nothing but the cancellation.
    iniciar("nfse-cancelada:" + acao);
    auto c = post("/nfse/cancelar", json{{"chave", chave}, {"codigo", 1}, {"motivo", "Valor digitado errado"}});
    if (acao == "erro") {
      // The service has already cancelled the note, so the reply reports success even though
      // recording it failed. With "morrer" the program dies and the reply is not examined.
      ASSERT_TRUE(c && c->status == 200);
      EXPECT_EQ(json::parse(c->body)["status"], "cancelada");
    }
    EXPECT_EQ(notasDe(ref, true), 0u);
    iniciar();
    auto q = post("/nfse/consultar", json{{"refs", {ref}}});
    ASSERT_TRUE(q && q->status == 200);
    EXPECT_EQ(json::parse(q->body)["emissoes"][0]["status"], "emitida");
    size_t antes = envios();
    json de_novo = resultados({ref});
    EXPECT_EQ(de_novo[0]["jaEmitida"], true) << de_novo.dump();
    EXPECT_EQ(envios(), antes);
    // Naming the cancelled key is what lets the payment be issued again; without it the stale
    // record above still blocks a new note.
    json nova = resultados({ref}, {chave});
    EXPECT_EQ(nova[0]["status"], "emitida") << nova.dump();
    EXPECT_NE(nova[0]["chave"], chave);
    EXPECT_EQ(notasDe(ref, true), 1u);
    EXPECT_EQ(notasDe(ref), 2u);
  }
}

TEST_F(ProgramaNFSe, PedidosAoMesmoTempo) {
  iniciar();
  // The references are made before any thread starts, since unica is not locked.
  const std::string c = unica("pagC"), d = unica("pagD");
  std::vector<std::future<httplib::Result>> f;
  for (int i = 0; i < 8; ++i) f.push_back(std::async(std::launch::async, [&] { return emitir({c}); }));
  auto lote = std::async(std::launch::async, [&] { return emitir({d, c}); });
  int emitidas = 0, ja = 0;
  for (auto& x : f) {
    auto r = x.get();
    ASSERT_TRUE(r && r->status == 200);
    json j = json::parse(r->body)["resultados"][0];
    EXPECT_EQ(j["status"], "emitida");
    (j.value("jaEmitida", false) ? ja : emitidas)++;
  }
  auto l = lote.get();
  ASSERT_TRUE(l && l->status == 200);
  // The batch lists d first, so index 1 is the contested payment.
  EXPECT_EQ(json::parse(l->body)["resultados"][1]["status"], "emitida");
  // Zero is allowed too: the batch may have been the request that issued the note, leaving all
  // eight others with jaEmitida.
  EXPECT_LE(emitidas, 1);
  EXPECT_EQ(notasDe(c), 1u);

  // a batch's notes go over the client's kept connections
  servico().controle("DELETE", "/teste/pedidos");
  std::vector<std::string> refs;
  for (int i = 0; i < 40; ++i) refs.push_back(unica("lote"));
  json r = resultados(refs);
  ASSERT_EQ(r.size(), 40u);
  std::set<std::string> portas;
  for (const auto& p : servico().controle("GET", "/teste/pedidos?caminho=/SefinNacional/nfse"))
    portas.insert(p["cabecalhos"].value("REMOTE_PORT", ""));
  // A new connection would normally show a new client port, so 40 sends over at most two ports
  // mean that connections were reused.
  EXPECT_LE(portas.size(), 2u);
}
