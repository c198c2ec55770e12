// The Windows facilities themselves under Wine: known folders, the Run key, URL handlers in the
// registry, the clipboard's file list, removable drives; and the system programs started
// (schtasks, powershell, explorer), seen through a recorder that stands in for them.
#include <windows.h>
#include <winioctl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/mingw/utf16.hpp"
#include "plataforma/abrir.hpp"
#include "plataforma/area_transferencia.hpp"
#include "plataforma/inicio.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/tarefa.hpp"
#include "plataforma/unidades.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/unidade_wine.hpp"

namespace fs = std::filesystem;

namespace {
// The error_code overload turns a failed lookup into false instead of an exception, which lets
// argumentos poll with it while a file may still be on its way.
bool existe(const std::string& p) {
  std::error_code ec;
  return fs::exists(caminhoFs(p), ec);
}

// Works on single bytes. The cast to unsigned char matters because tolower is undefined for the
// negative values that UTF-8 bytes would give as plain char.
std::string minusculo(std::string s) {
  for (char& c : s) c = char(std::tolower((unsigned char)c));
  return s;
}

// A text value read straight from the registry; nullopt when missing.
std::optional<std::string> valorRegistro(HKEY raiz, const wchar_t* chave, const wchar_t* nome) {
  // The size goes in as bytes, not characters. RegGetValueW terminates the text itself, and a
  // value that does not fit or is not REG_SZ is an error, so it reads as nullopt too.
  wchar_t v[4096];
  DWORD tam = sizeof v;
  if (::RegGetValueW(raiz, chave, nome, RRF_RT_REG_SZ, nullptr, v, &tam) != ERROR_SUCCESS) return std::nullopt;
  return estreito(v);
}

// Creates the key with its missing parents, and a null nome writes the key's default value. An
// ASSERT here ends only this function: the calling test goes on with the failure recorded.
void definirRegistro(HKEY raiz, const std::wstring& chave, const wchar_t* nome, const std::wstring& valor) {
  HKEY k = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(raiz, chave.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminator, so an empty text is stored as 2 bytes.
  ASSERT_EQ(::RegSetValueExW(k, nome, 0, REG_SZ, reinterpret_cast<const BYTE*>(valor.c_str()),
                             DWORD((valor.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ::RegCloseKey(k);
}

// A variable set for one test as the system keeps it, in UTF-16: the C runtime's narrow copy
// would take UTF-8 as the system's code page.
class VariavelLarga {
 public:
  VariavelLarga(const wchar_t* nome, const std::string& valor) : nome_(nome) {
    wchar_t v[32768];
    // On success the count leaves out the terminator. Zero leaves antes_ without a value, and the
    // destructor then removes the variable.
    DWORD n = ::GetEnvironmentVariableW(nome, v, 32768);
    if (n) antes_ = std::wstring(v, n);
    ::SetEnvironmentVariableW(nome, largo(valor).c_str());
  }
  // A null value deletes the variable, which brings back the state of one that was not set before.
  ~VariavelLarga() { ::SetEnvironmentVariableW(nome_, antes_ ? antes_->c_str() : nullptr); }

 private:
  // Only the pointer is kept and the destructor still uses it, so the name must outlive the
  // object; the tests pass literals.
  const wchar_t* nome_;
  std::optional<std::wstring> antes_;
};

// Drops the first two bytes, the byte order mark, without looking at them; the caller checks them
// itself. Six bytes give (6 - 2) / 2 = 2 UTF-16 units, and an odd or too short input gives an
// empty text.
std::string deUtf16(const std::string& b) {
  if (b.size() < 2 || b.size() % 2) return "";
  return estreito(std::wstring_view(reinterpret_cast<const wchar_t*>(b.data() + 2), (b.size() - 2) / 2));
}

// The recorder, copied under the names of the system programs into a folder first on the PATH.
struct Gravador : testing::Test {
  apoio::Variaveis ambiente;
  std::string pasta = apoio::pastaTemporaria("gravador");
  void SetUp() override {
    for (const char* nome : {"schtasks.exe", "powershell.exe", "explorer.exe"})
      ASSERT_TRUE(fs::copy_file(caminhoFs(pastaPrograma() + "\\gravador.exe"), caminhoFs(pasta + "\\" + nome)));
    // The old PATH stays behind the recorder's folder, so these three names resolve to the copies
    // and other programs are still found.
    ambiente.definir("PATH", pasta + ";" + std::getenv("PATH"));
    // The recorder learns from this variable where to leave its files; argumentos and the tests
    // read them from the same folder.
    ambiente.definir("TAVIK_GRAVADOR", pasta);
  }
  // The arguments of the last run of the program, once it has written them.
  std::vector<std::string> argumentos(const std::string& programa) {
    std::string arq = pasta + "\\" + programa + ".args";
    // The started program may still be running when the call under test returns, so its file is
    // awaited and not just read.
    EXPECT_TRUE(apoio::esperar([&] { return existe(arq); }));
    std::vector<std::string> r;
    std::string linhas = lerArquivo(arq).value_or("");
    // Each argument ends with a line break, so "a\nb\n" gives a and b. Text after the last break
    // would be left out.
    for (size_t i = 0, f; (f = linhas.find('\n', i)) != std::string::npos; i = f + 1) r.push_back(linhas.substr(i, f - i));
    // With the file gone, the next call waits for a new run instead of reading this one again, and
    // a test can tell that nothing ran by its absence.
    fs::remove(caminhoFs(arq));
    return r;
  }
};
}  // namespace

TEST(PastasWindows, PastasConhecidasDoUsuario) {
  // Both sides are lowercased before comparing, because Windows paths may differ in case and still
  // name the same folder.
  std::string perfil = minusculo(std::getenv("USERPROFILE"));
  ASSERT_FALSE(perfil.empty());
  std::string docs = pastaDocsTavik();
  ASSERT_TRUE(docs.ends_with("\\Tavik")) << docs;
  // Takes off "\Tavik", 6 characters, to reach the documents folder that must already exist.
  std::string documentos = docs.substr(0, docs.size() - 6);
  EXPECT_TRUE(minusculo(documentos).starts_with(perfil + "\\")) << documentos;
  EXPECT_TRUE(fs::is_directory(caminhoFs(documentos))) << documentos;
  std::string config = pastaConfigUsuario();
  EXPECT_TRUE(minusculo(config).starts_with(perfil + "\\")) << config;
  EXPECT_TRUE(fs::is_directory(caminhoFs(config))) << config;

  std::string tmp = apoio::pastaTemporaria("temp");
  ASSERT_TRUE(criarPasta(tmp + "\\Conceição"));
  // The variable ends in a backslash and the expected folder does not: the function has to trim
  // it, and keep the accents intact.
  VariavelLarga t(L"TMP", tmp + "\\Conceição\\");
  EXPECT_EQ(pastaTemporariaUsuario(), tmp + "\\Conceição");
}

TEST(PastasWindows, BaseNoLocalAppDataOuAoLadoDoPrograma) {
  {
    // The inner scope puts the variable back before the second half takes it away.
    VariavelLarga l(L"LOCALAPPDATA", "C:\\users\\João\\AppData\\Local");
    EXPECT_EQ(pastaBaseSistema(), "C:\\users\\João\\AppData\\Local\\Tavik");
  }
  apoio::Variaveis amb;
  amb.tirar("LOCALAPPDATA");
  std::string base = pastaBaseSistema();
  ASSERT_TRUE(base.ends_with("\\dados")) << base;
  // beside the running executable
  EXPECT_TRUE(existe(base.substr(0, base.size() - 6) + "\\teste_plataforma.exe")) << base;
}

// migrarNome receives the new base path. When that is missing and the sibling folder "Orvane"
// exists, the folder is renamed with its contents; when the base is already there, neither folder
// is touched.
TEST(PastasWindows, PastaAntigaGanhaONovoNome) {
  std::string raiz = apoio::pastaTemporaria("legado") + "\\Clínica São João";
  ASSERT_TRUE(criarPasta(raiz + "\\Orvane"));
  ASSERT_TRUE(escreverAtomico(raiz + "\\Orvane\\tavik.log", "antes"));
  std::string base = raiz + "\\Tavik";
  EXPECT_EQ(migrarNome(base), base);
  EXPECT_EQ(lerArquivo(base + "\\tavik.log").value_or(""), "antes");
  EXPECT_FALSE(existe(raiz + "\\Orvane"));
  // an existing base folder is left as it is
  ASSERT_TRUE(criarPasta(raiz + "\\Orvane"));
  EXPECT_EQ(migrarNome(base), base);
  EXPECT_TRUE(existe(raiz + "\\Orvane"));
}

TEST(InicioWindows, ValorDaChaveRunEscritoERemovido) {
  const wchar_t* run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  // Switching it off first gives a known start, whatever an earlier run left in the registry.
  ASSERT_TRUE(definirInicioComWindows(false));
  EXPECT_FALSE(inicioComWindows());
  ASSERT_TRUE(definirInicioComWindows(true));
  EXPECT_TRUE(inicioComWindows());
  auto v = valorRegistro(HKEY_CURRENT_USER, run, L"Tavik");
  ASSERT_TRUE(v);
  // The path is stored between double quotes, so that a space in it does not split the command
  // line at sign-in.
  EXPECT_TRUE(v->starts_with('"') && v->ends_with("\\teste_plataforma.exe\"")) << *v;
  // Removes the opening and the closing quote, which leaves the bare path of a program that must
  // exist.
  EXPECT_TRUE(existe(v->substr(1, v->size() - 2))) << *v;
  ASSERT_TRUE(definirInicioComWindows(false));
  EXPECT_FALSE(valorRegistro(HKEY_CURRENT_USER, run, L"Tavik"));
  EXPECT_FALSE(inicioComWindows());
  // already off
  EXPECT_TRUE(definirInicioComWindows(false));
}

TEST(ProtocolosWindows, ManipuladoresNoRegistro) {
  // a handler whose program is there: the shell looks the executable up
  std::wstring comando = L"\"" + largo(pastaPrograma()) + L"\\gravador.exe\" \"%1\"";
  EXPECT_FALSE(temProtocolo("tavik-teste-esquema"));
  definirRegistro(HKEY_CLASSES_ROOT, L"tavik-teste-esquema", L"URL Protocol", L"");
  // The null name writes the default value, where the shell looks for the command of a handler.
  definirRegistro(HKEY_CLASSES_ROOT, L"tavik-teste-esquema\\shell\\open\\command", nullptr, comando);
  EXPECT_TRUE(temProtocolo("tavik-teste-esquema"));
  EXPECT_FALSE(temProtocolo(""));

  EXPECT_FALSE(temWhatsAppApp());
  // Only the open command is registered here, without a "URL Protocol" value, and that is enough
  // for temWhatsAppApp.
  definirRegistro(HKEY_CLASSES_ROOT, L"whatsapp\\shell\\open\\command", nullptr, comando);
  EXPECT_TRUE(temWhatsAppApp());
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"whatsapp");
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"tavik-teste-esquema");
  EXPECT_FALSE(temWhatsAppApp());
}

// Every refused address gives the same message, whether it is a local path, a file or settings
// scheme, a network share, an https address with a line break inside or an empty text.
TEST(ProtocolosWindows, EnderecoQueEscolheriaOutroProgramaRecusado) {
  // the shell would open any of these with whatever program they name
  for (std::string ruim : {"C:\\Windows\\System32\\calc.exe", "file:///C:/Windows/System32/calc.exe",
                           "ms-settings:privacy", "\\\\servidor\\pasta\\x.exe", "https://a.b/\nx", ""}) {
    auto r = abrirURL(ruim);
    ASSERT_FALSE(r) << ruim;
    EXPECT_EQ(r.error().msg, "endereço não permitido");
  }
}

TEST(AreaDeTransferenciaWindows, ListaDeArquivosIdaEVolta) {
  std::string arq = "C:\\Clínica\\Radiografia panorâmica.jpg";
  ASSERT_TRUE(copiarArquivo(arq));
  ASSERT_TRUE(::OpenClipboard(nullptr));
  auto solta = [](void*) { ::CloseClipboard(); };
  // A guard that closes the clipboard even when an ASSERT below returns early. The pointer value 1
  // is never followed; it only has to be non-null, since unique_ptr skips the deleter for null.
  std::unique_ptr<void, decltype(solta)> fechar(reinterpret_cast<void*>(1), solta);
  EXPECT_TRUE(::IsClipboardFormatAvailable(CF_HDROP));
  // The handle still belongs to the clipboard, so it is only read here, before the guard closes
  // it, and not freed.
  HDROP h = static_cast<HDROP>(::GetClipboardData(CF_HDROP));
  ASSERT_TRUE(h);
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  ASSERT_EQ(::DragQueryFileW(h, 0xFFFFFFFF, nullptr, 0), 1u);
  wchar_t nome[MAX_PATH];
  UINT n = ::DragQueryFileW(h, 0, nome, MAX_PATH);
  EXPECT_EQ(estreito(std::wstring_view(nome, n)), arq);
}

TEST(AreaDeTransferenciaWindows, OcupadaPorOutroPrograma) {
  // a window of another thread holds it open for the whole attempt, as another program's would
  HANDLE aberta = ::CreateEventW(nullptr, TRUE, FALSE, nullptr), soltar = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread outro([&] {
    // A message-only window gives the clipboard an owner. It is created inside the thread because
    // a window can be destroyed only by the thread that made it.
    HWND janela = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // The outcome is kept because the event after it is set in either case; otherwise a failure
    // here would leave the main thread waiting forever.
    bool ok = janela && ::OpenClipboard(janela);
    ::SetEvent(aberta);
    if (ok) {
      ::WaitForSingleObject(soltar, INFINITE);
      ::CloseClipboard();
    }
    if (janela) ::DestroyWindow(janela);
  });
  ::WaitForSingleObject(aberta, INFINITE);
  // The result is only stored here. An ASSERT before the join would return with the thread still
  // joinable, and its destructor would end the whole program.
  auto r = copiarArquivo("C:\\x.pdf");
  ::SetEvent(soltar);
  outro.join();
  ::CloseHandle(aberta);
  ::CloseHandle(soltar);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "área de transferência ocupada");
  // The same call works once the other thread has let go, so the refusal came from the clipboard
  // being held and not from the path.
  EXPECT_TRUE(copiarArquivo("C:\\x.pdf"));
}

TEST_F(Gravador, TarefaEntregueAoSchtasks) {
  std::string tmp = apoio::pastaTemporaria("tmp");
  // The definition file is written to the temporary folder, so pointing TMP at a fresh one makes
  // its full path known.
  ambiente.definir("TMP", tmp);
  std::string exe = "C:\\Clínica & <Cia>\\tavik.exe";
  ASSERT_TRUE(agendarResumo("19:30", exe));
  std::string arq = tmp + "\\tavik-tarefa.xml";
  // /F makes schtasks replace a task of the same name without asking, which is what lets a second
  // schedule take over from the first.
  EXPECT_EQ(argumentos("schtasks"),
            (std::vector<std::string>{"/Create", "/TN", "Tavik\\Agenda do dia seguinte", "/XML", arq, "/F"}));
  // The definition is deleted after use. Its content is checked through the copy that the recorder
  // keeps as schtasks.xml.
  EXPECT_FALSE(existe(arq));
  std::string bytes = lerArquivo(pasta + "\\schtasks.xml").value_or("");
  // FF FE is the mark of little-endian UTF-16, and deUtf16 relies on it being there.
  ASSERT_TRUE(bytes.starts_with("\xFF\xFE"));
  EXPECT_EQ(bytes, tarefaXML("19:30", exe));
  std::string xml = deUtf16(bytes);
  // The ampersand and the angle brackets of the path must arrive escaped, or the definition would
  // not be valid XML.
  EXPECT_NE(xml.find("<Command>C:\\Clínica &amp; &lt;Cia&gt;\\tavik.exe</Command>"), std::string::npos) << xml;

  // another hour replaces the task
  ASSERT_TRUE(agendarResumo("07:05", exe));
  EXPECT_EQ(argumentos("schtasks").back(), "/F");
  EXPECT_NE(deUtf16(lerArquivo(pasta + "\\schtasks.xml").value_or("")).find("<StartBoundary>2026-01-01T07:05:00<"),
            std::string::npos);
  EXPECT_FALSE(existe(arq));
}

TEST_F(Gravador, FalhasDoSchtasksEDaPastaTemporaria) {
  std::string tmp = apoio::pastaTemporaria("tmp");
  ambiente.definir("TMP", tmp);
  // Sets the exit status the recorder ends with, so its message comes back as the error text.
  ambiente.definir("TAVIK_GRAVADOR_SAIDA", "1");
  auto r = schtasks({"/Delete", "/TN", nomeTarefaResumo, "/F"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "exit status 1: ERRO: recusado pelo gravador");
  EXPECT_EQ(argumentos("schtasks"), (std::vector<std::string>{"/Delete", "/TN", "Tavik\\Agenda do dia seguinte", "/F"}));
  auto a = agendarResumo("19:30", "C:\\tavik.exe");
  ASSERT_FALSE(a);
  // The failure of schtasks is passed on unchanged, and the definition file is removed on this
  // path as well.
  EXPECT_EQ(a.error().msg, "exit status 1: ERRO: recusado pelo gravador");
  EXPECT_EQ(argumentos("schtasks").front(), "/Create");
  EXPECT_FALSE(existe(tmp + "\\tavik-tarefa.xml"));

  // the definition cannot be written: nothing runs
  ambiente.definir("TAVIK_GRAVADOR_SAIDA", "0");
  ASSERT_TRUE(escreverAtomico(tmp + "\\arquivo", "x"));
  // The path runs through a regular file, so no folder can exist there and the write has to fail.
  ambiente.definir("TMP", tmp + "\\arquivo\\pasta");
  EXPECT_FALSE(agendarResumo("19:30", "C:\\tavik.exe"));
  // argumentos removed the file of the previous run, so finding none now means that schtasks was
  // not started again.
  EXPECT_FALSE(existe(pasta + "\\schtasks.args"));
}

TEST_F(Gravador, RegraDoFirewallPedidaAoPowershell) {
  liberarRede();
  auto c = comandoFirewall(caminhoPrograma());
  ASSERT_FALSE(c.empty());
  // The recorder notes arguments only, so the program's own name at the front of the command is
  // skipped.
  EXPECT_EQ(argumentos("powershell"), std::vector<std::string>(c.begin() + 1, c.end()));
  EXPECT_NE(c.back().find("program=\"" + caminhoPrograma() + "\""), std::string::npos);
}

TEST_F(Gravador, ExplorerAbreAPastaOuSelecionaOArquivo) {
  abrirPasta("C:\\Clínica\\Cópias de segurança");
  EXPECT_EQ(argumentos("explorer"), (std::vector<std::string>{"C:\\Clínica\\Cópias de segurança"}));
  mostrarArquivo("C:\\Clínica\\recibo 1.pdf");
  // The switch and the path are two separate arguments, and the path arrives whole in spite of its
  // space.
  EXPECT_EQ(argumentos("explorer"), (std::vector<std::string>{"/select,", "C:\\Clínica\\recibo 1.pdf"}));
}

TEST(UnidadesWindows, SoRemoviveisComMidiaForaDosDisquetes) {
  // Wine shows the Unix root as Z:, the way to reach the folders the drives are mapped to
  // (inside the prefix of this run, which goes away with it)
  const char* prefixo = std::getenv("WINEPREFIX");
  // Without an absolute Unix path in WINEPREFIX there is no folder to map the drives to, so the
  // test is skipped.
  if (!prefixo || *prefixo != '/') GTEST_SKIP() << "mapeia unidades pelo gerenciador do Wine";
  std::string raiz = std::string(prefixo) + "/unidades-" + std::to_string(::GetCurrentProcessId());
  // Turns a Unix path into the one Windows calls need: "/a/b" becomes "Z:\a\b".
  auto windows = [](std::string unix) {
    for (char& c : unix)
      if (c == '/') c = '\\';
    return "Z:" + unix;
  };
  // One case for each rule: A is a floppy letter, F has no medium and G is a fixed disk, so all
  // three are left out. E holds a file and H is empty, and both are listed.
  struct {
    wchar_t letra;
    UINT tipo;
    const char* pasta;  // nullptr: mapped to a folder that is not there (no medium)
    bool comArquivo;
  } casos[] = {
      {L'a', DRIVE_REMOVABLE, "a", true},   {L'e', DRIVE_REMOVABLE, "e", true},
      {L'f', DRIVE_REMOVABLE, nullptr, false}, {L'g', DRIVE_FIXED, "g", true},
      {L'h', DRIVE_REMOVABLE, "h", false},
  };
  for (const auto& c : casos) {
    std::string unix = raiz + "/" + (c.pasta ? c.pasta : "sem-midia");
    // The folder for F is never created, which is what makes it a drive without a medium.
    if (c.pasta) ASSERT_TRUE(criarPasta(windows(unix)));
    if (c.comArquivo) ASSERT_TRUE(escreverAtomico(windows(unix) + "\\exame.dcm", "x"));
    ASSERT_TRUE(apoio::mapearUnidade(c.letra, c.tipo, unix)) << char(c.letra);
  }
  // Checks that the mapping took effect, so that a wrong list below points at unidadesRemoviveis
  // and not at the setup.
  ASSERT_EQ(::GetDriveTypeW(L"E:\\"), UINT(DRIVE_REMOVABLE));
  auto r = unidadesRemoviveis();
  // The drives are unmapped before the result is compared, so they do not stay behind when the
  // comparison fails.
  for (const auto& c : casos) apoio::mapearUnidade(c.letra, DRIVE_NO_ROOT_DIR, "");
  // an empty medium is still a medium
  EXPECT_EQ(r, (std::vector<std::string>{"E:\\", "H:\\"}));
}
