// Finding NanoPix's data folder through the registry fixture and the drive map, the stored
// setting, and the cleaners of its patient fields.
#include "imaging/nanopix.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/json.hpp"
#include "base/relogio.hpp"
#include "imaging/cfg_sensor.hpp"
#include "imaging/plataforma_linux.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/imaging/apoio_plataforma.hpp"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the CRLF and NUL bytes of the samples exactly as given. The stream is a
// temporary, so it is closed at the end of the statement and the program can read the whole file
// as soon as this returns.
void escrever(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Puts a zero after each byte, low byte first, which is right for ASCII text only: "C:" becomes 43
// 00 3A 00. With deslocado a single byte goes in front, so that every pair starts at an odd offset
// and a reader that tries only even offsets would miss the text.
std::string utf16(std::string_view s, bool deslocado) {
  std::string r = deslocado ? "x" : "";
  for (char c : s) {
    r += c;
    r += '\0';
  }
  return r;
}

// Each test gets its own temporary root with an account folder, pretend drives and a registry
// file, so results depend only on what the test writes there.
class NanoPixPasta : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz = apoio::pastaTemporaria("np-descoberta");
    conta = raiz + "/conta";
    fs::create_directories(conta);
    // The hook and the clock below capture this, so TearDown has to take both away before the
    // fixture is destroyed.
    gancho::pastaDados = [this] { return conta; };
    // Variables of the machine running the tests would add candidate folders of their own and
    // change the expected lists; each test sets again just those it needs.
    for (const char* v : {"TAVIK_NANOPIX", "ProgramFiles(x86)", "ProgramFiles", "ProgramW6432", "APPDATA",
                          "LOCALAPPDATA", "PROGRAMDATA", "PUBLIC", "USERPROFILE"})
      vars.tirar(v);
    using enum plataforma::TipoUnidade;
    unidades.emplace(vars, raiz, apoio::Unidades::Lista{{'C', fixa}, {'D', removivel}, {'E', fixa}});
    reg.emplace(vars, raiz + "/registro.json");
    // every test starts an hour after the last one, so the system list is made anew
    static int vez = 0;
    // vez is static and so outlives the fixture: the first test starts at hour 438001, the second
    // at 438002. That is far beyond the minute for which a system list is kept.
    agora = relogio::Instante{} + std::chrono::hours(24 * 365 * 50 + ++vez);
    // The lambda reads the member at each call, so a test moves the program's time simply by
    // adding to agora.
    relogio::definir([this] { return agora; });
  }
  void TearDown() override {
    relogio::definir({});
    gancho::pastaDados = nullptr;
    reg.reset();
    unidades.reset();
    fs::remove_all(raiz);
  }
  fs::path unidade(char l) { return unidades->pasta(l); }
  // The content is only filler: a folder counts as valid by the size of this file, and the default
  // 4096 bytes is well over the 512 needed.
  void banco(const fs::path& pasta, size_t tam = 4096) { escrever(pasta / "database" / "NanoPix.db3", std::string(tam, 'x')); }
  // Takes the array of subkeys and hangs it under
  // HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall. Each level is an
  // object with "nome" and "subchaves"; the innermost ones carry "valores".
  void registro(const json& desinstalar) {
    json r = {{"HKEY_LOCAL_MACHINE",
               {{"subchaves",
                 {{{"nome", "SOFTWARE"},
                   {"subchaves",
                    {{{"nome", "Microsoft"},
                      {"subchaves",
                       {{{"nome", "Windows"},
                         {"subchaves",
                          {{{"nome", "CurrentVersion"},
                            {"subchaves", {{{"nome", "Uninstall"}, {"subchaves", desinstalar}}}}}}}}}}}}}}}}}}};
    reg->gravar(r);
  }

  std::string raiz, conta;
  relogio::Instante agora;
  apoio::Variaveis vars;
  std::optional<apoio::Unidades> unidades;
  std::optional<apoio::RegistroTeste> reg;
};

}  // namespace

TEST_F(NanoPixPasta, NormalizarELerDoDisco) {
  // The tail of a path is cut only when the database is really on disk, so this file is what makes
  // the first two cases shrink to PatientData.
  banco(unidade('C') / "NanoPix" / "PatientData");
  struct Caso {
    const char* entrada;
    const char* esperado;
  } casos[] = {
      {"  \"C:\\NanoPix\\PatientData\\database\\NanoPix.db3\"  ", "C:\\NanoPix\\PatientData"},
      // the last elements compare without case; the files below them are found by their names
      {"C:\\NanoPix\\PatientData\\database\\nanopix.DB3", "C:\\NanoPix\\PatientData"},
      {"C:\\NanoPix\\PatientData", "C:\\NanoPix\\PatientData"},
      // a "database" folder without the file stays as it is
      {"C:\\Outro\\database", "C:\\Outro\\database"},
      {"  \"\" ", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(npNormalizar(c.entrada), c.esperado) << c.entrada;
  // A local path ending in the database folder, without the file name, is cut too, and keeps its
  // local form instead of becoming a drive path.
  std::string posix = (unidade('C') / "NanoPix" / "PatientData" / "database").string();
  EXPECT_EQ(npNormalizar(posix), (unidade('C') / "NanoPix" / "PatientData").string());
}

TEST_F(NanoPixPasta, ValidaPeloTamanhoDoBanco) {
  banco(unidade('C') / "pequeno", 100);
  // The limit is inclusive: 512 bytes pass and 511 do not.
  banco(unidade('C') / "limite", 512);
  banco(unidade('C') / "faltou", 511);
  // A directory bearing the database's name must not pass for the file.
  fs::create_directories(unidade('C') / "pasta" / "database" / "NanoPix.db3");
  EXPECT_FALSE(npValida("C:\\pequeno"));
  EXPECT_TRUE(npValida("C:\\limite"));
  EXPECT_FALSE(npValida("C:\\faltou"));
  EXPECT_FALSE(npValida("C:\\pasta"));
  EXPECT_FALSE(npValida("F:\\limite"));  // no such drive here
  EXPECT_FALSE(npValida(""));
  EXPECT_TRUE(npValida((unidade('C') / "limite").string()));
}

TEST_F(NanoPixPasta, CaminhosEmArquivoDeOitoBitsOuUTF16) {
  const std::string texto =
      "[x]\r\ndata=C:/NanoPix/PatientData/database/NanoPix.db3;\r\nlog=\"D:\\Logs\\a b.txt\"...,\r\n"
      "again C:\\NanoPix\\PatientData\r\nzz:\\nope";
  // Each path is followed by its parents, stopping before the drive's root, with slashes turned
  // into backslashes. Repeats within one file are dropped, so the later PatientData adds nothing.
  // In "zz:" only the letter next to the colon is the drive, which gives z:\nope.
  std::vector<std::string> esperado = {
      "C:\\NanoPix\\PatientData\\database\\NanoPix.db3", "C:\\NanoPix\\PatientData\\database",
      "C:\\NanoPix\\PatientData", "C:\\NanoPix", "D:\\Logs\\a b.txt", "D:\\Logs",
      "z:\\nope",
  };
  escrever(unidade('C') / "oito.dat", texto);
  escrever(unidade('C') / "u16.dat", utf16(texto, false));
  escrever(unidade('C') / "u16impar.dat", utf16(texto, true));
  EXPECT_EQ(npCaminhosEmArquivo("C:\\oito.dat"), esperado);
  EXPECT_EQ(npCaminhosEmArquivo("C:\\u16.dat"), esperado);
  EXPECT_EQ(npCaminhosEmArquivo("C:\\u16impar.dat"), esperado);

  // The path fills the first 20 bytes and would be found if the file were read, so the empty
  // result comes from the 5 MiB size.
  std::string grande(5 * 1024 * 1024, ' ');
  grande.replace(0, 20, "C:\\NanoPix\\Pacientes");
  escrever(unidade('C') / "grande.dat", grande);
  EXPECT_TRUE(npCaminhosEmArquivo("C:\\grande.dat").empty());
  EXPECT_TRUE(npCaminhosEmArquivo("C:\\falta.dat").empty());

  // a stretch ends after 240 characters; at most 50 stretches count
  escrever(unidade('C') / "longo.dat", "C:\\" + std::string(300, 'a'));
  EXPECT_EQ(npCaminhosEmArquivo("C:\\longo.dat"), std::vector<std::string>{"C:\\" + std::string(237, 'a')});
  // These folders sit directly under the root and have no parents to list, so 50 stretches give
  // exactly 50 entries, p0 to p49.
  std::string muitos;
  for (int i = 0; i < 60; ++i) muitos += "C:\\p" + std::to_string(i) + "\n";
  escrever(unidade('C') / "muitos.dat", muitos);
  auto m = npCaminhosEmArquivo("C:\\muitos.dat");
  ASSERT_EQ(m.size(), 50u);
  EXPECT_EQ(m.back(), "C:\\p49");
}

TEST_F(NanoPixPasta, ListaDoSistemaNaOrdem) {
  // the subkeys in the registry's own order, by name
  registro(json::array({
      // no display name: the subkey's own name counts
      {{"nome", "NanoPixUninst"},
       {"valores",
        {{"DisplayIcon", "\"C:\\Program Files\\NanoPix\\NanoPix.exe\",0"},
         {"UninstallString", "\"C:\\Program Files\\NanoPix\\unins000.exe\" /S"}}}},
      {{"nome", "Outro"}, {"valores", {{"DisplayName", "Planilha"}, {"InstallLocation", "C:\\Planilha"}}}},
      {{"nome", "{GUID-1}"}, {"valores", {{"DisplayName", "NanoPix Imaging"}, {"InstallLocation", " C:\\NP1 "}}}},
  }));
  vars.definir("ProgramFiles", "C:\\PF");
  vars.definir("APPDATA", "C:\\Users\\ana\\AppData\\Roaming");
  vars.definir("PUBLIC", "C:\\Users\\Public");
  escrever(unidade('C') / "Program Files" / "NanoPix" / "metadata" / "settings.dat",
           utf16("dir=E:\\Dados\\PatientData", false));
  escrever(unidade('C') / "Users" / "ana" / "AppData" / "Roaming" / "NanoPix" / "settings.dat", "x=C:\\Salvo");
  // Order matters here: paths read from settings files come first, then the program folders from
  // the registry and ProgramFiles, then the drives, then the public documents. A program folder P
  // gives P\PatientData before P itself. Planilha is left out, as its name does not match.
  std::vector<std::string> esperado = {
      // the same settings file for two program folders: read twice, repeats kept
      "E:\\Dados\\PatientData", "E:\\Dados", "E:\\Dados\\PatientData", "E:\\Dados", "C:\\Salvo",
      "C:\\Program Files\\NanoPix\\PatientData", "C:\\Program Files\\NanoPix",
      // UninstallString, its arguments cut with the quotes
      "C:\\Program Files\\NanoPix\\PatientData", "C:\\Program Files\\NanoPix",
      "C:\\NP1\\PatientData", "C:\\NP1",
      "C:\\PF\\NanoPix\\PatientData", "C:\\PF\\NanoPix",
  };
  // each fixed drive: C: and E: here, and the system's own beside them on Windows
  for (char l : unidades->fixas()) {
    esperado.push_back(std::string(1, l) + ":\\PatientData");
    esperado.push_back(std::string(1, l) + ":\\NanoPix\\PatientData");
  }
  esperado.push_back("C:\\Users\\Public\\Documents\\PatientData");
  EXPECT_EQ(nanopixPastasDoSistema(), esperado);
}

TEST_F(NanoPixPasta, RaizNaOrdemDasCandidatas) {
  // All three folders below hold a valid database, so only the order of the candidates decides
  // which one is returned.
  registro(json::array({{{"nome", "NanoPix"}, {"valores", {{"InstallLocation", "C:\\NanoPix"}}}}}));
  banco(unidade('C') / "NanoPix" / "PatientData");
  banco(unidade('C') / "Escolhida");
  banco(unidade('C') / "DoAmbiente");
  EXPECT_EQ(npRaiz(), "C:\\NanoPix\\PatientData");

  vars.definir("TAVIK_NANOPIX", "C:\\DoAmbiente\\database\\NanoPix.db3");
  EXPECT_EQ(npRaiz(), "C:\\DoAmbiente");

  // The setting is stored with its spaces, quotes and database tail; they are removed when the
  // candidates are made, not when it is saved.
  ASSERT_TRUE(gravarCfgSensor(arqNpCfg(), json{{"pasta", " \"C:\\Escolhida\\database\" "}}));
  EXPECT_EQ(lerNpCfg(), " \"C:\\Escolhida\\database\" ");  // as stored
  EXPECT_EQ(npRaiz(), "C:\\Escolhida");
  EXPECT_EQ(npCandidatas().front(), "C:\\Escolhida");

  // the stored folder lost its database: the variable's, then the system's
  fs::remove_all(unidade('C') / "Escolhida");
  // The clock has not moved, yet the loss is noticed: the folders are checked on each call, and
  // only the system's list is kept for a while.
  EXPECT_EQ(npRaiz(), "C:\\DoAmbiente");
  vars.tirar("TAVIK_NANOPIX");
  EXPECT_EQ(npRaiz(), "C:\\NanoPix\\PatientData");
  fs::remove_all(unidade('C') / "NanoPix");
  EXPECT_EQ(npRaiz(), "");
}

TEST_F(NanoPixPasta, ConfiguracaoDanificadaContaComoVazia) {
  // Cut-off JSON and, below, a value of the wrong type both read as no setting instead of raising
  // an error.
  escrever(arqNpCfg(), "{\"pasta\": ");
  EXPECT_EQ(lerNpCfg(), "");
  escrever(arqNpCfg(), "{\"pasta\": 7}");
  EXPECT_EQ(lerNpCfg(), "");
}

TEST_F(NanoPixPasta, PastaNovaAchadaDepoisDeUmMinuto) {
  registro(json::array({{{"nome", "NanoPix"}, {"valores", {{"InstallLocation", "C:\\NanoPix"}}}}}));
  // This call makes the list from the old registry, and the minute counts from here: at 59 s the
  // old list still answers, at 61 s a new one is made.
  EXPECT_EQ(npRaiz(), "");
  // NanoPix installed meanwhile elsewhere: neither the new registry nor the folder is seen yet
  registro(json::array({{{"nome", "NanoPix"}, {"valores", {{"InstallLocation", "C:\\Novo"}}}}}));
  banco(unidade('C') / "Novo" / "PatientData");
  agora += std::chrono::seconds(59);
  EXPECT_EQ(npRaiz(), "");
  agora += std::chrono::seconds(2);
  EXPECT_EQ(npRaiz(), "C:\\Novo\\PatientData");
}

TEST_F(NanoPixPasta, SemRegistroNemUnidadesNoSistema) {
  vars.tirar("TAVIK_REGISTRO");
  vars.tirar("TAVIK_UNIDADES");
  EXPECT_FALSE(plataforma::Registro::ler().abrir(plataforma::RaizRegistro::maquina, "SOFTWARE"));
  // With no map the drives are a present but empty list, which is different from no value.
  ASSERT_TRUE(plataforma::unidades());
  EXPECT_TRUE(plataforma::unidades()->empty());
  EXPECT_EQ(plataforma::arquivoLocal("C:\\x"), "");
  EXPECT_EQ(plataforma::arquivoLocal("/srv/x/../y"), "/srv/y");
  EXPECT_TRUE(nanopixPastasDoSistema().empty());
}

TEST_F(NanoPixPasta, MapaDeUnidadesNaoSaiDaUnidade) {
  // Steps above the drive's root are dropped: both ".." vanish and the rest lands inside the
  // folder standing for C:.
  EXPECT_EQ(plataforma::arquivoLocal("C:\\..\\..\\etc\\passwd"), (unidade('C') / "etc" / "passwd").string());
  EXPECT_EQ(plataforma::arquivoLocal("c:/a/b"), (unidade('C') / "a" / "b").string());
  EXPECT_EQ(plataforma::arquivoLocal("\\\\srv\\share\\x"), "");
  EXPECT_EQ(plataforma::arquivoLocal("relativo\\x"), "");
  auto us = plataforma::unidades();
  ASSERT_TRUE(us);
  ASSERT_EQ(us->size(), 3u);
  EXPECT_EQ((*us)[1].letra, 'D');
  EXPECT_EQ((*us)[1].tipo, plataforma::TipoUnidade::removivel);
}

TEST_F(NanoPixPasta, GravarFalhaSemMudarOArquivo) {
  ASSERT_TRUE(gravarCfgSensor(arqNpCfg(), json{{"pasta", "C:\\A"}}));
  std::string antes = apoio::lerTudo(arqNpCfg());
  EXPECT_EQ(antes, "{\n  \"pasta\": \"C:\\\\A\"\n}");
  // Makes the writing step of the atomic write fail while this variable stands, so the old file
  // must remain byte for byte.
  apoio::Variaveis falha{{"TAVIK_TESTE_FALHA", "escreverAtomico.escrever:erro"}};
  auto r = gravarCfgSensor(arqNpCfg(), json{{"pasta", "C:\\B"}});
  ASSERT_FALSE(r);
  // The reason between the parentheses is left unchecked; only the fixed text around it is
  // compared.
  EXPECT_TRUE(r.error().msg.starts_with("Não consegui guardar a pasta do programa do sensor neste computador ("));
  EXPECT_TRUE(r.error().msg.ends_with("). Nada foi mudado; tente de novo."));
  EXPECT_EQ(apoio::lerTudo(arqNpCfg()), antes);
}

TEST(NanoPixCampos, Datas) {
  using namespace std::chrono;
  const sys_seconds dia = sys_days(1985y / July / 14);
  // Day and month need two digits, the day must exist in the calendar, and 1900-01-01 itself is
  // refused along with earlier dates.
  struct Caso {
    const char* texto;
    std::optional<sys_seconds> esperado;
  } casos[] = {
      {"1985-07-14", dia},
      {" 14/07/1985 ", dia},
      {"19850714", dia},
      {"1985-07-14 00:00:00.000", dia},
      {"1985-07-14T10:20:30", dia + 10h + 20min + 30s},
      {"1985-07-14 10:20", dia + 10h + 20min},
      {"19850714102030", dia + 10h + 20min + 30s},
      {"14/07/1985 23:59:59", dia + 23h + 59min + 59s},
      {"1985/07/14 01:02:03", dia + 1h + 2min + 3s},
      {"1985/07/14", dia},
      {"14/7/1985", std::nullopt},
      {"1899-12-31", std::nullopt},
      {"1900-01-01", std::nullopt},
      {"1985-02-29", std::nullopt},
      {"1984-02-29", sys_days(1984y / February / 29)},
      {"1985-07-14 24:00", dia},  // the time does not read: the date alone does
      {"", std::nullopt},
      {"ontem", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(npData(c.texto), c.esperado) << c.texto;
}

TEST(NanoPixCampos, CPFESexo) {
  // The digits are checked, not just counted. For 529982247 the weights 10 to 2 sum to 295,
  // remainder 9 by 11, so the first check digit is 2; the weights 11 to 2 then give 347, remainder
  // 6, so the second is 5. 111.111.111-11 satisfies that sum too and is refused as a repeated
  // digit.
  struct Caso {
    const char* texto;
    const char* esperado;
  } cpfs[] = {
      {"529.982.247-25", "529.982.247-25"}, {"52998224725", "529.982.247-25"}, {"CPF: 529 982 247 25", "529.982.247-25"},
      {"111.111.111-11", ""}, {"529.982.247-24", ""}, {"529.982.247-15", ""}, {"5299822472", ""}, {"", ""},
  };
  for (const auto& c : cpfs) EXPECT_EQ(npCPF(c.texto), c.esperado) << c.texto;
  // Whole words or single letters match, without case and with spaces trimmed; "Fem" shows that a
  // prefix is not enough.
  Caso sexos[] = {{"F", "Feminino"}, {" female ", "Feminino"}, {"Mulher", "Feminino"}, {"m", "Masculino"},
                  {"H", "Masculino"}, {"masculino", "Masculino"}, {"Outro", ""}, {"", ""}, {"Fem", ""}};
  for (const auto& c : sexos) EXPECT_EQ(npSexo(c.texto), c.esperado) << c.texto;
}
