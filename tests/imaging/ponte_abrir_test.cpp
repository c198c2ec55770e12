// Opening the acquisition program on a patient: the derived number against python3's SHA-1, the
// VDDS patient file byte for byte, the arguments by mode, and "/sensor/abrir" starting a stand-in
// program (tests/fakes/sensor) copied under SOPRO Imaging's name.
#include "imaging/ponte_abrir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "imaging/ponte_esperas.hpp"
#include "imaging/sopro.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/imaging/apoio_plataforma.hpp"
#include "tests/imaging/apoio_servir.hpp"
#include "tests/imaging/apoio_sopro.hpp"
#include "tests/imaging/tela_roteirizada.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Abrir : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz = apoio::pastaTemporaria("ponte-abrir");
    conta = raiz + "/conta";
    fs::create_directories(conta);
    antes = gancho::pastaDados;
    gancho::pastaDados = [this] { return conta; };
    for (const char* v : {"ProgramFiles(x86)", "ProgramW6432", "TAVIK_REGISTRO", "TAVIK_SOPRO", "PUBLIC", "WINDIR"})
      vars.tirar(v);
    unidades.emplace(vars, raiz, apoio::Unidades::Lista{{'C', plataforma::TipoUnidade::fixa}});
    vars.definir("ProgramFiles", "C:\\Program Files");
    saida = raiz + "/argumentos.txt";
    vars.definir("TAVIK_FALSO_SENSOR", saida);
    ponteSensorRotas(r);
    // each test an hour after the last, so the detection is made anew
    static int vez = 0;
    agora = std::chrono::system_clock::now() + std::chrono::hours(++vez);
    relogio::definir([this] { return agora; });
  }
  void TearDown() override {
    parar();
    relogio::definir({});
    gancho::pastaDados = antes;
    unidades.reset();
    fs::remove_all(raiz);
  }
  // The stand-in program installed under a known program's path.
  void instalar(const std::string& pasta, const std::string& nome) {
    fs::create_directories(programas() / pasta);
    fs::copy_file(TAVIK_FALSO_SENSOR_BIN, programas() / pasta / nome);
  }
  fs::path programas() { return unidades->pasta('C') / "Program Files"; }
  // The stand-in's working folder and arguments, once it wrote them.
  std::vector<std::string> visto() {
    apoio::esperar([&] { return fs::exists(saida); });
    std::ifstream f(saida);
    std::vector<std::string> v;
    for (std::string l; std::getline(f, l);) v.push_back(l);
    return v;
  }
  // Ends the stand-in and waits until no process of it is left.
  void parar() {
    std::ofstream(saida + ".parar") << "";
    apoio::esperar([&] { return !psRodando("SOPRO Imaging.exe") && !psRodando("NanoPix.exe"); });
    fs::remove(saida + ".parar");
    fs::remove(saida);
  }

  std::string raiz, conta, saida;
  relogio::Instante agora;
  apoio::Variaveis vars;
  std::function<std::string()> antes;
  Roteador r;
  std::optional<apoio::Unidades> unidades;
};

}  // namespace

TEST(PonteAbrirNumero, NumeroDerivadoIgualAoDoPython) {
  for (const char* id : {"p1", "abc-123", "Z_9"}) {
    auto py = apoio::rodar({apoio::python3(), "-c",
                            "import hashlib,sys; h=hashlib.sha1(b'tavik-paciente|'+sys.argv[1].encode()).digest(); "
                            "print(int.from_bytes(h[:8],'big') % 100000000 + 900000000, end='')",
                            id});
    ASSERT_EQ(py.status, 0) << py.texto;
    std::string n = psNumeroDerivado(id);
    EXPECT_EQ(n, py.texto) << id;
    EXPECT_EQ(n.size(), 9u);
    EXPECT_GE(n, "900000000");
  }
}

TEST_F(Abrir, ArquivoDoVDDSEArgumentosPorModo) {
  PsProg vdds{"vdds:Dois", "Dois (VDDS)", "", "C:\\x.exe", "pasta", "vdds", "Dois"};
  auto a = psArquivoVDDS({"p1", "José  d'Ávila Łukasz", "1980-02-29", "Feminino"}, vdds);
  ASSERT_TRUE(a) << a.error().msg;
  EXPECT_EQ(*a, conta + "/ponte-sensor/vdds-paciente.ini");
  EXPECT_EQ(apoio::lerTudo(*a), "[PATIENT]\r\nPVS=TAVIK\r\nBVS=Dois\r\nPATID=" + psNumeroDerivado("p1") +
                                    "\r\nLASTNAME=d'\xC1vila ?ukasz\r\nFIRSTNAME=Jos\xE9\r\nBIRTHDAY=19800229\r\nSEX=W\r\n"
                                    "READY=0\r\nERRORLEVEL=0\r\n");
  struct stat st{};
  ASSERT_EQ(::stat((conta + "/ponte-sensor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // one word, a day that does not exist, another sex
  a = psArquivoVDDS({"p2", "Pelé", "1981-02-29", "Outro"}, vdds);
  ASSERT_TRUE(a);
  EXPECT_EQ(apoio::lerTudo(*a), "[PATIENT]\r\nPVS=TAVIK\r\nBVS=Dois\r\nPATID=" + psNumeroDerivado("p2") +
                                    "\r\nLASTNAME=Pel\xE9\r\nFIRSTNAME=\r\nREADY=0\r\nERRORLEVEL=0\r\n");

  PsProg romexis{"romexis", "Planmeca Romexis", "", "C:\\x.exe", "pasta", "romexis", ""};
  EXPECT_EQ(psArgumentos({"p1", "Ana Maria Souza", "1985-07-04", ""}, romexis, "").args,
            (std::vector<std::string>{psNumeroDerivado("p1"), "Maria Souza", "Ana", "04/07/1985"}));
  EXPECT_EQ(psArgumentos({"p1", "Ana", "04/07/1985", ""}, romexis, "").args,
            (std::vector<std::string>{psNumeroDerivado("p1"), "Ana", "", ""}));
  // SOPRO: a number of up to ten digits is used; eleven are not (derived here: no SOPRO folder)
  PsProg sopro{"sopro", "SOPRO Imaging", "", "C:\\x.exe", "sopro", "sopro", ""};
  auto s = psArgumentos({"p1", "João Silva", "", ""}, sopro, "42");
  EXPECT_EQ(s.args, (std::vector<std::string>{"42", "Silva", "João"}));
  EXPECT_EQ(s.numero, "42");
  EXPECT_EQ(psArgumentos({"p1", "João Silva", "", ""}, sopro, "12345678901").numero, psNumeroDerivado("p1"));
  EXPECT_TRUE(psArgumentos({"p1", "João", "", ""}, PsProg{}, "42").args.empty());
}

TEST_F(Abrir, AbreOSoproNoPacienteENaoDuasVezes) {
  instalar("Sopro Imaging", "SOPRO Imaging.exe");
  std::ofstream(conta + "/ponte-sensor.json") << R"({"programa":"sopro"})";
  const std::string pedido = R"({"pac":{"id":"p1","nome":"João  Silva","nasc":"","sexo":"Masculino"},"numero":"42")";
  auto s = apoio::servir(r, "/sensor/abrir", pedido + "}");
  ASSERT_EQ(s.status, 200) << s.bruto;
  EXPECT_EQ(s.corpo["programa"], "SOPRO Imaging");
  EXPECT_EQ(s.corpo["fonte"], "sopro");
  EXPECT_EQ(s.corpo["paciente"], true);
  EXPECT_EQ(s.corpo["numero"], "42");
  // no SOPRO image folder here: the wait is opened and the notice says why it cannot list yet
  EXPECT_TRUE(s.corpo["aviso"].get<std::string>().starts_with("Ainda não consegui ler as imagens do SOPRO Imaging: "));
  ASSERT_TRUE(s.corpo.contains("id"));
  EXPECT_TRUE(psPegar(s.corpo["id"]));
  psTirarEspera(s.corpo["id"]);
  EXPECT_TRUE(s.corpo["inicio"].is_number());
  // its own folder as working folder, the arguments as they are (no shell, no quoting)
  EXPECT_EQ(visto(), (std::vector<std::string>{
                         fs::canonical(programas() / "Sopro Imaging").string(), "42", "Silva", "João"}));
  EXPECT_TRUE(psRodando("C:\\Program Files\\Sopro Imaging\\sopro imaging.EXE"));

  // running: refused unless the user wants it as it is
  auto de_novo = apoio::servir(r, "/sensor/abrir", pedido + "}");
  EXPECT_EQ(de_novo.status, 409);
  EXPECT_EQ(de_novo.corpo["aberto"], true);
  EXPECT_EQ(de_novo.corpo["erro"], "O SOPRO Imaging já está aberto, e aberto ele não troca para o paciente do Tavik. "
                                   "Feche o SOPRO Imaging e tente de novo: ele abre direto no paciente.");
  EXPECT_FALSE(de_novo.corpo.contains("id"));
  fs::remove(saida);
  auto assim = apoio::servir(r, "/sensor/abrir", pedido + R"(,"assim":true})");
  ASSERT_EQ(assim.status, 200);
  psTirarEspera(assim.corpo["id"]);
  EXPECT_EQ(visto().size(), 4u);
  EXPECT_EQ(apoio::servir(r, "/sensor/sopro-ligar", "").corpo["aberto"], true);
  // the settings screen sees SOPRO's command-line link
  auto estado = apoio::servir(r, "/sensor/estado", "", "GET");
  EXPECT_EQ(estado.corpo["ativo"]["id"], "sopro");
  EXPECT_TRUE(estado.corpo["ligacao"].is_string());
  EXPECT_FALSE(estado.corpo.contains("npCliques"));
  parar();
  EXPECT_FALSE(psRodando("SOPRO Imaging.exe"));

  // a start that fails: 500 with the reason
  fs::permissions(programas() / "Sopro Imaging" / "SOPRO Imaging.exe", fs::perms::owner_read);
  auto falhou = apoio::servir(r, "/sensor/abrir", pedido + "}");
  EXPECT_EQ(falhou.status, 500);
  EXPECT_TRUE(falhou.corpo["erro"].get<std::string>().starts_with("não consegui abrir o SOPRO Imaging: "));
}

TEST_F(Abrir, PedidosRecusados) {
  struct Caso {
    const char* corpo;
    int status;
    std::string erro;
  };
  const std::string nenhum = "nenhum programa do sensor foi encontrado neste computador; escolha em Configurações → "
                             "Radiografias do sensor";
  for (const Caso& c : {Caso{R"({"pac":{"id":"a b","nome":"Ana"}})", 400, "pedido inválido"},
                        Caso{R"({"pac":{"id":"p1","nome":" ¿? "}})", 400, "pedido inválido"},
                        Caso{R"({"pac":{"id":"p1","nome":"Ana"},"assim":"sim"})", 400, "pedido inválido"},
                        Caso{R"({"pac":{"id":"p1","nome":"Ana"}})", 404, nenhum}}) {
    auto s = apoio::servir(r, "/sensor/abrir", c.corpo);
    EXPECT_EQ(s.status, c.status) << c.corpo;
    EXPECT_EQ(s.corpo, (json{{"erro", c.erro}})) << c.corpo;
  }
  EXPECT_EQ(apoio::servir(r, "/sensor/abrir", "", "GET").status, 405);
  auto f = apoio::servir(r, "/sensor/programa-frente", "");
  EXPECT_EQ(f.status, 404);
  EXPECT_EQ(f.corpo, (json{{"erro", "nenhum programa do sensor neste computador"}}));
  EXPECT_EQ(apoio::servir(r, "/sensor/sopro-ligar", "").corpo,
            (json{{"erro", "o programa do sensor escolhido não é o SOPRO"}}));
  EXPECT_EQ(apoio::servir(r, "/sensor/tavik-frente", "").corpo, (json{{"ok", true}}));
  // NanoPix without a screen layer (this system): opened plainly, its window not found
  instalar("NanoPix", "NanoPix.exe");
  std::ofstream(conta + "/ponte-sensor.json") << R"({"programa":"nanopix"})";
  agora += 61s;  // past the detection's minute
  f = apoio::servir(r, "/sensor/programa-frente", "");
  EXPECT_EQ(f.status, 409);
  EXPECT_EQ(f.corpo, (json{{"erro", "não achei o NanoPix aberto"}}));
}

TEST_F(Abrir, NumeroDoSoproPeloNome) {
  // SOPRO's patient list (UTF-16LE); one patient holds the number derived from "p9"
  const std::string derivado = psNumeroDerivado("p9");
  const std::string seguinte = std::to_string(std::stoll(derivado) + 1);
  std::string lista = "7;João;Silva;14/07/1985\n8;Maria;Souza;\n9;Maria;Souza;\n" + derivado + ";Outra;Pessoa;\n";
  apoio::gravarBytes(raiz + "/sopro/PATFILE.IDX", "\xFF\xFE" + apoio::iconvPara("UTF-16LE", lista));
  vars.definir("TAVIK_SOPRO", raiz + "/sopro");
  soproDescartarIndice();
  struct Caso {
    const char* id;
    const char* nome;
    const char* nasc;
    std::string numero, aviso;
  };
  const std::string dois = "há mais de um paciente com esse nome no SOPRO: escolha o paciente certo nele";
  for (const Caso& c : {Caso{"p1", "joão silva", "", "7", ""}, Caso{"p1", "João Silva", "1985-07-14", "7", ""},
                        Caso{"p1", "Silva João", "", "7", ""},
                        Caso{"p1", "João Silva", "1990-01-01", psNumeroDerivado("p1"), ""},
                        Caso{"p1", "Maria Souza", "", "", dois}, Caso{"p9", "Zé Ninguém", "", seguinte, ""}}) {
    PsNumero n = psNumeroSopro({c.id, c.nome, c.nasc, ""}, "");
    EXPECT_EQ(n.numero, c.numero) << c.nome << " " << c.nasc;
    EXPECT_EQ(n.aviso, c.aviso) << c.nome;
  }
  // two matches: the program starts without arguments, the notice goes to the page
  EXPECT_TRUE(psArgumentos({"p1", "Maria Souza", "", ""}, PsProg{"sopro", "S", "", "", "sopro", "sopro", ""}, "")
                  .args.empty());
  soproDescartarIndice();
}

TEST_F(Abrir, NanoPixSemFichaAbreEAvisa) {
  // with a screen layer (scripted here) and the factory clicks in use, but no NanoPix record for
  // the patient: NanoPix opens plainly and the page says how to pick the patient by hand
  instalar("NanoPix", "NanoPix.exe");
  std::ofstream(conta + "/ponte-sensor.json") << R"({"programa":"nanopix"})";
  vars.definir("TAVIK_NANOPIX", raiz + "/sem-nanopix");
  auto tela = std::make_shared<apoio::TelaRoteirizada>();
  npDefinirTela(tela);
  auto s = apoio::servir(r, "/sensor/abrir", R"({"pac":{"id":"p1","nome":"Ana  Souza"}})");
  npDefinirTela(nullptr);
  ASSERT_EQ(s.status, 200) << s.bruto;
  EXPECT_EQ(s.corpo["paciente"], false);
  EXPECT_EQ(s.corpo["numero"], "");
  EXPECT_TRUE(s.corpo["aviso"].get<std::string>().starts_with(
      "Não achei Ana Souza no NanoPix (ou há dois com esse nome). Cadastre ou selecione o paciente certo no NanoPix e "
      "clique em Capturar. Ainda não consegui ler as imagens do NanoPix: "))
      << s.corpo["aviso"];
  EXPECT_FALSE(s.corpo.contains("npConfirmar"));
  psTirarEspera(s.corpo["id"]);
  EXPECT_EQ(visto().size(), 1u);  // started, without arguments
}
