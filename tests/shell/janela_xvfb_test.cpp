// A normal start opens a real application-mode window under Xvfb with Debian's chromium.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "plataforma/processo.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/shell/xvfb.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Chromium refuses to run as root with its sandbox on: a root test runs the program as nobody.
constexpr uid_t ninguem = 65534;

// The processes whose command line holds every one of the texts.
std::vector<pid_t> processosCom(const std::vector<std::string>& textos) {
  std::vector<pid_t> r;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string nome = e.path().filename();
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = apoio::lerTudo(e.path() / "cmdline");
    bool todos = !cmd.empty();
    for (auto& t : textos) todos = todos && cmd.find(t) != std::string::npos;
    if (todos) r.push_back(std::stoi(nome));
  }
  return r;
}

}  // namespace

TEST(JanelaXvfb, InicioNormalAbreAJanelaDoPrograma) {
  if (acharNoPath("Xvfb").empty()) GTEST_SKIP() << "Xvfb não está instalado (pacote xvfb)";
  if (acharNoPath("chromium").empty()) GTEST_SKIP() << "chromium não está instalado (pacote chromium)";
  Xvfb x;
  ASSERT_TRUE(x.iniciar()) << x.relato;

  auto casa = apoio::pastaTemporaria("casa");
  int porta = apoio::portaLivre();
  bool root = ::getuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(casa.c_str(), ninguem, ninguem), 0);
  }

  pid_t tavik = ::fork();
  if (tavik == 0) {
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(ninguem) != 0 || ::setuid(ninguem) != 0)) ::_exit(126);
    ::setenv("HOME", casa.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (casa + "/.config").c_str(), 1);
    ::setenv("LOCALAPPDATA", casa.c_str(), 1);
    ::setenv("TAVIK_PORTA", std::to_string(porta).c_str(), 1);
    ::setenv("DISPLAY", x.tela.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("TAVIK_NAVEGADOR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // the program's and the browser's complaints, shown when the test fails
    int erros = ::open((casa + "/erros.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(erros, 2);
    ::execl(TAVIK_BIN, TAVIK_BIN, nullptr);
    ::_exit(127);
  }
  // whatever happens below, the program and its browser do not outlive the test
  std::shared_ptr<void> fim(nullptr, [&](void*) {
    if (::waitpid(tavik, nullptr, WNOHANG) == 0) {
      ::kill(tavik, SIGKILL);
      ::waitpid(tavik, nullptr, 0);
    }
    for (pid_t p : processosCom({"--user-data-dir=" + casa})) ::kill(p, SIGKILL);
  });
  std::string base = casa + "/Tavik";

  ASSERT_TRUE(apoio::esperar(
      [&] { return apoio::lerTudo(base + "/tavik.log").find("Tavik iniciado em") != std::string::npos; }, 60s));

  // the browser runs in application mode on the program's page, with the program's profile
  std::vector<std::string> marcas = {"--app=file://" + base, "/janela.html", "--user-data-dir=" + base, "/Perfil-chromium"};
  EXPECT_TRUE(apoio::esperar([&] { return !processosCom(marcas).empty(); }, 60s)) << apoio::lerTudo(base + "/tavik.log");
  // its window shows the program's page: the title is the web application's
  std::string arvore;
  bool comJanela = apoio::esperar([&] {
    arvore = apoio::rodar({"xwininfo", "-display", x.tela, "-root", "-tree"}).texto;
    return arvore.find("127.0.0.1:" + std::to_string(porta)) != std::string::npos ||
           arvore.find("\"Tavik\"") != std::string::npos;
  }, 60s);
  EXPECT_TRUE(comJanela) << x.estado() << arvore << apoio::lerTudo(casa + "/erros.txt");
  std::string segredo = apoio::lerTudo(base + "/sessao.chave");
  for (pid_t p : processosCom({"--user-data-dir=" + base}))
    EXPECT_EQ(apoio::lerTudo("/proc/" + std::to_string(p) + "/cmdline").find(segredo), std::string::npos);

  // leaving closes the window too
  httplib::Client c = apoio::cliente("127.0.0.1", porta);
  auto r = c.Post("/sistema/sair", {{"X-Tavik", segredo}}, "", "text/plain");
  ASSERT_TRUE(r);
  int st = 0;
  EXPECT_TRUE(apoio::esperar([&] { return ::waitpid(tavik, &st, WNOHANG) == tavik; }, 60s));
  std::string log = apoio::lerTudo(base + "/tavik.log");
  EXPECT_NE(log.find("sair: 1 janela(s) do Tavik fechada(s)"), std::string::npos) << log;
  EXPECT_TRUE(apoio::esperar([&] { return processosCom(marcas).empty(); }, 30s));
}
