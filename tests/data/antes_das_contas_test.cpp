// The data from before accounts: clues, the move with its journal, completing it, the hand-back.
#include "data/antes_das_contas.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>

#include "tests/apoio/nuvem.hpp"
#include "tests/data/apoio_contas.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
// Starts each test with data lying directly in the base folder, as it was before accounts. The
// tests then move it into Contas/ana and read the result from the folders, the journal and the
// log.
struct AntesDasContas : apoio::BaseDeContas {
  // The older data of a clinic: its data file and copy, exams, a browser profile, a session key.
  std::vector<std::string> dadosAntigos() {
    escrever("dados.json", apoio::dadosCom(3));
    escrever("dados-anterior.json", apoio::dadosCom(2));
    escrever("Tomografias/p1/a.dcm", "DICM");
    escrever("perfil-1/Default/Preferences", "{}");
    escrever("sessao.chave", "segredo-velho");
    // This file and instalacao.id belong to the computer, not to the clinic. pcItensDaClinica
    // leaves them out of its list, so they stay where they are.
    escrever("tavik.log", "log\n");
    escrever("instalacao.id", "abcdefghijklmnopqrstuvwxyz");
    return pcItensDaClinica(base);
  }
};

// The journal leaves out empty lists, so an absent member reads as an empty one here. Indexing a
// const JSON object by a key it lacks would be undefined behaviour.
std::vector<std::string> lista(const json& j, const char* k) {
  return j.contains(k) ? j[k].get<std::vector<std::string>>() : std::vector<std::string>{};
}
}  // namespace

// An account id becomes a folder name under Contas, so the clue accepts only a plain form. Blanks,
// dots, slashes, a number in place of text and unreadable JSON all give the empty string, the same
// as no clue.
TEST_F(AntesDasContas, PistaDaCopiaNaNuvemSoComIdDeConta) {
  struct {
    const char* estado;
    const char* conta;
  } casos[] = {
      {R"({"conta": "ana_1-X"})", "ana_1-X"},
      {R"({"conta": "a b"})", ""},
      {R"({"conta": "../../x"})", ""},
      {R"({"conta": 12})", ""},
      {"não é json", ""},
  };
  for (auto& c : casos) {
    escrever("Nuvem/estado.json", c.estado);
    EXPECT_EQ(pcPistaNuvem(base), c.conta) << c.estado;
  }
  // An id of 65 letters is refused for its length alone, since each letter is allowed.
  escrever("Nuvem/estado.json", "{\"conta\": \"" + std::string(65, 'a') + "\"}");
  EXPECT_EQ(pcPistaNuvem(base), "");
  fs::remove_all(em("Nuvem"));
  EXPECT_EQ(pcPistaNuvem(base), "");
}

// pcPacientes tells three states apart: a count, 0 when there is nothing, and -1 when the data
// file exists but cannot be used. pcOQueHa describes the same folder in words and stays empty for
// both 0 with nothing else and -1.
TEST_F(AntesDasContas, PacientesEDescricao) {
  struct {
    // The less obvious cases: opening hours alone do not make a filled profile, valid JSON of
    // another format counts as unreadable, and a broken data file falls back to the previous copy,
    // which gives 2 patients instead of -1.
    const char* nome;
    std::string dados, anterior;
    std::vector<std::string> pastas;  // with one file each
    int64_t pacientes;
    std::string oQue;
  } casos[] = {
      {"nada", "", "", {}, 0, ""},
      {"um paciente", apoio::dadosCom(1), "", {}, 1, "1 paciente"},
      {"de tudo", apoio::dadosCom(3, 1, 2), "", {"Recebidos"}, 3,
       "3 pacientes, 1 consulta na agenda, 2 lançamentos no financeiro e exames"},
      {"só exames", "", "", {"Recebidos"}, 0, "exames"},
      {"exames nas duas pastas contam uma vez", "", "", {"Tomografias", "Recebidos"}, 0, "exames"},
      {"perfil vazio não conta", apoio::dadosCom(0, 0, 0, json::object()), "", {}, 0, ""},
      {"perfil em branco não conta", apoio::dadosCom(0, 0, 0, {{"clinica", "  "}, {"hIni", "08:00"}}), "", {}, 0, ""},
      {"perfil preenchido", apoio::dadosCom(0, 0, 0, {{"cro", "SP-123"}}), "", {}, 0, "o perfil da clínica"},
      {"estragado sem cópia", "{quebrado", "", {}, -1, ""},
      {"outro formato", R"({"formato":"outro","dados":{"patients":{"a":{}}}})", "", {}, -1, ""},
      {"estragado com cópia boa", "{quebrado", apoio::dadosCom(2), {}, 2, "2 pacientes"},
  };
  for (auto& c : casos) {
    // Each case needs an empty folder, or files of the case before would be counted.
    fs::remove_all(base);
    fs::create_directories(base);
    if (!c.dados.empty()) escrever("dados.json", c.dados);
    if (!c.anterior.empty()) escrever("dados-anterior.json", c.anterior);
    for (auto& p : c.pastas) escrever(p + "/x", "x");
    EXPECT_EQ(pcPacientes(base), c.pacientes) << c.nome;
    EXPECT_EQ(pcOQueHa(base), c.oQue) << c.nome;
  }
  fs::remove_all(base);
  // The folder's existence is not enough: without a file in it there are no exams to mention.
  fs::create_directories(em("Tomografias"));  // empty
  EXPECT_EQ(pcOQueHa(base), "");
}

// Follows a whole move: the listed items leave the base folder, the backups under the documents
// folder go along, and the journal records owner, clue, time and items.
TEST_F(AntesDasContas, MoveTudoComODiario) {
  apoio::escreverArquivo(docs + "/Cópias de segurança/2024-05-01.tavik", "copia");
  auto itens = dadosAntigos();
  // The order is by byte value: capitals come before small letters, and "-" before ".", which puts
  // dados-anterior.json ahead of dados.json.
  ASSERT_EQ(itens, (std::vector<std::string>{"Tomografias", "dados-anterior.json", "dados.json", "perfil-1",
                                             "sessao.chave"}));
  // 1714669620 is 17:07 UTC, so the journal must show 14:07 with the offset -03:00.
  relogio::definir([] { return relogio::Instante(std::chrono::seconds(1714669620)); });  // 2024-05-02 14:07 -03

  pcMigracao m;
  ASSERT_TRUE(pcMigrar(base, "ana", "resposta", itens, m));
  for (auto& i : itens) {
    EXPECT_FALSE(existe(i)) << i;
    EXPECT_TRUE(existe("Contas/ana/" + i)) << i;
  }
  EXPECT_TRUE(existe("tavik.log")) << "computer-level items stay";
  // The account's folder carries its own id in a small file.
  EXPECT_EQ(apoio::lerTudo(em("Contas/ana/.conta")), "ana");
  EXPECT_EQ(apoio::lerTudo(em("Contas/ana/dados.json")), apoio::dadosCom(3));
  EXPECT_EQ(apoio::lerTudo(raiz + "/Documentos/Tavik/Contas/ana/Cópias de segurança/2024-05-01.tavik"), "copia");
  EXPECT_FALSE(fs::exists(caminhoFs(docs + "/Cópias de segurança")));

  json d = diario();
  EXPECT_EQ(d["dono"], "ana");
  EXPECT_EQ(d["pista"], "resposta");
  EXPECT_EQ(d["em"], "2024-05-02T14:07:00-03:00");
  EXPECT_EQ(lista(d, "movidos"), itens);
  EXPECT_FALSE(d.contains("naBase")) << "empty members are left out";
  EXPECT_FALSE(d.contains("devolver"));
  // The 5 counts the items of the base folder. The backups moved as well but are not in that
  // number.
  EXPECT_NE(log().find("contas: dados de antes (5 itens) agora na pasta da conta (pista: resposta)"),
            std::string::npos)
      << log();
}

// pcDestino only picks a free path and moves nothing, so the test takes each place itself before
// asking again. The account's own file is never displaced: the older item goes to the side folder,
// first under its own name, then with "2 - ", "3 - " and so on.
TEST_F(AntesDasContas, ItemDaContaComMesmoNomeVaiParaDadosDeAntes) {
  escrever("dados.json", "velho");
  escrever("Contas/ana/dados.json", "da conta");
  EXPECT_EQ(apoio::nativo(pcDestino(em("Contas/ana"), "dados.json")), apoio::nativo(em("Contas/ana/Dados de antes das contas/dados.json")));
  escrever("Contas/ana/Dados de antes das contas/dados.json", "outro");
  EXPECT_EQ(apoio::nativo(pcDestino(em("Contas/ana"), "dados.json")), apoio::nativo(em("Contas/ana/Dados de antes das contas/2 - dados.json")));
  escrever("Contas/ana/Dados de antes das contas/2 - dados.json", "outro");
  EXPECT_EQ(apoio::nativo(pcDestino(em("Contas/ana"), "dados.json")), apoio::nativo(em("Contas/ana/Dados de antes das contas/3 - dados.json")));
  EXPECT_EQ(apoio::nativo(pcDestino(em("Contas/ana"), "novo")), apoio::nativo(em("Contas/ana/novo")));
}

// A critical item that cannot move puts back everything that moved and says why; the journal
// keeps the owner. A name too long for its place under "Dados de antes das contas" fails the same
// way for root, whom permission bits would not stop.
TEST_F(AntesDasContas, ItemQueNaoMoveDesfazTudo) {
  // File names commonly end at 255 bytes. 253 still fits, but with its own name taken in both
  // places the item would become "2 - " plus 253, which is 257, and the move fails.
  const std::string longo(253, 'x');
  struct {
    const char* nome;
    std::string falha;  // TAVIK_TESTE_FALHA
    std::string item;   // the one that cannot move
    std::string motivo;
  } casos[] = {
      // the system's words: Windows's (through MinGW's C library) say little of the cause
      {"nome longo demais", "", longo, fs::path::preferred_separator == '/' ? "File name too long" : "Input/output error"},
      {"ponto de falha", "migrar:sessao.chave:erro", "sessao.chave", "falha de teste"},
  };
  // In both cases the item that fails is the last in the list, after data that can move, so the
  // test also covers putting things back.
  for (auto& c : casos) {
    fs::remove_all(base);
    fs::create_directories(base);
    // The log starts afresh for each case, so a message of the case before cannot satisfy the
    // search below. It is closed first because Windows does not remove a file that is open.
    logFechar();
    fs::remove(arqLog);
    logAbrir(arqLog);
    auto itens = dadosAntigos();
    if (c.falha.empty()) {
      escrever(longo, "velho");
      escrever("Contas/ana/" + longo, "da conta");
      escrever("Contas/ana/Dados de antes das contas/" + longo, "da conta");
      // Listed again because the long name was added after the first listing.
      itens = pcItensDaClinica(base);
    } else {
      ambiente.definir("TAVIK_TESTE_FALHA", c.falha.c_str());
    }
    pcMigracao m;
    // Stands for an item moved by an earlier run. Undoing this run must take only its own items
    // out of the journal and leave this one.
    m.movidos = {"antigo"};
    auto r = pcMigrar(base, "ana", "nuvem", itens, m);
    // Removed before the assertions, since a failed ASSERT leaves the function at once.
    ambiente.tirar("TAVIK_TESTE_FALHA");
    ASSERT_FALSE(r) << c.nome;
    EXPECT_EQ(r.error().msg, c.motivo) << c.nome;
    for (auto& i : itens) EXPECT_TRUE(existe(i)) << c.nome << ": " << i << " is back in the base folder";
    EXPECT_EQ(apoio::lerTudo(em("dados.json")), apoio::dadosCom(3)) << c.nome;
    EXPECT_FALSE(existe("Contas/ana/dados.json")) << c.nome;
    json d = diario();
    EXPECT_EQ(d["dono"], "ana") << c.nome;
    EXPECT_EQ(lista(d, "movidos"), std::vector<std::string>{"antigo"}) << c.nome;
    EXPECT_NE(log().find("contas: não consegui mover " + c.item +
                         " para a pasta da conta (fica tudo como estava): " + c.motivo),
              std::string::npos)
        << c.nome << "\n"
        << log();
  }
}

TEST_F(AntesDasContas, DiarioQueNaoGravaNaoMoveNada) {
  auto itens = dadosAntigos();
  // The folder is not empty, so a file cannot simply be renamed over it. As the journal cannot be
  // written, nothing may move: otherwise items would change place with no record of how to bring
  // them back.
  fs::create_directories(em("Contas/migracao.json/x"));  // a folder where the journal goes
  pcMigracao m;
  EXPECT_FALSE(pcMigrar(base, "ana", "nuvem", itens, m));
  for (auto& i : itens) EXPECT_TRUE(existe(i)) << i;
}

// A browser profile is not critical. Where a failing sessao.chave undoes everything, a failing
// perfil-1 is noted under naBase, the rest moves and the call succeeds. pcRetomar tries it again
// later.
TEST_F(AntesDasContas, PerfilEmUsoFicaEEntraDepois) {
  auto itens = dadosAntigos();
  ambiente.definir("TAVIK_TESTE_FALHA", "migrar:perfil-1:erro");
  pcMigracao m;
  ASSERT_TRUE(pcMigrar(base, "ana", "nuvem", itens, m));
  ambiente.tirar("TAVIK_TESTE_FALHA");
  EXPECT_TRUE(existe("perfil-1"));
  EXPECT_TRUE(existe("Contas/ana/dados.json"));
  json d = diario();
  EXPECT_EQ(lista(d, "naBase"), std::vector<std::string>{"perfil-1"});
  EXPECT_EQ(lista(d, "movidos"),
            (std::vector<std::string>{"Tomografias", "dados-anterior.json", "dados.json", "sessao.chave"}));
  EXPECT_NE(log().find("contas: perfil-1 fica na pasta do computador por enquanto (em uso): falha de teste"),
            std::string::npos);

  // The fault is gone by now, so the profile moves. Its name passes from naBase to the end of
  // movidos, and the emptied naBase disappears from the journal.
  pcRetomar(base, em("Contas/ana"), m);
  EXPECT_FALSE(existe("perfil-1"));
  EXPECT_TRUE(existe("Contas/ana/perfil-1/Default/Preferences"));
  d = diario();
  EXPECT_FALSE(d.contains("naBase"));
  EXPECT_EQ(lista(d, "movidos").back(), "perfil-1");
  EXPECT_NE(log().find("contas: perfil-1 entrou na pasta da conta"), std::string::npos);

  // by then the account may have a profile of that name itself: the old one stays listed
  escrever("perfil-2/x", "velho");
  escrever("Contas/ana/perfil-2/x", "novo");
  // "sumiu" exists nowhere and is dropped from the list, since there is nothing left to bring in.
  // perfil-2 stays, because moving it would clash with the account's own.
  m.naBase = {"perfil-2", "sumiu"};
  pcRetomar(base, em("Contas/ana"), m);
  EXPECT_EQ(lista(diario(), "naBase"), std::vector<std::string>{"perfil-2"});
}

// The result says whether the source was emptied. A clash leaves the target's file as it is, keeps
// the other one in the source and gives false, while the files without a clash still move.
TEST_F(AntesDasContas, JuntarPastas) {
  apoio::escreverArquivo(raiz + "/de/a", "1");
  // The target's parent folder does not exist yet either and has to be made on the way.
  EXPECT_TRUE(pcJuntarPasta(raiz + "/de", raiz + "/novo/para"));
  EXPECT_EQ(apoio::lerTudo(raiz + "/novo/para/a"), "1");

  apoio::escreverArquivo(raiz + "/de/a", "2");
  apoio::escreverArquivo(raiz + "/de/b", "3");
  EXPECT_FALSE(pcJuntarPasta(raiz + "/de", raiz + "/novo/para")) << "a clash stays behind";
  EXPECT_EQ(apoio::lerTudo(raiz + "/novo/para/a"), "1");
  EXPECT_EQ(apoio::lerTudo(raiz + "/novo/para/b"), "3");
  EXPECT_EQ(apoio::lerTudo(raiz + "/de/a"), "2");

  fs::remove(raiz + "/de/a");
  // With the clash removed the source is empty, so the call deletes it and reports success. The
  // missing source below gives the same answer, which lets a merge be repeated.
  EXPECT_TRUE(pcJuntarPasta(raiz + "/de", raiz + "/novo/para"));
  EXPECT_FALSE(fs::exists(raiz + "/de"));
  EXPECT_TRUE(pcJuntarPasta(raiz + "/nao-existe", raiz + "/novo/para"));
}

// Waiting cannot help when the source does not exist, so the call must give up before its first
// pause.
TEST_F(AntesDasContas, RenomearSemOrigemDesisteNaHora) {
  auto inicio = std::chrono::steady_clock::now();
  EXPECT_FALSE(pcRenomear(em("nada"), em("outro")));
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1s) << "its retries would sleep 1.5 s";
}

// Clashes in both directions. On the way in, the account already has a dados.json, so the old one
// goes to the side folder. On the way back, the base folder has a new one, so the old one returns
// under a dated name and neither file is overwritten.
TEST_F(AntesDasContas, DevolveComNomeNovoQuandoOLugarFoiTomado) {
  escrever("Contas/ana/dados.json", "da conta");
  auto itens = dadosAntigos();
  apoio::escreverArquivo(docs + "/Enviados pelo WhatsApp/foto.jpg", "foto");
  pcMigracao m;
  ASSERT_TRUE(pcMigrar(base, "ana", "resposta", itens, m));
  EXPECT_EQ(apoio::lerTudo(em("Contas/ana/Dados de antes das contas/dados.json")), apoio::dadosCom(3));

  escrever("dados.json", "novo do computador");
  relogio::definir([] { return relogio::Instante(std::chrono::seconds(1714669620)); });  // 2024-05-02 14:07 -03
  // Names the account to take the data back from; pcDevolver uses it with the list of moved items
  // that pcMigrar left in m.
  m.devolver = "ana";
  pcDevolver(base, m);

  EXPECT_EQ(apoio::lerTudo(em("dados.json")), "novo do computador");
  // The time is written 14h07 because Windows does not allow a colon in a file name.
  EXPECT_EQ(apoio::lerTudo(em("dados.json (devolvido 2024-05-02 14h07)")), apoio::dadosCom(3));
  EXPECT_EQ(apoio::lerTudo(em("Contas/ana/dados.json")), "da conta") << "the account's own file stays";
  for (auto& i : itens)
    if (i != "dados.json") EXPECT_TRUE(existe(i)) << i;
  EXPECT_EQ(apoio::lerTudo(docs + "/Enviados pelo WhatsApp/foto.jpg"), "foto");
  // After the return the journal keeps nothing but the refusal: owner, clue and moved items are
  // gone, and the account is remembered as one the data does not belong to.
  EXPECT_EQ(diario(), (json{{"recusaram", {"ana"}}}));
  EXPECT_NE(log().find("contas: dados.json já existe na pasta do computador; o dos dados de antes volta como "
                       "dados.json (devolvido 2024-05-02 14h07)"),
            std::string::npos);
  EXPECT_NE(log().find("contas: os dados de antes das contas voltaram para a pasta do computador"),
            std::string::npos);
}

// A user named with an accent, as many in Brazil are: the data folder and the documents folder lie
// under "João", and the backup copies in "Cópias de segurança". Every step writes, lists or moves
// there, and a path read in the system's code page would name other folders.
struct ContasDeJoao : AntesDasContas {
  // Set in the constructor because GoogleTest runs it before SetUp, so the name is there before
  // any set-up step needs it.
  ContasDeJoao() { usuario = "João"; }
};

TEST_F(ContasDeJoao, MoveEDevolveOQueFicaSobPastasComAcento) {
  // Makes sure the accent really is in the path; without it the whole test would pass and prove
  // nothing.
  ASSERT_NE(base.find("/João/"), std::string::npos);
  apoio::escreverArquivo(docs + "/Cópias de segurança/2024-05-01.tavik", "copia");
  // An accent inside a moved item as well, not just in the folders above it.
  escrever("Recebidos/Conceição/raio-x.jpg", "jpg");
  auto itens = dadosAntigos();
  ASSERT_EQ(itens, (std::vector<std::string>{"Recebidos", "Tomografias", "dados-anterior.json", "dados.json",
                                             "perfil-1", "sessao.chave"}));
  // Reading must work under the accented path too, not only moving.
  EXPECT_EQ(pcPacientes(base), 3);

  pcMigracao m;
  ASSERT_TRUE(pcMigrar(base, "ana", "resposta", itens, m));
  for (auto& i : itens) {
    EXPECT_FALSE(existe(i)) << i;
    EXPECT_TRUE(existe("Contas/ana/" + i)) << i;
  }
  EXPECT_EQ(apoio::nativo(pcPastaDaConta(base, "ana")), apoio::nativo(em("Contas/ana")));
  EXPECT_EQ(apoio::lerTudo(em("Contas/ana/.conta")), "ana");
  EXPECT_EQ(apoio::lerTudo(em("Contas/ana/Recebidos/Conceição/raio-x.jpg")), "jpg");
  EXPECT_EQ(apoio::lerTudo(raiz + "/Documentos/Tavik/Contas/ana/Cópias de segurança/2024-05-01.tavik"), "copia");
  EXPECT_FALSE(fs::exists(caminhoFs(docs + "/Cópias de segurança")));
  EXPECT_EQ(lista(diario(), "movidos"), itens);

  m.devolver = "ana";
  pcDevolver(base, m);
  for (auto& i : itens) EXPECT_TRUE(existe(i)) << i;
  EXPECT_EQ(apoio::lerTudo(em("dados.json")), apoio::dadosCom(3));
  EXPECT_EQ(apoio::lerTudo(em("Recebidos/Conceição/raio-x.jpg")), "jpg");
  EXPECT_EQ(apoio::lerTudo(docs + "/Cópias de segurança/2024-05-01.tavik"), "copia");
  // The account's side must be left without the backups folder: it was moved back, not copied.
  EXPECT_FALSE(fs::exists(caminhoFs(raiz + "/Documentos/Tavik/Contas/ana/Cópias de segurança")));
  EXPECT_EQ(diario(), (json{{"recusaram", {"ana"}}}));
}

// Ids and names from the journal never build a path outside the folders they belong to.
TEST_F(AntesDasContas, DiarioComNomesForaDaFormaNaoSaiDasPastas) {
  // The file that the bad names below try to reach. It must be untouched after the hand-back.
  apoio::escreverArquivo(raiz + "/segredo", "intocado");
  escrever("Contas/ana/x", "da conta");
  // Each list mixes bad names with one good one, to show that reading drops the bad entries singly
  // and keeps the rest. An empty name, "." and ".." count as bad too, since they would mean the
  // folder itself or its parent.
  escrever("Contas/migracao.json", json{{"dono", "../../x"},
                                        {"pista", "nuvem"},
                                        {"movidos", {"../../../segredo", "", ".", "..", "a/b", "x"}},
                                        {"naBase", {"docs:../../segredo", "docs:Cópias de segurança", "../segredo"}},
                                        {"recusaram", {"ok_1", "../x", "a b"}},
                                        {"devolver", "ana"}}
                                       .dump());
  pcMigracao m = pcLerMigracao(base);
  EXPECT_EQ(m.dono, "");
  // "nuvem" is a clue used elsewhere in these tests, yet it comes back empty here together with
  // the refused owner.
  EXPECT_EQ(m.pista, "");
  EXPECT_EQ(m.movidos, std::vector<std::string>{"x"});
  // The prefix "docs:" marks a folder under the documents. What follows it is checked as well, so
  // "docs:../../segredo" is dropped.
  EXPECT_EQ(m.naBase, std::vector<std::string>{"docs:Cópias de segurança"});
  EXPECT_EQ(m.recusaram, std::vector<std::string>{"ok_1"});
  EXPECT_EQ(m.devolver, "ana");

  pcDevolver(base, m);
  EXPECT_EQ(apoio::lerTudo(raiz + "/segredo"), "intocado");
  EXPECT_EQ(apoio::lerTudo(em("x")), "da conta") << "only the well-formed name came back";
  // The returned account is added after the refusals already there; it does not replace them.
  EXPECT_EQ(pcLerMigracao(base).recusaram, (std::vector<std::string>{"ok_1", "ana"}));

  escrever("Contas/migracao.json", R"({"devolver": "../../.."})");
  EXPECT_EQ(pcLerMigracao(base).devolver, "");
  // The backslash is refused on every system, although on Linux it is an ordinary character in a
  // name. In the list below "..a" passes, because only the exact names "." and ".." have a special
  // meaning.
  for (const char* nome : {"", ".", "..", "a/b", "a\\b", "../x"}) EXPECT_FALSE(pcNomeSeguro(nome)) << nome;
  for (const char* nome : {"dados.json", "perfil-1", "Dados de antes", "..a", "Cópias"}) EXPECT_TRUE(pcNomeSeguro(nome)) << nome;
}

// Asks whether anything shows that the data was ever sent. A switch that is on counts, and so does
// any trace of an earlier upload, such as ultima or seq. A computer id or a key alone does not,
// and unreadable files count as no sign.
TEST_F(AntesDasContas, DadosQueSairamDoComputador) {
  struct {
    const char* estado;
    const char* sinc;
    bool saiu;
  } casos[] = {
      {nullptr, nullptr, false},
      {R"({"ligada": false, "computador": "c"})", R"({"ligada": false, "chave": "k"})", false},
      {R"({"ligada": true})", nullptr, true},
      {R"({"ultima": "2024-05-02T10:00:00-03:00"})", nullptr, true},
      {R"({"versao": "v1"})", nullptr, true},
      {nullptr, R"({"ligada": true})", true},
      {nullptr, R"({"enviada": "2024-05-02T10:00:00-03:00"})", true},
      {nullptr, R"({"fotoSeq": 3})", true},
      {nullptr, R"({"seq": 1})", true},
      {"{estragado", "{estragado", false},
  };
  for (auto& c : casos) {
    // A null entry means that the file is absent, so the files of the case before have to go.
    fs::remove_all(em("Nuvem"));
    if (c.estado) escrever("Nuvem/estado.json", c.estado);
    if (c.sinc) escrever("Nuvem/sinc.json", c.sinc);
    EXPECT_EQ(pcDadosSairam(base), c.saiu) << (c.estado ? c.estado : "-") << " " << (c.sinc ? c.sinc : "-");
  }
}

// The sync clue against the real service: it knows the older data's computer from its storage
// calls in this account.
TEST_F(AntesDasContas, PistaDaSincronizacaoPerguntaAoServico) {
  apoio::Nuvem n;
  ASSERT_FALSE(n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana").empty());
  ASSERT_TRUE(n.iniciar());
  auto e = n.cliente().Post("/api/conta/entrar",
                            json{{"usuario", "ana@exemplo.com"}, {"senha", "senha-da-ana"}, {"aparelho", "Recepção"},
                                 {"instalacao", "instalacao-de-teste-0001"}}
                                .dump(),
                            "application/json");
  ASSERT_TRUE(e);
  ASSERT_EQ(e->status, 200) << e->body;
  std::string token = json::parse(e->body)["token"];
  const std::string velho = "computador-velho-0001";
  // This request makes the service know the old computer in Ana's account. The clue tested below
  // depends on it.
  auto visto = n.cliente().Get("/api/nuvem/estado", {{"Authorization", "Bearer " + token},
                                                      {"X-Tavik-Computador", velho},
                                                      {"X-Tavik-Nome", "Recepção"}});
  ASSERT_TRUE(visto);
  // The lambda holds n by reference, so it may be called only while this test's service exists.
  gancho::nuvemServidor = [&] { return n.url(); };
  PcConta conta{"qualquer", token};

  // The computer's id alone is no reason to ask. The empty list of requests proves that the answer
  // came without the network.
  escrever("Nuvem/estado.json", json{{"computador", velho}}.dump());
  EXPECT_FALSE(pcPistaSinc(base, conta)) << "sync was never on nor set up";
  EXPECT_TRUE(n.pedidos("/api/sinc/estado").empty()) << "no request without a reason";

  escrever("Nuvem/sinc.json", R"({"ligada": true})");
  EXPECT_TRUE(pcPistaSinc(base, conta));
  auto pedidos = n.pedidos("/api/sinc/estado");
  ASSERT_EQ(pedidos.size(), 1u);
  // The question is asked in the name of the old data's computer, whose id comes from
  // Nuvem/estado.json.
  EXPECT_EQ(pedidos[0]["cabecalhos"]["X-Tavik-Computador"], velho);
  EXPECT_TRUE(pedidos[0]["cabecalhos"]["User-Agent"].get<std::string>().starts_with("Tavik/"));

  // A key without the switch means that sync was once set up, which is reason enough to ask. The
  // false below therefore follows from the unknown computer.
  escrever("Nuvem/sinc.json", R"({"chave": "k"})");
  escrever("Nuvem/estado.json", json{{"computador", "computador-outro-0002"}}.dump());
  EXPECT_FALSE(pcPistaSinc(base, conta)) << "another computer";
  EXPECT_FALSE(pcPistaSinc(base, PcConta{"qualquer", "tvk_invalido"})) << "a refusal is no clue";

  // With the service stopped there is no answer, and that too counts as no clue. The log line
  // tells this case from a real "no".
  n.parar();
  escrever("Nuvem/estado.json", json{{"computador", velho}}.dump());
  EXPECT_FALSE(pcPistaSinc(base, conta));
  EXPECT_NE(log().find("contas: sem resposta do serviço para conferir a sincronização deste computador: "),
            std::string::npos);
}
