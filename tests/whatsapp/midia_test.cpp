// The media patients sent: ids checked before any path, the stored file's lookup and serving, the
// allow-list of Meta's hosts, the download from the Meta stand-in, the sweep of orphan files, and
// the costs routes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/resumo.hpp"
#include "tests/apoio/servidor_local.hpp"
#include "tests/sync/apoio_registro.hpp"
#include "tests/whatsapp/apoio_meta.hpp"
#include "whatsapp/whatsapp_conversa.hpp"
#include "whatsapp/whatsapp_custos.hpp"
#include "whatsapp/whatsapp_midia.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
const std::string tokenMeta = "EAAGtoken-de-midia";

struct Midia : apoio::Registro {
  static inline apoio::Meta* meta = nullptr;
  static void SetUpTestSuite() {
    meta = new apoio::Meta;
    ASSERT_TRUE(meta->iniciar(tokenMeta));
  }
  static void TearDownTestSuite() {
    delete meta;
    meta = nullptr;
  }

  Roteador roteador;
  std::string dir;
  waConfig c;
  void SetUp() override {
    apoio::Registro::SetUp();
    ASSERT_TRUE(meta);
    ambiente.definir("TAVIK_GRAPH_URL", meta->url() + "/v23.0");
    ambiente.definir("TAVIK_CA_EXTRA", meta->ca());
    whatsappRotasMidia(roteador, pasta);
    // plantar writes into this folder without creating it, so it has to exist from here on.
    dir = pastaMidiaWA();
    c.PhoneID = "1234567";
    c.Token = tokenMeta;
    c.Versao = "v23.0";
  }
  // Builds the request by hand and gives it to the router. httplib would split the query off while
  // parsing a request line, so that is done here: "/whatsapp/midia?id=Foto12" becomes the path
  // "/whatsapp/midia" and the parameter id=Foto12. Without a question mark the whole string is the
  // path.
  httplib::Response pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = "") {
    httplib::Request q;
    q.method = metodo;
    auto interr = caminho.find('?');
    q.path = caminho.substr(0, interr);
    // The parser also decodes percent signs, so "..%2F..%2Fdados" reaches the route as
    // "../../dados".
    if (interr != std::string::npos) httplib::detail::parse_query_text(caminho.substr(interr + 1), q.params);
    q.body = corpo;
    Pedido p(q, nullptr);
    httplib::Response r;
    roteador.servir(p, r);
    return r;
  }
  // The temporary stream closes at the end of its statement, before the time is set. Were it still
  // open, its late flush would bring the file's time back to now and undo the chosen age.
  void plantar(const std::string& nome, const std::string& bytes, std::chrono::seconds idade = {}) {
    std::ofstream(dir + "/" + nome, std::ios::binary) << bytes;
    fs::last_write_time(dir + "/" + nome, fs::file_time_type::clock::now() - idade);
  }
  bool ha(const std::string& nome) { return fs::exists(dir + "/" + nome); }
  json midiaNoFalso(const json& def) {
    auto r = meta->cliente()->Post("/teste/midia", def.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200);
    return r ? json::parse(r->body) : json();
  }
  static std::string bytesDe(const std::string& arq) {
    std::ifstream f(arq, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
};
}  // namespace

TEST_F(Midia, IdForaDoPadraoNaoChegaAoDisco) {
  // "abcd" is one character short and 65 letters are one too many; the two checks at the end
  // accept 5 and 64. "abcdé" is long enough in bytes and falls on its last letter.
  for (const std::string& id : std::vector<std::string>{"abcd", std::string(65, 'a'), "abc-def", "abc.def", "..%2F..%2Fdados", "abcdé", ""}) {
    // A file with the very name of the id is planted where possible, so the 400 cannot come from a
    // file that is missing. The encoded path and the empty id cannot name a file in this folder,
    // so "orfao" is planted for them.
    plantar(id.empty() || id.find('%') != std::string::npos ? "orfao" : id, "x");
    auto r = pedir("GET", "/whatsapp/midia?id=" + id);
    EXPECT_EQ(r.status, 400) << id;
    EXPECT_EQ(r.body, "id inválido\n") << id;
  }
  EXPECT_TRUE(ha("abc-def")) << "um arquivo com nome de id inválido fica onde está";
  EXPECT_TRUE(ha("abc.def"));
  EXPECT_TRUE(waIdMidiaOk("abcde"));
  EXPECT_TRUE(waIdMidiaOk(std::string(64, 'Z')));
}

TEST_F(Midia, ExtensaoPeloTipoDaMeta) {
  // What follows the semicolon and the spaces around the type are dropped, but letter case counts:
  // "IMAGE/JPEG" is unknown. Unknown types, text/html among them, become .bin, which the route
  // serves as a plain download.
  const std::pair<const char*, const char*> casos[] = {
      {"audio/ogg; codecs=opus", ".ogg"}, {" image/jpeg ", ".jpg"}, {"application/pdf", ".pdf"},
      {"IMAGE/JPEG", ".bin"},             {"text/html", ".bin"},    {"", ".bin"}};
  for (auto [mime, ext] : casos) EXPECT_EQ(waExtMidia(mime), ext) << mime;
  EXPECT_EQ(waExtGuardadas().size(), 12u);
  // Each extension that can be stored must map back to a media type or PDF; .bin is the one
  // exception.
  for (const auto& ext : waExtGuardadas()) {
    std::string t = waTipoMidia(ext);
    EXPECT_TRUE(ext == ".bin" || t.starts_with("image/") || t.starts_with("audio/") || t.starts_with("video/") ||
                t == "application/pdf")
        << ext;
  }
}

TEST_F(Midia, EnderecosDaMidia) {
  // While this variable is set its own address is allowed too, so it is removed to test the fixed
  // hosts alone. The last row, refused here, is accepted once the variable is back.
  ambiente.tirar("TAVIK_GRAPH_URL");
  const std::pair<const char*, bool> casos[] = {
      {"https://lookaside.fbsbx.com/whatsapp_business/attachments/?mid=1", true},
      {"https://fbsbx.com/x", true},
      {"https://LOOKASIDE.FBSBX.COM:443/x", true},
      {"https://evilfbsbx.com/x", false},
      {"https://fbsbx.com.evil.net/x", false},
      {"https://user:pw@lookaside.fbsbx.com/x", false},
      {"https://lookaside.fbsbx.com@evil.net/x", false},
      {"http://lookaside.fbsbx.com/x", false},
      {"ftp://lookaside.fbsbx.com/x", false},
      {"nada", false},
      {"https://127.0.0.1:8443/midia/x", false},
  };
  for (auto [url, ok] : casos) EXPECT_EQ(waMidiaURLOk(url), ok) << url;
  // Scheme, host and port must all match the configured address; the path need not.
  ambiente.definir("TAVIK_GRAPH_URL", "https://127.0.0.1:8443/v23.0");
  EXPECT_TRUE(waMidiaURLOk("https://127.0.0.1:8443/midia/x"));
  EXPECT_FALSE(waMidiaURLOk("https://127.0.0.1:8444/midia/x")) << "outra porta";
  EXPECT_FALSE(waMidiaURLOk("http://127.0.0.1:8443/midia/x")) << "outro esquema";
}

TEST_F(Midia, GuardadaTiraSobrasEServeOArquivo) {
  plantar("Abcde1.tmp", "sobra");
  plantar("Abcde1.ogg", "OggS-audio");
  // Of the two partial files, the one of 25 hours goes and the one of 1 hour stays, as it may
  // belong to a download still running. The .tmp goes although it was just written.
  plantar("Abcde1-velho.parcial", "x", std::chrono::hours(25));
  plantar("Abcde1-novo.parcial", "x", std::chrono::hours(1));
  // This id begins with the one looked up, so a match on the bare prefix could return another
  // message's file.
  plantar("Abcde12.jpg", "outro id");
  EXPECT_EQ(waMidiaGuardada(dir, "Abcde1"), dir + "/Abcde1.ogg");
  EXPECT_FALSE(ha("Abcde1.tmp"));
  EXPECT_FALSE(ha("Abcde1-velho.parcial"));
  EXPECT_TRUE(ha("Abcde1-novo.parcial"));
  EXPECT_EQ(waMidiaGuardada(dir, "Zzzzz9"), "");
}

TEST_F(Midia, ServidaComTipoECache) {
  plantar("Foto12.jpg", "\xFF\xD8\xFF jpeg");
  plantar("Docum1.pdf", "%PDF-1.7");
  plantar("Outro1.bin", "bytes");
  // The flag tells whether the file is sent as an attachment; of these three only the image may
  // open in the page.
  const std::tuple<const char*, const char*, bool> casos[] = {
      {"Foto12", "image/jpeg", false}, {"Docum1", "application/pdf", true}, {"Outro1", "application/octet-stream", true}};
  for (auto [id, tipo, anexo] : casos) {
    auto r = pedir("GET", std::string("/whatsapp/midia?id=") + id);
    EXPECT_EQ(r.status, 200) << id;
    EXPECT_EQ(r.get_header_value("Content-Type"), tipo) << id;
    EXPECT_EQ(r.get_header_value("Cache-Control"), "private, max-age=86400") << id;
    EXPECT_EQ(r.get_header_value("X-Content-Type-Options"), "nosniff") << id;
    // httplib gives an empty string for a missing header, so the image must carry no disposition.
    EXPECT_EQ(r.get_header_value("Content-Disposition"), anexo ? "attachment" : "") << id;
  }
  // c was never saved to the folder, so the route finds no connected number.
  EXPECT_EQ(pedir("GET", "/whatsapp/midia?id=Naoha1").status, 404) << "sem número ligado, nada a baixar";
}

TEST_F(Midia, BaixaDaMetaPeloTipo) {
  json o = midiaNoFalso({{"id", "70010"}, {"mime", "audio/ogg; codecs=opus"}, {"tamanho", 70000}});
  auto a = waBaixarMidia("70010", dir, c);
  ASSERT_TRUE(a) << a.error().msg;
  EXPECT_EQ(*a, dir + "/70010.ogg");
  EXPECT_EQ(hexSHA256(bytesDe(*a)), o["sha256"]);
  // The file is readable and writable by its owner alone and the folder is closed to others, since
  // these are patients' media. The mask leaves out the special mode bits.
  EXPECT_EQ(fs::status(*a).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  midiaNoFalso({{"id", "70020"}, {"mime", "application/x-coisa"}, {"corpo", "qualquer"}});
  auto b = waBaixarMidia("70020", dir, c);
  ASSERT_TRUE(b) << b.error().msg;
  EXPECT_EQ(*b, dir + "/70020.bin");
  EXPECT_EQ(bytesDe(*b), "qualquer");
}

TEST_F(Midia, FalhasDoDownloadNaoDeixamArquivo) {
  // The id is known, but the address Meta gives for its bytes answers 404. The download has two
  // steps, and this one fails in the second; the unknown id below fails in the first, with Meta's
  // error object.
  midiaNoFalso({{"id", "71010"}, {"mime", "image/jpeg"}, {"corpo", "x"}, {"expirada", true}});
  auto a = waBaixarMidia("71010", dir, c);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().msg, "a Meta respondeu 404 ao baixar o arquivo");
  auto b = waBaixarMidia("Sem71990", dir, c);  // Meta does not know it: its error object
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().msg.starts_with("WhatsApp recusou (100)")) << b.error().msg;
  waConfig outro = c;
  outro.Token = "EAAGoutro";
  EXPECT_FALSE(waBaixarMidia("71010", dir, outro));
  EXPECT_TRUE(fs::is_empty(dir)) << "nem parcial nem alvo";
}

TEST_F(Midia, RedirecionamentoNaoELevadoAdiante) {
  std::atomic<int> comToken{0}, pedidos{0};
  // Declared after the counters its handler captures, so the server is destroyed before them.
  apoio::ServidorLocal outro;
  // Answers any path with a valid image, so a followed redirect would look like a successful
  // download.
  outro.srv.Get(".*", [&](const httplib::Request& q, httplib::Response& r) {
    ++pedidos;
    if (q.has_header("Authorization")) ++comToken;
    r.set_content("roubado", "image/jpeg");
  });
  ASSERT_TRUE(outro.iniciar());
  midiaNoFalso({{"id", "72010"}, {"mime", "image/jpeg"}, {"corpo", "x"}, {"redirecionar", outro.url("/x")}});
  auto a = waBaixarMidia("72010", dir, c);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().msg, "a Meta respondeu 302 ao baixar o arquivo");
  // The 302 is taken as the final answer. Should this count ever rise, the next one tells whether
  // the token went along.
  EXPECT_EQ(pedidos, 0);
  EXPECT_EQ(comToken, 0);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Midia, DoisDownloadsDoMesmoIdDeixamUmArquivoInteiro) {
  json o = midiaNoFalso({{"id", "73010"}, {"mime", "video/mp4"}, {"tamanho", 400000}});
  std::atomic<int> ok{0};
  {
    // Each success adds 1. The threads join at the end of the block, so the count and the folder
    // are read after both have finished.
    std::jthread a([&] { ok += bool(waBaixarMidia("73010", dir, c)); });
    std::jthread b([&] { ok += bool(waBaixarMidia("73010", dir, c)); });
  }
  EXPECT_EQ(ok, 2);
  std::vector<std::string> nomes;
  for (auto& e : fs::directory_iterator(dir)) nomes.push_back(e.path().filename().string());
  // The exact list also rules out a leftover partial file from either download.
  EXPECT_EQ(nomes, std::vector<std::string>{"73010.mp4"});
  EXPECT_EQ(hexSHA256(bytesDe(dir + "/73010.mp4")), o["sha256"]);
}

TEST_F(Midia, VarreduraSoLevaOrfaosVelhos) {
  // Age alone does not condemn a file: this one is 400 days old but a message names it.
  plantar("Usado1.jpg", "x", std::chrono::hours(24 * 400));
  // The orphan of 11 minutes goes and the one of 2 minutes stays, leaving time for its message to
  // be recorded.
  plantar("Orfao1.jpg", "x", std::chrono::minutes(11));
  plantar("Novo12.ogg", "x", std::chrono::minutes(2));
  plantar("Orfao2-abc.parcial", "x", std::chrono::hours(2));
  fs::create_directory(dir + "/Pasta1");
  fs::last_write_time(dir + "/Pasta1", fs::file_time_type::clock::now() - std::chrono::hours(2));

  // nothing goes while the message log is not there
  EXPECT_EQ(waMidiaVarrer(true), 0);
  EXPECT_TRUE(ha("Orfao1.jpg"));

  // Only m1 names a media id; m2 has none and must not disturb the sweep.
  editar({{"wa", "m1", R"({"tel":"5511987654321","midia":{"id":"Usado1","tipo":"image"}})"},
          {"wa", "m2", R"({"tel":"5511987654321","texto":"oi"})"}});
  gancho::papel = [] { return std::string("estacao"); };
  EXPECT_EQ(waMidiaVarrer(true), 0) << "uma estação não varre";
  EXPECT_TRUE(ha("Orfao1.jpg"));
  // Left in place, the hook would keep the sweep below at 0.
  gancho::papel = nullptr;

  EXPECT_EQ(waMidiaVarrer(true), 1);
  EXPECT_TRUE(ha("Usado1.jpg"));
  EXPECT_FALSE(ha("Orfao1.jpg"));
  EXPECT_TRUE(ha("Novo12.ogg"));
  EXPECT_TRUE(ha("Orfao2-abc.parcial"));
  EXPECT_TRUE(fs::is_directory(dir + "/Pasta1"));
}

TEST_F(Midia, ApagarPelaRotaEVarreduraForcada) {
  editar({{"wa", "m1", R"({"tel":"5511987654321","midia":{"id":"Usado1"}})"}});
  plantar("Usado1.jpg", "x", std::chrono::hours(1));
  plantar("Orfao1.pdf", "x", std::chrono::hours(1));
  plantar("Abc-d.jpg", "x", std::chrono::hours(1));
  auto r = pedir("DELETE", "/whatsapp/midia", R"({"ids":["Usado1","Abc-d","../x"]})");
  EXPECT_EQ(r.status, 200);
  // Usado1 is deleted although m1 still names it, as it was asked for by id. Orfao1.pdf is the one
  // leftover, taken by the sweep the route runs afterwards. The two invalid ids are passed over
  // without failing the request, and the file named Abc-d stays.
  EXPECT_EQ(json::parse(r.body), json({{"ok", true}, {"apagados", 1}, {"sobras", 1}}));
  EXPECT_FALSE(ha("Usado1.jpg"));
  EXPECT_FALSE(ha("Orfao1.pdf"));
  EXPECT_TRUE(ha("Abc-d.jpg"));
  // An empty body, an array, ids that are not a list and broken JSON all get the same answer.
  for (const char* corpo : {"", "[]", R"({"ids":"x"})", "{"}) {
    auto m = pedir("DELETE", "/whatsapp/midia", corpo);
    EXPECT_EQ(m.status, 400) << corpo;
    EXPECT_EQ(json::parse(m.body)["erro"], "pedido inválido") << corpo;
  }
}

TEST_F(Midia, CustosEAlarmeDaIA) {
  EXPECT_EQ(json::parse(pedir("GET", "/whatsapp/custos").body), json({{"meses", json::object()}}));
  EXPECT_EQ(pedir("GET", "/whatsapp/alarme-ia/visto").status, 405);
  waContarCusto("wamid.A", "general_purpose_ai");
  // An empty category is counted under "outra" and not dropped.
  waContarCusto("wamid.B", "");
  ASSERT_TRUE(waAlarmeIAPendente());
  auto r = pedir("POST", "/whatsapp/alarme-ia/visto");
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(waAlarmeIAPendente());
  json meses = json::parse(pedir("GET", "/whatsapp/custos").body)["meses"];
  // Both counts must fall in a single month; its key is not checked.
  ASSERT_EQ(meses.size(), 1u);
  EXPECT_EQ(meses.begin().value(), json({{"general_purpose_ai", 1}, {"outra", 1}}));
}

TEST_F(Midia, RotasPostRecusamOutrosMetodos) {
  for (const char* rota : {"/whatsapp/mandar", "/whatsapp/visto"}) {
    auto r = pedir("GET", rota);
    EXPECT_EQ(r.status, 405) << rota;
    EXPECT_EQ(r.body, "use POST\n") << rota;
  }
  // A POST passes the method check and stops at the missing number. This error comes as JSON,
  // while the 405 is plain text.
  auto m = pedir("POST", "/whatsapp/mandar", R"({"para":"5511987654321","texto":"oi"})");
  EXPECT_EQ(m.status, 400);
  EXPECT_EQ(json::parse(m.body)["erro"], "O WhatsApp Business não está ligado (Configurações → WhatsApp).");
  EXPECT_EQ(pedir("POST", "/whatsapp/visto", "lixo").status, 200) << "sem número, nada a marcar";
}
