// The NanoPix index in this process: file lookup, cell texts, and when an index is reused (the
// clock injected, the database's times set with utimensat).
#include "imaging/nanopix_imagem.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "imaging/nanopix.hpp"
#include "imaging/programas_externos.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/pasta_execucao.hpp"
#include "tests/imaging/apoio_nanopix.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Moves the file's modification time to a fixed moment plus n seconds.
void tocar(const std::string& arquivo, int n) {
  timespec t[2] = {{1700000000 + n, 0}, {1700000000 + n, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, arquivo.c_str(), t, 0), 0);
}

class NanoPixIndice : public ::testing::Test {
 protected:
  void SetUp() override {
    pai = apoio::pastaTemporaria("np-indice");
    fs::create_directories(pai + "/conta");
    gancho::pastaDados = [this] { return pai + "/conta"; };
    for (const char* v : {"TAVIK_REGISTRO", "TAVIK_UNIDADES", "ProgramFiles(x86)", "ProgramFiles", "ProgramW6432",
                          "APPDATA", "LOCALAPPDATA", "PROGRAMDATA", "PUBLIC", "USERPROFILE"})
      vars.tirar(v);
    agora = relogio::agoraSistema();
    relogio::definir([this] { return agora; });
    npDescartarIndice();
  }
  void TearDown() override {
    npDescartarIndice();
    relogio::definir({});
    gancho::pastaDados = nullptr;
    fs::remove_all(pai);
  }
  apoio::PastaNanoPix& pasta(bool wal) {
    np.emplace(pai, wal);
    vars.definir("TAVIK_NANOPIX", np->raiz);
    np->sql("INSERT INTO Patient(pk, id, first_name, last_name) VALUES ('P1', '1', 'Ana', 'Silva');"
            "INSERT INTO Study VALUES (1, '1', 'U1', 'IMG1', 'png', '2024-04-10 09:00:00', '', '11');");
    np->arquivo("1/IMG1.png", apoio::pngPequeno());
    return *np;
  }
  sqlAmbiente semEspera() {
    sqlAmbiente a;
    a.dormir = [](std::chrono::milliseconds) {};
    return a;
  }

  std::string pai;
  std::optional<apoio::PastaNanoPix> np;
  relogio::Instante agora;
  apoio::Variaveis vars;
};

}  // namespace

TEST_F(NanoPixIndice, ReusoPelaIdadeEPelaMarca) {
  for (bool wal : {false, true}) {
    SCOPED_TRACE(wal ? "wal" : "diário");
    npDescartarIndice();
    auto& p = pasta(wal);
    std::string gravado = wal ? p.banco() + "-wal" : p.banco();
    tocar(gravado, 0);
    auto a = npIndexar(semEspera());
    ASSERT_TRUE(a) << a.error().msg;
    ASSERT_EQ((*a)->imgs.size(), 1u);
    EXPECT_EQ((*a)->raiz, p.raiz);

    // NanoPix writes: within 20 s the same index all the same
    p.sql("INSERT INTO Study VALUES (2, '1', 'U2', 'IMG1', 'png', '2024-04-11 09:00:00', '', '');");
    tocar(gravado, 1);
    agora += 5s;
    auto b = npIndexar(semEspera());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->get(), a->get());

    // past 20 s with a new mark: a new index that sees the write
    agora += 20s;
    auto c = npIndexar(semEspera());
    ASSERT_TRUE(c);
    EXPECT_NE(c->get(), a->get());
    EXPECT_EQ((*c)->imgs.size(), 2u);

    // nothing written: kept up to 30 minutes
    agora += 29min;
    auto d = npIndexar(semEspera());
    EXPECT_EQ(d->get(), c->get());
    agora += 2min;
    auto e = npIndexar(semEspera());
    EXPECT_NE(e->get(), c->get());
    fs::remove_all(p.raiz);
  }
}

TEST_F(NanoPixIndice, ArquivoFaltandoRefazEmCincoMinutos) {
  auto& p = pasta(false);
  // a later row of the same image does not stand in for the first, whose file is missing
  p.sql("INSERT INTO Study VALUES (2, '1', 'U2', 'AINDA', 'png', '', '', '');"
        "INSERT INTO Study VALUES (3, '1', 'U2', 'IMG1', 'png', '', '', '');");
  auto a = npIndexar(semEspera());
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)->semArq, 1);
  EXPECT_FALSE((*a)->porChave.contains(npChave("U2")));
  p.arquivo("1/AINDA.png", apoio::pngPequeno());
  agora += 4min;
  EXPECT_EQ(npIndexar(semEspera())->get(), a->get());
  agora += 1min;
  auto b = npIndexar(semEspera());
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->semArq, 0);
  ASSERT_EQ((*b)->imgs.size(), 2u);
  EXPECT_EQ((*b)->imgs.at((*b)->porChave.at(npChave("U2"))).Arquivo, "AINDA.png");
}

TEST_F(NanoPixIndice, BancoOcupadoDevolveOIndiceAnterior) {
  auto& p = pasta(false);
  auto a = npIndexar(semEspera());
  ASSERT_TRUE(a);
  // NanoPix writes, and is in the middle of its next write: a hot journal
  p.sql("INSERT INTO Study VALUES (9, '1', 'U9', 'IMG1', 'png', '', '', '');");
  apoio::gravarArquivo(p.banco() + "-journal",
                       std::string(reinterpret_cast<const char*>(externos::magicDiario.data()), 8) + std::string(504, '\0'));
  agora += 25s;
  auto b = npIndexar(semEspera());
  ASSERT_TRUE(b) << b.error().msg;
  EXPECT_EQ(b->get(), a->get());
  // without an earlier index the same state is an error with the reader's message
  npDescartarIndice();
  auto c = npIndexar(semEspera());
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().msg.starts_with("não consegui ler o banco do NanoPix: ")) << c.error().msg;
}

TEST_F(NanoPixIndice, SemPastaOuSemTabela) {
  auto r = npIndexar(semEspera());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "não encontrei a pasta de dados do NanoPix neste computador");
  auto& p = pasta(false);
  p.sql("DROP TABLE Study; CREATE TABLE pad(x); INSERT INTO pad VALUES (zeroblob(600));");
  auto s = npIndexar(semEspera());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().msg.starts_with("banco do NanoPix: ")) << s.error().msg;
}

TEST(NanoPixPartes, TextoDentesChaveTipo) {
  EXPECT_EQ(npTexto(sqlVistaDe(sqlValor{std::int64_t(-42)})), "-42");
  EXPECT_EQ(npTexto(sqlVistaDe(sqlValor{0.1})), "0.1");
  EXPECT_EQ(npTexto(sqlVistaDe(sqlValor{1e21})), "1000000000000000000000");
  EXPECT_EQ(npTexto(sqlVistaDe(sqlValor{std::string("  a \t\n b  ")})), "a b");
  EXPECT_EQ(npTexto(sqlVistaDe(sqlValor{sqlBlob{"x  y"}})), "x y");
  EXPECT_EQ(npTexto(sqlVistaDe(sqlValor{})), "");

  struct Caso {
    const char* texto;
    const char* dentes;
  } casos[] = {{"11 12", "11, 12"}, {"11,12,11", "11, 12"}, {"11 12 13 14", ""}, {"19", ""},
               {"dentes 55/85 e 86", "55, 85"}, {"", ""}, {"111", ""}, {"48;21", "48, 21"}};
  for (const auto& c : casos) EXPECT_EQ(npDentes(c.texto), c.dentes) << c.texto;

  // SHA-1 of "nanopix|U1", its first 10 bytes, as sha1sum computes it
  auto s = apoio::rodar({"python3", "-c", "import hashlib;print(hashlib.sha1(b'nanopix|U1').hexdigest()[:20])"});
  ASSERT_EQ(s.status, 0);
  EXPECT_EQ(npChave("U1"), "np:" + s.texto.substr(0, 20));

  std::string dicm(132, '\0');
  dicm.replace(128, 4, "DICM");
  struct Tipo {
    std::string cabeca;
    const char* caminho;
    const char* tipo;
  } tipos[] = {{apoio::pngPequeno(), "a", "image/png"}, {"\xFF\xD8\xFF", "a", "image/jpeg"},
               {"BMxx", "a", "image/bmp"}, {dicm, "a", "application/dicom"},
               {std::string("II*\0", 4), "a", "image/tiff"}, {std::string("MM\0*", 4), "a", "image/tiff"},
               {"GIF89a", "x.gif", ""}, {"GIF89a", "x.DCM", "application/dicom"}, {"", "x.dicom", "application/dicom"},
               {"\x89PNG", "a", ""}};
  for (const auto& t : tipos) EXPECT_EQ(npTipoArquivo(t.cabeca, t.caminho), t.tipo) << t.caminho;

  EXPECT_EQ(npExtDoTipo(" .JPEG. "), ".jpg");
  EXPECT_EQ(npExtDoTipo("tiff"), ".tif");
  EXPECT_EQ(npExtDoTipo("DICOM"), ".dcm");
  EXPECT_EQ(npExtDoTipo("iosb"), ".iosb");
  EXPECT_EQ(npExtDoTipo("gif"), "");
  EXPECT_EQ(npExtDoTipo(""), "");
}

TEST(NanoPixPartes, ListarEAchar) {
  std::string pai = apoio::pastaTemporaria("np-listar");
  // below a "Temp" folder, as a Windows user's temporary folder is: only names below the root count
  std::string r = pai + "/Temp/PatientData";
  for (const char* rel : {"7/IMG1.iosb", "outros/IMG1.png", "123/RX2.png", "export/RX2.dcm", "database/Z.png",
                          "Thumbs/FOTO.png", "b/FOTO.jpg", "a/b/c/d/e/f/FUNDO.png", "a/b/c/d/e/f/g/LONGE.png",
                          "x/SEMEXT", "x/anim.gif", "b/Radiografia-Longa-0001.iosb", "a/RADIOGRAFIA-LONGA-0001.iosb"})
    apoio::gravarArquivo(r + "/" + rel, "x");
  auto l = npListar(r);
  EXPECT_EQ(l.primeiro(l.porNome, "z.png"), npLista::fim);      // the database folder is not walked
  EXPECT_NE(l.primeiro(l.porNome, "fundo.png"), npLista::fim);   // six levels down
  EXPECT_EQ(l.primeiro(l.porNome, "longe.png"), npLista::fim);  // seven
  EXPECT_NE(l.primeiro(l.porNome, "semext"), npLista::fim);
  EXPECT_EQ(l.primeiro(l.porBase, "semext"), npLista::fim);
  EXPECT_EQ(l.primeiro(l.porNome, "anim.gif"), npLista::fim);

  // by name first: the .png elsewhere is no candidate once IMG1.iosb is found
  EXPECT_EQ(apoio::nativo(npAchar(l, "IMG1", "iosb", {"9", "P9"})), apoio::nativo(r + "/7/IMG1.iosb"));
  // by base: the patient's own folder wins over a better extension elsewhere
  EXPECT_EQ(apoio::nativo(npAchar(l, "RX2", "", {"123", "f:123"})), apoio::nativo(r + "/123/RX2.png"));
  EXPECT_EQ(apoio::nativo(npAchar(l, "RX2", "", {"9", ""})), apoio::nativo(r + "/export/RX2.dcm"));
  // a thumbnail loses to a worse extension
  EXPECT_EQ(apoio::nativo(npAchar(l, "C:\\old\\FOTO.bmp", "", {})), apoio::nativo(r + "/b/FOTO.jpg"));
  // among equals the walk's order decides, unless one lies in the patient's folder
  EXPECT_EQ(apoio::nativo(npAchar(l, "radiografia-longa-0001", "iosb", {})),
            apoio::nativo(r + "/a/RADIOGRAFIA-LONGA-0001.iosb"));
  EXPECT_EQ(apoio::nativo(npAchar(l, "RADIOGRAFIA-LONGA-0001.IOSB", "", {"", "B"})),
            apoio::nativo(r + "/b/Radiografia-Longa-0001.iosb"));
  EXPECT_EQ(apoio::nativo(npAchar(l, r + "/x/anim.gif", "", {})),
            apoio::nativo(r + "/x/anim.gif"));  // an absolute name as it is
  EXPECT_EQ(npAchar(l, r + "/x", "", {}), "");                          // a folder is no file
  EXPECT_EQ(npAchar(l, "  ", "png", {}), "");
  EXPECT_EQ(npAchar(l, "nada", "png", {}), "");
  fs::remove_all(pai);
}
