// The browser window on Windows, under Wine: the browser found through App Paths and the install
// folders, the window started with its arguments and profile, the refusal without a browser, and
// the program's windows told apart from another Chromium program's at exit. The browsers are
// copies of a stand-in that records its arguments (falso_navegador.cpp).
#include "shell/janela.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/mingw/utf16.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/segredo.hpp"
#include "shell/ganchos.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/windows/janela/avisos.hpp"

namespace fs = std::filesystem;

namespace {
// The executable's path is the default, unnamed value of each App Paths key, which is why
// registrar writes with a null value name.
const wchar_t* const chaveEdge = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
const wchar_t* const chaveChrome = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
// Values here are named after an executable's full path and hold text such as "GpuPreference=2;".
const wchar_t* const chaveGpu = L"Software\\Microsoft\\DirectX\\UserGpuPreferences";

// The ASSERT returns from this helper only, so a failed key creation marks the test as failed but
// the caller carries on.
void registrar(HKEY raiz, const wchar_t* chave, const std::string& valor) {
  HKEY k;
  ASSERT_EQ(::RegCreateKeyExW(raiz, chave, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr), ERROR_SUCCESS);
  // The size given to the registry is in bytes and includes the terminator: a path of 10
  // characters is stored as (10 + 1) * 2 = 22 bytes.
  std::wstring v = largo(valor);
  ::RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
  ::RegCloseKey(k);
}

// A missing key, a missing value, a value that is not a string or one that does not fit the buffer
// comes back as nullopt.
std::optional<std::wstring> lerValor(HKEY raiz, const wchar_t* chave, const std::wstring& nome) {
  wchar_t buf[512];
  DWORD tam = sizeof buf;
  if (::RegGetValueW(raiz, chave, nome.c_str(), RRF_RT_REG_SZ, nullptr, buf, &tam) != ERROR_SUCCESS)
    return std::nullopt;
  // RegGetValueW terminates the strings it returns, so the length in tam is not needed here.
  return std::wstring(buf);
}

// Each test starts with no browser anywhere: no App Paths keys, and the install folders' variables
// naming an empty folder of the test. What it registers goes when it ends.
class Navegadores : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears at the start as well as at the end, since a run that was killed never reached its
    // TearDown.
    limpar();
    pastaVazia = apoio::pastaTemporaria("programas");
    for (const char* v : variaveis) {
      const char* antes = std::getenv(v);
      // Copied before _putenv_s runs, which may invalidate the pointer from getenv. The nullopt
      // keeps a variable that was unset apart from an empty one.
      guardadas.emplace_back(v, antes ? std::optional<std::string>(antes) : std::nullopt);
      _putenv_s(v, pastaVazia.c_str());
    }
    // The list is one static shared by the tests of the binary, so earlier messages would spoil
    // the counts.
    avisos().clear();
  }
  void TearDown() override {
    limpar();
    for (auto& [v, antes] : guardadas) {
      // An empty value makes _putenv_s remove the variable, so one that was unset before the test
      // is unset again.
      _putenv_s(v, antes ? antes->c_str() : "");
    }
  }
  // Deleting a key that does not exist only returns an error, which is ignored, so this can run at
  // any time.
  static void limpar() {
    for (HKEY raiz : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
      for (const wchar_t* c : {chaveEdge, chaveChrome}) ::RegDeleteKeyW(raiz, c);
  }
  // A copy of the stand-in under the given name in a folder of its own.
  static std::string navegadorFalso(const std::string& nome) {
    // A new folder per copy lets two files named chrome.exe coexist and keeps their ".argv"
    // records apart.
    auto pasta = apoio::pastaTemporaria("navegador");
    std::string exe = pasta + "\\" + nome;
    fs::copy_file(TAVIK_FALSO_NAVEGADOR_BIN, exe);
    return exe;
  }
  static std::vector<std::string> argumentos(const std::string& exe) {
    std::vector<std::string> r;
    std::ifstream f(exe + ".argv");
    for (std::string l; std::getline(f, l);) r.push_back(l);
    return r;
  }

  // The order matters to the folder test, which puts Edge under the second variable and Chrome
  // under the third and expects Edge.
  static constexpr const char* variaveis[] = {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"};
  std::string pastaVazia;
  std::vector<std::pair<const char*, std::optional<std::string>>> guardadas;
};

void encerrar(pid_t pid) {
  if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
    ::TerminateProcess(h, 0);
    ::CloseHandle(h);
  }
}
}  // namespace

TEST_F(Navegadores, OrdemDasChavesDepoisDasPastas) {
  auto edge = navegadorFalso("msedge.exe");
  auto chrome = navegadorFalso("chrome.exe");
  auto chromeSobEdge = navegadorFalso("chrome.exe");
  // Lies in a folder that is never created, so the registered path leads nowhere.
  std::string sumido = pastaVazia + "\\sumido\\msedge.exe";
  // the install folders: Edge in the second variable's folder, Chrome in the third's
  auto pf = apoio::pastaTemporaria("pf"), local = apoio::pastaTemporaria("local");
  fs::create_directories(pf + "\\Microsoft\\Edge\\Application");
  fs::copy_file(edge, pf + "\\Microsoft\\Edge\\Application\\msedge.exe");
  fs::create_directories(local + "\\Google\\Chrome\\Application");
  fs::copy_file(chrome, local + "\\Google\\Chrome\\Application\\chrome.exe");

  struct Registro {
    HKEY raiz;
    const wchar_t* chave;
    std::string valor;
  };
  struct {
    const char* nome;
    std::vector<Registro> registros;
    bool pastas;  // the install folders hold browsers
    // Both are empty when no browser should be found.
    std::string exe, tipo;
  } casos[] = {
      {"Edge do usuário vence o Chrome da máquina",
       {{HKEY_CURRENT_USER, chaveEdge, edge}, {HKEY_LOCAL_MACHINE, chaveChrome, chrome}}, false, edge, "edge"},
      {"máquina antes do usuário", {{HKEY_LOCAL_MACHINE, chaveEdge, edge}, {HKEY_CURRENT_USER, chaveEdge, chromeSobEdge}},
       false, edge, "edge"},
      {"chrome.exe sob a chave do Edge é Chrome", {{HKEY_CURRENT_USER, chaveEdge, chromeSobEdge}}, false, chromeSobEdge,
       "chrome"},
      {"caminho que sumiu passa ao próximo", {{HKEY_LOCAL_MACHINE, chaveEdge, sumido}, {HKEY_CURRENT_USER, chaveChrome, chrome}},
       false, chrome, "chrome"},
      {"entre aspas não é caminho", {{HKEY_LOCAL_MACHINE, chaveEdge, "\"" + edge + "\""}}, false, "", ""},
      {"uma pasta não é o programa", {{HKEY_LOCAL_MACHINE, chaveEdge, pastaVazia}}, false, "", ""},
      {"registro antes das pastas", {{HKEY_CURRENT_USER, chaveChrome, chrome}}, true, chrome, "chrome"},
      {"pastas na ordem das variáveis", {}, true, pf + "\\Microsoft\\Edge\\Application\\msedge.exe", "edge"},
      {"nada em lugar nenhum", {}, false, "", ""},
  };
  for (auto& c : casos) {
    // The cases share the registry, so each one starts by dropping the keys of the case before.
    limpar();
    for (auto& r : c.registros) registrar(r.raiz, r.chave, r.valor);
    // Both variables are set in every case, so the folders of a case with browsers do not leak
    // into the next. "ProgramFiles(x86)" keeps the empty folder from SetUp.
    _putenv_s("ProgramFiles", c.pastas ? pf.c_str() : pastaVazia.c_str());
    _putenv_s("LOCALAPPDATA", c.pastas ? local.c_str() : pastaVazia.c_str());
    auto n = navegador();
    EXPECT_EQ(n.executavel, c.exe) << c.nome;
    EXPECT_EQ(n.tipo, c.tipo) << c.nome;
  }
}

TEST_F(Navegadores, AbreComOsArgumentosEOPerfilEFechaSoAsDoTavik) {
  auto chrome = navegadorFalso("chrome.exe");
  registrar(HKEY_CURRENT_USER, chaveChrome, chrome);
  auto base = apoio::pastaTemporaria("perfis");
  std::string perfil = base + "\\Perfil-chrome";
  std::string url = "http://127.0.0.1:8765/#k=segredo-da-sessao";
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, chaveGpu, largo(chrome).c_str());

  abrirJanela(url, base);
  ASSERT_TRUE(apoio::esperar([&] { return fs::exists(chrome + ".argv"); }));
  EXPECT_EQ(argumentos(chrome),
            (std::vector<std::string>{chrome, "--app=" + url, "--user-data-dir=" + perfil, "--no-first-run",
                                      "--no-default-browser-check", "--window-size=1440,900", "--lang=pt-BR",
                                      "--disable-features=Translate,msEdgeSidebarV2", "--disable-extensions",
                                      "--disable-sync", "--ignore-gpu-blocklist", "--force_high_performance_gpu"}));
  EXPECT_TRUE(avisos().empty());
  // Opening the window also stored this preference under the browser's path; the value was deleted
  // beforehand, so it cannot be a leftover.
  EXPECT_EQ(lerValor(HKEY_CURRENT_USER, chaveGpu, largo(chrome)), L"GpuPreference=2;");

  // the program's browser is found by its profile too, and only its window is closed
  ASSERT_TRUE(apoio::esperar([&] { return pidDoPerfil(perfil) != 0; }));
  // Same window classes and a profile in the same base folder, but its name only begins like the
  // program's "Perfil-edge": matching by prefix would wrongly take it in.
  auto outro = navegadorFalso("outro.exe");
  auto pidOutro = iniciarProcesso({outro, "--user-data-dir=" + base + "\\Perfil-edge-de-outro"});
  ASSERT_TRUE(pidOutro);
  ASSERT_TRUE(apoio::esperar([&] { return fs::exists(outro + ".argv"); }));
  auto ids = pidsDoTavik(base);
  // Compared as a whole set, so the other program's process must be absent as well as ours
  // present.
  EXPECT_EQ(ids, std::set<pid_t>{pidDoPerfil(perfil)});
  EXPECT_EQ(janelasDoTavik(ids).size(), 1u);

  janelasFechar(base);
  // the window goes at once; its process ends in its own time, and then nothing of it is tracked
  EXPECT_TRUE(apoio::esperar([&] { return pidsDoTavik(base).empty(); })) << "o navegador do Tavik continuou aberto";
  EXPECT_NE(pidDoPerfil(base + "\\Perfil-edge-de-outro"), 0) << "a janela de outro programa foi fechada";
  // janelasFechar must leave this process alone, so the test ends it itself.
  encerrar(*pidOutro);
}

TEST_F(Navegadores, ReabrirEncerraONavegadorQueNaoTerminaEAbreOutro) {
  auto edge = navegadorFalso("msedge.exe");
  registrar(HKEY_CURRENT_USER, chaveEdge, edge);
  auto base = apoio::pastaTemporaria("perfis");
  // janelaReabrir takes no folder, so it gets the profile base through this hook. The lambda holds
  // its own copy of the path.
  gancho::pastaPerfil = [base] { return base; };
  segredoDefinir("segredo-do-teste");
  abrirJanela(urlDaJanela(), base);
  ASSERT_TRUE(apoio::esperar([&] { return fs::exists(edge + ".argv"); }));
  auto ids = pidsDoTavik(base);
  ASSERT_EQ(ids.size(), 1u);
  // Opened while the browser still runs: the handle keeps the process object alive, so its end can
  // be checked later even though the pid is no longer in use.
  HANDLE antigo = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(*ids.begin()));
  ASSERT_NE(antigo, nullptr);
  // With the first record gone, the file's return proves that a second browser started.
  fs::remove(edge + ".argv");

  // the stand-in never ends by itself: it is killed after 20 s and a new window opens
  janelaReabrir();
  ASSERT_TRUE(apoio::esperar([&] { return fs::exists(edge + ".argv"); }));
  // A wait of 0 ms only looks at the state: WAIT_OBJECT_0 means the old process has already ended.
  EXPECT_EQ(::WaitForSingleObject(antigo, 0), WAIT_OBJECT_0) << "o navegador antigo continua rodando";
  ::CloseHandle(antigo);
  auto args = argumentos(edge);
  // Guards the indexes 1 and 2 read below.
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[1], "--app=" + urlDaJanela());
  // The profile folder's name follows the browser's type: "Perfil-edge" here, "Perfil-chrome" in
  // the test with Chrome.
  EXPECT_EQ(args[2], "--user-data-dir=" + base + "\\Perfil-edge");

  janelasFechar(base);
  ASSERT_TRUE(apoio::esperar([&] { return pidsDoTavik(base).empty(); }));
  // The hook is global and would otherwise keep giving this test's folder to later code.
  gancho::pastaPerfil = nullptr;
}

TEST_F(Navegadores, EscolhaDeGpuDoUsuarioFica) {
  auto edge = navegadorFalso("msedge.exe");
  registrar(HKEY_LOCAL_MACHINE, chaveEdge, edge);
  HKEY k;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, chaveGpu, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // The choice differs from the "GpuPreference=2;" that the program writes when there is none, so
  // overwriting it would show.
  std::wstring nome = largo(edge), escolha = L"GpuPreference=1;";
  ::RegSetValueExW(k, nome.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(escolha.c_str()),
                   DWORD((escolha.size() + 1) * 2));
  ::RegCloseKey(k);
  auto base = apoio::pastaTemporaria("perfis");
  abrirJanela("http://127.0.0.1:1/", base);
  ASSERT_TRUE(apoio::esperar([&] { return fs::exists(edge + ".argv"); }));
  // Read after the browser has started, when abrirJanela has already had its chance to write the
  // preference.
  EXPECT_EQ(lerValor(HKEY_CURRENT_USER, chaveGpu, nome), escolha);
  janelasFechar(base);
  ASSERT_TRUE(apoio::esperar([&] { return pidsDoTavik(base).empty(); }));
}

TEST_F(Navegadores, SemNavegadorRecusaONavegadorPadrao) {
  // a browser file exists but is registered nowhere the program looks
  auto edge = navegadorFalso("msedge.exe");
  abrirJanela("http://127.0.0.1:8765/#k=x", apoio::pastaTemporaria("perfis"));
  // Exactly one message, and a guard for the index below. The recording avisar returns at once, so
  // no box holds the test up.
  ASSERT_EQ(avisos().size(), 1u);
  EXPECT_EQ(avisos()[0],
            "O Tavik abre numa janela do Microsoft Edge (que vem no Windows) ou do Google Chrome, e não consegui abrir "
            "nenhum dos dois neste computador.\n\nInstale ou repare o Microsoft Edge (Configurações do Windows → "
            "Aplicativos → Microsoft Edge → Modificar → Reparar, ou https://www.microsoft.com/pt-br/edge/download) e "
            "abra o Tavik de novo.\n\nPor segurança, o Tavik não abre no navegador padrão.");
  EXPECT_FALSE(fs::exists(edge + ".argv"));
}
