// The next-day digest against the Meta stand-in: its window, retries, text or PDF, saves that
// fail, a damaged file, and the scheduled task that follows it.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.hpp"
#include "tests/whatsapp/apoio_fila.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// Runs the digest queue pass by pass: a test saves a queue, sets the clock, calls rsProcessar, and
// compares the messages that reached Meta's test server with the state in Enviados, keyed by date
// and Prof. A digest is marked as being sent before it leaves and its result is saved afterwards;
// the tests make either save fail, or lose the reply, to show that nothing goes out twice. The
// scheduled task is tested apart, with a function in place of the system scheduler that records
// the calls.
const std::string para = "5511987650002";

// The marks {quando} and {fim} stay open until the send, because the same queued text may leave
// the evening before or on the morning itself. Primeiro is the hour from which it no longer goes.
rsItem digest(const std::string& data, const std::string& prof = "d1") {
  return {.Data = data, .Prof = prof, .Para = para, .Nome = "Dra. Lia", .Texto = "Agenda de {quando}. {fim}",
          .Desc = "a agenda de {quando}", .Arquivo = "agenda.pdf", .Primeiro = "08:00"};
}

struct Resumo : apoio::Fila {
  // Saves a new rsFila with an empty Enviados over the old one, so nothing sent earlier in the
  // test is remembered.
  void fila(std::vector<rsItem> itens, bool on = true) {
    rsFila f;
    f.On = on;
    f.Itens = std::move(itens);
    ASSERT_TRUE(rsGravar(pasta, f, "teste"));
  }
  std::map<std::string, rsEnvio> enviados() { return rsLerErr(pasta).first.Enviados; }
  // The result counts the digests sent in this one pass; one that fails or isn't due adds nothing.
  int rodar(const std::string& quando) {
    em(quando);
    return rsProcessar(pasta);
  }
  std::vector<std::string> textos() {
    std::vector<std::string> r;
    for (const auto& p : mensagens())
      if (auto j = json::parse(p["corpo"].get<std::string>(), nullptr, false); j.contains("text"))
        r.push_back(j["text"]["body"]);
    return r;
  }
};
}  // namespace

TEST_F(Resumo, JanelaDaVesperaAtePrimeiraConsulta) {
  // The window opens at 19:00 the evening before and closes at the first appointment, 08:00: one
  // minute before it opens nothing goes, nor at 08:00 exactly. At 07:30 on the day it still goes,
  // worded for today.
  struct {
    std::string agora;
    int enviadas;
    std::string texto;
  } casos[] = {
      {"2026-03-10T18:59", 0, ""},
      {"2026-03-10T19:00", 1, "Agenda de amanhã. Tenha uma ótima noite e um excelente dia de trabalho amanhã! 🦷"},
      {"2026-03-11T07:30", 1, "Agenda de hoje. Tenha um excelente dia de trabalho! 🦷"},
      {"2026-03-11T08:00", 0, ""},
  };
  for (const auto& k : casos) {
    fila({digest("2026-03-11", "prof-" + k.agora)});
    size_t antes = textos().size();
    EXPECT_EQ(rodar(k.agora), k.enviadas) << k.agora;
    auto t = textos();
    if (k.enviadas) {
      ASSERT_EQ(t.size(), antes + 1) << k.agora;
      EXPECT_EQ(t.back(), k.texto);
      EXPECT_EQ(enviados()["2026-03-11|prof-" + k.agora].Modo, "texto");
    } else {
      EXPECT_EQ(t.size(), antes) << k.agora;
      EXPECT_TRUE(enviados().empty()) << k.agora;
    }
  }
}

TEST_F(Resumo, TentaDeDezEmDezAteSeisVezes) {
  recusar(400, 131026);
  fila({digest("2026-03-11")});
  EXPECT_EQ(rodar("2026-03-10T19:00"), 0);
  // Five minutes after a failure is too soon for another try.
  EXPECT_EQ(rodar("2026-03-10T19:05"), 0);
  EXPECT_EQ(mensagens().size(), 1u);
  // Passes at 19:10, 19:20 … 19:50 and, for m = 60, at 20:00. With the try at 19:00, the one at
  // 19:50 is the sixth, so the pass at 20:00 sends nothing.
  for (int m = 10; m <= 60; m += 10) rodar(m < 60 ? "2026-03-10T19:" + std::to_string(m) : "2026-03-10T20:00");
  auto e = enviados()["2026-03-11|d1"];
  EXPECT_EQ(e.Tentativas, 6);
  EXPECT_EQ(e.Erro, "Este número não recebe mensagens do WhatsApp (confira o telefone do paciente).");
  EXPECT_EQ(mensagens().size(), 6u) << "a sexta falha é a última";
}

TEST_F(Resumo, ComModeloVaiOPdfSemModeloOTexto) {
  c.Modelo = "tavik_documento";
  salvarConfig();
  aprovar({"tavik_documento"});
  auto curto = digest("2026-03-11", "curto"), bom = digest("2026-03-11", "bom"), sem = digest("2026-03-11", "sem");
  // Not a PDF at all: it is refused before any upload, which is why one upload is counted below
  // for three digests.
  curto.PDF = base64Codificar(std::string(99, 'x'));
  bom.PDF = base64Codificar(apoio::pdfDeTeste(2000));
  fila({curto, bom, sem});
  EXPECT_EQ(rodar("2026-03-10T19:00"), 2);
  auto e = enviados();
  EXPECT_EQ(e["2026-03-11|curto"].Erro, "PDF da agenda inválido");
  EXPECT_EQ(e["2026-03-11|bom"].Modo, "modelo");
  EXPECT_EQ(e["2026-03-11|sem"].Modo, "texto");
  EXPECT_EQ(meta->pedidos("/v23.0/" + c.PhoneID + "/media").size(), 1u);
  json modelo;
  for (const auto& p : mensagens())
    if (auto j = json::parse(p["corpo"].get<std::string>()); j.contains("template")) modelo = j;
  ASSERT_TRUE(modelo.is_object());
  EXPECT_EQ(modelo["template"]["name"], "tavik_documento");
}

TEST_F(Resumo, GravacaoQueFalhaNaoRepete) {
  fila({digest("2026-03-11", "a"), digest("2026-03-11", "b")});
  // Makes the save of the mark fail. Without a mark on disk nothing may leave, since a later run
  // couldn't know the message had gone.
  ambiente.definir("TAVIK_TESTE_FALHA", "resumo-marcar:erro");
  EXPECT_EQ(rodar("2026-03-10T19:00"), 0);
  EXPECT_EQ(mensagens().size(), 0u);
  ASSERT_EQ(wfAvisosTela().size(), 1u);
  EXPECT_EQ(wfAvisosTela()[0],
            "A agenda do dia seguinte não está saindo pelo WhatsApp: o Tavik não consegue gravar a lista de envios na "
            "pasta de dados (falha de teste). Confira o espaço livre no disco. Nada sai repetido: quando a gravação "
            "voltar, ela sai sozinha.");
  // Now the mark is saved but the result isn't: the first digest goes out and stays "enviando" on
  // disk, and the pass ends before the second.
  ambiente.definir("TAVIK_TESTE_FALHA", "resumo-resultado:erro");
  EXPECT_EQ(rodar("2026-03-10T19:01"), 1);
  EXPECT_EQ(enviados()["2026-03-11|a"].Modo, "enviando");
  ambiente.tirar("TAVIK_TESTE_FALHA");
  // The 1 counts the second digest. The first turns into "texto" without leaving again, so there
  // are two messages in all.
  EXPECT_EQ(rodar("2026-03-10T19:02"), 1);
  auto e = enviados();
  EXPECT_EQ(e["2026-03-11|a"].Modo, "texto");
  EXPECT_EQ(e["2026-03-11|b"].Modo, "texto");
  EXPECT_TRUE(wfAvisosTela().empty());
  EXPECT_EQ(mensagens().size(), 2u);
}

TEST_F(Resumo, RespostaPerdidaFicaEnviando) {
  // The message arrives but its reply is lost, so the sender can't tell whether it went.
  ASSERT_TRUE(meta->falhar({{"caminho", caminhoMensagens()}, {"perder", true}, {"vezes", 1}}));
  fila({digest("2026-03-11")});
  EXPECT_EQ(rodar("2026-03-10T19:00"), 0);
  auto e = enviados()["2026-03-11|d1"];
  EXPECT_EQ(e.Modo, "enviando");
  EXPECT_TRUE(e.Erro.empty());
  // Well past the ten minutes of a retry, yet nothing goes: an unknown result isn't a failure, and
  // a repeat could deliver the digest twice.
  EXPECT_EQ(rodar("2026-03-10T19:30"), 0);
  EXPECT_EQ(mensagens().size(), 1u);
}

TEST_F(Resumo, ArquivoEstragadoFicaAParte) {
  // Cut off inside "true", so it can't be parsed. The load gives the defaults without an error and
  // moves the damaged bytes aside instead of losing them.
  escrever("resumos.json", "{\"on\": tru");
  auto [f, erro] = rsLerErr(pasta);
  EXPECT_FALSE(erro);
  EXPECT_FALSE(f.On);
  EXPECT_EQ(f.Hora, "19:00");
  EXPECT_FALSE(existe("resumos.json"));
  int guardados = 0;
  for (const auto& e : fs::directory_iterator(pasta))
    if (e.path().filename().string().starts_with("resumos-ilegivel-")) {
      ++guardados;
      EXPECT_EQ(apoio::lerTudo(e.path().string()), "{\"on\": tru");
    }
  EXPECT_EQ(guardados, 1);
  // a bad hour is the default one
  escrever("resumos.json", R"({"on":true,"hora":"25:00"})");
  EXPECT_EQ(rsLerErr(pasta).first.Hora, "19:00");
}

TEST(ResumoTexto, TrocaNumaPassada) {
  // The inner mark of "{quan{quando}do}" is replaced while the braces around it stay as text. The
  // closing phrase depends on the word, and an unknown one such as "ontem" gives none.
  struct {
    std::string texto, palavra, esperado;
  } casos[] = {
      {"{quando}: {fim}", "hoje", "hoje: Tenha um excelente dia de trabalho! 🦷"},
      {"{quando}{quando}", "amanhã", "amanhãamanhã"},
      {"{fim}", "ontem", ""},
      {"{quan{quando}do}", "hoje", "{quanhojedo}"},
      {"sem marcas", "hoje", "sem marcas"},
  };
  for (const auto& k : casos) EXPECT_EQ(rsTroca(k.texto, k.palavra), k.esperado) << k.texto;
  // The hour needs two digits: "07:30" sets hour 7, while "7:30" leaves the date at hour 5.
  EXPECT_EQ(naHora({2026, 3, 10, 0, 0, 0}, "07:30").hora, 7);
  EXPECT_EQ(naHora({2026, 3, 10, 5, 6, 7}, "7:30").hora, 5) << "não é hora: o dia como veio";
}

TEST_F(Resumo, TarefaSegueOResumoEAFila) {
  std::vector<std::vector<std::string>> chamadas;
  std::string xml;
  // The definition is checked during the call, so the test doesn't rely on the file being there
  // afterwards.
  Agendador agendador = [&](const std::vector<std::string>& a) -> Resultado<void> {
    chamadas.push_back(a);
    if (a[0] == "/Create") {
      // the definition as the scheduler reads it: UTF-16 with its mark, valid XML
      std::string utf8 = pasta + "/tarefa.xml";
      auto r = apoio::rodar({"sh", "-c", "xmllint --noout \"$1\" && iconv -f UTF-16 -t UTF-8 \"$1\" > \"$2\"", "sh",
                             a[4], utf8});
      if (r.status != 0) return falha("definição inválida: " + r.texto);
      xml = apoio::lerTudo(utf8);
      auto bytes = apoio::lerTudo(a[4]);
      if (!bytes.starts_with("\xFF\xFE")) return falha("sem marca de ordem");
    }
    return {};
  };
  rsFila f;
  f.On = true;
  f.Hora = "19:30";
  tarefaAtualizar(f, false, agendador);
  ASSERT_EQ(chamadas.size(), 1u);
  // Tarefa keeps interval, hour and program of the task in place. The next call compares it with
  // what is wanted and calls the scheduler only on a difference.
  EXPECT_TRUE(f.Tarefa.starts_with("15m|19:30|/")) << f.Tarefa;
  EXPECT_NE(xml.find("--resumo"), std::string::npos);
  tarefaAtualizar(f, false, agendador);
  EXPECT_EQ(chamadas.size(), 1u) << "mesma hora e programa: nada a refazer";
  f.Hora = "20:00";
  tarefaAtualizar(f, false, agendador);
  ASSERT_EQ(chamadas.size(), 2u);
  EXPECT_TRUE(f.Tarefa.starts_with("15m|20:00|"));
  f.On = false;
  // The second argument says that the message queue needs the task. With the digest off, the hour
  // is 07:00 and not the 20:00 still in Hora.
  tarefaAtualizar(f, true, agendador);
  EXPECT_TRUE(f.Tarefa.starts_with("15m|07:00|")) << "só a fila: às 07:00";
  // Neither needs it now: after three creations, the fourth call deletes the task.
  tarefaAtualizar(f, false, agendador);
  ASSERT_EQ(chamadas.size(), 4u);
  EXPECT_EQ(chamadas.back(), (std::vector<std::string>{"/Delete", "/TN", nomeTarefaResumo, "/F"}));
  EXPECT_EQ(f.Tarefa, "");
  // a scheduler that refuses: the message for the page, the task as it was
  f.On = true;
  tarefaAtualizar(f, false, [](const std::vector<std::string>&) -> Resultado<void> { return falha("acesso negado"); });
  EXPECT_EQ(f.Tarefa, "");
  EXPECT_EQ(f.ErroTarefa,
            "Não consegui agendar o envio com o Tavik fechado (acesso negado); com ele aberto, o envio funciona.");
  tarefaAtualizar(f, false, agendador);
  EXPECT_EQ(f.ErroTarefa, "");
}

TEST_F(Resumo, LimiteDeTaxaParaARodada) {
  // Two requests will be refused. A rate limit isn't about one digest, so the first refusal ends
  // the pass with b and c untried.
  recusar(400, 130429, 2);
  fila({digest("2026-03-11", "a"), digest("2026-03-11", "b"), digest("2026-03-11", "c")});
  EXPECT_EQ(rodar("2026-03-10T19:00"), 0);
  EXPECT_EQ(mensagens().size(), 1u) << "the others wait for the pause";
  EXPECT_EQ(rodar("2026-03-10T19:00"), 0);
  EXPECT_EQ(mensagens().size(), 1u);
  // The pause is over and b is tried, taking the second refusal.
  EXPECT_EQ(rodar("2026-03-10T19:01"), 0);
  EXPECT_EQ(mensagens().size(), 2u);
  EXPECT_EQ(rodar("2026-03-10T19:03"), 1) << "the limit lifted: c goes, a and b wait their ten minutes";
  // Ten minutes have passed since a failed at 19:00 and, just now, since b failed at 19:01.
  EXPECT_EQ(rodar("2026-03-10T19:11"), 2);
  for (const auto& [k, e] : enviados()) EXPECT_EQ(e.Modo, "texto") << k;
}
