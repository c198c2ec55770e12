// The storage client against the real tavik-nuvem: sealed blocks up and back, the headers, the
// classes of errors, the retries and the pacer; and the service's side of the storage paths.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <semaphore>
#include <thread>

#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/cortador.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/rotulos.hpp"
#include "base/relogio.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/cloud/apoio_comum.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
using apoio::aleatorio;

// Signs a member in from an installation of its own and returns the token.
std::string entrar(const std::string& usuario, const std::string& senha,
                   const std::string& instalacao) {
  auto t = apoio::entrarNoServico(usuario, senha, instalacao, nomeAparelho());
  // The check is an EXPECT because gtest's ASSERT returns without a value and so cannot be used in
  // a function that returns a string. A failed sign-in marks the test as failed and hands back an
  // empty token.
  EXPECT_TRUE(t) << (t ? "" : t.error().msg);
  return t.value_or("");
}

// A signed-in account with its folder open on this computer; the waits between attempts are
// recorded instead of slept.
struct Armazenamento : testing::Test {
  apoio::Variaveis ambiente;
  apoio::Nuvem n;
  std::string local = apoio::pastaTemporaria("armazenamento");
  std::string conta, token;
  std::vector<std::chrono::milliseconds> pausas;
  // Taken while the fixture is built, before SetUp swaps the wait, so TearDown can put it back and
  // the cancel test can still call the real one.
  decltype(cnPausaInsistir) pausaDoPrograma = cnPausaInsistir;
  int avisos = 0;
  // The fixed seed gives each test the same key, so the same piece has the same block id in each
  // run. The quota test derives a second key from seed 12 to get a proof that differs.
  std::shared_ptr<const cnSegredos> s = *cnDerivarSegredos(aleatorio(32, 11));

  void SetUp() override {
    ambiente.definir("XDG_CONFIG_HOME", (local + "/config").c_str());
    // A rate of 0 makes the pacer skip its waits, so uploads of several MiB don't slow the tests.
    ambiente.definir("TAVIK_NUVEM_BANDA", "0");
    // 40 << 20 is 41,943,040 bytes. It is set before the service starts, and the quota test reads
    // the same number back as "cota".
    ambiente.definir("TAVIK_NUVEM_COTA", std::to_string(40 << 20).c_str());
    conta = n.criarConta("bia@exemplo.com", "Bia Souza", "senha-da-bia");
    ASSERT_FALSE(conta.empty());
    ASSERT_TRUE(n.iniciar());
    ambiente.definir("TAVIK_NUVEM", n.url().c_str());
    // The folder must carry the same account id as the record written below. When the two differ,
    // the client answers 401 by itself and sends nothing.
    apoio::abrirPastaDaConta(local, conta);
    token = entrar("bia@exemplo.com", "senha-da-bia", "instalacao-armazenamento");
    ASSERT_TRUE(apoio::gravarEntrada(nuvemServidor(), token, conta));
    // Returning true tells the retry loop that the wait ran to its end, so the next attempt
    // follows at once.
    cnPausaInsistir = [this](std::chrono::milliseconds d, std::stop_token) {
      pausas.push_back(d);
      return true;
    };
    contaRevogadoAviso = [this] { ++avisos; };
  }
  void TearDown() override {
    // Both hooks are globals whose lambdas hold this fixture's address, so they have to be cleared
    // before it is destroyed.
    contaRevogadoAviso = nullptr;
    cnPausaInsistir = pausaDoPrograma;  // the fixture's wait must not outlive it
    pcPublicar(PcEstado{});
    fs::remove_all(local);
  }

  // Goes through the retrying client with an empty stop token, so a request made here can't be
  // cancelled. Passing resposta also makes the client parse the body as JSON.
  Resultado<std::string> pedir(std::string_view metodo, std::string_view caminho,
                               std::optional<std::string_view> corpo = std::nullopt,
                               const cnCabecalhos& cab = {}, json* resposta = nullptr) {
    return cnPedirInsistindoCtx({}, metodo, caminho, corpo, cab, resposta, 30s);
  }
};

// The no-network class is tested first because a service failure such as a 503 travels inside it:
// that gives "semRede+falha", while a cut connection gives plain "semRede". "simples" is what
// remains, such as a body that isn't JSON.
std::string classe(const Resultado<std::string>& r) {
  if (r) return "ok";
  if (erroComo<errSemRede>(r.error()))
    return erroComo<cnFalhaServico>(r.error()) ? "semRede+falha" : "semRede";
  if (erroComo<cnErro>(r.error())) return "cnErro";
  if (erroComo<errCancelado>(r.error())) return "cancelado";
  return "simples";
}
}  // namespace

TEST_F(Armazenamento, BlocosSobemEVoltamIguais) {
  // a file cut by content, each piece sealed under its block label
  std::string arquivo = aleatorio(3u << 20, 1);
  // About 1.7 MB of records that differ only in their number follow 3 MiB of random bytes, so the
  // cutter meets both repetitive and random content.
  for (int i = 0; i < 60000; ++i)
    arquivo += "{\"ficha\":" + std::to_string(i) + ",\"dente\":\"36\"},";
  auto pos = std::make_shared<size_t>(0);
  cnCortador cortador(
      [&](char* d, size_t k) -> Resultado<size_t> {
        // Clamps the read to what is left. Once pos reaches the end, k becomes 0, and a read of 0
        // bytes is how the cutter learns that the file is over.
        k = std::min(k, arquivo.size() - *pos);
        std::copy_n(arquivo.data() + *pos, k, d);
        *pos += k;
        return k;
      },
      s);
  std::vector<std::pair<std::string, std::string>> enviados;  // id, sealed object
  for (;;) {
    auto pedaco = cortador.proximo();
    ASSERT_TRUE(pedaco);
    // Two levels are checked: the outer result is a read or cut error, the empty inner value is
    // the normal end of the file.
    if (!*pedaco) break;
    // The id is computed from the plain piece and also goes into the label it is sealed under, so
    // opening the block later takes the same id.
    std::string id = s->idBloco(**pedaco);
    auto obj = s->cifrar(**pedaco, rotulo::bloco(id));
    ASSERT_TRUE(obj);
    json r;
    auto e = pedir("PUT", "/api/nuvem/bloco/" + id, *obj,
                   {{"Content-Type", "application/octet-stream"}}, &r);
    ASSERT_TRUE(e) << e.error().msg;
    EXPECT_EQ(r["ok"], true);
    enviados.push_back({id, *obj});
  }
  ASSERT_GE(enviados.size(), 2u);

  // Has the length of a block id but belongs to no upload, so the service treats it as a missing
  // block (404) and not as a malformed request.
  std::string desconhecido(64, 'a');
  json ids = json::array();
  for (auto& [id, _] : enviados) ids.push_back(id);
  ids.push_back(desconhecido);
  json faltam;
  std::string pedidoLista = ojson{{"ids", ids}}.dump();
  ASSERT_TRUE(pedir("POST", "/api/nuvem/blocos", pedidoLista,
                    {{"Content-Type", "application/json"}}, &faltam));
  EXPECT_EQ(faltam["faltam"], json::array({desconhecido}));

  std::string junto;
  for (auto& [id, obj] : enviados) {
    auto volta = pedir("GET", "/api/nuvem/bloco/" + id);
    ASSERT_TRUE(volta) << volta.error().msg;
    EXPECT_EQ(*volta, obj) << "the service keeps the sealed bytes as they came";
    auto aberto = s->abrirBloco(id, *volta);
    ASSERT_TRUE(aberto);
    junto += *aberto;
  }
  // Joining the pieces in upload order must give the file back byte for byte, which also shows
  // that the cutter neither drops nor repeats bytes at a cut.
  EXPECT_EQ(junto, arquivo);
  auto ausente = pedir("GET", "/api/nuvem/bloco/" + desconhecido);
  ASSERT_FALSE(ausente);
  EXPECT_EQ(classe(ausente), "cnErro");
  EXPECT_EQ(ausente.error().status, 404);

  // every request carries the computer's headers
  auto p = n.pedidos("/api/nuvem/bloco/" + enviados[0].first);
  // The first request recorded for this path is the upload, not the later download, which is why
  // its Content-Type can be checked below.
  ASSERT_FALSE(p.empty());
  auto cab = p[0]["cabecalhos"];
  EXPECT_EQ(cab["Authorization"], "Bearer " + token);
  EXPECT_EQ(cab["User-Agent"], std::string("Tavik/") + TAVIK_VERSAO);
  EXPECT_EQ(cab["X-Tavik-Computador"], cnLer().computador);
  EXPECT_EQ(cab["X-Tavik-Nome"], nomeAparelho());
  EXPECT_EQ(cab["Content-Type"], "application/octet-stream");
}

TEST_F(Armazenamento, CabecalhosDoChamadorSubstituem) {
  // Forgets the requests made so far, so that index 0 below is the one this test sends.
  n.esquecerPedidos();
  ASSERT_TRUE(pedir("GET", "/api/nuvem/estado", std::nullopt, {{"x-tavik-nome", "Recepção 2"}}));
  auto cab = n.pedidos("/api/nuvem/estado")[0]["cabecalhos"];
  int nomes = 0;
  // Header names ignore case, so they are lowered before counting. If the client added its own
  // X-Tavik-Nome beside the caller's x-tavik-nome, the count would be 2.
  for (auto& [k, v] : cab.items()) {
    std::string m = k;
    for (auto& ch : m) ch = char(std::tolower((unsigned char)ch));
    if (m == "x-tavik-nome") {
      ++nomes;
      EXPECT_EQ(v, "Recepção 2");
    }
  }
  EXPECT_EQ(nomes, 1);
}

TEST_F(Armazenamento, CincoRespostas503DesistemDepoisDasEsperas) {
  // Without "vezes" the fault stays on the path and hits each attempt, unlike the table's cases
  // that clear after one or two.
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/estado"}, {"status", 503}, {"corpo", ""}}));
  n.esquecerPedidos();
  auto r = pedir("GET", "/api/nuvem/estado");
  ASSERT_FALSE(r);
  EXPECT_EQ(classe(r), "semRede+falha");
  // Five attempts have four waits between them, doubling from 2 s to 16 s, 30 s in all. No wait
  // follows the last attempt.
  EXPECT_EQ(n.pedidos("/api/nuvem/estado").size(), 5u);
  EXPECT_EQ(pausas, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s}));
  EXPECT_EQ(erroComo<cnFalhaServico>(r.error())->mensagem,
            "o serviço do Tavik respondeu 503 Service Unavailable");
  EXPECT_EQ(cnTextoErro(r.error()),
            "o serviço do Tavik respondeu com erro: o serviço do Tavik respondeu 503 Service "
            "Unavailable; o Tavik tenta de novo sozinho");
}

TEST_F(Armazenamento, TabelaDeRespostas) {
  // A status of 0 or an empty msg means that the value isn't checked. pausas is the number of
  // retries: 0 for answers that are final, 4 when all five attempts fail.
  struct Caso {
    const char* nome;
    json regra;  // the fault put on the path, once
    std::string classe;
    int status;
    std::string msg;
    size_t pausas;
  } casos[] = {
      {"429 tenta de novo", {{"status", 429}, {"vezes", 1}}, "ok", 0, "", 1},
      {"500 duas vezes", {{"status", 500}, {"vezes", 2}}, "ok", 0, "", 2},
      {"409 outro base",
       {{"status", 409},
        {"corpo",
         R"({"erro":"Outro computador faz a cópia.","outroBase":true,"baseNome":"Recepção"})"}},
       "cnErro",
       409,
       "Outro computador faz a cópia.",
       0},
      {"401 revogado",
       {{"status", 401}, {"corpo", R"({"erro":"Tirado.","revogado":true})"}},
       "cnErro",
       401,
       "Tirado.",
       0},
      {"404 sem corpo",
       {{"status", 404}, {"corpo", ""}},
       "cnErro",
       404,
       "o serviço do Tavik respondeu 404 Not Found",
       0},
      {"302",
       {{"status", 302}, {"corpo", ""}, {"cabecalhos", {{"Location", "/outro"}}}},
       "semRede",
       0,
       "sem conexão com o serviço do Tavik (o serviço do Tavik respondeu 302 Found)",
       4},
      {"conexão cortada", {{"cortar", true}}, "semRede", 0, "", 4},
      {"resposta que não é JSON",
       {{"status", 200}, {"corpo", "<html>"}},
       "simples",
       0,
       "a resposta do serviço do Tavik não é JSON válido",
       0},
  };
  for (auto& c : casos) {
    // Rules without "vezes", such as the 302 one, would otherwise still be in force and spoil the
    // next case.
    n.semFalhas();
    pausas.clear();
    avisos = 0;
    json regra = c.regra;
    regra["caminho"] = "/api/nuvem/estado";
    ASSERT_TRUE(n.falhar(regra));
    // Passing a place for the JSON is what turns the "<html>" body into an error, even though its
    // status is 200.
    json resposta;
    auto r = pedir("GET", "/api/nuvem/estado", std::nullopt, {}, &resposta);
    EXPECT_EQ(classe(r), c.classe) << c.nome;
    EXPECT_EQ(pausas.size(), c.pausas) << c.nome;
    if (!r && c.status) {
      EXPECT_EQ(r.error().status, c.status) << c.nome;
    }
    if (!r && !c.msg.empty()) {
      EXPECT_EQ(r.error().msg, c.msg) << c.nome;
    }
    // "usado" comes from the real service, so finding it shows that the last attempt got past the
    // fault and its body was the one parsed.
    if (r) {
      EXPECT_TRUE(resposta.contains("usado")) << c.nome;
    }
    if (c.status == 409) {
      auto e = erroComo<cnErro>(r.error());
      ASSERT_TRUE(e);
      EXPECT_TRUE(e->outroBase);
      EXPECT_EQ(e->baseNome, "Recepção");
    }
    // The revoked notice must fire exactly once for the 401 and not at all for the other cases.
    EXPECT_EQ(avisos, c.status == 401 ? 1 : 0) << c.nome;
  }
}

TEST_F(Armazenamento, RespostaLongaCortadaEm64MiB) {
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/estado"}, {"tamanho", (64 << 20) + 1000}}));
  // Calls the client without the retry layer and without a JSON target, so the raw body comes
  // back. Of 67,109,864 bytes offered, 67,108,864 are kept, and the cut still counts as success.
  auto r = cnPedirCtx({}, "GET", "/api/nuvem/estado", std::nullopt, {}, nullptr, 60s);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(r->size(), 64u << 20);
}

TEST_F(Armazenamento, SemContaOuSemServicoNadaSai) {
  n.esquecerPedidos();
  // The record still names the fixture's account, so opening another account's folder makes the
  // two disagree.
  apoio::abrirPastaDaConta(local, "outra");
  auto r = pedir("GET", "/api/nuvem/estado");
  ASSERT_FALSE(r);
  EXPECT_EQ(classe(r), "cnErro");
  EXPECT_EQ(r.error().status, 401);
  EXPECT_EQ(r.error().msg, "Entre na sua conta do Tavik para usar a cópia na nuvem.");
  ambiente.definir("TAVIK_NUVEM", "");
  auto s = pedir("GET", "/api/nuvem/estado");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().msg, "serviço do Tavik não configurado");
  EXPECT_TRUE(n.pedidos("/api/nuvem/estado").empty());
  EXPECT_TRUE(pausas.empty());
}

TEST_F(Armazenamento, CancelarDuranteAEsperaAcabaNaHora) {
  // the real wait, made longer than any test, which the cancel ends once the first answer
  // started it
  std::binary_semaphore esperando{0};
  // Signals that the wait has begun and then runs the program's own wait with the caller's stop
  // token, so the real cancellation is what gets tested.
  cnPausaInsistir = [&](std::chrono::milliseconds, std::stop_token ctx) {
    esperando.release();
    return pausaDoPrograma(apoio::limiteDeTravamento, ctx);
  };
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/estado"}, {"status", 503}}));
  std::stop_source fonte;
  // Waiting for the signal makes the stop arrive during the pause and not during the request. The
  // time limit keeps a missing signal from hanging the test.
  std::jthread cancelar([&] {
    (void)esperando.try_acquire_for(apoio::limiteDeTravamento);
    fonte.request_stop();
  });
  auto r = cnPedirInsistindoCtx(fonte.get_token(), "GET", "/api/nuvem/estado", std::nullopt, {},
                                nullptr, 30s);
  ASSERT_FALSE(r);
  EXPECT_EQ(classe(r), "cancelado");
  // A single request shows that the cancel ended the wait without starting a second attempt.
  EXPECT_EQ(n.pedidos("/api/nuvem/estado").size(), 1u);
}

TEST_F(Armazenamento, ServicoConfereCabecalhosProvaECota) {
  std::string prova = s->prova;
  std::string chaves = R"({"formato":"tavik-nuvem-chaves","versao":1})";
  // the key file: only with the proof, and the first proof becomes the account's
  auto semProva = pedir("PUT", "/api/nuvem/chaves", chaves);
  ASSERT_FALSE(semProva);
  EXPECT_EQ(semProva.error().status, 400);
  auto ainda = pedir("GET", "/api/nuvem/chaves");
  ASSERT_FALSE(ainda);
  EXPECT_EQ(ainda.error().status, 404);
  ASSERT_TRUE(pedir("PUT", "/api/nuvem/chaves", chaves, {{"X-Tavik-Prova", prova}}));
  EXPECT_EQ(pedir("GET", "/api/nuvem/chaves").value_or(""), chaves);
  std::string outra = (*cnDerivarSegredos(aleatorio(32, 12)))->prova;
  // another key's file never replaces the account's: 409, which turning the backup on reads
  auto errada = pedir("PUT", "/api/nuvem/chaves", chaves, {{"X-Tavik-Prova", outra}});
  ASSERT_FALSE(errada);
  EXPECT_EQ(errada.error().status, 409);
  EXPECT_EQ(pedir("GET", "/api/nuvem/chaves").value_or(""), chaves);
  // On the block list a wrong proof is refused with 403, while the key file above answers 409 for
  // the same proof.
  auto errada2 = pedir("POST", "/api/nuvem/blocos", R"({"ids":[]})", {{"X-Tavik-Prova", outra}});
  ASSERT_FALSE(errada2);
  EXPECT_EQ(errada2.error().status, 403);

  // requests without the computer's headers, or with a body that is not a sealed object
  auto cli = n.cliente();
  httplib::Headers sem = {{"Authorization", "Bearer " + token}};
  auto r1 = cli.Get("/api/nuvem/estado", sem);
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 400);
  EXPECT_TRUE(json::parse(r1->body).contains("erro"));
  httplib::Headers com = {{"Authorization", "Bearer " + token},
                          {"X-Tavik-Computador", "AAAAAAAAAAAAAAAAAAAAAAAA"},
                          {"X-Tavik-Nome", "PC"}};
  auto r2 = cli.Put("/api/nuvem/bloco/" + std::string(64, 'b'), com, "{\"nao\":\"selado\"}",
                    "application/octet-stream");
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status, 400);
  auto r3 = cli.Put("/api/nuvem/bloco/../../x", com, "TNB1" + std::string(40, 'x'),
                    "application/octet-stream");
  ASSERT_TRUE(r3);
  EXPECT_NE(r3->status, 200);
  // Carries the computer's headers but no token, so the refusal is a 401 and not the 400 given for
  // missing headers.
  auto r4 = cli.Get(
      "/api/nuvem/estado",
      httplib::Headers{{"X-Tavik-Computador", "AAAAAAAAAAAAAAAAAAAAAAAA"}, {"X-Tavik-Nome", "PC"}});
  ASSERT_TRUE(r4);
  EXPECT_EQ(r4->status, 401);

  // the quota of 40 MiB: five blocks of 8 MiB fit, the sixth does not
  int guardados = 0;
  Resultado<std::string> ultimo;
  // Each sealed block takes 8,388,608 + 33 = 8,388,641 bytes. Four take 33,554,564 and leave
  // 8,388,476 of the quota, 165 too few for another, so the fifth and sixth are refused. Each seed
  // differs because equal blocks would be stored once and never fill the quota.
  for (int i = 0; i < 6; ++i) {
    std::string pedaco = aleatorio(8u << 20, 100 + i);
    std::string id = s->idBloco(pedaco);
    ultimo = pedir("PUT", "/api/nuvem/bloco/" + id, *s->cifrar(pedaco, rotulo::bloco(id)));
    if (ultimo) ++guardados;
  }
  EXPECT_EQ(guardados, 4) << "sealing adds 33 bytes to each block";
  ASSERT_FALSE(ultimo);
  EXPECT_EQ(ultimo.error().status, 413);
  // the refused block leaves no file behind, named or aside
  int arquivos = 0;
  // Counts what is on disk as well as what the service reports. The extension check catches a
  // partial upload left under a name with a suffix.
  for (const auto& e : fs::recursive_directory_iterator(n.dados() + "/blobs/nuvem/" + conta))
    if (e.is_regular_file()) {
      ++arquivos;
      EXPECT_EQ(e.path().extension(), "") << e.path();
    }
  EXPECT_EQ(arquivos, 4);
  EXPECT_TRUE(pausas.empty()) << "a full quota is not retried";
  json estado;
  ASSERT_TRUE(pedir("GET", "/api/nuvem/estado", std::nullopt, {}, &estado));
  EXPECT_EQ(estado["blocos"], 4);
  EXPECT_EQ(estado["chaves"], true);
  EXPECT_EQ(estado["cota"], 40 << 20);

  // another account sees none of it
  ASSERT_FALSE(n.criarConta("caio@exemplo.com", "Caio", "senha-do-caio").empty());
  std::string outroToken = entrar("caio@exemplo.com", "senha-do-caio", "instalacao-outra");
  httplib::Headers deOutro = {{"Authorization", "Bearer " + outroToken},
                              {"X-Tavik-Computador", "BBBBBBBBBBBBBBBBBBBBBBBB"},
                              {"X-Tavik-Nome", "PC do Caio"}};
  auto r5 = cli.Get("/api/nuvem/chaves", deOutro);
  ASSERT_TRUE(r5);
  // The second account gets 404, the same answer as an account that never stored a key file, so
  // nothing tells it that another one has.
  EXPECT_EQ(r5->status, 404);
}

// Uploads of one id at the same time, one with other bytes: one row, and the first stored copy is
// the one that stays.
TEST_F(Armazenamento, MesmoBlocoAoMesmoTempoGuardaUmaCopia) {
  std::string pedaco = aleatorio(64u << 10, 7);
  std::string id = s->idBloco(pedaco);
  std::string selado = *s->cifrar(pedaco, rotulo::bloco(id));
  // Stored before the threads start, so which copy came first is certain and the final download
  // can be compared with it.
  ASSERT_TRUE(pedir("PUT", "/api/nuvem/bloco/" + id, selado));
  // Same length and same first four bytes as the sealed block, but different content, so the
  // download at the end shows which copy was kept.
  std::string outro = "TNB1" + std::string(selado.size() - 4, 'x');
  std::vector<std::jthread> fios;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i)
    fios.emplace_back([&, i] {
      if (pedir("PUT", "/api/nuvem/bloco/" + id, i % 2 ? outro : selado)) ++ok;
    });
  // Destroying the jthreads joins them, so ok is final when it is read below.
  fios.clear();
  EXPECT_EQ(ok, 6);
  EXPECT_EQ(pedir("GET", "/api/nuvem/bloco/" + id).value_or(""), selado);
  json estado;
  ASSERT_TRUE(pedir("GET", "/api/nuvem/estado", std::nullopt, {}, &estado));
  EXPECT_EQ(estado["blocos"], 1);
  // Six more uploads of the same id add nothing to the space used.
  EXPECT_EQ(estado["usado"], selado.size());
}

TEST(Taxa, PelaHoraOuPeloAmbiente) {
  apoio::Variaveis ambiente;
  // A null banda means the variable is unset and the hour decides: the cases pin the changes at
  // 07:00 and 20:00, with the higher rate at night. A value that isn't wholly a number, such as
  // "12x", gives 0, which means no pacing, just like "0".
  struct Caso {
    const char* banda;
    int hora, minuto;
    long long taxa;
  } casos[] = {
      {nullptr, 19, 59, 1536000}, {nullptr, 20, 0, 6291456}, {nullptr, 6, 59, 6291456},
      {nullptr, 7, 0, 1536000},   {"0", 10, 0, 0},           {"abc", 10, 0, 0},
      {"12x", 10, 0, 0},          {"250000", 22, 0, 250000},
  };
  for (auto& c : casos) {
    if (c.banda)
      ambiente.definir("TAVIK_NUVEM_BANDA", c.banda);
    else
      ambiente.tirar("TAVIK_NUVEM_BANDA");
    // 2025-03-03 in São Paulo (UTC-3)
    auto t = relogio::Instante(std::chrono::seconds(1740970800 + (c.hora * 60 + c.minuto) * 60));
    // The base second is midnight in São Paulo, so 20:00 adds 1200 minutes: 1740970800 + 72000 =
    // 1741042800.
    relogio::definir([t] { return t; });
    EXPECT_EQ(cnTaxa(), c.taxa) << (c.banda ? c.banda : "-") << " " << c.hora << ":" << c.minuto;
  }
  // Removes the pinned clock, which would otherwise stay in force for the tests that run after
  // this one.
  relogio::definir({});
}

TEST(Ritmo, ReservasDividemAMesmaTaxa) {
  apoio::Variaveis ambiente;
  ambiente.definir("TAVIK_NUVEM_BANDA", "1536000");
  // This clock moves only when the test moves it. The recorded sleeps don't advance it, so each
  // one is measured from the same instant.
  auto agora = std::chrono::steady_clock::time_point(100s);
  std::vector<std::chrono::nanoseconds> dormidas;
  cnLimitador l([&] { return agora; },
                [&](std::chrono::nanoseconds d, std::stop_token) {
                  dormidas.push_back(d);
                  return true;
                });
  // two uploads of 1,536,000 bytes started together: the second waits a whole second
  l.esperar(1536000);
  l.esperar(1536000);
  // The first booking starts at once and is recorded as a wait of zero. The second starts when the
  // first is paid for: 1,536,000 bytes at 1,536,000 a second is 1 s.
  EXPECT_EQ(dormidas, (std::vector<std::chrono::nanoseconds>{0s, 1s}));
  // in 32 KiB bookings the same total takes the same time
  dormidas.clear();
  // Moves past the two bookings above, which end 2 s after the start, so the next series begins
  // with no wait.
  agora += 10s;
  for (int i = 0; i < 100; ++i) l.esperar(32768);
  // The last of 100 bookings waits for the 99 before it: 3,244,032 bytes at 1,536,000 a second is
  // 2.112 s. The LL suffix keeps the product from overflowing an int.
  auto esperado = std::chrono::nanoseconds(99LL * 32768 * 1000000000 / 1536000);
  // One booking lasts 21.333... ms, not a whole number of nanoseconds, so rounding may add up a
  // little over the series.
  EXPECT_LT(std::chrono::abs(dormidas.back() - esperado), 1us);
  // idle time is not saved up: after a pause the next booking starts now
  agora += 60s;
  dormidas.clear();
  l.esperar(32768);
  EXPECT_EQ(dormidas, (std::vector<std::chrono::nanoseconds>{0s}));
  // The limiter follows the variable without being rebuilt. At rate 0 the sleep function isn't
  // called at all, not even with zero.
  ambiente.definir("TAVIK_NUVEM_BANDA", "0");
  dormidas.clear();
  l.esperar(1 << 20);
  EXPECT_TRUE(dormidas.empty());
}

TEST(TextoDeErro, DoServicoESemRede) {
  EXPECT_EQ(cnTextoServico(503, "  Manutenção programada...  "),
            "o serviço do Tavik respondeu com erro: Manutenção programada");
  // Trimming spaces and dots leaves nothing of this body, so the status number stands in for the
  // message.
  EXPECT_EQ(cnTextoServico(502, " . .. \n"), "o serviço do Tavik respondeu com erro: erro 502");
  EXPECT_EQ(cnTextoErro(erroSemRede(Erro("timeout"))),
            "sem conexão com a nuvem do Tavik; o Tavik tenta de novo sozinho");
  // The service's own message wins over the generic no-connection text, and its final dot is
  // dropped because the sentence goes on after it.
  EXPECT_EQ(cnTextoErro(erroSemRede(erroFalhaServico({500, "Falhou."}))),
            "o serviço do Tavik respondeu com erro: Falhou; o Tavik tenta de novo sozinho");
  cnErro e;
  e.status = 409;
  e.mensagem = "Outro computador faz a cópia.";
  // A final refusal is shown word for word, dot included, with no promise of another try.
  EXPECT_EQ(cnTextoErro(erroCn(e)), "Outro computador faz a cópia.");
}
