// Pairing against this test's own base: its handlers behind a TLS server of the test (which can
// hold an answer back or play an older base), its clock pinned, its refusals met by direct posts
// from several loopback addresses and by a real station program through "/rede/conectar".
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "base/resumo.hpp"
#include "cloud/rotulos.hpp"
#include "network/rede_base.hpp"
#include "network/rede_estacao.hpp"
#include "network/rede_ligacao.hpp"
#include "network/rede_parear.hpp"
#include "network/rede_parear_estacao.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/apoio/servidor_local.hpp"
#include "tests/network/apoio_rede.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const std::string textoVersoes =
    "O Tavik deste computador e o do computador base estão em versões diferentes e não se ligam assim. "
    "Atualize o Tavik nos dois computadores (Configurações → Conta e atualizações → Procurar agora) e ligue "
    "de novo.";
const std::string textoExpirou = "O código expirou. Gere um novo no computador base (Configurações → Rede da clínica).";
const std::string textoNaoComecada = "A ligação não foi começada por este computador. Tente ligar de novo.";
const std::string textoErrado = "Código errado. Confira o código mostrado no computador base.";
const std::string textoOutraConta =
    "Este computador está em outra conta do Tavik. Para usar os dados da clínica, entre nos dois computadores "
    "com a mesma conta (ou com um login da equipe da clínica).";
const std::string textoAntiga =
    "Este computador está com uma versão antiga do Tavik e não pode mais usar os dados da base: atualize o "
    "Tavik nele (Configurações → Conta e atualizações → Procurar agora) e entre na mesma conta da clínica.";

// Each test runs an hour after the last one on the pinned clock, so that the attempts of one never
// count against another's in the rate limit.
relogio::Instante proximaHora() {
  static relogio::Instante t = relogio::agoraSistema() + 24h;
  t += 1h;
  return t;
}

struct Parear : apoio::PastaDaRede {
  std::mutex m;
  relogio::Instante agora = proximaHora();
  CertBase cert;
  std::unique_ptr<apoio::ServidorLocal<httplib::SSLServer>> base;
  // what the test base does before the real handlers: hold "/rede/parear", or answer 404
  std::promise<void> soltar;
  std::shared_future<void> solto = soltar.get_future().share();
  std::atomic<bool> segurar = false, antiga = false;
  std::promise<void> chegou;

  void SetUp() override {
    PastaDaRede::SetUp();
    relogio::definir([this] {
      std::lock_guard g(m);
      return agora;
    });
    {
      std::lock_guard g(redeTrava);
      redeCfg.papel = "base";
      redeCfg.nome = "Base da Clínica";
    }
    auto c = certBase();
    ASSERT_TRUE(c) << c.error().msg;
    cert = *c;
    escrever("tls-cert.pem", cert.certPem);
    escrever("tls-chave.pem", cert.chavePem);
    base = std::make_unique<apoio::ServidorLocal<httplib::SSLServer>>(arquivo("tls-cert.pem").c_str(),
                                                                      arquivo("tls-chave.pem").c_str());
    auto atender = baseAtender([](Pedido&, Resposta& r) { textoResp(r, 200, "roteador"); });
    auto h = [this, atender](const httplib::Request& q, httplib::Response& r) {
      if (antiga && q.path == "/rede/parear/inicio") return textoResp(r, 404, "404 page not found");
      if (segurar && q.path == "/rede/parear") {
        chegou.set_value();
        solto.wait();
      }
      Pedido p(q, nullptr);
      atender(p, r);
    };
    base->srv.Post(".*", h);
    base->srv.Get(".*", h);
    ASSERT_TRUE(base->iniciar());
  }
  void TearDown() override {
    if (segurar) soltar.set_value();
    base.reset();
    relogio::definir(nullptr);
    {
      std::lock_guard g(redeTrava);
      redeCodigoEsquecer();
    }
    PastaDaRede::TearDown();
  }
  void passar(std::chrono::seconds s) {
    std::lock_guard g(m);
    agora += s;
  }
  std::string novoCodigo() {
    std::lock_guard g(redeTrava);
    auto c = redeCodigoNovo();
    EXPECT_TRUE(c);
    return c ? c->codigo : "";
  }

  // A station of the test at 127.0.0.<n>: its own address, so its own count in the rate limit.
  struct Direta {
    Parear& t;
    std::string origem;
    std::string conta;
    std::string nE = hexSHA256(origem + std::to_string(std::rand()));
    std::string nB;
    httplib::Result post(const std::string& caminho, const json& corpo) {
      httplib::SSLClient c("127.0.0.1", t.base->porta);
      c.enable_server_certificate_verification(false);
      apoio::limitarAoTravamento(c);
      c.set_interface(origem);
      return c.Post(caminho, corpo.dump(), "application/json");
    }
    httplib::Result inicio(int v = 2) {
      auto r = post("/rede/parear/inicio", json{{"v", v}, {"nE", nE}, {"conta", conta}});
      if (r && r->status == 200) nB = json::parse(r->body)["nB"];
      return r;
    }
    httplib::Result fim(const std::string& codigo, int v = 2, const std::string& nome = "Recepção") {
      auto k = chaveLigacao(codigo, t.cert.digital);
      std::string prova = provaLigacao(*k, rotulo::ligacaoProvaEstacao, nE, nB, t.cert.digital);
      return post("/rede/parear", json{{"v", v}, {"nome", nome}, {"nE", nE}, {"nB", nB}, {"prova", prova}, {"conta", conta}});
    }
  };
  Direta direta(int n, const std::string& conta = "") { return Direta{*this, "127.0.0." + std::to_string(n), conta}; }

  static void conferir(const httplib::Result& r, int status, const std::string& erro, const std::string& onde) {
    ASSERT_TRUE(r) << onde;
    EXPECT_EQ(r->status, status) << onde << "\n" << r->body;
    if (erro.empty()) return;
    if (r->get_header_value("Content-Type").starts_with("application/json")) {
      EXPECT_EQ(json::parse(r->body, nullptr, false).value("erro", ""), erro) << onde;
    } else {
      EXPECT_EQ(r->body, erro + "\n") << onde;
    }
  }
  size_t estacoes() {
    std::lock_guard g(redeTrava);
    return redeCfg.estacoes.size();
  }
};

TEST_F(Parear, DiretaComCodigoCertoRecebeChaveEABaseGuardaSoOHash) {
  std::string codigo = novoCodigo();
  auto d = direta(2);
  conferir(d.inicio(), 200, "", "início");
  auto r = d.fim(codigo, 2, "  " + std::string(80, 'x') + "  ");
  conferir(r, 200, "", "fim");
  json j = json::parse(r->body);
  std::string chave = j["chave"];
  EXPECT_EQ(j["nome"], "Base da Clínica");
  std::string arquivoRede = apoio::lerTudo(arquivo("rede.json"));
  EXPECT_EQ(arquivoRede.find(chave), std::string::npos) << "a chave nunca é guardada na base";
  json salvo = json::parse(arquivoRede);
  ASSERT_EQ(salvo["estacoes"].size(), 1u);
  EXPECT_EQ(salvo["estacoes"][0]["hash"], hexSHA256(chave));
  EXPECT_EQ(salvo["estacoes"][0]["nome"], std::string(60, 'x')) << "nome aparado e cortado em 60 bytes";
  EXPECT_EQ(std::string(salvo["estacoes"][0]["id"]).size(), 12u);
  // the key opens the gate at once
  httplib::SSLClient c("127.0.0.1", base->porta);
  c.enable_server_certificate_verification(false);
  apoio::limitarAoTravamento(c);
  auto ping = c.Get("/rede/ping", {{"X-Tavik-Chave", chave}, {"X-Tavik-Conta", ""}, {"X-Tavik-Papel", "titular"}});
  conferir(ping, 200, "", "ping");
  EXPECT_EQ(json::parse(ping->body)["nome"], "Base da Clínica");
  // an empty name becomes the station's address; a second station with the used code is late
  codigo = novoCodigo();
  auto e = direta(3);
  conferir(e.inicio(), 200, "", "segunda");
  conferir(e.fim(codigo, 2, " "), 200, "", "segunda");
  auto f = direta(4);
  conferir(f.inicio(), 403, textoExpirou, "código já usado");
  std::lock_guard g(redeTrava);
  ASSERT_EQ(redeCfg.estacoes.size(), 2u);
  EXPECT_EQ(redeCfg.estacoes[1].nome, "127.0.0.3");
}

TEST_F(Parear, RecusasDasMensagens) {
  std::string codigo = novoCodigo();
  // a first message of another version, and a second one
  auto d = direta(5);
  conferir(d.inicio(1), 400, textoVersoes, "início v1");
  conferir(d.inicio(), 200, "", "início");
  conferir(d.fim(codigo, 1), 403, textoVersoes, "fim v1");
  // a proof that was checked spends its challenge: the same nE again, none at all, or one past
  // its 120 s is not a pairing this base started
  conferir(d.fim("ACDEACDEACDE"), 403, textoErrado, "errada");
  conferir(d.fim(codigo), 403, textoNaoComecada, "nE usado");
  auto semInicio = direta(6);
  semInicio.nB = std::string(64, 'a');
  conferir(semInicio.fim(codigo), 403, textoNaoComecada, "sem início");
  auto tarde = direta(7);
  conferir(tarde.inicio(), 200, "", "início");
  passar(121s);
  conferir(tarde.fim(codigo), 403, textoNaoComecada, "depois de 120 s");
  auto corpoRuim = direta(8).post("/rede/parear", json("não é objeto"));
  conferir(corpoRuim, 400, "pedido inválido", "corpo ilegível");
  EXPECT_EQ(estacoes(), 0u);
  // a right code 16 minutes after it was made
  passar(15min);
  auto velho = direta(9);
  conferir(velho.inicio(), 403, textoExpirou, "16 minutos");
}

TEST_F(Parear, CincoProvasErradasEncerramOCodigo) {
  std::string codigo = novoCodigo();
  for (int i = 0; i < 5; ++i) {
    auto d = direta(10 + i);
    conferir(d.inicio(), 200, "", "início " + std::to_string(i));
    conferir(d.fim("ACDEACDEACDE"), 403, textoErrado, "errada " + std::to_string(i));
  }
  auto certa = direta(20);
  conferir(certa.inicio(), 403, textoExpirou, "sexta, certa");
  EXPECT_EQ(estacoes(), 0u);
  std::lock_guard g(redeTrava);
  EXPECT_FALSE(redeCodigoValendo());
}

TEST_F(Parear, ContasDaEstacaoEDaBase) {
  struct {
    int modo;
    const char* contaBase;
    const char* contaEstacao;
    int status;
    const std::string* erro;
  } casos[] = {
      {2, "conta-a", "conta-b", 403, &textoOutraConta}, {2, "conta-a", "", 403, &textoAntiga},
      {3, "", "conta-a", 403, &textoOutraConta},       {3, "", "", 403, &textoAntiga},
      {3, "", "-", 403, &textoOutraConta},             {2, "conta-a", "conta-a", 200, nullptr},
  };
  int n = 30;
  for (auto& c : casos) {
    abrir(c.modo, c.contaBase);
    std::string codigo = novoCodigo();
    std::string onde = std::string(c.contaBase) + " / " + c.contaEstacao;
    auto d = direta(n++, c.contaEstacao);
    conferir(d.inicio(), c.status, c.erro ? *c.erro : "", onde);
    if (c.status == 200) {
      // the second message checks the account again, before the challenge is spent
      auto outra = d;
      outra.conta = "conta-b";
      conferir(outra.fim(codigo), 403, textoOutraConta, onde + " fim de outra conta");
      conferir(d.fim(codigo), 200, "", onde + " fim da mesma conta");
    }
  }
  EXPECT_EQ(estacoes(), 1u);
}

TEST_F(Parear, LimitesDeDesafiosEDeTentativas) {
  novoCodigo();
  // 32 challenges pending from four addresses; the 33rd new nE waits
  for (int i = 0; i < 32; ++i) conferir(direta(40 + i / 8).inicio(), 200, "", "desafio " + std::to_string(i));
  auto nova = direta(45);
  conferir(nova.inicio(), 429, "tente de novo daqui a pouco", "33º");
  // once they expired, one address gets 10 attempts in 60 s, then again after a minute
  passar(121s);
  auto mesma = direta(46);
  for (int i = 0; i < 10; ++i) conferir(mesma.inicio(), 200, "", "tentativa " + std::to_string(i));
  conferir(mesma.inicio(), 429, "tente de novo daqui a pouco", "11ª");
  passar(61s);
  conferir(mesma.inicio(), 200, "", "depois de um minuto");
  // a computer that is no longer the base refuses alike
  {
    std::lock_guard g(redeTrava);
    redeCfg.papel = "";
  }
  conferir(direta(47).inicio(), 429, "tente de novo daqui a pouco", "não é base");
}

// The real station program against the test's base.
struct ParearPrograma : Parear {
  apoio::Tavik estacao;
  void iniciarEstacao(std::map<std::string, std::string> extra = {}) {
    estacao.local = apoio::pastaTemporaria("tavik-estacao");
    extra["TAVIK_PORTA_REDE"] = std::to_string(base->porta);
    extra["XDG_CONFIG_HOME"] = estacao.local + "/config";
    extra["XDG_RUNTIME_DIR"] = "";
    extra["TAVIK_NUVEM"] = "";
    ASSERT_TRUE(estacao.iniciar(extra)) << estacao.log();
  }
  httplib::Result pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = "") {
    httplib::Client c = apoio::cliente("127.0.0.1", estacao.porta);
    httplib::Headers h = {{"X-Tavik", estacao.segredo()}};
    if (metodo == "GET") return c.Get(caminho, h);
    return c.Post(caminho, h, corpo, "application/json");
  }
  httplib::Result conectar(const std::string& endereco, const std::string& codigo) {
    return pedir("POST", "/rede/conectar", json{{"Endereco", endereco}, {"CODIGO", codigo}}.dump());
  }
  std::string redeDaEstacao() { return apoio::lerTudo(estacao.base() + "/rede.json"); }

  // From the second handshake on, the test's base presents another certificate, made by openssl.
  X509* outroCert = nullptr;
  EVP_PKEY* outraChave = nullptr;
  std::atomic<int> apertos = 0;
  void trocarCertificadoDepoisDoPrimeiro() {
    auto g = apoio::rodar({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                           "-keyout", arquivo("outra.key"), "-out", arquivo("outra.crt"), "-subj", "/CN=outra", "-days", "1"});
    ASSERT_EQ(g.status, 0) << g.texto;
    FILE* c = std::fopen(arquivo("outra.crt").c_str(), "r");
    FILE* k = std::fopen(arquivo("outra.key").c_str(), "r");
    ASSERT_TRUE(c && k);
    outroCert = PEM_read_X509(c, nullptr, nullptr, nullptr);
    outraChave = PEM_read_PrivateKey(k, nullptr, nullptr, nullptr);
    std::fclose(c);
    std::fclose(k);
    ASSERT_TRUE(outroCert && outraChave);
    SSL_CTX_set_cert_cb(
        base->srv.ssl_context(),
        [](SSL* ssl, void* eu) {
          auto* t = static_cast<ParearPrograma*>(eu);
          if (t->apertos++ == 0) return 1;
          return int(SSL_use_certificate(ssl, t->outroCert) == 1 && SSL_use_PrivateKey(ssl, t->outraChave) == 1);
        },
        this);
  }
  void TearDown() override {
    if (estacao.pid > 0) {
      httplib::Client c = apoio::cliente("127.0.0.1", estacao.porta);
      (void)c.Post("/sistema/sair", {{"X-Tavik", estacao.segredo()}}, "", "text/plain");
      EXPECT_TRUE(estacao.esperarFim(60s)) << estacao.log();
    }
    Parear::TearDown();
    X509_free(outroCert);
    EVP_PKEY_free(outraChave);
  }
};

std::string comTracos(const std::string& c) {
  std::string r;
  for (char x : c) r += char(std::tolower(static_cast<unsigned char>(x)));
  return r.substr(0, 4) + "- " + r.substr(4, 4) + " -" + r.substr(8);
}

TEST_F(ParearPrograma, CodigoErradoParaNaEstacaoECertoLiga) {
  iniciarEstacao();
  std::ofstream(estacao.base() + "/dados.json") << R"({"formato":"tavik-dados","dados":{}})";
  std::string codigo = novoCodigo();
  std::string nenhum = apoio::lerTudo(estacao.base() + "/rede.json");
  // five wrong codes end at the station, before the base counts anything
  for (int i = 0; i < 5; ++i) {
    auto r = conectar("127.0.0.1", "ACDEACDEACDE");
    conferir(r, 400,
             "o computador em 127.0.0.1 não provou que conhece o código: confira o código mostrado no computador "
             "base (e se esse é mesmo o computador base da clínica)",
             "código errado");
  }
  EXPECT_EQ(redeDaEstacao(), nenhum) << "nada muda numa falha";
  auto r = conectar("  https://127.0.0.1:8080 ", comTracos(codigo));
  conferir(r, 200, "", "código certo");
  EXPECT_EQ(json::parse(r->body), json({{"nome", "Base da Clínica"}}));
  json salvo = json::parse(redeDaEstacao());
  EXPECT_EQ(salvo["papel"], "estacao");
  EXPECT_EQ(salvo["base"]["endereco"], "127.0.0.1");
  EXPECT_EQ(salvo["base"]["nome"], "Base da Clínica");
  EXPECT_EQ(salvo["base"]["digital"], cert.digital);
  std::string protegida = salvo["base"]["chave"];
  {
    apoio::Variaveis v;
    v.definir("XDG_CONFIG_HOME", estacao.local + "/config");
    auto chave = abrirSegredo(protegida);
    ASSERT_TRUE(chave) << protegida;
    std::lock_guard g(redeTrava);
    ASSERT_EQ(redeCfg.estacoes.size(), 1u);
    EXPECT_EQ(redeCfg.estacoes[0].hash, hexSHA256(*chave));
  }
  // the data held before is kept aside under a dated name
  bool copia = false;
  for (auto& e : std::filesystem::directory_iterator(estacao.base()))
    copia |= e.path().filename().string().starts_with("dados-antes-da-rede-");
  EXPECT_TRUE(copia);
  // the state the page reads: the base answers its ping
  auto estado = pedir("GET", "/rede/estado");
  ASSERT_TRUE(estado);
  json e = json::parse(estado->body);
  EXPECT_EQ(e["papel"], "estacao");
  EXPECT_EQ(e["base"], json({{"endereco", "127.0.0.1"}, {"nome", "Base da Clínica"}}));
  EXPECT_EQ(e["online"], true) << estado->body;
}

TEST_F(ParearPrograma, BaseDeOutraVersaoERespostasRecusadas) {
  iniciarEstacao();
  antiga = true;
  conferir(conectar("127.0.0.1", novoCodigo()), 400, textoVersoes, "base que responde 404");
  antiga = false;
  // the base's own refusal text reaches the page; a code that expired meanwhile
  std::string codigo = novoCodigo();
  passar(16min);
  conferir(conectar("127.0.0.1", codigo), 400, textoExpirou, "código vencido");
  conferir(conectar("", codigo), 400, "informe o endereço do computador base", "sem endereço");
  auto invalido = pedir("POST", "/rede/conectar", "{");
  conferir(invalido, 400, "pedido inválido", "corpo ilegível");
  EXPECT_EQ(estacoes(), 0u);
}

TEST_F(ParearPrograma, DesligarDuranteALigacaoNaoLigaNada) {
  iniciarEstacao();
  std::string codigo = novoCodigo();
  segurar = true;
  auto pedido = std::async(std::launch::async, [&] { return conectar("127.0.0.1", codigo); });
  chegou.get_future().wait();  // the station waits for the base's second answer
  auto d = pedir("POST", "/rede/desligar");
  ASSERT_TRUE(d);
  EXPECT_EQ(json::parse(d->body), json({{"era", ""}}));
  std::string depoisDeDesligar = redeDaEstacao();
  soltar.set_value();
  segurar = false;
  conferir(pedido.get(), 400,
           "A rede da clínica foi desligada (ou este computador virou a base) enquanto ligava; nada foi ligado. Se "
           "quiser, ligue de novo.",
           "desligada no meio");
  EXPECT_EQ(redeDaEstacao(), depoisDeDesligar);
  EXPECT_EQ(json::parse(pedir("GET", "/rede/estado")->body)["papel"], "");
}

TEST_F(ParearPrograma, FalhaAoGravarDeixaALigacaoEmMemoria) {
  iniciarEstacao({{"TAVIK_TESTE_FALHA", "rede-gravar:erro"}});
  auto r = conectar("127.0.0.1", novoCodigo());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500) << r->body;
  json j = json::parse(r->body);
  EXPECT_NE(std::string(j["erro"]).find("não consegui gravar rede.json: falha de teste"), std::string::npos) << r->body;
  EXPECT_EQ(j["nome"], "Base da Clínica");
  EXPECT_FALSE(std::filesystem::exists(estacao.base() + "/rede.json"));
  auto estado = pedir("GET", "/rede/estado");
  ASSERT_TRUE(estado);
  json e = json::parse(estado->body);
  EXPECT_EQ(e["papel"], "estacao");
  EXPECT_EQ(e["online"], true) << estado->body;
}

TEST_F(ParearPrograma, CertificadoQueMudaDepoisDeAprendidoEhRecusado) {
  iniciarEstacao();
  trocarCertificadoDepoisDoPrimeiro();
  std::string antes = redeDaEstacao();
  conferir(conectar("127.0.0.1", novoCodigo()), 400, textoCertificadoMudou, "certificado trocado");
  EXPECT_GE(apertos.load(), 2);
  EXPECT_EQ(redeDaEstacao(), antes);
  EXPECT_EQ(estacoes(), 0u);
}
}  // namespace
