// The worker of the automatic queue against the Meta stand-in: hours and deadlines, retries, a
// lost answer, a rate limit, saves that fail, and the checks it applies.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "network/rede.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/whatsapp/apoio_fila.hpp"
#include "whatsapp/whatsapp_enc.hpp"
#include "whatsapp/whatsapp_registro.hpp"

using nlohmann::json;

namespace {
const std::string para = "5511987650001";

wfItem niver(const std::string& chave, const std::string& quando, const std::string& ate = "") {
  return {.Chave = chave, .Tipo = "aniversario", .Quando = quando, .Ate = ate, .Para = para,
          .Modelo = "tavik_aniversario", .Params = {"Ana " + chave}};
}

struct FilaEnviar : apoio::Fila {
  void SetUp() override {
    apoio::Fila::SetUp();
    aprovar({"tavik_aniversario", "tavik_confirmacao", "tavik_lembrete", "tavik_encaminhamento_recebido"});
  }
  void TearDown() override {
    { std::lock_guard g(wfTrava); }  // a run a test started is over
    encGancho::encCartaoDoEnvio = nullptr;
    encGancho::encNomeAviso = nullptr;
    wfPastaUsar("");
    if (std::filesystem::exists(arqRede())) {  // a station test leaves the main computer behind
      apoio::escreverArquivo(arqRede(), json{{"papel", ""}}.dump());
      redeLer();
    }
    apoio::Fila::TearDown();
  }
  void fila(std::vector<wfItem> itens, bool on = true, std::optional<wfEncRec> enc = std::nullopt) {
    wfFila f;
    f.on = on;
    f.itens = std::move(itens);
    f.encRec = enc;
    std::lock_guard g(wfTrava);
    ASSERT_TRUE(wfGravar(pasta, f, "teste"));
  }
  std::map<std::string, rsEnvio> enviados() { return wfLerErr(pasta).first.enviados; }
  int rodar(const std::string& quando) {
    em(quando);
    return wfProcessar(pasta);
  }
};
}  // namespace

TEST_F(FilaEnviar, SoNoHorarioEAntesDoPrazo) {
  em("2026-03-10T21:00");
  fila({niver("a", "2026-03-10T21:05"), niver("b", "2026-03-10T21:05", "2026-03-11T07:00"),
        niver("c", "2026-03-11T09:00")});
  EXPECT_EQ(rodar("2026-03-10T21:06"), 0);
  EXPECT_EQ(rodar("2026-03-11T07:59"), 0);
  EXPECT_TRUE(enviados().empty());
  EXPECT_EQ(rodar("2026-03-11T08:00"), 1);
  auto e = enviados();
  ASSERT_TRUE(e.contains("a"));
  EXPECT_EQ(e["a"].Modo, "modelo");
  EXPECT_EQ(e["a"].Em, "2026-03-11T08:00");
  EXPECT_EQ(e["a"].Tentativas, 1);
  EXPECT_FALSE(e.contains("b")) << "prazo vencido: sem registro, nunca sai";
  EXPECT_FALSE(e.contains("c"));
  EXPECT_EQ(rodar("2026-03-11T19:59"), 1) << "c sai na sua hora";
  EXPECT_EQ(rodar("2026-03-11T20:00"), 0);
  EXPECT_EQ(entregues(), 2);
  EXPECT_EQ(json::parse(mensagens()[0]["corpo"].get<std::string>())["template"]["name"], "tavik_aniversario");
}

TEST_F(FilaEnviar, TresFalhasEDesiste) {
  recusar(500, 131000);
  fila({niver("a", "2026-03-10T08:00")});
  for (auto [quando, tentativas] : {std::pair{"2026-03-10T09:00", 1}, {"2026-03-10T09:05", 1},
                                    {"2026-03-10T09:10", 2}, {"2026-03-10T09:20", 3}, {"2026-03-10T09:40", 3}}) {
    EXPECT_EQ(rodar(quando), 0);
    auto e = enviados()["a"];
    EXPECT_EQ(e.Tentativas, tentativas) << quando;
    EXPECT_EQ(e.Modo, "");
    EXPECT_EQ(e.Erro, "WhatsApp recusou (131000): recusado");
  }
  EXPECT_EQ(mensagens().size(), 3u);
  meta->semFalhas();
  EXPECT_EQ(rodar("2026-03-10T10:00"), 0) << "desistido fica desistido";
}

TEST_F(FilaEnviar, RespostaPerdidaNaoSaiDeNovo) {
  ASSERT_TRUE(meta->falhar({{"caminho", caminhoMensagens()}, {"perder", true}, {"vezes", 1}}));
  fila({niver("a", "2026-03-10T08:00"), niver("b", "2026-03-10T08:00")});
  EXPECT_EQ(rodar("2026-03-10T09:00"), 1);
  auto e = enviados();
  EXPECT_EQ(e["a"].Modo, "incerto");
  EXPECT_EQ(e["a"].Erro, "não deu para saber se a mensagem saiu (sem resposta da Meta): confira com o paciente");
  EXPECT_EQ(e["b"].Modo, "modelo");
  EXPECT_EQ(rodar("2026-03-10T10:00"), 0);
  EXPECT_EQ(mensagens().size(), 2u) << "a mensagem perdida chegou à Meta uma vez só";
}

// What each answer of Meta makes of the item: a passing failure is tried again (and then goes
// once), a refusal of the message itself is recorded with Meta's reason and never tried again, an
// answer that never came (or came without the message's id) is left for the clinic to judge.
TEST_F(FilaEnviar, DesfechoDeCadaResposta) {
  const json semId = {{"messaging_product", "whatsapp"}, {"messages", json::array()}};
  struct Caso {
    const char* nome;
    json falha;             // the rule for the first request only
    const char* modo;       // the record after the first run
    const char* erro;       // its text (start of it)
    int pedidosDepois;      // requests that reached Meta after a later run
    int tentativas = 1;     // attempts counted by the first run
  } casos[] = {
      {"sem conexao", {{"semConexao", true}}, "", "Sem conexão com o WhatsApp (internet?)", 1, 0},
      {"503", {{"status", 503}}, "", "WhatsApp respondeu 503", 2},
      {"429", {{"status", 429}, {"corpo", R"({"error":{"message":"x","code":130429}})"}}, "",
       "Muitos envios em pouco tempo.", 2},
      {"numero invalido", {{"status", 400}, {"corpo", R"({"error":{"message":"x","code":131026}})"}}, "pulado",
       "Este número não recebe mensagens do WhatsApp", 1},
      {"parametro recusado",
       {{"status", 400}, {"corpo", R"({"error":{"message":"(#100) Invalid parameter","code":100}})"}}, "pulado",
       "WhatsApp recusou (100): (#100) Invalid parameter", 1},
      {"sem resposta", {{"perder", true}}, "incerto", "não deu para saber se a mensagem saiu", 1},
      {"sem id", {{"status", 200}, {"corpo", semId.dump()}}, "incerto", "não deu para saber se a mensagem saiu", 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string chave = std::string("k-") + c.nome;
    // no request leaves: a port where nothing listens
    const bool semConexao = c.falha.contains("semConexao");
    if (semConexao) {
      ambiente.definir("TAVIK_GRAPH_URL", "https://127.0.0.1:" + std::to_string(apoio::portaLivre()) + "/v23.0");
    } else {
      json regra = c.falha;
      regra["caminho"] = caminhoMensagens();
      regra["vezes"] = 1;
      ASSERT_TRUE(meta->falhar(regra));
    }
    ASSERT_NO_FATAL_FAILURE(fila({niver(chave, "2026-03-10T08:00")}));
    size_t antes = mensagens().size();
    rodar("2026-03-10T09:00");
    if (semConexao) ambiente.definir("TAVIK_GRAPH_URL", meta->url() + "/v23.0");
    auto e = enviados()[chave];
    EXPECT_EQ(e.Modo, c.modo);
    EXPECT_EQ(e.Tentativas, c.tentativas);
    EXPECT_TRUE(e.Erro.starts_with(c.erro)) << e.Erro;
    wfEsquecerMemoria();  // the pause after a limit is not what this case is about
    rodar("2026-03-10T09:10");
    rodar("2026-03-10T09:30");
    EXPECT_EQ(mensagens().size() - antes, size_t(c.pedidosDepois));
    if (c.modo == std::string("")) EXPECT_EQ(enviados()[chave].Modo, "modelo") << "saiu uma vez, na tentativa seguinte";
    meta->semFalhas();
  }
}

// A template Meta does not know is a refusal of the message: recorded with Meta's reason at once.
TEST_F(FilaEnviar, ModeloRecusadoFicaComOMotivo) {
  fila({{.Chave = "r", .Tipo = "retorno", .Quando = "2026-03-10T08:00", .Para = para, .Modelo = "tavik_retorno",
         .Params = {"Ana", "Dra. Júlia", "revisão"}}});
  rodar("2026-03-10T09:00");
  auto e = enviados()["r"];
  EXPECT_EQ(e.Modo, "pulado");
  EXPECT_EQ(e.Erro, "O modelo de mensagem não existe ou ainda não foi aprovado neste idioma. Confira o nome em "
                    "Configurações → WhatsApp.");
  EXPECT_EQ(e.Tentativas, 1);
  rodar("2026-03-10T09:30");
  EXPECT_EQ(mensagens().size(), 1u);
}

// Only a send whose outcome is unknown can be sent again by hand; then the next run sends it once.
TEST_F(FilaEnviar, ReenviarSoOQueFicouSemConfirmacao) {
  ASSERT_TRUE(meta->falhar({{"caminho", caminhoMensagens()}, {"perder", true}, {"vezes", 1}}));
  fila({niver("a", "2026-03-10T08:00"), niver("b", "2026-03-10T08:00"), niver("c", "2026-03-10T08:00")});
  {
    wfFila f = wfLerErr(pasta).first;
    f.enviados["c"] = {"2026-03-10T08:30", "enviando", "", 1};  // the program died mid-send
    std::lock_guard g(wfTrava);
    ASSERT_TRUE(wfGravar(pasta, f, "teste"));
  }
  EXPECT_EQ(rodar("2026-03-10T09:00"), 1);
  ASSERT_EQ(enviados()["a"].Modo, "incerto");
  ASSERT_EQ(enviados()["b"].Modo, "modelo");
  auto recusa = wfReenviar(pasta, "b");
  ASSERT_FALSE(recusa);
  EXPECT_EQ(recusa.error().msg, "Esta mensagem não está com o envio sem confirmação.");
  EXPECT_FALSE(wfReenviar(pasta, "nenhuma"));
  ASSERT_TRUE(wfReenviar(pasta, "a"));
  ASSERT_TRUE(wfReenviar(pasta, "c"));
  // the resend starts a run of its own
  ASSERT_TRUE(apoio::esperar([&] {
    auto e = enviados();
    return e["a"].Modo == "modelo" && e["c"].Modo == "modelo";
  }, std::chrono::seconds(30)));
  rodar("2026-03-10T09:40");
  EXPECT_EQ(mensagens().size(), 4u) << "a duas vezes (a primeira sem resposta), b e c uma";
  EXPECT_EQ(entregues(), 3);
}

TEST_F(FilaEnviar, LimiteDeTaxaParaARodadaEEspera) {
  recusar(400, 130429);
  fila({niver("a", "2026-03-10T08:00"), niver("b", "2026-03-10T08:00"), niver("c", "2026-03-10T08:00")});
  // five minutes of refusals, a run every minute: one request per run at most, and only when the pause is over
  std::vector<size_t> pedidos;
  for (int m = 0; m < 5; ++m) {
    rodar("2026-03-10T09:0" + std::to_string(m));
    pedidos.push_back(mensagens().size());
  }
  EXPECT_EQ(pedidos, (std::vector<size_t>{1, 2, 2, 3, 3})) << "pausas de 1 e 2 minutos";
  for (const auto& [k, e] : enviados()) EXPECT_EQ(e.Tentativas, 1) << k;
  meta->semFalhas();
  int total = 0;
  for (int m = 5; m <= 30; ++m) total += rodar("2026-03-10T09:" + (m < 10 ? "0" + std::to_string(m) : std::to_string(m)));
  EXPECT_EQ(total, 3);
  for (const auto& [k, e] : enviados()) {
    EXPECT_EQ(e.Modo, "modelo") << k;
    EXPECT_TRUE(e.Erro.empty()) << k;
  }
  EXPECT_EQ(entregues(), 3);
}

TEST_F(FilaEnviar, ErroDoServidorDaMetaTambemPausa) {
  ASSERT_TRUE(meta->falhar({{"caminho", caminhoMensagens()}, {"status", 503}, {"vezes", 1}}));
  fila({niver("a", "2026-03-10T08:00"), niver("b", "2026-03-10T08:00")});
  EXPECT_EQ(rodar("2026-03-10T09:00"), 0);
  EXPECT_EQ(mensagens().size(), 1u) << "b não gasta tentativa na mesma rodada";
  EXPECT_FALSE(enviados().contains("b"));
  EXPECT_EQ(rodar("2026-03-10T09:01"), 1);
  EXPECT_EQ(enviados()["b"].Modo, "modelo");
}

TEST_F(FilaEnviar, GravacaoQueFalhaParaEDepoisRetoma) {
  fila({niver("a", "2026-03-10T08:00"), niver("b", "2026-03-10T08:00")});
  const std::string aviso =
      "O WhatsApp automático aos pacientes está parado: o Tavik não consegue gravar a lista de envios na pasta de "
      "dados (falha de teste). Confira o espaço livre no disco. Nada sai repetido: quando a gravação voltar, os "
      "envios continuam sozinhos.";
  // the mark cannot be saved: nothing leaves
  ambiente.definir("TAVIK_TESTE_FALHA", "fila-marcar:erro");
  EXPECT_EQ(rodar("2026-03-10T09:00"), 0);
  EXPECT_EQ(mensagens().size(), 0u);
  EXPECT_EQ(wfAvisosTela(), std::vector<std::string>{aviso});
  // the outcome cannot be saved: the run stops after the first send, the mark stays on disk
  ambiente.definir("TAVIK_TESTE_FALHA", "fila-resultado:erro");
  EXPECT_EQ(rodar("2026-03-10T09:01"), 1);
  EXPECT_EQ(mensagens().size(), 1u);
  EXPECT_EQ(enviados()["a"].Modo, "enviando");
  EXPECT_FALSE(enviados().contains("b"));
  EXPECT_EQ(wfAvisosTela(), std::vector<std::string>{aviso});
  // the next good run writes the waiting outcome, clears the warning and sends the rest
  ambiente.tirar("TAVIK_TESTE_FALHA");
  EXPECT_EQ(rodar("2026-03-10T09:02"), 1);
  auto e = enviados();
  EXPECT_EQ(e["a"].Modo, "modelo");
  EXPECT_EQ(e["b"].Modo, "modelo");
  EXPECT_TRUE(wfAvisosTela().empty());
  EXPECT_EQ(mensagens().size(), 2u);
}

TEST_F(FilaEnviar, MarcadoSemResultadoNuncaSai) {
  fila({niver("a", "2026-03-10T08:00")});
  wfFila f = wfLerErr(pasta).first;
  f.enviados["a"] = {"2026-03-10T08:59", "enviando", "", 1};
  ASSERT_TRUE(wfGravar(pasta, f, "teste"));
  EXPECT_EQ(rodar("2026-03-10T09:30"), 0);
  EXPECT_EQ(mensagens().size(), 0u);
}

TEST_F(FilaEnviar, ConferenciasAntesDeMandar) {
  appt("a1", {{"date", "2026-03-10"}, {"time", "14:00"}, {"status", "agendado"}, {"pid", "p1"}});
  appt("a5", {{"date", "2026-03-10"}, {"time", "15:00"}, {"status", "agendado"}, {"pid", "p1"}});
  appt("a2", {{"date", "2026-03-11"}, {"time", "09:00"}, {"status", "confirmado"}, {"pid", "p1"}});
  appt("a3", {{"date", "2026-03-11"}, {"time", "07:30"}, {"status", "agendado"}, {"pid", "p1"}});
  appt("a4", {{"date", "2026-03-11"}, {"time", "07:45"}, {"status", "agendado"}, {"pid", "p1"}});
  auto consulta = [](std::string chave, std::string tipo, std::string modelo, std::string appt, std::string data,
                     std::string hora) {
    return wfItem{.Chave = chave, .Tipo = tipo, .Quando = "2026-03-10T08:00", .Para = para, .Modelo = modelo,
                  .Params = {"Ana", "Dra. Lia", "amanhã, " + hora}, .Appt = appt, .Data = data, .Hora = hora};
  };
  wfFila f;
  f.on = true;
  f.itens = {consulta("conf|a1|2026-03-10|14:00", "confirmacao", "tavik_confirmacao", "a1", "2026-03-10", "14:00"),
             consulta("conf|a5|2026-03-10|14:00", "confirmacao", "tavik_confirmacao", "a5", "2026-03-10", "14:00"),
             consulta("conf|a2|2026-03-11|09:00", "confirmacao", "tavik_confirmacao", "a2", "2026-03-11", "09:00"),
             consulta("lemb|a2", "lembrete", "tavik_lembrete", "a2", "2026-03-11", "09:00"),
             consulta("lembv|a3|2026-03-11|07:30", "lembrete", "tavik_lembrete", "a3", "2026-03-11", "07:30"),
             consulta("lembv|a4|2026-03-11|07:45", "lembrete", "tavik_lembrete", "a4", "2026-03-11", "07:45")};
  f.enviados["conf|a3|2026-03-11|07:30"] = {"2026-03-10T08:10", "modelo", "", 1};
  f.enviados["conf|a4|2026-03-11|07:45"] = {"2026-03-10T08:10", "", "falhou", 1};
  ASSERT_TRUE(wfGravar(pasta, f, "teste"));
  EXPECT_EQ(rodar("2026-03-10T09:00"), 3);
  auto e = enviados();
  struct {
    std::string chave, modo, erro;
  } casos[] = {
      {"conf|a1|2026-03-10|14:00", "modelo", ""},
      {"conf|a5|2026-03-10|14:00", "pulado", "consulta mudou de horário"},
      {"conf|a2|2026-03-11|09:00", "pulado", "já confirmada"},
      {"lemb|a2", "modelo", ""},
      {"lembv|a3|2026-03-11|07:30", "pulado", "a confirmação desta consulta saiu hoje e vale como lembrete"},
      {"lembv|a4|2026-03-11|07:45", "modelo", ""},
  };
  for (const auto& k : casos) {
    EXPECT_EQ(e[k.chave].Modo, k.modo) << k.chave;
    EXPECT_EQ(e[k.chave].Erro, k.erro) << k.chave;
  }
  // the confirmation's day word follows the day it goes out
  auto corpo = json::parse(mensagens()[0]["corpo"].get<std::string>());
  EXPECT_EQ(corpo["template"]["components"][0]["parameters"][2]["text"], "hoje, 14:00");
}

TEST_F(FilaEnviar, AvisoDeEncaminhamentoRecebido) {
  encGancho::encCartaoDoEnvio = [](std::string_view envio) -> std::optional<json> {
    if (envio != "r1" && envio != "r2") return std::nullopt;
    return json{{"id", "c1"}, {"colega", "Dr. Rui"}, {"tel", "(21) 99876-5432"}, {"estado", "ativo"}};
  };
  encGancho::encNomeAviso = [](std::string_view nome) { return std::string(nome.substr(0, nome.find(' '))) + " S."; };
  const std::string conteudo = R"({"avisar": true, "paciente": {"nome": "Maria Souza"}})";
  fila({}, true, wfEncRec{true, "  "});
  EXPECT_FALSE(wfEncRecebido("r1", conteudo)) << "sem a pasta da fila";
  wfPastaUsar(pasta);
  for (const char* ruim : {R"({"avisar": false, "paciente": {"nome": "Maria"}})", R"({"avisar": true, "paciente": {"nome": "  "}})",
                           "lixo"})
    EXPECT_FALSE(wfEncRecebido("r1", ruim)) << ruim;
  EXPECT_FALSE(wfEncRecebido("r9", conteudo)) << "sem cartão";
  em("2026-03-10T10:00");
  ASSERT_TRUE(wfEncRecebido("r1", conteudo));
  EXPECT_FALSE(wfEncRecebido("r1", conteudo)) << "o mesmo encaminhamento avisa uma vez";
  wfFila f = wfLerErr(pasta).first;
  ASSERT_EQ(f.itens.size(), 1u);
  const wfItem& i = f.itens[0];
  EXPECT_EQ(i.Chave, "encrec|r1");
  EXPECT_EQ(i.Tipo, "encaminhamento_recebido");
  EXPECT_EQ(i.Quando, "2026-03-10T10:00");
  EXPECT_EQ(i.Ate, "2026-03-13T20:00");
  EXPECT_EQ(i.Para, "5521998765432");
  EXPECT_EQ(i.Params, (std::vector<std::string>{"Dr. Rui", "o consultório", "Maria S."}));
  EXPECT_EQ(i.Ref, "r1");
  // the run it started sends it to the card's number
  ASSERT_TRUE(apoio::esperar([&] { return enviados()["encrec|r1"].Modo == "modelo"; }, std::chrono::seconds(20)));
  EXPECT_EQ(json::parse(mensagens()[0]["corpo"].get<std::string>())["to"], "5521998765432");
  // a switched-off queue queues nothing
  fila({}, false, wfEncRec{true, ""});
  EXPECT_FALSE(wfEncRecebido("r2", conteudo));
}

TEST_F(FilaEnviar, EstacaoNemAgendaNemFila) {
  fila({niver("a", "2026-03-10T08:00")});
  rsFila r;
  r.On = true;
  r.Itens = {{.Data = "2026-03-11", .Prof = "d1", .Para = para, .Texto = "Agenda", .Primeiro = "08:00"}};
  ASSERT_TRUE(rsGravar(pasta, r, "teste"));
  apoio::escreverArquivo(arqRede(), json{{"papel", "estacao"}}.dump());
  redeLer();
  EXPECT_EQ(rodar("2026-03-10T19:00"), 0);
  EXPECT_EQ(rsProcessar(pasta), 0);
  EXPECT_EQ(mensagens().size(), 0u);
  EXPECT_TRUE(enviados().empty());
  // the main computer sends both
  apoio::escreverArquivo(arqRede(), json{{"papel", ""}}.dump());
  redeLer();
  EXPECT_EQ(rsProcessar(pasta), 1);
  EXPECT_EQ(rodar("2026-03-10T19:00"), 1);
}

namespace {
// The confirmations of one morning, each for an appointment of its own and a number of its own.
struct ManhaDeConfirmacoes : FilaEnviar {
  std::vector<wfItem> confirmacoes(int n, int primeira = 0) {
    std::vector<Mudanca> consultas;
    std::vector<wfItem> itens;
    for (int i = primeira; i < primeira + n; ++i) {
      const std::string id = fmt::format("m{}", i), hora = fmt::format("{:02}:{:02}", 8 + i / 60, i % 60);
      consultas.push_back({"appts", id, json{{"id", id}, {"date", "2026-03-11"}, {"time", hora},
                                             {"status", "agendado"}}.dump()});
      itens.push_back({.Chave = "conf|" + id + "|2026-03-11|" + hora, .Tipo = "confirmacao",
                       .Quando = "2026-03-10T08:00", .Para = fmt::format("55119876{:05}", i),
                       .Modelo = "tavik_confirmacao", .Params = {"Ana", "Dra. Lia", "amanhã, " + hora}, .Appt = id,
                       .Data = "2026-03-11", .Hora = hora});
    }
    editar(consultas);
    return itens;
  }
  // The confirmations in the data file as Python reads it.
  json confirmacoesNoArquivo() {
    return noArquivo("sorted(r['tel'] for r in d.get('wa', {}).values() if r.get('tipo') == 'confirmacao')");
  }
  // The data's revision, one more for each save; loaded first after a start over.
  int64_t revisao() {
    Banco& b = banco();
    std::lock_guard g(b.trava);
    EXPECT_TRUE(bancoCarregar(b));
    return b.rev;
  }
  json telefones(int n, int primeira = 0) {
    json r = json::array();
    for (int i = primeira; i < primeira + n; ++i) r.push_back(fmt::format("55119876{:05}", i));
    return r;
  }
};
}  // namespace

// A morning of 200 confirmations: each reaches Meta once, and their log records go into the data
// file in one save, registered for sync once.
TEST_F(ManhaDeConfirmacoes, DuzentasEmUmaGravacao) {
  constexpr int n = 200;
  ASSERT_NO_FATAL_FAILURE(fila(confirmacoes(n)));
  const int64_t antes = revisao();
  EXPECT_EQ(rodar("2026-03-10T08:30"), n);
  const int64_t gravacoes = revisao() - antes;
  fmt::print("{} confirmações enviadas: {} gravação(ões) de dados.json\n", n, gravacoes);
  EXPECT_EQ(gravacoes, 1);
  EXPECT_EQ(entregues(), n);
  EXPECT_EQ(mensagens().size(), size_t(n));
  EXPECT_EQ(confirmacoesNoArquivo(), telefones(n));
  json f = apoio::Registro::fila();
  int naSincronia = 0;
  for (const auto& [chave, m] : f.items()) naSincronia += chave.starts_with("wa/");
  EXPECT_EQ(naSincronia, n);
  EXPECT_FALSE(existe("whatsapp-registros.json"));
  EXPECT_FALSE(existe("Nuvem/sinc-intencao.json"));
  EXPECT_EQ(rodar("2026-03-10T09:30"), 0);
  EXPECT_EQ(revisao(), antes + 1) << "uma rodada sem envios não grava os dados";
}

// The program stops after Meta answered and before the round's save: nothing answered goes again,
// and every message sent is in the log once the next run has saved it. The stop is the failure of
// every save it never reached and a start over of what the process held; a forked death would
// share this process's kept connections to the stand-in and break them.
TEST_F(ManhaDeConfirmacoes, ParadaAntesDaGravacaoNaoReenviaNemPerde) {
  struct Caso {
    const char* falhas;
    int marcadas;  // items the stopped run left "enviando" (answered, outcome never saved)
  } casos[] = {{"fila-resultado:erro,whatsapp-lote:erro", 1}, {"whatsapp-lote:erro", 0}};
  int primeira = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.falhas);
    primeira += 10;
    ASSERT_NO_FATAL_FAILURE(fila(confirmacoes(3, primeira)));
    const size_t pedidos = mensagens().size();
    esquecer();  // as the store stands when read afresh: a load puts its revision past the file's
    const int64_t antes = revisao();
    ambiente.definir("TAVIK_TESTE_FALHA", c.falhas);
    rodar("2026-03-10T08:30");
    ambiente.tirar("TAVIK_TESTE_FALHA");
    // the next start: the data folder read afresh, nothing of the queue's memory
    esquecer();
    wfEsquecerMemoria();
    EXPECT_EQ(revisao(), antes) << "a rodada parou antes de gravar os dados";
    EXPECT_EQ(mensagens().size() - pedidos, size_t(3 - 2 * c.marcadas));
    rodar("2026-03-10T09:30");
    EXPECT_EQ(mensagens().size() - pedidos, 3u) << "cada mensagem chegou à Meta uma vez";
    int enviando = 0;
    for (const auto& [k, e] : enviados()) enviando += e.Modo == "enviando";
    EXPECT_EQ(enviando, c.marcadas) << "respondida e não gravada: fica marcada, nunca sai de novo sozinha";
    EXPECT_EQ(revisao(), antes + 1);
    json noArquivo = confirmacoesNoArquivo(), esperados = telefones(3, primeira);
    for (const auto& t : esperados)
      EXPECT_EQ(std::count(noArquivo.begin(), noArquivo.end(), t), 1) << "nenhum registro do envio se perdeu: " << t;
    EXPECT_FALSE(existe("whatsapp-registros.json"));
    json f = apoio::Registro::fila();
    for (const auto& t : esperados) {
      int achados = 0;
      for (const auto& [chave, m] : f.items()) achados += chave.starts_with("wa/") && m["v"].value("tel", "") == t;
      EXPECT_EQ(achados, 1) << "registrado para a sincronia: " << t;
    }
    enviada();
    meta->semFalhas();
  }
}

// A save of the round that fails keeps the records gathered: a delivery notice meanwhile changes
// the gathered record, and the next round saves it with the notice.
TEST_F(ManhaDeConfirmacoes, GravacaoQueFalhaGuardaOsRegistros) {
  ASSERT_NO_FATAL_FAILURE(fila(confirmacoes(2)));
  const int64_t antes = revisao();
  ambiente.definir("TAVIK_TESTE_FALHA", "whatsapp-lote:erro");
  EXPECT_EQ(rodar("2026-03-10T08:30"), 2);
  EXPECT_EQ(revisao(), antes);
  ASSERT_TRUE(existe("whatsapp-registros.json"));
  json guardados = json::parse(ler("whatsapp-registros.json"));
  ASSERT_EQ(guardados.size(), 2u) << guardados.dump();
  const std::string id = guardados.begin().key();  // the message id
  EXPECT_TRUE(waAlterarReg("wa", id, false, [](ojson& r) { return waStMudar(r, "entregue", ""); }));
  EXPECT_EQ(revisao(), antes) << "a nota de entrega muda o registro onde ele espera";

  ambiente.tirar("TAVIK_TESTE_FALHA");
  EXPECT_EQ(rodar("2026-03-10T08:40"), 0);
  EXPECT_EQ(revisao(), antes + 1);
  EXPECT_EQ(reg("wa", id)["st"], "entregue");
  EXPECT_EQ(confirmacoesNoArquivo(), telefones(2));
  EXPECT_FALSE(existe("whatsapp-registros.json"));
}

// A confirmation sent earlier in the same round counts for the check of the same message to the
// same number, though its record is not in the data file yet.
TEST_F(ManhaDeConfirmacoes, RegistroReunidoContaNasConferencias) {
  auto itens = confirmacoes(1);
  wfItem repetido = itens[0];
  repetido.Chave += "|de novo";
  itens.push_back(repetido);
  ASSERT_NO_FATAL_FAILURE(fila(itens));
  EXPECT_EQ(rodar("2026-03-10T08:30"), 1);
  auto e = enviados();
  EXPECT_EQ(e[itens[0].Chave].Modo, "modelo");
  EXPECT_EQ(e[repetido.Chave].Modo, "pulado");
  EXPECT_EQ(e[repetido.Chave].Erro, "a mesma mensagem desta consulta já saiu hoje para este número");
  EXPECT_EQ(mensagens().size(), 1u);
}
