// The tray icon on a desktop session with a status-notifier host: its menu opens a window and
// quits the program. The host is a stand-in on a private session bus under Xvfb.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "plataforma/processo.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/shell/xvfb.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Owns org.kde.StatusNotifierWatcher, says a host is there and prints every item registered.
const char* vigia = R"(
from gi.repository import Gio, GLib
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""
def chamada(con, remetente, caminho, interface, metodo, params, inv):
    if metodo == "RegisterStatusNotifierItem":
        print("item", remetente, params.unpack()[0], flush=True)
    inv.return_value(None)
def propriedade(con, remetente, caminho, interface, nome):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", []),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True)}.get(nome, GLib.Variant("i", 0))
def adquirido(con, nome):
    no = Gio.DBusNodeInfo.new_for_xml(XML)
    con.register_object("/StatusNotifierWatcher", no.interfaces[0], chamada, propriedade, None)
Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", 0, adquirido,
                 lambda c, n: print("pronto", flush=True), None)
GLib.MainLoop().run()
)";

// A helper program in the background, its output in a file; ended with the test.
struct Fundo {
  // Process id of the helper, set by fork in the constructor; the destructor signals and reaps
  // this same process.
  pid_t pid = -1;
  std::string saida;
  // Returns right after the fork, without waiting for the helper to be ready or even for exec to
  // succeed, so callers poll texto() for a sign of life before they depend on it.
  Fundo(std::vector<std::string> argv, const std::string& arquivo, std::map<std::string, std::string> amb = {})
      : saida(arquivo) {
    pid = ::fork();
    if (pid == 0) {
      // Set after the fork, so the variables reach the helper alone and the test's own environment
      // stays as it was.
      for (auto& [k, v] : amb) ::setenv(k.c_str(), v.c_str(), 1);
      // Standard output and error both go to this file, so a helper's complaint shows up in
      // texto() and in the assertion messages that print it.
      int f = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(f, 1);
      ::dup2(f, 2);
      // execvp takes an array of char pointers ended by a null one. The pointers borrow from argv,
      // which lives until exec replaces the child.
      std::vector<char*> v;
      for (auto& s : argv) v.push_back(s.data());
      v.push_back(nullptr);
      ::execvp(v[0], v.data());
      ::_exit(127);
    }
  }
  // Reads the file afresh on each call, which is what lets the polling lambdas see output arrive.
  std::string texto() const { return apoio::lerTudo(saida); }
  // Waits for the helper to end after asking it to, so no process outlives the test. Locals are
  // destroyed in reverse order: the program goes first, then the display, the host and last the
  // bus they use.
  ~Fundo() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// Counts launcher runs, since each one appends a line holding just "--". A file not yet created
// reads as 0.
int linhas(const std::string& arq) {
  std::ifstream f(arq);
  int n = 0;
  for (std::string l; std::getline(f, l);) n += l == "--";
  return n;
}
}  // namespace

TEST(Bandeja, MenuDoIconeAbreJanelaESai) {
  // Debian's own python3, the one with python3-gi
  for (const char* p : {"Xvfb", "dbus-daemon", "gdbus", "/usr/bin/python3"})
    if (acharNoPath(p).empty()) GTEST_SKIP() << p << " não está instalado";
  if (!fs::exists("/usr/lib/x86_64-linux-gnu/libayatana-appindicator3.so.1") &&
      !fs::exists("/usr/lib/aarch64-linux-gnu/libayatana-appindicator3.so.1"))
    GTEST_SKIP() << "libayatana-appindicator3-1 não está instalado";
  auto pasta = apoio::pastaTemporaria("bandeja");
  std::ofstream(pasta + "/vigia.py") << vigia;
  // Stands in for the browser: the program gets this path in TAVIK_NAVEGADOR, and each run leaves
  // one "--" in navegador.txt.
  std::string lancador = pasta + "/navegador";
  std::ofstream(lancador) << "#!/bin/sh\necho -- >> \"$0.txt\"\n";
  fs::permissions(lancador, fs::perms::owner_all);

  // The address goes to descriptor 1, which Fundo sends to the file; --nofork keeps the daemon in
  // the process that Fundo will end.
  Fundo barramento({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, pasta + "/barramento.txt");
  // Waits for the newline, not just for some text, so a half-written address is never used.
  ASSERT_TRUE(apoio::esperar([&] { return barramento.texto().find('\n') != std::string::npos; }, 60s));
  std::string endereco = barramento.texto().substr(0, barramento.texto().find('\n'));
  std::map<std::string, std::string> sessao = {{"DBUS_SESSION_BUS_ADDRESS", endereco}};
  Fundo hospedeiro({"/usr/bin/python3", pasta + "/vigia.py"}, pasta + "/vigia.txt", sessao);
  // The script prints "pronto" once it owns the watcher name. Starting the program earlier could
  // leave its icon with nowhere to register.
  ASSERT_TRUE(apoio::esperar([&] { return hospedeiro.texto().find("pronto") != std::string::npos; }, 60s)) << hospedeiro.texto();
  Xvfb tela;
  ASSERT_TRUE(tela.iniciar()) << tela.relato;
  std::string display = tela.tela;

  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar({{"DBUS_SESSION_BUS_ADDRESS", endereco}, {"DISPLAY", display}, {"TAVIK_NAVEGADOR", lancador}}));
  // The match holds iterators into the searched string, so registro lives outside the lambda and
  // must not change while m is read.
  std::smatch m;
  std::string registro;
  // A line such as "item :1.4 /org/x" gives the owner ":1.4" and the object path "/org/x".
  ASSERT_TRUE(apoio::esperar([&] {
    registro = hospedeiro.texto();
    return std::regex_search(registro, m, std::regex("item (\\S+) (/\\S+)"));
  }, 60s)) << tela.estado() << registro << t.log();
  // Copied out here because m is used again for the menu path.
  std::string dono = m[1], caminho = m[2];
  // Calls a method on the icon's owner over the private bus and returns the printed reply, or the
  // error text, so a failed expectation shows the reason.
  auto gdbus = [&](std::vector<std::string> resto) {
    std::vector<std::string> a = {"gdbus", "call", "--address", endereco, "--dest", dono};
    a.insert(a.end(), resto.begin(), resto.end());
    auto r = executar(a);
    return r ? *r : r.error().msg;
  };
  std::string props = gdbus({"--object-path", caminho, "--method", "org.freedesktop.DBus.Properties.Get",
                             "org.kde.StatusNotifierItem", "Title"});
  EXPECT_NE(props.find("'Tavik'"), std::string::npos) << props;
  std::string menu = gdbus({"--object-path", caminho, "--method", "org.freedesktop.DBus.Properties.Get",
                            "org.kde.StatusNotifierItem", "Menu"});
  ASSERT_TRUE(std::regex_search(menu, m, std::regex("objectpath '([^']+)'"))) << menu;
  std::string caminhoMenu = m[1];
  // Asks for the tree from root id 0, at every depth (-1) and with all properties ([]). The "--"
  // keeps gdbus from taking -1 as an option.
  std::string layout = gdbus({"--object-path", caminhoMenu, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0",
                              "-1", "[]"});
  // Finds an entry's id in the printed layout: "(3, {'label': <'Sair do Tavik'>" gives "3", and no
  // match gives an empty string. The label goes into the regex as is, so it must hold no special
  // characters.
  auto idDe = [&](const std::string& rotulo) {
    std::smatch x;
    std::regex_search(layout, x, std::regex("\\((\\d+), \\{'label': <'" + rotulo + "'>"));
    return x.empty() ? std::string() : std::string(x[1]);
  };
  std::string abrir = idDe("Abrir o Tavik"), sair = idDe("Sair do Tavik");
  ASSERT_FALSE(abrir.empty()) << layout;
  ASSERT_FALSE(sair.empty()) << layout;
  EXPECT_LT(layout.find("Abrir o Tavik"), layout.find("'separator'"));
  EXPECT_LT(layout.find("'separator'"), layout.find("Sair do Tavik"));

  // Starting the program already opens one window. Waiting for that count of 1 first makes the
  // later 2 attributable to the menu click.
  ASSERT_TRUE(apoio::esperar([&] { return linhas(lancador + ".txt") == 1; }, 60s)) << "a janela do início";
  gdbus({"--object-path", caminhoMenu, "--method", "com.canonical.dbusmenu.Event", "--", abrir, "clicked", "<0>", "0"});
  EXPECT_TRUE(apoio::esperar([&] { return linhas(lancador + ".txt") == 2; }, 60s)) << "mais uma janela pelo ícone";
  EXPECT_TRUE(t.vivo());

  gdbus({"--object-path", caminhoMenu, "--method", "com.canonical.dbusmenu.Event", "--", sair, "clicked", "<0>", "0"});
  EXPECT_TRUE(t.esperarFim(std::chrono::seconds(60)));
  std::string log = t.log();
  // The two log checks tell a quit asked for through the icon, followed by an orderly end, from a
  // process that merely died.
  EXPECT_NE(log.find("sair pelo ícone\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("Tavik encerrado\n")) << log;
}
