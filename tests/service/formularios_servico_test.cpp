// Patient forms at tavik-nuvem: the account's package for some days, the patient's one sealed
// answer with the proof of the form's key, the list of ready forms, expiry with 410 and the sealed
// texts dropped 30 days later.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/rodar.hpp"

using nlohmann::json;

namespace {
// The well-formed id shared by the tests. It can be used once per service, even after the form is
// deleted or by another account.
const std::string idForm = "FormularioDoPaciente01";
// What the patient's page sends; the service is given only its digest.
const std::string prova = "prova-da-chave-deste-formulario";

// The two sides of a form use different credentials: the account's token for creating, listing and
// reading answers, and the proof alone for the patient's answer. The helpers keep the two apart.
struct Formularios : testing::Test {
  apoio::Nuvem n;
  std::string token;
  void SetUp() override {
    ASSERT_FALSE(n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana").empty());
    ASSERT_TRUE(n.iniciar());
    token = entrar("ana@exemplo.com", "senha-da-ana", "instalacao-formularios-1");
    ASSERT_FALSE(token.empty());
  }
  // Returns an empty string when the sign-in fails. Each account signs in with its own
  // installation id.
  std::string entrar(const std::string& usuario, const std::string& senha, const std::string& inst) {
    json c = {{"usuario", usuario}, {"senha", senha}, {"aparelho", "Sala"}, {"instalacao", inst}};
    auto r = n.cliente().Post("/api/conta/entrar", c.dump(), "application/json");
    return r && r->status == 200 ? json::parse(r->body)["token"].get<std::string>() : "";
  }
  // Without an argument it signs as the fixture's own account; the second account passes its
  // token.
  httplib::Headers conta(const std::string& t = "") const { return {{"Authorization", "Bearer " + (t.empty() ? token : t)}}; }
  // Whatever is not GET or DELETE goes out as a POST, and the body is used only there. Status 0
  // means no response came.
  std::pair<int, json> pedir(const std::string& metodo, const std::string& caminho, const json& corpo = nullptr,
                             const httplib::Headers& h = {}) {
    auto c = n.cliente();
    httplib::Result r = metodo == "GET"      ? c.Get(caminho, h)
                        : metodo == "DELETE" ? c.Delete(caminho, h)
                                             : c.Post(caminho, h, corpo.dump(), "application/json");
    if (!r) return {0, {}};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  // Sends the SHA-256 of the proof, while responder sends the proof itself; the service matches
  // one against the other. dias is JSON so that a wrong type can be sent.
  int criar(const std::string& id, const json& dias, const std::string& pacote = base64Codificar("pacote selado")) {
    return pedir("POST", "/api/formularios", {{"id", id}, {"pacote", pacote}, {"dias", dias}, {"prova", hexSHA256(prova)}},
                 conta())
        .first;
  }
  // n is the answer's size before base64 and hides the service object of the same name here; pedir
  // still uses the member.
  int responder(const std::string& id, size_t n, const httplib::Headers& h = {{"X-Tavik-Prova", prova}}) {
    return pedir("POST", "/api/f/" + id + "/resposta", {{"resposta", base64Codificar(std::string(n, 'r'))}}, h).first;
  }
  void relogio(const std::string& agora) {
    auto r = n.cliente().Post("/teste/relogio", json{{"agora", agora}}.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }
  json prontos() { return pedir("GET", "/api/formularios/prontos", nullptr, conta()).second["formularios"]; }
};

TEST_F(Formularios, UmaRespostaSeladaPorFormulario) {
  relogio("2026-03-10T12:00:00Z");
  // 0 and 31 fall outside the accepted days, and "7" is refused for being text although the number
  // 7 is accepted below.
  for (json dias : {json(0), json(31), json("7")}) EXPECT_EQ(criar(idForm, dias), 400) << dias;
  EXPECT_EQ(criar("curto", 7), 400);
  EXPECT_EQ(criar(idForm, 7, "não é base64"), 400);
  // the digest of the key's proof: 64 lowercase hexadecimal digits
  for (json p : {json(nullptr), json(""), json(std::string(63, 'a')), json(std::string(64, 'A')), json(hexSHA256(prova) + "0")})
    EXPECT_EQ(pedir("POST", "/api/formularios", {{"id", idForm}, {"pacote", base64Codificar("p")}, {"dias", 7}, {"prova", p}},
                    conta())
                  .first,
              400)
        << p;
  // None of the refused attempts reserved the id: the same one is accepted here.
  auto [st, j] = pedir("POST", "/api/formularios",
                       {{"id", idForm}, {"pacote", base64Codificar("pacote selado")}, {"dias", 7}, {"prova", hexSHA256(prova)}},
                       conta());
  EXPECT_EQ(st, 200);
  // Seven full days from the clock's time, to the second: March 10 at 12:00 becomes March 17 at
  // 12:00.
  EXPECT_EQ(j["expira"], "2026-03-17T12:00:00Z");
  EXPECT_EQ(criar(idForm, 7), 409);
  // another account cannot take the id either
  ASSERT_FALSE(n.criarConta("bia@exemplo.com", "Bia", "senha-da-bia").empty());
  std::string outra = entrar("bia@exemplo.com", "senha-da-bia", "instalacao-formularios-2");
  EXPECT_EQ(pedir("POST", "/api/formularios", {{"id", idForm}, {"pacote", "eA=="}, {"dias", 7}, {"prova", hexSHA256("x")}},
                  conta(outra))
                .first,
            409);

  // The package is read with no token and no proof. What is inside is sealed, and the id in the
  // address is enough to fetch it.
  auto pac = pedir("GET", "/api/f/" + idForm);
  EXPECT_EQ(pac.first, 200);
  EXPECT_EQ(pac.second["pacote"], base64Codificar("pacote selado"));
  EXPECT_EQ(pedir("GET", "/api/f/NaoExisteEsteFormulario").first, 404);
  EXPECT_EQ(prontos(), json::array({{{"id", idForm}, {"respondido", ""}, {"vencido", false}}}));
  // An existing form without an answer gives the account 404, the same as another account gets
  // further down.
  EXPECT_EQ(pedir("GET", "/api/formularios/" + idForm + "/resposta", nullptr, conta()).first, 404);

  // the answer: at least 28 sealed bytes, with the key's proof; one only
  const httplib::Headers paciente = {{"User-Agent", "Navegador do paciente"}, {"X-Tavik-Prova", prova}};
  EXPECT_EQ(responder(idForm, 27, paciente), 400);
  // 28 bytes is the smallest size accepted. The refused 27 did not use up the single answer; the
  // accepted one does, so the third attempt gets 409 and the stored text stays that of 28 bytes.
  EXPECT_EQ(responder(idForm, 28, paciente), 200);
  EXPECT_EQ(responder(idForm, 40, paciente), 409);
  auto r = pedir("GET", "/api/formularios/" + idForm + "/resposta", nullptr, conta());
  EXPECT_EQ(r.first, 200);
  EXPECT_EQ(r.second["resposta"], base64Codificar(std::string(28, 'r')));
  EXPECT_EQ(r.second["respondido"], "2026-03-10T12:00:00Z");
  // The service records where the answer came from: the test connects over loopback, and the
  // browser name is the header sent above.
  EXPECT_EQ(r.second["ip"], "127.0.0.1");
  EXPECT_EQ(r.second["ua"], "Navegador do paciente");
  EXPECT_EQ(pedir("GET", "/api/formularios/" + idForm + "/resposta", nullptr, conta(outra)).first, 404);
  // answered: not "vencido" after the expiry
  relogio("2026-03-20T12:00:00Z");
  // The form expired on March 17 and the clock is at March 20, so it is the answer that keeps the
  // flag false.
  EXPECT_EQ(prontos()[0]["vencido"], false);

  // After the deletion the patient's address says 410, gone, rather than the 404 of an id that
  // never existed, while the account's list and answer are empty.
  EXPECT_EQ(pedir("DELETE", "/api/formularios/" + idForm + "?descartar=1", nullptr, conta()).first, 200);
  EXPECT_EQ(pedir("GET", "/api/f/" + idForm).first, 410);
  EXPECT_TRUE(prontos().empty());
  EXPECT_EQ(pedir("GET", "/api/formularios/" + idForm + "/resposta", nullptr, conta()).first, 404);
}

TEST_F(Formularios, VencidoDa410EPerdeOsBytesDepoisDe30Dias) {
  relogio("2026-03-10T12:00:00Z");
  const std::string pacote = base64Codificar("pacote-selado-que-some");
  ASSERT_EQ(criar(idForm, 1, pacote), 200);
  // One second past the single day. Reading and answering are both refused, even with the right
  // proof.
  relogio("2026-03-11T12:00:01Z");
  EXPECT_EQ(pedir("GET", "/api/f/" + idForm).first, 410);
  EXPECT_EQ(responder(idForm, 30), 410);
  EXPECT_EQ(prontos(), json::array({{{"id", idForm}, {"respondido", ""}, {"vencido", true}}}));
  // what the store holds, read by sqlite3 itself
  auto guardado = [&] {
    return apoio::rodar({"sqlite3", n.dados() + "/nuvem.db", "SELECT pacote FROM formularios WHERE id = '" + idForm + "'"}).texto;
  };
  EXPECT_EQ(guardado(), pacote + "\n");
  relogio("2026-04-11T12:00:01Z");
  EXPECT_EQ(prontos().size(), 1u);  // still listed as expired
  // The clock is 31 days past the expiry. sqlite3 prints a bare line end, so the row is still
  // there and its package is empty.
  EXPECT_EQ(guardado(), "\n");
  EXPECT_EQ(pedir("GET", "/api/f/" + idForm).first, 410);
}
// Whoever knows only the id answers nothing: without the key's proof the answer is refused and
// the form stays open for the patient's own.
TEST_F(Formularios, RespostaSoComAProvaDaChave) {
  // The last of the four headers sends the digest the service was given at creation. Knowing that
  // stored value is not enough; the text it was made from is needed.
  ASSERT_EQ(criar(idForm, 7), 200);
  for (const httplib::Headers& h : {httplib::Headers{}, httplib::Headers{{"X-Tavik-Prova", ""}},
                                    httplib::Headers{{"X-Tavik-Prova", "outra-prova"}},
                                    httplib::Headers{{"X-Tavik-Prova", hexSHA256(prova)}}}) {
    auto [st, j] = pedir("POST", "/api/f/" + idForm + "/resposta", {{"resposta", base64Codificar(std::string(30, 's'))}}, h);
    EXPECT_EQ(st, 403);
    EXPECT_EQ(j["erro"], "A prova da chave do formulário não confere. Abra o link completo que o consultório mandou.");
  }
  EXPECT_EQ(prontos(), json::array({{{"id", idForm}, {"respondido", ""}, {"vencido", false}}}));
  // The refused attempts sent the letter 's' and this one sends 'r', so the final read shows whose
  // answer was kept.
  EXPECT_EQ(responder(idForm, 30), 200);
  auto r = pedir("GET", "/api/formularios/" + idForm + "/resposta", nullptr, conta());
  EXPECT_EQ(r.second["resposta"], base64Codificar(std::string(30, 'r')));
}
}  // namespace
