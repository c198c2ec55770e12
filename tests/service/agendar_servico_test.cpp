// Booking links and the notice queue at tavik-nuvem: the account's sealed header and showcase, the
// colleague's page reading them, tickets taken once, management requests, and the notices the
// service's own paths add.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/resumo.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/rodar.hpp"

using nlohmann::json;

namespace {
// Tickets and ids of links, cards and forms in these tests all have this length; the shorter
// "curto" is turned away.
const std::string kLink = "LinkDeAgendamento01_-x";  // 22 characters
const std::string kT1 = "BilheteDoHorario0001aa", kT2 = "BilheteDoHorario0002bb", kT3 = "BilheteDoHorario0003cc";
// Management ids have 43 characters. One of 42 is refused further down.
const std::string kG1(43, 'g'), kG2(43, 'h');
// Sixty bytes make 80 characters of base64. The same text serves as header, showcase, form package
// and management state, and each read has to give it back unchanged.
const std::string selado = base64Codificar(std::string(60, 's'));

// Every test starts its own service with one account, a token from a real sign-in and the clock
// set to noon on 2026-03-10. daConta, and what builds on it, speaks as that account; pedir without
// headers speaks as a visitor with no token.
struct Agendar : testing::Test {
  apoio::Nuvem n;
  std::string conta, token;
  void SetUp() override {
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_TRUE(n.iniciar());
    token = entrar("ana@exemplo.com", "senha-da-ana", "instalacao-agendar-1");
    ASSERT_FALSE(token.empty());
    relogio("2026-03-10T12:00:00Z");
  }
  // Any failure, from no answer to a wrong password, gives an empty token. SetUp stops on that.
  std::string entrar(const std::string& usuario, const std::string& senha, const std::string& inst) {
    json c = {{"usuario", usuario}, {"senha", senha}, {"aparelho", "Sala"}, {"instalacao", inst}};
    auto r = n.cliente().Post("/api/conta/entrar", c.dump(), "application/json");
    return r && r->status == 200 ? json::parse(r->body)["token"].get<std::string>() : "";
  }
  // An empty argument means the fixture's own token or account, so a test can replace just one of
  // the two and build a mismatched pair.
  httplib::Headers cabecalhos(const std::string& t = "", const std::string& c = "") const {
    return {{"Authorization", "Bearer " + (t.empty() ? token : t)}, {"X-Tavik-Conta", c.empty() ? conta : c}};
  }
  // GET and DELETE ignore the body, and any method not named here goes out as POST. No answer at
  // all gives status 0, and a body that is not JSON becomes a discarded value instead of an
  // exception, so the caller can still compare the status.
  std::pair<int, json> pedir(const std::string& metodo, const std::string& caminho, const json& corpo = nullptr,
                             const httplib::Headers& h = {}) {
    auto c = n.cliente();
    httplib::Result r = metodo == "GET"      ? c.Get(caminho, h)
                        : metodo == "DELETE" ? c.Delete(caminho, h)
                        : metodo == "PUT"    ? c.Put(caminho, h, corpo.dump(), "application/json")
                                             : c.Post(caminho, h, corpo.dump(), "application/json");
    if (!r) return {0, {}};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  std::pair<int, json> daConta(const std::string& metodo, const std::string& caminho, const json& corpo = nullptr) {
    return pedir(metodo, caminho, corpo, cabecalhos());
  }
  // Moves the service's clock through its test route, which lets expiry be tested without waiting.
  // An ASSERT here ends only the helper, not the test.
  void relogio(const std::string& agora) {
    auto r = n.cliente().Post("/teste/relogio", json{{"agora", agora}}.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }
  // resRev is the number of reservations the showcase had already taken into account when it was
  // made. The service compares it with its own count to decide which taken tickets become free.
  // The default validity is three days after the starting clock.
  int vitrine(const std::vector<std::string>& bilhetes, long long resRev = 0,
              const std::string& validade = "2026-03-13T12:00:00Z") {
    return daConta("PUT", "/api/agendar/" + kLink + "/vitrine",
                   {{"vitrine", selado}, {"bilhetes", bilhetes}, {"rev", 0}, {"resRev", resRev}, {"validade", validade}})
        .first;
  }
  // The header has to go first, because a showcase for a link without one is answered with 404.
  void publicar(const std::vector<std::string>& bilhetes) {
    ASSERT_EQ(daConta("PUT", "/api/agendar/" + kLink, {{"cabecalho", selado}}).first, 200);
    ASSERT_EQ(vitrine(bilhetes), 200);
  }
  // Sends as the colleague does, with no token. The default content of 94 bytes is the shortest
  // accepted, as 93 is refused below, and tipo is left out of the body when empty, which makes the
  // request a plain booking.
  std::pair<int, json> enviar(const std::string& bilhete, const std::string& gestao, const std::string& tipo = "",
                              std::vector<std::string> anexos = {}, const std::string& envio = std::string(94, 'e')) {
    json c = {{"envio", base64Codificar(envio)}, {"bilhete", bilhete}, {"gestao", gestao}, {"anexos", anexos}};
    if (!tipo.empty()) c["tipo"] = tipo;
    return pedir("POST", "/api/a/" + kLink + "/envio", c);
  }
  json lista() { return daConta("GET", "/api/agendar").second; }
  // desde is exclusive: only notices with a higher seq come back, so 0 gives all that are kept.
  json fila(long long desde = 0) { return daConta("GET", "/api/notif/fila?desde=" + std::to_string(desde)).second; }
};

TEST_F(Agendar, CabecalhoVitrineEPaginaDoColega) {
  // the account named by the program must be the token's
  EXPECT_EQ(pedir("GET", "/api/agendar", nullptr, {{"Authorization", "Bearer " + token}}).first, 400);
  // A valid token with another account's name is a conflict, 409. Leaving the name out gives 400,
  // and sending no token gives 401.
  EXPECT_EQ(pedir("GET", "/api/agendar", nullptr, cabecalhos("", "outra-conta")).first, 409);
  EXPECT_EQ(pedir("GET", "/api/agendar").first, 401);
  // A bad header in the body gives 400, while a malformed id in the path gives 404, as if there
  // were no such link.
  EXPECT_EQ(daConta("PUT", "/api/agendar/" + kLink, {{"cabecalho", "curto"}}).first, 400);
  EXPECT_EQ(daConta("PUT", "/api/agendar/curto", {{"cabecalho", selado}}).first, 404);
  EXPECT_EQ(vitrine({kT1}), 404);  // no header yet: no link
  EXPECT_EQ(pedir("GET", "/api/a/" + kLink).first, 404);

  ASSERT_EQ(daConta("PUT", "/api/agendar/" + kLink, {{"cabecalho", selado}}).first, 200);
  auto [st, pag] = pedir("GET", "/api/a/" + kLink);
  EXPECT_EQ(st, 200);
  EXPECT_EQ(pag, (json{{"cabecalho", selado}, {"vitrine", ""}, {"pausado", false}}));
  // another account cannot take the id
  std::string outra = n.criarConta("bia@exemplo.com", "Bia", "senha-da-bia");
  std::string tokenB = entrar("bia@exemplo.com", "senha-da-bia", "instalacao-agendar-2");
  EXPECT_EQ(pedir("PUT", "/api/agendar/" + kLink, {{"cabecalho", selado}}, cabecalhos(tokenB, outra)).first, 409);
  // To another account the link looks missing, 404, although claiming the id with a header gave
  // 409 just above.
  EXPECT_EQ(pedir("PUT", "/api/agendar/" + kLink + "/vitrine", {{"vitrine", selado}}, cabecalhos(tokenB, outra)).first, 404);

  // Each body breaks one rule: a ticket that is too short, a validity that is not a date, 1501
  // tickets, and a showcase that is not base64.
  for (const json& ruim : {json{{"vitrine", selado}, {"bilhetes", {"curto"}}, {"validade", "2026-03-13T12:00:00Z"}},
                           json{{"vitrine", selado}, {"bilhetes", {kT1}}, {"validade", "amanhã"}},
                           json{{"vitrine", selado}, {"bilhetes", std::vector<std::string>(1501, kT1)},
                                {"validade", "2026-03-13T12:00:00Z"}},
                           json{{"vitrine", "não é base64"}, {"bilhetes", {kT1}}, {"validade", "2026-03-13T12:00:00Z"}}})
    EXPECT_EQ(daConta("PUT", "/api/agendar/" + kLink + "/vitrine", ruim).first, 400) << ruim.dump().substr(0, 80);
  ASSERT_EQ(vitrine({kT1, kT2}), 200);
  EXPECT_EQ(pedir("GET", "/api/a/" + kLink).second["vitrine"], selado);
  json l = lista();
  // rev is 1 after a single accepted showcase, so the four refused ones above did not count.
  EXPECT_EQ(l["links"], json::array({{{"id", kLink}, {"revogado", false}, {"pausado", false}, {"rev", 1}, {"resRev", 0},
                                      {"validade", "2026-03-13T12:00:00Z"}}}));
  EXPECT_EQ(pedir("GET", "/api/agendar", nullptr, cabecalhos(tokenB, outra)).second["links"], json::array());

  // past its validity the page gets no showcase, and a booking is refused
  relogio("2026-03-13T12:00:01Z");
  // One second past the validity is enough. The header is still served then; only the showcase
  // comes back empty.
  EXPECT_EQ(pedir("GET", "/api/a/" + kLink).second["vitrine"], "");
  EXPECT_EQ(enviar(kT1, kG1).first, 409);
  // Going back inside the validity lets the rest of the test use the same showcase.
  relogio("2026-03-11T12:00:00Z");

  // paused: header only, no bookings
  EXPECT_EQ(daConta("POST", "/api/agendar/" + kLink + "/pausa", {{"pausado", "sim"}}).first, 400);
  EXPECT_EQ(daConta("POST", "/api/agendar/" + kLink + "/pausa", {{"pausado", true}}).first, 200);
  EXPECT_EQ(pedir("GET", "/api/a/" + kLink).second, (json{{"cabecalho", selado}, {"vitrine", ""}, {"pausado", true}}));
  EXPECT_EQ(enviar(kT1, kG1).first, 409);
  // Resuming needs no new showcase, since the published one is still there.
  EXPECT_EQ(daConta("POST", "/api/agendar/" + kLink + "/pausa", {{"pausado", false}}).first, 200);
  // The same ticket and management id were refused twice above, as expired and as paused, and
  // still work here: a refusal uses up neither.
  EXPECT_EQ(enviar(kT1, kG1).first, 200);

  // revoked: the page is gone, the pending request can still be collected
  EXPECT_EQ(pedir("DELETE", "/api/agendar/" + kLink, nullptr, cabecalhos(tokenB, outra)).first, 404);
  EXPECT_EQ(daConta("DELETE", "/api/agendar/" + kLink).first, 200);
  EXPECT_EQ(pedir("GET", "/api/a/" + kLink).first, 404);
  EXPECT_EQ(enviar(kT2, kG2).first, 404);
  // A revoked id cannot be published again, not even by its own account. 410 tells this apart from
  // an id that never existed.
  EXPECT_EQ(daConta("PUT", "/api/agendar/" + kLink, {{"cabecalho", selado}}).first, 410);
  l = lista();
  EXPECT_EQ(l["links"][0]["revogado"], true);
  ASSERT_EQ(l["envios"].size(), 1u);
  // The content stays readable for the account after the link is revoked, so a request that came
  // in before is not lost.
  EXPECT_EQ(daConta("GET", "/api/agendar/envio/" + l["envios"][0]["id"].get<std::string>()).first, 200);
}

TEST_F(Agendar, BilhetePublicadoUsadoUmaVez) {
  publicar({kT1, kT2});
  EXPECT_EQ(enviar(kT3, kG1).first, 409);  // never published
  // From here each request breaks one limit: 93 bytes of content, a management id of 42
  // characters, a type that is not known, and seven attachments.
  EXPECT_EQ(enviar(kT1, kG1, "", {}, std::string(93, 'e')).first, 400);
  EXPECT_EQ(enviar(kT1, std::string(42, 'g')).first, 400);
  EXPECT_EQ(enviar(kT1, kG1, "mudar").first, 400);
  EXPECT_EQ(enviar(kT1, kG1, "", std::vector<std::string>(7, base64Codificar(std::string(30, 'a')))).first, 400);
  std::vector<std::string> anexos = {base64Codificar(std::string(30, 'a')), base64Codificar(std::string(40, 'b'))};
  // kT1 is still free at this point, because none of the refused requests above took it.
  auto [st, r] = enviar(kT1, kG1, "", anexos, std::string(100, 'E'));
  ASSERT_EQ(st, 200);
  std::string codigo = r["codigo"];
  EXPECT_EQ(codigo.size(), 6u);
  // the same ticket again, under another management id: a replay
  EXPECT_EQ(enviar(kT1, kG2).first, 409);
  // the management id of a booking is used once
  EXPECT_EQ(enviar(kT2, kG1).first, 409);

  json l = lista();
  ASSERT_EQ(l["envios"].size(), 1u);
  json e = l["envios"][0];
  EXPECT_EQ(e["link"], kLink);
  EXPECT_EQ(e["tipo"], "");
  EXPECT_EQ(e["bilhete"], kT1);
  EXPECT_EQ(e["codigo"], codigo);
  EXPECT_EQ(e["gestao"], kG1);
  EXPECT_EQ(e["criado"], "2026-03-10T12:00:00Z");
  // Counts the reservations accepted so far. The account sends this number back as resRev with its
  // next showcase.
  EXPECT_EQ(l["links"][0]["resRev"], 1);
  std::string id = e["id"];
  EXPECT_EQ(daConta("GET", "/api/agendar/envio/" + id).second, (json{{"envio", base64Codificar(std::string(100, 'E'))}}));
  // Attachments are numbered from 0 in the order sent, so with two of them 1 is the last and 2 is
  // not found.
  EXPECT_EQ(daConta("GET", "/api/agendar/envio/" + id + "/anexo/1").second, (json{{"anexo", anexos[1]}}));
  EXPECT_EQ(daConta("GET", "/api/agendar/envio/" + id + "/anexo/2").first, 404);
  EXPECT_EQ(daConta("GET", "/api/agendar/envio/" + id + "/anexo/6").first, 404);

  // management: a cancellation and a reschedule name a booking's management id
  EXPECT_EQ(enviar("", kG2, "cancelar").first, 404);
  // A cancellation carries no ticket, only the management id of a booking that exists; kG2 above
  // belongs to none, because its only request was refused.
  EXPECT_EQ(enviar("", kG1, "cancelar").first, 200);
  EXPECT_EQ(enviar(kT1, kG1, "remarcar").first, 409);  // its ticket is taken
  // A reschedule uses up a fresh ticket under the same management id, which a second plain booking
  // could not reuse.
  EXPECT_EQ(enviar(kT2, kG1, "remarcar").first, 200);
  l = lista();
  ASSERT_EQ(l["envios"].size(), 3u);
  EXPECT_EQ(l["envios"][1]["tipo"], "cancelar");
  EXPECT_EQ(l["envios"][1]["bilhete"], "");
  EXPECT_EQ(l["envios"][2]["tipo"], "remarcar");
  EXPECT_LT(l["envios"][0]["seq"].get<long long>(), l["envios"][1]["seq"].get<long long>());
  // The booking and the reschedule took a ticket each, which makes 2. The cancellation took none
  // and is not counted.
  EXPECT_EQ(l["links"][0]["resRev"], 2);

  // the clinic's state for the colleague's management page
  EXPECT_EQ(daConta("PUT", "/api/agendar-gestao/" + kG2, {{"estado", selado}}).first, 404);
  EXPECT_EQ(daConta("PUT", "/api/agendar-gestao/" + kG1, {{"estado", selado}}).first, 200);
  EXPECT_EQ(pedir("GET", "/api/a/gestao/" + kG1).second, (json{{"estado", selado}}));

  // a republished showcase that had seen the booking frees its ticket only once the request is gone
  ASSERT_EQ(vitrine({kT1, kT2}, 2), 200);
  // The showcase sent with resRev 2 covers the booking of kT1, but its request is still waiting to
  // be collected, so the ticket stays taken.
  EXPECT_EQ(enviar(kT1, std::string(43, 'i')).first, 409);
  EXPECT_EQ(daConta("DELETE", "/api/agendar/envio/" + id).first, 200);
  // Deleting twice gives the same answer, so the program can repeat a deletion whose reply it
  // missed.
  EXPECT_EQ(daConta("DELETE", "/api/agendar/envio/" + id).first, 200);  // gone already
  EXPECT_EQ(daConta("GET", "/api/agendar/envio/" + id + "/anexo/0").first, 404);
  // kT1 was taken by reservation 1, so a showcase with resRev 1 has already seen it. With the
  // request deleted as well, both conditions hold and the ticket is free again.
  ASSERT_EQ(vitrine({kT1, kT2}, 1), 200);
  EXPECT_EQ(enviar(kT1, std::string(43, 'i')).first, 200);
  // a showcase computed before the latest booking leaves its ticket taken
  EXPECT_EQ(lista()["links"][0]["resRev"], 3);
  auto ultimo = lista()["envios"].back()["id"].get<std::string>();
  ASSERT_EQ(daConta("DELETE", "/api/agendar/envio/" + ultimo).first, 200);
  // The latest booking of kT1 is reservation 3 and this showcase knows only 2. The ticket stays
  // taken even though its request is gone; otherwise an outdated showcase would offer the hour
  // twice.
  ASSERT_EQ(vitrine({kT1}, 2), 200);
  EXPECT_EQ(enviar(kT1, std::string(43, 'j')).first, 409);
  // the request files are gone from the store's folder with their rows
  auto arquivos = apoio::rodar({"find", n.dados() + "/blobs/agendar", "-type", "f", "-name", id + "*"});
  // The pattern id* covers every file whose name starts with the request's id, whatever follows
  // it.
  EXPECT_EQ(arquivos.texto, "");
}

// A colleague's request carries at most 8 MB of attachments in all; a bigger body is refused
// before it is read whole, and nothing of a refused request is kept.
TEST_F(Agendar, AnexosTemTetoJuntos) {
  publicar({kT1, kT2});
  // 4 << 20 is 4,194,304 bytes. Two of these make exactly 8 MiB, which is accepted at the end; 28
  // bytes more are not.
  const std::string quatro(4u << 20, 'a');
  auto [st, r] = enviar(kT1, kG1, "", {base64Codificar(quatro), base64Codificar(quatro), base64Codificar(std::string(28, 'c'))});
  EXPECT_EQ(st, 413);
  EXPECT_EQ(r["erro"], "Os anexos de um pedido passam de 8 MB juntos.");
  // Twelve MiB of spaces is over the limit for the body itself. Two attachments at the limit take
  // about 10.7 MiB in base64, so a full but valid request still fits below it.
  auto grande = n.cliente().Post("/api/a/" + kLink + "/envio", std::string(12u << 20, ' '), "application/json");
  ASSERT_TRUE(grande);
  EXPECT_EQ(grande->status, 413);
  EXPECT_TRUE(lista()["envios"].empty());
  // The ticket and management id of the first refused request work here, so that refusal reserved
  // nothing.
  EXPECT_EQ(enviar(kT1, kG1, "", {base64Codificar(quatro), base64Codificar(quatro)}).first, 200);
}

TEST_F(Agendar, FilaDeAvisosDaConta) {
  // Nineteen digits are refused although this number would still fit in 64 bits. A negative start
  // and a missing one are refused as well.
  EXPECT_EQ(daConta("GET", "/api/notif/fila?desde=" + std::string(19, '1')).first, 400);
  EXPECT_EQ(daConta("GET", "/api/notif/fila?desde=-1").first, 400);
  EXPECT_EQ(daConta("GET", "/api/notif/fila").first, 400);
  EXPECT_EQ(fila(), (json{{"itens", json::array()}, {"tipos", json::array()}, {"visto", 0}}));
  // a phone names no account folder; a computer of another account is refused
  EXPECT_EQ(pedir("GET", "/api/notif/fila?desde=0", nullptr, {{"Authorization", "Bearer " + token}}).first, 200);
  // The account header is optional for the queue, but when it is sent it has to match the token.
  EXPECT_EQ(pedir("GET", "/api/notif/fila?desde=0", nullptr, cabecalhos("", "outra-conta")).first, 409);

  // what arrives for the clinic on the service's own paths
  publicar({kT1});
  ASSERT_EQ(enviar(kT1, kG1).first, 200);
  ASSERT_EQ(enviar("", kG1, "cancelar").first, 200);
  const std::string cartao = "CartaoDeEncaminhamento";
  ASSERT_EQ(daConta("PUT", "/api/encaminhar/" + cartao, {{"cabecalho", selado}}).first, 200);
  ASSERT_EQ(pedir("POST", "/api/e/" + cartao + "/envio", {{"envio", base64Codificar(std::string(94, 'x'))}}).first, 200);
  const std::string form = "FormularioDoPaciente01";
  const std::string prova = "prova-da-chave-do-formulario";
  // The form is registered with the SHA-256 of the proof only. The patient's answer below has to
  // bring the proof itself in a header, and the service can compare the two.
  ASSERT_EQ(pedir("POST", "/api/formularios", {{"id", form}, {"pacote", selado}, {"dias", 7}, {"prova", hexSHA256(prova)}},
                  cabecalhos())
                .first,
            200);
  ASSERT_EQ(pedir("POST", "/api/f/" + form + "/resposta", {{"resposta", base64Codificar(std::string(30, 'r'))}},
                  {{"X-Tavik-Prova", prova}})
                .first,
            200);
  auto t = daConta("POST", "/api/notif/teste");
  ASSERT_EQ(t.first, 200);

  json f = fila();
  std::vector<std::string> tipos;
  for (const auto& i : f["itens"]) {
    tipos.push_back(i["t"]);
    EXPECT_EQ(i["em"], "2026-03-10T12:00:00Z");
  }
  // The notices come in the order of the calls above, one for each event. Publishing the link, the
  // card and the form adds none.
  EXPECT_EQ(tipos, (std::vector<std::string>{"agenda.marcou", "agenda.desmarcou", "encaminhamento", "formulario", "teste"}));
  // The test call returns the seq of the notice it adds, so the sender can find it in the queue.
  EXPECT_EQ(f["itens"].back()["seq"], t.second["seq"]);
  EXPECT_EQ(f["itens"][3]["id"], form);
  EXPECT_EQ(f["tipos"].size(), 5u);
  // The seq of the third notice is the reference point: two come after it, both when it is passed
  // as desde here and when it is marked as seen below.
  long long terceiro = f["itens"][2]["seq"];
  EXPECT_EQ(fila(terceiro)["itens"].size(), 2u);

  // seen: the counts per type are of what came after; the mark never goes back
  EXPECT_EQ(daConta("POST", "/api/notif/visto", {{"ate", "5"}}).first, 400);
  ASSERT_EQ(daConta("POST", "/api/notif/visto", {{"ate", terceiro}}).first, 200);
  // A lower mark is accepted with 200 and has no effect, so a device that is behind cannot turn
  // seen notices into new ones.
  ASSERT_EQ(daConta("POST", "/api/notif/visto", {{"ate", 0}}).first, 200);
  f = fila();
  EXPECT_EQ(f["visto"], terceiro);
  // Three of the five types are gone from the counts because their notices are at or before the
  // mark. The mark does not remove the notices themselves.
  EXPECT_EQ(f["tipos"], (json::array({{{"t", "formulario"}, {"n", 1}}, {{"t", "teste"}, {"n", 1}}})));

  // the receiving device: its endpoint comes with the queue
  EXPECT_EQ(daConta("GET", "/api/notif/aparelho").second, (json{{"aparelho", nullptr}}));
  // An endpoint without https is refused.
  EXPECT_EQ(daConta("PUT", "/api/notif/aparelho", {{"endpoint", "http://inseguro.exemplo"}}).first, 400);
  json ap = {{"endpoint", "https://push.exemplo/abc"}, {"nome", "Recepção"}};
  ASSERT_EQ(daConta("PUT", "/api/notif/aparelho", ap).first, 200);
  EXPECT_EQ(daConta("GET", "/api/notif/aparelho").second, (json{{"aparelho", ap}}));
  // Whoever reads the queue gets the receiving device's endpoint in the same answer, with no
  // second request.
  EXPECT_EQ(fila()["endpoint"], "https://push.exemplo/abc");
  ASSERT_EQ(daConta("DELETE", "/api/notif/aparelho").first, 200);
  // Without a device the field is absent, not null, unlike the answer of the device route above.
  EXPECT_FALSE(fila().contains("endpoint"));

  // another account's queue holds none of it
  std::string outra = n.criarConta("bia@exemplo.com", "Bia", "senha-da-bia");
  std::string tokenB = entrar("bia@exemplo.com", "senha-da-bia", "instalacao-agendar-2");
  EXPECT_EQ(pedir("GET", "/api/notif/fila?desde=0", nullptr, cabecalhos(tokenB, outra)).second["itens"], json::array());

  // items past 30 days go
  relogio("2026-04-10T12:00:01Z");
  // The notices are from noon on March 10, so at this clock they are 31 days and one second old.
  EXPECT_EQ(fila()["itens"], json::array());
}
}  // namespace
