// tavik-nuvem running the shared number against the Meta stand-in: the administrator's number
// sealed, switching on and off, the templates with the buttons' payloads, a "ref" never sent twice
// (also when Meta's answer was lost), the quota and suspension, the patient's stop, and the
// webhook routed to the account whose message it answers, sealed to that account's computer
// (opened here by python's cryptography package).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/relogio.hpp"
#include "tests/whatsapp/apoio_aviso.hpp"
#include "tests/whatsapp/apoio_central_servico.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const std::string& tokenMeta = apoio::CentralNuvem::tokenMeta;
const std::string& segredoApp = apoio::CentralNuvem::segredoApp;
const std::string& app = apoio::CentralNuvem::app;
const std::string& numero = apoio::CentralNuvem::numero;
// Country code 55, area code 11 and a nine-digit number. Tests also write the same patient as
// "11987654321" and, without the leading 9, as "1187654321"; the service is expected to see one
// person.
const std::string paciente = "5511987654321";

// The X25519 public key of a private one, in standard Base64.
std::string publicaDe(const std::string& privada) {
  // OpenSSL gives null here unless the key has exactly 32 bytes. The result is then an empty
  // string, which the service would refuse as a key.
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(privada.data()), privada.size());
  std::string pub(32, '\0');
  // Goes in as the size of the buffer and comes back as the number of bytes written.
  size_t n = 32;
  if (!k || EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(pub.data()), &n) != 1) pub.clear();
  // Accepts null, so the failed case needs no branch of its own.
  EVP_PKEY_free(k);
  return base64Codificar(pub);
}

json com(json j, const json& mais) {
  // Keys in "mais" replace those already in j. As j is a copy, one good body can serve as the base
  // for several bad ones.
  j.update(mais);
  return j;
}

struct Clinica {
  // The session token, the raw 32-byte private key and its public half in Base64. Only the public
  // half is sent to the service; the private one stays in the test to open notices, as it would
  // stay on the clinic's computer.
  std::string token, privada, publica;
};

struct CentralServico : testing::Test, apoio::CentralNuvem {
  Clinica a, b;
  std::string contaA;

  void SetUp() override {
    ASSERT_TRUE(iniciarMeta());
    contaA = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(contaA.empty());
    ASSERT_FALSE(n.criarConta("bia@exemplo.com", "Bia Reis", "senha-da-bia").empty());
    // Carla belongs to Ana's account without being its holder, which the switch-off test needs.
    ASSERT_FALSE(n.criarMembro(contaA, "carla", "Carla", "recepcao", "senha-da-carla").empty());
    ASSERT_TRUE(iniciarServico());
    // Signing in needs the service running. The seed bytes give the two clinics different keys, so
    // a notice sealed for one cannot be opened with the other's.
    a = clinica("ana@exemplo.com", "senha-da-ana", '\x11');
    b = clinica("bia@exemplo.com", "senha-da-bia", '\x22');
  }

  Clinica clinica(const std::string& usuario, const std::string& senha, char semente) {
    Clinica c;
    auto r = n.cliente().Post("/api/conta/entrar", json{{"usuario", usuario}, {"senha", senha}}.dump(), "application/json");
    // A failed sign-in leaves the token empty and the test running; the calls that follow then
    // fail on their own status.
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "");
    if (r && r->status == 200) c.token = json::parse(r->body)["token"];
    // X25519 takes any 32 bytes as a private key, so a repeated byte is enough and the keys are
    // the same in every run.
    c.privada = std::string(32, semente);
    c.publica = publicaDe(c.privada);
    return c;
  }
  httplib::Result pedir(const Clinica& c, const std::string& metodo, const std::string& caminho,
                        const json& corpo = nullptr) {
    // Any method other than the three named below goes out as GET, and the body is used only by
    // PUT and POST.
    httplib::Headers h = {{"Authorization", "Bearer " + c.token}};
    auto cli = n.cliente();
    if (metodo == "PUT") return cli.Put(caminho, h, corpo.dump(), "application/json");
    if (metodo == "POST") return cli.Post(caminho, h, corpo.dump(), "application/json");
    if (metodo == "DELETE") return cli.Delete(caminho, h);
    return cli.Get(caminho, h);
  }
  // status and body of a call
  std::pair<int, json> chamar(const Clinica& c, const std::string& metodo, const std::string& caminho,
                              const json& corpo = nullptr) {
    auto r = pedir(c, metodo, caminho, corpo);
    // No answer at all becomes -1, which equals no HTTP status, so a comparison with the expected
    // one fails instead of a null result being read.
    if (!r) return {-1, nullptr};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  void ligar(const Clinica& c, const std::string& nome) {
    auto [st, r] = chamar(c, "PUT", "/api/whatsapp/central",
                          {{"clinica", nome}, {"tel", "1133334444"}, {"aceite", true}, {"termo", "v1"}, {"chave", c.publica}});
    // These assertions leave only this helper, not the test that called it; a failed switch-on
    // shows again in the calls after it.
    ASSERT_EQ(st, 200) << r;
    ASSERT_EQ(r["ligado"], true);
  }
  json confirmacao(const std::string& ref, const std::string& consulta = "ap1", const std::string& para = paciente) {
    // Two calls with the same ref count as the same send for an account, whatever the other values
    // say. The fixed time makes the text predictable: "2026-12-20T14:30" is written as 20/12/2026
    // às 14:30.
    return {{"modelo", "confirmacao"}, {"para", para},        {"paciente", "Maria"}, {"profissional", "Dr. João"},
            {"quando", "2026-12-20T14:30"}, {"consulta", consulta}, {"ref", ref}};
  }
  // the account's notices, opened with its computer's key, once there are at least n
  std::vector<json> avisos(const Clinica& c, size_t n) {
    // With n = 0 the first good answer ends the wait, so an empty result means something only
    // after esperarEntregas(). After a timeout the list comes back as it is, and callers check its
    // size.
    std::vector<json> r;
    apoio::esperar(
        [&] {
          // Each round reads from the start again; without clearing, the same notices would be
          // counted once per round.
          r.clear();
          auto [st, v] = chamar(c, "GET", "/api/whatsapp/avisos?desde=0");
          if (st != 200) return false;
          // A notice that cannot be opened still takes a place in the list, as a discarded value.
          // The size shows delivery; reading its fields is what shows that the sealing was right.
          for (const auto& x : v["avisos"])
            r.push_back(json::parse(apoio::abrirAvisoPy(base64Codificar(c.privada), x["dados"]).value_or(""), nullptr,
                                    false));
          return r.size() >= n;
        },
        10s);
    return r;
  }
  // an incoming message of the patient through Meta's signed webhook; its id
  std::string entrada(json msg) {
    // A message without a sender is the patient's; a test names another number to play a stranger.
    msg["from"] = msg.value("from", paciente);
    auto r = meta.cliente()->Post("/teste/entrada", json{{"mensagem", msg}}.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200);
    return r ? json::parse(r->body)["id"].get<std::string>() : "";
  }
  void esperarEntregas(size_t n) {
    EXPECT_TRUE(apoio::esperar(
        [&] {
          auto r = meta.cliente()->Get("/teste/webhooks");
          return r && json::parse(r->body).size() >= n;
        },
        10s));
  }
};
}  // namespace

TEST_F(CentralServico, NumeroSeladoEComandosDoAdministrador) {
  // grep exits with 1 when nothing matched and with 2 on an error, so comparing with 1 also
  // catches a search that did not run properly.
  EXPECT_EQ(apoio::rodar({"grep", "-r", "-F", "-l", tokenMeta, n.pasta}).status, 1) << "token in the clear";
  EXPECT_EQ(apoio::rodar({"grep", "-r", "-F", "-l", segredoApp, n.pasta}).status, 1) << "secret in the clear";
  // bad options change nothing
  for (const auto& opcoes : std::vector<std::vector<std::string>>{
           {"central", "--graph", "ftp://x", "--phone-id", numero, "--app-id", app},
           {"central", "--graph", meta.url(), "--phone-id", "abc", "--app-id", app},
           {"central", "--graph", meta.url(), "--phone-id", numero, "--app-id", ""},
           {"cota", "--conta", "ana@exemplo.com", "--por-dia", "-1"},
           {"cota", "--conta", "ninguem@exemplo.com", "--por-dia", "3"},
           {"suspender", "--conta", "ninguem@exemplo.com"}})
    EXPECT_EQ(n.whatsapp(opcoes, tokenMeta + "\n" + segredoApp), "") << opcoes[0];
  // All the options are good here; the input ends after its first line, the token.
  EXPECT_EQ(n.whatsapp({"central", "--graph", meta.url(), "--phone-id", numero, "--app-id", app}, tokenMeta), "")
      << "the app secret is missing";
  // Meta's handshake: only the verify token passes
  auto cli = n.cliente();
  auto ok = cli.Get("/api/whatsapp/central/meta?hub.mode=subscribe&hub.challenge=77&hub.verify_token=" + verificar);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // The challenge has to come back as the bare body, which is how Meta confirms a webhook address.
  EXPECT_EQ(ok->body, "77");
  EXPECT_EQ(cli.Get("/api/whatsapp/central/meta?hub.mode=subscribe&hub.challenge=77&hub.verify_token=x")->status, 403);
}

TEST_F(CentralServico, LigarEstadoTermosEDesligar) {
  auto [st0, e0] = chamar(a, "GET", "/api/whatsapp/central");
  ASSERT_EQ(st0, 200);
  // "disponivel" tells that the service has a shared number at all, "ligado" that this account
  // uses it; they are independent, and here only the first is true.
  EXPECT_EQ(e0["ligado"], false);
  EXPECT_EQ(e0["disponivel"], true);
  EXPECT_FALSE(e0["termos"].get<std::string>().empty());
  // Each row breaks one condition of the switch-on. "abc=" is valid Base64 but decodes to two
  // bytes, not the 32 of a key, and an acceptance written as the text "true" is not taken for the
  // boolean.
  struct Caso {
    const char* nome;
    json corpo;
  } ruins[] = {
      {"sem aceite", {{"clinica", "Sorriso"}, {"aceite", false}, {"chave", a.publica}}},
      {"sem clínica", {{"clinica", " "}, {"aceite", true}, {"chave", a.publica}}},
      {"chave curta", {{"clinica", "Sorriso"}, {"aceite", true}, {"chave", "abc="}}},
      {"aceite texto", {{"clinica", "Sorriso"}, {"aceite", "true"}, {"chave", a.publica}}},
  };
  for (const auto& c : ruins) EXPECT_EQ(chamar(a, "PUT", "/api/whatsapp/central", c.corpo).first, 400) << c.nome;
  // None of the refused bodies may have switched the account on halfway.
  EXPECT_EQ(chamar(a, "GET", "/api/whatsapp/central").second["ligado"], false);

  // off: a send is refused with its reason
  auto [stD, d] = chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("r0"));
  EXPECT_EQ(stD, 409);
  EXPECT_EQ(d["motivo"], "desligado");

  ligar(a, "Clínica Sorriso");
  json e = chamar(a, "GET", "/api/whatsapp/central").second;
  EXPECT_EQ(e["chave"], a.publica);
  EXPECT_EQ(e["clinica"], "Clínica Sorriso");
  // Switching on accepts the basic terms only. Documents need the second acceptance, which the
  // next steps go through.
  EXPECT_EQ(e["novosTermos"], false);
  // the notices' key is the shared number's
  EXPECT_EQ(chamar(a, "GET", "/api/whatsapp/avisos?desde=0").second["chave"], a.publica);

  // documents wait for the updated terms
  json doc = {{"modelo", "documento"}, {"para", paciente}, {"doc", "orcamento"}, {"ref", "doc|o1"},
              {"pdf", base64Codificar(apoio::pdfDeTeste(3000))}};
  auto [stF, f] = chamar(a, "POST", "/api/whatsapp/central/enviar", doc);
  EXPECT_EQ(stF, 409);
  EXPECT_EQ(f["motivo"], "fora");
  // Only an explicit true is an acceptance; false is an error, not a way to withdraw.
  EXPECT_EQ(chamar(a, "POST", "/api/whatsapp/central/termos", {{"novosTermos", false}}).first, 400);
  auto [stT, t] = chamar(a, "POST", "/api/whatsapp/central/termos", {{"novosTermos", true}, {"termo", "docs v2"}});
  ASSERT_EQ(stT, 200) << t;
  EXPECT_EQ(t["novosTermos"], true);
  // The very same body, with its ref, is accepted now, so the earlier refusal neither kept the ref
  // nor reached Meta: a single message is counted below.
  auto [stO, o] = chamar(a, "POST", "/api/whatsapp/central/enviar", doc);
  ASSERT_EQ(stO, 200) << o;
  auto ms = mensagens();
  ASSERT_EQ(ms.size(), 1u);
  // The document travels in the header component, and its visible name is derived from "doc":
  // "orcamento" becomes "Orçamento.pdf".
  const json& h = ms[0]["template"]["components"][0];
  EXPECT_EQ(h["type"], "header");
  EXPECT_EQ(h["parameters"][0]["document"]["filename"], "Orçamento.pdf");
  // The PDF itself goes in a request of its own to the number's media path, once for the one
  // message.
  EXPECT_EQ(meta.pedidos("/v23.0/" + numero + "/media").size(), 1u);

  // only the account holder switches it off
  Clinica carla = clinica("carla", "senha-da-carla", '\x33');
  // Carla's session is valid and in the same account, so the answer is 403 for her role, and the
  // state read next must still be on.
  auto [stC, c] = chamar(carla, "DELETE", "/api/whatsapp/central");
  EXPECT_EQ(stC, 403) << c;
  EXPECT_EQ(chamar(a, "GET", "/api/whatsapp/central").second["ligado"], true);
  EXPECT_EQ(chamar(a, "DELETE", "/api/whatsapp/central").first, 200);
  EXPECT_EQ(chamar(a, "GET", "/api/whatsapp/central").second["ligado"], false);
  // A ref not used before, so the reason can only be the switch and not a repetition.
  EXPECT_EQ(chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("r9")).second["motivo"], "desligado");
}

TEST_F(CentralServico, ModelosComBotoesEUmaVezPorRef) {
  ligar(a, "Clínica Sorriso");
  auto [st, r] = chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("conf|ap1|2026-12-20|14:30", "ap1", "11987654321"));
  ASSERT_EQ(st, 200) << r;
  EXPECT_TRUE(r["id"].get<std::string>().starts_with("wamid.")) << r;
  EXPECT_EQ(r["modelo"], "tavik_confirmacao");
  // The service returns the text as the patient reads it, with the clinic's name from the
  // switch-on and the date and time rewritten from the request.
  EXPECT_EQ(r["texto"], "Olá, Maria! Clínica Sorriso lembra a sua consulta com Dr. João em 20/12/2026 às 14:30. Você confirma?");
  auto ms = mensagens();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0]["to"], paciente) << "the country code added";
  // The patient's touch sends the payload back, so the appointment's id has to be inside it: "ap1"
  // gives "tavik:conf:ap1:sim". The last button concerns the clinic's messages as a whole and
  // carries no id.
  std::vector<std::string> payloads;
  for (const auto& c : ms[0]["template"]["components"])
    if (c["type"] == "button") payloads.push_back(c["parameters"][0]["payload"]);
  EXPECT_EQ(payloads, (std::vector<std::string>{"tavik:conf:ap1:sim", "tavik:conf:ap1:remarcar", "tavik:sair"}));

  // the same ref again: refused, nothing sent
  auto [st2, r2] = chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("conf|ap1|2026-12-20|14:30"));
  // The number was written without the country code the first time and with it now; the ref alone
  // decides.
  EXPECT_EQ(st2, 409);
  EXPECT_EQ(r2["motivo"], "repetido");
  // another account may use the same ref
  ligar(b, "Odonto Bia");
  EXPECT_EQ(chamar(b, "POST", "/api/whatsapp/central/enviar", confirmacao("conf|ap1|2026-12-20|14:30")).first, 200);
  EXPECT_EQ(mensagens().size(), 2u);

  // each model's values; bad bodies are refused before Meta
  ASSERT_EQ(chamar(a, "POST", "/api/whatsapp/central/termos", {{"novosTermos", true}}).first, 200);
  // The amount is a whole number of cents: 123456 appears as R$ 1.234,56, and "parcN" with
  // "parcDe" as "2 de 5".
  json parcela = {{"modelo", "parcela"}, {"para", paciente}, {"paciente", "Maria"}, {"ref", "parc|p1|x"},
                  {"parcN", 2}, {"parcDe", 5}, {"centavos", 123456}, {"vence", "2027-01-10"}};
  auto [stP, p] = chamar(a, "POST", "/api/whatsapp/central/enviar", parcela);
  ASSERT_EQ(stP, 200) << p;
  EXPECT_EQ(p["texto"], "Olá, Maria! Clínica Sorriso lembra que a parcela 2 de 5, de R$ 1.234,56, vence em 10/01/2027.");
  // Only the last piece of the address is sent, as the value of the button. An empty patient name
  // is accepted here.
  json link = {{"modelo", "agendamento"}, {"para", paciente}, {"paciente", ""}, {"ref", "agl|p1"}, {"link", "Xy7_k-2"}};
  ASSERT_EQ(chamar(a, "POST", "/api/whatsapp/central/enviar", link).first, 200);
  EXPECT_EQ(mensagens().back()["template"]["components"][1]["parameters"][0]["text"], "Xy7_k-2");
  size_t antes = mensagens().size();
  // Two kinds of refusal are told apart: 409 with "fora" for what the shared number does not
  // offer, 400 without a reason code for a malformed value. An appointment id with a colon falls
  // in the first kind; the payload uses colons as separators. The large PDF has 2,097,153 bytes,
  // one more than 2 MiB.
  struct Caso {
    const char* nome;
    json corpo;
    int status;
    const char* motivo;
  } ruins[] = {
      {"modelo desconhecido", {{"modelo", "aniversario"}, {"para", paciente}, {"ref", "x1"}}, 409, "fora"},
      {"resposta não se pede", {{"modelo", "resposta_sim"}, {"para", paciente}, {"ref", "x2"}}, 409, "fora"},
      {"número curto", confirmacao("x3", "ap1", "123"), 400, ""},
      {"sem ref", confirmacao("", "ap1"), 400, ""},
      {"quando ruim", com(confirmacao("x4"), {{"quando", "20/12/2026 14:30"}}), 400, ""},
      {"consulta com dois-pontos", confirmacao("x5", "ap:1"), 409, "fora"},
      {"centavos em texto", com(parcela, {{"centavos", "12,00"}, {"ref", "x6"}}), 400, ""},
      {"link com barra", com(link, {{"link", "https://x/a/b"}, {"ref", "x7"}}), 400, ""},
      {"pdf que não é pdf", {{"modelo", "nota"}, {"para", paciente}, {"ref", "x8"}, {"emitida", "2026-12-01"},
                             {"pdf", base64Codificar("texto")}}, 400, ""},
      {"pdf grande", {{"modelo", "nota"}, {"para", paciente}, {"ref", "x9"}, {"emitida", "2026-12-01"},
                      {"pdf", base64Codificar(apoio::pdfDeTeste((2u << 20) + 1))}}, 400, ""},
  };
  // The rows that have a ref each use their own, so no row can be refused as a repetition of an
  // earlier one.
  for (const auto& c : ruins) {
    auto [s, v] = chamar(a, "POST", "/api/whatsapp/central/enviar", c.corpo);
    EXPECT_EQ(s, c.status) << c.nome << " " << v;
    EXPECT_EQ(v.value("motivo", ""), c.motivo) << c.nome;
  }
  // The total is compared after the whole table, so a single body that slipped through to Meta
  // would show.
  EXPECT_EQ(mensagens().size(), antes);
  // a refused body did not use up its ref
  EXPECT_EQ(chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("x3")).first, 200);
}

TEST_F(CentralServico, RespostaPerdidaIncertaENuncaDeNovo) {
  ligar(a, "Clínica Sorriso");
  // Meta sends and the answer is lost
  ASSERT_TRUE(meta.falhar({{"caminho", "/v23.0/" + numero + "/messages"}, {"perder", true}, {"vezes", 1}}));
  auto [st, r] = chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("lembrete|ap7|2026-12-20|14:30"));
  // The service cannot know whether the message went out, so it reports "incerto" and keeps the
  // ref as used.
  EXPECT_EQ(st, 502);
  EXPECT_EQ(r["motivo"], "incerto");
  auto [st2, r2] = chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("lembrete|ap7|2026-12-20|14:30"));
  EXPECT_EQ(st2, 409);
  EXPECT_EQ(r2["motivo"], "repetido");
  EXPECT_EQ(mensagens().size(), 1u);

  // Meta refusing for sure frees the ref: a retry may go
  ASSERT_TRUE(meta.falhar({{"caminho", "/v23.0/" + numero + "/messages"}, {"status", 400}, {"vezes", 1},
                           {"corpo", R"({"error":{"message":"(#131026) Message undeliverable","code":131026}})"}}));
  auto [st3, r3] = chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("conf|ap8"));
  // A definite refusal by Meta is told apart by its status and by having no reason code; Meta's
  // own words are passed on in "erro".
  EXPECT_EQ(st3, 422);
  EXPECT_EQ(r3.value("motivo", ""), "");
  EXPECT_NE(r3["erro"].get<std::string>().find("Message undeliverable"), std::string::npos) << r3;
  EXPECT_EQ(chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("conf|ap8")).first, 200);
}

TEST_F(CentralServico, CotaDiariaESuspensao) {
  ligar(a, "Clínica Sorriso");
  ASSERT_EQ(n.whatsapp({"cota", "--conta", "ana@exemplo.com", "--por-dia", "2"}), "regras do WhatsApp do Tavik guardadas");
  EXPECT_EQ(chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("c1")).first, 200);
  EXPECT_EQ(chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("c2")).first, 200);
  auto [st, r] = chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("c3"));
  // With a limit of 2, c1 and c2 use it up and c3 is the third. The refused one does not count, so
  // "enviadasHoje" stays at 2.
  EXPECT_EQ(st, 429);
  EXPECT_EQ(r["motivo"], "cota");
  EXPECT_EQ(chamar(a, "GET", "/api/whatsapp/central").second["enviadasHoje"], 2);
  // yesterday's sends do not count
  ASSERT_EQ(apoio::rodar({"sqlite3", n.dados() + "/nuvem.db", "UPDATE whatsapp_central_envios SET em = em - 86400"}).status, 0);
  // Moving every row back by 86,400 seconds empties today's count. The change is made in the
  // database while the service runs, so this also shows that the quota is counted from the stored
  // sends, and that the refused c3 kept its ref free.
  EXPECT_EQ(chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("c3")).first, 200);

  ASSERT_FALSE(n.whatsapp({"suspender", "--conta", contaA}).empty());
  auto [stS, s] = chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("c4"));
  EXPECT_EQ(stS, 403);
  EXPECT_EQ(s["motivo"], "suspensa");
  EXPECT_EQ(chamar(a, "GET", "/api/whatsapp/central").second["suspensa"], true);
  ASSERT_FALSE(n.whatsapp({"reativar", "--conta", contaA}).empty());
  // This is the second send of the day after c3, still within the limit of 2, and c4 may be used
  // since its first attempt was refused. The four messages below are c1 to c4.
  EXPECT_EQ(chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("c4")).first, 200);
  EXPECT_EQ(mensagens().size(), 4u);
}

TEST_F(CentralServico, RespostaVaiSoParaAContaCitada) {
  ligar(a, "Clínica Sorriso");
  ligar(b, "Odonto Bia");
  // Both confirmations go to the same patient from the same shared number. The ids returned here
  // are the only link between a message and its account.
  std::string idA = chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("ra", "apA")).second["id"];
  std::string idB = chamar(b, "POST", "/api/whatsapp/central/enviar", confirmacao("rb", "apB")).second["id"];
  ASSERT_FALSE(idA.empty());
  ASSERT_FALSE(idB.empty());

  // "Confirmo" quoting A's message, though B sent last
  std::string resp = entrada({{"type", "button"}, {"context", {{"from", numero}, {"id", idA}}},
                              {"button", {{"payload", "tavik:conf:apA:sim"}, {"text", "Confirmo"}}}});
  esperarEntregas(1);
  auto va = avisos(a, 1);
  ASSERT_EQ(va.size(), 1u);
  const json& valor = va[0]["entry"][0]["changes"][0]["value"];
  // The notice keeps the shape of Meta's webhook, but the number's id is replaced by a fixed name,
  // so the program can tell the shared number from one of its own.
  EXPECT_EQ(valor["metadata"]["phone_number_id"], "tavik-central");
  EXPECT_EQ(valor["messages"][0]["id"], resp);
  EXPECT_EQ(valor["messages"][0]["button"]["payload"], "tavik:conf:apA:sim");
  // This does not wait, and it need not: the single delivery is already complete, and the notice
  // for A has been read.
  EXPECT_TRUE(avisos(b, 0).empty());

  // the automatic answer goes only for the account the answer came to, once
  auto [stB, rB] = chamar(b, "POST", "/api/whatsapp/central/responder", {{"id", resp}, {"para", paciente}, {"resposta", "sim"}});
  // Knowing the message's id is not enough; the service looks at which account the answer was
  // handed to.
  EXPECT_EQ(stB, 404);
  EXPECT_EQ(rB["motivo"], "fora");
  auto [stA, rA] = chamar(a, "POST", "/api/whatsapp/central/responder", {{"id", resp}, {"para", "5599999999999"}, {"resposta", "sim"}});
  // The number in the request is deliberately wrong. The service takes the recipient from the
  // message being answered, so an account cannot use this call to write to someone else.
  ASSERT_EQ(stA, 200) << rA;
  EXPECT_EQ(rA["texto"], "Obrigado! Clínica Sorriso recebeu a confirmação da sua consulta.");
  EXPECT_EQ(mensagens().back()["to"], paciente) << "to the number that wrote";
  // One automatic answer per incoming message, even when the second request is otherwise correct.
  EXPECT_EQ(chamar(a, "POST", "/api/whatsapp/central/responder", {{"id", resp}, {"para", paciente}, {"resposta", "sim"}})
                .second["motivo"],
            "repetido");

  // without a quote: the last account that sent to the number; a stranger's message is dropped
  entrada({{"type", "text"}, {"text", {{"body", "Bom dia"}}}});
  entrada({{"from", "5521911112222"}, {"type", "text"}, {"text", {{"body", "Quem é?"}}}});
  // Three in total: the button, the greeting and the stranger's text.
  esperarEntregas(3);
  // A's automatic answer was the latest message to the patient, yet the greeting goes to B: an
  // automatic answer does not make an account the last sender. A still has just its first notice.
  EXPECT_EQ(avisos(b, 1).size(), 1u);
  EXPECT_EQ(avisos(a, 1).size(), 1u);
  EXPECT_TRUE(apoio::esperar([&] { return n.log().find("whatsapp do tavik: mensagem recebida de um número sem aviso") !=
                                          std::string::npos; }, 5s));
  // statuses by message id
  ASSERT_TRUE(meta.cliente()->Post("/teste/estado", json{{"id", idA}, {"status", "read"}, {"recipient_id", paciente}}.dump(),
                                   "application/json"));
  esperarEntregas(4);
  // A status carries no quote, so it is matched by the id of the message it speaks of. Notices
  // come in order, hence the new one at index 1.
  auto va2 = avisos(a, 2);
  ASSERT_EQ(va2.size(), 2u);
  EXPECT_EQ(va2[1]["entry"][0]["changes"][0]["value"]["statuses"][0]["id"], idA);
  EXPECT_EQ(avisos(b, 1).size(), 1u);
  // the patient's messages are nowhere in the clear
  EXPECT_EQ(apoio::rodar({"grep", "-r", "-F", "-l", "Bom dia", n.pasta}).status, 1);
}

TEST_F(CentralServico, PacienteQuePedeParaSairOuParar) {
  ligar(a, "Clínica Sorriso");
  ligar(b, "Odonto Bia");
  // The quote in the next message holds only this id, without a sender, and that is enough to find
  // the account.
  std::string idA = chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("s1")).second["id"];
  entrada({{"type", "button"}, {"context", {{"id", idA}}}, {"button", {{"payload", "tavik:sair"}, {"text", "Não quero receber"}}}});
  esperarEntregas(1);
  ASSERT_EQ(avisos(a, 1).size(), 1u) << "the program hears of the stop too";
  // the number written another way is the same patient; another clinic still sends
  auto [st, r] = chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("s2", "ap1", "1187654321"));
  // The number in this request lacks the 9 after the area code. A stop that compared plain digits
  // would miss it and let the message out.
  EXPECT_EQ(st, 409);
  EXPECT_EQ(r["motivo"], "sair");
  // A stop belongs to one clinic. This send also makes B the last sender, as A's attempt was
  // refused, so the text that follows without a quote goes to B.
  EXPECT_EQ(chamar(b, "POST", "/api/whatsapp/central/enviar", confirmacao("s3")).first, 200);
  // a text asking to stop, to B (the last sender)
  entrada({{"type", "text"}, {"text", {{"body", "Parem de me mandar mensagens"}}}});
  esperarEntregas(2);
  ASSERT_EQ(avisos(b, 1).size(), 1u);
  // A stop asked for in words is recorded as "parar", one asked for by the button as "sair". The
  // request is recognised inside a whole sentence, not just as a single word.
  EXPECT_EQ(chamar(b, "POST", "/api/whatsapp/central/enviar", confirmacao("s4")).second["motivo"], "parar");
}

// A consent recorded at the clinic after the patient asked to stop lifts the stop; one from before
// does not, and a new request to stop stands again.
TEST_F(CentralServico, SimDadoDepoisDoPedidoDeParar) {
  ligar(a, "Clínica Sorriso");
  std::string idA = chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("v1")).second["id"];
  entrada({{"type", "button"}, {"context", {{"id", idA}}}, {"button", {{"payload", "tavik:sair"}, {"text", "Não quero receber"}}}});
  esperarEntregas(1);
  // the clinic's local time a day after the stop was recorded
  auto amanha = localDe(relogio::agoraSistema() + std::chrono::hours(24));
  // The stop was stamped with the real time of this run, so the later consent is computed from the
  // clock; a fixed date would one day fall before the stop.
  char depois[32];
  std::snprintf(depois, sizeof depois, "%04d-%02d-%02dT%02d:%02d", amanha.ano, amanha.mes, amanha.dia, amanha.hora,
                amanha.minuto);
  auto comSim = [&](const std::string& ref, const std::string& em) {
    // The body is a normal confirmation with the consent added. Its number is written in the short
    // form, so the match with the patient has to work there as well.
    json c = confirmacao(ref);
    c["sim"] = {{"em", em}, {"v", 1}, {"tel", "1187654321"}, {"por", "recepcao"}};
    return chamar(a, "POST", "/api/whatsapp/central/enviar", c);
  };
  // A date before the stop, an empty one and an unreadable one all leave it in force. The row that
  // lifts the stop has to be last, since the rows after it would then pass for the wrong reason.
  for (auto [ref, em, status] : {std::tuple{"v2", "2026-01-05T10:00", 409}, {"v3", "", 409}, {"v4", "ontem", 409},
                                 {"v5", depois, 200}}) {
    auto [st, r] = comSim(ref, em);
    EXPECT_EQ(st, status) << em << " " << r;
  }
  // This request has no consent in it, so the previous one must have removed the stored stop and
  // not just passed for itself.
  EXPECT_EQ(chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("v6")).first, 200) << "the stop is gone";
  entrada({{"type", "text"}, {"text", {{"body", "PARAR"}}}});
  esperarEntregas(2);
  // The earlier consent does not protect against a later request: the newest of the two decides.
  EXPECT_EQ(chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("v7")).second["motivo"], "parar");
}

TEST_F(CentralServico, WebhookSemAssinaturaCertaNadaGuarda) {
  ligar(a, "Clínica Sorriso");
  std::string idA = chamar(a, "POST", "/api/whatsapp/central/enviar", confirmacao("w1")).second["id"];
  auto r = meta.cliente()->Post("/teste/entrada",
                                json{{"mensagem", {{"from", paciente}, {"type", "text"}, {"context", {{"id", idA}}},
                                                   {"text", {{"body", "oi"}}}}},
                                     {"assinaturaErrada", true}}
                                    .dump(),
                                "application/json");
  ASSERT_TRUE(r && r->status == 200);
  esperarEntregas(1);
  auto e = json::parse(meta.cliente()->Get("/teste/webhooks")->body);
  EXPECT_EQ(e[0]["status"], 401);
  // The message quotes a real send of A and would have been routed there, so the signature is the
  // only thing that kept it out.
  EXPECT_TRUE(avisos(a, 0).empty());
  // a body that is not JSON is refused only after its signature passed
  auto cli = n.cliente();
  // Without a signature the answer is 401 even for a body that could not be read anyway. The same
  // kind of body, signed correctly, gets as far as the 400.
  EXPECT_EQ(cli.Post("/api/whatsapp/central/meta", "não é json", "application/json")->status, 401);
  EXPECT_EQ(cli.Post("/api/whatsapp/central/meta", {{"X-Hub-Signature-256", apoio::assinaturaMeta(segredoApp, "x")}}, "x",
                     "application/json")
                ->status,
            400);
}
