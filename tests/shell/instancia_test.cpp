// One instance per user on the port: a second start opens a window on the running one, and a
// foreign server on the port stops the start.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/servidor.hpp"
#include "tests/apoio/processo.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// A browser stand-in that writes its arguments, one per line, and a closing "--".
std::string lancadorGravador(const std::string& pasta) {
  std::string s = pasta + "/navegador";
  std::ofstream(s) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.txt\"\n"
                      "echo -- >> \"$0.txt\"\n";
  fs::permissions(s, fs::perms::owner_all);
  return s;
}

std::vector<std::vector<std::string>> chamadas(const std::string& lancador) {
  std::vector<std::vector<std::string>> r(1);
  std::ifstream f(lancador + ".txt");
  for (std::string l; std::getline(f, l);) {
    if (l == "--") r.emplace_back();
    else r.back().push_back(l);
  }
  r.pop_back();
  return r;
}

// Runs the program to its end with the environment added; its exit status, or -1 when it
// hung.
int rodarAteOFim(std::map<std::string, std::string> extra) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (auto& [k, v] : extra) ::setenv(k.c_str(), v.c_str(), 1);
    ::execl(TAVIK_BIN, TAVIK_BIN, nullptr);
    ::_exit(127);
  }
  int st = 0;
  if (apoio::esperar([&] { return ::waitpid(pid, &st, WNOHANG) == pid; })) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}
}  // namespace

TEST(Instancia, SegundoInicioAbreJanelaNaQueRodaESai) {
  auto pasta = apoio::pastaTemporaria("lancador");
  std::string lancador = lancadorGravador(pasta);
  // a screen to open on: the stand-in needs none, but the program opens no window without one
  std::map<std::string, std::string> amb = {{"TAVIK_NAVEGADOR", lancador}, {"DISPLAY", ":99"}};
  apoio::Tavik primeiro;
  ASSERT_TRUE(primeiro.iniciar(amb));
  ASSERT_TRUE(apoio::esperar([&] { return chamadas(lancador).size() == 1; }, 10s));

  auto amb2 = amb;
  amb2["LOCALAPPDATA"] = primeiro.local;
  amb2["TAVIK_PORTA"] = std::to_string(primeiro.porta);
  EXPECT_EQ(rodarAteOFim(amb2), 0) << "o segundo sai logo";
  ASSERT_TRUE(apoio::esperar([&] { return chamadas(lancador).size() == 2; }, 10s));
  EXPECT_TRUE(primeiro.vivo());
  EXPECT_NE(primeiro.log().find("já estava aberto; nova janela"), std::string::npos);

  std::string segredo = apoio::lerTudo(primeiro.base() + "/sessao.chave");
  ASSERT_EQ(segredo.size(), 64u);
  // the profiles live in the browser-profile folder of the data store, inside the base folder
  std::string perfilDoChromium = chamadas(lancador)[0].at(1).substr(std::string("--user-data-dir=").size());
  std::string perfil = fs::path(perfilDoChromium).parent_path().string();
  ASSERT_TRUE(perfil.starts_with(primeiro.base())) << perfil;
  std::string pagina = perfil + "/janela.html";
  std::vector<std::string> esperado = {"--app=file://" + pagina,
                                       "--user-data-dir=" + perfil + "/Perfil-chromium",
                                       "--no-first-run",
                                       "--no-default-browser-check",
                                       "--window-size=1440,900",
                                       "--lang=pt-BR",
                                       "--disable-features=Translate,msEdgeSidebarV2",
                                       "--disable-extensions",
                                       "--disable-sync",
                                       "--ignore-gpu-blocklist",
                                       "--force_high_performance_gpu"};
  for (auto& c : chamadas(lancador)) {
    EXPECT_EQ(c, esperado);
    for (auto& a : c) EXPECT_EQ(a.find(segredo), std::string::npos) << "o segredo nunca vai na linha de comando";
  }
  // the page the browser opens holds the address, for its user alone
  std::string html = apoio::lerTudo(pagina);
  EXPECT_NE(html.find("location.replace(\"http://127.0.0.1:" + std::to_string(primeiro.porta) + "/#k=" + segredo + "\")"),
            std::string::npos)
      << html;
  struct stat st{};
  ASSERT_EQ(::stat(pagina.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(primeiro.log().find(segredo), std::string::npos);
}

TEST(Instancia, OutroProgramaNaPortaFazDesistir) {
  httplib::Server srv;
  srv.Get(".*", [](const httplib::Request&, httplib::Response& r) { r.set_content("olá", "text/plain"); });
  int porta = srv.bind_to_any_port("127.0.0.1");
  std::thread fio([&] { srv.listen_after_bind(); });

  auto pasta = apoio::pastaTemporaria("lancador");
  std::string lancador = lancadorGravador(pasta);
  apoio::Tavik t;
  t.porta = porta;
  // a screen, as above: a window would be opened if the program took the answerer for itself
  EXPECT_FALSE(t.iniciar({{"TAVIK_NAVEGADOR", lancador}, {"DISPLAY", ":99"}}));
  EXPECT_FALSE(t.vivo()) << "o programa saiu";
  std::string log = t.log();
  EXPECT_NE(log.find("porta: outro programa respondeu na porta " + std::to_string(porta) +
                     " sem a prova do Tavik; janela não aberta"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("aviso: Outro programa está usando a porta do Tavik neste computador"), std::string::npos) << log;
  EXPECT_EQ(log.find("Tavik iniciado em"), std::string::npos);
  EXPECT_TRUE(chamadas(lancador).empty()) << "nenhuma janela para outro programa";
  srv.stop();
  fio.join();
}

// A second listener on a served port must fail to bind: otherwise the kernel splits the
// connections between the two and each answers part of the other's requests.
TEST(Instancia, PortaServidaNaoSeDivideComOutroOuvinte) {
  Servidor primeiro;
  ASSERT_TRUE(primeiro.abrir("127.0.0.1", 0));
  Servidor segundo;
  auto r = segundo.abrir("127.0.0.1", primeiro.portaAberta());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().msg.find("listen tcp 127.0.0.1:" + std::to_string(primeiro.portaAberta())), std::string::npos)
      << r.error().msg;
}
