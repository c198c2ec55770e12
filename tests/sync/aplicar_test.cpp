// Incoming changes on one computer: paths from elsewhere, file entries and the files table, the
// key sync uses, whether a file still gives its blocks, and blocks the service lacks at a send.
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/arquivo_sistema.hpp"
#include "base/resumo.hpp"
#include "cloud/cortador.hpp"
#include "cloud/rotulos.hpp"
#include "sync/aplicar.hpp"
#include "sync/lote.hpp"
#include "sync/marcas.hpp"
#include "tests/sync/apoio_lotes.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// Exercises the receiving and sending halves of sync against a temporary program folder and a test
// service. The helpers cut bytes into block references, write files and read their times, so that
// a test can build table rows that agree with the disk or differ from it on purpose. The fixture
// tests take sincTrava and call scCarregar before they touch the shared tables, and release the
// lock before calling scSegredos or enviar. Two table-driven tests need no fixture, since they
// check only how a path or a file value is judged.
std::vector<cnRef> blocosDe(const std::shared_ptr<const cnSegredos>& seg, const std::string& bytes) {
  size_t pos = 0;
  // The reader keeps references to pos and bytes, so the cutter must not outlive this call. Once
  // pos reaches the end, k is 0 and the reader gives nothing more.
  cnCortador c(
      [&](char* d, size_t n) -> Resultado<size_t> {
        size_t k = std::min(n, bytes.size() - pos);
        std::memcpy(d, bytes.data() + pos, k);
        pos += k;
        return k;
      },
      seg);
  std::vector<cnRef> r;
  // The loop stops on an error, where p is false, and at the end, where *p is empty. Each
  // reference holds the length of the plain block, which lets a test cut that block out of the
  // original bytes again.
  for (auto p = c.proximo(); p && *p; p = c.proximo()) r.push_back({seg->idBloco(**p), int64_t((*p)->size())});
  return r;
}

// Builds the value a file entry carries in a change: "t" is the size of the whole file, while each
// entry of "b" has its own block's size.
std::string valorArquivo(const std::vector<cnRef>& b, long long t) {
  return json{{"t", t}, {"b", cnRefsJSON(b)}}.dump();
}

void escrever(const std::string& caminho, const std::string& bytes) {
  fs::create_directories(fs::path(caminho).parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a
  // caller reads the file's time or content.
  std::ofstream(caminho, std::ios::binary | std::ios::trunc) << bytes;
}

// stat follows symbolic links, so for a link this gives the time of its target.
long long mtime(const std::string& caminho) {
  struct stat st {};
  ::stat(caminho.c_str(), &st);
  return modificadoNs(st);  // as the program reads it
}

struct Aplicar : apoio::Lotes {};
}  // namespace

// A path must lie below a synced folder, with the folder name ending at a slash: "TomografiasX/a"
// fails although it begins with a valid name. For "Assinatura gov.br" only the "Assinados"
// subfolder counts. Empty parts, parts starting with a dot, colons, backslashes and control
// characters are refused.
TEST(CaminhoDeFora, SoDentroDasPastasSincronizadas) {
  struct Caso {
    // A std::string, so that the case with an embedded NUL keeps its 15 bytes; read as a plain
    // literal it would end at "Tomografias/a" and look like an ordinary path.
    std::string caminho;
    bool ok;
  } casos[] = {
      {"Tomografias/p1/exame.dcm", true},
      {"Recebidos/laudo.pdf", true},
      {"Enviados pelo WhatsApp/foto.jpg", true},
      {"Assinatura gov.br/Assinados/receita.pdf", true},
      {"Assinatura gov.br/outro.pdf", false},
      {"Tomografias/../dados.json", false},
      {"Tomografias/./a", false},
      {"Tomografias/.oculto", false},
      {"Tomografias//a", false},
      {"Tomografias/a:b", false},
      {"Tomografias\\a", false},
      {"/Tomografias/a", false},
      {"Tomografias/", false},
      {"Tomografias", false},
      {"Nuvem/sinc.json", false},
      {"", false},
      {std::string("Tomografias/a\0b", 15), false},
      {"Tomografias/a\nb", false},
      {"Tomografias/a\x7f", false},
      {"TomografiasX/a", false},
  };
  for (const auto& c : casos) EXPECT_EQ(scCaminhoOk(c.caminho), c.ok) << c.caminho;
}

// "t" is required and cannot be negative, for the file and for each block; "b" may be absent, but
// if present must be a list. The id matters because it becomes the last part of a request path
// when a block is uploaded, so "../x" must not pass, nor 64 capital letters.
TEST(ConteudoDeArquivo, SoBlocosBemFormados) {
  const std::string id(64, 'a');
  struct Caso {
    std::string valor;
    bool ok;
  } casos[] = {
      {R"({"t":0,"b":[]})", true},
      {R"({"t":0})", true},
      {R"({"t":5,"b":[{"i":")" + id + R"(","t":5}]})", true},
      {R"({"t":-1,"b":[]})", false},
      {R"({"b":[]})", false},
      {R"({"t":5,"b":[{"i":")" + id + R"(","t":-5}]})", false},
      {R"({"t":5,"b":[{"i":")" + id + R"("}]})", false},
      {R"({"t":5,"b":[{"i":"../x","t":5}]})", false},
      {R"({"t":5,"b":[{"i":")" + std::string(64, 'A') + R"(","t":5}]})", false},
      {R"({"t":5,"b":{}})", false},
      {R"([1])", false},
  };
  for (const auto& c : casos) EXPECT_EQ(scConteudoDe(c.valor).has_value(), c.ok) << c.valor;
}

TEST_F(Aplicar, ArquivosDeForaNaTabelaEApagarSoOQueNaoMudou) {
  auto& a = novo("ComputadorA");
  const std::string igual = "Tomografias/igual.bin", mudou = "Recebidos/mudou.bin", link = "Recebidos/link.bin";
  escrever(a.pasta + "/" + igual, "conteúdo");
  escrever(a.pasta + "/" + mudou, "antes");
  escrever(local + "/fora.bin", "fora");
  fs::create_symlink(local + "/fora.bin", a.pasta + "/" + link);
  const auto blocos = blocosDe(seg, "conteúdo");
  // Held to the end of the test, because scArquivoDeFora and the direct accesses to scArquivos
  // work on the same shared table.
  std::lock_guard g(sincTrava);
  scCarregar();
  scArquivos[igual] = {.t = 9, .b = {{blocos[0].i, blocos[0].t}}, .h = "m1", .m = mtime(a.pasta + "/" + igual)};
  // One less than the time on disk, so this row describes a file that was edited here after it was
  // last recorded.
  scArquivos[mudou] = {.t = 5, .h = "m1", .m = mtime(a.pasta + "/" + mudou) - 1};
  // This time matches the link's target, so a comparison of times alone would call it unchanged;
  // only noticing the link itself keeps it.
  scArquivos[link] = {.t = 4, .h = "m1", .m = mtime(a.pasta + "/" + link)};

  // the same content: only the mark moves; other content: to be downloaded, "m" kept
  scArquivoDeFora(igual, valorArquivo(blocos, 9), "m2");
  EXPECT_EQ(scArquivos[igual].h, "m2");
  EXPECT_FALSE(scArquivos[igual].falta);
  // The old content is still on disk while the new one is awaited, so "m" must go on describing
  // that old file.
  const long long m = scArquivos[igual].m;
  scArquivoDeFora(igual, valorArquivo({{std::string(64, 'b'), 3}}, 3), "m3");
  EXPECT_TRUE(scArquivos[igual].falta);
  EXPECT_EQ(scArquivos[igual].m, m);
  EXPECT_EQ(scArquivos[igual].t, 3);
  // an undecodable value changes nothing
  scArquivoDeFora(igual, R"({"t":-3})", "m4");
  // The refused value must not leave its mark behind either: "h" stays at "m3", not "m4".
  EXPECT_EQ(scArquivos[igual].h, "m3");

  // deletions: a file changed here stays, a link is never followed, an unchanged file goes
  scArquivos[igual] = {.t = 9, .b = {{blocos[0].i, blocos[0].t}}, .h = "m5", .m = mtime(a.pasta + "/" + igual)};
  // No value means a deletion. The row records it with "x" and the new mark in all three cases,
  // even where the file itself stays on disk.
  for (const auto& p : {igual, mudou, link}) {
    scArquivoDeFora(p, std::nullopt, "m9");
    EXPECT_TRUE(scArquivos[p].x) << p;
    EXPECT_EQ(scArquivos[p].h, "m9") << p;
  }
  EXPECT_FALSE(fs::exists(a.pasta + "/" + igual));
  EXPECT_EQ(apoio::lerTudo(a.pasta + "/" + mudou), "antes");
  EXPECT_TRUE(fs::is_symlink(a.pasta + "/" + link));
  EXPECT_EQ(apoio::lerTudo(local + "/fora.bin"), "fora");
}

TEST_F(Aplicar, ListaDeForaRespeitaCaminhosPastasApagadasEConfigLocal) {
  auto& a = novo("ComputadorA");
  editar(a, "config", "copias", R"({"daqui":1})");
  std::lock_guard g(sincTrava);
  scCarregar();
  // The key ends in a slash, so it stands for the whole folder. Its mark ends in 05: the entry
  // marked 01 is older and stays deleted, while the one marked 09 is newer and comes in.
  scTabelas.marcas["_arq/Tomografias/p1/"] = "1700000000000000005" + a.id;  // folder deleted here
  // Fills only the key, id, value and newest mark; the other fields keep their defaults, so these
  // changes name no earlier marks that they had seen.
  auto mud = [](std::string k, std::string id, std::string v, std::string h) {
    ScMud m;
    m.k = std::move(k);
    m.id = std::move(id);
    m.v = std::move(v);
    m.h = std::move(h);
    return m;
  };
  const std::string outro = "OutroComputadorDaConta01";
  const std::string arq = R"({"t":0,"b":[]})";
  auto r = scAplicarDeForaDe(
      {
          mud("_arq", "Tomografias/p1/velho.dcm", arq, "1700000000000000001" + outro),  // before the folder deletion
          mud("_arq", "Tomografias/p1/novo.dcm", arq, "1700000000000000009" + outro),
          mud("_arq", "Tomografias/../x", arq, "1700000000000000009" + outro),
          mud("_arq", "Outra/x", arq, "1700000000000000009" + outro),
          mud("config", "copias", R"({"de":"fora"})", "1700000000000000009" + outro),
          mud("patients", "p1", R"({"n":1})", "1700000000000000010" + outro),
          mud("patients", "p1", R"({"n":2})", "1700000000000000011" + outro),
          mud("patients", "", R"({"n":3})", "1700000000000000012" + outro),
          mud("patients", "p9", R"({"n":3})", ""),
          mud("outra", "x", R"({"n":3})", "1700000000000000013" + outro),
      },
      false);
  // Refused entries are skipped one by one, so the call still succeeds and the good entries around
  // them are applied.
  ASSERT_TRUE(r) << r.error().msg;
  // The accepted file entry is not part of this count, although it does reach the files table, as
  // the checks below show.
  EXPECT_EQ(*r, 2) << "the two changes of p1, merged one after the other";
  EXPECT_EQ(scArquivos.count("Tomografias/p1/velho.dcm"), 0u);
  ASSERT_EQ(scArquivos.count("Tomografias/p1/novo.dcm"), 1u);
  EXPECT_TRUE(scArquivos["Tomografias/p1/novo.dcm"].falta) << "its content is still to be downloaded";
  EXPECT_EQ(scTabelas.marcas["_arq/Tomografias/p1/novo.dcm"], "1700000000000000009OutroComputadorDaConta01");
  EXPECT_EQ(scArquivos.count("Tomografias/../x"), 0u);
  EXPECT_EQ(scArquivos.count("Outra/x"), 0u);
  EXPECT_EQ(scTabelas.marcas.count("patients/p9"), 0u);
  EXPECT_EQ(scTabelas.marcas.count("outra/x"), 0u);
  auto b = bancoAberto();
  // Taken while sincTrava is still held, so the order here is the sync lock first, then the
  // database lock.
  std::lock_guard gb(b->trava);
  EXPECT_EQ(b->colecoes["patients"]["p1"], R"({"n":2})");
  EXPECT_EQ(b->colecoes["config"]["copias"], R"({"daqui":1})");
}

TEST_F(Aplicar, ChaveDaSincronizacaoDaCopiaOuRecusa) {
  auto& a = novo("ComputadorA");
  // Turns a failure into "erro", so a missing key shows up as a failed comparison instead of a
  // dereferenced error.
  auto deSeg = [](const Resultado<std::shared_ptr<const cnSegredos>>& r) { return r ? (*r)->prova : "erro"; };
  // the key received for sync, with the backup off
  EXPECT_EQ(deSeg(scSegredos()), seg->prova);
  auto outra = apoio::aleatorio(32, 99);
  auto protegida = cnGuardarChave(outra);
  ASSERT_TRUE(protegida);
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    // With sync's own key gone, the backup's key is the only one left to find. The inner block
    // frees the lock before scSegredos is called.
    scEstado.chave.clear();
    ASSERT_TRUE(scGravarEstado());
  }
  struct Caso {
    bool ligada;
    std::string chave;
    std::string prova;  // "" : the refusal
  } casos[] = {
      {true, *protegida, (*cnDerivarSegredos(outra))->prova},
      {false, *protegida, ""},
      {true, "", ""},
  };
  // The backup's key serves only when the backup is on and a key is stored; with either one
  // missing the answer is the 428 refusal.
  for (const auto& c : casos) {
    cnMudar([&](cnEstado& e) {
      e.ligada = c.ligada;
      e.chave = c.chave;
    });
    auto r = scSegredos();
    if (c.prova.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().msg, "senha-seguranca");
      EXPECT_EQ(r.error().status, 428);
    } else {
      EXPECT_EQ(deSeg(r), c.prova);
    }
  }
  // the same content
  const std::string arq = a.pasta + "/Recebidos/x.bin", dados = apoio::aleatorio(1300 << 10, 5);
  escrever(arq, dados);
  const auto blocos = blocosDe(seg, dados);
  EXPECT_TRUE(scMesmoConteudo(seg, arq, blocos));
  // One byte more than the listed blocks cover, so a match of those blocks alone is not enough.
  escrever(arq, dados + "x");
  EXPECT_FALSE(scMesmoConteudo(seg, arq, blocos)) << "appended since";
  escrever(arq, "");
  // An empty list describes an empty file, but not a file that does not exist.
  EXPECT_TRUE(scMesmoConteudo(seg, arq, {}));
  EXPECT_FALSE(scMesmoConteudo(seg, arq + ".nao", {}));
}

TEST_F(Aplicar, BlocosQueFaltamVoltamOuOArquivoMudadoSai) {
  auto& a = novo("ComputadorA");
  // 17 << 20 is 17,825,792 bytes, enough for several blocks; with a single one, nothing would be
  // missing after the upload below and the recovery would go untested.
  const std::string um = apoio::aleatorio(17 << 20, 21), dois = apoio::aleatorio(700 << 10, 22);
  const std::string caminhoUm = "Tomografias/um.bin", caminhoDois = "Recebidos/dois.bin";
  escrever(a.pasta + "/" + caminhoUm, um);
  escrever(a.pasta + "/" + caminhoDois, dois);
  const auto blocosUm = blocosDe(seg, um), blocosDois = blocosDe(seg, dois);
  ASSERT_GE(blocosUm.size(), 2u);
  // the first block of "um" is at the service already
  {
    // Blocks start at offset 0, so the first t bytes of the file are exactly the first block.
    auto selado = seg->cifrar(um.substr(0, size_t(blocosUm[0].t)), rotulo::bloco(blocosUm[0].i));
    ASSERT_TRUE(selado);
    auto r = cnPedirInsistindoCtx({}, "PUT", "/api/nuvem/bloco/" + blocosUm[0].i, *selado,
                                  {{"X-Tavik-Prova", seg->prova}}, nullptr, std::chrono::seconds(30));
    ASSERT_TRUE(r) << r.error().msg;
  }
  // Puts a file in the queue as a change made here. The metadata, the queued change and the row in
  // the files table share one mark, and the row takes the file's present time, so the file counts
  // as unchanged until it is written again.
  auto enfileirar = [&](const std::string& caminho, const std::string& bytes, const std::vector<cnRef>& b) {
    std::lock_guard g(sincTrava);
    scCarregar();
    ScMeta m;
    m.b = scMarca(a.id);
    scGuardarMeta(scTabelas, "_arq/" + caminho, m);
    scFila["_arq/" + caminho] = scMudDe("_arq", caminho, valorArquivo(b, (long long)bytes.size()), {{"", ""}}, m);
    ScArq x{.t = (long long)bytes.size(), .h = m.b, .m = mtime(a.pasta + "/" + caminho)};
    for (const auto& r : b) x.b.push_back({r.i, r.t});
    scArquivos[caminho] = x;
    ASSERT_TRUE(scGravarRegistros());
    ASSERT_TRUE(scGravarArquivos());
  };
  // An ASSERT inside the lambda returns only from the lambda, so this wrapper is what stops the
  // test.
  ASSERT_NO_FATAL_FAILURE(enfileirar(caminhoUm, um, blocosUm));
  editar(a, "patients", "p1", R"({"n":1})");
  // Drops the block uploaded by hand above from the record, so that only what enviar sends is
  // counted.
  n.esquecerPedidos();
  auto e = enviar(a);
  ASSERT_FALSE(e.erro) << e.erro->msg;
  EXPECT_EQ(e.n, 2);
  auto posts = n.pedidos("/api/sinc/lote");
  ASSERT_EQ(posts.size(), 2u);
  // The first post is turned down for the missing blocks; they are uploaded and the batch is
  // posted again.
  EXPECT_EQ(posts[0]["status"], 409);
  EXPECT_EQ(posts[1]["status"], 200);
  EXPECT_EQ(posts[0]["corpo"], posts[1]["corpo"]) << "the same batch under the same id";
  json blocosPostados = json::parse(posts[1]["corpo"].get<std::string>())["blocos"];
  ASSERT_EQ(blocosPostados.size(), blocosUm.size());
  std::set<std::string> subiram;
  size_t puts = 0;
  for (auto& p : n.pedidos())
    if (p["metodo"] == "PUT") {
      ++puts;
      subiram.insert(p["caminho"].get<std::string>().substr(std::string("/api/nuvem/bloco/").size()));
    }
  std::set<std::string> faltavam;
  // Starts at 1 because block 0 is already at the service.
  for (size_t i = 1; i < blocosUm.size(); ++i) faltavam.insert(blocosUm[i].i);
  EXPECT_EQ(subiram, faltavam) << "only the missing blocks went up";
  // The set hides repeats, so the separate count shows that no block was uploaded twice.
  EXPECT_EQ(puts, faltavam.size());

  // a file changed since it was queued leaves the batch and goes back to the file scan
  ASSERT_NO_FATAL_FAILURE(enfileirar(caminhoDois, dois, blocosDois));
  // Written after queueing, so the file no longer has the size and time in its row.
  escrever(a.pasta + "/" + caminhoDois, dois + "mais");
  editar(a, "patients", "p2", R"({"n":2})");
  // Cleared first, so that the 1 found later can only come from this send.
  scVarrerJa.store(0);
  n.esquecerPedidos();
  e = enviar(a);
  ASSERT_FALSE(e.erro) << e.erro->msg;
  EXPECT_EQ(e.n, 1);
  posts = n.pedidos("/api/sinc/lote");
  ASSERT_EQ(posts.size(), 2u);
  json primeiro = json::parse(posts[0]["corpo"].get<std::string>()), segundo = json::parse(posts[1]["corpo"].get<std::string>());
  // Without the file the batch has other content, so it needs a new id, unlike the plain repeat
  // above.
  EXPECT_NE(primeiro["id"], segundo["id"]);
  EXPECT_EQ(segundo["blocos"], json::array());
  EXPECT_EQ(scVarrerJa.load(), 1);
  EXPECT_TRUE(fila(a).empty());
  std::lock_guard g(sincTrava);
  // No real time of the file equals -1, so the row cannot pass for unchanged.
  EXPECT_EQ(scArquivos[caminhoDois].m, -1);
}
