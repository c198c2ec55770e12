// The shared number: the patient's consent, the switch on and off here against the service, the
// notices it sends and the queue items it ends for good.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "base/base64.hpp"
#include "data/dados.hpp"
#include "network/rede.hpp"
#include "base/telefone.hpp"
#include "tests/whatsapp/apoio_central.hpp"
#include "whatsapp/whatsapp_central.hpp"
#include "whatsapp/whatsapp_central_envio.hpp"
#include "whatsapp/whatsapp_graph.hpp"

using nlohmann::json;

namespace {
// Country code 55, area 11 and a nine-digit mobile. chaveTel reduces it to 1187650001, without the
// 55 and the leading 9, which is the form the consent in simOk carries.
const std::string para = "5511987650001";

// Drives the local routes in process: pedir builds a request and hands it straight to the router,
// while the calls those routes make go to the test service of the base fixture. Tests set that
// service's answers with responder and read what reached it with feitas and envios, so an empty
// list proves a refusal was decided locally.
struct Central : apoio::Central {
  Roteador roteador;
  void SetUp() override {
    apoio::Central::SetUp();
    whatsappRotasCentral(roteador, pasta);
    whatsappRotasCentralEnvio(roteador, pasta);
  }
  // Taking and releasing wfTrava waits for a queue run that still holds it, so that none is using
  // the folder when it is let go. This has to come before the base fixture's own teardown.
  void TearDown() override {
    { std::lock_guard g(wfTrava); }
    wfPastaUsar("");
    // The role read by redeLer outlives the test object. A test that turned this computer into a
    // station must put back an empty role, or the next test would start as a station.
    if (std::filesystem::exists(arqRede())) {
      apoio::escreverArquivo(arqRede(), json{{"papel", ""}}.dump());
      redeLer();
    }
    apoio::Central::TearDown();
  }
  // A null corpo, the default, sends an empty body rather than the text "null".
  httplib::Response pedir(const std::string& metodo, const std::string& caminho, const json& corpo = nullptr) {
    httplib::Request q;
    q.method = metodo;
    q.path = caminho;
    q.body = corpo.is_null() ? "" : corpo.dump();
    Pedido p(q, nullptr);
    httplib::Response r;
    roteador.servir(p, r);
    return r;
  }
  // The parse does not throw: a body that is not JSON gives a discarded value. The status check
  // also only records a failure, so its message with the raw body still gets printed.
  json pedirJSON(const std::string& metodo, const std::string& caminho, const json& corpo, int status) {
    auto r = pedir(metodo, caminho, corpo);
    EXPECT_EQ(r.status, status) << metodo << " " << caminho << " " << r.body;
    return json::parse(r.body, nullptr, false);
  }
  // Runs f with the database loaded and its lock held, as the functions ending in Trava take an
  // open Banco. The result is returned as a string by value, so nothing read from the database is
  // used after the lock is gone.
  std::string naTrava(const std::function<std::string(const Banco&)>& f) {
    auto b = bancoAberto();
    std::lock_guard g(b->trava);
    EXPECT_TRUE(bancoCarregar(*b));
    return f(*b);
  }
  // Reads the configuration from disk again, so it gives the public half of the key that was
  // saved, not of one held only in a test's variable. Without a key it returns an empty text.
  std::string publicaDaqui() {
    waConfig l = waLer(pasta);
    auto p = waChave(l);
    return p ? waChavePublica(*p).value_or("") : "";
  }
};

// A consent that passes every check here: the flag is a real boolean, tel is in chaveTel's form
// and v is 3, the number the instalment notice needs. The other cases are made from it by changing
// one field.
const json simOk = {{"sim", true}, {"tel", "1187650001"}, {"v", 3}, {"em", "2026-03-01"}, {"por", "Ana"}};
// Works on its own copy, so simOk stays as it is. A null v removes the key instead of storing
// null, which is how the rows for an absent field are made.
json com(json j, const std::string& k, json v) {
  if (v.is_null()) j.erase(k); else j[k] = v;
  return j;
}
}  // namespace

// Each row goes through two checks, one for notices and a stricter one for documents. With v at 1,
// absent or stored as text the notice passes and the document is refused; from v 2 both pass. The
// flag and the phone are needed by both, and the phone may be written with or without 55 and the
// 9.
TEST_F(Central, ConsentimentoEmTabela) {
  ASSERT_EQ(chaveTel(para), "1187650001");
  const std::string semSim = "sem o sim do paciente", outro = "o sim aos avisos pelo WhatsApp do Tavik foi dado para outro",
                    antes = "o sim aos avisos pelo WhatsApp do Tavik foi dado antes", semReg = "o WhatsApp do Tavik só manda";
  struct Caso {
    const char* nome;
    json tavik;  // null: no "waPref"."tavik"
    std::string numero, aviso, doc;  // expected starts of the refusals; empty: allowed
  } casos[] = {
      {"sem tavik", nullptr, para, semSim, semSim},
      {"sim como texto", com(simOk, "sim", "true"), para, semSim, semSim},
      {"sim falso", com(simOk, "sim", false), para, semSim, semSim},
      {"sem tel", com(simOk, "tel", nullptr), para, outro, outro},
      {"outro tel", com(simOk, "tel", "1187659999"), para, outro, outro},
      {"com 55 e o 9", simOk, "+55 (11) 98765-0001", "", ""},
      {"sem 55 com o 9", simOk, "11 98765-0001", "", ""},
      {"com 55 sem o 9", simOk, "55 11 8765-0001", "", ""},
      {"sem 55 sem o 9", simOk, "1187650001", "", ""},
      {"v 1", com(simOk, "v", 1), para, "", antes},
      {"v 2", com(simOk, "v", 2), para, "", ""},
      {"v ausente", com(simOk, "v", nullptr), para, "", antes},
      {"v como texto", com(simOk, "v", "2"), para, "", antes},
  };
  // Every row writes p1 again, so no consent is left over from the row before.
  for (const auto& k : casos) {
    pac("p1", {{"nome", "Maria"}, {"tel", para}, {"waPref", k.tavik.is_null() ? json::object() : json{{"tavik", k.tavik}}}});
    std::string a = naTrava([&](const Banco& b) { return wcSimTrava(b, "p1", k.numero); });
    std::string d = naTrava([&](const Banco& b) { return wcSimTravaDoc(b, "p1", k.numero); });
    // Emptiness is compared on its own because every text starts with an empty one: starts_with
    // alone would accept a refusal where the row expects permission.
    EXPECT_EQ(a.empty(), k.aviso.empty()) << k.nome << ": " << a;
    EXPECT_TRUE(a.starts_with(k.aviso)) << k.nome << ": " << a;
    EXPECT_EQ(d.empty(), k.doc.empty()) << k.nome << ": " << d;
    EXPECT_TRUE(d.starts_with(k.doc)) << k.nome << ": " << d;
    // This form takes only the patient's id and the number, and is called outside naTrava. It must
    // give the same text as the check made under the lock.
    EXPECT_EQ(wcSimConferir("p1", k.numero), a) << k.nome;
  }
  EXPECT_TRUE(wcSimConferir("", para).starts_with(semReg));
  EXPECT_TRUE(wcSimConferir("nao-existe", para).starts_with(semReg));
  // what goes to the service: "v" at least 1, the rest as the page stored it
  pacSim("p2", para, com(simOk, "v", nullptr));
  // Comparing the dumped text also fixes the order of the fields, and shows that the "sim" flag
  // itself is not among them.
  std::string sim = naTrava([](const Banco& b) { return wcPrefPacSim(b, "p2")->sim.dump(); });
  EXPECT_EQ(sim, R"({"em":"2026-03-01","v":1,"tel":"1187650001","por":"Ana"})");
}

TEST_F(Central, Cap1) {
  // The first letter may take more than one byte, and its capital may be longer: "ßa" becomes
  // "SSa". An empty text, a digit and a letter already in capitals come back unchanged.
  for (auto [de, para] : {std::pair{"", ""}, {"sem o sim", "Sem o sim"}, {"ótimo", "Ótimo"}, {"ßa", "SSa"},
                          {"Já", "Já"}, {"9 horas", "9 horas"}})
    EXPECT_EQ(cap1(de), para) << de;
}

// Three refusals, each decided before any request leaves, as the empty feitas at the end shows.
TEST_F(Central, LigarRecusadoSemTocarNoServico) {
  c.PhoneID = "123";
  c.Token = "EAAG";
  salvarConfig();
  json corpo = {{"clinica", "Clínica Sorriso"}, {"tel", "11 3333-4444"}, {"aceite", true}, {"termo", "v1"}};
  EXPECT_EQ(pedirJSON("POST", "/whatsapp/central", corpo, 409)["erro"],
            "Este Tavik usa o WhatsApp da própria clínica (API oficial). Desligue-o antes de ligar o WhatsApp do Tavik.");
  // The clinic's own number has to be cleared first, or its 409 could hide the refusal due to the
  // station role.
  c.PhoneID.clear();
  c.Token.clear();
  salvarConfig();
  apoio::escreverArquivo(arqRede(), json{{"papel", "estacao"}}.dump());
  redeLer();
  ASSERT_EQ(papel(), "estacao");
  EXPECT_EQ(pedir("POST", "/whatsapp/central", corpo).status, 403);
  // The body is valid JSON but not an object. The computer is still a station here, so a 400
  // instead of 403 shows that the body is looked at before the role.
  EXPECT_EQ(pedir("POST", "/whatsapp/central", json("texto")).status, 400);
  EXPECT_TRUE(feitas().empty());
}

TEST_F(Central, LigarGuardaSoDepoisDoSimDoServico) {
  // Starts switched off with another hook and a position of 42, so that both a wrong change after
  // the refusal and a missing reset after the success would show.
  c.Central = false;
  c.Gancho = "/api/whatsapp/meta/g1";
  c.GanchoSrv = nuvemServidor();
  c.Desde = 42;
  salvarConfig();
  json corpo = {{"clinica", "Clínica Sorriso"}, {"tel", "11 3333-4444"}, {"aceite", true}, {"termo", "v1"}};
  // The service's 403 reaches the page as a 400 with the service's own text, and the saved
  // configuration keeps its hook and position.
  responder("PUT /api/whatsapp/central", 403, {{"erro", "Conta suspensa pelo Tavik."}, {"motivo", "suspensa"}});
  EXPECT_EQ(pedirJSON("POST", "/whatsapp/central", corpo, 400)["erro"], "Conta suspensa pelo Tavik.");
  waConfig l = waLer(pasta);
  EXPECT_FALSE(l.Central);
  EXPECT_EQ(l.Gancho, "/api/whatsapp/meta/g1");
  EXPECT_EQ(l.Desde, 42);

  // another hook before: the notices start over; the same hook again keeps where it was
  responder("PUT /api/whatsapp/central", 200, {{"ligado", true}, {"numero", "+55 11 4000-0000"}});
  json r = pedirJSON("POST", "/whatsapp/central", corpo, 200);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["numero"], "+55 11 4000-0000");
  l = waLer(pasta);
  EXPECT_TRUE(l.central());
  EXPECT_EQ(l.Gancho, "central");
  EXPECT_EQ(l.GanchoSrv, nuvemServidor());
  EXPECT_EQ(l.Desde, 0);
  auto puts = feitas("/api/whatsapp/central");
  // One PUT was refused and one accepted. The key of the refused one was not saved, so the second
  // carries a new key, and that is the one found on disk afterwards.
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[1].corpo["chave"], publicaDaqui());
  EXPECT_EQ(puts[1].corpo["clinica"], "Clínica Sorriso");
  EXPECT_EQ(puts[1].token, "Bearer token-da-central");
  EXPECT_NE(puts[0].corpo["chave"], puts[1].corpo["chave"]) << "a chave da recusa não ficou guardada";
  {
    // The configuration is written with its lock held, and the block ends before the next request
    // because that route saves the configuration too.
    WaConfigTravada t;
    l.Desde = 7;
    ASSERT_TRUE(waGravar(pasta, l));
  }
  // The hook is already "central" this time, so the position 7 survives, where the change from g1
  // had taken 42 back to 0.
  pedirJSON("POST", "/whatsapp/central", corpo, 200);
  EXPECT_EQ(waLer(pasta).Desde, 7);
}

TEST_F(Central, EstadoEOutroComputador) {
  // The key has to be in the saved configuration before the first request, since the route and
  // publicaDaqui both read it from there and must see the same one.
  ASSERT_TRUE(waChave(c));
  salvarConfig();
  json e = pedirJSON("GET", "/whatsapp/central", nullptr, 200);
  EXPECT_EQ(e["aqui"], true);
  EXPECT_EQ(e["proprio"], false);
  EXPECT_FALSE(e.contains("outroComputador"));
  // The service reports the key this computer saved, so no other computer is flagged. Its other
  // fields pass through to the page, but the key is taken out.
  responder("GET /api/whatsapp/central", 200, {{"ligado", true}, {"chave", publicaDaqui()}, {"cota", 200}});
  e = pedirJSON("GET", "/whatsapp/central", nullptr, 200);
  EXPECT_EQ(e["cota"], 200);
  EXPECT_FALSE(e.contains("chave"));
  EXPECT_FALSE(e.contains("outroComputador"));
  // a second computer of the account switched on: its key is the service's now
  responder("GET /api/whatsapp/central", 200, {{"ligado", true}, {"chave", "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80="}});
  EXPECT_EQ(pedirJSON("GET", "/whatsapp/central", nullptr, 200)["outroComputador"], true);
  // With the service stopped the route still answers 200: what is known locally stays, and the
  // failure goes in "erro".
  srv.parar();
  e = pedirJSON("GET", "/whatsapp/central", nullptr, 200);
  EXPECT_TRUE(e.contains("erro"));
  EXPECT_EQ(e["aqui"], true);
}

// A refusal by the service leaves this computer switched on, while a service that cannot be
// reached does not stop the local switch-off. The 403 gets a text of its own, and the 401 keeps
// the service's.
TEST_F(Central, Desligar) {
  {
    WaConfigTravada t;
    waConfig l = waLer(pasta);
    l.Gancho = "central";
    l.GanchoSrv = nuvemServidor();
    l.Desde = 9;
    ASSERT_TRUE(waGravar(pasta, l));
  }
  responder("DELETE /api/whatsapp/central", 403, {{"erro", "só o titular"}});
  EXPECT_EQ(pedirJSON("DELETE", "/whatsapp/central", nullptr, 403)["erro"],
            "Só o titular da conta desliga o WhatsApp do Tavik, num computador.");
  responder("DELETE /api/whatsapp/central", 401, {{"erro", "Entre de novo."}});
  EXPECT_EQ(pedirJSON("DELETE", "/whatsapp/central", nullptr, 401)["erro"], "Entre de novo.");
  EXPECT_TRUE(waLer(pasta).central());
  srv.parar();
  // Nothing answers now, so the result is ok with a warning, and the hook, its server and the
  // position are cleared along with the switch.
  json r = pedirJSON("DELETE", "/whatsapp/central", nullptr, 200);
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r["aviso"].get<std::string>().starts_with("Desligado neste computador."));
  waConfig l = waLer(pasta);
  EXPECT_FALSE(l.Central);
  EXPECT_EQ(l.Desde, 0);
  EXPECT_EQ(l.Gancho, "");
  EXPECT_EQ(l.GanchoSrv, "");
}

TEST_F(Central, Termos) {
  EXPECT_EQ(pedir("POST", "/whatsapp/central/termos", json{{"aceite", false}}).status, 400);
  // A 404 is read as a service that does not know this route yet, so its own text is replaced.
  responder("POST /api/whatsapp/central/termos", 404, {{"erro", "não há"}});
  EXPECT_EQ(pedirJSON("POST", "/whatsapp/central/termos", json{{"aceite", true}, {"termo", "v2"}}, 400)["erro"],
            "O serviço do Tavik ainda não foi atualizado para os documentos; tente mais tarde.");
  responder("POST /api/whatsapp/central/termos", 200, {{"documentos", true}});
  EXPECT_EQ(pedirJSON("POST", "/whatsapp/central/termos", json{{"aceite", true}, {"termo", "v2"}}, 200)["documentos"],
            true);
  // The page's "aceite" is not forwarded under that name: the service gets "novosTermos" with the
  // version of the terms.
  EXPECT_EQ(feitas("/api/whatsapp/central/termos").back().corpo, (json{{"novosTermos", true}, {"termo", "v2"}}));
  c.Central = false;
  salvarConfig();
  EXPECT_EQ(pedir("POST", "/whatsapp/central/termos", json{{"aceite", true}}).status, 409);
}

TEST_F(Central, AvisoDaFilaCorpoERegistro) {
  pacSim("p1", para, simOk);
  // The second parameter joins the time and the professional. For this _resp template the name is
  // what follows the first " com ", so "amanhã às 14:00 com Dr. João com Ana" gives "Dr. João com
  // Ana" and a name holding " com " stays whole.
  waEnvio e{.para = "+55 11 98765-0001", .modelo = "tavik_lembrete_amanha_resp",
            .params = {"Maria", "amanhã às 14:00 com Dr. João com Ana"}, .payload = {}, .texto = "", .pid = "p1", .appt = "a1",
            .tipo = "lembrete_amanha", .ref = "", .chave = "", .data = "2026-03-11", .hora = "14:00"};
  auto id = waMandarCentral(e);
  ASSERT_TRUE(id) << id.error().msg;
  json b = envios().back();
  // The number goes out as digits only. As chave is empty, ref is built from type, appointment,
  // date and time; quando joins data and hora with a T.
  EXPECT_EQ(b, (json{{"modelo", "lembrete"}, {"para", para}, {"paciente", "Maria"}, {"profissional", "Dr. João com Ana"},
                     {"quando", "2026-03-11T14:00"}, {"consulta", "a1"}, {"ref", "lembrete_amanha|a1|2026-03-11|14:00"}}));
  json r = reg("wa", *id);
  EXPECT_EQ(r["central"], true);
  EXPECT_EQ(r["tel"], para);
  EXPECT_EQ(r["st"], "enviada");
  EXPECT_EQ(r["texto"], "Olá do Tavik");
  EXPECT_EQ(r["botoes"], json::array({"Não quero receber"}));

  e.modelo = "tavik_confirmacao";
  e.tipo = "confirmacao";
  // A key already given is used as ref unchanged, so the send carries the queue item's own key.
  e.chave = "conf|a1|2026-03-11|14:00";
  ASSERT_TRUE(waMandarCentral(e));
  b = envios().back();
  EXPECT_EQ(b["profissional"], e.params[1]) << "sem _resp vai inteiro";
  EXPECT_EQ(b["ref"], e.chave);
  EXPECT_EQ(reg("wa", "wamid.c2")["botoes"].size(), 3u);

  // A type outside confirmations and reminders, or a notice without its appointment, is refused
  // before a request: the count stays at the two earlier sends.
  e.tipo = "aniversario";
  auto f = waMandarCentral(e);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().motivo, "fora");
  e.tipo = "lembrete";
  e.appt.clear();
  EXPECT_EQ(waMandarCentral(e).error().msg, "aviso sem a consulta");
  EXPECT_EQ(envios().size(), 2u);
}

TEST_F(Central, DocumentosENota) {
  const std::string pdf = "%PDF-1.4 " + std::string(200, 'x');
  pacSim("p1", para, com(simOk, "v", 1));
  auto r = waDocCentral(para, "p1", "Maria Souza", "orcamento", false, "orc 1", pdf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().msg.starts_with("O sim aos avisos pelo WhatsApp do Tavik foi dado antes")) << r.error().msg;
  pacSim("p1", para, com(simOk, "v", 2));
  // Only letters without accents and digits of this identifier survive in ref: Ç, the slash, the
  // space and # go. What is left is cut at 100 characters, here the 6 of "OR2026" and 94 sevens.
  std::string longa = "ORÇ/2026 #" + std::string(120, '7');
  r = waDocCentral(para, "p1", "Maria Souza", "orcamento", false, longa, pdf);
  ASSERT_TRUE(r) << r.error().msg;
  json b = envios().back();
  EXPECT_EQ(b["ref"], "doc|OR2026" + std::string(94, '7'));
  EXPECT_EQ(b["doc"], "orcamento");
  EXPECT_EQ(b["pdf"], base64Codificar(pdf));
  EXPECT_EQ(reg("wa", *r)["doc"], "Orçamento.pdf");
  // Nothing is left of this identifier after the same filtering, and a document without one is
  // refused.
  EXPECT_EQ(waDocCentral(para, "p1", "Maria", "termo", false, " ãé ", pdf).error().msg, "documento sem identificação");
  // 2 << 20 is 2097152 bytes, so this PDF is one byte over the limit.
  EXPECT_EQ(waDocCentral(para, "p1", "Maria", "exame", false, "x", std::string((2 << 20) + 1, 'x')).error().msg,
            "O PDF passa de 2 MB: use Abrir no WhatsApp.");
  EXPECT_FALSE(waDocCentral(para, "p1", "Maria", "receita", false, "x", pdf));
  // an automatic send respects the patient's "no documents"
  pac("p1", {{"nome", "Maria"}, {"tel", para}, {"waPref", {{"tavik", simOk}, {"cons", {{"nao", true}}}}}});
  // The true marks an automatic send. The consent itself would allow it, so the refusal comes from
  // "cons" alone.
  auto a = waDocCentral(para, "p1", "Maria", "termo", true, "t1", pdf);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().motivo, "semAuto");
  EXPECT_EQ(waNotaCentral(para, "p1", "Maria", "NF 12", "2026-13", std::string((2 << 20) + 1, 'x')).error().msg,
            "O PDF da nota passa de 2 MB: use Abrir no WhatsApp.");
  EXPECT_EQ(envios().size(), 1u) << "nenhum pedido depois das recusas";
  // "ontem" is not a date, so the issue date falls back to 2026-03-10 instead of refusing the
  // note. The patient's "cons" refusal is still stored and does not stop this send.
  auto n = waNotaCentral(para, "p1", "Maria", "NF 12", "ontem", pdf);
  ASSERT_TRUE(n) << n.error().msg;
  EXPECT_EQ(envios().back()["ref"], "nota|NF 12");
  EXPECT_EQ(envios().back()["emitida"], "2026-03-10");
  EXPECT_EQ(reg("wa", *n)["doc"], "Nota fiscal.pdf");
}

TEST_F(Central, ToqueParcelaEConfirmacao) {
  // Version 2 is enough for documents but not for an instalment notice, which is refused as semSim
  // until version 3 is stored.
  pacSim("p1", para, com(simOk, "v", 2));
  appt("a1", {{"pid", "p1"}, {"date", "2026-03-12"}, {"time", "09:30"}, {"status", "confirmado"}});
  json parcela = {{"tipo", "parcela"}, {"pid", "p1"}, {"para", para}, {"ref", "P-7/12"}, {"parcN", 2},
                  {"parcDe", 5}, {"centavos", 15050}, {"vence", "2026-04-01"}};
  EXPECT_EQ(pedirJSON("POST", "/whatsapp/central/toque", parcela, 502)["motivo"], "semSim");
  pacSim("p1", para, simOk);
  json r = pedirJSON("POST", "/whatsapp/central/toque", parcela, 200);
  json b = envios().back();
  // The JSON library treats 15050 and 15050.0 as equal, so the integer type needs a check of its
  // own.
  EXPECT_TRUE(b["centavos"].is_number_integer());
  EXPECT_EQ(b["centavos"], 15050);
  // The reference is filtered here too: "P-7/12" loses the slash and keeps the hyphen.
  EXPECT_EQ(b["ref"], "parc|p1|P-712");
  EXPECT_EQ(b["sim"]["v"], 3);
  EXPECT_EQ(reg("wa", r["id"])["tipo"], "cobranca");

  json conf = {{"tipo", "confirmacao"}, {"pid", "p1"}, {"para", para}, {"appt", "a1"}, {"profissional", "Dr. João"}};
  // The appointment is already confirmed, so asking again is refused as "fora". With an empty
  // status the same request goes out.
  EXPECT_EQ(pedirJSON("POST", "/whatsapp/central/toque", conf, 502)["motivo"], "fora");
  appt("a1", {{"pid", "p1"}, {"date", "2026-03-12"}, {"time", "09:30"}, {"status", ""}});
  r = pedirJSON("POST", "/whatsapp/central/toque", conf, 200);
  // The request named only the appointment. Date and time come from the stored record, so they
  // follow the agenda and not the page.
  EXPECT_EQ(envios().back()["ref"], "conf|a1|2026-03-12|09:30");
  EXPECT_EQ(envios().back()["quando"], "2026-03-12T09:30");
  EXPECT_EQ(reg("wa", r["id"])["appt"], "a1");
  // The appointment exists but belongs to another patient, and is answered as if it were not
  // found.
  appt("a2", {{"pid", "outro"}, {"date", "2026-03-12"}, {"time", "09:30"}});
  EXPECT_EQ(pedirJSON("POST", "/whatsapp/central/toque", com(conf, "appt", "a2"), 502)["erro"], "Consulta não encontrada.");
  EXPECT_EQ(pedir("POST", "/whatsapp/central/toque", com(conf, "pid", "")).status, 400);
  EXPECT_EQ(envios().size(), 2u);
}

// What each answer of the service makes of a queue item: a refusal for good ends it, an answer that
// cannot tell whether the patient got it leaves it for the clinic to judge and to send again by hand.
TEST_F(Central, DesfechoDaFilaPorRespostaDoServico) {
  pacSim("p1", para, simOk);
  struct Caso {
    const char* nome;
    int status;  // 0: the service sends
    const char* motivo;
    const char* modo;
    const char* erro;  // start of the record's text
    bool reenviavel;   // wfReenviar accepts it
  } casos[] = {
      {"enviada", 0, "", "modelo", "", false},
      {"cota", 402, "cota", "pulado", "recusado pelo serviço", false},
      {"sair", 409, "sair", "pulado", "recusado pelo serviço", false},
      {"incerto", 502, "incerto", "incerto", "não deu para saber se a mensagem saiu", true},
  };
  int n = 0;
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    // Each row has its own appointment and hour, t1 at 14:01, t2 at 14:02 and so on, so that every
    // item has a different key.
    const std::string appt = fmt::format("t{}", ++n), hora = fmt::format("14:{:02}", n);
    this->appt(appt, {{"pid", "p1"}, {"date", "2026-03-11"}, {"time", hora}, {"status", "agendado"}});
    wfItem item{.Chave = "conf|" + appt + "|2026-03-11|" + hora, .Tipo = "confirmacao", .Quando = "2026-03-10T09:00",
                .Para = para, .Modelo = "tavik_confirmacao", .Params = {"Maria", "amanhã"}, .Pid = "p1",
                .Appt = appt, .Data = "2026-03-11", .Hora = hora};
    {
      // The answers are shared with the test service, so they change only under m. With none set,
      // the service sends normally.
      std::lock_guard g(m);
      respostas.clear();
    }
    if (k.status)
      responder("POST /api/whatsapp/central/enviar", k.status,
                {{"erro", "recusado pelo serviço"}, {"motivo", k.motivo}});
    {
      std::lock_guard g(wfTrava);
      // A fresh queue with one item replaces the previous row's, so the count returned by
      // wfProcessar is this item's alone.
      wfFila f;
      f.on = true;
      f.itens = {item};
      ASSERT_TRUE(wfGravar(pasta, f, "teste"));
    }
    const size_t antes = envios().size();
    em("2026-03-10T10:00");
    EXPECT_EQ(wfProcessar(pasta), k.status ? 0 : 1);
    rsEnvio e = wfLerErr(pasta).first.enviados[item.Chave];
    EXPECT_EQ(e.Modo, k.modo);
    EXPECT_TRUE(e.Erro.starts_with(k.erro)) << e.Erro;
    {
      std::lock_guard g(m);
      respostas.clear();
    }
    em("2026-03-10T10:30");
    wfProcessar(pasta);
    // The service accepts again by now, so a second request would have gone through. The single
    // one shows that the recorded outcome holds the item back.
    EXPECT_EQ(envios().size() - antes, 1u) << "nunca sai de novo sozinho";
    // This call is the resend itself, not just a question: where it is accepted, the item goes
    // back for one more send.
    EXPECT_EQ(wfReenviar(pasta, item.Chave).has_value(), k.reenviavel);
    if (!k.reenviavel) continue;
    { std::lock_guard g(wfTrava); }  // the run the resend started is over
    em("2026-03-10T10:40");
    wfProcessar(pasta);
    EXPECT_EQ(envios().size() - antes, 2u) << "reenviado à mão, sai uma vez";
    EXPECT_EQ(wfLerErr(pasta).first.enviados[item.Chave].Modo, "modelo");
  }
}

TEST_F(Central, LinkERespostaAutomatica) {
  pacSim("p1", para, simOk);
  json r = pedirJSON("POST", "/whatsapp/central/link",
                     json{{"para", para}, {"pid", "p1"}, {"link", "https://agenda.tavik.com.br/a/Xy12/ab"}}, 200);
  // Only what follows "/a/" in the address is sent, not the host.
  EXPECT_EQ(envios().back()["link"], "Xy12/ab");
  EXPECT_EQ(envios().back()["ref"], "agl|p1");
  EXPECT_EQ(reg("wa", r["id"])["botoes"], json::array({"Marcar horário", "Não quero receber"}));
  EXPECT_EQ(pedir("POST", "/whatsapp/central/link", json{{"para", "5511900000000"}, {"pid", "p1"}}).status, 409);

  responder("POST /api/whatsapp/central/responder", 200, {{"texto", "Obrigado, confirmado!"}});
  // Without the id of the patient's message, or with an answer such as "talvez", the service is
  // not even asked.
  wcResponder("", para, "sim");
  wcResponder("wamid.r1", para, "talvez");
  EXPECT_TRUE(feitas("/api/whatsapp/central/responder").empty());
  wcResponder("wamid.r1", para, "sim");
  // The record's id is "tavik-resp-" and the id of the message being answered, which ties the
  // reply to it.
  json resp = reg("wa", "tavik-resp-wamid.r1");
  EXPECT_EQ(resp["texto"], "Obrigado, confirmado!");
  EXPECT_EQ(resp["tipo"], "resposta");
  EXPECT_FALSE(resp.contains("modelo"));
}

// Three items take different paths in one run: the birthday is ended, the reminder waits for the
// patient's consent and the confirmation waits for the service's hourly limit.
TEST_F(Central, FilaPeloNumeroDoTavik) {
  pacSim("p1", para, simOk);
  pac("p2", {{"nome", "José"}, {"tel", "5511987650002"}});
  appt("a1", {{"pid", "p1"}, {"date", "2026-03-11"}, {"time", "14:00"}, {"status", "agendado"}});
  appt("a2", {{"pid", "p2"}, {"date", "2026-03-11"}, {"time", "15:00"}, {"status", "agendado"}});
  wfItem conf{.Chave = "conf|a1|2026-03-11|14:00", .Tipo = "confirmacao", .Quando = "2026-03-10T09:00",
              .Ate = "2026-03-11T12:00", .Para = para, .Modelo = "tavik_confirmacao", .Params = {"Maria", "amanhã"},
              .Pid = "p1", .Appt = "a1", .Data = "2026-03-11", .Hora = "14:00"};
  // A copy of the confirmation turned into a reminder for p2, who has given no consent yet. Its
  // Ate of 10:30 leaves room for the second look at 10:10.
  wfItem lemb = conf;
  lemb.Chave = "lemb|a2", lemb.Tipo = "lembrete", lemb.Modelo = "tavik_lembrete", lemb.Para = "5511987650002",
  lemb.Pid = "p2", lemb.Appt = "a2", lemb.Hora = "15:00", lemb.Ate = "2026-03-10T10:30";
  wfItem niver{.Chave = "niver|p1", .Tipo = "aniversario", .Quando = "2026-03-10T09:00", .Para = para,
               .Modelo = "tavik_aniversario", .Params = {"Maria"}, .Pid = "p1"};
  wfFila f;
  f.on = true;
  f.itens = {niver, lemb, conf};
  {
    std::lock_guard g(wfTrava);
    ASSERT_TRUE(wfGravar(pasta, f, "teste"));
  }
  responder("POST /api/whatsapp/central/enviar", 429, {{"erro", "limite desta hora"}, {"motivo", "teto"}});
  em("2026-03-10T10:00");
  EXPECT_EQ(wfProcessar(pasta), 0);
  auto e = wfLerErr(pasta).first.enviados;
  EXPECT_EQ(e["niver|p1"].Modo, "pulado");
  EXPECT_EQ(e["niver|p1"].Erro, "no WhatsApp do Tavik, este tipo de mensagem não sai sozinho (só confirmação e lembrete)");
  // An empty Modo means the item is still open. Neither the missing consent nor the limit uses up
  // an attempt, so waiting does not bring the item closer to being given up.
  EXPECT_EQ(e["lemb|a2"].Modo, "");
  EXPECT_TRUE(e["lemb|a2"].Erro.starts_with("sem o sim do paciente"));
  EXPECT_EQ(e["lemb|a2"].Tentativas, 0);
  EXPECT_EQ(e["conf|a1|2026-03-11|14:00"].Tentativas, 0) << "teto não conta tentativa";
  EXPECT_EQ(e["conf|a1|2026-03-11|14:00"].Erro, "limite desta hora");

  // the answer lost after the send: the service cannot tell, and neither item goes again by itself
  responder("POST /api/whatsapp/central/enviar", 502, {{"erro", "sem resposta da Meta"}, {"motivo", "incerto"}});
  // The consent must carry p2's own number, as simOk's tel belongs to p1 and would be refused as
  // given to another phone.
  pacSim("p2", "5511987650002", com(simOk, "tel", "1187650002"));
  em("2026-03-10T10:10");
  EXPECT_EQ(wfProcessar(pasta), 0);
  e = wfLerErr(pasta).first.enviados;
  EXPECT_EQ(e["conf|a1|2026-03-11|14:00"].Modo, "incerto");
  EXPECT_EQ(e["lemb|a2"].Modo, "incerto") << "examinado de novo 10 minutos depois, agora com o sim";
  size_t pedidos = envios().size();
  // One request at 10:00, the confirmation that met the limit, and two at 10:10. The birthday and
  // the reminder without consent never reached the service.
  EXPECT_EQ(pedidos, 3u);
  em("2026-03-10T10:30");
  EXPECT_EQ(wfProcessar(pasta), 0);
  EXPECT_EQ(envios().size(), pedidos) << "um item encerrado não sai de novo";

  // an ordinary send goes out and counts
  {
    std::lock_guard g(m);
    respostas.clear();
  }
  appt("a3", {{"pid", "p1"}, {"date", "2026-03-12"}, {"time", "08:00"}, {"status", "agendado"}});
  wfItem outra = conf;
  outra.Chave = "conf|a3|2026-03-12|08:00", outra.Appt = "a3", outra.Data = "2026-03-12", outra.Hora = "08:00";
  outra.Ate = "2026-03-12T06:00";
  {
    std::lock_guard g(wfTrava);
    // The queue is read and written back under the same lock, so the outcomes already recorded
    // stay in it. A new wfFila would lose them and the ended items could go out again.
    auto fl = wfLerErr(pasta).first;
    fl.itens.push_back(outra);
    ASSERT_TRUE(wfGravar(pasta, fl, "teste"));
  }
  // The service accepts everything now, yet the count is 1: only the new item goes, and the three
  // ended ones stay ended.
  EXPECT_EQ(wfProcessar(pasta), 1);
  EXPECT_EQ(envios().back()["ref"], outra.Chave);
  EXPECT_EQ(envios().back()["modelo"], "confirmacao");
  EXPECT_EQ(wfLerErr(pasta).first.enviados[outra.Chave].Modo, "modelo");
}
