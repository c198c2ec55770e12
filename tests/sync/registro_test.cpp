// The entry for local changes and whole replacements: what reaches the sync queue, read back
// from the files the program wrote, with the part digests checked by the Python oracle.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "base/log.hpp"
#include "data/json_exato.hpp"
#include "data/mudancas.hpp"
#include "sync/conflitos.hpp"
#include "sync/local.hpp"
#include "sync/partes.hpp"
#include "sync/sinc_estado.hpp"
#include "sync/troca.hpp"
#include "sync/volta.hpp"
#include "tests/sync/apoio_registro.hpp"
#include "tests/sync/apoio_sinc.hpp"

namespace {
using nlohmann::json;
using apoio::Registro;
using apoio::computador;
const std::string tel = ".tel";  // the part path of the top-level member "tel"

// A fresh mark of this computer.
void marcaDaqui(const json& m) {
  // A failed ASSERT_TRUE returns from this helper, not from the calling test, which goes on with
  // its own checks.
  ASSERT_TRUE(m.is_string());
  auto t = m.get<std::string>();
  // The computer id is the tail of a mark. The tests compare marks as plain strings, so what comes
  // before the id decides which of two marks from this computer is the newer.
  EXPECT_EQ(t.size(), 43u) << t;
  EXPECT_TRUE(t.ends_with(computador)) << t;
}
}  // namespace

// Follows one record through a creation, a sent state and two unsent edits, reading the queue
// entry after each step. The steps build on each other: b, taken from the creation, is the mark
// that the later entries must point back to.
TEST_F(Registro, UmCampoMudadoSoEssaParteComMarcaAnteriorEResumo) {
  editar({{"patients", "p1", R"({"nome":"Ana","tel":"1","n":1})"}});

  json criado = fila()["patients/p1"];
  marcaDaqui(criado["b"]);
  // Nested braces with a string first make nlohmann build an object, here one member with an empty
  // name and an empty value, not an array.
  EXPECT_EQ(criado["a"], json({{"", ""}})) << "created here for the first time";
  EXPECT_FALSE(criado.contains("p"));
  const std::string b = criado["b"];
  // Without this the next edit would join the unsent creation, and "a" would stay {"": ""}, as
  // ApagarERecriar shows for two edits in a row.
  enviada();

  editar({{"patients", "p1", R"({"nome":"Ana","tel":"2","n":1})"}});
  json m = fila()["patients/p1"];
  ASSERT_EQ(m["p"].size(), 1u) << m.dump();
  marcaDaqui(m["p"][tel]);
  EXPECT_GT(m["p"][tel].get<std::string>(), b);
  EXPECT_EQ(m["a"], json({{tel, b}}));
  // The edit changed one part, so the newest mark of the record is the one given to ".tel"; "b"
  // still holds the creation's mark.
  EXPECT_EQ(m["h"], m["p"][tel]);
  EXPECT_EQ(m["b"], b);
  // the digest of the old part, by the oracle
  auto oraculo = apoio::oraculoSinc("resumo", {hexMinusculo("v") + " " + hexMinusculo("\"1\"")});
  // The oracle receives the old value as JSON text in hex, quotes included: "1" is three bytes
  // here, so the string and the number 1 are different inputs. One input line must give one
  // digest.
  ASSERT_EQ(oraculo.size(), 1u);
  EXPECT_EQ(m["q"], json({{tel, oraculo[0]}}));
  EXPECT_EQ(m["q"][tel].get<std::string>().size(), 12u);
  // The two tables must agree with the queue entry: one file holds a single mark per record, the
  // other a mark per changed part.
  EXPECT_EQ(arquivo("sinc-marcas.json")["patients/p1"], m["h"]);
  EXPECT_EQ(arquivo("sinc-partes.json")["patients/p1"]["p"][tel], m["h"]);

  // key order and white space change no part: the queue file stays byte for byte
  std::string antes = ler("Nuvem/sinc-fila.json");
  editar({{"patients", "p1", R"({ "n" : 1, "tel":"2", "nome":"Ana" })"}});
  // Comparing the file's bytes also catches an entry that was rewritten with the same values but a
  // fresh mark.
  EXPECT_EQ(ler("Nuvem/sinc-fila.json"), antes);

  // 1 and 1.0 are different parts; the second unsent edit keeps the first one's before-mark
  editar({{"patients", "p1", R"({"nome":"Ana","tel":"3","n":1.0})"}});
  m = fila()["patients/p1"];
  EXPECT_EQ(m["a"][tel], b) << "the mark from before the first unsent edit";
  // ".n" changes here for the first time, from 1 to 1.0, so what it held before is the creation's
  // mark. ".tel" has the same answer for another reason: its edit from "1" to "2" was still
  // unsent.
  EXPECT_EQ(m["a"][".n"], b);
  EXPECT_EQ(m["p"].size(), 2u);
  // the record's bytes are kept in the queue file as they were applied
  auto fila = jsonExato::membros(ler("Nuvem/sinc-fila.json"), true);
  // The local variable hides the fixture's fila() from here on. It holds raw member texts, because
  // a parsed json would sort the keys to n, nome, tel and lose the order being checked.
  ASSERT_TRUE(fila);
  auto mud = scMudDeJSON((*fila)[0].valor);
  ASSERT_TRUE(mud);
  EXPECT_EQ(mud->v, R"({"nome":"Ana","tel":"3","n":1.0})");
}

// Takes one record through creation, an unsent edit, deletion and a new creation. Each enviada()
// separates the stages: the deletion and the second creation must refer to marks already sent, not
// merge into a waiting entry.
TEST_F(Registro, ApagarERecriar) {
  editar({{"patients", "p1", R"({"nome":"Ana"})"}});
  editar({{"patients", "p1", R"({"nome":"Bia"})"}});
  EXPECT_EQ(fila()["patients/p1"]["a"], json({{"", ""}})) << "the unsent creation saw nothing, for every part";
  const std::string ultima = fila()["patients/p1"]["h"];
  enviada();
  editar({{"patients", "p1", "null"}});
  json m = fila()["patients/p1"];
  EXPECT_TRUE(m["v"].is_null());
  marcaDaqui(m["b"]);
  // The newest mark before the deletion appears twice, under the empty path for the record and
  // under ".nome" for its one part.
  EXPECT_EQ(m["a"], json({{"", ultima}, {".nome", ultima}})) << "and what each part held here";
  EXPECT_FALSE(m.contains("p"));
  // The parts table keeps the last mark from before the deletion while the record is gone;
  // creating the record again removes this member, as checked at the end.
  EXPECT_EQ(arquivo("sinc-partes.json")["patients/p1"]["x"], ultima);
  const std::string apagou = m["b"];
  enviada();

  editar({{"patients", "p1", R"({"nome":"Caio"})"}});
  m = fila()["patients/p1"];
  // The new creation points back to the deletion, unlike a first creation, whose "a" holds an
  // empty string.
  EXPECT_EQ(m["d"], apagou);
  EXPECT_EQ(m["a"], json({{"", apagou}}));
  EXPECT_FALSE(arquivo("sinc-partes.json")["patients/p1"].contains("x"));
}

// Runs each change through the same edit path and expects an empty queue, whether or not the
// change reaches the data. The loop undoes nothing that a preparar sets, so a new row that needs
// the default role or sync turned on belongs above the rows that change them.
TEST_F(Registro, OQueNuncaEntraNaFila) {
  struct {
    const char* nome;
    std::function<void()> preparar;
    Mudanca mudanca;
    // When true, the stored record must equal the sent text; when false, the data is not checked,
    // just the queue.
    bool aplica;
  } casos[] = {
      {"configuração deste computador", [] {}, {"config", "sopro", R"({"on":true})"}, true},
      {"id vazio", [] {}, {"patients", "", R"({"a":1})"}, false},
      {"estação da rede", [] { gancho::papel = [] { return std::string("estacao"); }; },
       {"patients", "p9", R"({"a":1})"}, true},
      {"sincronização desligada", [this] { ligar(false); }, {"patients", "p8", R"({"a":1})"}, true},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    c.preparar();
    editar({c.mudanca});
    if (c.aplica) {
      EXPECT_EQ(registroGuardado(c.mudanca.k, c.mudanca.id), c.mudanca.v);
    }
    json f = fila();
    EXPECT_TRUE(f.is_null() || f.empty()) << f.dump();
  }
}

TEST_F(Registro, ConflitosGuardadosFicamEMudarSoElesDaMarcaDoRegistro) {
  // "valor" carries JSON text inside a JSON string, so the text value 9 appears with its own
  // quotes escaped.
  const std::string cf = R"({"id":"cf-0000000000000001","campo":"tel","valor":"\"9\"","quando":"2026-01-01T00:00:00-03:00","venceu":"2026-01-02T00:00:00-03:00"})";
  editar({{"patients", "p1", R"({"nome":"Ana","_conflitos":[)" + cf + "]}"}});
  const std::string b = fila()["patients/p1"]["b"];
  // the page sends the record without its conflicts: they stay, and nothing changed
  editar({{"patients", "p1", R"({"nome":"Ana"})"}});
  EXPECT_EQ(scConflitosDe(registroGuardado("patients", "p1")).size(), 1u);
  // "h" would move past the creation's mark if the missing "_conflitos" counted as a change.
  EXPECT_EQ(fila()["patients/p1"]["h"], b) << "the same record: nothing new queued";
  // resolving the conflict changes no part: a fresh record mark only
  std::string resolvido = cf;
  // Inserts before the closing brace, so the object ends in ,"resolvido":true} and the rest of the
  // conflict stays byte for byte the same.
  resolvido.insert(resolvido.size() - 1, R"(,"resolvido":true)");
  editar({{"patients", "p1", R"({"nome":"Ana","_conflitos":[)" + resolvido + "]}"}});
  json m = fila()["patients/p1"];
  marcaDaqui(m["r"]);
  EXPECT_FALSE(m.contains("p"));
  // With no part changed, the record mark in "r" is the newest one, and "h" has to follow it.
  EXPECT_EQ(m["h"], m["r"]);
}

// Replaces the whole data set three times: a refused one, one that differs in white space alone,
// and an accepted one. The same 100 records, p100 to p199, serve all three, so the refusal must
// leave them untouched for the next steps.
TEST_F(Registro, TrocaCompletaRegistraAsDiferencas) {
  std::vector<Mudanca> cem;
  for (int i = 0; i < 100; ++i) cem.push_back({"patients", "p" + std::to_string(100 + i), R"({"n":1.50})"});
  editar(cem);
  // Builds a full document with the records from index "de" on. The records before it are missing
  // and count as deletions: doc(21, ...) drops p100 to p120, which is 21 records, and doc(20, ...)
  // drops p100 to p119.
  auto doc = [](int de, std::string valor) {
    std::string ps;
    for (int i = de; i < 100; ++i) ps += (ps.empty() ? "" : ",") + ("\"p" + std::to_string(100 + i) + "\":" + valor);
    return R"({"formato":"tavik-dados","dados":{"patients":{)" + ps + "}}}";
  };
  // Joins the data file and three sync files into one string, so a single comparison notices a
  // write to any of them.
  auto arquivos = [&] {
    std::string r = ler("dados.json");
    for (auto n : {"sinc.json", "sinc-fila.json", "sinc-marcas.json"}) r += ler(std::string("Nuvem/") + n);
    return r;
  };
  const std::string antes = arquivos();
  const json filaAntes = fila();
  // The two calls sit on both sides of the limit: losing 21 of 100 records is refused with 409,
  // losing 20 is accepted further down.
  auto r = gravarDadosTroca(banco(), doc(21, R"({"n":1.50})"), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 409);
  EXPECT_NE(r.error().msg.find("apagaria 21 de 100 registros"), std::string::npos);
  EXPECT_EQ(arquivos(), antes) << "a refusal touches nothing";

  // only formatting: nothing registered
  ASSERT_TRUE(gravarDadosTroca(banco(), doc(0, R"({ "n" : 1.50 })"), false));
  EXPECT_EQ(fila(), filaAntes);

  ASSERT_TRUE(gravarDadosTroca(banco(), doc(20, R"({"n":1.50})"), false));
  int apagados = 0;
  const json f = fila();
  for (const auto& m : f)
    if (m.at("v").is_null()) ++apagados;
  // The 100 creations were still unsent, yet a dropped record stays in the queue with a null "v"
  // instead of leaving it.
  EXPECT_EQ(apagados, 20);
  EXPECT_TRUE(fila()["patients/p119"]["v"].is_null());
  // p120 is the first record kept by doc(20, ...), so its creation is still waiting. Parsing turns
  // 1.50 into 1.5, which is why the number is compared here and not its text.
  EXPECT_EQ(fila()["patients/p120"]["v"], json({{"n", 1.5}}));
}

namespace {
// Adds nothing to Registro; it gives the tests below a suite name of their own, which a gtest
// filter can select.
struct Tabelas : Registro {};
}  // namespace

// Loads odd but valid files, saves them, then moves to a second folder in the same process. The
// second half shows that the tables in memory follow the open folder and do not leak from one to
// the other.
TEST_F(Tabelas, FilaNulaVaziasSemArquivoETrocaDePasta) {
  escrever("Nuvem/sinc-fila.json", "null");
  escrever("Nuvem/sinc-grandes.json", "{}");
  escrever("Nuvem/sinc-partes.json", "{}");
  {
    // The sync tables are globals guarded by sincTrava. The direct loads, reads and saves in these
    // tests hold it, and the block lets it go before the fixture helpers run again.
    std::lock_guard s(sincTrava);
    scCarregar();
    EXPECT_TRUE(scFila.empty());
    EXPECT_TRUE(scLigadaTravado());
    ASSERT_TRUE(scGravarTudo());
  }
  EXPECT_FALSE(existe("Nuvem/sinc-grandes.json"));
  EXPECT_FALSE(existe("Nuvem/sinc-partes.json"));
  // An empty queue still leaves a file holding {}, while the empty tables above lose theirs.
  EXPECT_EQ(fila(), json::object());
  EXPECT_EQ(ler("Nuvem/sinc-arquivos.json"), "{}") << "compact";
  // "sinc.json": every key in its order, the empty ones left out
  EXPECT_EQ(ler("Nuvem/sinc.json"),
            "{\n  \"ligada\": true,\n  \"seq\": 0,\n  \"relMs\": 0,\n  \"relC\": 0,\n  \"fotoSeq\": 0\n}");

  editar({{"patients", "p1", R"({"a":1})"}});
  // Copied before "pasta" is reassigned, so the old queue can still be read at the end of the
  // test.
  const std::string velha = pasta;
  const std::string filaVelha = ler("Nuvem/sinc-fila.json");
  // another folder opens: its own tables, and nothing goes into the old one
  pasta = apoio::pastaTemporaria("dados");
  PcEstado e;
  e.modo = 1;
  e.base = e.pasta = e.perfil = pasta;
  pcPublicar(e);
  esquecer();
  escrever("Nuvem/computador.id", computador + "\n");
  // 7 differs from the 0 saved for the first folder, so finding it in scEstado proves that the
  // state came from this file. Keys left out of the file are accepted.
  escrever("Nuvem/sinc.json", R"({"ligada": true, "seq": 7})");
  {
    std::lock_guard s(sincTrava);
    scCarregar();
    EXPECT_EQ(scEstado.seq, 7);
    EXPECT_TRUE(scFila.empty());
  }
  editar({{"patients", "p2", R"({"b":2})"}});
  EXPECT_TRUE(fila().contains("patients/p2"));
  EXPECT_EQ(apoio::lerTudo(velha + "/Nuvem/sinc-fila.json"), filaVelha);
}

// The fault variable has the form point:action. Here "erro" makes the queue write fail while the
// program runs on; the crash tests below use "morrer", which ends the process with code 86.
TEST_F(Tabelas, FilaQueNaoGravaMostraOErroEAProximaLimpa) {
  ambiente.definir("TAVIK_TESTE_FALHA", "sinc-fila:erro");
  editar({{"patients", "p1", R"({"a":1})"}});
  EXPECT_EQ(registroGuardado("patients", "p1"), R"({"a":1})") << "the data change stands";
  json estado = arquivo("sinc.json");
  EXPECT_EQ(estado["erro"],
            "Não consegui gravar a fila da sincronização neste computador (falha de teste em sinc-fila). As "
            "mudanças estão guardadas nos dados; o Tavik tenta gravar a fila de novo.");
  EXPECT_FALSE(existe("Nuvem/sinc-fila.json"));
  EXPECT_TRUE(existe("Nuvem/sinc-intencao.json")) << "kept until the queue is saved";
  ambiente.tirar("TAVIK_TESTE_FALHA");
  // Changing another record is enough: the queue is written whole, so p1 reaches the file along
  // with p2 and the stored error goes away.
  editar({{"patients", "p2", R"({"b":1})"}});
  EXPECT_FALSE(arquivo("sinc.json").contains("erro"));
  EXPECT_TRUE(fila().contains("patients/p1")) << "kept in memory and saved by the next save";
  EXPECT_TRUE(fila().contains("patients/p2"));
  EXPECT_FALSE(existe("Nuvem/sinc-intencao.json"));
}

// Kills the program at several points after the data write, on both entry paths, and expects the
// next load to register the change exactly once. p0 is the control: its value stays the same, so
// it must not show up in the queue.
TEST_F(Tabelas, ParadaNoMeioRegistraUmaVezNaVolta) {
  editar({{"patients", "p0", R"({"a":0})"}, {"patients", "p1", R"({"a":1})"}});
  enviada();
  struct {
    const char* ponto;
    bool troca;
  } casos[] = {{"sinc-depois-dados", false}, {"sinc-depois-dados", true}, {"sinc-marcas", false},
               {"sinc-fila", true}};
  int n = 1;
  for (auto& c : casos) {
    SCOPED_TRACE(std::string(c.ponto) + (c.troca ? " (troca)" : ""));
    // Raised before use, so the rounds write 2, 3, 4 and 5. Each differs from the value left by
    // the round before and is a real change.
    ++n;
    const std::string valor = R"({"a":)" + std::to_string(n) + "}";
    // The statement runs in a child process: its environment variable and its memory vanish with
    // it, but its file writes remain. If the fault point is not reached, _exit(0) gives the wrong
    // code and the check fails.
    EXPECT_EXIT(
        {
          ::setenv("TAVIK_TESTE_FALHA", (std::string(c.ponto) + ":morrer").c_str(), 1);
          if (c.troca) {
            (void)gravarDadosTroca(banco(), R"({"formato":"tavik-dados","dados":{"patients":{"p0":{"a":0},"p1":)" + valor + "}}}", false);
          } else {
            std::lock_guard s(sincTrava);
            (void)aplicarMudancasLocaisTravadoDe(banco(), {{"patients", "p1", valor}}, 1, "tavik");
          }
          ::_exit(0);
        },
        testing::ExitedWithCode(86), "");
    // The parent's tables know nothing of what the child wrote, so they are dropped before
    // scLigada() loads the files again.
    esquecer();
    EXPECT_TRUE(scLigada()) << "the next load of the sync state";
    EXPECT_EQ(registroGuardado("patients", "p1"), valor) << "the data write happened";
    json f = fila();
    ASSERT_TRUE(f.contains("patients/p1")) << f.dump();
    EXPECT_EQ(f["patients/p1"]["v"], json::parse(valor));
    EXPECT_FALSE(f.contains("patients/p0"));
    EXPECT_FALSE(existe("Nuvem/sinc-intencao.json"));
    EXPECT_EQ(arquivo("sinc-marcas.json")["patients/p1"], f["patients/p1"]["h"]);
    // a second load registers nothing again
    const std::string antes = ler("Nuvem/sinc-fila.json");
    esquecer();
    EXPECT_TRUE(scLigada());
    EXPECT_EQ(ler("Nuvem/sinc-fila.json"), antes);
    // Empties the queue, so the entry found in the next round can come from that round alone.
    enviada();
  }
}

// The mark and metadata tables are written by hand: what python reads and what the next load
// reads are the tables that were saved, whatever their keys hold.
TEST_F(Tabelas, MarcasEPartesVoltamIguaisDoDisco) {
  const std::string sep = "\x1f";
  // Quotes, a backslash, HTML characters, non-ASCII text, control characters and the \x1f
  // separator: each has to survive a writer that does its own escaping.
  const std::vector<std::string> chaves = {"patients/p1", "patients/a\"b\\c", "appts/<x>&y", "config/ação ✓",
                                           std::string("fin/c") + char(1) + "\n\t", "patients/p" + sep + "2"};
  ScTabelas guardadas;
  int i = 0;
  for (const auto& k : chaves) {
    ScMeta m;
    // i goes from 1 to 6 and picks the members filled below. Odd keys get "p" and "q", the third
    // and sixth get "x", the second gets "r" and "d".
    m.b = fmt::format("17339999990{:02}000000{}", ++i, computador);
    if (i % 2) m.p = {{".a" + sep + "#\"x<\"", m.b + "+"}, {".b", m.b + "z"}};
    if (i % 2) m.q = {{".a" + sep + "#\"x<\"", "-"}};
    if (i % 3 == 0) m.x = "0";
    if (i == 2) m.r = m.b + "r", m.d = "d&<>";
    guardadas.marcas[k] = m.max();
    // The fourth key gets a mark but no metadata, so the two tables do not hold the same keys.
    if (i != 4) guardadas.meta[k] = m;
  }
  guardadas.marcas["_arq/Recebidos/ü.txt"] = "m";
  {
    std::lock_guard s(sincTrava);
    scCarregar();
    // Assigned after the load, which could otherwise replace the hand-made tables with the ones on
    // disk.
    scTabelas = guardadas;
    ASSERT_TRUE(scGravarRegistros());
  }
  // Python is an independent reader: its json module refuses raw control characters in strings,
  // and opening as UTF-8 refuses broken bytes. ASCII output keeps the result free of the
  // terminal's encoding.
  auto py = apoio::rodar({apoio::python3(), "-c",
                          "import json,sys\n"
                          "m=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                          "p=json.load(open(sys.argv[2],encoding='utf-8'))\n"
                          "print(json.dumps([m,p],sort_keys=True,ensure_ascii=True))",
                          caminho("Nuvem/sinc-marcas.json"), caminho("Nuvem/sinc-partes.json")});
  json esperado = json::array();
  esperado.push_back(guardadas.marcas);
  json metas = json::object();
  for (const auto& [k, m] : guardadas.meta) metas[k] = scMetaJSON(m);
  esperado.push_back(metas);
  EXPECT_EQ(json::parse(py.texto), esperado);
  esquecer();
  std::lock_guard s(sincTrava);
  scCarregar();
  EXPECT_EQ(scTabelas.marcas, guardadas.marcas);
  EXPECT_EQ(scTabelas.meta, guardadas.meta);
}

// Leaves a crash behind, then makes the sync folder unreadable. Every entry point has to refuse
// without throwing or touching the data, and once the folder is readable the crashed change must
// still be found.
TEST_F(Tabelas, NuvemIlegivelEsperaSemPerderNada) {
  editar({{"patients", "p0", R"({"a":0})"}});
  enviada();
  EXPECT_EXIT(
      {
        ::setenv("TAVIK_TESTE_FALHA", "sinc-depois-dados:morrer", 1);
        std::lock_guard s(sincTrava);
        (void)aplicarMudancasLocaisTravadoDe(banco(), {{"patients", "p1", R"({"a":1})"}}, 1, "tavik");
        ::_exit(0);
      },
      testing::ExitedWithCode(86), "");
  esquecer();
  // a loop of links: looking inside "Nuvem" fails, also for root
  const std::string log = pasta + "/tavik.log";
  logAbrir(log);
  std::filesystem::rename(pasta + "/Nuvem", pasta + "/Nuvem-fora");
  // The relative target is resolved inside "pasta", so the link points to itself.
  std::filesystem::create_directory_symlink("Nuvem", pasta + "/Nuvem");
  EXPECT_NO_THROW(EXPECT_FALSE(scLigada()));
  EXPECT_NO_THROW(EXPECT_FALSE(scLacoVolta()));
  {
    std::lock_guard s(sincTrava);
    auto r = aplicarMudancasLocaisTravadoDe(banco(), {{"patients", "p2", R"({"a":2})"}}, 1, "tavik");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, errScIlegivel().msg);
  }
  // This document has no patients, so accepting it would delete p0; the check below finds p0 still
  // stored.
  EXPECT_FALSE(gravarDadosTroca(banco(), R"({"formato":"tavik-dados","dados":{"patients":{}}})", true));
  EXPECT_EQ(registroGuardado("patients", "p2"), "") << "refused before the data write";
  EXPECT_EQ(registroGuardado("patients", "p0"), R"({"a":0})");
  logFechar();
  const std::string linhas = apoio::lerTudo(log);
  EXPECT_NE(linhas.find("sincronização: não consegui ler a pasta Nuvem"), std::string::npos) << linhas;
  EXPECT_EQ(linhas.find("pânico"), std::string::npos) << linhas;
  // the folder reads again: the next use loads it and registers what the crash left
  std::filesystem::remove(pasta + "/Nuvem");
  // The link has to go first, since a directory cannot be renamed over it.
  std::filesystem::rename(pasta + "/Nuvem-fora", pasta + "/Nuvem");
  // No esquecer() before this call: the failed attempts must not have left the state marked as
  // loaded.
  EXPECT_TRUE(scLigada());
  json f = fila();
  ASSERT_TRUE(f.contains("patients/p1")) << f.dump();
  EXPECT_EQ(f["patients/p1"]["v"], json::parse(R"({"a":1})"));
  EXPECT_FALSE(existe("Nuvem/sinc-intencao.json"));
}

// Deletes the queue file and expects it rebuilt from the marks table: p1 and p2, whose marks end
// in this computer's id, come back, while p3 stays out.
TEST_F(Tabelas, FilaPerdidaReenviaOQueFoiMudadoAqui) {
  editar({{"patients", "p1", R"({"a":1})"}, {"patients", "p2", R"({"a":2})"}});
  enviada();
  // p3's newest mark came from another computer
  {
    std::lock_guard s(sincTrava);
    scCarregar();
    scGuardarMeta(scTabelas, "patients/p3", {.b = "1797000000000000000OutroComputadorDaConta"});
    ASSERT_TRUE(scGravarRegistros());
  }
  // Read before the reload, because queueing the records again gives them higher marks to compare
  // with these.
  const json marcas = arquivo("sinc-marcas.json");
  std::filesystem::remove(caminho("Nuvem/sinc-fila.json"));
  esquecer();
  EXPECT_TRUE(scLigada());
  json f = fila();
  EXPECT_EQ(f.size(), 2u) << f.dump();
  for (auto id : {"p1", "p2"}) {
    json m = f[std::string("patients/") + id];
    marcaDaqui(m["r"]);
    EXPECT_GT(m["r"].get<std::string>(), marcas[std::string("patients/") + id].get<std::string>());
    EXPECT_EQ(m["b"], marcas[std::string("patients/") + id]) << "only the record mark is raised";
    EXPECT_FALSE(m.contains("p"));
  }
}

// Feeds pairs of batch numbers from one sender. 4 then 7 skips 5 and 6, so two are reported; a
// repeat or a step back reports nothing, and the last number given is stored even when lower.
TEST_F(Tabelas, LacunasNosLotesDeOutroComputador) {
  struct {
    long long antes, depois;
    std::string lacuna;  // the start of the sentence, empty when none
    long long guardado;
  } casos[] = {
      {4, 7, "faltaram 2 envio(s) de outro aparelho da conta (", 7},
      {7, 7, "", 7},
      {7, 3, "", 3},
      {0, 5, "", 5},  // below 1: ignored, the first number is just noted
  };
  std::lock_guard s(sincTrava);
  scCarregar();
  for (auto& c : casos) {
    scEstado.vistos.clear();
    scEstado.lacuna.clear();
    scConferirNum("outro", c.antes);
    scConferirNum("outro", c.depois);
    EXPECT_TRUE(scEstado.lacuna.starts_with(c.lacuna)) << scEstado.lacuna;
    // Needed beside starts_with, which is true for every text when the expected start is empty.
    EXPECT_EQ(scEstado.lacuna.empty(), c.lacuna.empty()) << c.antes << " " << c.depois;
    EXPECT_EQ(scEstado.vistos["outro"], c.guardado);
  }
}

// Saves two set-aside records, one with a version from outside and one without, then resolves
// both. The outside version must end up in its own file with its bytes unchanged.
TEST_F(Tabelas, SeparadaResolvidaGuardaAVersaoDeFora) {
  ScMud fora{.k = "patients", .id = "p1", .v = R"({"n":1.50})", .h = "1797000000000000000OutroComputadorDaConta"};
  {
    std::lock_guard s(sincTrava);
    scCarregar();
    scGrandes["patients/p1"] = {.k = "patients", .id = "p1", .h = "m", .tam = 9, .em = "x", .fora = fora};
    scGrandes["patients/p2"] = {.k = "patients", .id = "p2", .h = "m2", .tam = 9, .em = "x"};
    ASSERT_TRUE(scGravarGrandes());
  }
  scEsquecer();  // loads back what the file holds
  std::lock_guard s(sincTrava);
  scCarregar();
  ASSERT_EQ(scGrandes.size(), 2u);
  ASSERT_TRUE(scGrandes["patients/p1"].fora);
  EXPECT_EQ(*scGrandes["patients/p1"].fora, fora) << "the other version's bytes survive the file";
  EXPECT_FALSE(scGrandes["patients/p2"].fora);

  // p2 goes first because it has no outside version: the missing file can be checked before p1
  // creates it.
  scGrandeResolver("patients/p2");
  EXPECT_FALSE(existe("Nuvem/sinc-separadas.json")) << "nothing to keep";
  scGrandeResolver("patients/p1");
  EXPECT_TRUE(scGrandes.empty());
  EXPECT_FALSE(existe("Nuvem/sinc-grandes.json"));
  auto lista = jsonExato::elementos(ler("Nuvem/sinc-separadas.json"), true);
  ASSERT_TRUE(lista);
  ASSERT_EQ(lista->size(), 1u);
  // The members are raw JSON texts: 1.50 keeps its zero, "h" is compared with a quoted string, and
  // "motivo" is decoded first.
  auto item = jsonExato::porNome(jsonExato::membros((*lista)[0], true).value());
  EXPECT_EQ(item["v"], R"({"n":1.50})");
  EXPECT_EQ(item["h"], jsonExato::citar(fora.h));
  EXPECT_EQ(jsonExato::texto(item["motivo"]),
            "versão de outro computador que chegou enquanto a daqui estava separada (grande demais para a "
            "sincronização)");
}

TEST_F(Tabelas, PendentesEVoltaQueDeveParar) {
  editar({{"patients", "p1", R"({"a":1})"}, {"patients", "p2", R"({"a":2})"}});
  // Fills the hook called on the next line, which counts the two unsent records.
  scPreencherGanchos();
  EXPECT_EQ(gancho::scPendentes(), 2);
  std::lock_guard s(sincTrava);
  scCarregar();
  EXPECT_FALSE(scPastaMudou()) << "no round running";
  // A round remembers its folder and generation. The checks below change one condition at a time
  // and restore the others, so each answer has a single cause.
  scPassada = {.pasta = pasta, .geracao = scGeracao};
  EXPECT_FALSE(scPastaMudou());
  scPassada.geracao = scGeracao + 1;
  EXPECT_TRUE(scPastaMudou()) << "sync was turned off and on meanwhile";
  scPassada = {.pasta = pasta + "-outra", .geracao = scGeracao};
  EXPECT_TRUE(scPastaMudou());
  scPassada = {.pasta = pasta, .geracao = scGeracao};
  scEstado.ligada = false;
  EXPECT_TRUE(scPastaMudou());
  // scPassada is global, so a round left here would still look active to later tests in the same
  // process.
  scPassada = {};
}
