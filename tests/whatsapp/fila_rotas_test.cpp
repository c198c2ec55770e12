// The routes of the automatic senders: the page posts the queue and the digests, reads their
// records and sends one digest at once; the scheduled task follows what is switched on.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/http.hpp"
#include "tests/whatsapp/apoio_fila.hpp"
#include "whatsapp/whatsapp_fila_rotas.hpp"
#include "whatsapp/whatsapp_resumo_rotas.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// Requests are served in process: pedir hands a built request straight to the router, with no
// socket between. The tests then check the state left in pasta through wfLerErr and rsLerErr, or
// through the GET routes.
struct FilaRotas : apoio::Fila {
  Roteador roteador;
  void SetUp() override {
    // The base goes first because the lines below work on its folder, its environment and its
    // approved templates.
    apoio::Fila::SetUp();
    // this system's scheduler writes the timer under the test's folder, enabled by hand
    ambiente.tirar("XDG_RUNTIME_DIR");
    ambiente.definir("LOCALAPPDATA", pasta);
    whatsappRotasFila(roteador, pasta);
    resumoRotas(roteador, pasta);
    aprovar({"tavik_aniversario"});
  }
  // Each empty block takes a lock and drops it at once, so it gets through only when the current
  // holder has finished. The two locks are taken one after the other and never held together.
  void TearDown() override {
    // the runs the posts started are over before the folder goes
    { std::lock_guard g(rsTrava); }
    { std::lock_guard g(wfTrava); }
    wfPastaUsar("");
    apoio::Fila::TearDown();
  }
  httplib::Response pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = "") {
    httplib::Request q;
    q.method = metodo;
    q.path = caminho;
    q.body = corpo;
    Pedido p(q, nullptr);
    httplib::Response r;
    roteador.servir(p, r);
    return r;
  }
  // A null corpo sends an empty body, which is how the GETs use it. A wrong status is recorded
  // without stopping the test, and a body that isn't JSON gives a discarded value instead of
  // throwing.
  json pedirJSON(const std::string& metodo, const std::string& caminho, const json& corpo, int status = 200) {
    auto r = pedir(metodo, caminho, corpo.is_null() ? "" : corpo.dump());
    EXPECT_EQ(r.status, status) << caminho << " " << r.body;
    return json::parse(r.body, nullptr, false);
  }
  std::string timer() const { return configDoUsuario() + "/systemd/user/tavik-resumo.timer"; }
};

// The defaults make an item the queue accepts, so a test spoils just the field it is about. The
// key is repeated in params, which keeps the items distinguishable.
json item(const std::string& chave, const std::string& para, const std::string& quando = "2026-03-10T21:00") {
  return {{"chave", chave}, {"tipo", "aniversario"}, {"quando", quando}, {"para", para},
          {"modelo", "tavik_aniversario"}, {"params", {"Ana " + chave}}};
}
}  // namespace

TEST_F(FilaRotas, PostDaFilaSoAceitaItensCompletos) {
  // Only the first item is complete. The others each have one defect: a phone without the country
  // code, an empty key, a template that isn't approved (set just below) and a time that isn't a
  // date.
  json itens = {item("ok", "+55 11 98765-4321"), item("sem-ddi", "11 98765-4321"), item("", "5511987654321"),
                item("modelo", "5511987654321"), item("quando", "5511987654321", "amanhã")};
  itens[3]["modelo"] = "nao_existe";
  auto r = pedirJSON("POST", "/whatsapp/fila", {{"on", true}, {"itens", itens}, {"encRec", {{"on", true}, {"de", "Clínica"}}}});
  // The post succeeds even though four of its five items are dropped, and the count in the answer
  // is of those kept.
  EXPECT_EQ(r, (json{{"ok", true}, {"itens", 1}}));
  wfFila f = wfLerErr(pasta).first;
  ASSERT_EQ(f.itens.size(), 1u);
  EXPECT_EQ(f.itens[0].Chave, "ok");
  ASSERT_TRUE(f.encRec);
  EXPECT_EQ(f.encRec->de, "Clínica");
  // without "encRec" the option stays as it was
  pedirJSON("POST", "/whatsapp/fila", {{"on", false}, {"itens", json::array()}});
  EXPECT_TRUE(wfLerErr(pasta).first.encRec);
  // Four ways to be unreadable: not JSON, "on" as a string, a key that is a number, and an array
  // where an object is due. The raw body is compared, so the trailing newline counts too.
  for (std::string ruim : {"lixo", R"({"on": "sim"})", R"({"itens": [{"chave": 3}]})", "[]"})
    EXPECT_EQ(pedir("POST", "/whatsapp/fila", ruim).body, R"({"erro":"fila inválida"})" "\n") << ruim;
  EXPECT_EQ(pedir("PUT", "/whatsapp/fila").status, 405);
  auto g = pedirJSON("GET", "/whatsapp/fila", nullptr);
  // Still the value of the last good post, so the four refused bodies changed nothing.
  EXPECT_EQ(g["on"], false);
  EXPECT_TRUE(g["enviados"].is_object());
}

TEST_F(FilaRotas, RegistrosVelhosSaemMenosOsDeItensPostados) {
  em("2026-03-10T21:00");  // outside the hours: the post's run sends nothing
  wfFila f;
  // Seen from 10 March, 20 January is 49 days back and 20 February 18, so the age limit has to
  // fall between the two. The first two records have the same age and differ only in whether the
  // post names their key.
  f.enviados["velho"] = {"2026-01-20T10:00", "modelo", "", 1};
  f.enviados["velho-postado"] = {"2026-01-20T10:00", "modelo", "", 1};
  f.enviados["recente"] = {"2026-02-20T10:00", "modelo", "", 1};
  ASSERT_TRUE(wfGravar(pasta, f, "teste"));
  pedirJSON("POST", "/whatsapp/fila", {{"on", true}, {"itens", {item("velho-postado", "5511987654321")}}});
  auto e = pedirJSON("GET", "/whatsapp/fila", nullptr)["enviados"];
  EXPECT_FALSE(e.contains("velho"));
  EXPECT_TRUE(e.contains("velho-postado")) << "sem ele, o item sairia de novo";
  EXPECT_TRUE(e.contains("recente"));
}

TEST_F(FilaRotas, TarefaAgendadaSegueAFilaEOResumo) {
  em("2026-03-10T21:00");
  pedirJSON("POST", "/whatsapp/fila", {{"on", true}, {"itens", {item("a", "5511987654321")}}});
  ASSERT_TRUE(fs::exists(timer()));
  auto rs = rsLerErr(pasta).first;
  // The stored task is a text of parts split by bars: the interval, the hour, then something
  // starting with a slash. With only the queue on, the hour is 07:00.
  EXPECT_TRUE(rs.Tarefa.starts_with("15m|07:00|/")) << rs.Tarefa;
  // the digest on at 19:40: the task moves to its hour
  pedirJSON("POST", "/whatsapp/resumos", {{"on", true}, {"hora", "19:40"}, {"itens", json::array()}});
  EXPECT_TRUE(rsLerErr(pasta).first.Tarefa.starts_with("15m|19:40|/"));
  // Every 15 minutes counted from minute 10 gives 10, 25, 40 and 55, so one of the runs falls
  // exactly on 19:40.
  EXPECT_NE(apoio::lerTudo(timer()).find("*:10/15:00"), std::string::npos);
  // both off: the task goes
  pedirJSON("POST", "/whatsapp/fila", {{"on", false}, {"itens", json::array()}});
  // The queue went off first while the digest was still on, so it is this post that leaves nothing
  // to schedule. It also shows that "itens" may be absent.
  pedirJSON("POST", "/whatsapp/resumos", {{"on", false}, {"hora", "19:40"}});
  EXPECT_EQ(rsLerErr(pasta).first.Tarefa, "");
  EXPECT_FALSE(fs::exists(timer()));
}

TEST_F(FilaRotas, PostDosResumos) {
  em("2026-03-10T12:00");
  rsFila antes;
  // The key is the digest's date and the professional. Against a clock at 10 March, 27 February is
  // 11 days back and 1 March is 9, one on each side of the 10-day limit.
  antes.Enviados["2026-02-27|d1"] = {"2026-02-26T19:00", "texto", "", 1};
  antes.Enviados["2026-03-01|d1"] = {"2026-02-28T19:00", "texto", "", 1};
  ASSERT_TRUE(rsGravar(pasta, antes, "teste"));
  json bom = {{"data", "2026-03-11"}, {"prof", "d1"}, {"para", "5511987650002"}, {"texto", "oi"}, {"primeiro", "08:00"}};
  json itens = json::array({bom});
  json recusados = json::array();
  // Each case spoils one field of the good item, and the expected refusal is built beside it from
  // the same values.
  for (auto [k, v, erro] : {std::tuple{"data", "11/03/2026", "data inválida"},
                            {"primeiro", "8h", "horário do primeiro atendimento inválido"},
                            {"prof", "", "sem profissional"},
                            {"para", "", "profissional sem telefone"}}) {
    json x = bom;
    x[k] = v;
    // The size is read before the item is appended, so it is the position the item is about to
    // take: 1 for the first refused one, since the good item holds 0.
    recusados.push_back({{"indice", itens.size()}, {"prof", x["prof"]}, {"data", x["data"]}, {"erro", erro}});
    itens.push_back(x);
  }
  EXPECT_EQ(pedirJSON("POST", "/whatsapp/resumos", {{"on", true}, {"hora", "19:00"}, {"itens", itens}}),
            (json{{"ok", true}, {"recusados", recusados}}));
  auto f = rsLerErr(pasta).first;
  // The refused items don't stop the good one from being stored.
  ASSERT_EQ(f.Itens.size(), 1u);
  EXPECT_FALSE(f.Enviados.contains("2026-02-27|d1")) << "mais de 10 dias";
  EXPECT_TRUE(f.Enviados.contains("2026-03-01|d1"));
  auto g = pedirJSON("GET", "/whatsapp/resumos", nullptr);
  EXPECT_EQ(g["on"], true);
  EXPECT_EQ(g["hora"], "19:00");
  EXPECT_EQ(g["erroTarefa"], "");
  // These spoil the post as a whole, unlike a refused item: an hour past 23:59, no hour, text that
  // isn't JSON, and an item that isn't an object.
  for (std::string ruim : {R"({"on":true,"hora":"24:00"})", R"({"on":true})", "lixo", R"({"hora":"19:00","itens":[1]})"})
    EXPECT_EQ(pedir("POST", "/whatsapp/resumos", ruim).status, 400) << ruim;
  EXPECT_EQ(pedir("DELETE", "/whatsapp/resumos").body, "use POST\n");
}

TEST_F(FilaRotas, TextoMandaJaEMarca) {
  em("2026-03-10T19:00");
  // "PARA" and "Texto" are taken just like the lower-case names in the posts below, so the case of
  // a field's name doesn't matter here.
  auto r = pedirJSON("POST", "/whatsapp/texto",
                     {{"PARA", "5511987650002"}, {"Texto", "Agenda de amanhã"}, {"chave", "2026-03-11|d1"}});
  EXPECT_EQ(r, (json{{"ok", true}, {"modo", "texto"}}));
  // Indexing a missing key gives an empty record, so if nothing was written the checks below fail
  // instead of crashing.
  auto e = rsLerErr(pasta).first.Enviados["2026-03-11|d1"];
  EXPECT_EQ(e.Modo, "texto");
  EXPECT_EQ(e.Em, "2026-03-10T19:00");
  EXPECT_EQ(e.Tentativas, 1);
  // The captured request holds its body as text, so it is parsed a second time to reach the
  // message.
  EXPECT_EQ(json::parse(mensagens().back()["corpo"].get<std::string>())["text"]["body"], "Agenda de amanhã");
  EXPECT_EQ(pedirJSON("POST", "/whatsapp/texto", {{"para", "5511987650002"}, {"texto", "  "}}, 400),
            (json{{"erro", "mensagem vazia"}}));
  // Meta refuses: 502 and the record as it was
  recusar(400, 131026);
  auto f = pedirJSON("POST", "/whatsapp/texto", {{"para", "5511987650002"}, {"texto", "oi"}, {"chave", "2026-03-12|d1"}},
                     502);
  EXPECT_EQ(f["erro"], "Este número não recebe mensagens do WhatsApp (confira o telefone do paciente).");
  // Without a record, the digest isn't taken as already sent.
  EXPECT_FALSE(rsLerErr(pasta).first.Enviados.contains("2026-03-12|d1"));
  EXPECT_EQ(pedir("GET", "/whatsapp/texto").status, 405);
  // This comes last because it wipes the settings the sends above depend on.
  c = waConfig{};
  salvarConfig();
  EXPECT_EQ(pedirJSON("POST", "/whatsapp/texto", {{"para", "5511987650002"}, {"texto", "oi"}}, 400)["erro"],
            "O envio automático não está configurado (Configurações → WhatsApp).");
}
