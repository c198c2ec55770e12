// The backup screen's routes on the program's router, against the real tavik-nuvem.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup/copia_nuvem_rotas.hpp"
#include "base/relogio.hpp"
#include "tests/backup/apoio_copia.hpp"

namespace fs = std::filesystem;
using apoio::escrever;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const std::string senha = "bicicleta azul na praia";

// Requests go straight into the Roteador, with no HTTP listener in front, while the copy that a
// route starts still talks to the service held by the base fixture.
struct RotasCopia : apoio::CopiaNaNuvem {
  Roteador roteador;
  // Set in the constructor because gtest runs it before SetUp, so the flag is already down when
  // the base SetUp runs.
  RotasCopia() { ligada = false; }
  void SetUp() override {
    apoio::CopiaNaNuvem::SetUp();
    copiaNuvemRotas(roteador);
  }
  // The clock and npRaiz are process-wide and hold lambdas that capture this fixture or a test's
  // locals. Clearing them here covers a test that ended early at an ASSERT and keeps the next test
  // from calling a dead capture.
  void TearDown() override {
    relogio::definir(nullptr);
    gancho::npRaiz = nullptr;
    apoio::CopiaNaNuvem::TearDown();
  }

  std::pair<int, std::string> pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = "") {
    httplib::Request q;
    q.method = metodo;
    q.path = caminho;
    q.body = corpo;
    Pedido p(q, nullptr);
    httplib::Response r;
    roteador.servir(p, r);
    return {r.status, r.body};
  }
  json estado() { return json::parse(pedir("GET", "/copias/nuvem/estado").second); }
  // Waits for the run a route started in the background to end.
  void esperarVolta(size_t antes) {
    // Both conditions are needed: right after the request the run may not have started, so
    // cnRodando() alone could already be false. The caller must take antes before the request that
    // starts the run, or a fast run would be counted in it.
    ASSERT_TRUE(apoio::esperar([&] { return contar("GET", "/api/nuvem/blocos") > antes && !cnRodando(); }, 60s));
  }
};
}  // namespace

TEST_F(RotasCopia, PedidosMalFeitos) {
  // Malformed requests get a plain text line, while a broken rule gets JSON with "erro"; both end
  // in a newline. The "SENHA" row is answered about its length, not as malformed, which shows that
  // the key's case does not matter. The last row lacks only the accents of the phrase and is still
  // refused.
  struct Caso {
    std::string metodo, caminho, corpo;
    int status;
    std::string resposta;
  } casos[] = {
      {"GET", "/copias/nuvem/ligar", "", 405, "use POST\n"},
      {"PUT", "/copias/nuvem/desligar", "", 405, "use POST\n"},
      {"POST", "/copias/nuvem/ligar", std::string(9000, ' '), 400, "pedido inválido\n"},
      {"POST", "/copias/nuvem/ligar", "{", 400, "pedido inválido\n"},
      {"POST", "/copias/nuvem/ligar", "[1]", 400, "pedido inválido\n"},
      {"POST", "/copias/nuvem/ligar", R"({"senha":12})", 400, "pedido inválido\n"},
      {"POST", "/copias/nuvem/opcoes", R"({"semSensores":"sim"})", 400, "pedido inválido\n"},
      {"POST", "/copias/nuvem/ligar", R"({"SENHA":"curta"})", 400,
       json{{"erro", "A senha de segurança tem pelo menos 8 caracteres."}}.dump() + "\n"},
      {"POST", "/copias/nuvem/senha", R"({"senha":"senha1234567890"})", 400,
       json{{"erro", "Essa senha é comum demais e se adivinha fácil. Escolha outra, de preferência uma frase que só você saiba."}}
               .dump() +
           "\n"},
      {"POST", "/copias/nuvem/recuperacao", "", 500, json{{"erro", "a cópia na nuvem está desligada"}}.dump() + "\n"},
      {"POST", "/copias/nuvem/apagar-tudo", R"({"confirmo":"apagar a copia da clinica"})", 400,
       json{{"erro", "Para apagar, digite exatamente: apagar a cópia da clínica. Nada foi apagado."}}.dump() + "\n"},
  };
  for (auto& c : casos)
    EXPECT_EQ(pedir(c.metodo, c.caminho, c.corpo), std::make_pair(c.status, c.resposta)) << c.caminho << " " << c.corpo;
}

TEST_F(RotasCopia, EstadoAtrasadaSensoresEAviso) {
  gancho::npRaiz = [this] { return local; };
  auto ha = [](std::chrono::hours h) { return textoRFC3339(relogio::agoraSistema() - h, true); };
  // The rows run in order and each changes the state left by the one before. "parada" keeps the 49
  // h and 60 h dates, so only the stop explains its false. With 47 h and 60 h, then 70 h and 1 h,
  // the newer date decides, and the limit lies between 47 and 49 hours. Dates that cannot be read
  // count as late.
  struct Caso {
    const char* nome;
    std::function<void(cnEstado&)> mudar;
    bool atrasada;
  } casos[] = {
      {"desligada", [](cnEstado& e) { e.ligada = false; }, false},
      {"49 h", [&](cnEstado& e) { e.ligada = true; e.conferida = ha(49h); e.ultima = ha(60h); }, true},
      {"parada", [&](cnEstado& e) { e.parada = "outro computador"; }, false},
      {"47 h", [&](cnEstado& e) { e.parada.clear(); e.conferida = ha(47h); }, false},
      {"versão mais nova", [&](cnEstado& e) { e.conferida = ha(70h); e.ultima = ha(1h); }, false},
      {"sem datas", [&](cnEstado& e) { e.conferida = "ontem"; e.ultima = ""; }, true},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    cnMudar(c.mudar);
    EXPECT_EQ(estado()["atrasada"], c.atrasada);
  }
  cnMudar([](cnEstado& e) {
    e.semSensores = true;
    e.aviso = "a chave foi refeita";
    e.reparar = true;
  });
  json s = estado();
  // The exact count makes a field added to or dropped from the answer fail here, even if no line
  // below names it.
  EXPECT_EQ(s.size(), 19u);
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(s["sensores"], (json{"SOPRO", "NanoPix"}));
  EXPECT_EQ(s["semSensores"], true);
  EXPECT_EQ(s["conta"], true);
  EXPECT_EQ(s["disponivel"], true);
  EXPECT_EQ(s["progresso"], (json{{"fase", ""}, {"feito", 0}, {"total", 0}}));

  // While reparar is set the route answers 200 but the warning stays; the same request clears it
  // once reparar is false.
  EXPECT_EQ(pedir("POST", "/copias/nuvem/aviso-visto").first, 200);
  EXPECT_EQ(estado()["aviso"], "a chave foi refeita");
  cnMudar([](cnEstado& e) { e.reparar = false; });
  EXPECT_EQ(pedir("POST", "/copias/nuvem/aviso-visto").first, 200);
  EXPECT_EQ(estado()["aviso"], "");
  // The key is in lower case on purpose, and the option was set to true above, so reading false
  // proves that the route took it.
  EXPECT_EQ(pedir("POST", "/copias/nuvem/opcoes", R"({"semsensores":false})").first, 200);
  EXPECT_EQ(cnLer().semSensores, false);
}

TEST_F(RotasCopia, LigarDesligarELigarDeNovoSemChaveNova) {
  escrever(pasta + "/dados.json", R"({"formato":"tavik-dados","rev":1,"salvo_em":5,"dados":{"patients":{}}})");
  size_t antes = contar("GET", "/api/nuvem/blocos");
  auto [st, corpo] = pedir("POST", "/copias/nuvem/ligar", json{{"senha", senha}}.dump());
  ASSERT_EQ(st, 200) << corpo;
  json r = json::parse(corpo);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["recuperacao"].get<std::string>().size(), 29u);
  esperarVolta(antes);
  EXPECT_EQ(versoes()["versoes"], 1);
  EXPECT_EQ(estado()["ligada"], true);
  // Kept as raw text, so the comparison after switching off notices the smallest change in the
  // service's keys.
  auto chaves = n.cliente().Get("/api/nuvem/chaves", cabecalhos())->body;

  EXPECT_EQ(pedir("POST", "/copias/nuvem/desligar").first, 200);
  cnEstado e = cnLer();
  EXPECT_FALSE(e.ligada);
  // Switching off drops the key from this computer only; the service keeps its keys and the
  // version.
  EXPECT_TRUE(e.chave.empty());
  EXPECT_EQ(n.cliente().Get("/api/nuvem/chaves", cabecalhos())->body, chaves);
  EXPECT_EQ(versoes()["versoes"], 1);

  // Counted again because the first run already raised the total.
  antes = contar("GET", "/api/nuvem/blocos");
  std::tie(st, corpo) = pedir("POST", "/copias/nuvem/ligar", json{{"senha", senha}}.dump());
  ASSERT_EQ(st, 200) << corpo;
  // The service still has keys that this password opens, so no new recovery key is handed out.
  EXPECT_EQ(json::parse(corpo)["recuperacao"], "");
  esperarVolta(antes);
  EXPECT_TRUE(cnLer().ligada);
}

// Another computer may wipe the account's copy only when the base has been silent for 14 days.
TEST_F(RotasCopia, ApagarTudoDeOutroComputador) {
  escrever(pasta + "/dados.json", R"({"formato":"tavik-dados","rev":1,"salvo_em":5,"dados":{"patients":{}}})");
  size_t antes = contar("GET", "/api/nuvem/blocos");
  ASSERT_EQ(pedir("POST", "/copias/nuvem/ligar", json{{"senha", senha}}.dump()).first, 200);
  esperarVolta(antes);
  ASSERT_EQ(versoes()["versoes"], 1);
  // The test clock is set relative to the time the service recorded, so the 13 and 14 day cases do
  // not depend on when the test runs.
  auto sinal = lerRFC3339(versoes()["ultima"].get<std::string>());
  ASSERT_TRUE(sinal);

  std::string b = abrir(local + "/B");
  // Sets up what the wipe must keep (semSensores, and computador below) and what it must clear
  // (erro).
  cnMudar([](cnEstado& e) { e.semSensores = true; e.erro = "antigo"; });
  std::string computador = cnLer().computador;
  // Capitals, repeated blanks and a tab are forgiven in the phrase.
  const std::string frase = json{{"confirmo", "  Apagar  A CÓPIA da\tCLÍNICA "}}.dump();
  relogio::definir([&] { return *sinal + std::chrono::days(13); });
  auto [st, corpo] = pedir("POST", "/copias/nuvem/apagar-tudo", frase);
  EXPECT_EQ(st, 409);
  json r = json::parse(corpo);
  EXPECT_EQ(r["codigo"], "base-ativo");
  DataHora d = localDe(*sinal);
  // The message gives the last signal in local time. Both computers are played by this one
  // machine, so nomeAparelho() is also the base's name.
  EXPECT_EQ(r["erro"],
            fmt::format("A cópia na nuvem da clínica é feita pelo computador {0}, que continua em uso (a última vez em "
                        "{1:02}/{2:02}/{3:04} às {4:02}:{5:02}). Ela não pode ser apagada de outro computador. Nada foi "
                        "apagado. Para usar os dados aqui, traga-os da nuvem; se esqueceu a senha de segurança, veja a "
                        "senha no computador {0} ou fale com o suporte do Tavik.",
                        nomeAparelho(), d.dia, d.mes, d.ano, d.hora, d.minuto));
  EXPECT_EQ(versoes()["versoes"], 1);

  // Exactly 14 days is already enough: the limit is inclusive.
  relogio::definir([&] { return *sinal + std::chrono::days(14); });
  // Planted so that its absence at the end proves the wipe removes the local file too.
  escrever(b + "/Nuvem/arquivos.json", "{}");
  std::tie(st, corpo) = pedir("POST", "/copias/nuvem/apagar-tudo", frase);
  ASSERT_EQ(st, 200) << corpo;
  EXPECT_EQ(versoes()["versoes"], 0);
  cnEstado e = cnLer();
  EXPECT_EQ(e.computador, computador);
  EXPECT_TRUE(e.semSensores);
  EXPECT_EQ(e.erro, "");
  EXPECT_FALSE(fs::exists(b + "/Nuvem/arquivos.json"));
}
