/*
 * Runs batches of changes against a store in a temporary folder and checks four views of the
 * result: the returned revision, the stored record, the change feed and dados.json. Most tests go
 * through aplicar, which writes a batch, and then read back with mudancasDesde, which lists what
 * came after a given revision. The tests count on a fresh store being at revision 1, so the first
 * accepted batch returns 2. The last tests replace hooks to watch what a successful write sets
 * off.
 */
#include "data/mudancas.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/data/apoio_dados.hpp"

namespace {
struct Mudancas : apoio::PastaDeDados {
  Resultado<int64_t> aplicar(std::vector<Mudanca> ms, int64_t salvoEm = 0) {
    return aplicarMudancasDe(banco(), ms, salvoEm, "tavik");
  }
  // Flattens the feed to "k/id=v" strings in the order given, so one comparison checks content and
  // order. An empty value prints as "null", the same text a literal null would give.
  static std::vector<std::string> chaves(const MudancasDesde& m) {
    std::vector<std::string> r;
    for (auto& x : m.mudancas) r.push_back(x.k + "/" + x.id + "=" + (x.v.empty() ? "null" : x.v));
    return r;
  }
};
}  // namespace

TEST_F(Mudancas, LoteVazioEIgnoradosAindaGanhamRevisao) {
  ASSERT_EQ(aplicar({}), 2);
  std::string arquivo = ler("dados.json");
  EXPECT_NE(arquivo.find(R"("rev":2)"), std::string::npos);
  // An unknown collection and an empty id are dropped without failing the batch: the revision
  // still goes from 2 to 3, and p1 alone reaches the feed.
  ASSERT_EQ(aplicar({{"outra", "x", "1"}, {"patients", "", "{}"}, {"patients", "p1", R"({"a":1})"}}), 3);
  EXPECT_EQ(ler("dados.json").find("outra"), std::string::npos);
  EXPECT_EQ(chaves(mudancasDesde(banco(), 2)), (std::vector<std::string>{R"(patients/p1={"a":1})"}));
}

TEST_F(Mudancas, ApagarOQueNaoExisteFicaNoLogENoFeedComoNulo) {
  ASSERT_TRUE(aplicar({{"fin", "f1", "null"}}));
  // An empty value deletes just as "null" does. The feed runs newest first, so f2 (revision 3)
  // comes before f1 (revision 2).
  ASSERT_TRUE(aplicar({{"fin", "f2", ""}}));
  EXPECT_EQ(chaves(mudancasDesde(banco(), 1)), (std::vector<std::string>{"fin/f2=null", "fin/f1=null"}));
}

TEST_F(Mudancas, MesmoRegistroDuasVezesNoLote) {
  ASSERT_TRUE(aplicar({{"appts", "a1", R"({"v":0})"}}));
  // The whole batch takes one revision, 2 to 3. For the repeated a1 the last value wins, and the
  // feed carries it once.
  ASSERT_EQ(aplicar({{"appts", "a1", R"({"v":1})"}, {"appts", "a1", R"({"v":2})"}, {"fin", "f1", "3"}}), 3);
  EXPECT_EQ(registro("appts", "a1"), R"({"v":2})");
  EXPECT_EQ(chaves(mudancasDesde(banco(), 2)), (std::vector<std::string>{"fin/f1=3", R"(appts/a1={"v":2})"}));
}

TEST_F(Mudancas, LogDeAcessosSoCresce) {
  ASSERT_TRUE(aplicar({{"acessos", "ac1", R"({"ev":[{"id":"e1","n":1}]})"}}));
  ASSERT_TRUE(aplicar({{"acessos", "ac1", "null"}, {"acessos", "ac1", ""}}));
  EXPECT_TRUE(registro("acessos", "ac1"));
  EXPECT_TRUE(mudancasDesde(banco(), 2).mudancas.empty()) << "an ignored deletion is not logged";
  // A write to "acessos" merges into the stored "ev" list instead of replacing it, so e1 survives
  // and e2 is appended.
  ASSERT_TRUE(aplicar({{"acessos", "ac1", R"({"ev":[{"id":"e2","n":1}]})"}}));
  EXPECT_EQ(registro("acessos", "ac1"), R"({"ev":[{"id":"e1","n":1},{"id":"e2","n":1}]})");
}

TEST_F(Mudancas, SalvoEmSoQuandoPositivo) {
  ASSERT_TRUE(aplicar({}, 1700000000123));
  // A zero time must leave the earlier salvo_em in the file, even though this batch is written
  // too.
  ASSERT_TRUE(aplicar({}, 0));
  EXPECT_NE(ler("dados.json").find(R"("salvo_em":1700000000123)"), std::string::npos);
}

TEST_F(Mudancas, ValorQueNaoEhJSONRecusaOLoteInteiro) {
  ASSERT_TRUE(aplicar({{"fin", "f1", "1"}}));
  std::string arquivo = ler("dados.json");
  // f2 is valid and comes before the broken value, so this shows that nothing of a batch is kept
  // when a later item fails.
  auto r = aplicar({{"fin", "f2", "2"}, {"fin", "f3", "{quebrado"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(rev(), 2);
  EXPECT_FALSE(registro("fin", "f2"));
  EXPECT_EQ(ler("dados.json"), arquivo);
}

TEST_F(Mudancas, FeedDepoisDeCarregarEComDesdeAtual) {
  // Loading takes the file's revision 10 to 11 with an empty log. Asking from 10 or above gets an
  // empty list; anything below 10 has to fetch everything.
  escrever("dados.json", R"({"formato":"tavik-dados","rev":10,"dados":{}})");
  auto m = mudancasDesde(banco(), 10);
  EXPECT_FALSE(m.tudo);
  EXPECT_TRUE(m.mudancas.empty());
  EXPECT_EQ(m.rev, 11);
  EXPECT_TRUE(mudancasDesde(banco(), 9).tudo);
  EXPECT_TRUE(mudancasDesde(banco(), -5).tudo);
  EXPECT_FALSE(mudancasDesde(banco(), 11).tudo);
  EXPECT_TRUE(mudancasDesde(banco(), 11).mudancas.empty());
  EXPECT_TRUE(mudancasDesde(banco(), 1000).mudancas.empty());
}

TEST_F(Mudancas, LogCortadoPedeTudoAbaixoDoMaisAntigoGuardado) {
  // Builds n records with distinct ids starting at "de", so each one adds its own log entry:
  // lote(5000, 15000) gives f5000 to f19999.
  auto lote = [](int de, int n) {
    std::vector<Mudanca> ms;
    for (int i = de; i < de + n; ++i) ms.push_back({"fin", "f" + std::to_string(i), std::to_string(i)});
    return ms;
  };
  int64_t r1 = *aplicar(lote(0, 5000));
  int64_t r2 = *aplicar(lote(5000, 15000));
  EXPECT_FALSE(mudancasDesde(banco(), r1 - 1).tudo) << "20,000 entries are still whole";
  // Entry 20,001 makes the log shrink to its newest 10,000: this one and 9,999 of the second
  // batch. Revision r2 is now held only in part, so the floor becomes r2 + 1. Asking from r2 still
  // works, but from r2 - 1 needs everything.
  int64_t r3 = *aplicar(lote(20000, 1));
  {
    std::lock_guard g(banco().trava);
    EXPECT_EQ(banco().mudancas.size(), 10000u);
    EXPECT_EQ(banco().piso, r2 + 1);
  }
  EXPECT_TRUE(mudancasDesde(banco(), r2 - 1).tudo);
  auto m = mudancasDesde(banco(), r2);
  EXPECT_FALSE(m.tudo);
  EXPECT_EQ(chaves(m), (std::vector<std::string>{"fin/f20000=20000"}));
  EXPECT_EQ(m.rev, r3);
}

TEST_F(Mudancas, FalhaAoGravarDeixaMemoriaRevisaoEArquivoComoEstavam) {
  for (const char* ponto : {"escreverAtomico.escrever:erro", "escreverAtomico.renomear:erro"}) {
    // Called again by hand because both failure points run inside one test, and each needs a store
    // without the other's records.
    SetUp();
    ASSERT_TRUE(aplicar({{"patients", "p1", R"({"v":1})"}, {"fin", "f1", "1"}}, 111));
    std::string arquivo = ler("dados.json");
    int64_t antes = rev();
    auto feedAntes = chaves(mudancasDesde(banco(), 1));

    ambiente.definir("TAVIK_TESTE_FALHA", ponto);
    // Mixes the cases an undo must handle: p1 changed twice (back to 1, not to the 2 in between),
    // p2 created, f1 deleted, and a new save time.
    auto r = aplicar({{"patients", "p1", R"({"v":2})"}, {"patients", "p1", R"({"v":3})"},
                      {"patients", "p2", "{}"}, {"fin", "f1", "null"}},
                     222);
    ambiente.tirar("TAVIK_TESTE_FALHA");
    ASSERT_FALSE(r) << ponto;
    EXPECT_EQ(rev(), antes) << ponto;
    EXPECT_EQ(ler("dados.json"), arquivo) << ponto;
    EXPECT_EQ(registro("patients", "p1"), R"({"v":1})") << ponto;
    EXPECT_FALSE(registro("patients", "p2")) << ponto;
    EXPECT_EQ(registro("fin", "f1"), "1") << ponto;
    EXPECT_EQ(chaves(mudancasDesde(banco(), 1)), feedAntes) << ponto;
    {
      std::lock_guard g(banco().trava);
      EXPECT_EQ(bancoJSON(banco()), arquivo) << "memory equals the file again";
    }
    // the next batch starts from there
    ASSERT_EQ(aplicar({{"fin", "f9", "9"}}), antes + 1);
    EXPECT_EQ(chaves(mudancasDesde(banco(), antes)), (std::vector<std::string>{"fin/f9=9"}));
  }
}

TEST_F(Mudancas, PastaSomenteLeituraNaoMudaNada) {
  ASSERT_TRUE(aplicar({{"patients", "p1", R"({"v":1})"}}));
  std::string arquivo = ler("dados.json");
  ::chmod(pasta.c_str(), 0555);
  // root ignores permissions: the write is tried by an ordinary user in a child process
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group is dropped before the user, since after setuid the process may no longer change
    // its group. Exit code 3 tells this failure apart from a changed store, which gives 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto r = aplicarMudancasDe(banco(), {{"patients", "p1", R"({"v":2})"}}, 0, "tavik");
    // The child reports through its exit code, because a failed expectation inside it would not
    // reach the parent's test result.
    bool intacto = !r && rev() == 2 && registro("patients", "p1") == R"({"v":1})";
    ::_exit(intacto ? 0 : 1);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::chmod(pasta.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(ler("dados.json"), arquivo);
  for (auto& e : std::filesystem::directory_iterator(pasta))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST_F(Mudancas, CadaGravacaoAcordaAAgenda) {
  int acordou = 0;
  gancho::gaAcordar = [&] { ++acordou; };
  ASSERT_TRUE(aplicar({}));
  // The empty batch before this one counts as a write too, hence two wakes.
  ASSERT_TRUE(aplicar({{"fin", "f", "1"}}));
  EXPECT_EQ(acordou, 2);
  ambiente.definir("TAVIK_TESTE_FALHA", "escreverAtomico.escrever:erro");
  EXPECT_FALSE(aplicar({}));
  EXPECT_EQ(acordou, 2) << "a failed write wakes nobody";
}

TEST_F(Mudancas, EventosDoAssistenteSoComWebhooksEComAPrimeiraImagem) {
  std::vector<Antes> visto;
  std::vector<std::string> fila;
  gancho::tolviEventosDe = [&](const Banco& b, const std::vector<Antes>& a, const std::string& origem) {
    EXPECT_EQ(&b, &banco()) << "the store the batch went into";
    visto = a;
    return std::vector<std::string>{"evento-" + origem};
  };
  gancho::arqTolviFila = [] { return std::string("fila.json"); };
  gancho::tolviEnfileirar = [&](const std::string& caminho, const std::vector<std::string>& ev) {
    fila = ev;
    EXPECT_EQ(caminho, "fila.json");
    // Taking the lock here works only if the writer has already let go of it; it is released at
    // once so later calls can lock.
    EXPECT_TRUE(banco().trava.try_lock()) << "queued outside the data lock";
    banco().trava.unlock();
  };

  bool ativos = false;
  gancho::tolviWebhooksAtivos = [&] { return ativos; };
  ASSERT_TRUE(aplicar({{"appts", "a1", R"({"st":"ok"})"}}));
  EXPECT_TRUE(fila.empty());

  ativos = true;
  ASSERT_TRUE(aplicarMudancasDe(banco(), {{"appts", "a1", R"({"st":"falta"})"},
                                 {"appts", "a1", R"({"st":"cancelada"})"},
                                 {"fin", "f1", "1"},
                                 {"patients", "p1", "{}"}},
                                0, "tolvi"));
  // Four changes give two earlier images. a1 appears once with its value from before the batch,
  // not "falta"; "fin" raises no image; p1 is new, so tinha is false.
  ASSERT_EQ(visto.size(), 2u);
  EXPECT_EQ(visto[0].id, "a1");
  EXPECT_EQ(visto[0].v, R"({"st":"ok"})");
  EXPECT_TRUE(visto[0].tinha);
  EXPECT_EQ(visto[1].id, "p1");
  EXPECT_FALSE(visto[1].tinha);
  EXPECT_EQ(fila, (std::vector<std::string>{"evento-tolvi"}));
}
