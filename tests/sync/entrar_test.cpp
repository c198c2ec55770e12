// Joining the account's journal against the real tavik-nuvem: the first computer starts it and
// makes its first snapshot; a computer with records of its own joins from the snapshot, setting
// aside what the cloud's version replaces; without a snapshot every record is offered.
#include <nlohmann/json.hpp>

#include <regex>

#include "base/arquivo.hpp"
#include "base/resumo.hpp"
#include "sync/entrar.hpp"
#include "sync/foto.hpp"
#include "tests/cloud/selo_independente.hpp"
#include "tests/sync/apoio_lotes.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// semSinc and entrar both call usar first, because scEntrar receives only seg and works on
// whichever computer is current. A test therefore runs semSinc to give a computer records and a
// pending join, then entrar to carry that join out; estadoServico shows the same outcome from the
// service's side.
struct Entrar : apoio::Lotes {
  // Records written while sync was off here: applied, never registered.
  void semSinc(const apoio::Computador& c, const std::vector<std::array<std::string, 3>>& registros) {
    usar(c);
    {
      // The flag goes down under sincTrava, and the block closes before the edits so that editar
      // runs with the lock free. With ligada false the records reach the store but get no mark,
      // which is what the join has to cope with.
      std::lock_guard g(sincTrava);
      scCarregar();
      scEstado.ligada = false;
    }
    for (const auto& [k, id, v] : registros) editar(c, k, id, v);
    std::lock_guard g(sincTrava);
    scEstado.ligada = true;
    scEstado.entrar = true;
    // The pending join is written to disk as well as set in memory. A failed ASSERT only leaves
    // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test too.
    ASSERT_TRUE(scGravarEstado());
  }
  Resultado<void> entrar(const apoio::Computador& c) {
    usar(c);
    return scEntrar(seg);
  }
  json estadoServico(const apoio::Computador& c) {
    auto r = n.cliente().Get("/api/sinc/estado", {{"Authorization", "Bearer " + c.token}});
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. With no answer the result is a null json, and the caller's own check on "foto" then
    // fails.
    EXPECT_TRUE(r && r->status == 200);
    return r ? json::parse(r->body) : json();
  }
  // Recomputes a replacement id outside the C++ code: "tr-" and the first 16 hex digits of the
  // SHA-256 of dados. The bytes travel as hex because they contain NULs, which a command-line
  // argument cannot carry; the newline that print adds is cut off.
  std::string idTrocadoDoPython(const std::string& dados) {
    auto s = apoio::rodar({apoio::python3(), "-c",
                           "import hashlib,sys\nprint('tr-'+hashlib.sha256(bytes.fromhex(sys.argv[1])).hexdigest()[:16])",
                           hexMinusculo(dados)});
    return s.texto.substr(0, s.texto.find('\n'));
  }
};
}  // namespace

TEST_F(Entrar, PrimeiroComputadorComecaODiarioEAFoto) {
  auto& a = novo("ComputadorA");
  ASSERT_NO_FATAL_FAILURE(semSinc(a, {{"patients", "p1", R"({"id":"p1","nome":"Ana"})"},
                                      {"config", "nanopix", R"({"pasta":"C:/NanoPix"})"},
                                      {"config", "geral", R"({"clinica":"Sorriso"})"}}));
  auto r = entrar(a);
  ASSERT_TRUE(r) << r.error().msg;
  ScEstado e = estado(a);
  EXPECT_FALSE(e.entrar);
  EXPECT_TRUE(e.preparando.empty());
  {
    std::lock_guard g(sincTrava);
    // The records were edited with sync off, so these marks can only come from the join itself.
    // config/nanopix stays on this computer and must get none.
    EXPECT_TRUE(scTabelas.marcas.contains("patients/p1"));
    EXPECT_TRUE(scTabelas.marcas.contains("config/geral"));
    EXPECT_FALSE(scTabelas.marcas.contains("config/nanopix"));
  }
  json foto = estadoServico(a)["foto"];
  ASSERT_TRUE(foto.is_object()) << estadoServico(a).dump();
  EXPECT_EQ(foto["seq"], e.seq);
  EXPECT_EQ(e.fotoSeq, e.seq);
  const std::string id = foto["id"];
  std::string parte;
  // The service stores a part as a file named by its number inside a folder named by the snapshot
  // id, so <id>/0 is the first part.
  for (auto& x : fs::recursive_directory_iterator(n.dados()))
    if (x.path().filename() == "0" && x.path().parent_path().filename() == id) parte = textoDoCaminho(x.path());
  auto s = apoio::seloIndependente({"abrir", hexMinusculo(chave), "sinc-foto:" + id + ":0", parte, local + "/aberta"});
  ASSERT_EQ(s.status, 0) << s.texto;
  json c = json::parse(apoio::lerTudo(local + "/aberta"));
  EXPECT_EQ(c["seq"], e.seq);
  EXPECT_EQ(c["registros"]["patients"]["p1"], json::parse(R"({"id":"p1","nome":"Ana"})"));
  EXPECT_FALSE(c["registros"]["config"].contains("nanopix"));
}

// One record for each way of meeting the cloud: p1 differs, p2 is equal, p3 was deleted in the
// cloud but still lives on B, and p4 exists only on B.
TEST_F(Entrar, ComputadorComRegistrosPropriosEntraPelaFoto) {
  auto& a = novo("ComputadorA");
  ASSERT_NO_FATAL_FAILURE(semSinc(a, {{"patients", "p1", R"({"id":"p1","nome":"Ana","tel":"1"})"},
                                      {"patients", "p2", R"({"id":"p2","nome":"Bia"})"}}));
  ASSERT_TRUE(entrar(a));
  editar(a, "patients", "p3", R"({"id":"p3","nome":"Caio"})");
  // Creating p3 and then deleting it leaves a mark with no record, so B can learn of the deletion.
  editar(a, "patients", "p3", "null");
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  usar(a);
  // The snapshot made when A joined is older than p3's deletion; this newer one is what carries it
  // to B.
  ASSERT_TRUE(scFazerFoto(seg));
  std::string marcaP3;
  {
    std::lock_guard g(sincTrava);
    // Kept because the id of B's notice about p3 is computed from this mark. operator[] would
    // insert an empty string for a missing key, hence the check that follows.
    marcaP3 = scTabelas.marcas["patients/p3"];
  }
  ASSERT_FALSE(marcaP3.empty());

  auto& b = novo("ComputadorB");
  const std::string p1DeB = R"({"id":"p1","nome":"Ana","tel":"2"})";
  ASSERT_NO_FATAL_FAILURE(semSinc(b, {{"patients", "p1", p1DeB},
                                      {"patients", "p2", R"({"id":"p2","nome":"Bia"})"},
                                      {"patients", "p3", R"({"id":"p3","nome":"Caio"})"},
                                      {"patients", "p4", R"({"id":"p4","nome":"Davi"})"}}));
  const std::string p2Antes = registro(b, "patients", "p2");
  auto r = entrar(b);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_FALSE(estado(b).entrar);

  // the replaced version, with its own bytes
  std::vector<fs::path> trocados;
  for (auto& x : fs::directory_iterator(b.pasta + "/Nuvem"))
    if (std::regex_match(x.path().filename().string(), std::regex(R"(sinc-trocados-\d{4}-\d{2}-\d{2}-\d{6}\.json)")))
      trocados.push_back(x.path());
  ASSERT_EQ(trocados.size(), 1u);
  const std::string texto = apoio::lerTudo(textoDoCaminho(trocados[0]));
  // Searched in the raw text before parsing, since a parse and a dump could reorder keys and hide
  // that the bytes were changed.
  EXPECT_NE(texto.find(p1DeB), std::string::npos) << texto;
  json t = json::parse(texto);
  // Only p1 is set aside: p2 is equal, p4 has no cloud version, and p3, removed by a deletion,
  // shows up as a notice instead.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]["k"], "patients");
  EXPECT_EQ(t[0]["id"], "p1");

  std::map<std::string, json> avisos;
  // Keyed by record and conflict id, so "p1|tr-..." must match in both. The member needs this->
  // because the local map has the same name.
  for (auto& x : this->avisos(b)) avisos[x["id"].get<std::string>() + "|" + x["conf"].get<std::string>()] = x;
  const std::string idP1 = idTrocadoDoPython("patients/p1" + std::string(1, '\0') + p1DeB);
  // A replaced version hashes key, NUL and its text; a deletion hashes key, NUL, "excluido", NUL
  // and the deletion's mark. The length 10 is spelled out (1 + 8 + 1) because the literal would
  // otherwise end at its first NUL.
  const std::string idP3 = idTrocadoDoPython("patients/p3" + std::string("\0excluido\0", 10) + marcaP3);
  EXPECT_TRUE(avisos.contains("p1|" + idP1)) << this->avisos(b).dump();
  ASSERT_TRUE(avisos.contains("p3|" + idP3)) << this->avisos(b).dump();
  EXPECT_EQ(avisos["p3|" + idP3]["excluido"], true);
  EXPECT_EQ(avisos.size(), 2u);

  EXPECT_EQ(registro(b, "patients", "p1"), registro(a, "patients", "p1"));
  EXPECT_EQ(registro(b, "patients", "p2"), p2Antes) << "an equal record is left alone";
  EXPECT_EQ(registro(b, "patients", "p3"), "");
  EXPECT_TRUE(fila(b).contains("patients/p4")) << "a record only here goes out as new";
  EXPECT_FALSE(fila(b).contains("patients/p2"));

  ASSERT_NO_FATAL_FAILURE(quieto());
  // Once B's queue has gone out, A pulls p4, and both computers must hold the same text for all
  // four records, p3 being empty on both.
  ASSERT_FALSE(puxar(a).erro);
  for (std::string id : {"p1", "p2", "p3", "p4"})
    EXPECT_EQ(registro(a, "patients", id), registro(b, "patients", id)) << id;
}

TEST_F(Entrar, DiarioComLotesESemFotoRecebeTodosOsRegistros) {
  auto& a = novo("ComputadorA");
  editar(a, "patients", "p1", R"({"id":"p1","nome":"Ana"})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  auto& b = novo("ComputadorB");
  ASSERT_NO_FATAL_FAILURE(semSinc(b, {{"patients", "p5", R"({"id":"p5","nome":"Eva"})"}}));
  {
    std::lock_guard g(sincTrava);
    // If this 7 survived the join, B would ask for entries after a position that A's journal, with
    // a single batch, never reached, and p1 would not arrive.
    scEstado.seq = 7;  // a position from an older journal
  }
  n.esquecerPedidos();
  auto r = entrar(b);
  ASSERT_TRUE(r) << r.error().msg;
  // The service announces no snapshot here, so the join must not ask for one.
  for (auto& p : n.pedidos()) EXPECT_FALSE(p["caminho"].get<std::string>().starts_with("/api/sinc/foto/"));
  EXPECT_TRUE(fila(b).contains("patients/p5"));
  EXPECT_EQ(estado(b).seq, 0) << "the journal is read from its start";
  ASSERT_NO_FATAL_FAILURE(quieto());
  ASSERT_FALSE(puxar(a).erro);
  EXPECT_EQ(registro(b, "patients", "p1"), registro(a, "patients", "p1"));
  EXPECT_EQ(registro(a, "patients", "p5"), R"({"id":"p5","nome":"Eva"})");
}

TEST_F(Entrar, SemGuardarAVersaoDaquiNadaETrocado) {
  auto& a = novo("ComputadorA");
  ASSERT_NO_FATAL_FAILURE(semSinc(a, {{"patients", "p1", R"({"id":"p1","nome":"Ana","tel":"1"})"}}));
  ASSERT_TRUE(entrar(a));
  auto& b = novo("ComputadorB");
  const std::string p1DeB = R"({"id":"p1","nome":"Ana","tel":"2"})";
  ASSERT_NO_FATAL_FAILURE(semSinc(b, {{"patients", "p1", p1DeB}}));
  {
    // The injected failure lasts as long as this object, so the second entrar, outside the block,
    // runs without it.
    apoio::Variaveis falha{{"TAVIK_TESTE_FALHA", "sinc-trocados:erro"}};
    auto r = entrar(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg,
              "não consegui guardar os registros daqui que a nuvem troca (falha de teste em sinc-trocados); nada foi "
              "trocado");
  }
  // Setting the old versions aside comes before any replacement: when that write fails, the
  // record, the pending join and the position all stay as they were, and a retry can start over.
  EXPECT_EQ(registro(b, "patients", "p1"), p1DeB);
  EXPECT_TRUE(estado(b).entrar) << "the next round joins again";
  EXPECT_EQ(estado(b).seq, 0);
  auto r = entrar(b);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(registro(b, "patients", "p1"), registro(a, "patients", "p1"));
}
