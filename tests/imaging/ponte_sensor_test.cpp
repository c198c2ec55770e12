// The sensor bridge's program detection (program roots, the installed-software fixture, the VDDS
// file) and the checks on a program or image folder the user chooses, over the drive map.
#include "imaging/ponte_sensor.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/json.hpp"
#include "base/relogio.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/imaging/apoio_plataforma.hpp"
#include "tests/imaging/apoio_servir.hpp"

namespace fs = std::filesystem;

namespace {

// Returns with the bytes already on disk, since the temporary stream closes at the end of its
// statement. Binary mode keeps \r\n and Latin-1 bytes as given, and writing to an existing path
// replaces its content, which is how a test "updates" a program.
void escrever(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Keeps the order of the list, so a comparison checks the order of detection as well as what was
// found.
std::vector<std::string> ids(const std::vector<PsProg>& ps) {
  std::vector<std::string> r;
  for (const auto& p : ps) r.push_back(p.id);
  return r;
}

// Runs each test on a machine of its own: data and base folders, drive map, registry and clock all
// come from the fixture. C: and E: are fixed drives, D: is removable and F: is on the network, so
// a path's letter decides how the drive rules treat it.
class PonteSensor : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz = apoio::pastaTemporaria("ponte-sensor");
    conta = raiz + "/conta";
    fs::create_directories(conta);
    // The hooks are global to the process, so the earlier ones are kept here and put back in
    // TearDown.
    antesDados = gancho::pastaDados;
    antesBase = gancho::pastaBase;
    gancho::pastaDados = [this] { return conta; };
    gancho::pastaBase = [this] { return raiz + "/base"; };
    // Values from the machine running the tests would add program roots or a Windows folder of its
    // own; a test that needs one of these sets it itself.
    for (const char* v : {"ProgramFiles(x86)", "ProgramFiles", "ProgramW6432", "WINDIR", "SystemRoot"}) vars.tirar(v);
    vars.definir("LOCALAPPDATA", raiz + "/local");
    using enum plataforma::TipoUnidade;
    unidades.emplace(vars, raiz, apoio::Unidades::Lista{{'C', fixa}, {'D', removivel}, {'E', fixa}, {'F', rede}});
    reg.emplace(vars, raiz + "/registro.json");
    static int vez = 0;  // every test an hour after the last, so the detection is made anew
    // Counted from the epoch, not from today, so results do not depend on the date of the run. The
    // clock reads the member at each call, so a test moves time forward just by adding to it.
    agora = relogio::Instante{} + std::chrono::hours(24 * 365 * 50 + ++vez);
    relogio::definir([this] { return agora; });
  }
  // The clock and folder hooks capture this fixture and must be replaced before it is destroyed.
  // The registry and the drive map are let go before the folder they were built on is deleted.
  void TearDown() override {
    relogio::definir({});
    gancho::pastaDados = antesDados;
    gancho::pastaBase = antesBase;
    reg.reset();
    unidades.reset();
    fs::remove_all(raiz);
  }
  fs::path em(char letra, const std::string& resto) { return unidades->pasta(letra) / resto; }
  // An executable of some bytes at the drive-map place of a Windows path below a letter.
  void exe(char letra, const std::string& resto, const std::string& bytes = "MZ programa") { escrever(em(letra, resto), bytes); }
  // Hangs the given entries under
  // HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall. The root key is named
  // by its JSON key, while each level below is an object with "nome" and a "subchaves" list.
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
  // One Uninstall entry. An empty location leaves InstallLocation out altogether, so the entry has
  // no such value instead of a blank one.
  static json entrada(const std::string& chave, const std::string& nome, const std::string& icone,
                      const std::string& local = "") {
    json v{{"DisplayName", nome}, {"DisplayIcon", icone}};
    if (!local.empty()) v["InstallLocation"] = local;
    return {{"nome", chave}, {"valores", v}};
  }

  std::string raiz, conta;
  relogio::Instante agora;
  apoio::Variaveis vars;
  std::function<std::string()> antesDados, antesBase;
  // Optional because both need the temporary folder, which exists only once SetUp has run, and
  // must end before TearDown deletes it.
  std::optional<apoio::Unidades> unidades;
  std::optional<apoio::RegistroTeste> reg;
};

}  // namespace

TEST(PonteSensorTexto, LimpezaDeCaminhoDoRegistroEDesinstaladores) {
  struct Caso {
    const char* de;
    const char* para;
  };
  // Outer spaces and a closed pair of quotes go, and so does an icon index at the very end. A
  // comma inside the path stays, as in C:\Dir,1\App.exe; ",0" alone and an unclosed quote come
  // back unchanged.
  for (Caso c : {Caso{" \"C:\\Program Files\\X\\App.exe\",0 ", "C:\\Program Files\\X\\App.exe"},
                 Caso{"C:\\Program Files\\X\\App.exe,0", "C:\\Program Files\\X\\App.exe"},
                 Caso{"C:\\Dir,1\\App.exe", "C:\\Dir,1\\App.exe"}, Caso{",0", ",0"}, Caso{"\"sem fim", "\"sem fim"},
                 Caso{"", ""}})
    EXPECT_EQ(psLimparCaminho(c.de), c.para) << c.de;
  // An uninstall entry's icon may point to the uninstaller instead of the program, so these names
  // must not be taken for the program itself.
  for (const char* n : {"unins000.exe", "Uninstall.exe", "Setup.exe", "InstallHelper.exe"}) EXPECT_TRUE(psDesinstalador(n)) << n;
  EXPECT_FALSE(psDesinstalador("App.exe"));
}

TEST_F(PonteSensor, RaizesEProgramasInstalados) {
  // The spaces around the value are deliberate: the root is expected without them.
  vars.definir("ProgramFiles", " C:\\Program Files ");
  vars.definir("ProgramW6432", "c:\\PROGRAM FILES");  // the same root in other letters: searched once
  // then each fixed drive: C: and E: here, and the system's own beside them on Windows
  std::vector<std::string> raizes{"C:\\Program Files"};
  for (char l : unidades->fixas()) raizes.push_back(std::string(1, l) + ":\\");
  EXPECT_EQ(psRaizesProgramas(), raizes);

  // Has no registry entry below, so it can be found only by its known path under a program root.
  exe('C', "Program Files/Sopro Imaging/SOPRO Imaging.exe");
  exe('D', "NanoPix/NanoPix.exe");  // a removable drive is not a program root
  exe('E', "NP/bin/NanoPix.exe");
  // Entry {4} names an .ico file that does not exist as its icon, so this program has to be
  // reached through the entry's InstallLocation, E:\Rx.
  exe('E', "Rx/DxStart.exe");
  exe('E', "Dir,1/App.exe");
  exe('E', "CS/unins000.exe");
  // The file exists, so it is the blank name of entry {1} that keeps it out of the list.
  exe('E', "Vista/Vista.exe");
  registro({entrada("{1}", "  ", "E:\\Vista\\Vista.exe"),  // no name: not an entry
            entrada("{2}", "NanoPix 2.1", "E:\\NP\\bin\\NanoPix.exe,0"),
            entrada("{3}", "Acteon Imaging Suite", "E:\\Dir,1\\App.exe"),
            entrada("{4}", "Planmeca Romexis", "\"E:\\Outro\\icone.ico\",0", "E:\\Rx"),
            entrada("{5}", "CS Imaging", "E:\\CS\\unins000.exe")});
  auto ps = psDetectar(true);
  // Five entries and one known path give four programs: {1} has no name and {5} leads only to an
  // uninstaller.
  EXPECT_EQ(ids(ps), (std::vector<std::string>{"sopro", "nanopix", "ais", "romexis"}));
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].exe, "C:\\Program Files\\Sopro Imaging\\SOPRO Imaging.exe");
  EXPECT_EQ(ps[0].modo, "sopro");
  EXPECT_EQ(ps[1].exe, "E:\\NP\\bin\\NanoPix.exe");
  EXPECT_EQ(ps[2].exe, "E:\\Dir,1\\App.exe");
  EXPECT_EQ(ps[3].exe, "E:\\Rx\\DxStart.exe");
  // Compared as text, so this pins the order of the keys too, and shows that the mode is not part
  // of what the page receives.
  EXPECT_EQ(jsonCompacto(psProgJson(ps[2])),
            R"({"id":"ais","nome":"Acteon Imaging Suite","marca":"Acteon","exe":"E:\\Dir,1\\App.exe","fonte":"pasta"})");

  // the list is kept for 60 s unless forced
  exe('C', "HandyDentist/HandyDentist.exe");
  EXPECT_EQ(psDetectar(false).size(), 4u);
  agora += std::chrono::seconds(59);
  EXPECT_EQ(psDetectar(false).size(), 4u);
  // Forcing goes past the kept list and sees HandyDentist, which the unforced call just above, at
  // 59 s, still missed.
  EXPECT_EQ(psDetectar(true).size(), 5u);
  fs::remove(em('C', "HandyDentist/HandyDentist.exe"));
  // 61 s after the forced detection the list has expired, so the removed program drops out without
  // forcing.
  agora += std::chrono::seconds(61);
  EXPECT_EQ(psDetectar(false).size(), 4u);
}

TEST_F(PonteSensor, ProgramasDoVDDS) {
  vars.definir("WINDIR", "C:\\Windows");
  exe('E', "Dois/import.exe");
  exe('E', "Dez/import.exe");
  // This file exists, so the entry is left out because of its PATDATIMPORT_OS=0 and not for want
  // of a program.
  exe('E', "Zero/import.exe");
  // Latin-1 bytes: "Programa Ação"
  escrever(em('C', "Windows/VDDS_MMI.INI"),
           "; comentário\r\n[bvs]\r\nNAME10 = Dez\r\nNAME2=Dois\r\nNAME3=Zero\r\nNAME4=Falta\r\nNAMEX=Inv/lido\r\n"
           "[DOIS]\r\nname=Programa A\xe7\xe3o\r\nPATDATIMPORT=\"E:\\Dois\\import.exe\"\r\n"
           "[Dez]\r\nPATDATIMPORT_OS=1\r\nPATDATIMPORT=E:\\Dez\\import.exe\r\n"
           "[Zero]\r\nPATDATIMPORT_OS=0\r\nPATDATIMPORT=E:\\Zero\\import.exe\r\n"
           "[Falta]\r\nPATDATIMPORT=E:\\Falta\\import.exe\r\n");
  auto ps = psDetectar(true);
  ASSERT_EQ(ids(ps), (std::vector<std::string>{"vdds:Dois", "vdds:Dez"}));
  // The Latin-1 bytes come out as UTF-8. Dez has no name key, so its section name is shown
  // instead.
  EXPECT_EQ(ps[0].nome, "Programa Ação (VDDS)");
  EXPECT_EQ(ps[0].exe, "E:\\Dois\\import.exe");
  // The spelling from the [bvs] list is kept, not the capitals of the section header.
  EXPECT_EQ(ps[0].vdds, "Dois");
  EXPECT_EQ(ps[1].nome, "Dez (VDDS)");
  EXPECT_EQ(ps[1].modo, "vdds");
  EXPECT_EQ(ps[1].fonte, "pasta");
}

TEST_F(PonteSensor, ValidarPrograma) {
  vars.definir("WINDIR", "C:\\Windows");
  exe('E', "Sensor/App.exe");
  exe('E', "Sensor/Atalho.lnk");
  exe('E', "Sensor/vazio.exe", "");
  exe('E', "Sensor/CMD.exe");
  exe('E', "Sensor/App.com");
  // Real files on the removable and network drives, so their refusal comes from the kind of drive
  // and not from a missing program.
  exe('D', "App.exe");
  exe('F', "App.exe");
  exe('C', "Windows/System32/notepad.exe");
  exe('C', "Windows/System32/cmd.exe");
  // our own executable under another name on a fixed drive: a hard link (a symbolic one when the
  // temporary folder lies on another file system); the file's identity tells, not its path
  fs::create_directories(em('E', "Eu"));
  std::error_code ec;
  // The error code overload keeps a link across file systems from throwing, so the symbolic link
  // can be tried instead.
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), em('E', "Eu/tavik.exe"), ec);
  if (ec) fs::create_symlink(fs::read_symlink("/proc/self/exe"), em('E', "Eu/tavik.exe"));
  // the Tavik folders, mapped on C:, and a link from E: into one of them
  const std::string dentro = "programas dentro das pastas do Tavik (dados, contas, tomografias e cópias) não podem "
                             "ser usados como programa do sensor";
  // G: is the whole temporary folder seen as a fixed disk. That makes the data, base and local
  // folders reachable by a Windows path, so their refusal is due to the place and not the drive.
  // The other letters are repeated so the files written above stay where they were.
  vars.definir("TAVIK_UNIDADES", "C=" + raiz + "/C,fixa;D=" + raiz + "/D,removivel;E=" + raiz + "/E,fixa;F=" + raiz +
                                     "/F,rede;G=" + raiz + ",fixa");
  escrever(conta + "/leitor.exe", "MZ");
  escrever(raiz + "/base/leitor.exe", "MZ");
  escrever(raiz + "/local/Tavik/leitor.exe", "MZ");
  // The path looks like an ordinary folder on E:, so the link has to be followed before the
  // location is judged.
  fs::create_directory_symlink(conta, em('E', "atalho-conta"));

  const std::string disco = "o Tavik só usa programas e pastas de imagens de um disco deste computador (não de pasta "
                            "de rede, unidade mapeada nem pendrive)";
  struct Caso {
    const char* caminho;
    std::string erro;  // "" accepted
  };
  // Some cases pin which reason wins. cmd.exe inside System32 is refused by its name, not its
  // folder, while notepad.exe gets the Windows folder message. An empty file counts as no program,
  // and a pair of quotes with nothing inside counts as no full path.
  const std::vector<Caso> casos{
      {"\\\\servidor\\App.exe", disco},
      {"Sensor\\App.exe", "informe o caminho completo do programa do sensor (ex.: C:\\Program Files\\Fabricante\\Programa.exe)"},
      {"  \"\"  ", "informe o caminho completo do programa do sensor (ex.: C:\\Program Files\\Fabricante\\Programa.exe)"},
      {"E:\\Sensor\\Atalho.LNK", "esse é o atalho do programa, não o programa: clique com o botão direito no atalho, em "
                                "Abrir local do arquivo, e copie o caminho do arquivo que vem marcado"},
      {"E:\\Sensor", "esse caminho é de uma pasta: escolha o arquivo .exe do programa do sensor dentro dela"},
      {"E:\\Sensor\\falta.exe", "não achei esse programa neste computador; confira o caminho"},
      {"E:\\Sensor\\vazio.exe", "não achei esse programa neste computador; confira o caminho"},
      {"D:\\App.exe", disco},
      {"F:\\App.exe", disco},
      {"E:\\Sensor\\CMD.exe", "esse programa não pode ser usado como programa do sensor"},
      {"C:\\Windows\\System32\\cmd.exe", "esse programa não pode ser usado como programa do sensor"},
      {"C:\\Windows\\System32\\notepad.exe", "programas da pasta do Windows não podem ser usados como programa do sensor"},
      {"E:\\Sensor\\App.com", "escolha o arquivo .exe do programa do sensor"},
      {"E:\\Eu\\tavik.exe", "esse é o próprio Tavik; escolha o programa do sensor"},
      {"G:\\conta\\leitor.exe", dentro},
      {"G:\\base\\leitor.exe", dentro},
      {"G:\\local\\Tavik\\leitor.exe", dentro},
      {"E:\\atalho-conta\\leitor.exe", dentro},
      {" \"E:\\Sensor\\.\\x\\..\\App.exe\" ", ""},
  };
  for (const Caso& c : casos) {
    auto v = psValidarExe(c.caminho);
    if (c.erro.empty()) {
      ASSERT_TRUE(v) << c.caminho << ": " << v.error().msg;
      // The accepted path comes back normalised: spaces and quotes go, "." is dropped and "x\.."
      // cancels out although no folder x exists, leaving E:\Sensor\App.exe.
      EXPECT_EQ(*v, "E:\\Sensor\\App.exe");
    } else {
      // An unexpected acceptance shows as "aceito", because error() may not be read when the
      // result holds a value.
      EXPECT_EQ(v ? std::string("aceito") : v.error().msg, c.erro) << c.caminho;
    }
  }
  // An empty folder is valid. The "x" fallback tells that empty success apart from a failure.
  EXPECT_EQ(psValidarPasta("").value_or("x"), "");
  EXPECT_EQ(psValidarPasta("\"E:\\Sensor\\\"").value_or("x"), "E:\\Sensor");
  EXPECT_EQ(psValidarPasta("Sensor").error().msg, "informe o caminho completo da pasta das imagens");
  // A file where a folder is expected gets the same message as a missing folder.
  EXPECT_EQ(psValidarPasta("E:\\Sensor\\App.exe").error().msg,
            "não achei a pasta das imagens neste computador; confira o caminho");
  EXPECT_EQ(psValidarPasta("D:\\").error().msg, disco);
}

TEST_F(PonteSensor, EscolhaOutroPresaAoArquivoEscolhido) {
  Roteador r;
  ponteSensorRotas(r);
  exe('E', "Sensor/App.exe", "versão 1");
  fs::create_directories(em('E', "Imagens"));
  // Id, name and digest must not be stored as sent: the spaces around "outro" and the angle
  // brackets go, and the "zz" digest is replaced by one computed from the file.
  auto s = apoio::servir(r, "/sensor/escolha",
                         R"({"programa":" outro ","exe":"E:\\Sensor\\App.exe","nome":"Meu <sensor>","pasta":"E:\\Imagens","sha256":"zz"})");
  ASSERT_EQ(s.status, 200) << s.corpo;
  // the digest the real tool computes
  auto d = apoio::rodar({"sha256sum", em('E', "Sensor/App.exe").string()});
  ASSERT_EQ(d.status, 0);
  // sha256sum prints the file name after the digest, so only the first 64 characters are taken.
  EXPECT_EQ(apoio::lerTudo(arqPsCfg()),
            R"({"programa":"outro","exe":"E:\\Sensor\\App.exe","sha256":")" + d.texto.substr(0, 64) +
                R"(","nome":"Meu sensor","pasta":"E:\\Imagens"})");
  PsAtivo a = psAtivo();
  EXPECT_EQ(a.prog.id, "outro");
  EXPECT_EQ(a.prog.nome, "Meu sensor");
  EXPECT_EQ(a.pasta, "E:\\Imagens");
  EXPECT_TRUE(psConferir(a.prog));
  // the program updated: refused until chosen again
  exe('E', "Sensor/App.exe", "versão 2");
  const std::string mudou = "o arquivo do programa do sensor mudou desde que foi escolhido (atualização ou troca); por "
                            "segurança, escolha de novo em Configurações → Radiografias do sensor";
  EXPECT_EQ(psConferir(psAtivo().prog).error().msg, mudou);
  // Choosing again records the digest of the new file. The earlier name is not carried over, so
  // the active program falls back to the file name without its extension.
  ASSERT_EQ(apoio::servir(r, "/sensor/escolha", R"({"programa":"outro","exe":"E:\\Sensor\\App.exe"})").status, 200);
  EXPECT_TRUE(psConferir(psAtivo().prog));
  EXPECT_EQ(psAtivo().prog.nome, "App");
  fs::remove(em('E', "Sensor/App.exe"));
  // The reason after the colon is the one psValidarExe gives for a missing file.
  EXPECT_EQ(psConferir(psAtivo().prog).error().msg,
            "o programa do sensor escolhido não pode ser aberto: não achei esse programa neste computador; confira o "
            "caminho");
  // "/sensor/estado" never shows the digest
  auto e = apoio::servir(r, "/sensor/estado", "", "GET");
  EXPECT_EQ(e.corpo["escolha"], (json{{"programa", "outro"}, {"exe", "E:\\Sensor\\App.exe"}}));
}

TEST_F(PonteSensor, EscolhaDeProgramaDetectadoEAtivo) {
  Roteador r;
  ponteSensorRotas(r);
  exe('C', "NanoPix/NanoPix.exe");
  // The folder exists, so the case that names it fails because F: is a network drive.
  fs::create_directories(em('F', "x"));
  const std::string antes = R"({"programa":"nenhum"})";
  // A known choice on disk, so the comparison after the loop shows that refused requests leave the
  // file byte for byte as it was.
  escrever(arqPsCfg(), antes);
  struct Caso {
    const char* corpo;
    int status;
    std::string erro;
  };
  // Ids match by exact case, so "Nanopix" fails although NanoPix is installed; "sopro" is a known
  // id whose program is absent here. The image folder is checked for a detected program too.
  const std::vector<Caso> casos{
      {R"({"programa":"Nanopix"})", 400, "esse programa do sensor não foi encontrado neste computador"},
      {R"({"programa":"sopro"})", 400, "esse programa do sensor não foi encontrado neste computador"},
      {R"({"programa":"nanopix","pasta":"F:\\x"})", 400,
       "o Tavik só usa programas e pastas de imagens de um disco deste computador (não de pasta de rede, unidade "
       "mapeada nem pendrive)"},
      {R"({"programa":1})", 400, "pedido inválido"},
      {"não é json", 400, "pedido inválido"},
  };
  for (const Caso& c : casos) {
    auto s = apoio::servir(r, "/sensor/escolha", c.corpo);
    EXPECT_EQ(s.status, c.status) << c.corpo;
    EXPECT_EQ(s.corpo, (json{{"erro", c.erro}})) << c.corpo;
  }
  EXPECT_EQ(apoio::lerTudo(arqPsCfg()), antes);
  EXPECT_EQ(apoio::servir(r, "/sensor/escolha", "{}", "GET").status, 405);

  // "nenhum": no program at all, even with one installed
  EXPECT_TRUE(psAtivo().prog.id.empty());
  // "nenhum" is a choice the user made, unlike the empty id at the end of this test, which means
  // automatic.
  EXPECT_FALSE(psAtivo().automatico);
  auto e = apoio::servir(r, "/sensor/estado", "", "GET");
  EXPECT_FALSE(e.corpo.contains("ativo"));
  // Detection goes on regardless of the choice, so the page can still offer the installed program.
  EXPECT_EQ(e.corpo["programas"].size(), 1u);

  ASSERT_EQ(apoio::servir(r, "/sensor/escolha", R"({"programa":"nanopix"})").status, 200);
  // A detected program is stored by id alone, with no path or digest; its path comes from
  // detection.
  EXPECT_EQ(apoio::lerTudo(arqPsCfg()), R"({"programa":"nanopix"})");
  e = apoio::servir(r, "/sensor/estado", "", "GET");
  EXPECT_EQ(e.corpo["ativo"]["id"], "nanopix");
  EXPECT_EQ(e.corpo["ativo"]["auto"], false);
  EXPECT_TRUE(e.corpo.contains("npCliques"));
  EXPECT_FALSE(e.corpo.contains("ligacao"));
  EXPECT_TRUE(psConferir(psAtivo().prog));

  // the chosen program gone: an error after the cache's minute, and the check before opening fails
  PsProg np = psAtivo().prog;
  fs::remove(em('C', "NanoPix/NanoPix.exe"));
  // This check looks at the disk and fails at once, without waiting for the detection's minute to
  // pass.
  EXPECT_EQ(psConferir(np).error().msg, "o NanoPix não está mais em C:\\NanoPix\\NanoPix.exe");
  agora += std::chrono::seconds(61);
  EXPECT_EQ(psAtivo().erro, "o programa do sensor escolhido não foi encontrado neste computador; escolha de novo em "
                            "Configurações → Radiografias do sensor");
  e = apoio::servir(r, "/sensor/estado", "", "GET");
  EXPECT_TRUE(e.corpo.contains("erro"));
  EXPECT_FALSE(e.corpo.contains("ativo"));

  // automatic with nothing installed: no program and no error
  ASSERT_EQ(apoio::servir(r, "/sensor/escolha", R"({"programa":""})").status, 200);
  e = apoio::servir(r, "/sensor/estado", "", "GET");
  EXPECT_FALSE(e.corpo.contains("ativo"));
  EXPECT_FALSE(e.corpo.contains("erro"));
  EXPECT_TRUE(psAtivo().automatico);
}
