// SOPRO Imaging in this process: its lists as read, where each image file is found, when an index
// is reused (the clock injected), the waits for a file still being written (the sleeper
// injected), the one walk of the tree under concurrent requests, the folder's candidates, and the
// INI link compared byte for byte with cmp.
#include "imaging/sopro.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "base/arquivo.hpp"
#include "base/json.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/hora_local.hpp"
#include "tests/imaging/apoio_plataforma.hpp"
#include "tests/imaging/apoio_sopro.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A local date and time as the program's clock reads it.
relogio::Instante local(int a, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = a - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return apoio::instanteLocal(tm);
}

class Sopro : public ::testing::Test {
 protected:
  void SetUp() override {
    pai = apoio::pastaTemporaria("sopro");
    fs::create_directories(pai + "/conta");
    gancho::pastaDados = [this] { return pai + "/conta"; };
    for (const char* v : {"TAVIK_REGISTRO", "TAVIK_UNIDADES", "PUBLIC", "TAVIK_TESTE_FALHA"}) vars.tirar(v);
    sp.emplace(pai);
    vars.definir("TAVIK_SOPRO", sp->raiz);
    vars.definir("LOCALAPPDATA", pai + "/local");
    agora = relogio::agoraSistema();
    relogio::definir([this] { return agora; });
    soproDescartarIndice();
  }
  void TearDown() override {
    soproDescartarIndice();
    relogio::definir({});
    gancho::pastaDados = nullptr;
    fs::remove_all(pai);
  }
  std::shared_ptr<const soproIndice> indice() {
    auto i = soproIndexar();
    EXPECT_TRUE(i) << (i ? "" : i.error().msg);
    return i ? *i : nullptr;
  }
  const soproImg& imagem(const soproIndice& ind, std::string_view arquivo) {
    for (const auto& i : ind.imgs)
      if (i.Arquivo == arquivo) return i;
    ADD_FAILURE() << "sem " << arquivo;
    return ind.imgs.at(0);
  }

  apoio::Variaveis vars;
  std::string pai;
  std::optional<apoio::PastaSopro> sp;
  relogio::Instante agora;
};

TEST(SoproTexto, Utf16) {
  struct Caso {
    std::string bytes, texto;
  } casos[] = {
      {std::string("\xFF\xFE" "A\0\xE9\0", 6), "Aé"},
      {std::string("A\0B", 3), "A"},                                     // odd last byte
      {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},          // a pair
      {std::string("\x3D\xD8;\0", 4), "\xEF\xBF\xBD;"},                  // lone high half
      {std::string("\x00\xDE" "a\0", 4), "\xEF\xBF\xBD" "a"},            // lone low half
      {std::string("\x3D\xD8", 2), "\xEF\xBF\xBD"},                      // high half at the end
      {std::string("\xFE\xFF" "A\0", 4), "\xEF\xBF\xBE" "A"},            // a big-endian mark is a character
  };
  for (const auto& c : casos) EXPECT_EQ(utf16Texto(c.bytes), c.texto);
}

TEST(SoproTexto, ChaveComoOPythonCalcula) {
  std::string caminho = "  D:\\Images SOPRO-Imaging\\2024\\03\\IMG.jpg ";
  auto py = apoio::rodar({apoio::python3(), "-c",
                          "import hashlib,sys;print(hashlib.sha1(sys.argv[1].strip().lower().encode()).hexdigest()[:20])",
                          caminho});
  ASSERT_EQ(py.status, 0);
  EXPECT_EQ(soproChave(caminho), py.texto.substr(0, 20));
}

TEST_F(Sopro, PacientesEImagensDasListas) {
  auto ind = indice();
  ASSERT_TRUE(ind);
  struct P {
    long long id;
    std::string nome, sobrenome, nasc;
    int n;
  } pacs[] = {
      {1, "Ana", "Silva", "1985-07-14", 3},
      {3, "Caio", "Souza", "1990-06-05", 0},            // the later line with the number wins
      {5, "Lu\xEF\xBF\xBD", "Souza", "", 0},             // a lone surrogate half
      {7, "", "Sicrano", "", 2},
      {8, "Zé", "Ninguém", "", 0},                       // born before 1900: no date
      {12, "Fulano", "Beltrano", "", 3},                 // 31 February: no date
  };
  ASSERT_EQ(ind->pacs.size(), std::size(pacs));
  for (const auto& p : pacs) {
    SCOPED_TRACE(p.id);
    ASSERT_TRUE(ind->pacs.contains(p.id));
    const soproPac& x = ind->pacs.at(p.id);
    EXPECT_EQ(x.Nome, p.nome);
    EXPECT_EQ(x.Sobrenome, p.sobrenome);
    EXPECT_EQ(x.Nasc, p.nasc);
    EXPECT_EQ(x.N, p.n);
  }
  struct I {
    std::string arquivo, quando, sensor;
    long long pac;
  } imgs[] = {
      {"gif.png", "", "S", 1},
      {"img.jpg", "2024-03-15T09:42", "Sensor Á", 1},  // not again from ACQ2025
      {"foto.png", "2024-04-01T10:00", "S", 12},
      {"foto.png", "2024-04-02T10:00", "S", 12},
      {"segredo.jpg", "2024-04-03T10:00", "S", 12},
      {"bmp.bmp", "2024-04-04T10:00", "", 99},          // a number PATFILE does not hold
      {"fila.png", "2024-04-05T10:00", "S", 7},
      {"sem.jpg", "2025-01-01T08:00", "S2", 1},
      {"j.jpeg", "2025-01-02T08:00", "S2", 7},          // a last line without a line end
  };
  ASSERT_EQ(ind->imgs.size(), std::size(imgs));
  for (size_t k = 0; k < std::size(imgs); ++k) {
    SCOPED_TRACE(k);
    const soproImg& x = ind->imgs[k];
    EXPECT_EQ(x.Arquivo, imgs[k].arquivo);
    EXPECT_EQ(x.Quando, imgs[k].quando);
    EXPECT_EQ(x.Sensor, imgs[k].sensor);
    EXPECT_EQ(x.Pac, imgs[k].pac);
    EXPECT_EQ(x.Chave, soproChave(x.caminho));
    EXPECT_EQ(ind->porChave.at(x.Chave), k);
  }
}

TEST_F(Sopro, OndeEstaCadaArquivo) {
  auto ind = indice();
  ASSERT_TRUE(ind);
  const std::string& r = sp->raiz;
  struct Caso {
    std::string quando, achado;
  } casos[] = {
      {"2024-03-15T09:42", r + "/2024/03/img.jpg"},  // the disk changed: the tail under the root
      {"2024-04-01T10:00", r + "/x/A/foto.png"},     // two of that name: the parent folder decides
      {"2024-04-02T10:00", ""},                      // two of that name, neither parent fits
      {"2024-04-03T10:00", ""},                      // "..": never outside the root
      {"2024-04-04T10:00", r + "/ok/bmp.bmp"},
      {"2024-04-05T10:00", ""},                      // a FIFO is no file to serve
      {"2025-01-01T08:00", ""},
      {"2025-01-02T08:00", r + "/2025/j.jpeg"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.quando);
    auto it = std::find_if(ind->imgs.begin(), ind->imgs.end(), [&](const soproImg& i) { return i.Quando == c.quando; });
    ASSERT_NE(it, ind->imgs.end());
    EXPECT_EQ(soproArquivo(*ind, *it), c.achado);
  }
  // an absolute stored path that names a file is taken as it is
  soproImg fora;
  fora.caminho = " " + r + "/y/B/foto.png ";
  EXPECT_EQ(soproArquivo(*ind, fora), r + "/y/B/foto.png");
  EXPECT_EQ(ind->percursos, 1);
}

TEST_F(Sopro, IndiceReusadoPor20Segundos) {
  auto a = indice();
  agora += 19s;
  EXPECT_EQ(indice(), a);
  agora += 2s;
  auto b = indice();
  EXPECT_NE(b, a);
  soproFrescar();  // built just now: kept
  EXPECT_EQ(indice(), b);
  agora += 3s;
  soproFrescar();
  EXPECT_NE(indice(), b);

  // a list that cannot be read is the call's error; the old index is not handed out
  agora += 30s;
  ASSERT_EQ(::truncate((sp->raiz + "/PATFILE.IDX").c_str(), 536870913), 0);
  auto c = soproIndexar();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().msg, "o arquivo do programa do sensor passa de 512 MB: o Tavik não o lê");

  fs::remove(sp->raiz + "/PATFILE.IDX");
  auto d = soproIndexar();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().msg, "não encontrei a pasta de imagens do SOPRO Imaging neste computador");
}

TEST_F(Sopro, EsperaPeloArquivoDeUmaImagemRecente) {
  auto ind = indice();
  ASSERT_TRUE(ind);
  const soproImg& img = imagem(*ind, "sem.jpg");  // 2025-01-01T08:00
  struct Caso {
    int minutos;
    int aparece;  // on the n-th sleep the file is written; 0: never
    int sonos;
    bool achado;
  } casos[] = {
      {2, 3, 3, true},     // 1.5 s after the first search
      {2, 0, 8, false},    // 8 more searches, then no more
      {15, 1, 0, false},   // too old to wait for
      {-1, 0, 8, false},   // a time a little ahead of the clock still counts as recent
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.minutos);
    fs::remove(sp->raiz + "/2025/sem.jpg");
    agora = local(2025, 1, 1, 8, 0) + std::chrono::minutes(c.minutos);
    int sonos = 0;
    std::string achado = soproArquivoEsperando(*ind, img, [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d, 500ms);
      if (++sonos == c.aparece) apoio::gravarBytes(sp->raiz + "/2025/sem.jpg", apoio::jpegBytes());
    });
    EXPECT_EQ(sonos, c.sonos);
    EXPECT_EQ(achado, c.achado ? sp->raiz + "/2025/sem.jpg" : "");
  }
}

TEST_F(Sopro, UmSoPercursoParaPedidosJuntos) {
  auto ind = indice();
  ASSERT_TRUE(ind);
  const soproImg& img = imagem(*ind, "foto.png");
  std::vector<std::string> achados(16);
  {
    std::vector<std::jthread> ts;
    for (size_t k = 0; k < achados.size(); ++k) ts.emplace_back([&, k] { achados[k] = soproArquivo(*ind, img); });
  }
  EXPECT_EQ(ind->percursos, 1);
  for (const auto& a : achados) EXPECT_EQ(a, sp->raiz + "/x/A/foto.png");
}

TEST_F(Sopro, CandidatasNaOrdem) {
  // the registry's folder on drive D and the usual one on drive C, through the drive map
  using enum plataforma::TipoUnidade;
  apoio::Unidades unidades(vars, pai, {{'C', fixa}, {'D', fixa}});
  const fs::path c = unidades.pasta('C'), d = unidades.pasta('D');
  fs::create_directories(d / "Dados/Images SOPRO-Imaging");
  fs::create_directories(c / "Users/Public/Documents/Images SOPRO-Imaging");
  json reg = {{"HKEY_CURRENT_USER",
               {{"subchaves",
                 {{{"nome", "Software"},
                   {"subchaves",
                    {{{"nome", "Sopro - ActeonGroup"},
                      {"subchaves", {{{"nome", "SOPRO-Imaging Setup"}, {"valores", {{"PUBLIC_DOC", " D:\\Dados "}}}}}}}}}}}}}}};
  apoio::RegistroTeste registro(vars, pai + "/reg.json");
  registro.gravar(reg);
  vars.definir("PUBLIC", "C:\\Users\\Public");
  vars.definir("TAVIK_SOPRO", pai + "/nada");
  ASSERT_TRUE(gravarJSON(pai + "/conta/sopro.json", json{{"pasta", "  /sem/patfile  "}}));
  EXPECT_EQ(soproCandidatas(), (std::vector<std::string>{"/sem/patfile", pai + "/nada", "D:\\Dados",
                                                         "D:\\Dados\\Images SOPRO-Imaging",
                                                         "C:\\Users\\Public\\Documents\\Images SOPRO-Imaging",
                                                         "C:\\Users\\Public\\Documents\\Images SOPRO-Imaging"}));
  EXPECT_EQ(soproRaiz(), "");
  apoio::gravarBytes(textoDoCaminho(c / "Users/Public/Documents/Images SOPRO-Imaging/PATFILE.IDX"), apoio::listaPacientes());
  EXPECT_EQ(soproRaiz(), "C:\\Users\\Public\\Documents\\Images SOPRO-Imaging");
  fs::create_directories(d / "Dados/Images SOPRO-Imaging/PATFILE.IDX");  // a folder does not count
  EXPECT_EQ(soproRaiz(), "C:\\Users\\Public\\Documents\\Images SOPRO-Imaging");
  apoio::gravarBytes(textoDoCaminho(d / "Dados/PATFILE.IDX"), apoio::listaPacientes());
  EXPECT_EQ(soproRaiz(), "D:\\Dados");
}

class SoproIni : public Sopro {
 protected:
  std::string ini() const { return pai + "/local/SOPRO-Imaging/SOPRO Imaging.INI"; }
  // The file is there with exactly those bytes.
  void igual(const std::string& arquivo, const std::string& bytes) {
    auto lido = lerArquivo(arquivo);
    ASSERT_TRUE(lido) << arquivo;
    EXPECT_EQ(*lido, bytes);
  }
};

TEST_F(SoproIni, LigarReescreveSoALinha) {
  struct Caso {
    std::string antes, depois;
  } casos[] = {
      {"[Geral]\r\nLang=pt\r\n[cmdline]\r\nMethode=1\r\nOutro=2\r\n", "[Geral]\r\nLang=pt\r\n[cmdline]\r\nMethode=3\r\nOutro=2\r\n"},
      {"[Geral]\nLang=pt\n", "[Geral]\nLang=pt\n[CMDLINE]\nMethode=3\n"},
      {"[Geral]\nLang=pt", "[Geral]\nLang=pt\n[CMDLINE]\nMethode=3\n"},
      {"", "[CMDLINE]\nMethode=3\n"},
      {"[Geral]\r\n[CmdLine]\r\nX=1\r\n", "[Geral]\r\n[CmdLine]\r\nMethode=3\r\nX=1\r\n"},
      {"[Geral]\n[CMDLINE]", "[Geral]\n[CMDLINE]\nMethode=3\n"},
      {"[CMDLINE]\n  methode = 0  \n[Outra]\nMethode=1\n", "[CMDLINE]\nMethode=3\n[Outra]\nMethode=1\n"},
      {"[Outra]\nMethode=1\n", "[Outra]\nMethode=1\n[CMDLINE]\nMethode=3\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.antes);
    fs::remove_all(pai + "/local");
    apoio::gravarBytes(ini(), c.antes);
    ASSERT_TRUE(soproLigar());
    igual(ini(), c.depois);
    igual(ini() + ".antes-do-tavik", c.antes);
    struct stat st{};
    ASSERT_EQ(::stat((ini() + ".antes-do-tavik").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(soproLigacao(), "ok");
  }
}

TEST_F(SoproIni, CopiaFeitaUmaVezSo) {
  std::string primeiro = "[CMDLINE]\r\nMethode=1\r\n";
  apoio::gravarBytes(ini(), primeiro);
  ASSERT_TRUE(soproLigar());
  apoio::gravarBytes(ini(), "[CMDLINE]\r\nMethode=2\r\n");
  ASSERT_TRUE(soproLigar());
  igual(ini() + ".antes-do-tavik", primeiro);
  igual(ini(), "[CMDLINE]\r\nMethode=3\r\n");
}

TEST_F(SoproIni, FalhaNaCopiaNaoMudaOIni) {
  std::string antes = "[CMDLINE]\nMethode=1\n";
  apoio::gravarBytes(ini(), antes);
  vars.definir("TAVIK_TESTE_FALHA", "soproCopiaIni:erro");
  EXPECT_FALSE(soproLigar());
  igual(ini(), antes);
  EXPECT_FALSE(fs::exists(ini() + ".antes-do-tavik"));
  EXPECT_EQ(soproLigacao(), "desligada");
}

TEST_F(SoproIni, LigacaoEValor) {
  struct Caso {
    std::string texto, ligacao;
  } casos[] = {
      {"[CMDLINE]\r\nMethode = 3 \r\n", "ok"},
      {"[ cmdline ]\nMethode=3\n", "desligada"},
      {"[CMDLINE]\n=3\nMethode=1\n", "desligada"},
      {"[CMDLINE]\nOutro=3\n", "desligada"},
      {"Methode=3\n", "desligada"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    apoio::gravarBytes(ini(), c.texto);
    EXPECT_EQ(soproLigacao(), c.ligacao);
  }
  auto v = soproIniValor("[a]\nx=1\n[CMDLINE]\r\n Methode = 3 \r\nz=2", "cmdline", "METHODE");
  EXPECT_EQ(v.valor, "3");
  EXPECT_EQ(v.inicio, 19);
  EXPECT_EQ(v.fim, 34);
  EXPECT_EQ(soproIniValor("[CMDLINE]\nz=2", "CMDLINE", "Methode").inicio, -1);

  fs::remove(ini());
  EXPECT_EQ(soproLigacao(), "");
  auto e = soproLigar();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().msg,
            "não achei a configuração do SOPRO neste usuário do Windows: abra o SOPRO uma vez e feche, e tente de novo");
  EXPECT_FALSE(fs::exists(ini()));
}

}  // namespace
