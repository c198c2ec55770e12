// The base's certificate, TLS listener and gate, and the station's pinned requests, in one
// process: the base listens on loopback, the station side talks to it through the pinned
// transport, and openssl stands on the other end where an outside peer is needed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/resumo.hpp"
#include "base/servidor.hpp"
#include "network/rede_base.hpp"
#include "network/rede_estacao.hpp"
#include "network/rede_ligacao.hpp"
#include "network/rede_papeis.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/network/apoio_rede.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
// The clinic network's port is read once per process: every test here shares one free port, and
// the listener stays on loopback.
const bool portaDaRede = [] {
  ::setenv("TAVIK_PORTA_REDE", std::to_string(apoio::portaLivre()).c_str(), 1);
  ::setenv("TAVIK_REDE_ENDERECO", "127.0.0.1", 1);
  return true;
}();

const std::string chaveEstacao(64, 'a');
const std::string textoEstragado =
    "não consegui ler o certificado da rede (os arquivos rede-cert.pem e rede-chave.pem, na pasta "
    "do Tavik, estão estragados ou em uso por outro programa); feche programas que usem a pasta do "
    "Tavik e abra de novo";

std::string host() {
  char h[HOST_NAME_MAX + 1] = {};
  ::gethostname(h, sizeof h - 1);
  return h;
}

apoio::Saida sh(const std::string& comando) { return apoio::rodar({"bash", "-c", comando}); }

// What a route behind the gate saw of the request.
void eco(Pedido& p, Resposta& r) {
  auto corpo = p.corpo(64u << 20);
  jsonResp(r, 200,
           json{{"papel", p.papel.value_or("")},
                {"x", p.cabecalho("X-Tavik")},
                {"host", p.cabecalho("Host")},
                {"origin", p.temCabecalho("Origin")},
                {"cookie", p.temCabecalho("Cookie")},
                {"token", p.temCabecalho("X-Tavik-Token")},
                {"atu", p.temCabecalho("X-Tavik-Atu")},
                {"tokenEstacao", p.tokenEstacao.value_or("")},
                {"caminho", p.caminho()},
                {"tam", corpo ? corpo->size() : 0},
                {"sha", corpo ? hexSHA256(*corpo) : ""}});
}

struct RedeBase : apoio::PastaDaRede {
  void SetUp() override {
    PastaDaRede::SetUp();
    ::unsetenv("TAVIK_TESTE_FALHA");
  }
  void TearDown() override {
    baseParar();
    estacaoProxyEsquecer();
    relogio::definir({});
    ::unsetenv("TAVIK_TESTE_FALHA");
    PastaDaRede::TearDown();
  }

  // This computer as the base of one station, with its own record of that base: the station
  // side's requests come back to the listener here.
  std::string abrirBase(Manipulador roteador = eco) {
    auto c = certBase();
    EXPECT_TRUE(c) << (c ? "" : c.error().msg);
    {
      std::lock_guard g(redeTrava);
      redeCfg.papel = "base";
      redeCfg.nome = "Base da Clínica";
      redeCfg.estacoes = {{"0123456789ab", "Recepção", hashChave(chaveEstacao), "", ""}};
      redeCfg.base = {"127.0.0.1", "Base da Clínica", chaveEstacao, c ? c->digital : ""};
    }
    auto a = baseIniciar(std::move(roteador));
    EXPECT_TRUE(a) << (a ? "" : a.error().msg);
    return c ? c->digital : "";
  }

  static std::string url(const std::string& caminho) { return "https://127.0.0.1:" + portaRede() + caminho; }

  // A request to the base, pinned, with the headers given.
  Resultado<RespostaHTTP> pedir(const std::string& metodo, const std::string& caminho,
                                std::vector<std::pair<std::string, std::string>> h, std::string corpo = "") {
    std::string d;
    {
      std::lock_guard g(redeTrava);
      d = redeCfg.base.digital;
    }
    PedidoHTTP q = transporteBase(d);
    q.metodo = metodo;
    q.url = url(caminho);
    q.cabecalhos = std::move(h);
    q.corpo = std::move(corpo);
    q.tempoTotal = 30s;
    return pedirHTTP(q);
  }
};

TEST_F(RedeBase, CertificadoComoOpensslOLe) {
  auto c = certBase();
  ASSERT_TRUE(c) << c.error().msg;
  std::string cert = arquivo("rede-cert.pem");
  auto t = sh("openssl x509 -in '" + cert + "' -noout -text");
  ASSERT_EQ(t.status, 0);
  for (std::string s : std::vector<std::string>{"ASN1 OID: prime256v1", "Signature Algorithm: ecdsa-with-SHA256",
                        "Subject: CN = Tavik " + host(), "Issuer: CN = Tavik " + host(),
                        "X509v3 Key Usage: critical\n                Digital Signature\n",
                        "X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n"})
    EXPECT_NE(t.texto.find(s), std::string::npos) << s << "\n" << t.texto;
  for (std::string s : {"Subject Alternative Name", "Basic Constraints", "Key Encipherment"})
    EXPECT_EQ(t.texto.find(s), std::string::npos) << s;

  // valid from an hour ago to 30 calendar years on
  auto datas = sh("openssl x509 -in '" + cert + "' -noout -startdate -enddate -dateopt iso_8601");
  ASSERT_EQ(datas.status, 0) << datas.texto;
  auto agora = std::chrono::system_clock::now();
  time_t ta = std::chrono::system_clock::to_time_t(agora);
  std::tm tm{};
  gmtime_r(&ta, &tm);
  std::string fim = datas.texto.substr(datas.texto.find("notAfter=") + 9, 4);
  EXPECT_EQ(std::stoi(fim), tm.tm_year + 1900 + 30) << datas.texto;
  std::string ini = datas.texto.substr(datas.texto.find("notBefore=") + 10, 19);
  auto antes = lerRFC3339(ini.replace(10, 1, "T") + "Z");
  ASSERT_TRUE(antes) << ini;
  EXPECT_GE(agora - *antes, 3590s);
  EXPECT_LE(agora - *antes, 3700s);

  auto f = sh("openssl x509 -in '" + cert + "' -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr A-F a-f");
  EXPECT_EQ(f.texto, c->digital + "\n");

  // the key is kept protected, never in clear; the next opening gives the same certificate
  auto chave = lerArquivo(arquivo("rede-chave.pem"));
  ASSERT_TRUE(chave);
  EXPECT_TRUE(chave->starts_with("dpapi:")) << *chave;
  EXPECT_EQ(chave->find("PRIVATE KEY"), std::string::npos);
  EXPECT_NE(c->chavePem.find("-----BEGIN EC PRIVATE KEY-----"), std::string::npos);
  auto de_novo = certBase();
  ASSERT_TRUE(de_novo);
  EXPECT_EQ(de_novo->digital, c->digital);
}

TEST_F(RedeBase, ChaveEmClaroAceitaEReescritaProtegida) {
  auto c = certBase();
  ASSERT_TRUE(c);
  escrever("rede-chave.pem", "\n" + c->chavePem + "\n");
  auto lido = certBase();
  ASSERT_TRUE(lido) << lido.error().msg;
  EXPECT_EQ(lido->digital, c->digital);
  EXPECT_TRUE(lerArquivo(arquivo("rede-chave.pem"))->starts_with("dpapi:"));
}

TEST_F(RedeBase, ArquivosEstragadosRecusadosSemSobrescrever) {
  auto c = certBase();
  ASSERT_TRUE(c);
  std::string cert = *lerArquivo(arquivo("rede-cert.pem")), chave = *lerArquivo(arquivo("rede-chave.pem"));
  struct Caso {
    const char* nome;
    std::optional<std::string> cert, chave;  // nothing: the file is missing
  } casos[] = {
      {"sem o certificado", std::nullopt, chave},
      {"sem a chave", cert, std::nullopt},
      {"certificado ilegível", "-----BEGIN CERTIFICATE-----\nxx\n-----END CERTIFICATE-----\n", chave},
      {"chave que não abre", cert, "dpapi:AAAA"},
      {"chave de outro certificado", cert, "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n-----END EC PRIVATE KEY-----\n"},
  };
  for (auto& k : casos) {
    std::filesystem::remove(arquivo("rede-cert.pem"));
    std::filesystem::remove(arquivo("rede-chave.pem"));
    if (k.cert) escrever("rede-cert.pem", *k.cert);
    if (k.chave) escrever("rede-chave.pem", *k.chave);
    auto r = certBase();
    ASSERT_FALSE(r) << k.nome;
    EXPECT_EQ(r.error().msg, textoEstragado) << k.nome;
    EXPECT_EQ(std::filesystem::exists(arquivo("rede-cert.pem")), bool(k.cert)) << k.nome;
    EXPECT_EQ(std::filesystem::exists(arquivo("rede-chave.pem")), bool(k.chave)) << k.nome;
    if (k.cert) EXPECT_EQ(*lerArquivo(arquivo("rede-cert.pem")), *k.cert) << k.nome;
    if (k.chave) EXPECT_EQ(*lerArquivo(arquivo("rede-chave.pem")), *k.chave) << k.nome;
    // the base does not open on them, and says why
    {
      std::lock_guard g(redeTrava);
      redeCfg.papel = "base";
    }
    EXPECT_FALSE(baseIniciar(eco)) << k.nome;
    EXPECT_EQ(baseUltimoErro(), textoEstragado) << k.nome;
  }
  // leaving the base discards them; the next opening makes a new certificate
  certDescartarEstragado();
  EXPECT_FALSE(std::filesystem::exists(arquivo("rede-cert.pem")));
  EXPECT_FALSE(std::filesystem::exists(arquivo("rede-chave.pem")));
  auto novo = certBase();
  ASSERT_TRUE(novo);
  EXPECT_NE(novo->digital, c->digital);
}

TEST_F(RedeBase, MorrerEntreAChaveEOCertificado) {
  // the process dies after the key was written and before the certificate
  EXPECT_EXIT(
      {
        ::setenv("TAVIK_TESTE_FALHA", "rede-cert:morrer", 1);
        (void)certBase();
        std::exit(0);
      },
      testing::ExitedWithCode(86), "");
  ASSERT_TRUE(std::filesystem::exists(arquivo("rede-chave.pem")));
  ASSERT_FALSE(std::filesystem::exists(arquivo("rede-cert.pem")));
  std::string chave = *lerArquivo(arquivo("rede-chave.pem"));
  auto r = certBase();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, textoEstragado);
  EXPECT_EQ(*lerArquivo(arquivo("rede-chave.pem")), chave);
  EXPECT_FALSE(std::filesystem::exists(arquivo("rede-cert.pem")));
}

TEST_F(RedeBase, SoTLS12OuMais) {
  abrirBase();
  std::string alvo = " -connect 127.0.0.1:" + portaRede() + " </dev/null 2>&1";
  // an old client, even one that would take weak ciphers, gets no session
  auto velho = sh("openssl s_client -tls1_1 -cipher DEFAULT@SECLEVEL=0" + alvo);
  EXPECT_NE(velho.status, 0) << velho.texto;
  auto novo = sh("openssl s_client -tls1_2" + alvo);
  EXPECT_EQ(novo.status, 0) << novo.texto;
  EXPECT_NE(novo.texto.find("Protocol  : TLSv1.2"), std::string::npos) << novo.texto;
  EXPECT_NE(novo.texto.find("-GCM-"), std::string::npos) << novo.texto;
  // TLS 1.2 without an AEAD suite gets no session either
  for (const char* suite : {"ECDHE-RSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA384", "AES128-GCM-SHA256", "AES256-SHA"}) {
    auto cbc = sh(std::string("openssl s_client -tls1_2 -cipher ") + suite + alvo);
    EXPECT_NE(cbc.status, 0) << suite << "\n" << cbc.texto;
  }
  auto tls13 = sh("openssl s_client -tls1_3" + alvo);
  EXPECT_EQ(tls13.status, 0) << tls13.texto;
  // opening an open base is nothing new
  EXPECT_TRUE(baseIniciar(eco));
}

struct Portao {
  const char* nome;
  std::string caminho;
  std::vector<std::pair<std::string, std::string>> h;
  int status;
  std::string tipo;   // "texto" or "json"
  std::string corpo;  // the plain text, or the JSON "codigo"
};

TEST_F(RedeBase, PortaoSemContas) {
  abrirBase();
  using H = std::vector<std::pair<std::string, std::string>>;
  const H dentista = {{"X-Tavik-Chave", chaveEstacao}, {"X-Tavik-Papel", "dentista"}};
  const std::string naoLigado = "este computador não está ligado à base do Tavik";
  Portao casos[] = {
      {"sem chave", "/dados", {}, 401, "texto", naoLigado},
      {"chave de ninguém", "/dados", {{"X-Tavik-Chave", std::string(64, 'b')}}, 401, "texto", naoLigado},
      {"fora da base", "/rede/estado", dentista, 403, "texto", "proibido"},
      {"dentista em rota do titular, em /copias/", "/copias/destino", dentista, 403, "texto",
       "Só o titular da conta muda isto. Nada foi mudado. Peça ao titular da clínica."},
      {"dentista em rota do titular, em /copias/nuvem/", "/copias/nuvem/ligar", dentista, 403, "json", "so-titular"},
      {"sem papel nem token em rota do titular", "/copias/nuvem/ligar", {{"X-Tavik-Chave", chaveEstacao}}, 403,
       "json", "estacao-antiga"},
      {"sem papel, com token", "/copias/nuvem/ligar",
       {{"X-Tavik-Chave", chaveEstacao}, {"X-Tavik-Token", "t"}}, 403, "json", "sem-internet"},
  };
  for (auto& k : casos) {
    auto r = pedir("POST", k.caminho, k.h, "{}");
    ASSERT_TRUE(r) << k.nome << ": " << r.error().msg;
    EXPECT_EQ(r->status, k.status) << k.nome;
    if (k.tipo == "texto") {
      EXPECT_EQ(r->cabecalho("content-type"), "text/plain; charset=utf-8") << k.nome;
      EXPECT_EQ(r->corpo, k.corpo + "\n") << k.nome;
    } else {
      auto j = json::parse(r->corpo, nullptr, false);
      EXPECT_EQ(j.value("codigo", ""), k.corpo) << k.nome << r->corpo;
    }
  }

  // a known station's ping: the base's name, no router
  auto ping = pedir("GET", "/rede/ping", dentista);
  ASSERT_TRUE(ping);
  EXPECT_EQ(json::parse(ping->corpo), json({{"nome", "Base da Clínica"}}));

  // what passes reaches the router as an internal request of the station's role
  auto ok = pedir("POST", "/dados/mudancas",
                  {{"X-Tavik-Chave", chaveEstacao}, {"X-Tavik-Papel", "dentista"}, {"X-Tavik-Token", "tok"},
                   {"X-Tavik-Atu", "ok"}, {"Origin", "http://evil"}, {"X-Tavik", "da-janela"}},
                  "abc");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200) << ok->corpo;
  auto j = json::parse(ok->corpo);
  EXPECT_EQ(j["papel"], "dentista");
  EXPECT_EQ(j["x"], "1");  // xTavikInterno with no session secret set in this process
  EXPECT_EQ(j["host"], "127.0.0.1:" + porta());
  EXPECT_EQ(j["origin"], false);
  EXPECT_EQ(j["token"], false);
  EXPECT_EQ(j["atu"], false);
  EXPECT_EQ(j["sha"], hexSHA256("abc"));

  // a computer that is no longer the base knows no station
  {
    std::lock_guard g(redeTrava);
    redeCfg.papel = "";
  }
  auto fora = pedir("GET", "/dados", dentista);
  ASSERT_TRUE(fora);
  EXPECT_EQ(fora->status, 401);
}

TEST_F(RedeBase, PanicoNaRotaServidaAEstacao) {
  abrirBase([](Pedido& p, Resposta&) {
    if (p.caminho() == "/dados") throw std::runtime_error("quebrou");
  });
  const std::vector<std::pair<std::string, std::string>> h = {{"X-Tavik-Chave", chaveEstacao}};
  auto r = pedir("GET", "/dados", h);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->corpo, "erro interno do Tavik\n");
  EXPECT_NE(log().find("quebrou"), std::string::npos);
  // the base goes on serving
  auto depois = pedir("GET", "/rede/ping", h);
  ASSERT_TRUE(depois);
  EXPECT_EQ(depois->status, 200);
}

TEST_F(RedeBase, PortaoComContaAberta) {
  abrir(2, "conta-1");
  abrirBase();
  const std::string outra =
      "Este computador está em outra conta do Tavik. Para usar os dados da clínica, entre nos dois "
      "computadores com a mesma conta (ou com um login da equipe da clínica).";
  struct {
    const char* nome;
    std::vector<std::pair<std::string, std::string>> h;
    int status;
    std::string esperado;
  } casos[] = {
      {"outra conta", {{"X-Tavik-Conta", "conta-2"}}, 403, outra + "\n"},
      {"conta vazia", {{"X-Tavik-Conta", ""}}, 403, std::string(textoEstacaoAntiga) + "\n"},
      {"sem token", {{"X-Tavik-Conta", "conta-1"}, {"X-Tavik-Papel", "titular"}}, 403,
       json{{"erro", textoEstacaoAntiga}, {"codigo", "estacao-antiga"}}.dump()},
  };
  for (auto& k : casos) {
    auto h = k.h;
    h.emplace_back("X-Tavik-Chave", chaveEstacao);
    auto r = pedir("GET", "/dados", h);
    ASSERT_TRUE(r) << k.nome;
    EXPECT_EQ(r->status, k.status) << k.nome;
    if (k.esperado.starts_with("{"))
      EXPECT_EQ(json::parse(r->corpo), json::parse(k.esperado)) << k.nome;
    else
      EXPECT_EQ(r->corpo, k.esperado) << k.nome;
  }
}

TEST_F(RedeBase, VistoGravadoNoMaximoACada10Minutos) {
  abrirBase();
  // the time is kept to the second
  relogio::Instante t0 = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto agora = t0;
  relogio::definir([&] { return agora; });
  auto visto = [&] {
    auto v = lerJSONValor(arquivo("rede.json"));
    return v ? (*v)["estacoes"][0].value("visto", "") : "";
  };
  const std::vector<std::pair<std::string, std::string>> h = {{"X-Tavik-Chave", chaveEstacao}};
  ASSERT_EQ(pedir("GET", "/rede/ping", h)->status, 200);
  std::string primeiro = visto();
  EXPECT_EQ(parseHora(primeiro), t0);
  agora = t0 + 600s;  // not more than 10 minutes: kept
  ASSERT_EQ(pedir("GET", "/rede/ping", h)->status, 200);
  EXPECT_EQ(visto(), primeiro);
  agora = t0 + 601s;
  ASSERT_EQ(pedir("GET", "/rede/ping", h)->status, 200);
  EXPECT_EQ(parseHora(visto()), t0 + 601s);

  // a failed save still serves the request
  ::setenv("TAVIK_TESTE_FALHA", "rede-visto:erro", 1);
  agora = t0 + 1300s;
  auto r = pedir("GET", "/rede/ping", h);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(log().find("rede: não consegui gravar o visto da estação"), std::string::npos);
}

TEST_F(RedeBase, LimiteDeTentativas) {
  // past any earlier test, a repeated run of this one too; and addresses of this run alone, as the
  // table keeps those of the runs before
  static int vez = 0;
  ++vez;
  auto t0 = std::chrono::system_clock::now() + std::chrono::hours(24 * 365 * vez);
  auto agora = t0;
  relogio::definir([&] { return agora; });
  auto endereco = [](const std::string& a) { return "10." + std::to_string(vez) + "." + a; };
  struct {
    const char* nome;
    std::chrono::seconds quando;
    std::string chave;
    bool aceita;
  } passos[] = {
      {"10ª tentativa", 0s, endereco("0.1"), true},
      {"11ª tentativa no mesmo minuto", 30s, endereco("0.1"), false},
      {"outro endereço", 30s, endereco("0.2"), true},
      {"a recusada não conta: 60 s após as primeiras", 60s, endereco("0.1"), true},
  };
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(redeLimite(endereco("0.1")));
  for (auto& p : passos) {
    agora = t0 + p.quando;
    EXPECT_EQ(redeLimite(p.chave), p.aceita) << p.nome;
  }
  // ten attempts at 100 s, then the clock set back an hour
  agora = t0 + 100s;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(redeLimite(endereco("0.3")));
  struct {
    const char* nome;
    std::chrono::seconds depois;  // of the setback
    bool aceita;
  } atrasado[] = {
      {"as tentativas contam a partir de agora", 0s, false},
      {"59 s depois ainda no minuto", 59s, false},
      {"60 s depois a janela acabou", 60s, true},
  };
  for (auto& p : atrasado) {
    agora = t0 + 100s - 1h + p.depois;
    EXPECT_EQ(redeLimite(endereco("0.3")), p.aceita) << "relógio atrasado: " << p.nome;
  }
  // 256 addresses active within the minute leave no room for another
  agora = t0 + 200s;
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(redeLimite(endereco("1." + std::to_string(i))));
  EXPECT_FALSE(redeLimite(endereco("2.1")));
  EXPECT_TRUE(redeLimite(endereco("1.0")));  // a known address still counts its own
  agora = t0 + 261s;
  EXPECT_TRUE(redeLimite(endereco("2.1")));
}

TEST_F(RedeBase, PedirBase) {
  abrirBase();
  auto ping = pedirBase("GET", "/rede/ping", "");
  ASSERT_TRUE(ping) << ping.error().msg;
  EXPECT_EQ(json::parse(*ping)["nome"], "Base da Clínica");
  // the connection just kept alive under the right pin is never handed to another pin
  for (std::string pino : {std::string(64, '0'), std::string()}) {
    PedidoHTTP q = transporteBase(pino);
    q.url = url("/rede/ping");
    q.cabecalhos = {{"X-Tavik-Chave", chaveEstacao}};
    auto r = pedirHTTP(q);
    ASSERT_FALSE(r) << "pino " << pino;
    EXPECT_EQ(r.error().codigo, "certificado-mudou");
    EXPECT_EQ(r.error().tipo, TipoErro::certo);
  }
  ASSERT_TRUE(pedirBase("GET", "/rede/ping", ""));
  auto recusa = pedirBase("GET", "/rede/estado", "");
  ASSERT_FALSE(recusa);
  EXPECT_EQ(recusa.error().msg, "a base respondeu 403: proibido");
  {
    std::lock_guard g(redeTrava);
    redeCfg.base.endereco.clear();
  }
  EXPECT_EQ(pedirBase("GET", "/rede/ping", "").error().msg, "sem base");
}

// A plain local server in front of the station's proxy, as the page's window reaches it.
struct Janela {
  Servidor srv{limitesLocais()};
  Janela(Manipulador m) {
    EXPECT_TRUE(srv.abrir("127.0.0.1", 0));
    srv.iniciar(std::move(m));
  }
  ~Janela() { srv.parar(0ms); }
  httplib::Client cliente() {
    httplib::Client c = apoio::cliente("127.0.0.1", srv.portaAberta());
    return c;
  }
};

TEST_F(RedeBase, ProxyLevaOsCorposInteiros) {
  abrirBase();
  Janela j([](Pedido& p, Resposta& r) { estacaoProxy(p, r); });
  std::string grande(2u << 20, '\0');
  for (size_t i = 0; i < grande.size(); ++i) grande[i] = char((i * 7919) >> 3);
  auto r = j.cliente().Post("/sopro/enviar", {{"X-Tavik", "segredo-da-janela"}, {"Origin", "http://127.0.0.1"},
                                             {"Cookie", "a=b"}, {"X-Tavik-Token", "de-fora"},
                                             {"X-Tavik-Papel", "recepcao"}},
                            grande, "application/octet-stream");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto e = json::parse(r->body);
  EXPECT_EQ(e["tam"], grande.size());
  EXPECT_EQ(e["sha"], hexSHA256(grande));
  EXPECT_EQ(e["x"], "1");  // the gate's, never the window's
  EXPECT_EQ(e["origin"], false);
  EXPECT_EQ(e["cookie"], false);
  // this computer's own role replaces the page's; the page's token never passes
  EXPECT_EQ(e["papel"], "titular");
  EXPECT_EQ(e["token"], false);

  auto g = j.cliente().Get("/dados/mudancas?desde=3", {{"X-Tavik", "s"}});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->status, 200);
  EXPECT_EQ(json::parse(g->body)["caminho"], "/dados/mudancas");
  EXPECT_FALSE(g->has_header("X-Tavik-Local"));

  // the base's refusals pass unchanged
  auto recusa = j.cliente().Get("/rede/estado");
  ASSERT_TRUE(recusa);
  EXPECT_EQ(recusa->status, 403);
  EXPECT_EQ(recusa->body, "proibido\n");

  // the base closed: 502 with its name
  baseParar();
  auto fechada = j.cliente().Get("/dados");
  ASSERT_TRUE(fechada);
  EXPECT_EQ(fechada->status, 502);
  EXPECT_EQ(fechada->body,
            "O computador base (Base da Clínica) não respondeu. Confira se ele está ligado e com o Tavik aberto.\n");
}

// The first request is held at the base until the second one arrives there: both must be in
// flight through the proxy at once.
TEST_F(RedeBase, ProxyLevaPedidosAoMesmoTempo) {
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> primeiroChegou = false;
  bool segundoChegou = false;
  abrirBase([&](Pedido& p, Resposta& r) {
    if (p.bruto().get_param_value("n") == "1") {
      primeiroChegou = true;
      std::unique_lock g(m);
      bool junto = cv.wait_for(g, apoio::limiteDeTravamento / 2, [&] { return segundoChegou; });
      return textoResp(r, 200, junto ? "junto" : "sozinho");
    }
    {
      std::lock_guard g(m);
      segundoChegou = true;
    }
    cv.notify_all();
    textoResp(r, 200, "segundo");
  });
  Janela j([](Pedido& p, Resposta& r) { estacaoProxy(p, r); });
  std::optional<httplib::Result> primeiro;
  std::jthread espera([&] { primeiro = j.cliente().Get("/dados/mudancas?n=1"); });
  // the second leaves only once the first is held at the base
  ASSERT_TRUE(apoio::esperar([&] { return primeiroChegou.load(); }));
  auto segundo = j.cliente().Get("/dados/mudancas?n=2");
  espera.join();
  ASSERT_TRUE(segundo);
  EXPECT_EQ(segundo->body, "segundo\n");
  ASSERT_TRUE(primeiro && *primeiro);
  EXPECT_EQ((*primeiro)->status, 200);
  EXPECT_EQ((*primeiro)->body, "junto\n");
}

// The base falls after it took a change and before it answered: the station's answer says the
// change may have been saved there, so nobody types it again on top of it.
TEST_F(RedeBase, BaseQueCaiNoMeioDaMudancaTalvezATenhaGuardado) {
  abrirBase();
  baseParar();
  // a base with a certificate of its own, pinned by the station's record, that reads the whole
  // request and closes without answering; on another loopback address, where no closed
  // connection of the real base holds the port
  std::string pasta = apoio::pastaTemporaria("base-cai"), lido = pasta + "/lido";
  ASSERT_EQ(sh("cd '" + pasta + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
               "-days 2 -subj /CN=base -keyout k.pem -out c.pem 2>/dev/null && openssl x509 -in c.pem -outform DER -out c.der")
                .status,
            0);
  {
    std::lock_guard g(redeTrava);
    redeCfg.base.endereco = "127.0.0.2";
    redeCfg.base.digital = digital(apoio::lerTudo(pasta + "/c.der"));
  }
  const char* script = R"(
import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.2", int(sys.argv[3])))
s.listen(1)
open(sys.argv[4] + ".pronto", "w").close()
c, _ = s.accept()
t = ctx.wrap_socket(c, server_side=True)
dados = b""
while b"\r\n\r\n" not in dados:
    dados += t.recv(65536)
cab, corpo = dados.split(b"\r\n\r\n", 1)
n = int([l.split(b":")[1] for l in cab.split(b"\r\n") if l.lower().startswith(b"content-length:")][0])
while len(corpo) < n:
    corpo += t.recv(65536)
open(sys.argv[4], "wb").write(corpo)
t.close()
)";
  apoio::Saida saida;
  std::thread base([&] {
    saida = apoio::rodar({apoio::python3(), "-c", script, pasta + "/c.pem", pasta + "/k.pem", portaRede(), lido});
  });
  if (!apoio::esperar([&] { return std::filesystem::exists(lido + ".pronto"); }, 60s)) {
    base.join();
    FAIL() << saida.texto;
  }
  Janela j([](Pedido& p, Resposta& r) { estacaoProxy(p, r); });
  auto r = j.cliente().Post("/dados/mudar", {{"X-Tavik", "s"}}, R"({"k":"patients","id":"p1"})", "application/json");
  base.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(r->body, "O computador base (Base da Clínica) parou de responder no meio do pedido: a mudança pode ter "
                     "chegado a ele. Confira se ele está ligado e com o Tavik aberto, e veja se ela está lá antes de "
                     "fazer de novo.\n");
  EXPECT_EQ(apoio::lerTudo(lido), R"({"k":"patients","id":"p1"})") << saida.texto;
}

TEST_F(RedeBase, CertificadoNovoNaBaseRecusadoPelaEstacao) {
  abrirBase();
  Janela j([](Pedido& p, Resposta& r) { estacaoProxy(p, r); });
  ASSERT_EQ(j.cliente().Get("/dados")->status, 200);
  // the base makes a new certificate: the pin the station keeps no longer fits
  baseParar();
  std::filesystem::remove(arquivo("rede-cert.pem"));
  std::filesystem::remove(arquivo("rede-chave.pem"));
  ASSERT_TRUE(baseIniciar(eco));
  for (const char* c : {"/dados", "/dados/mudancas", "/sopro/estado"}) {
    auto r = j.cliente().Get(c);
    ASSERT_TRUE(r) << c;
    EXPECT_EQ(r->status, 502) << c;
    EXPECT_EQ(r->body, std::string(textoCertificadoMudou) + "\n") << c;
  }
  auto p = pedirBase("GET", "/rede/ping", "");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().msg, textoCertificadoMudou);
}

TEST_F(RedeBase, OutroServidorNuncaVeOPedido) {
  // openssl stands where the base should be, with a certificate of its own
  std::string pasta = local + "/outro";
  std::filesystem::create_directories(pasta);
  ASSERT_EQ(sh("cd '" + pasta + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
               "-days 2 -subj /CN=outro -keyout k.pem -out c.pem 2>/dev/null").status, 0);
  abrirBase();  // the station's record pins this base's certificate
  baseParar();
  // another loopback address: the base's closed connections may still hold its own
  {
    std::lock_guard g(redeTrava);
    redeCfg.base.endereco = "127.0.0.2";
  }
  std::string saida = pasta + "/saida.txt";
  std::thread servidor([&] {
    // its input is a pipe it holds open itself: it prints what clients send and never ends on EOF
    sh("cd '" + pasta + "' && mkfifo entrada && timeout 60 openssl s_server -accept 127.0.0.2:" + portaRede() +
       " -cert c.pem -key k.pem -naccept 4 0<>entrada >'" + saida + "' 2>&1");
  });
  if (!apoio::esperar([&] { return apoio::lerTudo(saida).find("ACCEPT") != std::string::npos; }, 30s)) {
    servidor.join();
    FAIL() << apoio::lerTudo(saida);
  }

  Janela j([](Pedido& p, Resposta& r) { estacaoProxy(p, r); });
  auto r = j.cliente().Post("/dados", {{"X-Tavik", "s"}}, "segredo-do-corpo", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(r->body, std::string(textoCertificadoMudou) + "\n");
  auto p = pedirBase("GET", "/rede/ping", "");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().msg, textoCertificadoMudou);
  std::filesystem::create_directories(local + "/dados/Tomografias/exame-0001");
  escrever("Tomografias/exame-0001/00001_a.dcm", "x");
  auto envio = enviarArquivosParaBase();
  ASSERT_TRUE(envio.erro);
  EXPECT_EQ(envio.erro->msg, textoCertificadoMudou);
  EXPECT_EQ(envio.enviados, 0);
  servidor.join();

  std::string visto = apoio::lerTudo(saida);
  EXPECT_EQ(visto.find("X-Tavik-Chave"), std::string::npos) << visto;
  EXPECT_EQ(visto.find(chaveEstacao), std::string::npos) << visto;
  EXPECT_EQ(visto.find("HTTP/1.1"), std::string::npos) << visto;
  EXPECT_EQ(visto.find("segredo-do-corpo"), std::string::npos) << visto;
  // four handshakes refused by the pin: proxy, pedirBase, the exam list, its upload
  size_t recusas = 0;
  for (size_t i = visto.find("alert bad certificate"); i != std::string::npos;
       i = visto.find("alert bad certificate", i + 1))
    ++recusas;
  EXPECT_EQ(recusas, 4u) << visto;
}

TEST_F(RedeBase, ImagensRespondidasNaEstacaoQuandoPode) {
  abrirBase();
  Roteador local;
  local.registrar("/sopro/imagens", [](Pedido& p, Resposta& r) {
    auto c = p.corpo(2u << 20);
    r.set_header("X-Do-Sensor", "sim");
    textoResp(r, 200, "local " + std::to_string(c ? c->size() : 0));
  }, Acesso::aberta);
  local.registrar("/sopro/estado", [](Pedido&, Resposta& r) { jsonResp(r, 200, json{{"ok", true}}); }, Acesso::aberta);
  local.registrar("/nanopix/estado", [](Pedido&, Resposta& r) { jsonResp(r, 200, json{{"erro", "sem sensor"}}); },
                  Acesso::aberta);
  Janela j([&local](Pedido& p, Resposta& r) {
    if (!sensorNaEstacao(local, p, r)) estacaoProxy(p, r);
  });
  std::string grande((1u << 20) + 1, 'g');
  struct {
    const char* nome;
    std::string metodo, caminho, corpo;
    bool local;
  } casos[] = {
      {"respondida aqui", "POST", "/sopro/imagens", "abc", true},
      {"estado sem erro, aqui", "GET", "/sopro/estado", "", true},
      {"estado com erro vai à base", "GET", "/nanopix/estado", "", false},
      {"404 local vai à base com o corpo", "POST", "/alliage/arquivo", std::string(70000, 'z'), false},
      {"dados nunca aqui", "GET", "/dados/mudancas", "", false},
      {"corpo acima de 1 MiB vai inteiro à base", "POST", "/sopro/imagens", grande, false},
  };
  for (auto& k : casos) {
    auto c = j.cliente();
    auto r = k.metodo == "GET" ? c.Get(k.caminho) : c.Post(k.caminho, k.corpo, "application/octet-stream");
    ASSERT_TRUE(r) << k.nome;
    EXPECT_EQ(r->status, 200) << k.nome << ": " << r->body;
    EXPECT_EQ(r->get_header_value("X-Tavik-Local"), k.local ? "1" : "") << k.nome;
    if (k.local) continue;
    auto e = json::parse(r->body);
    EXPECT_EQ(e["caminho"], k.caminho) << k.nome;
    EXPECT_EQ(e["tam"], k.corpo.size()) << k.nome;
    EXPECT_EQ(e["sha"], hexSHA256(k.corpo)) << k.nome;
  }
  auto aqui = j.cliente().Post("/sopro/imagens", "abcd", "text/plain");
  EXPECT_EQ(aqui->body, "local 4\n");
  EXPECT_EQ(aqui->get_header_value("X-Do-Sensor"), "sim");
}

TEST_F(RedeBase, ExamesEnviadosParaABase) {
  // the base's exam routes, kept in memory: what it lists, what arrived, what fails
  std::mutex m;
  std::map<std::string, int> lista;
  std::vector<std::string> chegaram;
  std::string falhar;
  abrirBase([&](Pedido& p, Resposta& r) {
    std::lock_guard g(m);
    std::string ex = p.parametro("ex");
    if (p.caminho() == "/tomografias/lista") {
      json l = json::array();
      for (int i = 0; i < lista[ex]; ++i) l.push_back(json{{"n", i + 1}, {"nome", "x"}, {"tam", 1}});
      return jsonResp(r, 200, l);
    }
    auto c = p.corpo(1u << 20);
    if (p.parametro("nome") == falhar) return textoResp(r, 500, "disco cheio");
    chegaram.push_back(ex + "/" + p.parametro("n") + "/" + p.parametro("nome") + "=" + (c ? *c : "?"));
  });
  // no exam folder: nothing to send
  auto vazio = enviarArquivosParaBase();
  EXPECT_FALSE(vazio.erro);
  EXPECT_EQ(vazio.enviados, 0);

  auto exame = [&](const std::string& ex, std::vector<std::string> arquivos) {
    std::filesystem::create_directories(local + "/dados/Tomografias/" + ex);
    for (auto& a : arquivos) escrever("Tomografias/" + ex + "/" + a, "conteudo de " + a);
  };
  exame("exame-a", {"00001_a.dcm", "00002_b.dcm"});          // complete at the base
  exame("exame-b", {"00001_c.dcm", "00002_d.dcm", "00003_e.dcm"});  // one file more here
  exame("exame-c", {});                                        // nothing to send
  exame("exame-d", {"00001_f.dcm", "00002_falha.dcm"});        // an upload fails
  exame("exame-e", {"00001_g.dcm"});                          // after the failure: not tried
  escrever("Tomografias/solto.txt", "fora de exame");
  lista["exame-a"] = 2;
  lista["exame-b"] = 2;
  falhar = "falha.dcm";

  auto r = enviarArquivosParaBase();
  ASSERT_TRUE(r.erro);
  EXPECT_EQ(r.erro->msg, "a base respondeu 500: disco cheio");
  EXPECT_EQ(r.enviados, 1);  // exame-b only
  std::sort(chegaram.begin(), chegaram.end());
  std::vector<std::string> esperado = {"exame-b/1/c.dcm=conteudo de 00001_c.dcm",
                                       "exame-b/2/d.dcm=conteudo de 00002_d.dcm",
                                       "exame-b/3/e.dcm=conteudo de 00003_e.dcm",
                                       "exame-d/1/f.dcm=conteudo de 00001_f.dcm"};
  // the other file of the failing exam may have gone out before the failure was seen
  std::erase(chegaram, "exame-d/1/f.dcm=conteudo de 00001_f.dcm");
  esperado.pop_back();
  EXPECT_EQ(chegaram, esperado);

  // the base now complete for b and d: the next push sends e and counts d as skipped
  lista["exame-b"] = 3;
  lista["exame-d"] = 2;
  chegaram.clear();
  auto de_novo = enviarArquivosParaBase();
  EXPECT_FALSE(de_novo.erro);
  EXPECT_EQ(de_novo.enviados, 1);
  EXPECT_EQ(chegaram, std::vector<std::string>{"exame-e/1/g.dcm=conteudo de 00001_g.dcm"});
}
}  // namespace
