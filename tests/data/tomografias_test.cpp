// The exam file store: its naming rules, and its routes in the real program.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <fmt/format.h>
#include <sys/stat.h>

#include <set>

#include "data/pasta_conta.hpp"
#include "data/tomografias.hpp"
#include "base/relogio.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Each row pairs a name as sent with the name kept: the part after the last slash or backslash,
// minus control characters, forbidden characters and outer spaces, or "arquivo" when nothing is
// left. An extension the store does not take as it is gets ".dcm" added. That also turns "x.tmp"
// into "x.tmp.dcm", since nomeArqValido refuses a name ending in ".tmp".
TEST(TomografiasNomes, NomeDoEnvio) {
  std::string euros;
  for (int i = 0; i < 50; ++i) euros += "€";
  std::string esperado;
  // A "€" takes 3 bytes in UTF-8, so 38 of them plus "x.png" make 114 + 5 = 119 bytes. A 39th
  // would make 122, over the limit of 120.
  for (int i = 0; i < 38; ++i) esperado += "€";
  // The row with a NUL gives its length, 8, because a string built from the bare literal would end
  // at the NUL. In the 300-letter row the 4 bytes of ".png" count toward the 120, which leaves
  // room for 116 letters.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"a/b\\c.png", "c.png"},
      {"IMG0001", "IMG0001"},
      {"slice.001", "slice.001"},
      {"foto.JPG", "foto.JPG"},
      {"scan.xyz", "scan.xyz.dcm"},
      {"laudo.pdf. . ", "laudo.pdf"},
      {"*?<>|\":", "arquivo"},
      {"", "arquivo"},
      {"..", "arquivo"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Windows\\win.ini", "win.ini.dcm"},
      {"x.tmp", "x.tmp.dcm"},
      {std::string("a\0b\x1f.png", 8), "ab.png"},
      {"  raio x.jpeg  ", "raio x.jpeg"},
      {std::string(300, 'a') + ".png", std::string(116, 'a') + ".png"},
      // cut at a whole character: 155 bytes, the last 120 would start inside a "€"
      {euros + "x.png", esperado + "x.png"},
  };
  for (const auto& [nome, guardado] : casos) EXPECT_EQ(nomeDoEnvio(nome), guardado) << nome.substr(0, 80);
}

TEST(TomografiasNomes, ExameENomeValidos) {
  // The rows sit on both sides of each limit: 4 characters pass and 3 do not, 41 pass and 42 do
  // not. A dash or underscore is accepted inside the name but not as its first character. The
  // length 5 keeps the final NUL in the string, so the row differs from the valid "abcd".
  const std::vector<std::pair<std::string, bool>> exames = {
      {"abcd", true},          {"paciente_12-tc", true}, {"0abc", true},
      {"abc", false},          {"ABCD", false},          {"-abc", false},
      {"_abc", false},         {"", false},              {"....", false},
      {"../abcd", false},      {"/etc/abcd", false},     {"abc/def", false},
      {"abcd%2f", false},      {std::string("abcd\0", 5), false},
      {std::string(41, 'a'), true}, {std::string(42, 'a'), false},
  };
  for (const auto& [ex, ok] : exames) EXPECT_EQ(exameValido(ex), ok) << ex;

  // Unlike nomeDoEnvio, which repairs a name, nomeArqValido only answers yes or no. The limit here
  // is 255 bytes, wider than the 120 that an upload's name is cut to, so longer names already in a
  // folder can still be valid.
  const std::vector<std::pair<std::string, bool>> nomes = {
      {"c.png", true},       {".", false},        {"..", false},     {"a/b", false},
      {"a\\b", false},       {"x.tmp", false},    {"x.", false},     {"x ", false},
      {std::string("a\0b", 3), false},            {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},             {"", false},       {"c:x", false},
  };
  for (const auto& [nome, ok] : nomes) EXPECT_EQ(nomeArqValido(nome), ok) << nome;
}

// An upload handed to the router in this process, so the test can move the clock.
int enviarAqui(const Roteador& rotas, const std::string& ex, int n, const std::string& nome) {
  // The parameters are set directly, so they hold decoded values and no percent-encoding takes
  // part. The name doubles as the body, which gives each upload some content without another
  // argument.
  httplib::Request q;
  q.method = "POST";
  q.path = "/tomografias/arquivo";
  q.params = {{"ex", ex}, {"n", std::to_string(n)}, {"nome", nome}};
  q.body = nome;
  Pedido p(q, nullptr);
  Resposta r;
  rotas.servir(p, r);
  return r.status;
}

// Uploading a number again has to remove the file that held it before. The route can find that
// file from its own record of the folder or by reading the folder. Files written here behind its
// back tell the two apart: one that survives an upload shows that the record was used, one that
// disappears shows that the folder was read.
TEST(TomografiasNomes, PastaNovaLembraOsNomesAte120s) {
  std::string pasta = apoio::pastaTemporaria("tomo-nova");
  PcEstado e;
  e.modo = 1;
  e.base = e.pasta = e.perfil = pasta;
  // The published state is global to the process and tells the routes where the store is, so it
  // has to be in place before the first upload. The end of the test publishes an empty one for the
  // tests that follow.
  pcPublicar(e);
  auto agora = relogio::agoraSistema();
  // The lambda captures agora by reference, so adding seconds to the variable further down moves
  // the clock without another call to definir.
  relogio::definir([&] { return agora; });
  Roteador rotas;
  tomografiasRotas(rotas);
  std::string exame = pasta + "/Tomografias/exame-novo";
  auto existe = [&](const std::string& nome) { return fs::exists(exame + "/" + nome); };

  ASSERT_EQ(enviarAqui(rotas, "exame-novo", 1, "a.png"), 200);
  // a file the fresh record does not know stays while the record lasts
  std::ofstream(exame + "/00001_z.png") << "de fora";
  // b.png takes the place of a.png, which the record knows under number 1. 00001_z.png has the
  // same number but came from outside, so it stays for now.
  ASSERT_EQ(enviarAqui(rotas, "exame-novo", 1, "b.png"), 200);
  EXPECT_FALSE(existe("00001_a.png"));
  EXPECT_TRUE(existe("00001_z.png"));
  // once the sync engine said it changed the folder, the upload reads the folder
  tomoPastaMudou(exame);
  // This upload reads the folder and so finds both files of number 1, the foreign z.png and the
  // b.png of the upload before, and removes the two.
  ASSERT_EQ(enviarAqui(rotas, "exame-novo", 1, "c.png"), 200);
  EXPECT_FALSE(existe("00001_z.png"));
  EXPECT_FALSE(existe("00001_b.png"));
  // an old record is not used either
  std::ofstream(exame + "/00002_z.png") << "de fora";
  // The count of 3 is the folder itself, 00001_c.png and 00002_z.png. It also proves that the
  // uploads left nothing else in the folder, such as a temporary file.
  ASSERT_EQ(fs::remove_all(exame), 3u);
  // The folder is gone, so this upload creates it again and starts a fresh record. The foreign
  // file has to be written after it, or the record could not be unaware of it.
  ASSERT_EQ(enviarAqui(rotas, "exame-novo", 2, "a.png"), 200);
  std::ofstream(exame + "/00002_z.png") << "de fora";
  // 121 seconds is just past the 120 that a record lasts, so the next upload has to read the
  // folder even though nobody reported a change.
  agora += std::chrono::seconds(121);
  ASSERT_EQ(enviarAqui(rotas, "exame-novo", 2, "b.png"), 200);
  EXPECT_FALSE(existe("00002_z.png"));
  EXPECT_FALSE(existe("00002_a.png"));
  EXPECT_TRUE(existe("00002_b.png"));

  // The clock function refers to a local variable of this test, so it has to be dropped before
  // that variable goes away.
  relogio::definir({});
  pcPublicar(PcEstado{});
  fs::remove_all(pasta);
}

// Every byte percent-encoded, so the server decodes exactly what the test means.
std::string pct(std::string_view s) {
  std::string r;
  // The byte must be unsigned, or values above 0x7F would be negative and not print as two hex
  // digits. "é" becomes "%C3%A9". A "%" becomes "%25", so a name containing "%2F" reaches the
  // route as those three characters and not as a slash.
  for (unsigned char c : s) r += fmt::format("%{:02X}", c);
  return r;
}

// Runs the real program and talks to it over HTTP. The order in the constructor matters: the
// secret file and the port are read only after iniciar has returned. Members are destroyed in
// reverse order, so the client goes before the process it is connected to.
struct Programa {
  apoio::Tavik t;
  std::string segredo;
  std::unique_ptr<httplib::Client> cli;

  Programa() {
    // An ASSERT macro does not compile in a constructor because it returns a value, so a failed
    // start is recorded with the program's log and the constructor goes on.
    EXPECT_TRUE(t.iniciar()) << t.log();
    segredo = apoio::lerTudo(t.base() + "/sessao.chave");
    cli = std::make_unique<httplib::Client>(apoio::cliente("127.0.0.1", t.porta));
    cli->set_default_headers({{"X-Tavik", segredo}});
  }
  std::string url(const std::string& rota) const {
    return "http://127.0.0.1:" + std::to_string(t.porta) + rota;
  }
  httplib::Result enviar(const std::string& ex, const std::string& n, const std::string& nome,
                         const std::string& corpo) {
    // The number is passed as text so that a test can send forms such as "00012". All three values
    // go through pct, so any byte can be sent, a NUL included.
    return cli->Post("/tomografias/arquivo?ex=" + pct(ex) + "&n=" + pct(n) + "&nome=" + pct(nome), corpo,
                     "application/octet-stream");
  }
  json lista(const std::string& ex) {
    auto r = cli->Get("/tomografias/lista?ex=" + pct(ex));
    // A failed request gives a JSON null, which differs from the empty array of an exam without
    // files. A comparison with json::array() therefore cannot pass by accident on an error.
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
  std::string pastaExame(const std::string& ex) const { return t.base() + "/Tomografias/" + ex; }
};

// Every file under a folder, by its path relative to it.
std::set<std::string> arvore(const std::string& raiz) {
  // Only files are collected, so an empty folder that appears or disappears does not change the
  // result. The set makes it quick to ask whether a path was there before.
  std::set<std::string> r;
  for (auto& e : fs::recursive_directory_iterator(raiz))
    if (!e.is_directory()) r.insert(fs::relative(e.path(), raiz).string());
  return r;
}

TEST(TomografiasProgramaTest, CemMiBIdenticoFaixaECondicional) {
  Programa p;
  std::string pasta = apoio::pastaTemporaria("tomo-grande");
  std::string origem = pasta + "/tc.dcm", volta = pasta + "/volta.dcm", faixa = pasta + "/faixa";
  // 104857600 is 100 × 1024 × 1024. Random content makes a range taken from the wrong offset show
  // up in the comparison, which a file of repeated bytes would hide.
  ASSERT_EQ(apoio::rodar({"sh", "-c", "head -c 104857600 /dev/urandom > '" + origem + "'"}).status, 0);
  auto cab = "X-Tavik: " + p.segredo;
  auto enviado = apoio::rodar({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", cab,
                               "-H", "Content-Type: application/octet-stream", "--data-binary", "@" + origem,
                               p.url("/tomografias/arquivo?ex=paciente-01&n=7&nome=tc.dcm")});
  // The body goes to /dev/null and "-w" prints the status code, so the captured text is just
  // "200".
  ASSERT_EQ(enviado.texto, "200");
  struct stat st {};
  ASSERT_EQ(::stat((p.pastaExame("paciente-01") + "/00007_tc.dcm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(p.pastaExame("paciente-01").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto baixado = apoio::rodar({"curl", "-s", "-o", volta, "-w", "%{http_code}", "-H", cab,
                               p.url("/tomografias/arquivo?ex=paciente-01&n=7")});
  ASSERT_EQ(baixado.texto, "200");
  EXPECT_EQ(apoio::rodar({"cmp", origem, volta}).status, 0);

  // bytes 1000 to 1999 of the original, and the last 10 bytes
  auto parcial = apoio::rodar({"curl", "-s", "-r", "1000-1999", "-o", faixa, "-w", "%{http_code}", "-H", cab,
                               p.url("/tomografias/arquivo?ex=paciente-01&n=7")});
  EXPECT_EQ(parcial.texto, "206");
  // "-i 1000:0" skips 1000 bytes of the original and none of the downloaded part. With "-n 1000"
  // cmp would not notice extra bytes after those, hence the size check that follows.
  EXPECT_EQ(apoio::rodar({"cmp", "-n", "1000", "-i", "1000:0", origem, faixa}).status, 0);
  EXPECT_EQ(fs::file_size(faixa), 1000u);
  // Here there is no "-o" or "-w", so the captured text is the body itself. The range "-10" asks
  // for the last 10 bytes.
  auto fim = apoio::rodar({"curl", "-s", "-r", "-10", "-H", cab, p.url("/tomografias/arquivo?ex=paciente-01&n=7")});
  std::string original = apoio::lerTudo(origem);
  EXPECT_EQ(fim.texto, original.substr(original.size() - 10));
  // a range running past the end is cut to the file
  auto alem = p.cli->Get("/tomografias/arquivo?ex=paciente-01&n=7", {{"Range", "bytes=104857590-999999999"}});
  ASSERT_TRUE(alem);
  EXPECT_EQ(alem->status, 206);
  EXPECT_EQ(alem->body, original.substr(original.size() - 10));
  EXPECT_EQ(alem->get_header_value("Content-Range"), "bytes 104857590-104857599/104857600");

  // One byte is enough to get the two validators without moving the 100 MiB again.
  auto cheio = p.cli->Get("/tomografias/arquivo?ex=paciente-01&n=7", {{"Range", "bytes=0-0"}});
  ASSERT_TRUE(cheio);
  std::string etag = cheio->get_header_value("ETag"), mod = cheio->get_header_value("Last-Modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(mod.empty());
  struct Caso {
    httplib::Headers cab;
    int status;
  };
  // Where both conditions are sent, If-None-Match decides: in the fifth row the date alone would
  // give 304, but the tag does not match, so the range is served. A range that starts past the end
  // is 416, and an If-Range that does not match drops the range and sends the whole file.
  const std::vector<Caso> casos = {
      {{{"If-None-Match", etag}}, 304},
      {{{"If-None-Match", "\"outro\", W/" + etag}}, 304},
      {{{"If-Modified-Since", mod}}, 304},
      {{{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}, {"Range", "bytes=0-3"}}, 206},
      {{{"If-None-Match", "\"outro\""}, {"If-Modified-Since", mod}, {"Range", "bytes=0-3"}}, 206},
      {{{"If-Match", "\"outro\""}}, 412},
      {{{"Range", "bytes=200000000-"}}, 416},
      {{{"Range", "bytes=0-3"}, {"If-Range", "\"outro\""}}, 200},
      {{{"Range", "bytes=0-3"}, {"If-Range", etag}}, 206},
  };
  for (const auto& c : casos) {
    auto r = p.cli->Get("/tomografias/arquivo?ex=paciente-01&n=7", c.cab);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.cab.begin()->first << ": " << c.cab.begin()->second;
    if (c.status == 304) EXPECT_TRUE(r->body.empty());
    // Every 206 row asks for bytes 0-3, so the expected body is the first 4 bytes. A new row with
    // another range would need its own expected body.
    if (c.status == 206) EXPECT_EQ(r->body, original.substr(0, 4));
    if (c.status == 200) EXPECT_EQ(r->body.size(), original.size());
  }
  fs::remove_all(pasta);
}

TEST(TomografiasProgramaTest, NumerosNomesEApagar) {
  Programa p;
  const std::string ex = "paciente-02";
  // A number holds one file: b.png replaces a.png under 3, and "00012" and "12" are the same
  // number 12. An empty name and an empty body are accepted too and are listed as "arquivo" with
  // size 0.
  ASSERT_EQ(p.enviar(ex, "3", "a.png", "primeiro")->status, 200);
  ASSERT_EQ(p.enviar(ex, "3", "b.png", "segundo")->status, 200);
  ASSERT_EQ(p.enviar(ex, "00012", "scan.xyz", "fatia")->status, 200);
  ASSERT_EQ(p.enviar(ex, "12", "scan.xyz", "fatia 2")->status, 200);
  ASSERT_EQ(p.enviar(ex, "0", "", "")->status, 200);
  EXPECT_EQ(p.lista(ex), json::parse(R"([{"n":0,"nome":"arquivo","tam":0},{"n":3,"nome":"b.png","tam":7},)"
                                     R"({"n":12,"nome":"scan.xyz.dcm","tam":7}])"));
  // a name that does not exist falls back to the file listed under the number
  auto r = p.cli->Get("/tomografias/arquivo?ex=" + ex + "&n=3&nome=nao-existe.png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "segundo");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
  r = p.cli->Get("/tomografias/arquivo?ex=" + ex + "&n=0");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");

  // a folder that another computer filled: two files of one number, the later one stays
  fs::create_directories(p.pastaExame("paciente-03"));
  std::ofstream(p.pastaExame("paciente-03") + "/00002_a") << "velho";
  std::ofstream(p.pastaExame("paciente-03") + "/2_b") << "novo";
  // The older time is set relative to the other file, so the order does not depend on how fast the
  // two were written or on the resolution of the file system's clock. "2_b" without zeros still
  // counts as number 2.
  fs::last_write_time(p.pastaExame("paciente-03") + "/00002_a",
                      fs::last_write_time(p.pastaExame("paciente-03") + "/2_b") - std::chrono::minutes(1));
  std::ofstream(p.pastaExame("paciente-03") + "/00004_x.tmp") << "em curso";
  std::ofstream(p.pastaExame("paciente-03") + "/_sem") << "sem número";
  // The unfinished ".tmp" file and the one without a number are left out. Size 4 is "novo", the
  // content of the later file.
  EXPECT_EQ(p.lista("paciente-03"), json::parse(R"([{"n":2,"nome":"b","tam":4}])"));
  // without a fresh record the upload reads the folder and takes out the older "00002_" file
  ASSERT_EQ(p.enviar("paciente-03", "2", "c", "terceiro")->status, 200);
  EXPECT_FALSE(fs::exists(p.pastaExame("paciente-03") + "/00002_a"));
  // The list has one entry for a number, so this shows that the new upload wins but not whether
  // "2_b" is still on disk.
  EXPECT_EQ(p.lista("paciente-03"), json::parse(R"([{"n":2,"nome":"c","tam":8}])"));

  struct Caso {
    std::string rota;
    int status;
    std::string texto;
  };
  // The exam is checked before the method: a GET on apagar answers 400 for "-abc" and 405 for the
  // valid "abcd". Numbers have at most five digits, so 100000 is refused.
  const std::vector<Caso> casos = {
      {"/tomografias/arquivo?ex=abc&n=1", 400, "exame inválido\n"},
      {"/tomografias/arquivo?n=1", 400, "exame inválido\n"},
      {"/tomografias/lista?ex=ABCD", 400, "exame inválido\n"},
      {"/tomografias/apagar?ex=-abc", 400, "exame inválido\n"},
      {"/tomografias/arquivo?ex=abcd&n=-1", 400, "número inválido\n"},
      {"/tomografias/arquivo?ex=abcd&n=100000", 400, "número inválido\n"},
      {"/tomografias/arquivo?ex=abcd&n=abc", 400, "número inválido\n"},
      {"/tomografias/arquivo?ex=abcd&n=1", 404, "404 page not found\n"},
      {"/tomografias/apagar?ex=abcd", 405, "use POST\n"},
  };
  for (const auto& c : casos) {
    auto g = p.cli->Get(c.rota);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->status, c.status) << c.rota;
    EXPECT_EQ(g->body, c.texto) << c.rota;
  }
  EXPECT_EQ(p.cli->Put("/tomografias/arquivo?ex=abcd&n=1", "x", "text/plain")->status, 405);
  EXPECT_EQ(p.lista("nenhum-exame"), json::array());

  // deleting the exam takes a link inside it away, never what it points to
  std::string fora = apoio::pastaTemporaria("tomo-fora");
  std::ofstream(fora + "/guardado.txt") << "fica";
  fs::create_directory_symlink(fora, p.pastaExame(ex) + "/00009_link");
  auto apagado = p.cli->Post("/tomografias/apagar?ex=" + ex, "", "text/plain");
  EXPECT_EQ(apagado->status, 200);
  EXPECT_EQ(apagado->body, "ok\n");
  EXPECT_FALSE(fs::exists(p.pastaExame(ex)));
  EXPECT_EQ(apoio::lerTudo(fora + "/guardado.txt"), "fica");
  fs::remove_all(fora);
  // Deleting an exam that is already gone also answers 200, so a repeated request does no harm.
  EXPECT_EQ(p.cli->Post("/tomografias/apagar?ex=" + ex, "", "text/plain")->status, 200);
  // the guard: no secret, no store
  httplib::Client sem = apoio::cliente("127.0.0.1", p.t.porta);
  EXPECT_EQ(sem.Get("/tomografias/lista?ex=paciente-03")->status, 403);
}

TEST(TomografiasProgramaTest, NadaForaDaPastaDoExame) {
  Programa p;
  std::ofstream(p.t.local + "/segredo.txt") << "fora do exame";
  // This name begins like the store's own folder, so a check that only compares the start of the
  // path, without the slash, would let it through.
  std::ofstream(p.t.base() + "/Tomografias-segredo") << "fora do exame";
  auto antes = arvore(p.t.local);

  // Every name is encoded once more by pct, so "abcd%2F.." arrives with its percent sign and would
  // only become a path if the program decoded it twice.
  const std::vector<std::string> exames = {
      "..", "../..", "../Tavik", "/etc", "/tmp/abcd", std::string("abcd\0/..", 8), "abcd/../..",
      "abcd%2F..", "ab%2fcd", "..%2F..%2Fabcd", "abcd\\..", std::string(2000, 'a'), "Tomografias",
      "abcd ", " abcd"};
  for (const auto& ex : exames) {
    for (const std::string rota : {"/tomografias/arquivo", "/tomografias/lista", "/tomografias/apagar"}) {
      // The number and the file name are valid, so only the exam can cause the 400. POST is the
      // method that uploading and deleting need, so these requests would act if the exam were
      // accepted.
      auto r = p.cli->Post(rota + "?ex=" + pct(ex) + "&n=1&nome=x.png", "hostil", "application/octet-stream");
      ASSERT_TRUE(r) << ex;
      EXPECT_EQ(r->status, 400) << rota << " " << ex.substr(0, 80);
      EXPECT_EQ(r->body, "exame inválido\n");
    }
  }

  const std::string ex = "paciente-04";
  const std::vector<std::pair<std::string, std::string>> nomes = {
      {"../../../segredo.txt", "segredo.txt.dcm"},
      {"/etc/passwd", "passwd"},
      {"..", "arquivo"},
      {"a%2F..%2F..%2Fx.png", "a%2F..%2F..%2Fx.png"},
      {std::string("../\0/x.png", 10), "x.png"},
      {"..\\..\\..\\win.ini", "win.ini.dcm"},
      {std::string(2000, 'b') + ".png", std::string(116, 'b') + ".png"},
      {"x.png/", "arquivo"},
  };
  for (size_t i = 0; i < nomes.size(); ++i) {
    // Each name gets its own number, so no upload replaces another, and the body carries the
    // number so that a later read shows which file was served.
    auto r = p.enviar(ex, std::to_string(i), nomes[i].first, "conteudo " + std::to_string(i));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << i;
    EXPECT_TRUE(fs::exists(p.pastaExame(ex) + "/" + fmt::format("{:05d}_", i) + nomes[i].second)) << i;
  }
  // reading by hostile names falls back to the exam's own file, or finds nothing
  const std::vector<std::string> leituras = {
      "../../../segredo.txt", "../../Tomografias-segredo", "/etc/passwd", std::string("x\0/../../segredo.txt", 20),
      "..", ".", "..%2F..%2Fsegredo.txt", std::string(2000, 'c')};
  for (const auto& nome : leituras) {
    auto r = p.cli->Get("/tomografias/arquivo?ex=" + ex + "&n=0&nome=" + pct(nome));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "conteudo 0") << nome.substr(0, 80);
    // Number 99 was not uploaded, so there is no file to fall back to and the answer has to be
    // 404.
    r = p.cli->Get("/tomografias/arquivo?ex=" + ex + "&n=99&nome=" + pct(nome));
    EXPECT_EQ(r->status, 404) << nome.substr(0, 80);
  }

  // an upload cut short leaves nothing behind
  {
    // A raw socket is used because the announced length must not match what is sent: 1000000 bytes
    // are promised and only a few follow before the sending side is closed.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(p.t.porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string pedido = "POST /tomografias/arquivo?ex=" + ex + "&n=50&nome=cortado.png HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(p.t.porta) + "\r\nX-Tavik: " + p.segredo +
                         "\r\nContent-Length: 1000000\r\n\r\nsó o começo";
    ASSERT_EQ(::write(s, pedido.data(), pedido.size()), ssize_t(pedido.size()));
    ::shutdown(s, SHUT_WR);
    char buf[512];
    // Reading until the server closes the connection waits for it to finish with the request, so
    // the list below is not taken too early.
    while (::read(s, buf, sizeof buf) > 0) {
    }
    ::close(s);
  }
  EXPECT_EQ(p.lista(ex).size(), nomes.size());

  // the only new files are the exam's own
  auto depois = arvore(p.t.local);
  for (const auto& f : depois) {
    if (antes.contains(f)) continue;
    EXPECT_TRUE(f.starts_with("Tavik/Tomografias/" + ex + "/")) << f;
    EXPECT_FALSE(f.ends_with(".tmp")) << f;
  }
  // The comparison of the two trees sees only names, so the content of the two files outside has
  // to be checked on its own.
  EXPECT_EQ(apoio::lerTudo(p.t.local + "/segredo.txt"), "fora do exame");
  EXPECT_EQ(apoio::lerTudo(p.t.base() + "/Tomografias-segredo"), "fora do exame");
}
}  // namespace
