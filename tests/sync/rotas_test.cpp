// The routes under "/sinc/" on the program's router against the real tavik-nuvem: the status
// page's conditional keys, the refusals of turning sync on, the notices seen, the service
// contacted only when asked and allowed, and a round now.
#include <nlohmann/json.hpp>

#include <thread>

#include "base/arquivo.hpp"
#include "base/http.hpp"
#include "base/relogio.hpp"
#include "cloud/copia_nuvem_chaves.hpp"
#include "data/ganchos_dados.hpp"
#include "sync/rotas.hpp"
#include "sync/volta.hpp"
#include "tests/sync/apoio_lotes.hpp"

using nlohmann::json;

namespace {
// Sends hand-built requests through a Roteador in the same process, with no socket on the
// program's side, and reads the JSON its handlers answer. A test picks a computer with usar,
// arranges its state with mudar or by setting a shared map or a role hook, and then calls pedir or
// pagina, so the answers are those of the folder chosen last. What reached the service is judged
// by counting the entries in n's request log. The state, the large-record map and the hooks are
// shared by the process, so writes to the first two take sincTrava and TearDown clears the hooks.
struct RotasSinc : apoio::Lotes {
  Roteador roteador;
  void SetUp() override {
    apoio::Lotes::SetUp();
    scVoltaZerar();
    scServicoEsquecer();
    sincronizarRotas(roteador);
  }
  // The hooks are globals that outlive the fixture; a role left set here would decide what the
  // next test's calls to scLigada and the loop answer.
  void TearDown() override {
    gancho::papel = nullptr;
    gancho::redePapelLocal = nullptr;
    apoio::Lotes::TearDown();
  }
  std::pair<int, std::string> pedir(const std::string& metodo, const std::string& caminho,
                                    const std::string& corpo = "") {
    httplib::Request q;
    q.method = metodo;
    q.path = caminho;
    q.body = corpo;
    auto i = caminho.find('?');
    // httplib splits the target while reading a socket, which is skipped here, so the query is cut
    // off by hand: "/sinc/estado?servico=1" becomes path "/sinc/estado" with servico=1 in params.
    // Left whole, the path would carry the query into the router.
    if (i != std::string::npos) {
      q.path = caminho.substr(0, i);
      httplib::detail::parse_query_text(caminho.substr(i + 1), q.params);
    }
    Pedido p(q, nullptr);
    httplib::Response r;
    roteador.servir(p, r);
    return {r.status, r.body};
  }
  // Uses EXPECT because a fatal gtest assertion cannot sit in a function that returns a value. A
  // body that is not JSON makes parse throw, which also fails the test.
  json pagina() {
    auto [s, b] = pedir("GET", "/sinc/estado");
    EXPECT_EQ(s, 200);
    return json::parse(b);
  }
  size_t pedidosEstado() { return n.pedidos("/api/sinc/estado").size(); }
  size_t pedidosSinc() {
    size_t k = 0;
    // starts_with gives a bool that adds 0 or 1, so traffic outside "/api/sinc/", such as the PUT
    // to "/api/nuvem/chaves", is left out of the count.
    for (auto& p : n.pedidos()) k += p["caminho"].get<std::string>().starts_with("/api/sinc/");
    return k;
  }
  // Loads, edits and writes under one hold of sincTrava, so nothing else that takes the lock sees
  // the state half changed. A failed write ends only mudar: the calling test carries on, already
  // marked as failed.
  void mudar(const std::function<void(ScEstado&)>& f) {
    std::lock_guard g(sincTrava);
    scCarregar();
    f(scEstado);
    ASSERT_TRUE(scGravarEstado());
  }
};

TEST_F(RotasSinc, PaginaSemEstadoDeSincronizacao) {
  auto& a = novo("a");
  usar(a);
  // A computer from novo starts with sync on, so the whole state is emptied to get the page of one
  // that never synced. The optional keys must then be absent, not null or zero.
  mudar([](ScEstado& e) { e = {}; });
  json p = pagina();
  EXPECT_EQ(p["ligada"], false);
  EXPECT_EQ(p["pendentes"], 0);
  EXPECT_EQ(p["baixando"], 0);
  EXPECT_EQ(p["erro"], "");
  EXPECT_EQ(p["grandes"], json::array());
  EXPECT_FALSE(p.contains("lacuna"));
  EXPECT_FALSE(p.contains("relogio"));
  EXPECT_FALSE(p.contains("computadores"));
  EXPECT_FALSE(scLigadaArquivo());
}

TEST_F(RotasSinc, LigadaDoArquivoSemATravaNemOPapel) {
  auto& a = novo("a");
  usar(a);
  gancho::papel = [] { return std::string("estacao"); };
  EXPECT_FALSE(scLigada()) << "a station does not sync itself";
  {
    std::lock_guard g(sincTrava);  // a round's short step holds it: the network status still reads
    // The jthread is declared after the guard, so it is joined before the lock is released. If
    // scLigadaArquivo waited for sincTrava, this block would hang.
    std::jthread leitor([] { EXPECT_TRUE(scLigadaArquivo()); });
  }
  gancho::papel = nullptr;
  mudar([](ScEstado& e) { e.ligada = false; });
  EXPECT_FALSE(scLigadaArquivo());
  // The text is not valid JSON: a state file that cannot be parsed must read as off, without an
  // exception.
  ASSERT_TRUE(escreverAtomico(arqScEstado(), "{estragado"));
  EXPECT_FALSE(scLigadaArquivo());
}

TEST_F(RotasSinc, RelogioSoAlemDeCincoMinutos) {
  auto& a = novo("a");
  usar(a);
  struct Caso {
    long long desvio;
    // The offsets are milliseconds and the key holds whole minutes with the sign kept: 300001 /
    // 60000 gives 5 and -420000 / 60000 gives -7, while 299999 either way leaves the key out.
    std::optional<int> minutos;
  } casos[] = {{299999, std::nullopt}, {-299999, std::nullopt}, {300001, 5}, {-420000, -7}};
  for (const auto& c : casos) {
    mudar([&](ScEstado& e) { e.desvio = c.desvio; });
    json p = pagina();
    if (c.minutos)
      EXPECT_EQ(p.value("relogio", json()), *c.minutos) << c.desvio;
    else
      EXPECT_FALSE(p.contains("relogio")) << c.desvio;
  }
}

TEST_F(RotasSinc, LacunaSomeDepoisDeVistosEGrandesPorData) {
  auto& a = novo("a");
  usar(a);
  mudar([](ScEstado& e) {
    e.lacuna = "faltaram 2 envio(s)";
    e.lacunaV = false;
  });
  {
    std::lock_guard g(sincTrava);
    // The dates run against both the insertion order and the key order. By key, p1 would come
    // before p2; by em the order is x (1 March), p2 (2 March), p1 (3 March), which is what the
    // page must show.
    scGrandes["patients/p2"] = ScGrande{.k = "patients", .id = "p2", .tam = 9, .em = "2026-03-02T10:00:00-03:00"};
    scGrandes["patients/p1"] = ScGrande{.k = "patients", .id = "p1", .tam = 7, .em = "2026-03-03T10:00:00-03:00"};
    scGrandes["appointments/x"] = ScGrande{.k = "appointments", .id = "x", .tam = 5, .em = "2026-03-01T10:00:00-03:00"};
  }
  json p = pagina();
  EXPECT_EQ(p["lacuna"], "faltaram 2 envio(s)");
  ASSERT_EQ(p["grandes"].size(), 3u);
  EXPECT_EQ(p["grandes"][0]["id"], "x");
  EXPECT_EQ(p["grandes"][1]["id"], "p2");
  EXPECT_EQ(p["grandes"][2], json({{"k", "patients"}, {"id", "p1"}, {"em", "2026-03-03T10:00:00-03:00"}, {"tam", 7}}));
  EXPECT_EQ(pedir("GET", "/sinc/conflitos/vistos"), std::pair(405, std::string("use POST\n")));
  // The POST answers with the page as it stands after the change, so the caller needs no second
  // GET to see lacuna gone.
  auto [s, b] = pedir("POST", "/sinc/conflitos/vistos");
  EXPECT_EQ(s, 200);
  EXPECT_FALSE(json::parse(b).contains("lacuna"));
  EXPECT_TRUE(estado(a).lacunaV);
}

TEST_F(RotasSinc, EstadoSoConsultaOServicoQuandoPedidoELigada) {
  auto& a = novo("a");
  usar(a);
  n.esquecerPedidos();
  EXPECT_FALSE(pagina().contains("computadores"));
  EXPECT_EQ(pedidosEstado(), 0u);
  mudar([](ScEstado& e) { e.ligada = false; });
  EXPECT_EQ(pedir("GET", "/sinc/estado?servico=1").first, 200);
  EXPECT_EQ(pedidosEstado(), 0u);
  mudar([](ScEstado& e) { e.ligada = true; });
  auto [s, b] = pedir("GET", "/sinc/estado?servico=1");
  EXPECT_EQ(s, 200);
  // The log was last emptied before the first page, so this 1 covers all three page requests: only
  // the one with both servico=1 and sync on went out.
  EXPECT_EQ(pedidosEstado(), 1u);
  EXPECT_TRUE(json::parse(b).contains("computadores")) << b;
  json c = json::parse(pedir("GET", "/sinc/conta").second);
  EXPECT_EQ(c["aqui"], true);
  EXPECT_TRUE(c.contains("computadores"));
  // the service down: the account shows off with the reason
  ASSERT_TRUE(n.falhar({{"caminho", "/api/sinc/estado"}, {"cortar", true}}));
  // The reason comes in a normal JSON answer, and aqui is left out, not set to false, since the
  // service could not say whether this computer is listed.
  json d = json::parse(pedir("GET", "/sinc/conta").second);
  n.semFalhas();
  EXPECT_EQ(d["ligada"], false);
  EXPECT_FALSE(d.value("erro", "").empty()) << d;
  EXPECT_FALSE(d.contains("aqui"));
}

TEST_F(RotasSinc, LigarComSuasRecusas) {
  // The account must start without its keys in the cloud for the sem-copia refusal below; the test
  // uploads them itself later.
  comArquivoDeChaves = false;
  auto& a = novo("a");
  usar(a);
  mudar([](ScEstado& e) { e = {}; });
  EXPECT_EQ(pedir("GET", "/sinc/ligar"), std::pair(405, std::string("use POST\n")));
  auto [s1, b1] = pedir("POST", "/sinc/ligar", "{}");
  EXPECT_EQ(s1, 428);
  EXPECT_EQ(json::parse(b1),
            json({{"erro", "Digite a senha de segurança da conta para este computador abrir os dados da nuvem."},
                  {"senha", true}}));
  // This is the right password, and the same body succeeds at the end. It is refused here only
  // because the account has no keys to open with it.
  auto [s2, b2] = pedir("POST", "/sinc/ligar", R"({"senha":"senha-da-clinica"})");
  EXPECT_EQ(s2, 409);
  EXPECT_EQ(json::parse(b2)["codigo"], "sem-copia");
  EXPECT_TRUE(json::parse(b2)["erro"].get<std::string>().starts_with("Esta conta ainda não tem cópia na nuvem."));
  auto c = cnNovasChaves(chave, "senha-da-clinica", *cnNovaRecuperacao());
  ASSERT_TRUE(c);
  // Puts in place what the 409 said was missing, wrapped with the same password the last request
  // uses. From here on a wrong password gets 400 instead of 409.
  ASSERT_TRUE(cnPedirInsistindoCtx({}, "PUT", "/api/nuvem/chaves", cnChavesJSON(*c).dump(),
                                   {{"Content-Type", "application/json"}, {"X-Tavik-Prova", seg->prova}}, nullptr,
                                   std::chrono::seconds(30)));
  auto [s3, b3] = pedir("POST", "/sinc/ligar", R"({"senha":"senha-errada"})");
  EXPECT_EQ(s3, 400);
  EXPECT_EQ(json::parse(b3), json({{"erro", "Senha de segurança (ou chave de recuperação) errada."}}));
  auto [s4, b4] = pedir("POST", "/sinc/ligar", R"({"senha":"senha-da-clinica"})");
  EXPECT_EQ(s4, 200);
  EXPECT_EQ(json::parse(b4)["ligada"], true);
  EXPECT_TRUE(scLigadaArquivo());
}

TEST_F(RotasSinc, AgoraRodaUmaVoltaEContaAsRecebidas) {
  auto& a = novo("a");
  auto& b = novo("b");
  editar(a, "patients", "p1", R"({"id":"p1","nome":"Ana"})");
  usar(a);
  EXPECT_EQ(pedir("GET", "/sinc/agora").first, 405);
  auto [s1, b1] = pedir("POST", "/sinc/agora");
  ASSERT_EQ(s1, 200);
  // A computer's own edit does not count as received, and pendentes at 0 shows that it went out in
  // this same round.
  EXPECT_EQ(json::parse(b1)["recebidas"], 0);
  EXPECT_EQ(json::parse(b1)["pendentes"], 0);
  usar(b);
  auto [s2, b2] = pedir("POST", "/sinc/agora");
  ASSERT_EQ(s2, 200);
  json p = json::parse(b2);
  EXPECT_EQ(p["recebidas"], 1);
  EXPECT_EQ(p["erro"], "");
  EXPECT_TRUE(lerRFC3339(p["conferida"].get<std::string>()));
}
}  // namespace

TEST_F(RotasSinc, EstacaoERecepcaoSemVoltaDoLacoMasAgoraRoda) {
  auto& a = novo("a");
  auto& b = novo("b");
  editar(a, "patients", "p1", R"({"id":"p1","nome":"Ana"})");
  usar(a);
  // Leaves one batch waiting at the service, so that b's record staying empty below shows the loop
  // did not fetch, not that there was nothing to fetch.
  ASSERT_FALSE(scVolta(false).erro);
  usar(b);
  n.esquecerPedidos();
  gancho::papel = [] { return std::string("estacao"); };
  EXPECT_FALSE(scLacoVolta());
  // Cleared before the other hook is set, so the second refusal rests on the reception role alone.
  gancho::papel = nullptr;
  gancho::redePapelLocal = [] { return std::string("recepcao"); };
  EXPECT_FALSE(scLacoVolta());
  EXPECT_EQ(pedidosSinc(), 0u) << "the loop skips both";
  EXPECT_EQ(registro(b, "patients", "p1"), "");
  // the reception's own request runs a round: the round does not look at the login role
  auto [s, corpo] = pedir("POST", "/sinc/agora");
  ASSERT_EQ(s, 200);
  // redePapelLocal still answers "recepcao" here, so the request gets its round in spite of the
  // role that stopped the loop.
  EXPECT_EQ(json::parse(corpo)["recebidas"], 1);
  EXPECT_GT(pedidosSinc(), 0u);
  EXPECT_EQ(json::parse(registro(b, "patients", "p1"))["nome"], "Ana");
}
