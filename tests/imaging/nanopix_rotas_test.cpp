// "/nanopix/" against the real program: its data folder given by TAVIK_NANOPIX, made here with
// the sqlite3 and zstd tools; dcmdump reads the DICOM it sends. Nothing in NanoPix's folder may
// change while the suite runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json.hpp"
#include "imaging/iosb.hpp"
#include "imaging/nanopix_imagem.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/imaging/apoio_nanopix.hpp"

namespace fs = std::filesystem;

namespace {

// One program and one data folder serve the whole suite: SetUpTestSuite builds the tables and
// files, takes a snapshot and starts the program, and each test then only sends requests. A test
// that leaves something behind, such as a saved folder choice, changes what later tests see.
class NanoPixRotas : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pai = new std::string(apoio::pastaTemporaria("np-rotas"));
    // The true selects the write-ahead log, so the program reads rows from a database in that
    // mode.
    np = new apoio::PastaNanoPix(*pai, true);
    fs::create_directories(*pai + "/fora");
    // The FIFO lies outside the data folder and is reached only through the absolute name in study
    // 9. A plain blocking open for reading would hang on it, since nothing ever writes to it.
    fifo = new std::string(*pai + "/fora/fila.png");
    ::mkfifo(fifo->c_str(), 0600);
    // Ten studies give seven images: 1 and 2 share U1 and count once, 4 belongs to a patient with
    // a blank name and is left out, and 7 names a file that does not exist. The second patient has
    // no pk, and several of its fields are malformed on purpose.
    np->sql(
        "INSERT INTO Patient VALUES ('P1', '1', 'Ana', 'Silva', 'f', '1985-07-14', '529.982.247-25', '(11) 9999-0000', "
        "'ana@x.com.br', '01310100', 'Rua A, 1');"
        "INSERT INTO Patient VALUES ('', '123', 'Bia', '', 'x', '14/7/1985', '111.111.111-11', '', 'sem arroba', '123', '');"
        "INSERT INTO Patient VALUES ('P3', '3', '', '  ', '', '', '', '', '', '', '');"
        "INSERT INTO Patient VALUES ('P4', '4', 'Caio', 'Souza', '', '', '', '', '', '', '');"
        "INSERT INTO Study VALUES (1, '1', 'U1', 'IMG1', 'iosb', '2024-04-10 09:00:00', '', '11 12');"
        "INSERT INTO Study VALUES (2, '1', 'U1', 'IMG1', 'iosb', '2024-04-12 09:00:00', '', '');"
        "INSERT INTO Study VALUES (3, '123', '', 'RX2', '', '', '2024-03-05 14:30:00', '11 12 13 14');"
        "INSERT INTO Study VALUES (4, '3', 'U4', 'IMG1', 'iosb', '', '', '');"
        "INSERT INTO Study VALUES (5, '1', 'U5', '" + np->raiz + "/outros/anim.gif', '', '', '', '');"
        "INSERT INTO Study VALUES (6, '1', 'U6', 'x.dcm', '', '2024-05-02 08:00', '', '');"
        "INSERT INTO Study VALUES (7, '1', 'U7', 'nada', 'png', '', '', '');"
        "INSERT INTO Study VALUES (8, '123', 'U8', 'foto.png', '', '2024-05-03 10:00', '', '');"
        "INSERT INTO Study VALUES (9, '123', 'U9', '" + *fifo + "', '', '', '', '');"
        "INSERT INTO Study VALUES (10, '4', 'U10', 'ruim', 'iosb', '2024-05-04 10:00', '', '');");
    np->iosb("1/IMG1.iosb", {.campo3 = apoio::amostras(12)});
    // A decoy with the same base name as the .iosb; U1 must still lead to 1/IMG1.iosb.
    np->arquivo("outros/IMG1.png", apoio::pngPequeno());
    // RX2 is stored without an extension, so both this file and export/RX2.dcm match. This one
    // must win because it lies in the folder of patient 123.
    np->arquivo("123/RX2.png", apoio::pngPequeno());
    np->arquivo("export/RX2.dcm", std::string(200, 'd'));
    np->arquivo("outros/anim.gif", "GIF89a" + std::string(30, '\0'));
    // There is no DICOM marker in these 50 bytes, so only the .dcm ending can give the type.
    np->arquivo("x.dcm", std::string(50, 'x'));
    // The extra bytes after the PNG show whether the file is sent exactly as stored.
    np->arquivo("123/foto.png", apoio::pngPequeno() + "fim");
    // The compression is valid but the content is not, so the image is listed and fails only when
    // its file is requested.
    np->arquivo("4/ruim.iosb", apoio::comprimirZstd("não é um FlatBuffers"));
    // Taken after the last fixture is written and before the program starts, so any later
    // difference came from the tests or the program.
    antes = new std::map<std::string, std::pair<std::string, long long>>(np->retrato());
    t = new apoio::Tavik();
    ASSERT_TRUE(t->iniciar({{"TAVIK_NANOPIX", np->raiz}})) << t->log();
  }
  static void TearDownTestSuite() {
    // The program object goes before the comparison, so its shutdown is covered too; the folder
    // must still exist at that point.
    delete t;
    EXPECT_EQ(np->retrato(), *antes);
    fs::remove_all(*pai);
    delete antes;
    delete np;
    delete fifo;
    delete pai;
  }

  // Each call uses a new client and sends the running program's own secret. The body is used only
  // when post is true.
  static httplib::Result pedir(const std::string& caminho, const std::string& corpo = "", bool post = false) {
    httplib::Client c = apoio::cliente("127.0.0.1", t->porta);
    httplib::Headers h{{"X-Tavik", t->segredo()}};
    return post ? c.Post(caminho, h, corpo, "application/json") : c.Get(caminho, h);
  }
  // The result must hold a response, because it is dereferenced without a check.
  static json jsonDe(const httplib::Result& r) { return json::parse(r->body); }

  static inline std::string* pai;
  static inline std::string* fifo;
  static inline apoio::PastaNanoPix* np;
  static inline std::map<std::string, std::pair<std::string, long long>>* antes;
  static inline apoio::Tavik* t;
};

}  // namespace

TEST_F(NanoPixRotas, EstadoEIndice) {
  auto e = pedir("/nanopix/estado");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 200);
  // P3 is missing from the three patients, and the one image without a file is U7. The FIFO of U9
  // counts as an image here, although its file cannot be served.
  EXPECT_EQ(jsonDe(e), (json{{"escolhida", ""}, {"pasta", np->raiz}, {"pacientes", 3}, {"imagens", 7}, {"semArquivo", 1}}));

  auto r = pedir("/nanopix/imagens?todos=1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  json j = jsonDe(r);
  // The count of 3 is U1, U5 and U6: the repeated U1 adds nothing and U7 has no file.
  EXPECT_EQ(j["pacientes"]["P1"], (json{{"id", "P1"}, {"ficha", "1"}, {"nome", "Ana Silva"}, {"inv", "Silva Ana"},
                                        {"nasc", "1985-07-14"}, {"sexo", "Feminino"}, {"tel", "(11) 9999-0000"},
                                        {"email", "ana@x.com.br"}, {"cpf", "529.982.247-25"}, {"cep", "01310-100"},
                                        {"endereco", "Rua A, 1"}, {"n", 3}}));
  // Whole-object equality also proves absence: the unknown sex, the date 14/7/1985, the
  // repeated-digit CPF, the address without an at sign and the short postal code must all be left
  // out, not passed on.
  EXPECT_EQ(j["pacientes"]["f:123"], (json{{"id", "f:123"}, {"ficha", "123"}, {"nome", "Bia"}, {"n", 3}}));
  EXPECT_EQ(j["pacientes"]["P4"]["n"], 1);
  EXPECT_FALSE(j["pacientes"].contains("P3"));
  // by time as text, the table's order among equals; images without a time first
  std::vector<json> esperado = {
      {{"chave", npChave("U5")}, {"pac", "P1"}, {"quando", ""}, {"arquivo", "anim.gif"}},
      {{"chave", npChave("U9")}, {"pac", "f:123"}, {"quando", ""}, {"arquivo", "fila.png"}},
      {{"chave", npChave("pk3|RX2")}, {"pac", "f:123"}, {"quando", "2024-03-05T14:30"}, {"arquivo", "RX2.png"}},
      {{"chave", npChave("U1")}, {"pac", "P1"}, {"quando", "2024-04-10T09:00"}, {"dente", "11, 12"}, {"arquivo", "IMG1.dcm"}},
      {{"chave", npChave("U6")}, {"pac", "P1"}, {"quando", "2024-05-02T08:00"}, {"arquivo", "x.dcm"}},
      {{"chave", npChave("U8")}, {"pac", "f:123"}, {"quando", "2024-05-03T10:00"}, {"arquivo", "foto.png"}},
      {{"chave", npChave("U10")}, {"pac", "P4"}, {"quando", "2024-05-04T10:00"}, {"arquivo", "ruim.dcm"}},
  };
  // U1 keeps the time and teeth of study 1, not the later time of study 2. RX2 has an empty first
  // date and takes the second, cut to the minute, and its four teeth yield no "dente". An .iosb is
  // announced under the .dcm name it is sent as.
  EXPECT_EQ(j["imagens"], json(esperado));
}

TEST_F(NanoPixRotas, FiltrosDasImagens) {
  struct Caso {
    std::string consulta;
    std::vector<std::string> chaves;
    std::vector<std::string> pacientes;
  } casos[] = {
      {"desde=2024-05-01T00:00", {npChave("U5"), npChave("U9"), npChave("U6"), npChave("U8"), npChave("U10")}, {"P1", "P4", "f:123"}},
      {"pac=f:123", {npChave("U9"), npChave("pk3|RX2"), npChave("U8")}, {"f:123"}},
      {"pac=f:123&desde=2024-05-03T10:00", {npChave("U9"), npChave("U8")}, {"f:123"}},
      {"pac=ninguem&todos=1", {}, {"P1", "P4", "f:123"}},
      {"desde=9999", {npChave("U5"), npChave("U9")}, {"P1", "f:123"}},
  };
  for (const auto& c : casos) {
    auto r = pedir("/nanopix/imagens?" + c.consulta);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << c.consulta;
    json j = jsonDe(r);
    std::vector<std::string> chaves, pacs;
    for (const auto& i : j["imagens"]) chaves.push_back(i["chave"]);
    // Keys come out in byte order, so "P4" precedes "f:123" whatever the order of the images.
    for (const auto& [k, v] : j["pacientes"].items()) pacs.push_back(k);
    EXPECT_EQ(chaves, c.chaves) << c.consulta;
    EXPECT_EQ(pacs, c.pacientes) << c.consulta;
  }
}

TEST_F(NanoPixRotas, ArquivoDeCadaTipo) {
  // the .iosb as DICOM, equal to what the decoder makes of the file here
  auto r = pedir("/nanopix/arquivo?chave=" + npChave("U1"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/dicom");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "private, max-age=3600");
  auto z = std::make_shared<std::string>(apoio::lerTudo(np->raiz + "/1/IMG1.iosb"));
  size_t pos = 0;
  // The reader hands over at most n bytes from the buffer and advances pos; at the end it returns
  // 0.
  auto img = lerIosb([&](char* b, std::size_t n) -> Resultado<std::size_t> {
    size_t k = std::min(n, z->size() - pos);
    std::memcpy(b, z->data() + pos, k);
    pos += k;
    return k;
  });
  ASSERT_TRUE(img);
  // The header before the pixels varies in length, so the comparison is made from the end of the
  // body.
  EXPECT_TRUE(r->body.ends_with(img->Pixels));
  // Written outside the data folder, or the snapshot comparison at teardown would fail.
  std::string arq = *pai + "/fora/saida.dcm";
  apoio::gravarArquivo(arq, r->body);
  auto d = apoio::rodar({"dcmdump", "+L", arq});
  EXPECT_EQ(d.status, 0);
  // the patient, the day and the teeth (11 and 12: the upper right) the index knows
  for (const char* e : {"0.0185\\0.0185", "(0010,0020) LO [P1]", "(0008,0020) DA [20240410]",
                        "(0008,0030) TM [090000]", "(0020,0062) CS [R]", "[Maxilla]", "[Tooth 12]"})
    EXPECT_NE(d.texto.find(e), std::string::npos) << e << "\n" << d.texto;

  // A valid key is "np:" plus exactly 20 lowercase hex digits: one digit fewer, one more, or
  // capitals give 400, while a well-formed key that is not in the index gives 404. An empty corpo
  // means the body is not compared here.
  struct Caso {
    std::string chave;
    int status;
    std::string tipo;
    std::string corpo;
  } casos[] = {
      {npChave("pk3|RX2"), 200, "image/png", apoio::pngPequeno()},
      {npChave("U8"), 200, "image/png", apoio::pngPequeno() + "fim"},
      {npChave("U6"), 200, "application/dicom", std::string(50, 'x')},
      {npChave("U5"), 415, "text/plain", "o arquivo não é uma imagem\n"},
      // a FIFO named by a study: answered at once, never read
      {npChave("U9"), 404, "text/plain", "o arquivo desta radiografia não está mais na pasta do NanoPix\n"},
      {npChave("U10"), 415, "text/plain", ""},
      {npChave("U404"), 404, "text/plain", "404 page not found\n"},
      {"np:XYZ", 400, "text/plain", "chave inválida\n"},
      {npChave("U1").substr(0, 22), 400, "text/plain", "chave inválida\n"},
      {npChave("U1") + "0", 400, "text/plain", "chave inválida\n"},
      {"np:" + std::string(20, 'A'), 400, "text/plain", "chave inválida\n"},
  };
  for (const auto& c : casos) {
    auto a = pedir("/nanopix/arquivo?chave=" + c.chave);
    ASSERT_TRUE(a) << c.chave;
    EXPECT_EQ(a->status, c.status) << c.chave;
    EXPECT_TRUE(a->get_header_value("Content-Type").starts_with(c.tipo)) << a->get_header_value("Content-Type");
    if (!c.corpo.empty()) EXPECT_EQ(a->body, c.corpo) << c.chave;
    // The text in parentheses depends on the decoder's error, so only the fixed beginning is
    // compared.
    if (c.chave == npChave("U10"))
      EXPECT_TRUE(a->body.starts_with("não consegui ler esta radiografia do NanoPix (")) << a->body;
  }
}

TEST_F(NanoPixRotas, EscolherAPasta) {
  auto nao = pedir("/nanopix/pasta");
  ASSERT_TRUE(nao);
  EXPECT_EQ(nao->status, 405);
  EXPECT_EQ(nao->body, "use POST\n");
  // Malformed JSON, a value of the wrong type and a 9000-letter path share one reply; an existing
  // folder without a database gets its own message.
  struct Caso {
    std::string corpo;
    int status;
    json resposta;
  } casos[] = {
      {"{", 400, {{"erro", "pedido inválido"}}},
      {"{\"pasta\": 3}", 400, {{"erro", "pedido inválido"}}},
      {"{\"pasta\": \"" + std::string(9000, 'a') + "\"}", 400, {{"erro", "pedido inválido"}}},
      {"{\"pasta\": \"" + *pai + "/fora\"}", 400,
       {{"erro", "essa pasta não tem o banco do NanoPix (database\\NanoPix.db3); escolha a pasta de dados dos pacientes do "
                 "NanoPix (normalmente PatientData)"}}},
  };
  std::string cfg = t->base() + "/nanopix.json";
  for (const auto& c : casos) {
    auto r = pedir("/nanopix/pasta", c.corpo, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.corpo.substr(0, 40);
    EXPECT_EQ(jsonDe(r), c.resposta);
    // A refused request must not even create the settings file.
    EXPECT_FALSE(fs::exists(cfg));
  }
  // the database file itself leads to its data folder; empty goes back to finding it
  auto ok = pedir("/nanopix/pasta", json{{"pasta", " " + np->banco() + " "}}.dump(), true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(jsonDe(ok), (json{{"ok", true}}));
  // The surrounding blanks are gone, and what is stored is the data folder, not the database path
  // that was sent.
  EXPECT_EQ(json::parse(apoio::lerTudo(cfg)), (json{{"pasta", np->raiz}}));
  EXPECT_EQ(jsonDe(pedir("/nanopix/estado"))["escolhida"], np->raiz);
  // Blanks alone count as empty, so the choice is cleared and the file stays, holding an empty
  // path.
  auto vazio = pedir("/nanopix/pasta", "{\"pasta\": \"  \"}", true);
  EXPECT_EQ(vazio->status, 200);
  EXPECT_EQ(json::parse(apoio::lerTudo(cfg)), (json{{"pasta", ""}}));
  // The loop above expects no settings file, so the test leaves none behind.
  fs::remove(cfg);
}

// The failure is switched on through the environment at start, so this test needs a program of its
// own.
TEST(NanoPixRotasFalha, GravacaoQueFalhaNaoMudaAConfiguracao) {
  std::string pai = apoio::pastaTemporaria("np-rotas-falha");
  apoio::PastaNanoPix np(pai);
  apoio::Tavik t;
  fs::create_directories(pai + "/local/Tavik");
  t.local = pai + "/local";
  // The old settings exist before the start and differ from the folder posted below, so a write
  // that got through would show.
  apoio::gravarArquivo(t.base() + "/nanopix.json", "{\n  \"pasta\": \"\"\n}");
  ASSERT_TRUE(t.iniciar({{"TAVIK_NANOPIX", np.raiz}, {"TAVIK_TESTE_FALHA", "gravarCfgSensor:erro"}})) << t.log();
  httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
  auto r = c.Post("/nanopix/pasta", {{"X-Tavik", t.segredo()}}, json{{"pasta", np.raiz}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  std::string erro = json::parse(r->body)["erro"];
  EXPECT_TRUE(erro.starts_with("Não consegui guardar a pasta do programa do sensor neste computador (")) << erro;
  // Compared byte for byte: a rewrite with the same value but other spacing would also be noticed.
  EXPECT_EQ(apoio::lerTudo(t.base() + "/nanopix.json"), "{\n  \"pasta\": \"\"\n}");
  fs::remove_all(pai);
}
