// Intraoral Sensor in this process: registration names against python3's hashlib, the folder's
// candidates and normalising, dates from file names, and when an index is reused (the clock
// injected, times set with utimensat).
#include "imaging/alliage.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/hora_local.hpp"
#include "tests/imaging/apoio_alliage.hpp"
#include "tests/imaging/apoio_plataforma.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Takes the calendar's own numbers and shifts them to what std::tm expects: March 2024 becomes
// month 2 of year 124. Seconds stay at zero.
relogio::Instante local(int a, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = a - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return apoio::instanteLocal(tm);
}

// Gives each test its own data folder, account folder and clock. The index, the clock and the hook
// live outside the fixture object, so they are reset on both sides of a test.
class Alliage : public ::testing::Test {
 protected:
  void SetUp() override {
    pai = apoio::pastaTemporaria("alliage");
    fs::create_directories(pai + "/conta");
    gancho::pastaDados = [this] { return pai + "/conta"; };
    // Variables set on the machine running the tests could otherwise add folders or registry data
    // of their own.
    for (const char* v : {"TAVIK_REGISTRO", "TAVIK_UNIDADES", "LOCALAPPDATA"}) vars.tirar(v);
    al.emplace(pai);
    vars.definir("TAVIK_ALLIAGE", al->raiz);
    agora = relogio::agoraSistema();
    // The clock reads `agora` at each call, so a test moves time forward just by adding to it.
    relogio::definir([this] { return agora; });
    alDescartarIndice();
  }
  void TearDown() override {
    alDescartarIndice();
    // The clock and the folder hook capture `this`; they are cleared here because the fixture
    // object is destroyed right after.
    relogio::definir({});
    gancho::pastaDados = nullptr;
    fs::remove_all(pai);
  }

  apoio::Variaveis vars;
  std::string pai;
  // Optional because the folder can only be built once SetUp knows `pai`.
  std::optional<apoio::PastaAlliage> al;
  relogio::Instante agora;
};

// The script works on UTF-16 units: the first name joins them in hexadecimal without padding, the
// second is the upper-case MD5 of one byte per unit, with "?" (63) for units of 128 or more. "Zé"
// is thus hashed as "Z?", and the emoji counts as two units.
TEST(AlliageNomes, HexEMD5ComoOPythonCalcula) {
  for (std::string nome : {"Zé", "123 - Fulano de Tal", "Ação 😀", "A"}) {
    SCOPED_TRACE(nome);
    auto py = apoio::rodar(
        {apoio::python3(), "-c",
         "import hashlib,sys\n"
         "n=sys.argv[1]\n"
         "u=[int.from_bytes(n.encode('utf-16-le')[i:i+2],'little') for i in range(0,len(n.encode('utf-16-le')),2)]\n"
         "print(''.join('%x'%x for x in u))\n"
         "print(hashlib.md5(bytes(x if x<128 else 63 for x in u)).hexdigest().upper())",
         nome});
    ASSERT_EQ(py.status, 0);
    EXPECT_EQ(alHex(nome) + "\n" + alMD5(nome) + "\n", py.texto);
  }
  // A fixed value beside the computed ones: Z is 5a and é is e9.
  EXPECT_EQ(alHex("Zé"), "5ae9");
}

TEST(AlliageNomes, TextoECampos) {
  EXPECT_EQ(alTexto("\xEF\xBB\xBF" "Estação"), "Estação");
  // Without a mark, bytes that are not valid UTF-8 are read as Latin-1.
  EXPECT_EQ(alTexto("Esta\xE7\xE3o"), "Estação");
  // The mark is dropped even when the rest is not valid UTF-8 and falls back to Latin-1, where FF
  // is ÿ. The literal is split because "a" would otherwise be read as part of the hexadecimal
  // escape.
  EXPECT_EQ(alTexto("\xEF\xBB\xBF" "a\xFF"), "a\xC3\xBF");
  // The first line is skipped even when it looks like a field. Later lines without a complete
  // "#name#" continue the field before them, as "#curto" does, and runs of blanks shrink to one
  // space. An empty field is kept.
  auto c = alCampos("#ptnm#ignorada\n#ptnm#  Ana \n  Maria\n#scnm#Silva\r\nsolta\n#curto\n#sexo#\n");
  EXPECT_EQ(c, (std::map<std::string, std::string>{{"ptnm", "Ana Maria"}, {"scnm", "Silva solta #curto"}, {"sexo", ""}}));
  EXPECT_TRUE(alCampos("so uma linha\n#ptnm#x").size() == 1);
  EXPECT_TRUE(alCampos("texto antes\nsem campo\n").empty());
}

TEST(AlliageQuando, DoNomeOuDoArquivo) {
  // Pinned because the latest date accepted from a name depends on today: from June 2024, January
  // 2025 passes and January 2026 does not.
  relogio::definir([] { return local(2024, 6, 1, 12, 0); });
  // A file time one minute after the name's wins, while one from the next day loses to the name.
  // An impossible or out-of-range date falls back to the file time. Hour 25 and minute 61 wrap to
  // 01:01 without moving the day. With neither source the result is empty.
  struct Caso {
    std::string nome;
    std::optional<relogio::Instante> mod;
    std::string quando;
  } casos[] = {
      {"img_5_3_2024__14_30_00.png", local(2024, 3, 5, 14, 31), "2024-03-05T14:31"},
      {"img_5_3_2024__14_30_00.png", local(2024, 3, 6, 9, 0), "2024-03-05T14:30"},
      {"img_5_3_2024__14_30_00.png", std::nullopt, "2024-03-05T14:30"},
      {"x_31_2_2024__10_00_00.png", local(2024, 3, 6, 9, 0), "2024-03-06T09:00"},
      {"x_1_1_1990__10_00_00.png", local(2024, 3, 6, 9, 0), "2024-03-06T09:00"},
      {"x_1_1_2025__10_00_00.png", local(2024, 3, 6, 9, 0), "2025-01-01T10:00"},
      {"x_1_1_2026__10_00_00.png", local(2024, 3, 6, 9, 0), "2024-03-06T09:00"},
      {"x_1_1_2024__25_61_00.png", std::nullopt, "2024-01-01T01:01"},
      {"sem data.png", std::nullopt, ""},
      {"sem data.png", local(2023, 12, 31, 23, 59), "2023-12-31T23:59"},
  };
  for (const auto& c : casos) EXPECT_EQ(alQuando(c.nome, c.mod), c.quando) << c.nome;
  // A plain TEST has no TearDown, so the clock is put back here.
  relogio::definir({});
}

TEST_F(Alliage, DentesDaLista) {
  // Names match whatever their case and come back as given in the list. The repeated 11 counts
  // once, "23xb.png" shows that the third byte may be anything, and 99 is no tooth.
  auto d = alLerDentes(al->raiz + "/123 - Fulano de Tal",
                       {"a_1_1_2024__10_00_00.png", "b.png", "Odontogram.PNG"});
  EXPECT_EQ(d, (std::map<std::string, std::vector<std::string>>{{"a_1_1_2024__10_00_00.png", {"11", "12", "13"}},
                                                                {"b.png", {"21", "22", "23", "24"}}}));
  EXPECT_TRUE(alLerDentes(al->raiz + "/Zé", {"c.jpg"}).empty());
}

TEST_F(Alliage, PastaNormalizada) {
  fs::create_directories(pai + "/Vazio/Images");
  apoio::gravarBytes(pai + "/Vazio/Intraoral Sensor.exe", "MZ");
  fs::create_directories(pai + "/SemPrograma/Images");
  // Blanks and quotes around the path are removed and "auxdata" matches in any case. A path that
  // leads to no data folder comes back as it was, marked invalid. An empty "Images" is valid only
  // through the program file beside it.
  struct Caso {
    std::string entrada, saida;
    bool valida;
  } casos[] = {
      {" \"" + al->raiz + "/123 - Fulano de Tal\" ", al->raiz, true},  // a patient folder
      {al->raiz + "/Zé/auxdata", al->raiz, true},                       // its auxdata
      {al->raiz + "/Maria/AUXDATA/", al->raiz, true},
      {al->programa, al->raiz, true},                                    // the program's folder
      {al->raiz + "/./solta/..", al->raiz, true},
      {pai + "/Vazio/Images", pai + "/Vazio/Images", true},              // empty, beside the program
      {pai + "/Vazio", pai + "/Vazio/Images", true},
      {pai + "/SemPrograma/Images", pai + "/SemPrograma/Images", false},
      {pai + "/nada", pai + "/nada", false},
      {"  ", "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    std::string n = alNormalizar(c.entrada);
    EXPECT_EQ(n, c.saida);
    EXPECT_EQ(alValida(n), c.valida);
  }
}

TEST_F(Alliage, ValidaDesisteDepoisDe3001Pastas) {
  std::string r = pai + "/muitas";
  // Five-digit names sort the same as text and as numbers, so 13001 is the 3002nd in name order.
  // No program file lies beside this folder, so only a patient folder can make it valid.
  for (int i = 0; i < 3002; ++i) fs::create_directories(r + "/" + std::to_string(10000 + i));
  apoio::gravarBytes(r + "/13001/auxdata/thtlst", "x");  // the 3002nd
  EXPECT_FALSE(alValida(r));
  fs::rename(r + "/13001/auxdata", r + "/13000/auxdata");  // the 3001st
  EXPECT_TRUE(alValida(r));
}

TEST_F(Alliage, CandidatasDoSistema) {
  std::string l = pai + "/local";
  vars.definir("LOCALAPPDATA", l);
  auto config = [&](const std::string& rel, const std::string& pasta, int dia) {
    apoio::gravarBytes(l + "/" + rel,
                       "<configuration>\n<setting name=\"Outro\"><value>x</value></setting>\n"
                       "<setting   name=\"Caminho\" serializeAs=\"String\">\n  <value> " + pasta +
                           " </value>\n</setting></configuration>");
    // The file's date decides the order of the candidates: day 3 comes out ahead of day 1.
    apoio::tocarEm(l + "/" + rel, 2024, 1, dia, 0, 0);
  };
  // Entities are decoded once only: "&amp;amp;" becomes "&amp;", not "&".
  config("Alliage/A.exe_1/1.0/user.config", "C:\\Velho &amp;amp; &lt;x&gt;", 1);
  config("Fabricante/Intraoral Sensor/2.0/user.config", "C:\\Novo &apos;&quot;", 3);
  // The newest of all, yet absent from the result, because nothing in its path names the sensor's
  // program.
  config("Fabricante/Outro/2.0/user.config", "C:\\Nao", 5);
  apoio::gravarBytes(l + "/Alliage/B/1.0/user.config", "<setting name=\"Caminho\"><value>" +
                                                           std::string(1048577, ' ') + "</value>");
  // Each of the three values gives a folder: quotes, the file name and the trailing ",0" or ",1"
  // are removed, then "Images" is added.
  json sub = {{"nome", "k1"}, {"valores", {{"DisplayName", "Sensor"}, {"Publisher", "GNATUS Ltda"},
                                           {"InstallLocation", " \"C:\\Gnatus\" "},
                                           {"DisplayIcon", "\"C:\\Gnatus\\bin\\s.exe\",0"},
                                           {"UninstallString", "C:\\Gnatus\\un.exe,1"}}}};
  json fora = {{"nome", "k2"}, {"valores", {{"DisplayName", "Outro"}, {"InstallLocation", "C:\\Outro"}}}};
  json reg = {{"HKEY_LOCAL_MACHINE",
               {{"subchaves",
                 {{{"nome", "SOFTWARE"},
                   {"subchaves",
                    {{{"nome", "Microsoft"},
                      {"subchaves",
                       {{{"nome", "Windows"},
                         {"subchaves",
                          {{{"nome", "CurrentVersion"},
                            {"subchaves", {{{"nome", "Uninstall"}, {"subchaves", {sub, fora}}}}}}}}}}}}}}}}}}}};
  apoio::RegistroTeste registro(vars, pai + "/reg.json");
  registro.gravar(reg);
  // Settings files come first, then installed programs, then fixed folders. C:\Gnatus\Images
  // appears twice because repeats are not removed, and none of these folders has to exist.
  EXPECT_EQ(alliagePastasDoSistema(),
            (std::vector<std::string>{"C:\\Novo '\"", "C:\\Velho &amp; <x>", "C:\\Gnatus\\Images",
                                      "C:\\Gnatus\\bin\\Images", "C:\\Gnatus\\Images",
                                      "C:\\New_IDA\\Pacientes", "C:\\New_IDA\\Images", "C:\\Saevo\\Images",
                                      "C:\\Saevo Sensor\\Images"}));
}

TEST_F(Alliage, IndiceReusadoEMarca) {
  auto a = alIndexar();
  ASSERT_TRUE(a) << a.error().msg;
  EXPECT_EQ((*a)->imgs.size(), 4u);
  EXPECT_EQ((*a)->pacs.size(), 5u);
  // an image arrives: within 20 s the index stays, after them the changed mark rebuilds it
  std::string nova = al->raiz + "/Zé/nova.png";
  apoio::gravarBytes(nova, apoio::pngBytes() + std::string(40, 'n'));
  // A date far ahead makes the folder's time differ for certain, however coarse the file system's
  // clock is.
  apoio::tocarEm(al->raiz + "/Zé", 2030, 1, 1, 0, 0);
  agora += 10s;
  EXPECT_EQ(*alIndexar(), *a);
  // Now 21 s after the index was built, just past the 20 s.
  agora += 11s;
  auto b = alIndexar();
  ASSERT_TRUE(b);
  EXPECT_NE(*b, *a);
  EXPECT_EQ((*b)->imgs.size(), 5u);
  // same mark: the index stays, and its 30 minutes run from the last check
  agora += 25min;
  EXPECT_EQ(*alIndexar(), *b);
  // 50 minutes after the rebuild, but only 25 after the last check, so the index still stands.
  agora += 25min;
  EXPECT_EQ(*alIndexar(), *b);
  // Past 30 minutes from the last check, the index is rebuilt although nothing in the folder
  // changed.
  agora += 31min;
  EXPECT_NE(*alIndexar(), *b);
  // the freshness step: checked 5 s ago gives a comparison of the mark at once
  auto c = *alIndexar();
  agora += 5s;
  // Without this call the index would be returned unchecked, as it was at 10 s above.
  alFrescar();
  apoio::tocarEm(al->raiz + "/Zé", 2031, 1, 1, 0, 0);
  EXPECT_NE(*alIndexar(), c);

  // The clock has not moved since the last rebuild, yet a missing folder gives the error and not
  // the index still held.
  fs::remove_all(al->raiz);
  auto e = alIndexar();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().msg, "não encontrei a base de dados do programa do sensor (Saevo, Dabi Atlante, Gnatus) neste computador");
}

}  // namespace
