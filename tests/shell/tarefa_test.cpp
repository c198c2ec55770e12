// The scheduled task of the headless run: its definition and this system's scheduler.
#include "plataforma/tarefa.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/arquivo.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"

namespace fs = std::filesystem;

namespace {
// std::system returns a wait status; this takes the exit code out of it. For a pipeline that is
// the code of its last command.
int rodar(const std::string& comando) { return WEXITSTATUS(std::system(comando.c_str())); }

// Leaves the converted text beside the source file. The path goes between single quotes in the
// shell command, so it must not contain one.
std::string emUtf8(const std::string& arq) {
  std::string saida = arq + ".utf8";
  EXPECT_EQ(rodar("iconv -f UTF-16LE -t UTF-8 '" + arq + "' > '" + saida + "'"), 0);
  return apoio::lerTudo(saida);
}

}  // namespace

TEST(AgendarResumo, EscreveATarefaEmUtf16EChamaOAgendador) {
  auto pasta = apoio::pastaTemporaria("tarefa");
  apoio::Variaveis amb;
  // The task definition is written to this folder, which lets the test predict its path.
  amb.definir("XDG_RUNTIME_DIR", pasta);
  std::vector<std::vector<std::string>> chamadas;
  std::string copia;
  // Stands in for the scheduler. The file has to be copied during the call, because agendarResumo
  // removes it afterwards; argument 4 is the path that follows /XML.
  Agendador gravador = [&](const std::vector<std::string>& a) -> Resultado<void> {
    chamadas.push_back(a);
    copia = apoio::lerTudo(a.at(4));
    return {};
  };
  // The accent tests the UTF-16 encoding, and "&", "<" and ">" must come out escaped in the XML.
  std::string exe = "/opt/Clínica & <Cia>/tavik";
  ASSERT_TRUE(agendarResumo("19:30", exe, gravador));
  ASSERT_EQ(chamadas.size(), 1u);
  std::string arq = pasta + "/tavik-tarefa.xml";
  EXPECT_EQ(chamadas[0], (std::vector<std::string>{"/Create", "/TN", "Tavik\\Agenda do dia seguinte", "/XML", arq, "/F"}));
  EXPECT_FALSE(fs::exists(arq)) << "o arquivo sai depois da chamada";

  // FF FE is the byte-order mark of little-endian UTF-16.
  ASSERT_TRUE(copia.starts_with("\xFF\xFE"));
  std::string salvo = pasta + "/copia.xml";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // xmllint opens it.
  std::ofstream(salvo, std::ios::binary) << copia;
  // xmllint reads the file as the scheduler does: UTF-16 from its byte-order mark
  EXPECT_EQ(rodar("xmllint --noout '" + salvo + "'"), 0);
  // iconv takes it as clean UTF-16LE; turned into UTF-8 it is well-formed once it says so
  // (xmllint refuses UTF-8 text labelled UTF-16)
  EXPECT_EQ(rodar("iconv -f UTF-16LE -t UTF-8 '" + salvo +
                  "' | sed '1s/encoding=\"UTF-16\"/encoding=\"UTF-8\"/' | xmllint --noout -"),
            0);
  std::string xml = emUtf8(salvo);
  for (std::string trecho : {
           "<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
           "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">",
           "<Description>Tavik: envia pelo WhatsApp a agenda do dia seguinte aos profissionais e as mensagens "
           "automáticas aos pacientes (confirmação, lembrete), mesmo com o Tavik fechado.</Description>",
           "<StartBoundary>2026-01-01T19:30:00</StartBoundary>", "<Interval>PT15M</Interval>",
           "<Duration>P1D</Duration>", "<StopAtDurationEnd>false</StopAtDurationEnd>", "<DaysInterval>1</DaysInterval>",
           "<Principal id=\"Author\">", "<LogonType>InteractiveToken</LogonType>", "<RunLevel>LeastPrivilege</RunLevel>",
           "<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>", "<StartWhenAvailable>true</StartWhenAvailable>",
           "<ExecutionTimeLimit>PT10M</ExecutionTimeLimit>", "<Actions Context=\"Author\">",
           "<Command>/opt/Clínica &amp; &lt;Cia&gt;/tavik</Command>", "<Arguments>--resumo</Arguments>"})
    EXPECT_NE(xml.find(trecho), std::string::npos) << trecho;

  // a second call with another hour replaces the task and leaves nothing behind
  ASSERT_TRUE(agendarResumo("07:05", exe, gravador));
  // The recorder overwrote copia on this second call, so the text checked below is the new
  // definition.
  EXPECT_EQ(chamadas.size(), 2u);
  EXPECT_EQ(chamadas[1].back(), "/F");
  std::ofstream(salvo, std::ios::binary) << copia;
  EXPECT_NE(emUtf8(salvo).find("<StartBoundary>2026-01-01T07:05:00</StartBoundary>"), std::string::npos);
  EXPECT_FALSE(fs::exists(arq));
}

TEST(AgendarResumo, ErroDoAgendadorVoltaAoChamador) {
  auto pasta = apoio::pastaTemporaria("tarefa");
  apoio::Variaveis amb;
  amb.definir("XDG_RUNTIME_DIR", pasta);
  // The scheduler fails here: its message must reach the caller unchanged, and the definition file
  // must be removed on this path as well.
  auto r = agendarResumo("08:00", "/x/tavik", [](const std::vector<std::string>&) -> Resultado<void> {
    return falha("exit status 1: ERRO: acesso negado.");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "exit status 1: ERRO: acesso negado.");
  EXPECT_FALSE(fs::exists(pasta + "/tavik-tarefa.xml"));
}

TEST(Schtasks, ViraUmTimerDoSystemdDoUsuario) {
  auto pasta = apoio::pastaTemporaria("systemd");
  apoio::Variaveis amb;
  // The unit files go below this folder, so the test does not touch the real user's units.
  amb.definir("XDG_CONFIG_HOME", pasta + "/config");
  amb.tirar("XDG_RUNTIME_DIR");  // no user manager: the units are enabled by hand
  amb.definir("LOCALAPPDATA", pasta);
  // The space needs the quotes around the path, the quote inside it needs a backslash, and "%" is
  // doubled because systemd reads a single one as the start of a specifier.
  ASSERT_TRUE(agendarResumo("19:40", "/opt/Ta vik/ta\"vik%", schtasks));
  std::string unidades = pasta + "/config/systemd/user";
  std::string servico = apoio::lerTudo(unidades + "/tavik-resumo.service");
  std::string timer = apoio::lerTudo(unidades + "/tavik-resumo.timer");
  EXPECT_NE(servico.find("\nExecStart=\"/opt/Ta vik/ta\\\"vik%%\" --resumo\n"), std::string::npos) << servico;
  EXPECT_NE(servico.find("\nType=oneshot\n"), std::string::npos);
  EXPECT_NE(servico.find("\nTimeoutStartSec=10min\n"), std::string::npos);
  // 40 modulo 15 is 10, so the timer starts at minute 10 of every hour and repeats each 15
  // minutes: 10, 25, 40, 55.
  EXPECT_NE(timer.find("\nOnCalendar=*-*-* *:10/15:00\n"), std::string::npos) << timer;
  EXPECT_NE(timer.find("\nPersistent=true\n"), std::string::npos);
  // This link is what enabling the timer would create; with no user manager to ask, it is made
  // directly.
  EXPECT_EQ(fs::read_symlink(unidades + "/timers.target.wants/tavik-resumo.timer"), unidades + "/tavik-resumo.timer");
  // systemd itself reads the calendar as every quarter hour in step with 19:40
  std::string prox = pasta + "/proximas.txt";
  ASSERT_EQ(rodar("systemd-analyze calendar --iterations=4 '*-*-* *:10/15:00' > '" + prox + "'"), 0);
  std::string vezes = apoio::lerTudo(prox);
  for (const char* m : {":10:00", ":25:00", ":40:00", ":55:00"}) EXPECT_NE(vezes.find(m), std::string::npos) << vezes;
  // A run on the full hour would mean the quarters had lost their step with 19:40.
  EXPECT_EQ(vezes.find(":00:00 "), std::string::npos) << vezes;

  // Deleting takes away both units and the link, so no enabled timer is left pointing at a missing
  // file.
  ASSERT_TRUE(schtasks({"/Delete", "/TN", "Tavik\\Agenda do dia seguinte", "/F"}));
  EXPECT_FALSE(fs::exists(unidades + "/tavik-resumo.service"));
  EXPECT_FALSE(fs::exists(unidades + "/tavik-resumo.timer"));
  EXPECT_FALSE(fs::is_symlink(unidades + "/timers.target.wants/tavik-resumo.timer"));
  EXPECT_TRUE(schtasks({"/Delete", "/TN", "Tavik\\Agenda do dia seguinte", "/F"})) << "apagar de novo não falha";
  EXPECT_FALSE(schtasks({"/Create", "/TN", "Outra", "/XML", "x", "/F"}));
}
