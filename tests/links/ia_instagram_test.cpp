// The cloud-AI and Instagram relays through the real tavik-nuvem, whose test mode scripts the
// vendor's answers: methods, body limits, the refusal and failure texts, the "url" check of
// "ligar" before the browser opens, and "publicar" forwarding the multipart body unchanged, also
// when it comes over a socket to the program's server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/base64.hpp"
#include "base/servidor.hpp"
#include "links/ia_nuvem.hpp"
#include "links/instagram_nuvem.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/cloud/apoio_conta.hpp"

namespace {
using nlohmann::json;
// Drives the relay routes by handing requests built in memory to the router and comparing status
// and JSON body with what the page should get. A test usually scripts the service's next answer,
// calls the route, then reads the service's request log to see what was sent, or that nothing was.
// Rules and log stay in the service between calls, so tests clear them where a leftover would
// count. Address opening is caught by a recording script found through PATH. The last test uses a
// real server and client instead of the direct call.
const std::string kSemRede = "Sem conexão com o serviço do Tavik. Confira a internet e tente de novo.";

struct NuvemIA : apoio::ContaNaNuvem {
  std::string abertos;  // what the recording xdg-open wrote

  void SetUp() override {
    apoio::ContaNaNuvem::SetUp();
    pcPublicar(PcEstado{});
    registro(tokenNovo());
    pastaAberta(conta);
    iaNuvemRotas(roteador);
    instagramRotas(roteador);
    // a recording xdg-open first in PATH
    std::string bin = local + "/bin";
    std::filesystem::create_directories(bin);
    abertos = local + "/abertos.txt";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it can run.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << abertos << "'\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    // The fallback keeps a null getenv result out of std::string; the old PATH stays behind the
    // new folder so other programs are still found.
    ambiente.definir("PATH", bin + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    n.esquecerPedidos();
  }
  httplib::Response chamar(const std::string& rota, const std::string& corpo, const std::string& metodo = "POST",
                           const std::string& tipo = "application/json") {
    httplib::Request q;
    q.method = metodo;
    q.path = rota;
    q.body = corpo;
    q.headers.emplace("Content-Type", tipo);
    Pedido p(q, nullptr);
    httplib::Response r;
    roteador.servir(p, r);
    return r;
  }
  // Takes the rule by value to add the path and a vezes of 0, which keeps it answering every
  // attempt until semFalhas. A failed ASSERT here only leaves this helper, not the calling test.
  void script(const std::string& caminho, json regra) {
    regra["caminho"] = caminho;
    regra["vezes"] = 0;
    ASSERT_TRUE(n.falhar(regra));
  }
  // Parsing without exceptions gives a discarded value for a bad body, which equals no expected
  // object, so the comparison fails instead of throwing.
  static json corpoDe(const httplib::Response& r) { return json::parse(r.body, nullptr, false); }
};

TEST_F(NuvemIA, MetodoCorpoELimites) {
  auto g = chamar("/ia/nuvem/ajuda", "", "GET");
  EXPECT_EQ(g.status, 405);
  EXPECT_EQ(g.body, "método");
  auto a = chamar("/ia/nuvem/ajuda", "[1,2]");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(corpoDe(a), (json{{"erro", "pedido inválido"}}));

  // The dump is 40012 bytes: 40000 letters and 12 of JSON around them. That is over the limit of
  // evolucao, which refuses it before calling the service, and within the limit of ditado.
  const std::string grande = json{{"texto", std::string(40000, 'a')}}.dump();
  EXPECT_EQ(chamar("/ia/nuvem/evolucao", grande).status, 400);
  EXPECT_TRUE(n.pedidos("/api/ia/evolucao").empty());
  script("/api/ia/ditado", {{"status", 200}, {"corpo", R"({"texto":"organizado"})"}});
  auto d = chamar("/ia/nuvem/ditado", grande);
  EXPECT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(corpoDe(d), (json{{"texto", "organizado"}}));
  auto pedidos = n.pedidos("/api/ia/ditado");
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0]["cabecalhos"].value("Content-Length", ""), std::to_string(grande.size()));
  EXPECT_TRUE(pedidos[0]["cabecalhos"].value("Authorization", "").starts_with("Bearer "));
}

TEST_F(NuvemIA, RecusasEFalhasDoServico) {
  // A row pairs the page's route with the service path behind it, the scripted answer, and the
  // status and text the page must get. The same 403 becomes 400 on the AI route but stays 403 on
  // the Instagram one. A 502 with a JSON erro becomes 503 and keeps the service's words, while a
  // cut connection or a 200 whose body is no object gives the no-connection text.
  struct Caso {
    std::string rota, servico;
    json regra;
    int status;
    std::string erro;
  } casos[] = {
      {"/ia/nuvem/colunas", "/api/ia/colunas", {{"status", 403}, {"corpo", R"({"erro":"plano sem IA"})"}}, 400, "plano sem IA"},
      {"/instagram/renovar", "/api/instagram/renovar", {{"status", 403}, {"corpo", R"({"erro":"plano sem IA"})"}}, 403, "plano sem IA"},
      {"/ia/nuvem/ajuda", "/api/ia/ajuda", {{"status", 502}, {"corpo", R"({"erro":"modelo fora do ar"})"}}, 503, "modelo fora do ar"},
      {"/instagram/desligar", "/api/instagram/desligar", {{"status", 502}, {"corpo", R"({"erro":"fora do ar"})"}}, 503, "fora do ar"},
      {"/ia/nuvem/ajuda", "/api/ia/ajuda", {{"cortar", true}}, 503, kSemRede},
      {"/ia/nuvem/ajuda", "/api/ia/ajuda", {{"status", 200}, {"corpo", "[1]"}}, 503, kSemRede},
  };
  for (const auto& c : casos) {
    script(c.servico, c.regra);
    auto r = chamar(c.rota, "{}");
    EXPECT_EQ(r.status, c.status) << c.rota << " " << c.regra.dump();
    EXPECT_EQ(corpoDe(r), (json{{"erro", c.erro}})) << r.body;
    // The rule does not run out by itself and several rows share /api/ia/ajuda, so it goes before
    // the next row.
    n.semFalhas();
  }
}

// Unscripted, the service refuses in its own words and the relays pass its text on.
TEST_F(NuvemIA, OServicoSemIANemInstagram) {
  auto ia = chamar("/ia/nuvem/evolucao", R"({"texto":"x"})");
  EXPECT_EQ(ia.status, 503);
  EXPECT_EQ(corpoDe(ia), (json{{"erro", "A IA na nuvem não está disponível neste serviço."}}));
  auto e = chamar("/instagram/estado", "", "GET");
  EXPECT_EQ(e.status, 503);
  EXPECT_EQ(corpoDe(e), (json{{"erro", "A publicação no Instagram não está disponível neste serviço."}}));
  // A bare closing delimiter with a multipart content type gets past the relay's own checks, so
  // this refusal comes from the service.
  auto p = chamar("/instagram/publicar", "--b--\r\n", "POST", "multipart/form-data; boundary=b");
  EXPECT_EQ(p.status, 503);
  EXPECT_EQ(corpoDe(p), (json{{"erro", "A publicação no Instagram não está disponível neste serviço."}}));
  // these calls name no account folder: the account comes from the token alone
  size_t vistos = 0;
  for (const auto& q : n.pedidos()) {
    EXPECT_FALSE(q["cabecalhos"].contains("X-Tavik-Conta")) << q.dump();
    // The prefix covers both /api/ia/ and /api/instagram/; a match adds 1, so the three calls
    // above must give 3.
    vistos += q.value("caminho", "").starts_with("/api/i");
  }
  EXPECT_EQ(vistos, 3u);
}

TEST_F(NuvemIA, EstadoEContaDaJanela) {
  for (const char* m : {"GET", "POST"}) {
    auto c = chamar("/instagram/conta", "", m);
    EXPECT_EQ(c.status, 204);
    EXPECT_EQ(c.get_header_value("Cache-Control"), "no-store");
  }
  // The service's conta, here the text x, must not reach the page: the relay puts true in its
  // place and leaves ligado alone.
  script("/api/instagram/estado", {{"status", 200}, {"corpo", R"({"ligado":true,"conta":"x"})"}});
  auto e = chamar("/instagram/estado", "", "GET");
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(corpoDe(e), (json{{"ligado", true}, {"conta", true}}));
  n.esquecerPedidos();
  registro("");
  auto s = chamar("/instagram/estado", "", "GET");
  EXPECT_EQ(corpoDe(s), (json{{"conta", false}}));
  EXPECT_TRUE(n.pedidos("/api/instagram/estado").empty());
  auto l = chamar("/instagram/ligar", "{}");
  EXPECT_EQ(l.status, 400);
  EXPECT_EQ(corpoDe(l).value("erro", ""),
            "Entre na sua conta do Tavik para ligar o Instagram (a publicação passa pelo serviço do Tavik).");
}

TEST_F(NuvemIA, LigarSoAbreOEnderecoDoServico) {
  const std::string bom = n.url() + "/api/instagram/ir/abc";
  // Three near misses: another host, another port, and the right origin with a path that shares
  // /api/instagram/ir but lacks the slash after it. A prefix test without that slash would let the
  // last one through.
  for (const std::string& url : std::vector<std::string>{"https://outro.exemplo/api/instagram/ir/abc",
                                 "http://127.0.0.1:1/api/instagram/ir/abc", n.url() + "/api/instagram/irx"}) {
    script("/api/instagram/ligar", {{"status", 200}, {"corpo", json{{"url", url}}.dump()}});
    auto r = chamar("/instagram/ligar", "nada que decodifique");
    EXPECT_EQ(r.status, 502) << url;
    EXPECT_EQ(corpoDe(r), (json{{"erro", "O serviço do Tavik devolveu um endereço inesperado."}}));
  }
  script("/api/instagram/ligar", {{"status", 200}, {"corpo", json{{"url", bom}}.dump()}});
  auto r = chamar("/instagram/ligar", "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(corpoDe(r), (json{{"url", bom}}));
  // the opener runs detached: wait for its line, then only the good address is there
  apoio::esperar([&] { return apoio::lerTudo(abertos).ends_with("\n"); });
  EXPECT_EQ(apoio::lerTudo(abertos), bom + "\n");
  // The relay sends a two-byte body even when the page's text was not JSON, so the page's body is
  // not forwarded.
  for (const auto& p : n.pedidos("/api/instagram/ligar")) EXPECT_EQ(p["cabecalhos"].value("Content-Length", ""), "2");
}

TEST_F(NuvemIA, Publicar) {
  const std::string tipo = "multipart/form-data; boundary=XyZ";
  const std::string corpo = "--XyZ\r\nContent-Disposition: form-data; name=\"legenda\"\r\n\r\nOlá\r\n--XyZ--\r\n";
  auto j = chamar("/instagram/publicar", "{}");
  EXPECT_EQ(j.status, 400);
  EXPECT_EQ(corpoDe(j), (json{{"erro", "pedido inválido"}}));
  // 91 << 20 is 95420416 bytes, over what publicar accepts. Neither this nor the JSON request
  // above reaches the service, as the count of 2 further down shows.
  auto grande = chamar("/instagram/publicar", std::string(91u << 20, 'a'), "POST", tipo);
  EXPECT_EQ(grande.status, 400);
  EXPECT_EQ(corpoDe(grande), (json{{"erro", "As telas passam do tamanho aceito."}}));

  // With no JSON erro to quote, the text is built from the status code and its reason phrase, and
  // the status stays 500 instead of turning into 503.
  script("/api/instagram/publicar", {{"status", 500}, {"corpo", "<html>erro</html>"}});
  auto h = chamar("/instagram/publicar", corpo, "POST", tipo);
  EXPECT_EQ(h.status, 500);
  EXPECT_EQ(corpoDe(h), (json{{"erro", "o serviço do Tavik respondeu 500 Internal Server Error"}}));
  n.semFalhas();

  script("/api/instagram/publicar", {{"status", 201}, {"corpo", R"({"id":"p1"})"}});
  auto ok = chamar("/instagram/publicar", corpo, "POST", tipo);
  EXPECT_EQ(ok.status, 201);
  EXPECT_EQ(corpoDe(ok), (json{{"id", "p1"}}));
  auto pedidos = n.pedidos("/api/instagram/publicar");
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[1]["cabecalhos"].value("Content-Type", ""), tipo);
  EXPECT_EQ(pedidos[1]["cabecalhos"].value("Content-Length", ""), std::to_string(corpo.size()));
  n.semFalhas();

  script("/api/instagram/publicar", {{"cortar", true}});
  auto cortado = chamar("/instagram/publicar", corpo, "POST", tipo);
  EXPECT_EQ(cortado.status, 503);
  EXPECT_EQ(corpoDe(cortado).value("erro", ""), kSemRede + " Nada foi publicado.");
}

// Over a real socket, as the page posts it: the server hands the route the multipart body as it
// came (its library parses multipart bodies itself unless told otherwise), and the service gets
// the same bytes.
TEST_F(NuvemIA, PublicarPeloServidorDoPrograma) {
  Servidor srv;
  ASSERT_TRUE(srv.abrir("127.0.0.1", 0));
  srv.iniciar([this](Pedido& p, Resposta& r) { roteador.servir(p, r); });
  // The length is explicit because the bytes contain zeros; a plain literal would stop after the
  // first 4. The --XyZ on a line of its own imitates a delimiter inside the image, so parsing and
  // rebuilding the body would not give the same bytes.
  std::string jpeg("\xFF\xD8\xFF\xE0\0\x10JFIF\0\r\n--XyZ\r\n", 20);
  for (unsigned i = 0; i < 300000; ++i) jpeg += char((i * 7919u) >> 5);
  const std::string corpo = "--XyZ\r\nContent-Disposition: form-data; name=\"tipo\"\r\n\r\nfeed\r\n"
                            "--XyZ\r\nContent-Disposition: form-data; name=\"tela\"; filename=\"tela-1.jpg\"\r\n"
                            "Content-Type: image/jpeg\r\n\r\n" + jpeg + "\r\n--XyZ--\r\n";
  const std::string tipo = "multipart/form-data; boundary=XyZ";
  script("/api/instagram/publicar", {{"status", 200}, {"corpo", R"({"usados":1,"limite":30,"links":[],"midias":[]})"}, {"lerCorpo", true}});
  httplib::Client cli = apoio::cliente("127.0.0.1", srv.portaAberta());
  auto r = cli.Post("/instagram/publicar", corpo, tipo);
  // Stopped before the first check on r, because a failing ASSERT returns from the test at once.
  srv.parar(std::chrono::milliseconds(0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(corpoDe(*r).value("usados", 0), 1);
  auto pedidos = n.pedidos("/api/instagram/publicar");
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0]["cabecalhos"].value("Content-Type", ""), tipo);
  auto recebido = base64Decodificar(pedidos[0].value("corpo64", ""));
  ASSERT_TRUE(recebido);
  // Compared inside EXPECT_TRUE so a failure prints the two sizes and not 300 KB of binary.
  EXPECT_TRUE(*recebido == corpo) << recebido->size() << " de " << corpo.size() << " bytes";
}

}  // namespace
