// Snapshots against the real tavik-nuvem: made only with nothing queued, cut in 6 MiB parts that
// the Python twin opens, registered and announced, and applied on another computer; damaged or
// mismatched ones apply nothing.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/arquivo.hpp"
#include "base/resumo.hpp"
#include "sync/arquivos.hpp"
#include "sync/foto.hpp"
#include "tests/cloud/selo_independente.hpp"
#include "tests/sync/apoio_lotes.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
struct Foto : apoio::Lotes {
  // Keeps the order in which the service got them and takes both the PUT of a part and the POST
  // that registers the snapshot, so a test can check that registration comes last.
  std::vector<json> pedidosFoto() {
    std::vector<json> r;
    for (auto& p : n.pedidos())
      if (p["caminho"].get<std::string>().starts_with("/api/sinc/foto/")) r.push_back(p);
    return r;
  }
  json estadoServico(const apoio::Computador& c) {
    auto r = n.cliente().Get("/api/sinc/estado", {{"Authorization", "Bearer " + c.token}});
    EXPECT_TRUE(r && r->status == 200);
    return r ? json::parse(r->body) : json();
  }
  // The stored part, as the service keeps it.
  std::string arquivoDaParte(const std::string& id, int parte) {
    // The stored file is named by the part number and its folder by the snapshot id. An empty path
    // comes back when there is no such part.
    for (auto& e : fs::recursive_directory_iterator(n.dados()))
      if (e.path().filename() == std::to_string(parte) && e.path().parent_path().filename() == id) return textoDoCaminho(e.path());
    return "";
  }
  // The part opened by the Python twin under "sinc-foto:" + id + ":" + n.
  std::string abrirParte(const std::string& id, int parte) {
    // The label names the id and the part number, so a part opens only under its own place in its
    // own snapshot. Each call overwrites local + "/aberta", which is why the content is returned
    // at once.
    auto s = apoio::seloIndependente({"abrir", hexMinusculo(chave), "sinc-foto:" + id + ":" + std::to_string(parte),
                                      arquivoDaParte(id, parte), local + "/aberta"});
    EXPECT_EQ(s.status, 0) << s.texto;
    return apoio::lerTudo(local + "/aberta");
  }
};
}  // namespace

TEST_F(Foto, FeitaSoSemFilaAbertaPeloPythonEAplicadaNoOutro) {
  auto& a = novo("ComputadorA");
  // 1.50 is there on purpose: a record that was parsed and written again would come out as 1.5,
  // and the byte comparisons below would fail.
  editar(a, "patients", "p1", R"({"id":"p1","nome":"Ana","peso":1.50})");
  editar(a, "patients", "p2", R"({"id":"p2","nome":"Bia"})");
  editar(a, "patients", "p3", R"({"id":"p3","nome":"Caio"})");
  // A deletion is an edit whose value is the text "null".
  editar(a, "patients", "p3", "null");
  editar(a, "config", "nanopix", R"({"pasta":"C:/NanoPix"})");
  editar(a, "config", "geral", R"({"clinica":"Sorriso"})");
  std::filesystem::create_directories(a.pasta + "/Recebidos");
  std::ofstream(a.pasta + "/Recebidos/laudo.pdf") << "laudo";
  ASSERT_TRUE(scVarrer(seg, {}));

  // something queued: no snapshot, no request
  n.esquecerPedidos();
  // With the edits and the swept file still waiting, the call succeeds without doing anything; a
  // snapshot taken now would hold changes that the journal position does not cover.
  ASSERT_TRUE(scFazerFoto(seg));
  EXPECT_TRUE(pedidosFoto().empty());

  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  const long long seq = estado(a).seq;
  ASSERT_GT(seq, 0);
  n.esquecerPedidos();
  auto r = scFazerFoto(seg);
  ASSERT_TRUE(r) << r.error().msg;
  auto p = pedidosFoto();
  // One PUT for the only part, then the POST that makes the snapshot known. In this order the
  // service never announces a snapshot whose parts are still to come.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0]["metodo"], "PUT");
  EXPECT_EQ(p[1]["metodo"], "POST");
  // 15 is the length of "/api/sinc/foto/", so what remains of the POST's path is the snapshot id.
  const std::string id = p[1]["caminho"].get<std::string>().substr(15);
  EXPECT_EQ(p[0]["caminho"], "/api/sinc/foto/" + id + "/0");
  EXPECT_EQ(estado(a).fotoSeq, seq);
  EXPECT_FALSE(estado(a).fotoEm.empty());
  json foto = estadoServico(a)["foto"];
  // Compared as a whole object, so an extra or missing field fails as well as a wrong value.
  EXPECT_EQ(foto, json({{"id", id}, {"partes", 1}, {"seq", seq}}));

  const std::string texto = abrirParte(id, 0);
  EXPECT_TRUE(texto.starts_with("{\"seq\":" + std::to_string(seq) + ",\"registros\":{")) << texto.substr(0, 80);
  EXPECT_LT(texto.find("\"marcas\":"), texto.find("\"arquivos\":"));
  EXPECT_NE(texto.find(R"({"id":"p1","nome":"Ana","peso":1.50})"), std::string::npos) << "the record's own bytes";
  json c = json::parse(texto);
  EXPECT_FALSE(c["registros"]["config"].contains("nanopix"));
  EXPECT_TRUE(c["registros"]["config"].contains("geral"));
  EXPECT_FALSE(c["registros"]["patients"].contains("p3"));
  EXPECT_TRUE(c["marcas"].contains("patients/p3")) << "a deletion is a mark without a record";
  // Files have their own table in the snapshot, so their "_arq/" marks must not be repeated among
  // the record marks.
  for (auto& [k, v] : c["marcas"].items()) EXPECT_FALSE(k.starts_with("_arq/")) << k;
  EXPECT_EQ(c["arquivos"]["Recebidos/laudo.pdf"].size(), 3u) << c["arquivos"].dump() << ": t, b, h";

  // another computer starts from it
  auto& b = novo("ComputadorB");
  // novo leaves the new computer selected, so this applies to B without a call to usar. The part
  // count and seq are the ones the service announced, and they are checked against the content.
  auto aplicado = scAplicarFoto(seg, id, 1, seq, false);
  ASSERT_TRUE(aplicado) << aplicado.error().msg;
  EXPECT_EQ(registro(b, "patients", "p1"), R"({"id":"p1","nome":"Ana","peso":1.50})");
  EXPECT_EQ(registro(b, "config", "geral"), R"({"clinica":"Sorriso"})");
  EXPECT_EQ(registro(b, "config", "nanopix"), "");
  // Applying moves the journal position to the snapshot's seq, so B goes on from the entries after
  // it instead of reading the journal from the start.
  EXPECT_EQ(estado(b).seq, seq);
  EXPECT_EQ(estado(b).fotoSeq, seq);
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    ASSERT_TRUE(scArquivos.contains("Recebidos/laudo.pdf"));
    // The snapshot brings only the file's entry, not its bytes. The entry is flagged as missing
    // until scBaixar fetches the content.
    EXPECT_TRUE(scArquivos["Recebidos/laudo.pdf"].falta);
  }
  auto baixados = scBaixar(seg, {});
  ASSERT_TRUE(baixados) << baixados.error().msg;
  EXPECT_EQ(apoio::lerTudo(b.pasta + "/Recebidos/laudo.pdf"), "laudo");
  // the service keeps only snapshots past its newest
  n.esquecerPedidos();
  // B was the current computer since novo; scFazerFoto takes no computer, so A has to be selected
  // again.
  usar(a);
  ASSERT_TRUE(scFazerFoto(seg)) << "a refused registration is no error";
  EXPECT_EQ(estadoServico(a)["foto"]["id"], id);
}

TEST_F(Foto, TrezeMiBEmTresPartesEFotoEstragadaNaoAplicaNada) {
  auto& a = novo("ComputadorA");
  // 13 records of 1 MiB plus keys come to a little over 13 MiB: two full parts of 6 MiB and a
  // third of just over 1 MiB. Each record repeats its own letter, from 'a' to 'm', so a swapped or
  // cut record is not found in the joined text.
  for (int i = 0; i < 13; ++i)
    editar(a, "patients", "p" + std::to_string(i), R"({"obs":")" + std::string(size_t(1) << 20, char('a' + i)) + "\"}");
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  const long long seq = estado(a).seq;
  n.esquecerPedidos();
  ASSERT_TRUE(scFazerFoto(seg));
  auto p = pedidosFoto();
  // Three PUTs and the POST, which comes last; that is why the id is read from p[3].
  ASSERT_EQ(p.size(), 4u);
  const std::string id = p[3]["caminho"].get<std::string>().substr(15);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p[size_t(i)]["caminho"], "/api/sinc/foto/" + id + "/" + std::to_string(i));
  EXPECT_EQ(estadoServico(a)["foto"]["partes"], 3);
  // cut at exactly 6 MiB, records straddling the cuts; joined, the parts hold every record whole
  std::string junto;
  for (int i = 0; i < 3; ++i) {
    const std::string parte = abrirParte(id, i);
    // Only the last part may be short. The cut goes by bytes and not by records, so a part alone
    // need not be valid JSON.
    if (i < 2) EXPECT_EQ(parte.size(), scTamanhoParteFoto) << i;
    junto += parte;
  }
  EXPECT_TRUE(junto.starts_with("{\"seq\":" + std::to_string(seq) + ",\"registros\":{")) << junto.substr(0, 80);
  EXPECT_TRUE(junto.ends_with("}}")) << junto.substr(junto.size() - 80);
  for (int i = 0; i < 13; ++i)
    EXPECT_NE(junto.find("\"p" + std::to_string(i) + "\":{\"obs\":\"" + std::string(size_t(1) << 20, char('a' + i)) +
                         "\"}"),
              std::string::npos)
        << i;

  auto& b = novo("ComputadorB");
  // partes and seq are what the caller claims about the snapshot, which the real one contradicts
  // in some rows; erro is the exact message expected.
  struct Caso {
    std::string nome, id;
    long long partes, seq;
    std::string erro;
  };
  // Two kinds of refusal. A wrong seq or too few parts is found only after the download: the
  // content names its own seq, and two parts out of three join into a text that stops halfway. An
  // id that would alter the request path, or zero parts, is refused before any request.
  const std::vector<Caso> casos = {
      {"outro seq", id, 3, seq + 1, "a foto da sincronização veio estragada"},
      {"partes a menos", id, 2, seq, "a foto da sincronização veio estragada"},
      {"id fora da forma", "../../api/conta/xxxx", 3, seq, "resposta inválida do serviço"},
      {"nenhuma parte", id, 0, seq, "resposta inválida do serviço"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    n.esquecerPedidos();
    auto r = scAplicarFoto(seg, c.id, c.partes, c.seq, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, c.erro);
    // The id becomes part of the request path, so these two rows must fail without the service
    // seeing a request.
    if (c.erro == "resposta inválida do serviço") EXPECT_TRUE(pedidosFoto().empty());
    EXPECT_EQ(registro(b, "patients", "p0"), "");
    EXPECT_EQ(estado(b).seq, 0);
  }
  // a part changed at the service
  {
    const std::string arq = arquivoDaParte(id, 1);
    std::string bytes = apoio::lerTudo(arq);
    // One flipped bit in the middle part is enough for its seal not to open. Part 0 is still
    // intact, so finding p0 absent below shows that nothing is applied until every part has
    // opened.
    bytes[bytes.size() / 2] ^= 0x01;
    std::ofstream(arq, std::ios::binary | std::ios::trunc) << bytes;
  }
  auto r = scAplicarFoto(seg, id, 3, seq, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "a foto da sincronização veio estragada ou adulterada; parei para não trazer nada errado");
  EXPECT_EQ(registro(b, "patients", "p0"), "");
  EXPECT_EQ(estado(b).seq, 0);
}

TEST_F(Foto, DiarioAparadoPulaParaAFotoOuDizQueEstaIncompleto) {
  auto& a = novo("ComputadorA");
  editar(a, "patients", "p1", R"({"id":"p1","nome":"Ana"})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  editar(a, "patients", "p2", R"({"id":"p2","nome":"Bia"})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  // The two syncs made entries 1 and 2; trimming up to 1 leaves only 2, while a new computer at
  // position 0 needs 1 first.
  ASSERT_NO_FATAL_FAILURE(diario({{"apagarAte", 1}}));

  // no snapshot yet: a computer behind the trimmed entries cannot go on
  auto& b = novo("ComputadorB");
  auto p = puxar(b);
  ASSERT_TRUE(p.erro);
  EXPECT_EQ(p.erro->msg, "o diário da nuvem está incompleto");
  // Going on from entry 2 would silently lose p1, so the pull stops with an error instead.
  EXPECT_EQ(registro(b, "patients", "p1"), "");

  usar(a);
  ASSERT_TRUE(scFazerFoto(seg));
  editar(a, "patients", "p3", R"({"id":"p3","nome":"Caio"})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  // The snapshot stands at 2 and p3 went out as entry 3. With entries up to 2 trimmed, B can only
  // reach 3 by way of the snapshot.
  ASSERT_NO_FATAL_FAILURE(diario({{"apagarAte", 2}}));
  p = puxar(b);
  ASSERT_FALSE(p.erro) << p.erro->msg;
  for (std::string id : {"p1", "p2", "p3"}) EXPECT_EQ(registro(b, "patients", id), registro(a, "patients", id)) << id;
  EXPECT_EQ(estado(b).seq, 3);
  // 2 is the snapshot B jumped to; its position of 3 comes from reading the one remaining entry
  // after it.
  EXPECT_EQ(estado(b).fotoSeq, 2);
}

// A part the service refuses stops the snapshot: the parts after it are not put, nothing is
// registered and this computer records no snapshot, so that a later round makes another one.
TEST_F(Foto, ParteRecusadaNaoRegistraNada) {
  auto& a = novo("ComputadorA");
  // Over 12 MiB, so that parts 1 and 2 exist and their absence from the requests means something.
  for (int i = 0; i < 13; ++i)
    editar(a, "patients", "p" + std::to_string(i), R"({"obs":")" + std::string(size_t(1) << 20, char('a' + i)) + "\"}");
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  n.esquecerPedidos();
  ASSERT_TRUE(n.falhar({{"caminho", "/api/sinc/foto/"}, {"metodo", "PUT"}, {"status", 400}}));
  auto r = scFazerFoto(seg);
  ASSERT_FALSE(r);
  auto p = pedidosFoto();
  ASSERT_FALSE(p.empty());
  // Does not fix the number of requests, so repeated tries of part 0 are accepted; a PUT of part 1
  // or a POST is not.
  for (const auto& x : p) {
    EXPECT_EQ(x["metodo"], "PUT");
    EXPECT_TRUE(x["caminho"].get<std::string>().ends_with("/0")) << x["caminho"];
  }
  EXPECT_EQ(estado(a).fotoSeq, 0);
  // The service has no "foto" field at all until a snapshot is registered, so a half-sent one is
  // invisible to other computers.
  EXPECT_FALSE(estadoServico(a).contains("foto")) << estadoServico(a).dump();

  // the fault gone, the next one goes whole
  n.semFalhas();
  n.esquecerPedidos();
  ASSERT_TRUE(scFazerFoto(seg));
  EXPECT_EQ(pedidosFoto().size(), 4u);
  EXPECT_EQ(estadoServico(a)["foto"]["partes"], 3);
  EXPECT_EQ(estado(a).fotoSeq, estado(a).seq);
}

// An unreadable store makes no snapshot: an empty one, with every mark, would delete every record
// on the computers that start from it.
TEST_F(Foto, DadosIlegiveisNaoFazemFoto) {
  auto& a = novo("ComputadorA");
  editar(a, "patients", "p1", R"({"id":"p1","nome":"Ana"})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  auto banco = bancoAberto();
  ASSERT_TRUE(banco);
  {
    std::lock_guard g(banco->trava);
    // Both the current file and the previous one are ruined, so neither can stand in for the
    // other. Clearing carregado makes the next use read the disk instead of the copy in memory.
    for (const auto& arq : {banco->arqDados(), banco->arqAnterior()}) std::ofstream(arq, std::ios::trunc) << "{estragado";
    banco->carregado = false;
  }
  n.esquecerPedidos();
  auto r = scFazerFoto(seg);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().msg.starts_with("não consegui ler os dados da clínica para a foto")) << r.error().msg;
  // The read fails before the first PUT, so the service is left with nothing from this attempt.
  EXPECT_TRUE(pedidosFoto().empty());
  EXPECT_EQ(estado(a).fotoSeq, 0);
}

// The content byte for byte: records with their own bytes in key order under quoted keys, a
// computer-only record left out, a deletion as a mark and its metadata.
TEST_F(Foto, ConteudoByteAByte) {
  auto& a = novo("ComputadorA");
  // Pins the clock so that the marks can be predicted: the edits share one millisecond and differ
  // only in the counter.
  hora(0);
  editar(a, "patients", "p2", R"({"id":"p2","nome":"Bia"})");
  editar(a, "patients", "p1", R"({"id":"p1","nome":"Ana","peso":1.50})");
  editar(a, "patients", "p3", R"({"id":"p3"})");
  editar(a, "patients", "p3", "null");
  editar(a, "config", "nanopix", R"({"pasta":"C:/NanoPix"})");
  editar(a, "appts", "a\"1", R"({"p":"p1"})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  n.esquecerPedidos();
  ASSERT_TRUE(scFazerFoto(seg));
  auto p = pedidosFoto();
  ASSERT_EQ(p.size(), 2u);
  // the marks of the pinned moment, in the order of the edits, of this computer
  auto m = [&](int ordem) { return "1773154800000" + fmt::format("{:06}", ordem) + a.id; };
  // The counters follow the edits: p2 is 0, p1 is 1, p3 is 2, its deletion 3 and the appointment
  // 4; config/nanopix uses none, or the appointment would be 5. m(3) is thus "1773154800000" +
  // "000003" + A's id. p1 comes before p2 although it was edited later, because keys are sorted.
  // Collections with nothing to send still appear as {}, config among them. Only the deleted p3
  // has metadata, holding the mark of its deletion and that of the edit before it.
  const std::string esperado =
      R"({"seq":1,"registros":{"acessos":{},"appts":{"a\"1":{"p":"p1"}},"config":{},"fin":{},"mat":{},)"
      R"("patients":{"p1":{"id":"p1","nome":"Ana","peso":1.50},"p2":{"id":"p2","nome":"Bia"}},"wa":{}},)"
      R"("marcas":{"appts/a\"1":")" + m(4) + R"(","patients/p1":")" + m(1) + R"(","patients/p2":")" + m(0) +
      R"(","patients/p3":")" + m(3) + R"("},"arquivos":{},)" + R"("metas":{"patients/p3":{"b":")" + m(3) +
      R"(","x":")" + m(2) + R"("}}})";
  EXPECT_EQ(abrirParte(p[1]["caminho"].get<std::string>().substr(15), 0), esperado);
}
