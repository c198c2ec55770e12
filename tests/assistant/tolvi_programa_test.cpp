// End to end: the real program and a real tavik-nuvem, with a libcurl client playing the
// assistant at the service's "/tolvi/v1".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "base/http_cliente.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/rodar.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
struct TolviPrograma : testing::Test {
  apoio::Variaveis ambiente;
  apoio::Nuvem n;

  // espera: how long the service waits for the computer's answer (a setting of its test mode)
  void iniciarServico(const std::string& espera) {
    ambiente.definir("TAVIK_NUVEM_TOLVI_ESPERA_MS", espera);
    ASSERT_FALSE(n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana").empty());
    ASSERT_TRUE(n.iniciar());
  }

  // Started and signed in to the account, its folder open.
  void entrar(apoio::Tavik& t) {
    t.local = apoio::pastaTemporaria("tavik");
    ASSERT_TRUE(t.iniciar({{"TAVIK_NUVEM", n.url()}, {"XDG_CONFIG_HOME", t.local + "/config"}})) << t.log();
    auto r = cliente(t).Post("/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"senha-da-ana"})",
                             "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "sem resposta");
    ASSERT_TRUE(apoio::esperar([&] { return t.log().find("contas: pasta de dados da conta aberta") != std::string::npos; },
                               30s))
        << t.log();
  }
  static httplib::Client cliente(const apoio::Tavik& t) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    c.set_default_headers({{"X-Tavik", t.segredo()}});
    return c;
  }
  static json post(const apoio::Tavik& t, const std::string& caminho, const json& corpo, int status = 200) {
    auto r = cliente(t).Post(caminho, corpo.dump(), "application/json");
    EXPECT_TRUE(r && r->status == status) << caminho << " " << (r ? r->body : "sem resposta");
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  static json situacao(const apoio::Tavik& t) {
    auto r = cliente(t).Get("/tolvi/situacao");
    EXPECT_TRUE(r && r->status == 200);
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  static json gerar(const apoio::Tavik& t, const json& escopos) {
    return post(t, "/tolvi/gerar", {{"escopos", escopos}, {"senha", "senha-da-ana"}});
  }
  static std::string pasta(const apoio::Tavik& t) {
    for (const auto& e : fs::directory_iterator(t.base() + "/Contas"))
      if (e.path().filename() != "(sem conta)") return e.path().string();
    return "";
  }
  static json arquivoTolvi(const apoio::Tavik& t) {
    return json::parse(apoio::lerTudo(pasta(t) + "/tolvi.json"), nullptr, false);
  }

  // The assistant's call, through libcurl.
  RespostaHTTP assistente(const std::string& caminho, const std::string& token, const std::string& corpo = "",
                          const std::string& idem = "") {
    PedidoHTTP p;
    p.url = n.url() + "/tolvi/v1" + caminho;
    p.cabecalhos = {{"Authorization", "Bearer " + token}};
    if (!corpo.empty()) {
      p.metodo = "POST";
      p.corpo = corpo;
      p.cabecalhos.push_back({"Content-Type", "application/json"});
    }
    if (!idem.empty()) p.cabecalhos.push_back({"Idempotency-Key", idem});
    p.tempoTotal = 60s;
    auto r = pedirHTTP(p);
    EXPECT_TRUE(r) << (r ? "" : r.error().msg);
    return r.value_or(RespostaHTTP{});
  }

  int pedidosCom(const std::string& caminho, const std::string& metodo, int status) {
    int k = 0;
    for (const auto& p : n.pedidos(caminho))
      if (p["metodo"] == metodo && p["status"] == status) ++k;
    return k;
  }
};

const json padraoAPI = json::parse(R"([
  {"nome": "Avaliação", "duracao_min": 30}, {"nome": "Urgência", "duracao_min": 60},
  {"nome": "Retorno", "duracao_min": 60}, {"nome": "Raspagem/profilaxia", "duracao_min": 60},
  {"nome": "Restauração", "duracao_min": 60}, {"nome": "Clareamento", "duracao_min": 60}])");
}  // namespace

TEST_F(TolviPrograma, GerarUsarERevogar) {
  iniciarServico("30000");
  apoio::Tavik t;
  entrar(t);
  EXPECT_EQ(situacao(t)["ligadoAqui"], false);

  // a token without the agenda's permission, then one with it, which replaces the first
  std::string semAgenda = gerar(t, {"pacientes:basico"})["token"];
  json g = gerar(t, {"agenda:ler", "pacientes:basico"});
  std::string token = g["token"], segredo = g["segredo"];
  ASSERT_FALSE(token.empty());

  auto ok = assistente("/procedimentos", token);
  EXPECT_EQ(ok.status, 200) << ok.corpo;
  EXPECT_EQ(json::parse(ok.corpo, nullptr, false), padraoAPI);
  auto caixa = assistente("/Procedimentos", token);
  EXPECT_EQ(caixa.status, 404);
  EXPECT_EQ(caixa.corpo, "{\"erro\":\"nao_encontrado\",\"mensagem\":\"Rota não encontrada.\"}\n");
  EXPECT_EQ(assistente("/procedimentos", semAgenda).status, 401) << "the new token replaced it";
  EXPECT_EQ(assistente("/procedimentos", "tvk_outro").status, 401);
  EXPECT_EQ(assistente("/relatorios/dia", token).status, 403);
  EXPECT_EQ(json::parse(assistente("/relatorios/dia", token).corpo)["erro"], "sem_permissao");

  json s = situacao(t);
  EXPECT_EQ(s["recebendo"], true);
  EXPECT_EQ(s["ligadoAqui"], true);
  EXPECT_EQ(s["uso"], 2) << "the two calls the computer answered";

  // the secret in clear only in that one reply: protected in the file, nowhere else
  json arq = arquivoTolvi(t);
  EXPECT_TRUE(arq["segredo"].get<std::string>().starts_with("dpapi:"));
  for (const auto& e : fs::recursive_directory_iterator(t.local)) {
    if (!e.is_regular_file()) continue;
    std::string bytes = apoio::lerTudo(e.path().string());
    EXPECT_EQ(bytes.find(segredo), std::string::npos) << e.path();
    EXPECT_EQ(bytes.find(token), std::string::npos) << e.path();
    EXPECT_EQ(bytes.find("senha-da-ana"), std::string::npos) << e.path();
  }
  EXPECT_NE(t.log().find("tolvi: token criado"), std::string::npos);

  EXPECT_EQ(post(t, "/tolvi/revogar", json::object()), (json{{"ok", true}}));
  EXPECT_EQ(assistente("/procedimentos", token).status, 401);
  EXPECT_EQ(pedidosCom("/api/tolvi/token", "DELETE", 200), 1);
  json depois = arquivoTolvi(t);
  EXPECT_EQ(depois["ligado"], false);
  EXPECT_FALSE(depois.contains("segredo"));
  for (const char* k : {"servidor", "criado", "url"}) EXPECT_EQ(depois[k], arq[k]) << k;
  EXPECT_EQ(depois["procs"].size(), 6u);
}

TEST_F(TolviPrograma, OutroComputadorLigaEOPrimeiroDesliga) {
  iniciarServico("5000");
  apoio::Tavik t1, t2;
  entrar(t1);
  entrar(t2);
  std::string token1 = gerar(t1, {"agenda:ler"})["token"];
  ASSERT_TRUE(apoio::esperar([&] { return !n.pedidos("/api/tolvi/pedidos").empty(); }, 30s));
  ASSERT_EQ(assistente("/procedimentos", token1).status, 200);

  std::string token2 = gerar(t2, {"agenda:ler"})["token"];
  const std::string aviso = "O Tolvi foi ligado em outro computador desta conta.";
  ASSERT_TRUE(apoio::esperar([&] { return arquivoTolvi(t1).value("erro", "") == aviso; }, 30s))
      << apoio::lerTudo(pasta(t1) + "/tolvi.json");
  EXPECT_EQ(arquivoTolvi(t1)["ligado"], false);
  json s = situacao(t1);
  EXPECT_EQ(s["aviso"], aviso);
  EXPECT_EQ(s["recebendo"], false);
  EXPECT_EQ(s["ligadoAqui"], false);
  EXPECT_EQ(s["esteComputador"], false);
  EXPECT_NE(t1.log().find("tolvi: " + aviso), std::string::npos);

  // the service waits only a few seconds for an answer: ask once the second computer's poll is
  // there (the first one polls no more), so no wake-up on a busy machine eats into that wait
  ASSERT_TRUE(apoio::esperar([&] { return pedidosCom("/api/tolvi/pedidos", "GET", 0) == 1; }, 30s));
  EXPECT_EQ(assistente("/procedimentos", token2).status, 200) << "the second computer answers now";
  EXPECT_EQ(pedidosCom("/api/tolvi/pedidos", "GET", 409), 1) << "the first computer does not ask again at once";

  // nobody answers: the service gives up on the computer
  ::kill(t2.pid, SIGKILL);
  ::waitpid(t2.pid, nullptr, 0);
  t2.pid = -1;
  auto r = assistente("/procedimentos", token2);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(json::parse(r.corpo, nullptr, false),
            (json{{"erro", "clinica_indisponivel"},
                  {"mensagem", "O computador da clínica não respondeu a tempo. Tente de novo (com a mesma "
                               "Idempotency-Key, nas escritas)."}}));
  EXPECT_EQ(pedidosCom("/api/tolvi/pedidos", "GET", 409), 1);
}

namespace {
// 09:00 of the first working day at least two days ahead, with the local offset.
std::string proximoInicio() {
  std::time_t s = std::time(nullptr) + 2 * 86400;
  std::tm t{};
  localtime_r(&s, &t);
  while (t.tm_wday == 0 || t.tm_wday == 6) {
    s += 86400;
    localtime_r(&s, &t);
  }
  t.tm_hour = 9, t.tm_min = 0, t.tm_sec = 0, t.tm_isdst = -1;
  std::time_t nove = std::mktime(&t);
  localtime_r(&nove, &t);
  char b[40];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S%z", &t);
  std::string r = b;
  return r.insert(r.size() - 2, ":");
}

// The appointments in the folder's "dados.json", as python3 reads the file.
int consultasNoArquivo(const std::string& pasta) {
  auto s = apoio::rodar({apoio::python3(), "-c",
                         "import json,sys; print(len(json.load(open(sys.argv[1], encoding='utf-8'))['dados']['appts']))",
                         pasta + "/dados.json"});
  EXPECT_EQ(s.status, 0) << s.texto;
  return std::atoi(s.texto.c_str());
}
}  // namespace

TEST_F(TolviPrograma, UmaReservaPorChaveComPedidosJuntos) {
  // sixteen writes in a row may take a while on a busy machine; nothing here waits for a silence
  iniciarServico("30000");
  apoio::Tavik t;
  entrar(t);
  post(t, "/dados/mudar",
       json::parse(R"({"salvo_em": 1, "mudancas": [{"k": "patients", "id": "p1", "v": {"nome": "Caio", "tel": "81 99999-0000"}}]})"));
  std::string token = gerar(t, {"agenda:ler", "agenda:escrever"})["token"];
  ASSERT_FALSE(token.empty());
  const std::string corpo = R"({"paciente_id": "p1", "procedimento": "Avaliação", "inicio": ")" + proximoInicio() + "\"}";

  // sixteen calls at once with one key give one booking and sixteen equal answers
  std::vector<RespostaHTTP> respostas(16);
  {
    std::vector<std::jthread> ts;
    for (auto& r : respostas) ts.emplace_back([&] { r = assistente("/consultas", token, corpo, "chave-1"); });
  }
  json primeira = json::parse(respostas[0].corpo, nullptr, false);
  ASSERT_TRUE(primeira.contains("id")) << respostas[0].corpo;
  for (const auto& r : respostas) {
    EXPECT_EQ(r.status, 201) << r.corpo;
    EXPECT_EQ(json::parse(r.corpo, nullptr, false)["id"], primeira["id"]);
  }
  std::string id = primeira["id"];
  EXPECT_EQ(consultasNoArquivo(pasta(t)), 1);
  ASSERT_EQ(assistente("/consultas/" + id + "/confirmar", token, "{}").status, 200);
  auto replay = assistente("/consultas", token, corpo, "chave-1");
  EXPECT_EQ(replay.status, 201) << replay.corpo;
  EXPECT_EQ(json::parse(replay.corpo, nullptr, false)["status"], "confirmada");

  // the service relays the exact bytes: one space more is another request
  auto espaco = assistente("/consultas", token, " " + corpo, "chave-1");
  EXPECT_EQ(espaco.status, 409) << espaco.corpo;
  EXPECT_EQ(json::parse(espaco.corpo, nullptr, false)["erro"], "idempotency_key_reutilizada");
  EXPECT_EQ(consultasNoArquivo(pasta(t)), 1);
}
