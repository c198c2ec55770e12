// Counter-referral reports and the colleague-area relay against the real tavik-nuvem: the
// program's routes, what reaches the service, and the service's own store of sealed reports.
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud/nuvem.hpp"
#include "links/area_colega.hpp"
#include "links/contrarref.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/cloud/apoio_conta.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Ids that pass in these tests have 22 characters. This one is also used through substr(1), which
// makes it one character short, so both sides of the length rule are covered.
const std::string idA = "AAAAAAAAAAAAAAAAAAAAAA";
const std::string idB = "B_b-0123456789abcdefghi";  // 23: one too many
// Accepted at 22 characters although it contains '-' and '_', so idB, which uses the same kinds of
// character, is refused for its length and not its alphabet.
const std::string id22 = "Bb-_0123456789abcdefgh";
const std::string naoAtualizado =
    "o serviço do Tavik ainda não foi atualizado para o link seguro. Tente de novo mais tarde (o relatório "
    "continua guardado no prontuário) ou mande o PDF pelo WhatsApp";
const std::string semRede = "sem conexão com a nuvem do Tavik; o Tavik tenta de novo sozinho";

// A sealed report as the page makes one: a version byte and opaque bytes.
std::string selado(char versao, size_t tamanho) {
  std::string s(tamanho, '\0');
  // The fill is repeatable, so a stored copy can be compared byte for byte: position 1 gets 138,
  // position 2 gets 269 & 0xff = 13. Because 131 is odd, the pattern repeats only after 256 bytes,
  // and a long report holds all byte values, zero included. Code that treated the body as a C
  // string or as UTF-8 text would show up in the comparisons.
  for (size_t i = 0; i < tamanho; ++i) s[i] = char((i * 131 + 7) & 0xff);
  s[0] = versao;
  return s;
}

// Fixture for both groups of routes. Requests go straight into the router through chamar, while
// the service behind it is the one run by the base fixture and reached through n. Tests therefore
// check two ends: the answer the page would get, and the requests the service recorded.
struct Contrarref : apoio::ContaNaNuvem {
  std::string token;
  std::function<void()> avisoAntes;
  // Counts how often the revocation notice fired; TokenDaEstacao relies on it starting at zero.
  int avisos = 0;

  void SetUp() override {
    // The base comes first because tokenNovo and registro need the account it prepares.
    apoio::ContaNaNuvem::SetUp();
    token = tokenNovo();
    registro(token);
    pastaAberta(conta);
    contrarrefRotas(roteador);
    areaColegaRotas(roteador);
    // The previous hook is kept because the replacement captures this and must not outlive the
    // fixture; TearDown puts the old one back before the base is taken down.
    avisoAntes = contaRevogadoAviso;
    contaRevogadoAviso = [this] { ++avisos; };
  }
  void TearDown() override {
    contaRevogadoAviso = avisoAntes;
    apoio::ContaNaNuvem::TearDown();
  }

  // A request as the server hands it over: the raw target kept, the station's token when given.
  httplib::Response chamar(const std::string& metodo, const std::string& alvo, const std::string& corpo = "",
                           const std::string& tokenEstacao = "", const std::string& tipo = "") {
    httplib::Request q;
    q.method = metodo;
    // The target keeps its query exactly as written, while path and params hold the split and
    // decoded forms. RelayDaArea depends on this: "x=a%20b" has to arrive at the service still
    // encoded.
    q.target = alvo;
    auto i = alvo.find('?');
    // With no '?' in the target, i is npos and substr returns the whole string, so the path is
    // complete in both cases.
    q.path = alvo.substr(0, i);
    if (i != std::string::npos) httplib::detail::parse_query_text(alvo.substr(i + 1), q.params);
    q.body = corpo;
    if (!tipo.empty()) q.headers.emplace("Content-Type", tipo);
    Pedido p(q, nullptr);
    // An empty token leaves the field untouched, which stands for a request made on the base
    // computer itself.
    if (!tokenEstacao.empty()) p.tokenEstacao = tokenEstacao;
    httplib::Response r;
    roteador.servir(p, r);
    return r;
  }
  // Parsing with exceptions off gives a discarded value for a bad body, so a plain-text answer
  // fails an expectation instead of throwing out of the test.
  static json corpo(const httplib::Response& r) { return json::parse(r.body, nullptr, false); }
  // The two bracketed fallbacks match no expected message, so a missing "erro" or a non-JSON body
  // shows up in the failure output, the latter with its raw text.
  std::string erro(const httplib::Response& r) {
    json j = corpo(r);
    return j.is_object() ? j.value("erro", std::string("<sem erro>")) : "<não é JSON: " + r.body + ">";
  }

  // The colleague's side: the sealed bytes the link page reads.
  httplib::Result publico(const std::string& id) { return n.cliente().Get("/api/r/" + id); }
  // Every request the service got under a path prefix.
  json pedidosSob(const std::string& prefixo) {
    json l = json::array();
    for (const json& x : n.pedidos())
      if (x.value("caminho", std::string()).starts_with(prefixo)) l.push_back(x);
    return l;
  }
};

// Follows one report through its whole life: upload, public read, listing, cancellation, and a
// second cancellation that must fail. The steps share idA and build on each other, so their order
// matters.
TEST_F(Contrarref, SubirListarLerECancelar) {
  // 29 bytes is the smallest size accepted; EntradasDoSubir shows 28 being refused.
  const std::string rel = selado(2, 29);
  auto r = chamar("POST", "/encaminhar/contrarref/subir?id=" + idA + "&dias=7", rel);
  ASSERT_EQ(r.status, 200) << r.body;
  json j = corpo(r);
  EXPECT_EQ(j["id"], idA);
  EXPECT_EQ(j["servidor"], n.url());
  ASSERT_TRUE(j["criado"].is_string() && j["expira"].is_string());
  // Comparing as text works because the timestamps share one fixed-width UTC form, such as
  // 2026-03-01T12:00:00Z, where alphabetical order is time order.
  EXPECT_GT(j["expira"].get<std::string>(), j["criado"].get<std::string>());

  auto put = n.pedidos("/api/contrarref/" + idA);
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0]["metodo"], "PUT");
  // The id travels in the path and only the days go in the query, although the page sent both as
  // query parameters.
  EXPECT_EQ(put[0]["consulta"], "dias=7");
  EXPECT_EQ(put[0]["cabecalhos"]["Content-Type"], "application/octet-stream");
  EXPECT_EQ(put[0]["cabecalhos"]["Authorization"], "Bearer " + token);

  // the colleague reads the very bytes the page sealed
  auto lido = publico(idA);
  ASSERT_TRUE(lido);
  ASSERT_EQ(lido->status, 200);
  EXPECT_EQ(lido->body, rel);

  json est = corpo(chamar("GET", "/encaminhar/contrarref/estado"));
  EXPECT_EQ(est["conta"], true);
  ASSERT_EQ(est["links"].size(), 1u);
  EXPECT_EQ(est["links"][0]["id"], idA);
  EXPECT_EQ(est["links"][0]["expira"], j["expira"]);

  auto c = chamar("POST", "/encaminhar/contrarref/cancelar", json{{"id", idA}}.dump());
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(corpo(c), json({{"ok", true}}));
  lido = publico(idA);
  ASSERT_TRUE(lido);
  EXPECT_EQ(lido->status, 404);
  EXPECT_TRUE(corpo(chamar("GET", "/encaminhar/contrarref/estado"))["links"].empty());
  // nothing of the report stays in the blob folder
  for (const auto& e : fs::recursive_directory_iterator(n.dados()))
    if (e.is_regular_file()) EXPECT_EQ(apoio::lerTudo(e.path().string()).find(rel), std::string::npos) << e.path();
  // cancelling again: the service's own refusal reaches the page
  c = chamar("POST", "/encaminhar/contrarref/cancelar", json{{"id", idA}}.dump());
  // The page gets 400 with the service's own wording, the same treatment RecusasDoServico checks
  // for a 404 that carries an "erro".
  EXPECT_EQ(c.status, 400);
  EXPECT_EQ(erro(c), "Relatório não encontrado.");
}

// Checks the limits applied before anything is sent: version byte 1 or 2, 29 bytes up to 9 MiB (9u
// << 20 = 9437184), and an id of the right length. One byte past the top gives 413; the other bad
// inputs give 400.
TEST_F(Contrarref, EntradasDoSubir) {
  struct Caso {
    std::string alvo;
    std::string relatorio;
    int status;
    std::string erro;  // empty: success
  };
  const std::string base = "/encaminhar/contrarref/subir?id=" + idA;
  // The first two rows upload under the same id, so the second also shows that a new upload
  // replaces the stored report: the public read must return the 4000 bytes, not the earlier 29.
  const std::vector<Caso> casos = {
      {base, selado(2, 29), 200, ""},
      {base, selado(1, 4000), 200, ""},
      {base, selado(2, 28), 400, "relatório cifrado inválido"},
      {base, selado(0, 64), 400, "relatório cifrado inválido"},
      {base, selado(3, 64), 400, "relatório cifrado inválido"},
      {base, "", 400, "relatório cifrado inválido"},
      {base, selado(2, (9u << 20) + 1), 413,
       "o relatório passou de 9 MB, o máximo do link; tire algumas imagens e tente de novo"},
      {"/encaminhar/contrarref/subir?id=" + idB, selado(2, 29), 400, "pedido inválido"},
      {"/encaminhar/contrarref/subir?id=" + idA.substr(1), selado(2, 29), 400, "pedido inválido"},
      {"/encaminhar/contrarref/subir", selado(2, 29), 400, "pedido inválido"},
  };
  for (const Caso& k : casos) {
    // Clears the record so that the upload of an accepted row is not counted against a refused row
    // after it.
    n.esquecerPedidos();
    auto r = chamar("POST", k.alvo, k.relatorio);
    SCOPED_TRACE(k.alvo + " (" + std::to_string(k.relatorio.size()) + " bytes)");
    EXPECT_EQ(r.status, k.status) << r.body;
    if (k.erro.empty()) {
      auto lido = publico(idA);
      ASSERT_TRUE(lido);
      EXPECT_EQ(lido->body, k.relatorio);
    } else {
      EXPECT_EQ(erro(r), k.erro);
      EXPECT_TRUE(pedidosSob("/api/contrarref").empty()) << "a refused report reached the service";
    }
  }
  // The id and body are valid here, leaving the method as the sole reason for refusal. The answer
  // is plain text, so the raw body is compared instead of going through erro.
  auto r = chamar("GET", base, selado(2, 29));
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "use POST\n");
}

TEST_F(Contrarref, DiasQueNaoENumeroVaiComoZero) {
  // Fixing the service's clock makes both dates exact: 30 days after 1 March is 31 March.
  auto relogio = n.cliente().Post("/teste/relogio", json{{"agora", "2026-03-01T12:00:00Z"}}.dump(), "application/json");
  ASSERT_TRUE(relogio && relogio->status == 200);
  auto r = chamar("POST", "/encaminhar/contrarref/subir?id=" + idA + "&dias=sete", selado(2, 40));
  ASSERT_EQ(r.status, 200) << r.body;
  auto put = n.pedidos("/api/contrarref/" + idA);
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0]["consulta"], "dias=0");
  // the service keeps it for its usual 30 days
  EXPECT_EQ(corpo(r)["criado"], "2026-03-01T12:00:00Z");
  EXPECT_EQ(corpo(r)["expira"], "2026-03-31T12:00:00Z");
  // A different id keeps this upload apart from the report already stored under idA; 61 is one
  // past the longest period allowed.
  r = chamar("POST", "/encaminhar/contrarref/subir?id=" + id22 + "&dias=61", selado(2, 40));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(erro(r), "\"dias\" vai de 1 a 60 (0: 30 dias).");
}

// Three outcomes are told apart. A 4xx with a JSON "erro" becomes 400 with that text; a 404 or 405
// without one is taken as a service that lacks the feature; a 5xx becomes 503 with the
// no-connection message, even when it brought its own "erro", as the 503 row shows.
TEST_F(Contrarref, RecusasDoServico) {
  struct Caso {
    int status;
    std::string corpo;
    int esperado;
    std::string erro;
  };
  const std::vector<Caso> casos = {
      {404, R"({"erro": "conta sem o link seguro"})", 400, "conta sem o link seguro"},
      {404, "Not Found", 400, naoAtualizado},
      {405, "", 400, naoAtualizado},
      {413, R"({"erro": "grande demais para a versão 2"})", 400, "grande demais para a versão 2"},
      {503, R"({"erro": "manutenção"})", 503, semRede},
      {500, "", 503, semRede},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(std::to_string(k.status) + " " + k.corpo);
    // Removes the fault set by the previous row, so the one set next is what answers.
    n.semFalhas();
    ASSERT_TRUE(n.falhar({{"caminho", "/api/contrarref/"}, {"status", k.status}, {"corpo", k.corpo}}));
    auto r = chamar("POST", "/encaminhar/contrarref/subir?id=" + idA, selado(2, 29));
    EXPECT_EQ(r.status, k.esperado) << r.body;
    EXPECT_EQ(erro(r), k.erro);
    r = chamar("POST", "/encaminhar/contrarref/cancelar", json{{"id", idA}}.dump());
    EXPECT_EQ(r.status, k.esperado) << r.body;
    EXPECT_EQ(erro(r), k.erro);
  }
  // a cut connection is no answer at all
  n.semFalhas();
  // Without the trailing slash, unlike the fault above, so that the listing request behind the
  // state route is covered too.
  ASSERT_TRUE(n.falhar({{"caminho", "/api/contrarref"}, {"cortar", true}}));
  json est = corpo(chamar("GET", "/encaminhar/contrarref/estado"));
  EXPECT_EQ(est["conta"], true);
  EXPECT_EQ(est["erro"], semRede);
  // "links" is left out instead of sent empty, so the page can tell an unknown list from the empty
  // one it gets when there is no account.
  EXPECT_FALSE(est.contains("links"));
}

TEST_F(Contrarref, SemContaNadaVaiAoServico) {
  // An empty token leaves this computer without an account.
  registro("");
  auto r = chamar("POST", "/encaminhar/contrarref/subir?id=" + idA, selado(2, 29));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(erro(r), "entre na sua conta do Tavik (Configurações → Conta) para mandar o relatório por link seguro");
  r = chamar("POST", "/encaminhar/contrarref/cancelar", json{{"id", idA}}.dump());
  EXPECT_EQ(erro(r), "entre na sua conta do Tavik (Configurações → Conta) para mandar o relatório por link seguro");
  EXPECT_EQ(corpo(chamar("GET", "/encaminhar/contrarref/estado")), json({{"conta", false}, {"links", json::array()}}));
  EXPECT_EQ(corpo(chamar("GET", "/encaminhar/area-estado")), json({{"conta", false}, {"servidor", n.url()}}));
  auto a = chamar("GET", "/encaminhar/area/ligacoes");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(erro(a), "entre na sua conta do Tavik (Configurações → Conta) para usar a Área do colega");
  EXPECT_TRUE(pedidosSob("/api/contrarref").empty());
  EXPECT_TRUE(pedidosSob("/api/colega-clinica/").empty());
  for (auto body : {"", "{", R"({"id": 5})", R"({"id": "curto"})"}) {
    // The account is back for these bodies, so the refusal comes from the malformed id and not
    // from the missing account checked above.
    registro(token);
    r = chamar("POST", "/encaminhar/contrarref/cancelar", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(erro(r), "pedido inválido") << body;
  }
}

// A station's request carries its member's token; the same request on the base its own.
TEST_F(Contrarref, TokenDaEstacao) {
  ASSERT_FALSE(n.criarMembro(conta, "bia", "Bia Souza", "dentista", "senha-da-bia").empty());
  const std::string tokenBia = tokenNovo("bia", "senha-da-bia", "instalacao-da-bia-01");
  ASSERT_FALSE(tokenBia.empty());
  auto r = chamar("POST", "/encaminhar/contrarref/subir?id=" + idA, selado(2, 29), tokenBia);
  ASSERT_EQ(r.status, 200) << r.body;
  // The answer itself is not checked; the request is made so that its Authorization header can be
  // read from the service's record below.
  r = chamar("GET", "/encaminhar/area/ligacoes", "", tokenBia);
  auto pedidos = n.pedidos("/api/contrarref/" + idA);
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0]["cabecalhos"]["Authorization"], "Bearer " + tokenBia);
  pedidos = n.pedidos("/api/colega-clinica/ligacoes");
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0]["cabecalhos"]["Authorization"], "Bearer " + tokenBia);

  // "revogado" starts the revalidation only for this computer's own token
  ASSERT_TRUE(n.falhar({{"caminho", "/api/colega-clinica/"}, {"status", 401}, {"corpo", R"({"erro":"x","revogado":true})"}}));
  r = chamar("GET", "/encaminhar/area/ligacoes", "", tokenBia);
  // The station still receives the 401, but the notice count stays at zero, because it was the
  // member's token that was revoked.
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(avisos, 0);
  r = chamar("GET", "/encaminhar/area/ligacoes");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(corpo(r)["revogado"], true);
  EXPECT_EQ(avisos, 1);
  pedidos = n.pedidos("/api/colega-clinica/ligacoes");
  // One request came before the fault and two after it, so index 2 is the one made with this
  // computer's token.
  ASSERT_EQ(pedidos.size(), 3u);
  EXPECT_EQ(pedidos[2]["cabecalhos"]["Authorization"], "Bearer " + token);
  // the area's state is always this computer's own account
  registro("");
  EXPECT_EQ(corpo(chamar("GET", "/encaminhar/area-estado", "", tokenBia))["conta"], false);
}

// The injected 409 works as a marker: it can only come from the service, while a path refused
// locally gives 400. The table pins the accepted shapes, including the optional "/ok" after a
// ligacao and a part number after an item, where 0 and 5 pass and 6 does not.
TEST_F(Contrarref, RelayDaArea) {
  // the service answers every relayed path with a conflict of its own: it must pass unchanged
  const std::string conflito = R"({"erro":"ligação já aceita","n":3})";
  ASSERT_TRUE(n.falhar({{"caminho", "/api/colega-clinica/"}, {"status", 409}, {"corpo", conflito}}));
  struct Caso {
    std::string sub;
    bool passa;
  };
  const std::vector<Caso> casos = {
      {"ligacoes", true},
      {"ligacao/" + idA, true},
      {"ligacao/" + idA + "/ok", true},
      {"item/" + idA + "/" + id22, true},
      {"item/" + idA + "/" + id22 + "/5", true},
      {"item/" + idA + "/" + id22 + "/0", true},
      {"convite/" + id22, true},
      {"ligacoes/", false},
      {"ligacao/" + idA + "/x", false},
      {"item/" + idA + "/" + id22 + "/6", false},
      {"item/" + idA, false},
      {"ligacao/" + idA.substr(1), false},
      {"convite/" + idA.substr(1), false},
      {"convite/" + idB, false},
      {"", false},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.sub);
    n.esquecerPedidos();
    auto r = chamar("PUT", "/encaminhar/area/" + k.sub, "{\"cab\":\"eA\"}", "", "application/json");
    if (k.passa) {
      EXPECT_EQ(r.status, 409);
      // Compared as raw text, not parsed JSON, since the relay must not reformat the body.
      EXPECT_EQ(r.body, conflito);
      EXPECT_EQ(r.get_header_value("Cache-Control"), "no-store");
      auto p = n.pedidos("/api/colega-clinica/" + k.sub);
      ASSERT_EQ(p.size(), 1u);
      EXPECT_EQ(p[0]["metodo"], "PUT");
      EXPECT_EQ(p[0]["cabecalhos"]["Content-Type"], "application/json");
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(erro(r), "pedido inválido");
      EXPECT_TRUE(pedidosSob("/api/colega-clinica/").empty());
    }
  }
  // The path is one that passes with PUT, so the method alone causes the 405.
  auto r = chamar("PATCH", "/encaminhar/area/ligacoes");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "método não aceito\n");
  for (std::string m : {"GET", "POST", "DELETE"}) {
    n.esquecerPedidos();
    EXPECT_EQ(chamar(m, "/encaminhar/area/ligacao/" + idA + "?desde=3&x=a%20b").status, 409) << m;
    auto p = n.pedidos("/api/colega-clinica/ligacao/" + idA);
    ASSERT_EQ(p.size(), 1u) << m;
    EXPECT_EQ(p[0]["metodo"], m);
    // The query arrives byte for byte, with %20 still encoded and a parameter like "x" passed
    // along.
    EXPECT_EQ(p[0]["consulta"], "desde=3&x=a%20b");
  }
}

TEST_F(Contrarref, LimitesERespostasDoRelay) {
  const std::string sub = "/encaminhar/area/item/" + idA + "/" + id22 + "/1";
  // a part of exactly the limit passes; one byte more never leaves
  ASSERT_TRUE(n.falhar({{"caminho", "/api/colega-clinica/"}, {"status", 200}, {"corpo", R"({"ok":true})"}}));
  // The limit is 8 MiB plus 64 bytes: (8u << 20) + 64 = 8388672 passes and 8388673 gets 413.
  auto r = chamar("PUT", sub, std::string((8u << 20) + 64, 'x'), "", "application/octet-stream");
  EXPECT_EQ(r.status, 200) << r.body;
  // Forgets the part that just passed; otherwise the emptiness check below would find it.
  n.esquecerPedidos();
  r = chamar("PUT", sub, std::string((8u << 20) + 65, 'x'));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(erro(r), "parte grande demais");
  EXPECT_TRUE(pedidosSob("/api/colega-clinica/").empty());

  struct Caso {
    int status;
    std::string corpo;
    int esperado;
    std::string resposta;
  };
  const std::string antigo = R"({"antigo":"1","erro":"o serviço do Tavik ainda não tem a Área do colega"})";
  // A 404 or 405 whose body is not JSON, blank included, is read as a service without this area
  // and becomes 503. With a JSON "erro" the status and body pass unchanged, down to the leading
  // space in the third row. The 500 also passes as it is, unlike in the report routes, where a 5xx
  // turns into 503.
  const std::vector<Caso> casos = {
      {404, "Not Found", 503, antigo},
      {405, "  ", 503, antigo},
      {404, " {\"erro\":\"ligação não encontrada\"}", 404, " {\"erro\":\"ligação não encontrada\"}"},
      {500, "{\"erro\":\"falhou\"}", 500, "{\"erro\":\"falhou\"}"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(std::to_string(k.status) + " " + k.corpo);
    n.semFalhas();
    ASSERT_TRUE(n.falhar({{"caminho", "/api/colega-clinica/"}, {"status", k.status}, {"corpo", k.corpo}}));
    r = chamar("GET", "/encaminhar/area/ligacoes");
    EXPECT_EQ(r.status, k.esperado);
    if (k.esperado == 503) {
      // This answer is built by the program, so it is compared as parsed JSON, where key order and
      // spacing do not count; relayed bodies below are compared as text.
      EXPECT_EQ(corpo(r), json::parse(k.resposta));
    } else {
      EXPECT_EQ(r.body, k.resposta);
    }
  }
  n.semFalhas();
  ASSERT_TRUE(n.falhar({{"caminho", "/api/colega-clinica/"}, {"cortar", true}}));
  r = chamar("GET", "/encaminhar/area/ligacoes");
  // The same status as for an outdated service, so the message is what tells the two apart.
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(erro(r), semRede);
  // an answer past 16 MiB is refused whole, never passed on cut
  n.semFalhas();
  ASSERT_TRUE(n.falhar({{"caminho", "/api/colega-clinica/"}, {"tamanho", (16 << 20) + 1}}));
  r = chamar("GET", "/encaminhar/area/ligacoes");
  // The simulated answer is 16777217 bytes, one past the limit. The 502 and its own message keep
  // this case distinct from a lost connection.
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(erro(r), "o serviço do Tavik respondeu grande demais");
}
}  // namespace
