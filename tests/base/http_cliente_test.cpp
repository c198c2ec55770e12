/*
 * Sends requests through pedirHTTP to servers on the loopback address and checks the answer, or
 * the class and text of the error. The class tells whether the server may have acted: certo is
 * expected where no request got out, incerto where one was sent but its answer was too large, cut
 * off or stopped. Tests with the local server register the handlers, start it and only then build
 * the request's URL, while one test uses a bare socket to close without answering. Redirects are
 * checked for what they carry and for a new address check at each connection, and origemURL is
 * tested on text alone.
 */
#include "base/http_cliente.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "base/soquete.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/servidor_local.hpp"

namespace {
using Servidor = apoio::ServidorLocal<>;
}  // namespace

TEST(HttpCliente, PedidosRespostasEClassesDeErro) {
  Servidor a, b;
  a.srv.Post("/eco", [](const httplib::Request& q, httplib::Response& r) {
    r.set_content(q.body + "|" + q.get_header_value("User-Agent"), "text/plain");
  });
  a.srv.Get("/grande", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(std::string(2000, 'x'), "text/plain");
  });
  // b is captured by reference and its URL is built when the request arrives, after both servers
  // have started.
  a.srv.Get("/longe", [&b](const httplib::Request&, httplib::Response& r) {
    r.status = 302;
    r.set_header("Location", b.url("/quem"));
  });
  a.srv.Get("/perto", [&a](const httplib::Request&, httplib::Response& r) {
    r.status = 302;
    r.set_header("Location", "/quem");
  });
  a.srv.Get("/quem", [](const httplib::Request& q, httplib::Response& r) {
    r.set_content("auth=" + q.get_header_value("Authorization"), "text/plain");
  });
  b.srv.Get("/quem", [](const httplib::Request& q, httplib::Response& r) {
    r.set_content("auth=" + q.get_header_value("Authorization"), "text/plain");
  });
  ASSERT_TRUE(a.iniciar());
  ASSERT_TRUE(b.iniciar());

  auto eco = pedirHTTP({.metodo = "POST", .url = a.url("/eco"), .corpo = "oi"});
  ASSERT_TRUE(eco);
  EXPECT_EQ(eco->status, 200);
  EXPECT_EQ(eco->corpo, "oi|" + agenteTavik());
  EXPECT_EQ(eco->cabecalho("content-type"), "text/plain");

  auto grande = pedirHTTP({.url = a.url("/grande"), .limiteResposta = 1000});
  ASSERT_FALSE(grande);
  // 2000 bytes against a limit of 1000. The server had already handled the request when the answer
  // was given up, hence incerto.
  EXPECT_EQ(grande.error().tipo, TipoErro::incerto);

  std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer segredo"}};
  // Redirects are not followed unless asked for: the 302 itself is the answer.
  auto semSeguir = pedirHTTP({.url = a.url("/perto"), .cabecalhos = auth});
  ASSERT_TRUE(semSeguir);
  EXPECT_EQ(semSeguir->status, 302);
  auto perto = pedirHTTP({.url = a.url("/perto"), .cabecalhos = auth, .seguirRedirecionamentos = true});
  ASSERT_TRUE(perto);
  EXPECT_EQ(perto->corpo, "auth=Bearer segredo");
  // Same request as above, but the Location names server b, so the token must be dropped before
  // the second request.
  auto longe = pedirHTTP({.url = a.url("/longe"), .cabecalhos = auth, .seguirRedirecionamentos = true});
  ASSERT_TRUE(longe);
  EXPECT_EQ(longe->corpo, "auth=") << "a token must never follow a redirect to another host";

  // nothing listens: the request never left
  auto recusado = pedirHTTP({.url = "http://127.0.0.1:" + std::to_string(apoio::portaLivre()) + "/"});
  ASSERT_FALSE(recusado);
  EXPECT_EQ(recusado.error().tipo, TipoErro::certo);
  EXPECT_EQ(recusado.error().msg, "não consegui conectar ao servidor");  // the user's words, never the library's
}

TEST(HttpCliente, ConexaoCortadaDepoisDoEnvioEhIncerta) {
  // a server that reads the request and closes without answering
  auto s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the system picks a free one at bind. getsockname writes it back into
  // this struct, and the URL below takes it from there.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::listen(s, 1);
  // The request is made on the test's own thread, so accepting and closing need another one.
  std::thread t([s] {
    auto c = ::accept(s, nullptr, nullptr);
    char buf[4096];
    (void)soqueteReceber(uintptr_t(c), buf, sizeof buf);
    soqueteFechar(uintptr_t(c));
  });
  auto r = pedirHTTP({.metodo = "POST", .url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x",
                      .corpo = "abc"});
  // Joined before the listening socket is closed, as the thread uses it.
  t.join();
  soqueteFechar(uintptr_t(s));
  ASSERT_FALSE(r);
  // The POST may have been acted on before the connection went, so the caller cannot assume that
  // it had no effect.
  EXPECT_EQ(r.error().tipo, TipoErro::incerto);
  // a close or a reset, as the timing makes it: either way said in the user's words
  EXPECT_TRUE(r.error().msg == "o servidor fechou a conexão sem responder" ||
              r.error().msg == "a conexão caiu ao receber a resposta")
      << r.error().msg;
}

TEST(HttpCliente, OrigemCompletaAPortaEIgnoraACaixa) {
  // The origin is scheme, host and port: letters go to lower case, a missing port becomes 443 or
  // 80, and path and query are dropped. Text that is not a full URL gives an empty string.
  struct {
    const char* url;
    const char* origem;
  } casos[] = {
      {"https://Exemplo.COM.br/a?b", "https://exemplo.com.br:443"},
      {"HTTPS://exemplo.com.br:443/", "https://exemplo.com.br:443"},
      {"http://127.0.0.1:8123//x", "http://127.0.0.1:8123"},
      {"http://127.0.0.1/", "http://127.0.0.1:80"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"não é endereço", ""},
      {"/só/caminho", ""},
  };
  for (auto& c : casos) EXPECT_EQ(origemURL(c.url), c.origem) << c.url;
}

TEST(HttpCliente, PedidoDeParadaEncerraATransferencia) {
  // 100 bytes, the last 90 held until the call returned: a client that did not stop would wait
  // for them and get the answer whole
  Servidor a;
  std::atomic<bool> voltou = false;
  a.srv.Get("/lento", [&](const httplib::Request&, httplib::Response& r) {
    // The library calls this again with a growing offset, and each call sends one byte. At offset
    // 10 it holds until voltou is set.
    r.set_content_provider(100, "text/plain", [&](size_t desde, size_t, httplib::DataSink& d) {
      if (desde == 10) apoio::esperar([&] { return voltou.load(); });
      return d.write("x", 1);
    });
  });
  ASSERT_TRUE(a.iniciar());
  std::stop_source parar;
  PedidoHTTP p;
  p.url = a.url("/lento");
  p.parar = parar.get_token();
  size_t recebidos = 0;
  p.receber = [&](const char*, size_t n) {
    recebidos += n;
    // The stop is asked for from inside the transfer, at the third byte or later. The callback
    // still returns true, so the request to end comes from the token alone.
    if (recebidos >= 3) parar.request_stop();
    return true;
  };
  auto r = pedirHTTP(p);
  // Releases the handler before the checks, so that a failed one does not leave the server
  // waiting.
  voltou = true;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoErro::incerto);
  EXPECT_LT(recebidos, 100u);
}

TEST(HttpCliente, ConnectionAddressIsCheckedBeforeEveryConnection) {
  Servidor a;
  int pedidos = 0;
  a.srv.Get("/ir", [&](const httplib::Request&, httplib::Response& r) {
    ++pedidos;
    r.status = 302;
    r.set_header("Location", "/chegou");
  });
  a.srv.Get("/chegou", [&](const httplib::Request&, httplib::Response& r) {
    ++pedidos;
    r.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(a.iniciar());
  std::vector<std::pair<std::string, int>> vistos;
  PedidoHTTP p{.url = a.url("/ir"), .seguirRedirecionamentos = true};
  p.semProxy = true;
  p.conferirEndereco = [&](const std::string& host, int porta) -> Resultado<void> {
    vistos.emplace_back(host, porta);
    return {};
  };
  auto r = pedirHTTP(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->corpo, "ok");
  // a fresh connection for the redirect, checked again
  EXPECT_EQ(vistos, (std::vector<std::pair<std::string, int>>{{"127.0.0.1", a.porta}, {"127.0.0.1", a.porta}}));

  // Same request with a check that refuses. Its message must reach the caller unchanged, and the
  // class is certo because the refusal comes before any connection.
  p.conferirEndereco = [](const std::string&, int) -> Resultado<void> { return falha("endereço recusado"); };
  r = pedirHTTP(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "endereço recusado");
  EXPECT_EQ(r.error().tipo, TipoErro::certo);
  // Both come from the first call: one for /ir and one for /chegou.
  EXPECT_EQ(pedidos, 2);  // the refused request reached nothing
}
