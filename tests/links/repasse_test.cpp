// The notification and booking-link relays: which calls pass for whom, what each role sees, and
// the replies through the real tavik-nuvem (its test mode scripts the vendor's answers).
#include <gtest/gtest.h>

#include "links/agendar.hpp"
#include "links/notif.hpp"
#include "tests/cloud/apoio_conta.hpp"

namespace {
using nlohmann::json;

// Checks the relays at three levels: the functions that decide which method and path may pass, the
// filter that trims the notification queue for a role, and whole calls through the router to the
// service. A call is an envelope with the method in m, the service path in c and an optional
// corpo, the part that is sent on. The role travels in the request's papel; none stands for the
// base itself. Calls the relay refuses must leave no trace in the service's log, which the fixture
// empties before each test.
const std::string kId = "AbCdEfGhIjKlMnOpQrSt_-";  // 22 characters

TEST(NotifPodeRepassar, TabelaDeChamadas) {
  // Expected answers for the base itself and for a station, which may only read. The value of
  // desde is limited by its digit count: 18 nines pass and 19 ones do not, though that number
  // would still fit in 64 bits. An empty value, an extra parameter or a lower-case method is
  // refused for both.
  struct Caso {
    const char* m;
    std::string c;
    bool base, estacao;
  } casos[] = {
      {"GET", "/api/notif/fila?desde=0", true, true},
      {"GET", "/api/notif/fila?desde=" + std::string(18, '9'), true, true},
      {"GET", "/api/notif/fila?desde=" + std::string(19, '1'), false, false},
      {"GET", "/api/notif/fila?desde=", false, false},
      {"GET", "/api/notif/fila?desde=1&x=2", false, false},
      {"GET", "/api/notif/fila", false, false},
      {"GET", "/api/notif/aparelho", true, true},
      {"PUT", "/api/notif/aparelho", true, false},
      {"DELETE", "/api/notif/aparelho", true, false},
      {"POST", "/api/notif/teste", true, false},
      {"POST", "/api/notif/visto", true, false},
      {"post", "/api/notif/visto", false, false},
      {"POST", "/api/notif/aparelho", false, false},
      {"GET", "/api/notif/visto", false, false},
      {"DELETE", "/api/notif/fila?desde=0", false, false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(notifPodeRepassar(c.m, c.c, false), c.base) << c.m << " " << c.c;
    EXPECT_EQ(notifPodeRepassar(c.m, c.c, true), c.estacao) << c.m << " " << c.c;
  }
}

TEST(AgPodeRepassar, TabelaDeChamadas) {
  // Ids are checked for length and characters: the 22 of kId pass, kId.substr(1) has 21 and fails,
  // and adding ! restores the length but brings a character that is refused. The agendar-gestao id
  // needs 43 characters, with 42 refused. Attachment 5 passes and 6 does not.
  struct Caso {
    const char* m;
    std::string c;
    bool titular, outro, soTitular;  // allowed for the holder, for another role; holder rule
  } casos[] = {
      {"GET", "/api/agendar", true, true, false},
      {"POST", "/api/agendar", false, false, false},
      {"GET", "/api/agendar/envio/" + kId, true, true, false},
      {"DELETE", "/api/agendar/envio/" + kId, true, true, false},
      {"GET", "/api/a/" + kId, true, true, false},
      {"GET", "/api/agendar/envio/" + kId + "/anexo/5", true, true, false},
      {"GET", "/api/agendar/envio/" + kId + "/anexo/6", false, false, false},
      {"PUT", "/api/agendar/" + kId + "/vitrine", true, true, false},
      {"PUT", "/api/agendar-gestao/" + std::string(43, 'x'), true, true, false},
      {"PUT", "/api/agendar-gestao/" + std::string(42, 'x'), false, false, false},
      {"PUT", "/api/agendar/" + kId, true, false, true},
      {"DELETE", "/api/agendar/" + kId, true, false, true},
      {"POST", "/api/agendar/" + kId + "/pausa", true, false, true},
      {"PUT", "/api/agendar/" + kId.substr(1), false, false, false},
      {"PUT", "/api/agendar/" + kId.substr(1) + "!/vitrine", false, false, false},
      {"GET", "/api/agendar/" + kId, false, false, false},
  };
  for (const auto& c : casos) {
    // soTitular describes the call and not the caller, so both results must carry the same value.
    // A call closed to everyone keeps it false; the route tests below show the difference as 403
    // with so-titular against a plain 400.
    AgRegra t = agPodeRepassar(c.m, c.c, true), o = agPodeRepassar(c.m, c.c, false);
    EXPECT_EQ(t.permitido, c.titular) << c.m << " " << c.c;
    EXPECT_EQ(o.permitido, c.outro) << c.m << " " << c.c;
    EXPECT_EQ(t.soTitular, c.soTitular) << c.m << " " << c.c;
    EXPECT_EQ(o.soTitular, c.soTitular) << c.m << " " << c.c;
  }
}

// Ten typed items with seq 1 to 10, the last of a type that no role is shown, then two malformed
// entries: a bare string and an item whose t is a number. tipos and endpoint are there so that
// their filtering can be checked too.
json filaDeTodos() {
  json itens = json::array();
  for (const char* t : {"encaminhamento", "wa.posop", "colega.ligar", "colega.abriu", "gagenda", "chave.pedido",
                        "seguranca.membro", "copia.sai", "teste", "tipo.novo"})
    itens.push_back({{"seq", itens.size() + 1}, {"t", t}});
  itens.push_back("não é objeto");
  itens.push_back({{"seq", 99}, {"t", 7}});
  return {{"itens", itens}, {"tipos", json::array({{{"t", "wa.posop"}}, {{"t", "teste"}}})}, {"endpoint", "x"}};
}

// value throws on an entry that is no object or has a numeric t, so a malformed item left in by
// the filter also fails the test.
std::vector<std::string> tiposDe(const json& lista) {
  std::vector<std::string> r;
  for (const auto& i : lista) r.push_back(i.value("t", ""));
  return r;
}

TEST(NotifFiltrarPapel, CadaPapelVeSoOsSeus) {
  using V = std::vector<std::string>;
  // An empty role sees the same as titular. tipo.novo and the malformed entries are dropped for
  // every role here, titular included, so a new type needs a place in the filter before a role can
  // see it.
  struct Caso {
    const char* papel;
    V itens, tipos;
  } casos[] = {
      {"recepcao", V{"encaminhamento", "teste"}, V{"teste"}},
      {"dentista", V{"encaminhamento", "wa.posop", "colega.ligar", "colega.abriu", "gagenda", "teste"},
       V{"wa.posop", "teste"}},
      {"titular",
       V{"encaminhamento", "wa.posop", "colega.ligar", "colega.abriu", "gagenda", "chave.pedido", "seguranca.membro",
         "copia.sai", "teste"},
       V{"wa.posop", "teste"}},
      {"", V{"encaminhamento", "wa.posop", "colega.ligar", "colega.abriu", "gagenda", "chave.pedido",
             "seguranca.membro", "copia.sai", "teste"},
       V{"wa.posop", "teste"}},
  };
  for (const auto& c : casos) {
    // Built anew for each role because the filter edits the JSON in place and would leave less for
    // the next.
    json j = filaDeTodos();
    notifFiltrarPapel(j, c.papel);
    EXPECT_EQ(tiposDe(j["itens"]), c.itens) << c.papel;
    EXPECT_EQ(tiposDe(j["tipos"]), c.tipos) << c.papel;
    EXPECT_FALSE(j.contains("endpoint"));
  }
  // A list that is not an array is left as it is, and a missing tipos is not added.
  json semListas = {{"itens", "texto"}, {"outro", 1}};
  notifFiltrarPapel(semListas, "recepcao");
  EXPECT_EQ(semListas, (json{{"itens", "texto"}, {"outro", 1}}));
}

struct Repasses : apoio::ContaNaNuvem {
  void SetUp() override {
    apoio::ContaNaNuvem::SetUp();
    pcPublicar(PcEstado{});
    registro(tokenNovo());
    pastaAberta(conta);
    notifRotas(roteador);
    agendarRotas(roteador);
    n.esquecerPedidos();
  }
  // papel set: forwarded by a station with that login role.
  httplib::Response chamar(const std::string& rota, const json& corpo, std::optional<std::string> papel = {},
                           const std::string& metodo = "POST") {
    return chamarBruto(rota, corpo.dump(), std::move(papel), metodo);
  }
  httplib::Response chamarBruto(const std::string& rota, const std::string& corpo, std::optional<std::string> papel,
                                const std::string& metodo = "POST") {
    httplib::Request q;
    q.method = metodo;
    q.path = rota;
    q.body = corpo;
    Pedido p(q, nullptr);
    p.papel = std::move(papel);
    httplib::Response r;
    roteador.servir(p, r);
    return r;
  }
  // With vezes 1 the rule is spent by a single request, so there is nothing to clear afterwards,
  // unlike a rule with vezes 0.
  void responder(const std::string& caminho, int status, const std::string& corpo) {
    ASSERT_TRUE(n.falhar({{"caminho", caminho}, {"status", status}, {"corpo", corpo}, {"vezes", 1}}));
  }
  static json corpoDe(const httplib::Response& r) { return json::parse(r.body, nullptr, false); }
  // The service's log of the requests under a path prefix.
  json pedidosSob(const std::string& prefixo) {
    json r = json::array();
    for (const auto& p : n.pedidos())
      if (p.value("caminho", "").starts_with(prefixo)) r.push_back(p);
    return r;
  }
};

TEST_F(Repasses, FilaDaEstacaoFiltradaEDaBaseInteira) {
  // For a station the relay must apply the role filter to the service's reply; for the base it
  // passes everything on, tipo.novo and the malformed entries included.
  struct Caso {
    std::optional<std::string> papel;
    std::vector<std::string> itens;
  } casos[] = {
      {"recepcao", {"encaminhamento", "teste"}},
      {"dentista", {"encaminhamento", "wa.posop", "colega.ligar", "colega.abriu", "gagenda", "teste"}},
      {"titular",
       {"encaminhamento", "wa.posop", "colega.ligar", "colega.abriu", "gagenda", "chave.pedido", "seguranca.membro",
        "copia.sai", "teste"}},
      {std::nullopt,
       {"encaminhamento", "wa.posop", "colega.ligar", "colega.abriu", "gagenda", "chave.pedido", "seguranca.membro",
        "copia.sai", "teste", "tipo.novo", "", ""}},
  };
  for (const auto& c : casos) {
    responder("/api/notif/fila", 200, filaDeTodos().dump());
    auto r = chamar("/notif/srv", {{"m", "GET"}, {"c", "/api/notif/fila?desde=0"}}, c.papel);
    ASSERT_EQ(r.status, 200) << r.body;
    json j = corpoDe(r);
    std::vector<std::string> tipos;
    // tiposDe would throw on the malformed entries the base keeps, so the type is tested first and
    // they become empty strings.
    for (const auto& i : j["itens"]) tipos.push_back(i.is_object() && i["t"].is_string() ? i.value("t", "") : "");
    EXPECT_EQ(tipos, c.itens) << c.papel.value_or("base");
    EXPECT_EQ(j.contains("endpoint"), !c.papel);
    EXPECT_EQ(j.value("estacao", false), c.papel.has_value());
  }
  auto pedidos = n.pedidos("/api/notif/fila");
  ASSERT_EQ(pedidos.size(), 4u);
  // Filtering happens on the way back: whatever the role, the service gets the same GET, query and
  // account header.
  for (const auto& p : pedidos) {
    EXPECT_EQ(p["metodo"], "GET");
    EXPECT_EQ(p["consulta"], "desde=0");
    EXPECT_EQ(p["cabecalhos"].value("X-Tavik-Conta", ""), conta) << p.dump();
  }
}

TEST_F(Repasses, NotifRecusasEEscritasDaBase) {
  // A station's refused call gives 403 with estacao true, even when the path itself is malformed;
  // the base gets 400 for the same request, as the two rows with 19 digits show. A missing c or an
  // envelope that is an array also gives the base 400.
  struct Caso {
    json pedido;
    std::optional<std::string> papel;
    int status;
    bool estacao;
  } casos[] = {
      {{{"m", "POST"}, {"c", "/api/notif/visto"}, {"corpo", {{"ate", 5}}}}, "titular", 403, true},
      {{{"m", "GET"}, {"c", "/api/notif/fila?desde=" + std::string(19, '1')}}, std::nullopt, 400, false},
      {{{"m", "GET"}, {"c", "/api/notif/fila?desde=" + std::string(19, '1')}}, "dentista", 403, true},
      {{{"m", "GET"}}, std::nullopt, 400, false},
      {json::array({"GET", "/api/notif/aparelho"}), std::nullopt, 400, false},
  };
  for (const auto& c : casos) {
    auto r = chamar("/notif/srv", c.pedido, c.papel);
    EXPECT_EQ(r.status, c.status) << c.pedido.dump();
    EXPECT_EQ(corpoDe(r).value("estacao", false), c.estacao) << r.body;
  }
  EXPECT_TRUE(pedidosSob("/api/notif/").empty());

  responder("/api/notif/visto", 200, R"({"ok":true})");
  // Only the corpo member is sent on, so the length checked below is that of its compact dump and
  // not of the envelope.
  auto r = chamar("/notif/srv", {{"m", "POST"}, {"c", "/api/notif/visto"}, {"corpo", {{"ate", 5}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(corpoDe(r), (json{{"ok", true}}));
  auto visto = n.pedidos("/api/notif/visto");
  ASSERT_EQ(visto.size(), 1u);
  EXPECT_EQ(visto[0]["cabecalhos"].value("Content-Type", ""), "application/json");
  EXPECT_EQ(visto[0]["cabecalhos"].value("Content-Length", ""), "9");  // {"ate":5}

  EXPECT_EQ(chamarBruto("/notif/srv", "", std::nullopt, "GET").status, 405);
  // The base may make this call, so the 400 comes from the size of the envelope, which the 17000
  // letters of padding push over the limit.
  auto grande = chamarBruto("/notif/srv", json{{"m", "GET"}, {"c", "/api/notif/aparelho"}, {"x", std::string(17000, 'a')}}.dump(),
                            std::nullopt);
  EXPECT_EQ(grande.status, 400);
}

TEST_F(Repasses, AgendarPapeisELimites) {
  responder("/api/agendar/" + kId + "/vitrine", 200, R"({"rev":3})");
  // A dentist may change the showcase but, in the next call, not the link it belongs to; that call
  // falls under the holder rule and is answered 403 with a code the page can recognise.
  auto v = chamar("/agendar/srv", {{"m", "PUT"}, {"c", "/api/agendar/" + kId + "/vitrine"}, {"corpo", {{"vitrine", "s"}}}},
                  "dentista");
  EXPECT_EQ(v.status, 200) << v.body;
  EXPECT_EQ(corpoDe(v), (json{{"rev", 3}}));

  auto d = chamar("/agendar/srv", {{"m", "PUT"}, {"c", "/api/agendar/" + kId}, {"corpo", {{"cabecalho", "s"}}}}, "dentista");
  EXPECT_EQ(d.status, 403);
  EXPECT_EQ(corpoDe(d).value("codigo", ""), "so-titular");
  EXPECT_EQ(corpoDe(d).value("erro", ""), "Só o titular da conta cria, troca, pausa ou desativa o link de agendamento.");

  // No role may make this call, the holder included, so it counts as an invalid request and gives
  // 400 rather than the 403 of the holder rule.
  for (std::optional<std::string> papel : {std::optional<std::string>(), std::optional<std::string>("titular"),
                                           std::optional<std::string>("dentista"), std::optional<std::string>("recepcao")}) {
    auto r = chamar("/agendar/srv", {{"m", "POST"}, {"c", "/api/agendar"}}, papel);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(corpoDe(r).value("erro", ""), "pedido inválido");
  }
  EXPECT_EQ(chamar("/agendar/srv", {{"m", "GET"}, {"c", "/api/agendar/envio/" + kId + "/anexo/6"}}).status, 400);
  // 700 * 1024 is 716800 letters, beyond the body limit, so a call that the table allows is still
  // refused before it is sent.
  auto grande = chamar("/agendar/srv", {{"m", "PUT"}, {"c", "/api/agendar/" + kId + "/vitrine"},
                                        {"corpo", {{"vitrine", std::string(700 * 1024, 'a')}}}});
  EXPECT_EQ(grande.status, 400);
  EXPECT_EQ(pedidosSob("/api/agendar/").size(), 1u);  // only the showcase went out

  // the holder's own change goes out, with no "estacao" member
  responder("/api/agendar/" + kId, 200, "{}");
  auto t = chamar("/agendar/srv", {{"m", "PUT"}, {"c", "/api/agendar/" + kId}, {"corpo", {{"cabecalho", "s"}}}});
  EXPECT_EQ(t.status, 200) << t.body;
  EXPECT_EQ(corpoDe(t), json::object());
  for (const auto& p : pedidosSob("/api/agendar/")) EXPECT_EQ(p["cabecalhos"].value("X-Tavik-Conta", ""), conta);
}

TEST_F(Repasses, FalhasDoServico) {
  const std::string semRede = "Sem conexão com o serviço do Tavik. Confira a internet e tente de novo.";
  // The 404 keeps its status and words. The other rows become 503 with the no-connection text,
  // even the 429, whose own JSON erro is not shown.
  struct Caso {
    json regra;
    int status;
    std::string erro;
  } casos[] = {
      {{{"status", 404}, {"corpo", R"({"erro":"link não encontrado"})"}}, 404, "link não encontrado"},
      {{{"status", 500}, {"corpo", "<html>"}}, 503, semRede},
      {{{"status", 429}, {"corpo", R"({"erro":"devagar"})"}}, 503, semRede},
      {{{"status", 200}, {"corpo", "[1,2]"}}, 503, semRede},
      {{{"cortar", true}}, 503, semRede},
  };
  for (auto c : casos) {
    c.regra["caminho"] = "/api/agendar";
    c.regra["vezes"] = 0;  // every attempt: the HTTP client may try a cut reused connection again
    ASSERT_TRUE(n.falhar(c.regra));
    auto r = chamar("/agendar/srv", {{"m", "GET"}, {"c", "/api/agendar"}}, "recepcao");
    EXPECT_EQ(r.status, c.status) << c.regra.dump();
    json j = corpoDe(r);
    EXPECT_EQ(j.value("erro", ""), c.erro) << r.body;
    // semRede lets the page tell a failed connection from a refusal: it comes with the 503 and not
    // with the 404.
    EXPECT_EQ(j.value("semRede", false), c.status == 503);
    n.semFalhas();
  }
}

TEST_F(Repasses, SemContaEEnderecoDoServico) {
  registro("");
  // The account check comes before the check of the call: /notif/srv is given an /api/agendar path
  // and still answers 409 rather than 400.
  for (auto [rota, texto] : {std::pair{"/notif/srv", "Entre na sua conta do Tavik para usar as notificações."},
                             std::pair{"/agendar/srv", "Entre na sua conta do Tavik para usar o agendamento por link."}}) {
    auto r = chamar(rota, {{"m", "GET"}, {"c", "/api/agendar"}});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(corpoDe(r), (json{{"erro", texto}, {"semConta", true}}));
  }
  // The service's address is given even without an account, and the empty log below shows that the
  // service is not asked for it.
  auto s = chamarBruto("/agendar/servidor", "", std::nullopt, "GET");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(corpoDe(s), (json{{"servidor", n.url()}}));
  EXPECT_TRUE(pedidosSob("/api/").empty());
}

// No scripted answers: the service's own queue and booking links behind the relays.
TEST_F(Repasses, PeloServicoDeVerdade) {
  auto teste = chamar("/notif/srv", {{"m", "POST"}, {"c", "/api/notif/teste"}});
  ASSERT_EQ(teste.status, 200) << teste.body;
  auto ap = chamar("/notif/srv", {{"m", "PUT"}, {"c", "/api/notif/aparelho"}, {"corpo", {{"endpoint", "https://push.exemplo/1"}}}});
  ASSERT_EQ(ap.status, 200) << ap.body;
  EXPECT_EQ(chamar("/notif/srv", {{"m", "PUT"}, {"c", "/api/notif/aparelho"}, {"corpo", {{"endpoint", "x"}}}}, "titular").status,
            403);

  json base = corpoDe(chamar("/notif/srv", {{"m", "GET"}, {"c", "/api/notif/fila?desde=0"}}));
  EXPECT_EQ(base["endpoint"], "https://push.exemplo/1");
  EXPECT_FALSE(base.contains("estacao"));
  json estacao = corpoDe(chamar("/notif/srv", {{"m", "GET"}, {"c", "/api/notif/fila?desde=0"}}, "recepcao"));
  EXPECT_EQ(estacao.value("estacao", false), true);
  EXPECT_FALSE(estacao.contains("endpoint"));
  ASSERT_EQ(estacao["itens"].size(), 1u);
  EXPECT_EQ(estacao["itens"][0]["t"], "teste");
  EXPECT_EQ(estacao["itens"][0]["seq"], corpoDe(teste)["seq"]);

  // the holder creates the link; a dentist's showcase goes through, a header change does not
  const std::string cab = std::string(60, 'A');
  // The link does not exist yet: the relay refuses the dentist by role, and the holder's identical
  // call then creates it under the id the caller chose.
  EXPECT_EQ(chamar("/agendar/srv", {{"m", "PUT"}, {"c", "/api/agendar/" + kId}, {"corpo", {{"cabecalho", cab}}}}, "dentista").status,
            403);
  EXPECT_EQ(chamar("/agendar/srv", {{"m", "PUT"}, {"c", "/api/agendar/" + kId}, {"corpo", {{"cabecalho", cab}}}}).status, 200);
  // Sent with rev 0, the showcase comes back as rev 1 and the list read by the reception shows the
  // same 1; resRev stays 0.
  json vit = {{"vitrine", cab}, {"bilhetes", {kId}}, {"rev", 0}, {"resRev", 0}, {"validade", "2099-01-01T00:00:00Z"}};
  auto v = chamar("/agendar/srv", {{"m", "PUT"}, {"c", "/api/agendar/" + kId + "/vitrine"}, {"corpo", vit}}, "dentista");
  EXPECT_EQ(v.status, 200) << v.body;
  EXPECT_EQ(corpoDe(v), (json{{"rev", 1}, {"resRev", 0}}));
  auto lista = chamar("/agendar/srv", {{"m", "GET"}, {"c", "/api/agendar"}}, "recepcao");
  EXPECT_EQ(corpoDe(lista)["links"][0]["rev"], 1);
  auto pagina = chamar("/agendar/srv", {{"m", "GET"}, {"c", "/api/a/" + kId}}, "recepcao");
  EXPECT_EQ(corpoDe(pagina), (json{{"cabecalho", cab}, {"vitrine", cab}, {"pausado", false}}));
  // the service's refusal comes back with its own status and words
  auto outro = chamar("/agendar/srv", {{"m", "GET"}, {"c", "/api/agendar/envio/" + std::string(22, 'z')}});
  // 22 letters z make a well-formed id, so the relay lets the call out and the 404 is the
  // service's own.
  EXPECT_EQ(outro.status, 404);
  EXPECT_EQ(corpoDe(outro), (json{{"erro", "Pedido de agendamento não encontrado."}}));
  for (const auto& p : pedidosSob("/api/")) EXPECT_EQ(p["cabecalhos"].value("X-Tavik-Conta", ""), conta) << p.dump();
}

}  // namespace
