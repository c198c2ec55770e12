// The data key change through its route, against the real tavik-nuvem: refusals that leave the
// cloud copy alone, the change itself (old copy in the service's trash, a new key and recovery
// key, every block sent again, sync off and on), and the two ways its last step can fail. The
// key files are opened by the independent Python implementation.
#include <gtest/gtest.h>

#include "backup/copia_nuvem_ligar.hpp"
#include "backup/copia_nuvem_rotas.hpp"
#include "backup/senha_seguranca.hpp"
#include "backup/trocar_chave.hpp"
#include "base/texto.hpp"
#include "cloud/copia_nuvem_chaves.hpp"
#include "tests/backup/apoio_copia.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const std::string velha = "bicicleta azul na praia";
const std::string nova = "janela verde do sobrado";

// Each test starts with the copy on, one finished version in the service and its recovery key at
// hand. Sync is replaced by hooks that record calls, so a test can tell how far the change got
// before it stopped.
struct TrocarChave : apoio::CopiaNaNuvem {
  Roteador roteador;
  std::string recuperacao;
  // Calls to scDesligar; zero after a refusal means that sync was never touched.
  int desligou = 0;
  // The argument of each scLigar call, in order; its size tells whether sync was started again.
  std::vector<std::string> ligou;
  int64_t pendentes = 0;
  bool sincLigada = true;

  TrocarChave() { ligada = false; }
  void SetUp() override {
    apoio::CopiaNaNuvem::SetUp();
    copiaNuvemRotas(roteador);
    apoio::escrever(pasta + "/dados.json",
                    R"({"formato":"tavik-dados","rev":1,"salvo_em":1765371600000,"dados":{"patients":{"p1":{}}}})");
    apoio::escrever(pasta + "/Documentos/nota.txt", std::string(300000, 'a') + "fim");
    auto rec = cnLigar(velha, "", false);
    ASSERT_TRUE(rec) << rec.error().msg;
    recuperacao = *rec;
    // Runs the first copy to its end here, so that the tests have an old version and old keys to
    // compare with.
    ASSERT_TRUE(cnCopiar());
    gancho::scLigada = [this] { return sincLigada; };
    gancho::scPendentes = [this] { return pendentes; };
    gancho::scDesligar = [this] {
      ++desligou;
      return Resultado<void>();
    };
    gancho::scLigar = [this](const std::string& s) {
      ligou.push_back(s);
      return Resultado<void>();
    };
  }
  void TearDown() override {
    // A successful change leaves a run going in the background; it must end before the hooks and
    // the service it may use are taken away.
    apoio::esperar([] { return !cnRodando(); }, 60s);
    gancho::scLigada = nullptr;
    gancho::scPendentes = nullptr;
    gancho::scDesligar = nullptr;
    gancho::scLigar = nullptr;
    gancho::loginTitular = nullptr;
    // Removes what ServicoAindaComAsChavesVelhas posts to this path, even if that test stopped at
    // an ASSERT.
    n.cliente().Delete("/teste/diario");
    apoio::CopiaNaNuvem::TearDown();
  }

  std::pair<int, json> trocar(const std::string& corpo, const std::string& metodo = "POST") {
    httplib::Request q;
    q.method = metodo;
    q.path = "/copias/nuvem/trocar-chave";
    q.body = corpo;
    Pedido p(q, nullptr);
    httplib::Response r;
    roteador.servir(p, r);
    // Parsing without exceptions lets a plain text answer, such as a 405, come back as a discarded
    // value with its status still usable.
    return {r.status, json::parse(r.body, nullptr, false)};
  }
  std::pair<int, json> trocar() { return trocar(json{{"senha", nova}, {"confirmo", true}}.dump()); }

  json chavesDoServico() {
    auto r = n.cliente().Get("/api/nuvem/chaves", cabecalhos());
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
  // The data key in hex that the Python twin gets from the wrapping with the text; empty when
  // it does not open.
  std::string pythonAbre(const json& embrulho, const std::string& texto) {
    std::string arq = apoio::pastaTemporaria("embrulho") + "/e.json";
    apoio::escrever(arq, embrulho.dump());
    auto s = apoio::seloIndependente({"desembrulhar", texto, arq});
    fs::remove_all(fs::path(arq).parent_path());
    return s.status == 0 ? aparado(s.texto) : "";
  }
  // The wrapping is opened with the normal form of the recovery key. A key that has none becomes
  // "?", so the opening fails instead of the test throwing.
  std::string rec(const std::string& r) { return cnNormRecuperacao(r).value_or("?"); }
};
}  // namespace

TEST_F(TrocarChave, PedidosMalFeitos) {
  // Only the boolean true confirms: a missing confirmo, the text "sim" and false are all refused
  // alike. The last row has a good password and confirmation, and fails only for the extra field
  // of 5,000 characters.
  struct Caso {
    std::string metodo, corpo;
    int status;
  } casos[] = {
      {"GET", "", 405},
      {"POST", "{", 400},
      {"POST", json{{"senha", nova}}.dump(), 400},
      {"POST", json{{"senha", nova}, {"confirmo", "sim"}}.dump(), 400},
      {"POST", json{{"senha", nova}, {"confirmo", false}}.dump(), 400},
      {"POST", json{{"senha", nova}, {"confirmo", true}, {"x", std::string(5000, 'x')}}.dump(), 400},
  };
  // Forgets the requests made by SetUp, whose own copy would otherwise be counted in the check at
  // the end.
  n.esquecerPedidos();
  for (auto& c : casos) {
    auto [s, j] = trocar(c.corpo, c.metodo);
    EXPECT_EQ(s, c.status) << c.corpo;
    if (c.status == 400) {
      EXPECT_EQ(j, json({{"erro", "pedido inválido"}})) << c.corpo;
    }
  }
  EXPECT_EQ(contar("POST", "/api/nuvem/"), 0u);
}

TEST_F(TrocarChave, RecusasNaoMexemNaCopia) {
  json chaves = chavesDoServico();
  // Each row puts one obstacle in the way. perguntaAoServico says whether the refusal comes after
  // asking the service: the holder, password and switched-off checks must be settled locally,
  // without a single GET.
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    std::string erro;
    bool perguntaAoServico;
    std::string senha = nova;
  } casos[] = {
      {"login de dentista", [] { gancho::loginTitular = [] { return false; }; },
       "Só o titular da conta troca a chave dos dados da clínica.", false},
      {"senha curta", [] {}, senhaSegProblema("curta"), false, "curta"},
      {"cópia desligada", [] { cnMudar([](cnEstado& e) { e.ligada = false; }); },
       "A cópia na nuvem não está ligada neste computador: troque a chave no computador que faz a cópia na nuvem "
       "da clínica.",
       false},
      {"não é o base",
       [this] {
         // falhar also serves to forge a good answer: status 200 with another computer as base,
         // used once and then gone.
         n.falhar({{"caminho", "/api/nuvem/estado"}, {"status", 200}, {"vezes", 1},
                   {"corpo", R"({"base":false,"temBase":true,"baseNome":"Recepção"})"}});
       },
       "Este computador não é o que faz a cópia na nuvem da clínica: troque a chave nele (Recepção).", true},
      {"mudança na fila da sincronização", [this] { pendentes = 1; },
       "Ainda há mudanças deste computador para subir na sincronização. Use Sincronizar agora e troque a chave "
       "quando terminar.",
       true},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    n.esquecerPedidos();
    c.preparar();
    auto [s, j] = trocar(json{{"senha", c.senha}, {"confirmo", true}}.dump());
    EXPECT_EQ(s, 409) << j.dump();
    EXPECT_EQ(j["erro"], c.erro);
    // Guards the row whose expected text comes from senhaSegProblema: if that accepted "curta",
    // the comparison above would expect no message at all.
    EXPECT_FALSE(c.erro.empty());
    EXPECT_EQ(contar("POST", "/api/nuvem/apagar-tudo"), 0u);
    EXPECT_EQ(contar("GET", "/api/nuvem/") > 0, c.perguntaAoServico);
    // Undoes whatever preparar did, so that the next row meets only its own obstacle.
    gancho::loginTitular = nullptr;
    cnMudar([](cnEstado& e) { e.ligada = true; });
    pendentes = 0;
  }
  // a run going on (asked for the change while it waits to try again): the change refuses
  n.falhar({{"caminho", "/api/nuvem/estado"}, {"status", 503}, {"vezes", 1}});
  n.esquecerPedidos();
  std::pair<int, json> durante;
  // Called while cnCopiar waits between tries, so the change is asked for in the middle of the
  // run; durante is filled by the time cnCopiar returns.
  naPausa = [&] { durante = trocar(); };
  EXPECT_TRUE(cnCopiar());
  EXPECT_EQ(durante.first, 409);
  EXPECT_EQ(durante.second["erro"], "uma cópia já está em andamento");
  EXPECT_EQ(contar("POST", "/api/nuvem/apagar-tudo"), 0u);
  EXPECT_EQ(chavesDoServico(), chaves);
  // Still one version although cnCopiar ran a second time: unchanged data adds none.
  EXPECT_EQ(versoes()["versoes"], 1) << versoes().dump();
  EXPECT_EQ(desligou, 0);
}

TEST_F(TrocarChave, ChaveNovaCopiaDeNovoESincronizacaoRecomeca) {
  // The old key has to be read now, since the change replaces the wrappings in the service.
  std::string chaveVelha = pythonAbre(chavesDoServico()["recuperacao"], rec(recuperacao));
  ASSERT_EQ(chaveVelha.size(), 64u);
  std::string versaoVelha = versoes()["lista"][0]["id"];
  n.esquecerPedidos();
  auto [s, j] = trocar();
  ASSERT_EQ(s, 200) << j.dump();
  std::string nova1 = j["recuperacao"];
  EXPECT_NE(nova1, recuperacao);
  EXPECT_EQ(desligou, 1);
  EXPECT_EQ(ligou, std::vector<std::string>{""});

  // the old copy lies in the service's trash
  bool achou = false;
  // Searches the whole tree, so the test does not depend on how the trash names its folders.
  for (auto& e : fs::recursive_directory_iterator(n.dados() + "/blobs/lixeira/" + conta))
    if (e.path().filename() == "nuvem_versoes.json")
      achou = apoio::lerTudo(e.path().string()).find(versaoVelha) != std::string::npos;
  EXPECT_TRUE(achou);

  json chaves = chavesDoServico();
  std::string chaveNova = pythonAbre(chaves["recuperacao"], rec(nova1));
  EXPECT_EQ(chaveNova.size(), 64u);
  EXPECT_NE(chaveNova, chaveVelha);
  // The password and the recovery key must open the same data key, and the old recovery key must
  // open nothing in the new wrapping.
  EXPECT_EQ(pythonAbre(chaves["senha"], nova), chaveNova);
  EXPECT_EQ(pythonAbre(chaves["recuperacao"], rec(recuperacao)), "");

  // the first run under the new key sends every block of its version
  ASSERT_TRUE(apoio::esperar([] { return !cnRodando() && !cnLer().conferida.empty(); }, 60s)) << cnLer().erro;
  json v = versoes();
  ASSERT_EQ(v["lista"].size(), 1u) << v.dump();
  EXPECT_NE(v["lista"][0]["id"], versaoVelha);
  auto blocos = json::parse(n.cliente().Get("/api/nuvem/blocos", cabecalhos())->body)["blocos"];
  EXPECT_GT(blocos.size(), 1u);
  // Requests were forgotten just before the change, so the count covers only the new run. A block
  // reused from the old copy would make it smaller than the service's list.
  EXPECT_EQ(blocosEnviados(), blocos.size());
  EXPECT_TRUE(cnLer().ligada);
}

TEST_F(TrocarChave, ServicoAindaComAsChavesVelhas) {
  json chaves = chavesDoServico();
  ASSERT_TRUE(n.cliente().Post("/teste/diario", R"({"manterChaves":1})", "application/json"));
  // Asks for the old password again on purpose: it would open the keys left in the service, so
  // simply switching on could pass for a change while keeping the old key.
  auto [s, j] = trocar(json{{"senha", velha}, {"confirmo", true}}.dump());
  EXPECT_EQ(s, 409);
  EXPECT_EQ(j["erro"], "O serviço ainda tinha chaves da conta: a chave não foi trocada. Tente de novo em alguns minutos.");
  EXPECT_EQ(chavesDoServico(), chaves);
  EXPECT_EQ(ligou.size(), 0u);
}

TEST_F(TrocarChave, ChaveNovaRecusadaPeloServico) {
  // With no "vezes", each PUT of the keys is refused until semFalhas, so the change fails after
  // the old copy has already gone to the trash.
  n.falhar({{"caminho", "/api/nuvem/chaves"}, {"metodo", "PUT"}, {"status", 403}});
  auto [s, j] = trocar();
  EXPECT_EQ(s, 409);
  std::string erro = j["erro"];
  // Only the two ends are compared, because the reason between the parentheses comes from the
  // failure itself.
  EXPECT_TRUE(erro.starts_with("A cópia antiga foi guardada na lixeira da conta, mas a chave nova não ficou pronta ("))
      << erro;
  EXPECT_TRUE(erro.ends_with("). Ligue a cópia na nuvem de novo com a senha nova; nada deste computador foi apagado."))
      << erro;
  EXPECT_FALSE(cnLer().ligada);
  EXPECT_TRUE(fs::exists(pasta + "/dados.json"));
  EXPECT_TRUE(fs::exists(pasta + "/Documentos/nota.txt"));
  // Sync was stopped before the failure and is not started again without a new key.
  EXPECT_EQ(desligou, 1);
  EXPECT_EQ(ligou.size(), 0u);
  n.semFalhas();
  // Follows the advice in the message: with the fault lifted, switching on with the new password
  // works and yields a recovery key.
  auto rec = cnLigar(nova, "", false);
  ASSERT_TRUE(rec) << rec.error().msg;
  EXPECT_FALSE(rec->empty());
}
