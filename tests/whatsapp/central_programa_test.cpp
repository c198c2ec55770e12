// Drills of the shared number with the real program, the real tavik-nuvem and the Meta stand-in:
// switching on and off from the program, the queue through the vendor's number, a send whose answer
// Meta lost never going twice, and a patient's answer reaching only the clinic it quotes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/telefone.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/whatsapp/apoio_central_servico.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
const std::string paciente = "5511987654321";
// The clinic name given here comes back in the state and in the text of the automatic reply, so
// the checks that compare "Clínica Sorriso" depend on this body.
const json corpoLigar = {{"clinica", "Clínica Sorriso"}, {"tel", "11 3333-4444"}, {"aceite", true}, {"termo", "v1"}};

// One real program signed in to an account of the service.
struct Programa {
  apoio::Tavik t;
  // Filled by entrar() from the sign-in answer. pasta(), and through it arquivo(), dados() and
  // reg(), build their paths from it, so none of them is of use before entrar().
  std::string conta;

  void iniciar(const apoio::CentralNuvem& k, std::map<std::string, std::string> extra = {}) {
    // A folder already set is kept, which lets a test put files in place before the first start.
    // Otherwise each program gets its own folder, and with HOME and the configuration below it,
    // two programs on one machine behave as two computers.
    if (t.local.empty()) t.local = apoio::pastaTemporaria("tavik");
    extra["TAVIK_NUVEM"] = k.n.url();
    extra["XDG_CONFIG_HOME"] = t.local + "/config";
    extra["HOME"] = t.local;
    extra["TAVIK_GRAPH_URL"] = k.meta.url() + "/v23.0";
    extra["TAVIK_CA_EXTRA"] = k.meta.ca();
    ASSERT_TRUE(t.iniciar(extra)) << t.log();
  }
  void entrar(const std::string& usuario, const std::string& senha) {
    json e = pedir("POST", "/conta/entrar", {{"usuario", usuario}, {"senha", senha}}, 200);
    ASSERT_TRUE(e.contains("conta")) << e;
    conta = e["conta"];
    // The sign-in is answered before the account's data folder is known to be open, so the log
    // line is awaited. Requests on patients and appointments made earlier could meet a program
    // without that folder.
    ASSERT_TRUE(apoio::esperar([&] { return t.log().find("contas: pasta de dados da conta aberta") != std::string::npos; },
                               20s));
  }
  std::string pasta() const { return t.base() + "/Contas/" + conta; }
  // The body is sent only on POST. Without an answer the result is null, and a body that is not
  // JSON gives a discarded value instead of an exception. A wrong status marks the test as failed
  // but lets it go on.
  json pedir(const std::string& metodo, const std::string& caminho, const json& corpo, int status) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    c.set_default_headers({{"X-Tavik", t.segredo()}});
    auto r = metodo == "GET"      ? c.Get(caminho)
             : metodo == "DELETE" ? c.Delete(caminho)
                                  : c.Post(caminho, corpo.dump(), "application/json");
    EXPECT_TRUE(r) << caminho;
    if (!r) return nullptr;
    EXPECT_EQ(r->status, status) << metodo << " " << caminho << " " << r->body;
    return json::parse(r->body, nullptr, false);
  }
  // Reads the file on disk rather than asking the program, so a caller sees only what has been
  // saved so far. Checks on work done in the background therefore have to poll.
  json arquivo(const std::string& nome) const {
    return json::parse(apoio::lerTudo(pasta() + "/" + nome), nullptr, false);
  }
  json dados() const { return arquivo("dados.json").value("dados", json::object()); }
  json reg(const std::string& k, const std::string& id) const {
    // Works on a copy of the data, and an absent collection or id gives null, which lets a test
    // show that nothing was recorded.
    json d = dados();
    return d.contains(k) && d[k].contains(id) ? d[k][id] : json();
  }
  void mudar(const json& mudancas) { pedir("POST", "/dados/mudar", {{"salvo_em", 1}, {"mudancas", mudancas}}, 200); }
  // A patient whose consent to the shared number was given for the number (none when sim is null).
  json pac(const std::string& id, const std::string& tel, bool sim) {
    json p = {{"nome", "Maria Souza"}, {"tel", tel}};
    // Without consent the patient has no "waPref" at all, the case the queue holds back. The
    // consent keeps the number in the form chaveTel() gives, tied to the number it was given for.
    if (sim)
      p["waPref"] = {{"tavik", {{"sim", true}, {"tel", chaveTel(tel)}, {"v", 3}, {"em", "2026-03-01"}, {"por", "Ana"}}}};
    return {{"k", "patients"}, {"id", id}, {"v", p}};
  }
  static json consulta(const std::string& id, const std::string& pid, const std::string& hora) {
    // The day is fixed to 2026-03-11, one day after the clock that the queue test pins.
    return {{"k", "appts"}, {"id", id}, {"v", {{"pid", pid}, {"date", "2026-03-11"}, {"time", hora}, {"status", "agendado"}}}};
  }
};

struct CentralPrograma : testing::Test, apoio::CentralNuvem {
  std::string contaA, contaB;
  void SetUp() override {
    ASSERT_TRUE(iniciarMeta());
    contaA = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    contaB = n.criarConta("bia@exemplo.com", "Bia Reis", "senha-da-bia");
    ASSERT_FALSE(contaA.empty() || contaB.empty());
    ASSERT_TRUE(iniciarServico());
  }
  // The answer of a confirmation at a touch.
  static json toque(Programa& p, const std::string& appt, int status) {
    // Only the appointment varies; the patient "p1" and the number are fixed, so a test saves that
    // patient and the appointment before calling this.
    return p.pedir("POST", "/whatsapp/central/toque",
                   {{"tipo", "confirmacao"}, {"pid", "p1"}, {"para", paciente}, {"appt", appt}, {"profissional", "Dr. João"}},
                   status);
  }
};
}  // namespace

TEST_F(CentralPrograma, LigarRecusasOutroComputadorEDesligarSemServico) {
  Programa p;
  p.iniciar(*this);
  p.entrar("ana@exemplo.com", "senha-da-ana");

  // the clinic's own number ready: refused here, the service never asked
  EXPECT_EQ(p.pedir("POST", "/whatsapp/config", {{"phoneId", numero}, {"token", tokenMeta}}, 200)["api"], true);
  // With the log emptied, the empty list after the next request shows that the 409 was decided in
  // the program itself.
  n.esquecerPedidos();
  EXPECT_EQ(p.pedir("POST", "/whatsapp/central", corpoLigar, 409)["erro"],
            "Este Tavik usa o WhatsApp da própria clínica (API oficial). Desligue-o antes de ligar o WhatsApp do Tavik.");
  EXPECT_TRUE(n.pedidos("/api/whatsapp/central").empty()) << n.pedidos("/api/whatsapp/central");
  // Takes the clinic's own number away again. While it is set, each switch-on further down would
  // be refused with the same 409.
  p.pedir("POST", "/whatsapp/config", {{"phoneId", ""}, {"token", "-"}}, 200);

  // the service's refusal keeps nothing here
  ASSERT_FALSE(n.whatsapp({"suspender", "--conta", contaA}).empty());
  EXPECT_EQ(p.pedir("POST", "/whatsapp/central", corpoLigar, 400)["erro"],
            "O WhatsApp do Tavik desta conta está suspenso: fale com o suporte do Tavik.");
  json w = p.arquivo("whatsapp.json");
  // Both checks accept an absent key as well as another value; what must not be left behind is a
  // half-done switch-on.
  EXPECT_NE(w.value("central", false), true) << w;
  EXPECT_NE(w.value("gancho", ""), "central") << w;
  EXPECT_EQ(p.pedir("GET", "/whatsapp/estado", nullptr, 200)["central"], false);
  ASSERT_FALSE(n.whatsapp({"reativar", "--conta", contaA}).empty());

  // The body is the one refused twice above, so success here also shows that neither refusal left
  // anything in the way.
  json r = p.pedir("POST", "/whatsapp/central", corpoLigar, 200);
  EXPECT_EQ(r["ligado"], true) << r;
  EXPECT_EQ(p.pedir("GET", "/whatsapp/estado", nullptr, 200)["central"], true);
  json e = p.pedir("GET", "/whatsapp/central", nullptr, 200);
  EXPECT_EQ(e["aqui"], true);
  EXPECT_EQ(e["clinica"], "Clínica Sorriso");
  // The key is present only when another computer has taken over, so its absence is what gets
  // checked, not a false value.
  EXPECT_FALSE(e.contains("outroComputador")) << e;

  // a station of the clinic network is sent to its base, the service never asked
  Programa estacao;
  estacao.t.local = apoio::pastaTemporaria("tavik");
  // The role file has to be in the account's folder before the program opens it. contaA is the
  // same id that the sign-in answer returns, so this path equals what pasta() gives later.
  fs::create_directories(estacao.t.base() + "/Contas/" + contaA);
  std::ofstream(estacao.t.base() + "/Contas/" + contaA + "/rede.json") << R"({"papel":"estacao","nome":"Recepção","base":{}})";
  estacao.iniciar(*this);
  estacao.entrar("ana@exemplo.com", "senha-da-ana");
  // Starting and signing in also talk to the service; clearing here leaves only what the refused
  // request might cause.
  n.esquecerPedidos();
  EXPECT_EQ(estacao.pedir("POST", "/whatsapp/central", corpoLigar, 403)["erro"],
            "Ligue o WhatsApp do Tavik na base da rede da clínica: é ela que manda os avisos e recebe as respostas.");
  EXPECT_TRUE(n.pedidos("/api/whatsapp/central").empty());

  // a second computer of the account switches it on: the first is told
  Programa q;
  q.iniciar(*this);
  q.entrar("ana@exemplo.com", "senha-da-ana");
  q.pedir("POST", "/whatsapp/central", corpoLigar, 200);
  // The first program has done nothing since its own switch-on; it learns of the change when asked
  // for its state. The second, now the active one, carries no such mark.
  EXPECT_EQ(p.pedir("GET", "/whatsapp/central", nullptr, 200)["outroComputador"], true);
  EXPECT_FALSE(q.pedir("GET", "/whatsapp/central", nullptr, 200).contains("outroComputador"));

  // switched off with the service stopped: off here, with the notice to do it there later
  n.parar();
  // An unreachable service does not turn the request into an error: the local switch-off is done
  // and answered with 200, and the part still to do travels in "aviso".
  r = p.pedir("DELETE", "/whatsapp/central", nullptr, 200);
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r.value("aviso", "").starts_with("Desligado neste computador.")) << r;
  EXPECT_EQ(p.pedir("GET", "/whatsapp/estado", nullptr, 200)["central"], false);
}

TEST_F(CentralPrograma, FilaPeloNumeroDoTavikEUmaVezPorRef) {
  Programa p;
  // At this pinned time, 10:00 on 2026-03-10, the items with "quando" 09:00 are already due and
  // their limit, 12:00 on the next day, has not passed.
  p.iniciar(*this, {{"TAVIK_AGORA", "2026-03-10T10:00"}});
  p.entrar("ana@exemplo.com", "senha-da-ana");
  const std::string semSim = "5511987650002";
  // Patients and appointments are saved before the queue is posted because its items only refer to
  // them by id, and the consent is read from the patient.
  p.mudar({p.pac("p1", paciente, true), p.pac("p2", semSim, false), Programa::consulta("a1", "p1", "14:00"),
           Programa::consulta("a2", "p2", "15:00"), Programa::consulta("a3", "p1", "16:00")});
  p.pedir("POST", "/whatsapp/central", corpoLigar, 200);

  auto item = [](const std::string& tipo, const std::string& pid, const std::string& para, const std::string& appt,
                 const std::string& hora) {
    // The key starts with the first four letters of the type: "confirmacao" for a1 at 14:00 gives
    // "conf|a1|2026-03-11|14:00", and "lembrete" gives "lemb|...". The checks below look items up
    // by these strings.
    return json{{"chave", tipo.substr(0, 4) + "|" + appt + "|2026-03-11|" + hora},
                {"tipo", tipo}, {"quando", "2026-03-10T09:00"}, {"ate", "2026-03-11T12:00"}, {"para", para},
                {"modelo", "tavik_" + tipo}, {"params", {"Maria", "Dr. João"}}, {"pid", pid}, {"appt", appt},
                {"data", "2026-03-11"}, {"hora", hora}};
  };
  json niver = {{"chave", "niver|p1"}, {"tipo", "aniversario"}, {"quando", "2026-03-10T09:00"}, {"para", paciente},
                {"modelo", "tavik_aniversario"}, {"params", {"Maria"}}, {"pid", "p1"}};
  // The one item that may go stands last, so the test also shows that the two held before it do
  // not block the round.
  json itens = {niver, item("lembrete", "p2", semSim, "a2", "15:00"), item("confirmacao", "p1", paciente, "a1", "14:00")};
  p.pedir("POST", "/whatsapp/fila", {{"on", true}, {"itens", itens}}, 200);
  json env;
  ASSERT_TRUE(apoio::esperar(
      [&] {
        env = p.arquivo("whatsapp-fila.json").value("enviados", json::object());
        // Three entries alone are not enough: the confirmation must also have reached its final
        // mode, so that an entry saved before its outcome does not end the wait.
        return env.size() == 3 && env.contains("conf|a1|2026-03-11|14:00") &&
               env["conf|a1|2026-03-11|14:00"].value("modo", "") == "modelo";
      },
      30s))
      << env;
  // The first two rows differ in kind. A type that the shared number does not send is closed as
  // "pulado", while a missing consent leaves the mode empty with just the reason. An empty
  // expected reason matches any text, so the last row tests the mode alone.
  struct Caso {
    const char* chave;
    const char* modo;
    const char* erro;  // the start of the reason
  } casos[] = {
      {"niver|p1", "pulado", "no WhatsApp do Tavik, este tipo de mensagem não sai sozinho (só confirmação e lembrete)"},
      {"lemb|a2|2026-03-11|15:00", "", "sem o sim do paciente"},
      {"conf|a1|2026-03-11|14:00", "modelo", ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(env[c.chave].value("modo", ""), c.modo) << c.chave << env[c.chave];
    EXPECT_TRUE(env[c.chave].value("erro", "").starts_with(c.erro)) << c.chave << env[c.chave];
  }
  EXPECT_EQ(env["lemb|a2|2026-03-11|15:00"].value("tentativas", 0), 0) << "held back, no attempt";
  // through the vendor's number, to the patient, with its buttons; the program's log knows it
  auto ms = mensagens();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0]["to"], paciente);
  EXPECT_EQ(ms[0]["template"]["name"], "tavik_confirmacao");
  // Counts raw requests on the number's path, so a second request for the same message would show
  // up here.
  EXPECT_EQ(meta.pedidos("/v23.0/" + numero + "/messages").size(), 1u);
  // the round's log records are saved when the round ends, after the queue's last save
  std::string id;
  json wa;
  ASSERT_TRUE(apoio::esperar(
      [&] {
        // The record's id is not known in advance, so it is searched for by its appointment.
        wa = p.dados()["wa"];
        for (const auto& [k, v] : wa.items())
          if (v.value("appt", "") == "a1") id = k;
        return !id.empty();
      },
      30s))
      << wa;
  EXPECT_EQ(p.reg("wa", id)["central"], true);

  // Meta sends the next one and its answer is lost: the item is left uncertain, and the same ref
  // never goes again
  ASSERT_TRUE(meta.falhar({{"caminho", "/v23.0/" + numero + "/messages"}, {"perder", true}, {"vezes", 1}}));
  itens.push_back(item("confirmacao", "p1", paciente, "a3", "16:00"));
  p.pedir("POST", "/whatsapp/fila", {{"on", true}, {"itens", itens}}, 200);
  ASSERT_TRUE(apoio::esperar(
      [&] {
        env = p.arquivo("whatsapp-fila.json").value("enviados", json::object());
        return env.contains("conf|a3|2026-03-11|16:00") &&
               env["conf|a3|2026-03-11|16:00"].value("modo", "") == "incerto";
      },
      60s))
      << env;
  // The touch for a3 meets the ref already used by the queue's item, though it comes by another
  // route. The service's refusal reaches the caller as 502 with the reason "repetido".
  json again = toque(p, "a3", 502);
  EXPECT_EQ(again["motivo"], "repetido") << again;
  int a3 = 0;
  // Messages are counted by the button payload that names a3. One means that the lost send did go
  // out and that the touch added nothing.
  for (const auto& m : mensagens()) a3 += m.dump().find("tavik:conf:a3:sim") != std::string::npos;
  EXPECT_EQ(a3, 1);
}

TEST_F(CentralPrograma, RespostaSoParaAClinicaCitada) {
  Programa a, b;
  a.iniciar(*this);
  a.entrar("ana@exemplo.com", "senha-da-ana");
  b.iniciar(*this);
  b.entrar("bia@exemplo.com", "senha-da-bia");
  for (Programa* p : {&a, &b}) {
    // Both clinics hold the same patient id and the same phone number; only the appointment ids
    // differ. Nothing but the quoted message can tell whose answer it is.
    p->mudar({p->pac("p1", paciente, true), Programa::consulta(p == &a ? "apA" : "apB", "p1", "14:00")});
    p->pedir("POST", "/whatsapp/central", corpoLigar, 200);
  }
  std::string idA = toque(a, "apA", 200)["id"];
  std::string idB = toque(b, "apB", 200)["id"];
  ASSERT_TRUE(idA.starts_with("wamid.") && idB.starts_with("wamid."));

  // "Confirmo" quoting A's message, though B sent last
  auto r = meta.cliente()->Post(
      "/teste/entrada",
      json{{"mensagem", {{"from", paciente}, {"type", "button"}, {"context", {{"from", numero}, {"id", idA}}},
                         {"button", {{"payload", "tavik:conf:apA:sim"}, {"text", "Confirmo"}}}}}}
          .dump(),
      "application/json");
  ASSERT_TRUE(r && r->status == 200);
  // This id names two records in A's log: the patient's message is kept under it, and the
  // automatic reply under "tavik-resp-" followed by it.
  std::string resp = json::parse(r->body)["id"];
  ASSERT_TRUE(apoio::esperar([&] { return a.reg("appts", "apA").value("status", "") == "confirmado"; }, 30s))
      << a.reg("appts", "apA");
  ASSERT_TRUE(apoio::esperar([&] { return a.reg("wa", "tavik-resp-" + resp).is_object(); }, 30s)) << a.dados()["wa"];
  EXPECT_EQ(a.reg("wa", "tavik-resp-" + resp)["texto"], "Obrigado! Clínica Sorriso recebeu a confirmação da sua consulta.");
  EXPECT_EQ(a.reg("wa", resp)["dir"], "in");
  // B: nothing sealed for it at the service, nothing recorded, its appointment untouched
  auto avisosB = apoio::rodar(
      {"sqlite3", n.dados() + "/nuvem.db", "SELECT count(*) FROM whatsapp_sequencias WHERE conta = '" + contaB + "'"});
  // The exit status has to be checked first: atoll turns an error message into 0, which would pass
  // as an empty count.
  ASSERT_EQ(avisosB.status, 0);
  EXPECT_EQ(std::atoll(avisosB.texto.c_str()), 0) << avisosB.texto;
  // Checked once A has finished its whole round, and after the service's own table has shown that
  // no notice was ever numbered for B.
  EXPECT_TRUE(b.reg("wa", resp).is_null());
  EXPECT_EQ(b.reg("appts", "apB")["status"], "agendado");
}
