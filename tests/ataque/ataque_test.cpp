// Hostile clients against the real tavik and tavik-nuvem on loopback: bodies and heads that never
// end, slow connections, ranges that overlap, password guessing, anonymous floods, two uploads of
// one model piece at once and an address that only looks local. Every attack is bounded in bytes
// and time; the programs must keep their memory and keep answering.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/texto.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
using namespace std::chrono_literals;

// What an attack may add to the resident high-water mark above the idle figure.
constexpr long limiteMemoriaKiB = 128 * 1024;

long vmHWMKiB(pid_t pid) {
  std::string s = apoio::lerTudo("/proc/" + std::to_string(pid) + "/status");
  auto i = s.find("VmHWM:");
  return i == std::string::npos ? -1 : std::atol(s.c_str() + i + 6);
}

int conectar(int porta) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // a server that stops taking bytes closes the connection, so only a hang reaches these limits
  timeval t{std::chrono::duration_cast<std::chrono::seconds>(apoio::limiteDeTravamento).count(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  return fd;
}

// Sends pedaco again and again, up to limite bytes or until the server stops taking them; the
// bytes it took.
size_t enviarAte(int fd, const std::string& pedaco, size_t limite) {
  size_t total = 0;
  while (total < limite) {
    ssize_t n = ::send(fd, pedaco.data(), std::min(pedaco.size(), limite - total), MSG_NOSIGNAL);
    if (n <= 0) break;
    total += size_t(n);
  }
  return total;
}

// A whole request, the answer read until the server closes.
std::string trocar(int porta, const std::string& pedido) {
  int fd = conectar(porta);
  if (fd < 0) return "";
  enviarAte(fd, pedido, pedido.size());
  std::string r;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) r.append(buf, size_t(n));
  ::close(fd);
  return r;
}

// One whole answer on a kept-alive connection: the head, then as many bytes as it declares.
std::string respostaInteira(int fd) {
  std::string r;
  char buf[4096];
  size_t fimCabeca;
  while ((fimCabeca = r.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return r;
    r.append(buf, size_t(n));
  }
  size_t corpo = 0;
  if (auto p = minusculas(r.substr(0, fimCabeca)).find("content-length:"); p != std::string::npos)
    corpo = std::stoul(r.substr(p + 15));
  while (r.size() < fimCabeca + 4 + corpo) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.append(buf, size_t(n));
  }
  return r;
}

// Whether the server closed the connection (reading and dropping what it sends); false when it
// kept it open until the hang limit.
bool fechou(int fd) {
  char buf[4096];
  return apoio::esperar([&] {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0;
  });
}

// Environment for the service this test starts, undone afterwards.
class Ambiente {
 public:
  Ambiente(std::initializer_list<std::pair<const char*, const char*>> vs) {
    for (auto [k, v] : vs) {
      nomes_.push_back(k);
      ::setenv(k, v, 1);
    }
  }
  ~Ambiente() {
    for (auto k : nomes_) ::unsetenv(k);
  }

 private:
  std::vector<const char*> nomes_;
};

std::string sqlite(const std::string& banco, const std::string& sql) {
  std::string cmd = "sqlite3 -readonly '" + banco + "' '" + sql + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  std::string r;
  char buf[256];
  while (f && std::fgets(buf, sizeof buf, f)) r += buf;
  if (f) ::pclose(f);
  while (!r.empty() && r.back() == '\n') r.pop_back();
  return r;
}

struct Programas : ::testing::Test {
  apoio::Tavik tavik;
  apoio::Nuvem nuvem;
  long tavikOcioso = 0, nuvemOcioso = 0;

  void iniciar() {
    ASSERT_TRUE(tavik.iniciar());
    ASSERT_TRUE(nuvem.iniciar());
    apoio::cliente(nuvem.url()).Get("/videos/lista.json");
    apoio::cliente("127.0.0.1", tavik.porta).Get("/tavik-ping");
    tavikOcioso = vmHWMKiB(tavik.pid);
    nuvemOcioso = vmHWMKiB(nuvem.pid);
  }
  void memoriaContida() {
    EXPECT_LT(vmHWMKiB(tavik.pid) - tavikOcioso, limiteMemoriaKiB) << "tavik";
    EXPECT_LT(vmHWMKiB(nuvem.pid) - nuvemOcioso, limiteMemoriaKiB) << "tavik-nuvem";
  }
  void aindaAtendem() {
    auto ping = apoio::cliente("127.0.0.1", tavik.porta).Get("/tavik-ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    auto servico = apoio::cliente(nuvem.url()).Get("/api/conta/aparelhos");
    ASSERT_TRUE(servico);
    EXPECT_EQ(servico->status, 401);
  }
};

// A body that no handler reads is never kept: a huge declared body is cut after a little.
TEST_F(Programas, CorpoNaoLidoNaoOcupaMemoria) {
  iniciar();
  std::string zeros(1 << 20, '\0');
  struct Caso {
    int porta;
    std::string cabeca;
  } casos[] = {
      {tavik.porta, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n"},
      {tavik.porta,
       "POST /dados/mudar HTTP/1.1\r\nHost: x\r\nOrigin: http://mal.exemplo\r\n"
       "Content-Length: 536870912\r\n\r\n"},
      {tavik.porta, "POST /tavik-ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {nuvem.porta, "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n"},
      {nuvem.porta, "GET /videos/lista.json HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n"},
  };
  for (const auto& c : casos) {
    // three at once, as a page sending no-cors requests would
    std::vector<std::thread> fios;
    std::atomic<size_t> maior = 0;
    for (int i = 0; i < 3; ++i)
      fios.emplace_back([&] {
        int fd = conectar(c.porta);
        ASSERT_GE(fd, 0);
        enviarAte(fd, c.cabeca, c.cabeca.size());
        size_t n = enviarAte(fd, c.cabeca.find("chunked") != std::string::npos
                                     ? "100000\r\n" + zeros + "\r\n"
                                     : zeros,
                             size_t(512) << 20);
        maior = std::max(maior.load(), n);
        ::close(fd);
      });
    for (auto& f : fios) f.join();
    EXPECT_LT(maior.load(), size_t(64) << 20) << c.cabeca;
  }
  memoriaContida();
  aindaAtendem();
}

// A request head has a size limit: endless header lines, or one endless line, are cut.
TEST_F(Programas, CabecaSemFimECortada) {
  iniciar();
  std::string linha = "X-Enche: " + std::string(1000, 'a') + "\r\n";
  std::string semFim(1 << 20, 'a');
  for (int porta : {tavik.porta, nuvem.porta}) {
    for (const auto& [inicio, resto] :
         {std::pair{std::string("GET /tavik-ping HTTP/1.1\r\n"), linha},
          std::pair{std::string("GET /"), semFim}, std::pair{std::string("GET / HTTP/1.1\r\nX: "), semFim}}) {
      int fd = conectar(porta);
      ASSERT_GE(fd, 0);
      enviarAte(fd, inicio, inicio.size());
      size_t n = enviarAte(fd, resto, size_t(1) << 30);
      EXPECT_LT(n, size_t(64) << 20) << porta << " " << inicio;
      ::close(fd);
    }
  }
  // many headers, each small, within the byte limit: refused all the same
  std::string muitos = "GET /tavik-ping HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 300; ++i) muitos += "X-" + std::to_string(i) + ": 1\r\n";
  EXPECT_TRUE(trocar(tavik.porta, muitos + "\r\n").starts_with("HTTP/1.1 431")) << "tavik";
  EXPECT_TRUE(trocar(nuvem.porta, muitos + "\r\n").starts_with("HTTP/1.1 431")) << "tavik-nuvem";
  memoriaContida();
  aindaAtendem();
}

// Seventy connections that send one header line now and then hold no worker of anyone else.
TEST_F(Programas, ConexoesLentasNaoPrendemOsOutros) {
  // the servers keep the slow heads for the whole test: a starved server never answers
  Ambiente amb({{"TAVIK_HTTP_PRAZO_CABECALHO", "600"}});
  iniciar();
  std::vector<int> lentas;
  for (int porta : {tavik.porta, nuvem.porta})
    for (int i = 0; i < 70; ++i) {
      int fd = conectar(porta);
      ASSERT_GE(fd, 0);
      enviarAte(fd, "GET /tavik-ping HTTP/1.1\r\n", 26);
      lentas.push_back(fd);
    }
  for (int volta = 0; volta < 3; ++volta) {
    for (int fd : lentas) enviarAte(fd, "X-Devagar: 1\r\n", 14);
    // a slow machine's answer comes late, a starved one never
    httplib::Client local = apoio::cliente("127.0.0.1", tavik.porta), servico = apoio::cliente(nuvem.url());
    auto ping = local.Get("/tavik-ping");
    ASSERT_TRUE(ping) << "volta " << volta;
    EXPECT_EQ(ping->status, 200);
    auto rota = servico.Get("/api/conta/aparelhos");
    ASSERT_TRUE(rota) << "volta " << volta;
    EXPECT_EQ(rota->status, 401);
    for (int fd : lentas) {
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      EXPECT_EQ(::poll(&p, 1, 0), 0) << "volta " << volta << ": uma conexão lenta caiu";
    }
    std::this_thread::sleep_for(500ms);
  }
  for (int fd : lentas) ::close(fd);
  memoriaContida();
}

// Over TLS, seventy connections that never start the handshake hold no one else either.
TEST(Ataque, ConexoesParadasNoTLSNaoPrendemOsOutros) {
  // the stalled handshakes are kept for the whole test: a starved server never answers
  Ambiente amb({{"TAVIK_HTTP_PRAZO_CABECALHO", "600"}});
  apoio::Nuvem n;
  n.pasta = apoio::pastaTemporaria("nuvem-tls");
  auto tls = n.argumentosTLS();
  ASSERT_FALSE(tls.empty());
  ASSERT_TRUE(n.iniciar(tls));
  std::vector<int> paradas;
  for (int i = 0; i < 70; ++i) paradas.push_back(conectar(n.porta));
  for (int volta = 0; volta < 3; ++volta) {
    httplib::SSLClient c("127.0.0.1", n.porta);
    c.set_ca_cert_path(tls[1].c_str());
    c.enable_server_certificate_verification(true);
    // a slow machine's answer comes late, a starved one never
    apoio::limitarAoTravamento(c);
    auto r = c.Get("/api/conta/aparelhos");
    ASSERT_TRUE(r) << "volta " << volta << ": " << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 401);
  }
  for (int fd : paradas) ::close(fd);
}

// The whole head has a deadline and a body a minimum rate.
TEST(Ataque, PrazosDeCabecaECorpo) {
  Ambiente amb({{"TAVIK_HTTP_PRAZO_CABECALHO", "2"}, {"TAVIK_HTTP_PRAZO_CORPO", "1"}});
  apoio::Nuvem n;
  ASSERT_TRUE(n.iniciar());
  // a head sent one line a second, and a chunked body one byte a second, both end
  int cabeca = conectar(n.porta), corpo = conectar(n.porta);
  enviarAte(corpo, "POST /api/relatorios HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 71);
  std::atomic<bool> fim = false;
  std::thread gotejar([&] {
    enviarAte(cabeca, "GET /videos/lista.json HTTP/1.1\r\n", 33);
    // until the server gives up on them, however long a loaded machine takes
    while (!fim) {
      enviarAte(cabeca, "X: 1\r\n", 6);
      enviarAte(corpo, "1\r\na\r\n", 6);
      std::this_thread::sleep_for(1s);
    }
  });
  EXPECT_TRUE(fechou(cabeca)) << "a cabeça lenta não terminou";
  EXPECT_TRUE(fechou(corpo)) << "o corpo lento não terminou";
  fim = true;
  gotejar.join();
  ::close(cabeca);
  ::close(corpo);
}

// One address has a number of connections. Each of the six answers one request first, so the
// server has counted it before the seventh comes; they then stay open, idle, within their deadline.
TEST(Ataque, LimiteDeConexoesPorEndereco) {
  Ambiente amb({{"TAVIK_HTTP_OCIOSA", "60"}, {"TAVIK_HTTP_CONEXOES_POR_ENDERECO", "6"}});
  apoio::Nuvem n;
  ASSERT_TRUE(n.iniciar());
  const std::string pedido = "GET /videos/lista.json HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<int> abertas;
  for (int i = 0; i < 6; ++i) {
    int fd = conectar(n.porta);
    ASSERT_GE(fd, 0);
    abertas.push_back(fd);
    enviarAte(fd, pedido, pedido.size());
    ASSERT_TRUE(respostaInteira(fd).starts_with("HTTP/1.1 404")) << "conexão " << i;
  }
  // the seventh is refused at once
  EXPECT_TRUE(trocar(n.porta, pedido).starts_with("HTTP/1.1 503"));
  for (int fd : abertas) ::close(fd);
  EXPECT_TRUE(apoio::esperar(
      [&] {
        auto r = apoio::cliente(n.url()).Get("/videos/lista.json");
        return r && r->status == 404;
      },
      5s));
}

// Ranges never multiply a file: several ranges get the file once, a single one is exact.
TEST_F(Programas, FaixasNaoMultiplicam) {
  nuvem.pasta = apoio::pastaTemporaria("nuvem");
  std::filesystem::create_directories(nuvem.dados() + "/videos");
  std::string video(1 << 20, '\0');
  for (size_t i = 0; i < video.size(); ++i) video[i] = char('a' + i % 26);
  {
    std::ofstream(nuvem.dados() + "/videos/aula.mp4", std::ios::binary) << video;
  }
  iniciar();
  std::string muitas = "bytes=0-";
  for (int i = 0; i < 499; ++i) muitas += ",0-";
  httplib::Client local = apoio::cliente("127.0.0.1", tavik.porta), servico = apoio::cliente(nuvem.url());
  auto pagina = local.Get("/index.html");
  ASSERT_TRUE(pagina);
  auto p = local.Get("/index.html", {{"Range", muitas}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, 200);
  EXPECT_EQ(p->body, pagina->body);
  auto v = servico.Get("/videos/aula.mp4", {{"Range", muitas}});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, 200);
  EXPECT_EQ(v->body.size(), video.size());
  // an error answer goes whole whatever the range
  auto erro = servico.Get("/videos/nada.mp4", {{"Range", "bytes=0-3"}});
  ASSERT_TRUE(erro);
  EXPECT_EQ(erro->status, 404);
  EXPECT_FALSE(erro->has_header("Content-Range"));

  struct Caso {
    std::string faixa;
    int status;
    std::string intervalo, corpo;
  } casos[] = {
      {"bytes=0-", 206, "bytes 0-1048575/1048576", video},
      {"bytes=-10", 206, "bytes 1048566-1048575/1048576", video.substr(1048566)},
      {"bytes=10-19", 206, "bytes 10-19/1048576", video.substr(10, 10)},
      {"bytes=1048570-99999999", 206, "bytes 1048570-1048575/1048576", video.substr(1048570)},
      {"bytes=1048576-", 416, "bytes */1048576", ""},
  };
  for (const auto& c : casos) {
    auto r = servico.Get("/videos/aula.mp4", {{"Range", c.faixa}});
    ASSERT_TRUE(r) << c.faixa;
    EXPECT_EQ(r->status, c.status) << c.faixa;
    EXPECT_EQ(r->get_header_value("Content-Range"), c.intervalo) << c.faixa;
    if (c.status == 206) EXPECT_TRUE(r->body == c.corpo) << c.faixa;
  }
  auto fim = local.Get("/index.html", {{"Range", "bytes=-5"}});
  ASSERT_TRUE(fim);
  EXPECT_EQ(fim->status, 206);
  EXPECT_EQ(fim->body, pagina->body.substr(pagina->body.size() - 5));
  // the same attack many times over, at once
  std::vector<std::thread> fios;
  for (int i = 0; i < 8; ++i)
    fios.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        apoio::cliente(nuvem.url()).Get("/videos/aula.mp4", {{"Range", muitas}});
        apoio::cliente("127.0.0.1", tavik.porta).Get("/index.html", {{"Range", muitas}});
      }
    });
  for (auto& f : fios) f.join();
  memoriaContida();
}

// The service with Ana's account, started.
void comContaDaAna(apoio::Nuvem& n) {
  ASSERT_FALSE(n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana").empty());
  ASSERT_TRUE(n.iniciar());
}

httplib::Result entrarNoServico(httplib::Client& c, const std::string& usuario, const std::string& senha) {
  return c.Post("/api/conta/entrar", nlohmann::json{{"usuario", usuario}, {"senha", senha}}.dump(), "application/json");
}

// Password guessing gets 429 with a wait; the right password gets in once the wait is over.
TEST(Ataque, EntradaLimitada) {
  Ambiente amb({{"TAVIK_NUVEM_ENTRADA_FALHAS", "3"}, {"TAVIK_NUVEM_ENTRADA_ESPERA", "2"},
                {"TAVIK_NUVEM_ENTRADAS_POR_ENDERECO", "12"}});
  apoio::Nuvem n;
  ASSERT_NO_FATAL_FAILURE(comContaDaAna(n));
  httplib::Client c = apoio::cliente(n.url());
  auto entrar = [&](const std::string& usuario, const std::string& senha) { return entrarNoServico(c, usuario, senha); };
  for (int i = 0; i < 3; ++i) {
    auto r = entrar("ana@exemplo.com", "errada");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  auto bloqueada = entrar("ANA@exemplo.com", "senha-da-ana");
  ASSERT_TRUE(bloqueada);
  EXPECT_EQ(bloqueada->status, 429);
  int espera = std::atoi(bloqueada->get_header_value("Retry-After").c_str());
  EXPECT_GE(espera, 1);
  EXPECT_LE(espera, 2);
  EXPECT_EQ(nlohmann::json::parse(bloqueada->body).value("espera", 0), espera);
  std::this_thread::sleep_for(std::chrono::seconds(espera) + 100ms);
  auto certa = entrar("ana@exemplo.com", "senha-da-ana");
  ASSERT_TRUE(certa);
  EXPECT_EQ(certa->status, 200) << certa->body;

  // from one address: twelve attempts a minute, whatever the login
  int recusadas = 0;
  for (int i = 0; i < 12; ++i) {
    auto r = entrar("ninguem" + std::to_string(i), "x");
    ASSERT_TRUE(r);
    recusadas += r->status == 429;
  }
  EXPECT_EQ(recusadas, 4);  // the four attempts above that were let through count too
}

// Wrong passwords sent at once from many threads: the login's count is taken before the password
// is hashed, so no more than the limit get an answer from the hash.
TEST(Ataque, EntradasSimultaneasContadasAntesDoHash) {
  Ambiente amb({{"TAVIK_NUVEM_ENTRADA_FALHAS", "5"}, {"TAVIK_NUVEM_ENTRADA_ESPERA", "300"},
                {"TAVIK_NUVEM_ENTRADAS_POR_ENDERECO", "1000"}});
  apoio::Nuvem n;
  ASSERT_NO_FATAL_FAILURE(comContaDaAna(n));
  std::atomic<int> nao401{0}, recusadas{0}, outras{0};
  std::vector<std::thread> fios;
  for (int i = 0; i < 6; ++i)
    fios.emplace_back([&] {
      httplib::Client c = apoio::cliente(n.url());
      for (int j = 0; j < 10; ++j) {
        auto r = entrarNoServico(c, "ana@exemplo.com", "errada");
        if (r && r->status == 401) ++nao401;
        else if (r && r->status == 429) ++recusadas;
        else ++outras;
      }
    });
  for (auto& f : fios) f.join();
  EXPECT_EQ(nao401, 5);
  EXPECT_EQ(recusadas, 55);
  EXPECT_EQ(outras, 0);
}

// When the address's limit and the login's both hold, the wait given is the longer one: after it
// the next try is not refused by the other.
TEST(Ataque, EsperaDaEntradaValeParaOsDoisLimites) {
  Ambiente amb({{"TAVIK_NUVEM_ENTRADA_FALHAS", "3"}, {"TAVIK_NUVEM_ENTRADA_ESPERA", "300"},
                {"TAVIK_NUVEM_ENTRADAS_POR_ENDERECO", "3"}});
  apoio::Nuvem n;
  ASSERT_NO_FATAL_FAILURE(comContaDaAna(n));
  httplib::Client c = apoio::cliente(n.url());
  auto entrar = [&](const std::string& senha) { return entrarNoServico(c, "ana@exemplo.com", senha); };
  for (int i = 0; i < 3; ++i) {
    auto r = entrar("errada");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  auto r = entrar("senha-da-ana");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
  int espera = std::atoi(r->get_header_value("Retry-After").c_str());
  EXPECT_GE(espera, 290) << r->body;  // the login's five minutes, not the address's minute
  auto corpo = nlohmann::json::parse(r->body);
  EXPECT_EQ(corpo.value("espera", 0), espera);
  EXPECT_NE(corpo.dump().find("Senha errada vezes demais. Espere " + std::to_string(espera) + " segundos"),
            std::string::npos)
      << r->body;
}

// Anonymous reports and password-recovery requests have caps per address and per account.
TEST(Ataque, EscritasAnonimasTemTeto) {
  apoio::Nuvem n;
  ASSERT_FALSE(n.criarConta("bia@exemplo.com", "Bia Reis", "senha-da-bia").empty());
  ASSERT_TRUE(n.iniciar());
  httplib::Client c = apoio::cliente(n.url());
  auto tamanhoAntes = std::filesystem::file_size(n.dados() + "/nuvem.db");
  std::string pilha(16000, 'p');
  int recusados = 0;
  for (int i = 0; i < 100; ++i) {
    nlohmann::json itens = nlohmann::json::array();
    for (int j = 0; j < 50; ++j) {
      char hash[17];
      std::snprintf(hash, sizeof hash, "%016x", i * 50 + j);
      itens.push_back({{"hash", hash}, {"tipo", "erro"}, {"mensagem", std::string(2000, 'm')}, {"pilha", pilha}});
    }
    auto r = c.Post("/api/relatorios", nlohmann::json{{"itens", itens}}.dump(), "application/json");
    ASSERT_TRUE(r);
    recusados += r->status == 429;
  }
  EXPECT_GE(recusados, 90);
  std::string banco = n.dados() + "/nuvem.db";
  EXPECT_LE(std::stoi(sqlite(banco, "SELECT count(*) FROM relatorios")), 200);
  EXPECT_LT(std::filesystem::file_size(banco) - tamanhoAntes, 16u << 20);

  for (int i = 0; i < 300; ++i)
    c.Post("/api/conta/esqueci", R"({"email":"bia@exemplo.com"})", "application/json");
  EXPECT_LE(std::stoi(sqlite(banco, "SELECT count(*) FROM senha_pedidos")), 3);
}

// The same report sent twice is kept once, counted twice.
TEST(Ataque, RelatorioRepetidoFicaUmaVez) {
  apoio::Nuvem n;
  ASSERT_TRUE(n.iniciar());
  httplib::Client c = apoio::cliente(n.url());
  std::string corpo =
      R"({"itens":[{"hash":"00000000000000aa","tipo":"erro","mensagem":"falhou","vezes":2}]})";
  for (int i = 0; i < 2; ++i) {
    auto r = c.Post("/api/relatorios", corpo, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(sqlite(n.dados() + "/nuvem.db", "SELECT count(*), sum(vezes) FROM relatorios"), "1|4");
}

// Two installs of one model piece at once: the file is one of the two uploads, byte for byte.
TEST(Ataque, DuasInstalacoesDoMesmoModelo) {
  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar());
  std::string segredo = t.segredo();
  std::string pasta = apoio::pastaTemporaria("modelos");
  std::string envios[2] = {std::string(3 << 20, 'A'), std::string(3 << 20, 'B')};
  for (size_t i = 0; i < envios[1].size(); i += 4096) envios[1][i] = 'b';
  for (int k = 0; k < 2; ++k) {
    std::ofstream(pasta + "/envio" + std::to_string(k), std::ios::binary) << envios[k];
  }
  for (int volta = 0; volta < 3; ++volta) {
    std::vector<std::thread> fios;
    int status[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
      fios.emplace_back([&, k] {
        // sent in small pieces, so the two bodies arrive interleaved
        std::string cabeca = "POST /instalar-modelo?n=2 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(t.porta) +
                             "\r\nX-Tavik: " + segredo +
                             "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(envios[k].size()) + "\r\nConnection: close\r\n\r\n";
        int fd = conectar(t.porta);
        enviarAte(fd, cabeca, cabeca.size());
        for (size_t i = 0; i < envios[k].size(); i += 65536) {
          enviarAte(fd, envios[k].substr(i, 65536), 65536);
          std::this_thread::sleep_for(1ms);
        }
        char buf[256] = {};
        ::recv(fd, buf, sizeof buf - 1, 0);
        status[k] = std::atoi(buf + 9);
        ::close(fd);
      });
    for (auto& f : fios) f.join();
    EXPECT_EQ(status[0], 200);
    EXPECT_EQ(status[1], 200);
    std::string alvo = t.base() + "/ia/modelo-2.wasm";
    int iguais = 0;
    for (int k = 0; k < 2; ++k)
      iguais += std::system(("cmp -s '" + alvo + "' '" + pasta + "/envio" + std::to_string(k) + "'").c_str()) == 0;
    EXPECT_EQ(iguais, 1) << "volta " << volta;
  }
  for (auto& e : std::filesystem::directory_iterator(t.base() + "/ia"))
    EXPECT_EQ(e.path().filename(), "modelo-2.wasm") << "sobrou um temporário";
}

// "Plain HTTP only on this computer" looks at the address, not at the text.
TEST(Ataque, EnderecoQueSoPareceLocal) {
  std::string pasta = apoio::pastaTemporaria("nuvem-endereco");
  for (const char* host : {"127.evil", "127.0.0.1.nip.io.invalid"}) {
    std::string cmd = std::string("'") + TAVIK_NUVEM_BIN + "' --dados '" + pasta + "/d' --porta 0 --endereco " +
                      host + " >/dev/null 2>'" + pasta + "/erro'";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc)) << host;
    EXPECT_EQ(WEXITSTATUS(rc), 1) << host;
    EXPECT_NE(apoio::lerTudo(pasta + "/erro").find("só atende no próprio computador"), std::string::npos) << host;
  }
}
}  // namespace
