// Signing out with deletion, in the process: which folders may ever go, the list of pending
// deletions, the check that the data is safe in the cloud, and the route's refusals.
#include "data/sair_apagar.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/resposta.hpp"
#include "tests/data/apoio_contas.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Tests the deletion functions directly and the /conta/sair-apagar route through a router, with
// the sign-out replaced by a stub. The route under test calls /conta/sair on that same router, so
// the stub counts the calls and can be told to fail. What the cloud, the sync queue and the roles
// report comes from gancho hooks, and the open account from the published PcEstado. A test sets
// these first, then calls the function or pedir, and checks the answer, the folders and the list
// in Contas/apagar.json. TearDown clears the hooks for the next test.
struct SairApagar : apoio::BaseDeContas {
  Roteador roteador;
  int saidas = 0;               // calls of the sign-out route
  int saidaStatus = 200;        // what it answers
  std::string saidaCorpo = R"({"k":"novo","ok":true})";

  void SetUp() override {
    apoio::BaseDeContas::SetUp();
    // the sign-out as the account routes do it: the folder becomes "(sem conta)"
    roteador.registrar("/conta/sair", [this](Pedido& p, Resposta& r) {
      ++saidas;
      EXPECT_EQ(p.metodo(), "POST");
      // Only a successful sign-out changes the open folder. The deletion that follows depends on
      // it, since the folder of the account in use is not deleted.
      if (saidaStatus == 200) pcPublicar(apoio::estadoSemConta(base));
      r.status = saidaStatus;
      r.set_content(saidaCorpo, "application/json; charset=utf-8");
    });
    sairApagarRotas(roteador);
  }

  void TearDown() override {
    // The hooks are globals, and several hold lambdas that refer to local variables of a test.
    // Left in place, they would point to variables that no longer exist when a later test calls
    // them.
    gancho::cnLer = nullptr;
    gancho::cnCopiar = nullptr;
    gancho::cnAssinatura = nullptr;
    gancho::cnAssinaturaCopiada = nullptr;
    gancho::scLigada = nullptr;
    gancho::scPendentes = nullptr;
    gancho::papel = nullptr;
    gancho::redePapelLocal = nullptr;
    gancho::contaComToken = nullptr;
    apoio::BaseDeContas::TearDown();
  }

  // With naBase the account is open but its data still lies directly in the base folder, as before
  // there were account folders; otherwise pasta and perfil point to Contas/<conta>.
  void aberta(const std::string& conta, bool naBase = false) {
    PcEstado e;
    e.modo = 2;
    e.base = base;
    e.conta = conta;
    e.pasta = e.perfil = naBase ? base : base + "/Contas/" + conta;
    pcPublicar(e);
  }

  void semConta() { pcPublicar(apoio::estadoSemConta(base)); }

  // Unlike the program test, this needs neither port nor key: the request goes straight to the
  // router. The path is fixed because only one route is tested.
  httplib::Response pedir(const std::string& metodo, const std::string& corpo) {
    httplib::Request q;
    q.method = metodo;
    q.path = "/conta/sair-apagar";
    q.body = corpo;
    Pedido p(q, nullptr);
    httplib::Response r;
    roteador.servir(p, r);
    return r;
  }

  std::string arqLista() const { return em("Contas/apagar.json"); }
};
}  // namespace

TEST_F(SairApagar, SoFilhoDiretoDeUmaDasDuasPastasContas) {
  std::string outra = raiz + "/Outra/Contas/abc";
  // The path is cleaned before it is judged, so the spelling does not matter, only where it ends:
  // Contas/x/../abc becomes Contas/abc and passes, while Contas/abc/../../abc becomes a child of
  // the base folder and fails. The name "(sem conta)" is refused in upper case as well, whereas
  // the parent must be written exactly "Contas".
  struct {
    std::string pasta;
    bool vale;
  } casos[] = {
      {base + "/Contas/abc", true},
      {base + "/Contas/abc/", true},
      {docs + "/Contas/abc", true},
      {base + "/Contas/x/../abc", true},         // cleaned, it is a direct child
      {base + "/../Tavik/Contas/abc", true},
      {outra, false},                            // a "Contas" folder of nobody's
      {base + "/Contas/abc/sub", false},         // not a direct child
      {base + "/CONTAS/abc", false},             // the parent's name must be exactly "Contas"
      {base + "/Contas/(SEM CONTA)", false},
      {base + "/Contas/(sem conta)", false},
      {base + "/Contas/Contas", false},
      {base + "/Contas", false},
      {base, false},
      {base + "/Contas/abc/..", false},          // cleans to the "Contas" folder itself
      {base + "/Contas/abc/../../abc", false},   // cleans to a child of the base folder
      {base + "/Contas/../../Contas/abc", false},
      {raiz + "/TAVIK/Contas/abc", false},       // another folder on a system where case matters
      {"Contas/abc", false},                     // relative: not under the base folder
      {"", false},
      {"..", false},
      {"/", false},
  };
  for (const auto& c : casos) EXPECT_EQ(apagarPastaValida(base, c.pasta), c.vale) << c.pasta;
  // With an empty base there is nothing to measure a path against, so even a well-formed one is
  // refused.
  EXPECT_FALSE(apagarPastaValida("", base + "/Contas/abc"));
}

TEST_F(SairApagar, ListaComUmEspacoSemFimDeLinhaESomeQuandoVazia) {
  EXPECT_TRUE(apagarLer(base).empty()) << "no file";
  // The second record has no folders, which must survive the round trip as an empty list and not
  // as null.
  apagarGravar(base, {{"abc", {base + "/Contas/abc"}, "2025-03-01T14:05:09Z"}, {"def", {}, "2025-03-02T00:00:00Z"}});
  std::string texto = apoio::lerTudo(arqLista());
  // The whole text is compared, which fixes the one-space indent, the order conta, pastas, em and
  // the missing newline at the end.
  EXPECT_EQ(texto, "[\n {\n  \"conta\": \"abc\",\n  \"pastas\": [\n   \"" + base +
                       "/Contas/abc\"\n  ],\n  \"em\": \"2025-03-01T14:05:09Z\"\n },\n {\n  \"conta\": \"def\",\n"
                       "  \"pastas\": [],\n  \"em\": \"2025-03-02T00:00:00Z\"\n }\n]");
  struct stat st{};
  ASSERT_EQ(::stat(arqLista().c_str(), &st), 0);
  // The mask drops the file type bits; what is left must let only the owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto lida = apagarLer(base);
  ASSERT_EQ(lida.size(), 2u);
  EXPECT_EQ(lida[0].pastas, std::vector<std::string>{base + "/Contas/abc"});
  EXPECT_EQ(lida[1].em, "2025-03-02T00:00:00Z");

  // Writing an empty list removes the file, so its presence alone tells that something is pending.
  apagarGravar(base, {});
  EXPECT_FALSE(fs::exists(arqLista()));

  // Cut JSON, an object in place of the list, an empty file and null all read as no pending
  // deletions, without an exception.
  for (const char* ruim : {"[{", "{\"conta\":\"abc\"}", "", "null"}) {
    escrever("Contas/apagar.json", ruim);
    EXPECT_TRUE(apagarLer(base).empty()) << ruim;
  }
}

// A folder that cannot go whole: the rest goes now, the stuck part stays; links inside are
// removed as links and what they point to stays whole. Root ignores permission bits, so the
// deletion runs as an ordinary user in a child process.
TEST_F(SairApagar, PastaPresaPerdeORestoENuncaSegueLinks) {
  std::string area = apoio::pastaTemporaria("apagar");
  // The child process runs under another user id, which must be able to pass through this folder
  // to reach the account's.
  fs::permissions(area, fs::perms(0755));
  std::string conta = area + "/Contas/abc", fora = area + "/fora";
  apoio::escreverArquivo(conta + "/dados.json", "{}");
  apoio::escreverArquivo(conta + "/Tomografias/p1/a.dcm", "DICM");
  apoio::escreverArquivo(conta + "/preso/aberto.txt", "x");
  apoio::escreverArquivo(fora + "/valioso.txt", "v");
  apoio::escreverArquivo(fora + "/sub/b.txt", "b");
  fs::create_directory_symlink(fora, conta + "/atalho");
  fs::create_directory_symlink(fora + "/sub", conta + "/Tomografias/atalho");
  fs::create_symlink(fora + "/valioso.txt", conta + "/valioso.txt");
  if (::geteuid() == 0) {
    // lchown changes a link itself and not its target, and the iterator does not enter linked
    // folders, so the files in "fora" keep their owner. The folder has to be given away before the
    // child starts, or it could delete nothing at all.
    for (auto& e : fs::recursive_directory_iterator(area + "/Contas"))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
  }
  ::chmod((conta + "/preso").c_str(), 0500);

  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: once the user id is no longer root, setgid would be refused. Code 3
    // marks that failure, so it cannot be taken for a result of apagarPasta.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::_exit(apagarPasta(conta) ? 1 : 0);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  // The child leaves through _exit, which skips the test framework's exit handlers copied by fork.
  // It returns 0 when apagarPasta reports false, the expected answer here, and 1 when it claims
  // the folder is gone.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "the folder is still there";
  // "preso" has no write permission, so its entry cannot be removed, and the folders above it stay
  // as well. The deletion must go on with the siblings all the same.
  EXPECT_TRUE(fs::exists(conta + "/preso/aberto.txt"));
  // "atalho" and "valioso.txt" are links, so the check must not follow them: a link whose target
  // is missing would otherwise look deleted.
  for (const char* foi : {"dados.json", "Tomografias", "atalho", "valioso.txt"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(conta + "/" + foi))) << foi;
  for (const char* fica : {"valioso.txt", "sub/b.txt"}) EXPECT_TRUE(fs::exists(fora + "/" + fica)) << fica;

  ::chmod((conta + "/preso").c_str(), 0700);
  // With the permission back, a second call finishes what the first one left, which is what a
  // retry from the pending list relies on.
  EXPECT_TRUE(apagarPasta(conta));
  EXPECT_FALSE(fs::exists(conta));
  EXPECT_TRUE(apagarPasta(conta)) << "a folder that is gone counts as deleted";

  // an account folder that is itself a link: the link goes, its target stays
  fs::create_directories(area + "/Contas");
  // Following this link would empty "fora", so the link has to be recognized before anything
  // inside is listed.
  fs::create_directory_symlink(fora, area + "/Contas/def");
  EXPECT_TRUE(apagarPasta(area + "/Contas/def"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(area + "/Contas/def")));
  for (const char* fica : {"valioso.txt", "sub/b.txt"}) EXPECT_TRUE(fs::exists(fora + "/" + fica)) << fica;
}

TEST_F(SairApagar, PendentesApagaSoOQueValeEOQueNaoEstaEmUso) {
  // "ana" is the account in use and must keep its folder even though the list names it twice, once
  // under its own name and once under "outra".
  aberta("ana");
  gancho::contaComToken = [] { return std::string("bia"); };  // the folder state wins in mode 2
  escrever("Contas/ana/dados.json", "{}");
  escrever("Contas/bia/dados.json", "{}");
  escrever("Contas/ze/dados.json", "{}");
  escrever("Contas/ze2/dados.json", "{}");
  escrever("Contas/migracao.json", "{}");
  apoio::escreverArquivo(raiz + "/fora/Contas/x/valioso.txt", "v");
  apoio::escreverArquivo(docs + "/Contas/ze/Cópias de segurança/c.tavik", "c");
  // the file could have been edited by hand: every folder is checked again as it is read
  apagarGravar(base, {
                         {"ana", {base + "/Contas/ana"}, "2025-03-01T00:00:00Z"},
                         {"ze", {base + "/Contas/ze", docs + "/Contas/ze", raiz + "/fora/Contas/x"}, "2025-03-02T00:00:00Z"},
                         {"outra", {base + "/Contas/ana", base + "/Contas/migracao.json", base}, "2025-03-03T00:00:00Z"},
                         {"", {base + "/Contas/bia/../ze2"}, "2025-03-04T00:00:00Z"},
                     });
  // Of the folders listed, only both of "ze" and ze2 go. The path Contas/bia/../ze2 is cleaned
  // first, so ze2 is deleted and bia is not touched. Invalid or protected paths are dropped from
  // the list and not kept for another try.
  apagarPendentes(base);

  EXPECT_TRUE(existe("Contas/ana/dados.json")) << "the open account keeps its folder";
  EXPECT_TRUE(existe("Contas/bia/dados.json"));
  EXPECT_FALSE(existe("Contas/ze"));
  EXPECT_FALSE(fs::exists(docs + "/Contas/ze"));
  EXPECT_FALSE(existe("Contas/ze2"));
  EXPECT_TRUE(fs::exists(raiz + "/fora/Contas/x/valioso.txt"));
  EXPECT_TRUE(existe("Contas/migracao.json")) << "a file is no account folder";
  EXPECT_FALSE(fs::exists(arqLista())) << "nothing stays listed";
  // Once only: the record of "ana" writes the line, while her folder inside the record of "outra"
  // is passed over without it.
  EXPECT_EQ(apoio::vezes(log(), "sair e apagar: a conta entrou de novo neste computador; o que faltava apagar fica"), 1u);

  // with no folder open, the account of a record that holds a token is the one in use
  semConta();
  // The roles are now reversed: the hook's "bia" counts as in use and keeps her folder, and "ana",
  // no longer open, loses hers.
  apagarGravar(base, {{"bia", {base + "/Contas/bia"}, "2025-03-05T00:00:00Z"},
                      {"ana", {base + "/Contas/ana"}, "2025-03-05T00:00:00Z"}});
  apagarPendentes(base);
  EXPECT_TRUE(existe("Contas/bia/dados.json"));
  EXPECT_FALSE(existe("Contas/ana"));
  EXPECT_FALSE(fs::exists(arqLista()));
}

TEST_F(SairApagar, PastaQueFicaContinuaNaLista) {
  aberta("bia");
  escrever("Contas/ana/dados.json", "{}");
  // Makes apagarPasta fail, so a folder that exists stays on disk and on the list.
  ambiente.definir("TAVIK_TESTE_FALHA", "apagarPasta:erro");
  apagarGravar(base, {{"ana", {base + "/Contas/ana", base + "/Contas/nunca-existiu"}, "2025-03-01T00:00:00Z"}});
  apagarPendentes(base);
  // The record is written back with the conta and date it had and only the folders that still
  // exist: of the two listed, nunca-existiu counts as deleted and Contas/ana remains.
  auto lista = apagarLer(base);
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0].conta, "ana");
  EXPECT_EQ(lista[0].em, "2025-03-01T00:00:00Z");
  ASSERT_EQ(lista[0].pastas.size(), 1u);
  EXPECT_EQ(apoio::nativo(lista[0].pastas[0]), apoio::nativo(base + "/Contas/ana")) << "a folder already gone leaves the list";

  // The next pass works from the list just written, so it needs nothing but that file to finish.
  ambiente.tirar("TAVIK_TESTE_FALHA");
  apagarPendentes(base);
  EXPECT_FALSE(existe("Contas/ana"));
  EXPECT_FALSE(fs::exists(arqLista()));
}

TEST_F(SairApagar, ContaQueEntraDeNovoDescartaSuaAnotacao) {
  // "ana" is listed twice, the second time with no folders, to show that forgetting an account
  // removes all of its records.
  apagarGravar(base, {{"ana", {base + "/Contas/ana"}, "2025-03-01T00:00:00Z"},
                      {"bia", {base + "/Contas/bia"}, "2025-03-01T00:00:00Z"},
                      {"ana", {}, "2025-03-02T00:00:00Z"}});
  // An empty name and an account that is not listed change nothing and write no log line.
  apagarEsquecerConta(base, "");
  apagarEsquecerConta(base, "ze");
  EXPECT_EQ(apagarLer(base).size(), 3u);
  EXPECT_EQ(log().find("sair e apagar"), std::string::npos);

  apagarEsquecerConta(base, "ana");
  auto lista = apagarLer(base);
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0].conta, "bia");
  // One line in the log for the call, although two records went.
  EXPECT_EQ(apoio::vezes(log(), "sair e apagar: a conta entrou de novo neste computador; a anotação de apagar dela foi descartada"), 1u);
  apagarEsquecerConta(base, "bia");
  EXPECT_FALSE(fs::exists(arqLista()));
}

// What the cloud backup says, and whether the account's data counts as safe there.
TEST_F(SairApagar, SoAquiConfereACopiaNaNuvem) {
  // One row of the table: what the cloud reports before and after the copy, the roles, the result
  // of each copy attempt, the two signatures, and then the expected reason and number of attempts.
  struct Caso {
    const char* nome;
    CnSituacao antes, depois;
    bool sinc = false;
    std::string papel, login;
    std::vector<std::string> copias;  // each call's error ("" for success)
    std::string copiada, agora;
    std::string motivo;  // empty: passes
    int copiasEsperadas = 0;
  };
  // This error means that another copy is already running, which is not a failure: the check has
  // to ask again until its own copy gets through.
  const std::string emAndamento(cnCopiaEmAndamento);
  auto cn = [](bool ligada, std::string parada = "", std::string erro = "") {
    CnSituacao c;
    c.ligada = ligada;
    c.parada = std::move(parada);
    c.erro = std::move(erro);
    return c;
  };
  const CnSituacao nada = cn(false), ligada = cn(true);
  // The order of the checks shows in the last column. Sync, a station or the reception passes with
  // no copy made, and a backup that is off or stopped is refused before one. Otherwise a copy runs
  // and the state is read again: an error, a backup turned off meanwhile or signatures that differ
  // (s1 copied, s2 now) refuse. Two empty signatures are equal but still refuse, since nothing was
  // ever copied.
  Caso casos[] = {
      {"nada na nuvem", nada, nada, false, "", "", {}, "", "", "sem-copia", 0},
      {"só a sincronização", nada, nada, true, "", "", {}, "", "", "", 0},
      {"estação", ligada, ligada, false, "estacao", "", {}, "", "", "", 0},
      {"recepção", ligada, ligada, false, "", "recepcao", {}, "", "", "", 0},
      {"parada antes", cn(true, "outro é o base"), ligada, false, "", "", {}, "", "", "parada", 0},
      {"em dia", ligada, ligada, false, "", "", {""}, "s1", "s1", "", 1},
      {"outra cópia corria", ligada, ligada, false, "", "", {emAndamento, emAndamento, ""}, "s1", "s1", "", 3},
      {"erro da cópia", ligada, cn(true, "", "sem cota"), false, "", "", {"sem cota"}, "", "s1", "erro", 1},
      {"desligada no meio", ligada, nada, false, "", "", {""}, "s1", "s1", "parada", 1},
      {"mudou depois", ligada, ligada, false, "", "", {""}, "s1", "s2", "desatualizada", 1},
      {"nunca copiou", ligada, ligada, false, "", "", {""}, "", "", "desatualizada", 1},
  };
  for (const auto& c : casos) {
    int lidas = 0, copias = 0;
    // The first read returns the state before the copy and each later one the state after it, so a
    // check that read only once would miss what changed in between.
    gancho::cnLer = [&] { return lidas++ == 0 ? c.antes : c.depois; };
    gancho::scLigada = [&] { return c.sinc; };
    gancho::papel = [&] { return c.papel; };
    gancho::redePapelLocal = [&] { return c.login.empty() ? std::string("titular") : c.login; };
    gancho::cnCopiar = [&]() -> Resultado<void> {
      // at() throws when there are more attempts than the row lists, so a copy made where none is
      // expected fails loudly. For "outra cópia corria" the three entries give two busy answers
      // and then a success.
      std::string e = c.copias.at(copias++);
      if (e.empty()) return {};
      return falha(e);
    };
    gancho::cnAssinaturaCopiada = [&] { return c.copiada; };
    gancho::cnAssinatura = [&] { return c.agora; };
    SoAqui s = sairApagarSoAqui();
    EXPECT_EQ(s.motivo, c.motivo) << c.nome;
    // The code is the same for every refusal; only the reason differs, and both are empty when the
    // check passes.
    EXPECT_EQ(s.codigo, c.motivo.empty() ? "" : "so-aqui") << c.nome;
    EXPECT_EQ(copias, c.copiasEsperadas) << c.nome;
    if (c.motivo == "erro") {
      // The error text of the backup, here "sem cota", is placed inside the sentence shown to the
      // user.
      EXPECT_EQ(s.msg, "A cópia na nuvem não conseguiu terminar (sem cota): o que mudou neste computador desde a "
                       "última cópia não está na nuvem. Resolva o problema (cota, internet ou permissão da conta) "
                       "e tente de novo, ou use Sair sem apagar.");
    }
  }
}

TEST_F(SairApagar, RecusasNaoSaemNemApagam) {
  escrever("Contas/ana/dados.json", "{}");
  std::string fraseSemConta = R"({"erro":"Entre na sua conta do Tavik antes: nenhuma conta está aberta neste computador."})";
  // As a whole this is a valid request, but its 1100 letters push it past 1024 bytes. What is read
  // ends inside the string and no longer parses, so it is refused instead of being obeyed in part.
  std::string grande = R"({"confirmo":true,"semCopia":true,"x":")" + std::string(1100, 'a') + "\"}";
  struct {
    const char* nome;
    std::function<void()> preparar;
    std::string metodo, corpo;
    int status;
    std::string resposta;
  } casos[] = {
      {"GET", [&] { aberta("ana"); }, "GET", "", 405, "use POST\n"},
      {"sem confirmo", [&] { aberta("ana"); }, "POST", R"({"semCopia":true})", 400, "pedido inválido\n"},
      {"confirmo falso", [&] { aberta("ana"); }, "POST", R"({"confirmo":false,"semCopia":true})", 400, "pedido inválido\n"},
      {"confirmo texto", [&] { aberta("ana"); }, "POST", R"({"confirmo":"sim","semCopia":true})", 400, "pedido inválido\n"},
      {"não é JSON", [&] { aberta("ana"); }, "POST", "confirmo", 400, "pedido inválido\n"},
      {"cortado em 1024 bytes", [&] { aberta("ana"); }, "POST", grande, 400, "pedido inválido\n"},
      {"sem conta", [&] { semConta(); }, "POST", R"({"confirmo":true,"semCopia":true})", 409, fraseSemConta + "\n"},
      {"sem contas",
       [&] {
         // Mode 1 has a single folder for everything and no account name, so there is no account
         // to sign out of and the answer is the same as with none open.
         PcEstado e;
         e.modo = 1;
         e.base = e.pasta = e.perfil = base;
         pcPublicar(e);
       },
       "POST", R"({"confirmo":true,"semCopia":true})", 409, fraseSemConta + "\n"},
      {"dados na pasta de antes", [&] { aberta("ana", true); }, "POST", R"({"confirmo":true,"semCopia":true})", 409,
       R"({"erro":"Os dados desta conta ainda estão na pasta de antes das contas, que o Tavik não apaga sozinho. )"
       R"(Saia da conta e apague a pasta do Tavik à mão, se for o caso."})"
       "\n"},
      {"só neste computador", [&] { aberta("ana"); }, "POST", R"({"confirmo":true})", 409,
       R"({"codigo":"so-aqui","erro":"Esta conta não tem cópia na nuvem nem sincronização: os dados dela só )"
       R"(existem neste computador (e nas cópias que você guardou). Ligue a cópia na nuvem em Configurações antes )"
       R"(de apagar, ou use Sair sem apagar.","motivo":"sem-copia"})"
       "\n"},
      {"mudanças na fila",
       [&] {
         aberta("ana");
         // Sync being on satisfies the cloud check, so the request gets as far as the queue, where
         // 3 waiting changes stop it. The upper-case CONFIRMO in the body is accepted as the same
         // key.
         gancho::scLigada = [] { return true; };
         gancho::scPendentes = [] { return int64_t(3); };
       },
       "POST", R"({"CONFIRMO":true})", 409,
       R"({"codigo":"pendentes","erro":"Ainda há mudanças deste computador para subir à nuvem.","n":3})"
       "\n"},
      {"saída recusada",
       [&] {
         aberta("ana");
         // The only row that reaches the sign-out. Its status and body must come back unchanged,
         // and as it failed, nothing may be deleted or listed.
         saidaStatus = 500;
         saidaCorpo = R"({"erro":"Não consegui sair da conta neste computador (disco). Nada foi mudado; tente de novo."})";
       },
       "POST", R"({"confirmo":true,"semCopia":true})", 500,
       R"({"erro":"Não consegui sair da conta neste computador (disco). Nada foi mudado; tente de novo."})"},
  };
  for (const auto& c : casos) {
    c.preparar();
    int antes = saidas;
    auto r = pedir(c.metodo, c.corpo);
    EXPECT_EQ(r.status, c.status) << c.nome;
    EXPECT_EQ(r.body, c.resposta) << c.nome;
    // Every other refusal comes before the sign-out, so the count may grow only in the row with
    // status 500.
    EXPECT_EQ(saidas - antes, c.status == 500 ? 1 : 0) << c.nome;
    EXPECT_TRUE(existe("Contas/ana/dados.json")) << c.nome;
    EXPECT_FALSE(fs::exists(arqLista())) << c.nome;
    // Cleared inside the loop because one row sets them, and a queue left at 3 would change the
    // rows after it.
    gancho::scLigada = nullptr;
    gancho::scPendentes = nullptr;
  }
}

TEST_F(SairApagar, SemCopiaPulaANuvemEAFila) {
  aberta("ana");
  escrever("Contas/ana/dados.json", "{}");
  apoio::escreverArquivo(docs + "/Contas/ana/Cópias de segurança/c.tavik", "c");
  // Sync is on with 5 changes waiting, which would refuse the request if "semCopia" did not skip
  // that check.
  gancho::scLigada = [] { return true; };
  gancho::scPendentes = [] { return int64_t(5); };
  int leituras = 0;
  // Counts the reads of the cloud state; the route must not ask for it at all once the user has
  // accepted the loss.
  gancho::cnLer = [&] { return ++leituras, CnSituacao{}; };
  // The sign-out succeeds but its body is no object, so there is no key to pass on: the answer has
  // only "ok" and "resta", and the deletion still goes ahead.
  saidaCorpo = "não é um objeto";

  auto r = pedir("POST", R"({"confirmo":true,"semCopia":true})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true,\"resta\":false}\n");
  EXPECT_EQ(leituras, 0);
  EXPECT_FALSE(existe("Contas/ana"));
  EXPECT_FALSE(fs::exists(docs + "/Contas/ana"));
  EXPECT_TRUE(fs::exists(docs + "/Contas")) << "only the account's own subfolder";
  EXPECT_NE(log().find("sair e apagar: os dados da conta saíram deste computador"), std::string::npos);
}
