// The refusals by login role in the real program, signed in at the real tavik-nuvem as the
// account holder, a dentist and the reception (members made with the service's own commands).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/apoio/cliente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/processo.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const std::string textoSoTitular = "Só o titular da conta muda isto. Nada foi mudado.";
const std::string textoNaoConfirmou =
    "O Tavik ainda não confirmou com o serviço quem está neste computador. Nada foi mudado. Confira a "
    "internet e tente de novo em um minuto.";
const std::string textoClinico =
    "Esta parte é do prontuário clínico (exames, radiografias, fotos, cópias completas dos dados) e a "
    "recepção não abre. Nada foi mudado. Peça ao dentista.";

struct Esperado {
  const char* metodo;
  const char* caminho;
  const char* codigo;  // empty: not refused by role; "texto": the plain refusal
  const std::string* texto = nullptr;
};

struct PapelPrograma : testing::Test {
  apoio::Nuvem n;
  std::string conta;

  void SetUp() override {
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_FALSE(n.criarMembro(conta, "bia", "Dra. Bia", "dentista", "senha-da-bia").empty());
    ASSERT_FALSE(n.criarMembro(conta, "caio", "Caio", "recepcao", "senha-do-caio").empty());
    ASSERT_TRUE(n.iniciar());
  }

  void iniciar(apoio::Tavik& t) {
    if (t.local.empty()) t.local = apoio::pastaTemporaria("tavik-papel");
    std::filesystem::remove(t.base() + "/tavik.log");  // the start is read from a fresh log
    // "/rede/base" opens a base: on loopback, on ports the system picks
    ASSERT_TRUE(t.iniciar({{"TAVIK_NUVEM", n.url()},
                           {"XDG_CONFIG_HOME", t.local + "/config"},
                           {"TAVIK_PORTA_REDE", "0"},
                           {"TAVIK_REDE_ENDERECO", "127.0.0.1"},
                           {"TAVIK_PORTA_BUSCA", "0"}}))
        << t.log();
  }
  // "/sistema/sair", waited for.
  static void parar(apoio::Tavik& t) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    auto r = c.Post("/sistema/sair", {{"X-Tavik", t.segredo()}}, "", "text/plain");
    ASSERT_TRUE(r && r->status == 200);
    ASSERT_TRUE(t.esperarFim(60s)) << t.log();
  }
  static httplib::Result pedir(const apoio::Tavik& t, const std::string& metodo, const std::string& caminho) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    httplib::Headers h = {{"X-Tavik", t.segredo()}};
    if (metodo == "GET") return c.Get(caminho, h);
    if (metodo == "DELETE") return c.Delete(caminho, h);
    if (metodo == "PUT") return c.Put(caminho, h, "{}", "application/json");
    return c.Post(caminho, h, "{}", "application/json");
  }
  // Signs in through the page's route and waits for the account's folder to open.
  void entrar(apoio::Tavik& t, const std::string& usuario, const std::string& senha) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    auto e = c.Post("/conta/entrar", {{"X-Tavik", t.segredo()}},
                    json{{"usuario", usuario}, {"senha", senha}}.dump(), "application/json");
    ASSERT_TRUE(e && e->status == 200) << (e ? e->body : "sem resposta");
    ASSERT_TRUE(apoio::esperar([&] { return t.log().find("contas: pasta de dados da conta aberta") != std::string::npos; },
                               30s))
        << t.log();
  }

  static void conferir(const apoio::Tavik& t, const char* quem, std::initializer_list<Esperado> linhas) {
    for (const auto& l : linhas) {
      auto r = pedir(t, l.metodo, l.caminho);
      std::string onde = std::string(quem) + " " + l.metodo + " " + l.caminho;
      ASSERT_TRUE(r) << onde;
      std::string codigo = l.codigo;
      if (codigo.empty()) {
        // not refused by role: the route answers, or there is none yet
        EXPECT_NE(r->status, 403) << onde << "\n" << r->body;
        for (const char* c : {"so-titular", "so-clinica", "recepcao-base", "recepcao-sem-base"})
          EXPECT_EQ(r->body.find(c), std::string::npos) << onde << "\n" << r->body;
      } else if (codigo == "texto") {
        EXPECT_EQ(r->status, 403) << onde;
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8") << onde;
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << onde;
        EXPECT_EQ(r->body, *l.texto + "\n") << onde;
      } else {
        EXPECT_EQ(r->status, 403) << onde;
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8") << onde;
        json j = json::parse(r->body, nullptr, false);
        EXPECT_EQ(j["codigo"], codigo) << onde << "\n" << r->body;
        if (l.texto) {
          EXPECT_EQ(j["erro"], *l.texto) << onde;
        }
        EXPECT_EQ(j.size(), 2u) << onde;
      }
    }
  }
};

TEST_F(PapelPrograma, TitularEDentista) {
  apoio::Tavik titular, dentista;
  iniciar(titular);
  iniciar(dentista);
  entrar(titular, "ana@exemplo.com", "senha-da-ana");
  entrar(dentista, "bia", "senha-da-bia");
  conferir(titular, "titular",
           {{"POST", "/sinc/aprovar", ""}, {"POST", "/copias/nuvem/ligar", ""}, {"POST", "/copias/destino", ""},
            {"POST", "/nfse/config", ""}, {"POST", "/rede/base", ""}, {"GET", "/tomografias/lista", ""}});
  // the holder passes the refusals and reaches the route itself, which asks for the password
  auto semRota = pedir(titular, "POST", "/copias/nuvem/ligar");
  ASSERT_TRUE(semRota);
  EXPECT_EQ(semRota->status, 400);
  EXPECT_EQ(json::parse(semRota->body)["erro"], "A senha de segurança tem pelo menos 8 caracteres.");
  conferir(dentista, "dentista",
           {{"POST", "/sinc/ligar", ""},
            {"POST", "/sinc/desligar", ""},
            {"POST", "/sinc/aprovar", "so-titular", &textoSoTitular},
            {"POST", "/nfse/config", "so-titular", &textoSoTitular},
            {"GET", "/nfse/config", ""},
            {"POST", "/copias/nuvem/ligar", "so-titular", &textoSoTitular},
            {"POST", "/copias/destino", "texto", &textoSoTitular},
            {"POST", "/rede/base", ""},
            {"GET", "/tomografias/lista", ""}});
}

TEST_F(PapelPrograma, Recepcao) {
  apoio::Tavik t;
  iniciar(t);
  entrar(t, "caio", "senha-do-caio");
  // a folder without a patient, appointment or finance record, on a computer that is no station:
  // every base path is refused before the clinical question is asked
  conferir(t, "recepção sem dados",
           {{"GET", "/dados", "recepcao-sem-base"},
            {"GET", "/rede/dados-locais", "recepcao-sem-base"},
            {"GET", "/tomografias/lista", "recepcao-sem-base"},
            {"POST", "/rede/base", "recepcao-base"},
            {"POST", "/sinc/ligar", "so-titular", &textoSoTitular},
            {"POST", "/copias/nuvem/ligar", "so-titular", &textoSoTitular},
            {"GET", "/sensor/foto", "so-clinica", &textoClinico},
            {"GET", "/sensor/estado", ""},
            {"GET", "/rede/estado", ""}});

  // the same login once the folder holds one patient
  parar(t);
  std::ofstream(t.base() + "/Contas/" + conta + "/dados.json")
      << R"({"formato":"tavik-dados","rev":1,"dados":{"patients":{"p1":{"nome":"Ana"}}}})";
  iniciar(t);
  conferir(t, "recepção",
           {{"GET", "/dados", ""},
            {"GET", "/rede/dados-locais", ""},
            {"GET", "/tomografias/lista", "texto", &textoClinico},
            {"GET", "/copias/arquivo", "texto", &textoClinico},
            {"POST", "/envio/recebido", "so-clinica", &textoClinico},
            {"POST", "/envio/concluir", "so-clinica", &textoClinico},
            {"GET", "/encaminhar/imagem", "so-clinica", &textoClinico},
            {"GET", "/encaminhar/area/1", "so-clinica", &textoClinico},
            {"GET", "/encaminhar/contrarref/1", "so-clinica", &textoClinico},
            {"GET", "/encaminhar/lista", ""},
            {"GET", "/sopro/estado", "so-clinica", &textoClinico},
            {"GET", "/nanopix/estado", "so-clinica", &textoClinico},
            {"GET", "/alliage/estado", "so-clinica", &textoClinico},
            {"GET", "/sensor/foto", "so-clinica", &textoClinico},
            {"GET", "/sensor/estado", ""},
            {"DELETE", "/formularios/conta/1", "so-clinica", &textoClinico},
            {"GET", "/formularios/conta/1", ""},
            {"POST", "/copias/nuvem/ligar", "so-titular", &textoSoTitular},
            {"POST", "/copias/destino", "texto", &textoSoTitular},
            {"POST", "/rede/base", "recepcao-base"}});
}

TEST_F(PapelPrograma, LoginNaoConfirmadoRevalidaUmaVezSo) {
  apoio::Tavik t;
  iniciar(t);
  entrar(t, "ana@exemplo.com", "senha-da-ana");
  parar(t);
  // a record from before roles were kept: signed in, no role, nothing confirmed in this run
  std::string arq = t.base() + "/Conta/conta.json";
  json r = json::parse(apoio::lerTudo(arq));
  ASSERT_TRUE(r.contains("tokenCifrado"));
  r.erase("papel");
  std::ofstream(arq, std::ios::trunc) << r.dump(2);
  // the service cannot confirm it now
  ASSERT_TRUE(n.falhar({{"caminho", "/api/conta/validar"}, {"status", 503}}));
  n.esquecerPedidos();
  iniciar(t);

  for (int i = 0; i < 20; ++i)
    conferir(t, "não confirmado", {{"POST", "/copias/nuvem/opcoes", "so-titular", &textoNaoConfirmou}});
  conferir(t, "não confirmado", {{"POST", "/copias/destino", "texto", &textoNaoConfirmou}, {"GET", "/dados", ""}});
  ASSERT_TRUE(apoio::esperar([&] { return n.pedidos("/api/conta/validar").size() >= 1; }, 30s));
  json v = n.pedidos("/api/conta/validar");
  EXPECT_EQ(v.size(), 1u) << v.dump();
  EXPECT_EQ(v[0]["status"], 503);
}
}  // namespace

namespace {
// The network configuration is the open folder's: read when the first account opens in place and
// at every start. A station's reception reaches the base's paths without data of its own.
TEST_F(PapelPrograma, ConfiguracaoDaRedeDaPastaAberta) {
  apoio::Tavik t;
  iniciar(t);
  std::string pasta = t.base() + "/Contas/" + conta;
  std::filesystem::create_directories(pasta);
  std::ofstream(pasta + "/rede.json") << R"({"papel":"estacao","nome":"Recepção","base":{}})";
  entrar(t, "caio", "senha-do-caio");
  conferir(t, "recepção na estação", {{"GET", "/dados", ""}, {"GET", "/tomografias/lista", "texto", &textoClinico}});

  parar(t);
  iniciar(t);
  conferir(t, "recepção na estação, de novo", {{"GET", "/dados", ""}});

  parar(t);
  std::filesystem::remove(pasta + "/rede.json");
  iniciar(t);
  conferir(t, "recepção fora da rede", {{"GET", "/dados", "recepcao-sem-base"}});
}
}  // namespace
