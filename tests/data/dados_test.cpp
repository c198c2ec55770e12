/*
 * Tests the data store: loading dados.json, applying batches of changes, replacing the whole
 * document and reading it in pieces while others write. The fixture works on the one store that
 * banco() gives, over a temporary folder, so a test usually writes files by hand, loads or
 * applies, and then compares memory with disk. A batch raises the revision and rewrites
 * dados.json, with dados-anterior.json as its fallback, while a full replacement first sets the
 * old data aside. bancoCarregar, bancoJSON and the start of a DocumentoEmPedacos need the store's
 * lock held by the caller.
 */
#include "data/dados.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "data/acessos.hpp"
#include "data/dados_conferir.hpp"
#include "data/mudancas.hpp"
#include "tests/data/apoio_dados.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
struct Dados : apoio::PastaDeDados {
  Resultado<void> carregar() {
    std::lock_guard g(banco().trava);
    return bancoCarregar(banco());
  }
  // The name hides the type json in plain use inside the tests, but json::parse still finds the
  // type, because the lookup of a name before :: passes over functions.
  std::string json() {
    std::lock_guard g(banco().trava);
    return bancoJSON(banco());
  }
  // Takes no lock, unlike the two helpers above. On success it gives the new revision; salvoEm
  // ends up as "salvo_em" in the file.
  Resultado<int64_t> aplicar(std::vector<Mudanca> ms, int64_t salvoEm = 0) {
    return aplicarMudancasDe(banco(), ms, salvoEm, "tavik");
  }
  // The order of a directory listing is not defined and the result is not sorted, so callers use
  // it only where they expect one file.
  std::vector<std::string> estragados() {
    std::vector<std::string> r;
    for (auto& e : fs::directory_iterator(pasta))
      if (e.path().filename().string().starts_with("dados.json.estragado-")) r.push_back(e.path().filename().string());
    return r;
  }
  // Sorted by name, which for the dated copies is also from oldest to newest. Digits come before
  // letters, so "dados-antes-manual.json" is last.
  std::vector<std::string> antes() {
    std::vector<std::string> r;
    for (auto& e : fs::directory_iterator(pasta))
      if (e.path().filename().string().starts_with("dados-antes-")) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
  // A reader of the open store's document, begun now.
  std::unique_ptr<DocumentoEmPedacos> leitor() {
    // The handle keeps the store the reader began on, even if the program changes folder later.
    // The lock is needed only while the reader is built.
    auto b = bancoAberto();
    std::lock_guard g(b->trava);
    return std::make_unique<DocumentoEmPedacos>(b);
  }
  // Reads one record at a time until marca was written, or to the end.
  static void lerAte(DocumentoEmPedacos& d, std::string& saida, const std::string& marca) {
    while (saida.find(marca) == std::string::npos && d.proximo(saida, 1)) {
    }
  }
};

// The five collections that sort before "patients", empty; with "patients" and "wa" they make the
// seven the store knows.
const std::string vazio7 = R"("acessos":{},"appts":{},"config":{},"fin":{},"mat":{})";
}  // namespace

TEST_F(Dados, SemArquivoComecaVazioEOPrimeiroLoteEscreveOFormato) {
  ASSERT_TRUE(carregar());
  {
    std::lock_guard g(banco().trava);
    // A store without a file stands at revision 1, so the first batch below gives 2.
    EXPECT_EQ(banco().rev, 1);
    EXPECT_TRUE(banco().vazio);
    EXPECT_EQ(banco().colecoes.size(), 7u);
  }
  ASSERT_EQ(aplicar({{"patients", "p1", R"({ "z": 1, "a": 1.50, "t": "<b>" })"}}, 5), 2);
  EXPECT_EQ(ler("dados.json"),
            R"({"dados":{)" + vazio7 + R"(,"patients":{"p1":{"z":1,"a":1.50,"t":"\u003cb\u003e"}},"wa":{}},)"
            R"("formato":"tavik-dados","rev":2,"salvo_em":5,"versao":1})");
  // Read by another JSON parser too, so the test does not depend on the program's own reader
  // alone.
  EXPECT_TRUE(apoio::pythonLe(caminho("dados.json")));
  std::lock_guard g(banco().trava);
  EXPECT_FALSE(banco().vazio);
}

TEST_F(Dados, PastaQueNaoExisteEhCriadaSoParaODono) {
  PcEstado e = pcEstadoCopia();
  e.pasta = pasta + "/Contas/nova";
  pcPublicar(e);
  // Nothing was loaded before: the batch itself has to make the folder, which only its owner may
  // open, and the file, which only its owner may read or write.
  ASSERT_TRUE(aplicar({{"fin", "f1", "1"}}));
  EXPECT_EQ(fs::status(e.pasta).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(e.pasta + "/dados.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Dados, CarregaRevisaoMembrosDesconhecidosEColecoesNulas) {
  escrever("dados.json", R"({"formato":"tavik-dados","rev":41,"extra":{"b":1, "a":2.0},)"
                         R"("dados":{"patients":null,"appts":{"a1":{"x":1e2}},"outra":{"o1":{}}}})");
  ASSERT_TRUE(carregar());
  {
    std::lock_guard g(banco().trava);
    // Loading goes one above the revision in the file, 41 to 42, and piso starts at the same
    // value.
    EXPECT_EQ(banco().rev, 42);
    EXPECT_EQ(banco().piso, 42);
    EXPECT_TRUE(banco().colecoes["patients"].empty());
    EXPECT_FALSE(banco().vazio);
  }
  // no "versao" is added to a document that came without it; unknown "dados" members go
  EXPECT_EQ(json(), R"({"dados":{"acessos":{},"appts":{"a1":{"x":1e2}},"config":{},"fin":{},"mat":{},)"
                    R"("patients":{},"wa":{}},"extra":{"b":1,"a":2.0},"formato":"tavik-dados","rev":42})");
}

// A good previous copy rescues the load; without one the load fails and leaves the files alone.
// Being readable JSON is not enough: the format word must be there, and a "dados" of 0 is refused
// as well.
TEST_F(Dados, ArquivoEstragadoUsaACopiaAnteriorOuFalhaComAFrase) {
  std::string bom = R"({"formato":"tavik-dados","rev":7,"dados":{"fin":{"f1":{"v":10}}}})";
  struct {
    const char* nome;
    std::string dados;
    std::optional<std::string> anterior;
    std::string erro;
  } casos[] = {
      {"quebrado com cópia boa", "{\"formato\":", bom, ""},
      {"sem formato com cópia boa", R"({"dados":{}})", bom, ""},
      {"formato de outro tipo", R"({"formato":1,"dados":{}})", bom, ""},
      {"dados de um byte", R"({"formato":"tavik-dados","dados":0})", std::nullopt,
       "dados.json está estragado e não há cópia anterior boa; restaure uma cópia dos dados"},
      {"as duas estragadas", "lixo", "lixo",
       "dados.json está estragado e não há cópia anterior boa; restaure uma cópia dos dados"},
  };
  for (auto& c : casos) {
    // Starts each case in a new folder with a store not yet loaded; otherwise the files of the
    // case before would count here.
    SetUp();
    escrever("dados.json", c.dados);
    if (c.anterior) escrever("dados-anterior.json", *c.anterior);
    auto r = carregar();
    if (c.erro.empty()) {
      ASSERT_TRUE(r) << c.nome;
      // The copy says 7, and loading goes one above it.
      EXPECT_EQ(rev(), 8) << c.nome;
      EXPECT_EQ(registro("fin", "f1"), R"({"v":10})") << c.nome;
      // the damaged file is kept aside, never overwritten
      EXPECT_FALSE(existe("dados.json")) << c.nome;
      auto aParte = estragados();
      ASSERT_EQ(aParte.size(), 1u) << c.nome;
      EXPECT_EQ(apoio::lerTudo(caminho(aParte[0])), c.dados) << c.nome;
    } else {
      ASSERT_FALSE(r) << c.nome;
      EXPECT_EQ(r.error().msg, c.erro) << c.nome;
      EXPECT_EQ(ler("dados.json"), c.dados) << "a failed load changes nothing";
      std::lock_guard g(banco().trava);
      EXPECT_FALSE(banco().carregado) << "every later use tries again";
    }
  }
}

TEST_F(Dados, ArquivoIlegivelNaoCaiNaCopiaAnterior) {
  // A read error says nothing about the content, which may be whole. Falling back to the older
  // copy would lose newer data, so the load must fail here, unlike with a damaged file.
  fs::create_directories(caminho("dados.json"));  // opens, but cannot be read
  escrever("dados-anterior.json", R"({"formato":"tavik-dados","dados":{}})");
  auto r = carregar();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().msg.starts_with("não consegui ler dados.json: ")) << r.error().msg;
  EXPECT_EQ(lerDados(banco()), R"({"formato":"tavik-dados","dados":{}})") << "lerDados skips what it cannot read";
}

TEST_F(Dados, CopiaAnteriorSoDeUmArquivoBomEAposUmaHora) {
  ASSERT_TRUE(aplicar({{"fin", "f1", "1"}}));
  EXPECT_FALSE(existe("dados-anterior.json")) << "nothing to copy on the first write";
  ASSERT_TRUE(aplicar({{"fin", "f2", "2"}}));
  // The copy is the file as it stood before this write, so it holds f1 but not yet f2.
  std::string primeira = ler("dados-anterior.json");
  EXPECT_NE(primeira.find(R"("f1":1)"), std::string::npos);
  EXPECT_EQ(primeira.find(R"("f2")"), std::string::npos);

  ASSERT_TRUE(aplicar({{"fin", "f3", "3"}}));
  EXPECT_EQ(ler("dados-anterior.json"), primeira) << "refreshed at most once an hour";

  // 61 minutes is just past the hour, so the next write renews the copy from the file that already
  // had f3.
  auto depois = relogio::agoraSistema() + std::chrono::minutes(61);
  relogio::definir([depois] { return depois; });
  ASSERT_TRUE(aplicar({{"fin", "f4", "4"}}));
  EXPECT_NE(ler("dados-anterior.json").find(R"("f3":3)"), std::string::npos);

  // a damaged file never replaces a good previous copy
  std::string boa = ler("dados-anterior.json");
  // Damaged behind the store's back: the data is already in memory, so the batch still succeeds
  // and writes a good file.
  escrever("dados.json", "estragado");
  // Two more hours, so that the hourly limit cannot be what leaves the copy alone; only the check
  // of the damaged file can.
  auto maisTarde = depois + std::chrono::hours(2);
  relogio::definir([maisTarde] { return maisTarde; });
  ASSERT_TRUE(aplicar({{"fin", "f5", "5"}}));
  EXPECT_EQ(ler("dados-anterior.json"), boa);
  EXPECT_TRUE(apoio::pythonLe(caminho("dados-anterior.json")));
}

TEST_F(Dados, LerDadosPrefereOArquivoEAvisaQuandoUsaACopia) {
  // With neither file there, the result is empty and not an error.
  EXPECT_FALSE(lerDados(banco()));
  escrever("dados-anterior.json", R"({"formato":"tavik-dados","dados":{"a":1}})");
  escrever("dados.json", "{");
  EXPECT_EQ(lerDados(banco()), R"({"formato":"tavik-dados","dados":{"a":1}})");
  // A "dados" of null is still a valid document, so the file is used and not the copy.
  escrever("dados.json", R"({"formato":"tavik-dados","dados":null})");
  EXPECT_EQ(lerDados(banco()), R"({"formato":"tavik-dados","dados":null})");
}

// Two separate questions. dadosValidos wants an object with the right format word and a "dados"
// member, null and [] included; dadosColecoesValidas ignores the format word but wants "dados" to
// be an object whose known collections are objects or null. Unknown members such as "outra" may
// hold anything.
TEST_F(Dados, ValidadeDosDocumentos) {
  struct {
    std::string doc;
    bool valido, colecoes;
  } casos[] = {
      {R"({"formato":"tavik-dados","dados":{}})", true, true},
      {R"({"formato":"tavik-dados","dados":null})", true, false},
      {R"({"formato":"tavik-dados","dados":{"patients":[]}})", true, false},
      {R"({"formato":"tavik-dados","dados":{"patients":null,"outra":5}})", true, true},
      {R"({"formato":"tavik-dados","dados":[]})", true, false},
      {R"({"formato":"tavik-dados"})", false, false},
      {R"({"formato":"outro","dados":{}})", false, true},
      {R"([{"formato":"tavik-dados","dados":{}}])", false, false},
  };
  for (auto& c : casos) {
    EXPECT_EQ(dadosValidos(c.doc), c.valido) << c.doc;
    EXPECT_EQ(dadosColecoesValidas(c.doc), c.colecoes) << c.doc;
  }
}

// The check made while the file streams by decides as the check of the whole text, at any piece size.
TEST(ConferenciaDados, DecideComoDadosValidosEmQualquerPedaco) {
  // A key and a value of over 200 characters, far longer than the words the check looks for, so
  // long strings must not upset it.
  const std::string longo(200, 'x');
  const std::string casos[] = {
      R"({"formato":"tavik-dados","dados":{}})",
      " \n{ \"dados\" : { \"patients\" : { } } ,\t\"formato\" : \"tavik-dados\" } \n",
      R"({"formato":"tavik-dados","dados":null})",
      R"({"formato":"tavik-dados","dados":[]})",
      R"({"formato":"tavik-dados","dados":"x"})",
      R"({"formato":"tavik-dados","dados":-5})",
      R"({"formato":"tavik-dados","dados":5})",
      R"({"formato":"tavik-dados","dados": 5 })",
      R"({"formato":"tavik-dados"})",
      R"({"dados":{}})",
      R"({"formato":"outro","dados":{}})",
      R"({"formato":"tavik-dados","formato":"outro","dados":{}})",
      R"({"formato":"outro","formato":"tavik-dados","dados":{}})",
      R"({"formato":"tavik-dados","dados":{},"dados":1})",
      R"({"form\u0061to":"tavik\u002ddados","d\u0061dos":{}})",
      R"({"dados":{"a":"}\",{\\","formato":"x"},"formato":"tavik-dados"})",
      R"({"dados":{"formato":"tavik-dados"}})",
      R"({"dados":[{"formato":1}],"formato":"tavik-dados","x":[1,{"y":"]"}]})",
      R"({"formato":"tavik-dados","dados":{}} x)",
      R"({"formato":"tavik-dados","dados":{})",
      R"({"formato":"tavik-dados","dados":{},})",
      R"([{"formato":"tavik-dados","dados":{}}])",
      R"("formato")",
      "{}",
      "",
      R"({")" + longo + R"(":1,"formato":"tavik-dados","dados":{}})",
      R"({"formato":"tavik-dados)" + longo + R"(","dados":{}})",
  };
  for (const auto& doc : casos)
    for (size_t passo : {size_t(1), size_t(3), doc.size() + 1}) {
      // A new check for each size, as it keeps its state between pieces. Pieces of 1 and 3 bytes
      // cut words and escapes in the middle; the last size hands over the whole text at once.
      ConferenciaDados c;
      bool lido = true;
      for (size_t i = 0; i < doc.size() && lido; i += passo) lido = c.ler(std::string_view(doc).substr(i, passo));
      // Both parts count: ler can refuse a piece early, and only fim can tell that a text whose
      // pieces were all accepted stopped before its end, as the one without the last brace does.
      EXPECT_EQ(lido && c.fim(), dadosValidos(doc)) << doc << " in pieces of " << passo;
    }
}

TEST_F(Dados, TrocaCompletaGuardaACopiaDeAntesEPoda) {
  ASSERT_TRUE(aplicar({{"patients", "p1", R"({"n":1})"}}));
  int64_t velho = rev();
  // Five dated copies fill the number that is kept, so the next one must push out the oldest.
  for (int i = 0; i < 5; ++i) escrever("dados-antes-20200101-00000" + std::to_string(i) + ".json", "{}");
  escrever("dados-antes-manual.json", "{}");

  // the same bytes but for white space at the ends make no copy
  std::string igual = "\n " + ler("dados.json") + " \n";
  ASSERT_TRUE(gravarDados(banco(), igual));
  EXPECT_EQ(antes().size(), 6u);

  std::string novo = R"({"formato":"tavik-dados","rev":1,"dados":{"patients":{"p2":{"n":2.50}}}})";
  ASSERT_TRUE(gravarDados(banco(), novo));
  auto copias = antes();
  ASSERT_EQ(copias.size(), 6u) << "5 dated copies kept, the manual one not counted";
  EXPECT_EQ(copias.front(), "dados-antes-20200101-000001.json");
  EXPECT_EQ(copias.back(), "dados-antes-manual.json");
  // The manual copy sorts last, so the one just made is second from the end; it must hold the data
  // from before the replacement.
  std::string ultima = copias[copias.size() - 2];
  EXPECT_NE(apoio::lerTudo(caminho(ultima)).find(R"("p1":{"n":1})"), std::string::npos);

  std::lock_guard g(banco().trava);
  // Two replacements raise the revision at least twice, although the new document says 1.
  EXPECT_GE(banco().rev, velho + 2);
  // piso ends above the current revision, so no revision given out until now reaches it.
  EXPECT_EQ(banco().piso, banco().rev + 1);
  EXPECT_EQ(banco().colecoes["patients"].count("p1"), 0u);
  EXPECT_EQ(banco().colecoes["patients"]["p2"], R"({"n":2.50})");
}

// The old file cannot be read as data, so it is put aside under the damaged name, bytes unchanged,
// and the replacement goes on.
TEST_F(Dados, TrocaCompletaSobreArquivoEstragadoOGuardaAParte) {
  escrever("dados.json", "{\"formato\":\"tavik-dados\",\"dados\":{\"patients\":{\"p1\":");
  ASSERT_TRUE(gravarDados(banco(), R"({"formato":"tavik-dados","dados":{}})"));
  auto aParte = estragados();
  ASSERT_EQ(aParte.size(), 1u);
  EXPECT_TRUE(apoio::lerTudo(caminho(aParte[0])).ends_with("\"p1\":"));
  EXPECT_TRUE(antes().empty()) << "only valid data makes a dados-antes- copy";
  EXPECT_TRUE(apoio::pythonLe(caminho("dados.json")));
}

// A replacement joins the access records instead of overwriting them. For e1 the later time,
// 10:00, comes from the stored side and the larger n, 3, from the new one; e2 is added, "dia"
// stays, and a null for ac2 does not delete it.
TEST_F(Dados, TrocaCompletaNuncaEncurtaOLogDeAcessos) {
  ASSERT_TRUE(aplicar({{"acessos", "ac1", R"({"dia":"2024-01-02","ev":[{"id":"e1","t2":"10:00","n":1}]})"},
                       {"acessos", "ac2", R"({"ev":[]})"}}));
  ASSERT_TRUE(gravarDados(banco(), R"({"formato":"tavik-dados","dados":{"acessos":{"ac2":null,)"
                          R"("ac1":{"ev":[{"id":"e1","t2":"09:00","n":3},{"id":"e2","t2":"11:00","n":1}]}}}})"));
  EXPECT_EQ(registro("acessos", "ac1"),
            R"({"dia":"2024-01-02","ev":[{"id":"e1","n":3,"t2":"10:00"},{"id":"e2","n":1,"t2":"11:00"}]})");
  EXPECT_EQ(registro("acessos", "ac2"), R"({"ev":[]})");
}

TEST(Acessos, JuntarPorIdComOMaiorT2EOMaiorN) {
  // In the case of repeated ids, the second stored x goes to "3" but keeps n at 2, as 1.5 is
  // smaller; the two new y become one with n 5. A member present on both sides, such as "b", keeps
  // the stored value.
  struct {
    std::string guardado, novo, esperado;
  } casos[] = {
      {"null", R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", "[1]", R"({"a":1})"},
      {R"({"b":1,"a":2})", R"({"b":9,"c":3})", R"({"a":2,"b":1,"c":3})"},
      // repeated ids in the stored list: the last one takes the merge
      {R"({"ev":[{"id":"x","t2":"1","n":1},{"id":"x","t2":"2","n":2}]})",
       R"({"ev":[{"id":"x","t2":"3","n":1.5},{"id":"y","n":1},{"id":"y","n":5},{"sem":"id"}]})",
       R"({"ev":[{"id":"x","n":1,"t2":"1"},{"id":"x","n":2,"t2":"3"},{"id":"y","n":5},{"sem":"id"}]})"},
      // unreadable stored values count as "" and 0; unreadable incoming ones never win
      {R"({"ev":[{"id":1,"t2":5,"n":"x"},{"id":2,"t2":"9","n":4}]})",
       R"({"ev":[{"id":1,"t2":"0","n":0.5},{"id":2,"t2":7,"n":"99"}]})",
       R"({"ev":[{"id":1,"n":0.5,"t2":"0"},{"id":2,"n":4,"t2":"9"}]})"},
      // ids compare by their JSON text
      {R"({"ev":[{"id":"1","n":1}]})", R"({"ev":[{"id":1,"n":2}]})", R"({"ev":[{"id":"1","n":1},{"id":1,"n":2}]})"},
  };
  for (auto& c : casos) EXPECT_EQ(acessoJuntar(c.guardado, c.novo), c.esperado) << c.guardado << " + " << c.novo;
}

TEST(Acessos, TrocaSemAcessosAntigosDevolveONovoIntacto) {
  // The space after the comma shows whether the text was rebuilt: with nothing to join, the same
  // bytes must come back.
  std::string novo = R"({"formato":"tavik-dados", "dados":{"b":1}})";
  EXPECT_EQ(acessosNaTroca(R"({"dados":{"acessos":{}}})", novo), novo);
  EXPECT_EQ(acessosNaTroca("lixo", novo), novo);
  EXPECT_EQ(acessosNaTroca(R"({"dados":{"acessos":{"a":{"n":1}}}})", R"({"dados":[]})"), R"({"dados":[]})");
  // Once there is something to join, the document is written again with its members in order, so
  // "z" moves behind "dados".
  EXPECT_EQ(acessosNaTroca(R"({"dados":{"acessos":{"a":{"n":1}}}})", R"({"z":1,"dados":{"p":{}}})"),
            R"({"dados":{"acessos":{"a":{"n":1}},"p":{}},"z":1})");
}

// A revision the page cannot hold exactly, or one that would overflow here, is refused wherever it
// comes in: loading the file, a full replacement, a batch at the limit. Nothing is written.
TEST_F(Dados, RevisaoForaDoLimiteEhRecusadaSemGravarNada) {
  const std::string bom = R"({"formato":"tavik-dados","rev":5,"dados":{"patients":{"p0":{"n":0}}}})";
  // carrega says whether a file with this revision loads, troca whether a document with it may
  // replace the data. The two long numbers lie one below and one above the largest int64.
  struct {
    std::string rev;
    bool carrega, troca;
  } casos[] = {
      {"0", true, true},
      {"null", true, true},
      {std::to_string(revMaxima - 1), true, true},  // the store then stands at the limit
      {std::to_string(revMaxima), false, false},
      {std::to_string(revMaxima + 1), false, false},
      {"9223372036854775806", false, false},
      {"9223372036854775808", false, false},
      {"-1", false, false},
      {"1.5", false, false},
      {"1e3", false, false},
      {R"("7")", false, false},
  };
  for (const auto& c : casos) {
    std::string doc = R"({"formato":"tavik-dados","rev":)" + c.rev + R"(,"dados":{"patients":{"p1":{"n":1}}}})";
    escrever("dados.json", doc);
    // Makes the next use read the file again; otherwise the store in memory from the case before
    // would answer.
    esquecer();
    auto carga = carregar();
    EXPECT_EQ(bool(carga), c.carrega) << c.rev;
    if (!carga) {
      EXPECT_NE(carga.error().msg.find("revisão"), std::string::npos) << carga.error().msg;
    }
    EXPECT_EQ(ler("dados.json"), doc) << c.rev;

    // The replacement starts from this good file, which loads at revision 6, so an accepted one
    // must end at 7 or higher.
    escrever("dados.json", bom);
    esquecer();
    auto troca = gravarDados(banco(), doc);
    EXPECT_EQ(bool(troca), c.troca) << c.rev;
    if (troca) {
      auto escrito = json::parse(ler("dados.json"));
      // above the revision the store stood at (the file's 5 + 1) and above the document's
      EXPECT_EQ(escrito["rev"], std::max<int64_t>(7, c.rev == "null" ? 1 : std::stoll(c.rev) + 1)) << c.rev;
      EXPECT_EQ(escrito["rev"], rev()) << "memory and file agree";
    } else {
      EXPECT_EQ(troca.error().tipo, TipoErro::entrada) << c.rev;
      EXPECT_EQ(ler("dados.json"), bom) << c.rev;
      EXPECT_TRUE(antes().empty()) << "not even the copy before the replacement: " << c.rev;
    }
    // Removes the copies an accepted replacement made, so that the next refused case can expect
    // none.
    for (const auto& n : antes()) fs::remove(caminho(n));
  }

  // a store at the limit takes no batch
  escrever("dados.json", R"({"formato":"tavik-dados","rev":)" + std::to_string(revMaxima - 1) + R"(,"dados":{}})");
  // The file stands at revMaxima - 1, so loading puts the store exactly at the limit and the batch
  // has no revision left to take.
  esquecer();
  std::string arquivo = ler("dados.json");
  auto lote = aplicar({{"patients", "p2", "{}"}});
  ASSERT_FALSE(lote);
  EXPECT_EQ(lote.error().msg, errRevNoLimite().msg);
  EXPECT_EQ(ler("dados.json"), arquivo);
  EXPECT_EQ(rev(), revMaxima);
  EXPECT_FALSE(registro("patients", "p2"));
}

// A kill between naming a temporary and renaming it leaves a whole copy of the file behind: the
// first load of the folder removes ours that are older than this process, and nothing else.
TEST_F(Dados, TemporariosDeGravacoesInterrompidasSaemAoCarregar) {
  // Writes a file and sets its modification time so many seconds back; a negative number sets it
  // in the future.
  auto idade = [&](const std::string& nome, int segundos) {
    escrever(nome, "{\"formato\":\"tavik-dados\",\"dados\":{}}");
    timespec t[2] = {{::time(nullptr) - segundos, 0}, {::time(nullptr) - segundos, 0}};
    ::utimensat(AT_FDCWD, caminho(nome).c_str(), t, 0);
  };
  idade(".dados-123.tmp", 3600);
  idade(".dados-456.tmp", -60);  // newer than the process: a write of ours in flight
  idade(".copia-1.tmp", 3600);
  idade("dados-7.tmp", 3600);
  ASSERT_TRUE(carregar());
  // Only a name that starts with ".dados-" and is old enough goes: ".copia-1.tmp" has another
  // start, and "dados-7.tmp" has no leading dot.
  EXPECT_FALSE(existe(".dados-123.tmp"));
  EXPECT_TRUE(existe(".dados-456.tmp"));
  EXPECT_TRUE(existe(".copia-1.tmp"));
  EXPECT_TRUE(existe("dados-7.tmp"));
}

// The document made a piece at a time is bancoJSON's, byte for byte, at any piece size.
TEST_F(Dados, DocumentoEmPedacosEhOMesmoDeUmaVez) {
  // Picked to catch differences between the two ways of writing: escaped quotes, an id with a
  // space and a slash, empty collections, members outside "dados", and an unknown collection that
  // is dropped.
  escrever("dados.json", R"({"formato":"tavik-dados","rev":7,"extra":{"b":1},"salvo_em":5,)"
                         R"("dados":{"patients":{"p1":{"nome":"Ana \"A\""},"p 2/x":{},"p3":{"t":"\u00e7"}},)"
                         R"("appts":{"a1":{"x":1e2}},"fin":{},"outra":{"o1":{}},"wa":{"w":[1,2]}}})");
  ASSERT_TRUE(carregar());
  const std::string inteiro = json();
  auto b = bancoAberto();
  // The size is a lower aim, not a cut: a piece of 1 still brings a whole record or member, while
  // 65,536 takes in the whole of this small document.
  for (size_t passo : {size_t(1), size_t(7), size_t(40), size_t(1) << 16}) {
    std::unique_ptr<DocumentoEmPedacos> doc;
    {
      std::lock_guard g(b->trava);
      doc = std::make_unique<DocumentoEmPedacos>(b);
    }
    // Asked before anything is read, so the length must be known from the start.
    EXPECT_EQ(doc->tamanho(), inteiro.size());
    std::string junto;
    int pedacos = 0;
    while (doc->proximo(junto, passo)) ++pedacos;
    EXPECT_EQ(junto, inteiro) << "passo " << passo;
    if (passo == 1) EXPECT_GT(pedacos, 10) << "one record or member per piece";
    EXPECT_FALSE(doc->proximo(junto, passo)) << "nothing after the end";
  }
}

// Writers go on while a reader is in the middle of the document: whatever they do, the reader's
// document is the whole one of the revision it began at, and what was kept for it goes with it.
TEST_F(Dados, DocumentoEmPedacosTerminaComoComecouEnquantoOutrosGravam) {
  // Each entry writes while the reader stands just after p1, so p0 and "fin" lie behind it and p2,
  // p3 and p9 ahead. The first also changes the saved time to 99, which the reader must not show.
  const std::vector<std::pair<std::string, std::function<void()>>> escritas = {
      {"lotes que mudam, apagam e criam antes e depois do ponto lido",
       [&] {
         ASSERT_TRUE(aplicar({{"patients", "p2", R"({"nome":"Bia Souza"})"},
                              {"patients", "p1", ""},
                              {"patients", "p0", "{}"},
                              {"patients", "p9", "{}"},
                              {"fin", "f1", "1"}},
                             99));
         ASSERT_TRUE(aplicar({{"patients", "p2", R"({"nome":"Bia S."})"}, {"patients", "p0", ""}, {"patients", "p3", ""}}));
       }},
      {"lote que falha ao gravar, e o seguinte com a mesma revisão",
       [&] {
         // The batch fails at the renaming, after it was prepared, and must be undone without
         // disturbing the reader. The next batch then takes the same revision with other content.
         ambiente.definir("TAVIK_TESTE_FALHA", "escreverAtomico.renomear:erro");
         auto r = aplicar({{"patients", "p2", "{}"}, {"patients", "p3", ""}});
         ambiente.tirar("TAVIK_TESTE_FALHA");
         ASSERT_FALSE(r);
         ASSERT_TRUE(aplicar({{"patients", "p3", R"({"n":3})"}}));
       }},
      {"troca completa", [&] { ASSERT_TRUE(gravarDados(banco(), R"({"formato":"tavik-dados","dados":{"wa":{"w":{}}}})")); }},
      {"pasta trocada",
       [&] {
         // The reader's store is no longer the one banco() gives after this, but b still holds it,
         // so the document can be read to its end.
         bancoTrocarPasta([&] {
           PcEstado e = pcEstadoCopia();
           e.pasta = pasta + "/outra";
           pcPublicar(e);
         });
       }},
  };
  for (const auto& [nome, escrita] : escritas) {
    SetUp();
    ASSERT_TRUE(aplicar({{"patients", "p1", R"({"nome":"Ana"})"}, {"patients", "p2", R"({"nome":"Bia"})"},
                         {"patients", "p3", "{}"}}));
    const std::string antes = json();
    auto b = bancoAberto();
    std::unique_ptr<DocumentoEmPedacos> doc;
    {
      std::lock_guard g(b->trava);
      doc = std::make_unique<DocumentoEmPedacos>(b);
    }
    std::string saida;
    while (saida.find("\"p1\"") == std::string::npos) ASSERT_TRUE(doc->proximo(saida, 1)) << nome;
    escrita();
    // Without this check, an entry that changed nothing would let the test pass without testing
    // anything.
    EXPECT_NE(json(), antes) << nome << ": the writer changed the data";
    while (doc->proximo(saida, 1)) {
    }
    EXPECT_EQ(saida, antes) << nome;
    EXPECT_EQ(doc->tamanho(), antes.size()) << nome;
    // Letting the reader go is what must empty leituras and antigos, so it comes before the check.
    doc.reset();
    std::lock_guard g(b->trava);
    EXPECT_TRUE(b->leituras.empty()) << nome;
    EXPECT_TRUE(b->antigos.empty()) << nome << ": nothing kept once no reader needs it";
  }
}

// Two readers of different revisions, the older ending first: each ends with its own state, and
// the texts the newer one needs outlive the older one.
TEST_F(Dados, LeitoresDeRevisoesDiferentesTerminamCadaUmComOSeu) {
  ASSERT_TRUE(aplicar({{"patients", "p1", R"({"v":1})"}, {"patients", "p2", R"({"v":1})"}}));
  auto b = bancoAberto();
  const std::string doc1 = json();
  auto velho = leitor();
  std::string saidaVelho;
  // Both readers stop after p1 and before p2. The two later batches then leave two old texts of p2
  // to keep: v 1 for the older reader and v 2 for the newer.
  lerAte(*velho, saidaVelho, "\"p1\"");
  ASSERT_TRUE(aplicar({{"patients", "p2", R"({"v":2})"}}));
  const std::string doc2 = json();
  auto novo = leitor();
  std::string saidaNovo;
  lerAte(*novo, saidaNovo, "\"p1\"");
  ASSERT_TRUE(aplicar({{"patients", "p2", R"({"v":3})"}, {"patients", "p1", ""}}));

  // The byte \x01 cannot stand bare in JSON, so it is not found and the reader goes on to the end.
  lerAte(*velho, saidaVelho, "\x01");
  EXPECT_EQ(saidaVelho, doc1);
  // With the older reader gone, the text with v 1 has no more use, but the one with v 2 must stay
  // until the newer reader passes p2.
  velho.reset();
  lerAte(*novo, saidaNovo, "\x01");
  EXPECT_EQ(saidaNovo, doc2);
  novo.reset();
  std::lock_guard g(b->trava);
  EXPECT_TRUE(b->antigos.empty());
}

// A text is kept only for the readers still to come to its record, and goes as soon as the last
// of them went past it: a long read while the clinic works holds no more than it must.
TEST_F(Dados, TextoGuardadoSoAteOUltimoLeitorPassarPeloRegistro) {
  ASSERT_TRUE(aplicar({{"appts", "a1", "{}"}, {"patients", "p1", R"({"v":1})"}, {"patients", "p2", R"({"v":1})"},
                       {"patients", "p3", R"({"v":1})"}, {"wa", "w1", "{}"}}));
  const std::string doc = json();
  auto b = bancoAberto();
  using Lista = std::vector<std::string>;
  // Lists what the store keeps as collection/id, one entry for each record even if several texts
  // of it are held.
  auto guardados = [&] {
    std::lock_guard g(b->trava);
    Lista r;
    for (const auto& [k, registros] : b->antigos)
      for (const auto& [id, textos] : registros) r.push_back(k + "/" + id);
    return r;
  };
  auto rapido = leitor(), lento = leitor();
  std::string saidaRapido, saidaLento;
  // The fast reader is now past p2 and the slow one only past a1; the changes below fall behind
  // both, between them, or ahead of both.
  lerAte(*rapido, saidaRapido, "\"p2\"");
  lerAte(*lento, saidaLento, "\"a1\"");

  ASSERT_TRUE(aplicar({{"appts", "a1", ""}, {"appts", "a0", "{}"}}));
  EXPECT_EQ(guardados(), Lista{}) << "both readers went past those records";
  // p1 is kept for the slow reader alone, as the fast one went past it, and w1 for both.
  ASSERT_TRUE(aplicar({{"patients", "p1", R"({"v":2})"}, {"wa", "w1", R"({"v":2})"}}));
  EXPECT_EQ(guardados(), (Lista{"patients/p1", "wa/w1"}));
  lerAte(*lento, saidaLento, "\"p1\"");
  EXPECT_EQ(guardados(), Lista{"wa/w1"}) << "the last reader to need it went past p1";
  lerAte(*rapido, saidaRapido, "\x01");
  EXPECT_EQ(guardados(), Lista{"wa/w1"}) << "the slow reader still comes to w1";
  lerAte(*lento, saidaLento, "\x01");
  EXPECT_EQ(guardados(), Lista{});
  EXPECT_EQ(saidaRapido, doc);
  EXPECT_EQ(saidaLento, doc);
}

// The swap of a restore here alone: a copy of what it replaces even when equal, no older copy
// removed, accesses of this computer carried, and a page polling from before told to reload.
TEST_F(Dados, TrocaDoRestauroGuardaTodasAsCopiasEMandaRecarregar) {
  ASSERT_TRUE(aplicar({{"patients", "p1", R"({"n":1})"},
                       {"acessos", "ac1", R"({"dia":"2024-01-02","ev":[{"id":"e1","t2":"10:00","n":1}]})"}}));
  int64_t velho = rev();
  // Six copies, more than the five an ordinary replacement keeps, so any trimming would show.
  for (int i = 0; i < 6; ++i) escrever("dados-antes-20200101-00000" + std::to_string(i) + ".json", "{}");

  std::string igual = ler("dados.json");
  ASSERT_TRUE(trocarDadosRestaurados(banco(), igual));
  EXPECT_EQ(antes().size(), 7u) << "even equal data is kept before the swap, and nothing is trimmed";

  std::string novo = R"({"formato":"tavik-dados","rev":1,"dados":{"patients":{"p2":{"n":2.50}}}})";
  ASSERT_TRUE(trocarDadosRestaurados(banco(), novo));
  EXPECT_GE(antes().size(), 7u);
  // The oldest copy is still there after the second swap.
  EXPECT_EQ(antes().front(), "dados-antes-20200101-000000.json");
  EXPECT_EQ(registro("patients", "p2"), R"({"n":2.50})");
  // The restored document has no accesses, so this record can only come from the data it replaced.
  EXPECT_EQ(registro("acessos", "ac1"), R"({"dia":"2024-01-02","ev":[{"id":"e1","n":1,"t2":"10:00"}]})");
  MudancasDesde m = mudancasDesde(banco(), velho);
  // A page that asks from the old revision is told to load everything again, because a list of
  // changes could not describe the swap.
  EXPECT_TRUE(m.tudo);
  EXPECT_GT(m.rev, velho);
  auto doc = json::parse(ler("dados.json"));
  EXPECT_GT(doc["rev"].get<int64_t>(), velho) << "the file never holds a revision below one handed out";
  // A document with another format word is refused here too.
  EXPECT_FALSE(trocarDadosRestaurados(banco(), R"({"formato":"outro","dados":{}})"));
}
