// "/alliage/" against the real program: Intraoral Sensor's folder given by TAVIK_ALLIAGE; the
// identities checked against python3's hashlib. Nothing in that folder may change while the
// suite runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include "base/json.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/hora_arquivo.hpp"
#include "tests/imaging/apoio_alliage.hpp"

namespace fs = std::filesystem;

namespace {

// The first n bytes of SHA-1 of the text as hexadecimal, as python3 computes them.
std::string sha1Python(const std::string& texto, int n) {
  // The text travels as an argument instead of being pasted into the Python source, so quotes,
  // bars and accents need no escaping. The slice counts hexadecimal digits, two per byte: n = 8
  // gives 16 digits.
  auto s = apoio::rodar({apoio::python3(), "-c",
                         "import hashlib,sys;print(hashlib.sha1(sys.argv[1].encode()).hexdigest()[:int(sys.argv[2])])",
                         texto, std::to_string(2 * n)});
  EXPECT_EQ(s.status, 0);
  // Cuts off the newline that print adds, which would otherwise end up inside the expected keys.
  return s.texto.substr(0, size_t(2 * n));
}

// Flattens a folder into one string: path, size and modification time of each entry, plus the
// bytes of regular files. Directories count too, so a file created and deleted again still shows
// through its folder's time. Entries are not sorted, so comparing two of these relies on an
// unchanged folder being walked in the same order.
std::string retrato(const std::string& raiz) {
  std::string r;
  for (auto& e : fs::recursive_directory_iterator(caminhoFs(raiz))) {
    std::string nome = textoDoCaminho(e.path());
    r += nome + " " + std::to_string(e.is_regular_file() ? e.file_size() : 0) + " " +
         std::to_string(apoio::modificadoNsDe(nome)) + "\n";
    if (e.is_regular_file()) r += apoio::lerTudo(nome);
  }
  return r;
}

// One data folder and one running program serve the whole suite. A test that stores a setting in
// the program must therefore undo it before it ends.
class AlliageRotas : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pai = new std::string(apoio::pastaTemporaria("alliage-rotas"));
    al = new apoio::PastaAlliage(*pai);
    // Taken once the folder is built and before the program starts, so that anything the program
    // touches from its start onwards counts as a change.
    antes = new std::string(retrato(al->programa));
    t = new apoio::Tavik();
    ASSERT_TRUE(t->iniciar({{"TAVIK_ALLIAGE", al->raiz}, {"TZ", "America/Sao_Paulo"}})) << t->log();
  }
  static void TearDownTestSuite() {
    // The program object goes first, so the folder is compared after it is gone; the comparison
    // still needs `al` and `antes`, which are deleted last.
    delete t;
    EXPECT_EQ(retrato(al->programa), *antes);
    fs::remove_all(*pai);
    delete antes;
    delete al;
    delete pai;
  }
  // Sends the program's secret with each request. The result is empty when no response came, which
  // is why tests assert it before reading from it. `corpo` is used only when `post` is true.
  static httplib::Result pedir(const std::string& caminho, const std::string& corpo = "", bool post = false) {
    httplib::Client c = apoio::cliente("127.0.0.1", t->porta);
    httplib::Headers h{{"X-Tavik", t->segredo()}};
    return post ? c.Post(caminho, h, corpo, "application/json") : c.Get(caminho, h);
  }
  static json jsonDe(const httplib::Result& r) { return json::parse(r->body); }

  static inline std::string* pai;
  static inline apoio::PastaAlliage* al;
  static inline std::string* antes;
  static inline apoio::Tavik* t;
};

}  // namespace

TEST_F(AlliageRotas, EstadoPacientesEImagens) {
  auto e = pedir("/alliage/estado");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 200);
  // Five patients: the hidden folder, "solta" and the loose file in the root are not counted. Four
  // images: the 63-byte PNG, the odontogram and the .txt are left out.
  EXPECT_EQ(jsonDe(e), (json{{"escolhida", ""}, {"pasta", al->raiz}, {"pacientes", 5}, {"imagens", 4}, {"semArquivo", 0}}));

  auto r = pedir("/alliage/imagens?todos=1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  json j = jsonDe(r);
  // Identities hash the folder and file names in lower case: 8 bytes of SHA-1 for a patient, 10
  // for an image, the latter after "al:".
  std::string fulano = sha1Python("alliage-pac|123 - fulano de tal", 8), ze = sha1Python("alliage-pac|zé", 8),
              maria = sha1Python("alliage-pac|maria", 8);
  // With no registration file, the folder name itself is split into record number and name.
  EXPECT_EQ(j["pacientes"][fulano], (json{{"id", fulano}, {"ficha", "123"}, {"nome", "Fulano de Tal"}, {"n", 2}}));
  // Sex code 0 comes out as Masculino, the address written over two lines is joined with one
  // space, and the unknown field "xxxx" is not sent.
  EXPECT_EQ(j["pacientes"][ze], (json{{"id", ze}, {"nome", "Fulano Beltrano"}, {"inv", "Beltrano Fulano"},
                                      {"nasc", "1980-02-10"}, {"sexo", "Masculino"}, {"tel", "(11) 99999-0000"},
                                      {"email", "fu@x.com.br"}, {"cpf", "529.982.247-25"},
                                      {"endereco", "Rua da Estação, 12"}, {"n", 1}}));
  // Only a surname is registered, so there is no inverted name. The malformed e-mail and the CPF
  // of repeated digits are left out.
  EXPECT_EQ(j["pacientes"][maria], (json{{"id", maria}, {"nome", "Beltrano"}, {"sexo", "Feminino"}, {"n", 1}}));
  EXPECT_EQ(j["pacientes"][sha1Python("alliage-pac|grande", 8)]["nome"], "Grande");  // 65,537 bytes: not read
  EXPECT_EQ(j["pacientes"][sha1Python("alliage-pac|limite", 8)]["nome"], "No Limite");  // 65,536 bytes: read
  // The array comparison also fixes the order. The first image takes the file's 10:05 over the
  // 10:00 in its name; the .bmp names 31 February, so its file time is used.
  EXPECT_EQ(j["imagens"],
            (json{{{"chave", "al:" + sha1Python("alliage|123 - fulano de tal|a_1_1_2024__10_00_00.png", 10)},
                   {"pac", fulano}, {"quando", "2024-01-01T10:05"}, {"dente", "11, 12, 13"},
                   {"arquivo", "a_1_1_2024__10_00_00.png"}},
                  {{"chave", "al:" + sha1Python("alliage|123 - fulano de tal|b.png", 10)}, {"pac", fulano},
                   {"quando", "2024-02-01T08:00"}, {"arquivo", "b.png"}},  // four teeth: none sent
                  {{"chave", "al:" + sha1Python("alliage|zé|c.jpg", 10)}, {"pac", ze}, {"quando", "2024-03-01T09:00"},
                   {"arquivo", "c.jpg"}},
                  {{"chave", "al:" + sha1Python("alliage|maria|raio_31_2_2024__10_00_00.bmp", 10)}, {"pac", maria},
                   {"quando", "2024-03-06T09:00"}, {"arquivo", "raio_31_2_2024__10_00_00.bmp"}}}));

  // The date drops the January image and leaves b.png.
  auto f = jsonDe(pedir("/alliage/imagens?pac=" + fulano + "&desde=2024-01-15T00:00"));
  EXPECT_EQ(f["imagens"].size(), 1u);
  EXPECT_EQ(f["pacientes"].size(), 1u);
  // An id that matches nobody still yields an empty object and an empty array, not null.
  EXPECT_EQ(pedir("/alliage/imagens?pac=x")->body, "{\"pacientes\":{},\"imagens\":[]}\n");
}

TEST_F(AlliageRotas, Arquivo) {
  std::string f = al->raiz + "/123 - Fulano de Tal/";
  std::string b = "al:" + sha1Python("alliage|123 - fulano de tal|b.png", 10);
  // A well-formed key that is not in the index, such as that of the 63-byte PNG, gives 404. A
  // capital prefix, capital digits or a missing prefix gives 400.
  struct Caso {
    std::string chave;
    int status;
    std::string tipo, corpo;
  } casos[] = {
      {b, 200, "image/png", apoio::lerTudo(f + "b.png")},
      {"al:" + sha1Python("alliage|zé|c.jpg", 10), 200, "image/jpeg", apoio::lerTudo(al->raiz + "/Zé/c.jpg")},
      {"al:" + sha1Python("alliage|maria|raio_31_2_2024__10_00_00.bmp", 10), 200, "image/bmp",
       apoio::lerTudo(al->raiz + "/Maria/raio_31_2_2024__10_00_00.bmp")},
      {"al:" + sha1Python("alliage|123 - fulano de tal|pequeno.png", 10), 404, "text/plain", "404 page not found\n"},
      {"AL:" + b.substr(3), 400, "text/plain", "chave inválida\n"},
      {"al:" + std::string(20, 'A'), 400, "text/plain", "chave inválida\n"},
      {b.substr(3), 400, "text/plain", "chave inválida\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.chave);
    auto a = pedir("/alliage/arquivo?chave=" + c.chave);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    EXPECT_TRUE(a->get_header_value("Content-Type").starts_with(c.tipo)) << a->get_header_value("Content-Type");
    // Compared inside EXPECT_TRUE so that a failure does not print whole images.
    EXPECT_TRUE(a->body == c.corpo);
    if (c.status == 200) {
      EXPECT_EQ(a->get_header_value("Cache-Control"), "private, max-age=3600");
    }
  }
}

TEST_F(AlliageRotas, EscolherAPasta) {
  auto nao = pedir("/alliage/pasta");
  ASSERT_TRUE(nao);
  EXPECT_EQ(nao->status, 405);
  EXPECT_EQ(nao->body, "use POST\n");
  std::string cfg = t->base() + "/alliage.json";
  // The parent of the program's folder is refused: the search does not descend that far.
  auto ruim = pedir("/alliage/pasta", json{{"pasta", *pai}}.dump(), true);
  EXPECT_EQ(ruim->status, 400);
  EXPECT_TRUE(std::string(jsonDe(ruim)["erro"]).starts_with("essa pasta não é a base de dados do programa do sensor;"));
  EXPECT_EQ(pedir("/alliage/pasta", "{", true)->status, 400);
  // Neither refused request may leave a stored choice behind.
  EXPECT_FALSE(fs::exists(cfg));
  // a patient folder, or its auxdata, chosen: the folder above it is stored
  for (std::string escolhida : {al->raiz + "/Zé", al->raiz + "/Maria/auxdata", al->programa}) {
    auto ok = pedir("/alliage/pasta", json{{"pasta", escolhida}}.dump(), true);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << escolhida;
    EXPECT_EQ(json::parse(apoio::lerTudo(cfg)), (json{{"pasta", al->raiz}}));
  }
  EXPECT_EQ(jsonDe(pedir("/alliage/estado"))["escolhida"], al->raiz);
  // A blank path is accepted and clears the choice, stored as an empty string.
  EXPECT_EQ(pedir("/alliage/pasta", "{\"pasta\": \" \"}", true)->status, 200);
  EXPECT_EQ(json::parse(apoio::lerTudo(cfg)), (json{{"pasta", ""}}));
  fs::remove(cfg);
}
