// The program's route table against the guard: every route asks for the session secret unless
// its registration opens it, proved on the real program over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <set>

#include "shell/guarda.hpp"
#include "shell/rotas_programa.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"

namespace {
std::vector<Roteador::Registro> tabela() {
  static const std::vector<Roteador::Registro> t = [] {
    Roteador r;
    ArvoreApp vazia;
    registrarRotas(r, "/nenhuma-pasta", vazia);  // registering reads no folder
    return r.registros();
  }();
  return t;
}

// "GET /x" → {"GET", "/x"}; "/x" → {"", "/x"}.
std::pair<std::string, std::string> separar(const std::string& padrao) {
  auto e = padrao.find(' ');
  if (e == std::string::npos) return {"", padrao};
  return {padrao.substr(0, e), padrao.substr(e + 1)};
}

bool sobPrefixoComSegredo(const std::string& c) {
  if (std::ranges::find(exatasComSegredo, c) != exatasComSegredo.end()) return true;
  return std::ranges::any_of(prefixosComSegredo, [&](std::string_view p) { return c.starts_with(p); });
}

TEST(TabelaDeRotas, SoAsRotasDeclaradasSaoAbertas) {
  std::set<std::string> abertas, comK, todas;
  for (const auto& [padrao, acesso] : tabela()) {
    todas.insert(padrao);
    if (acesso == Acesso::aberta) abertas.insert(padrao);
    if (acesso == Acesso::segredoOuK) comK.insert(padrao);
  }
  EXPECT_EQ(todas.size(), tabela().size()) << "um padrão repetido para o início";
  EXPECT_TRUE(todas.contains("/dados") && todas.contains("/conta/entrar") && todas.contains("/sistema/sair"));
  EXPECT_EQ(abertas, (std::set<std::string>{"/tavik-ping", "/", std::string(voltaDoGoogle)}));
  EXPECT_EQ(comK, (std::set<std::string>{"/backup"}));
}

TEST(TabelaDeRotas, NenhumaRotaAbertaSobOsPrefixosDoSegredo) {
  for (const auto& [padrao, acesso] : tabela()) {
    std::string c = separar(padrao).second;
    if (c == voltaDoGoogle) continue;
    if (sobPrefixoComSegredo(c)) EXPECT_EQ(acesso, Acesso::segredo) << padrao;
  }
}

TEST(TabelaDeRotas, PrefixosConferemOCaminhoInteiro) {
  // the check above must tell a route under a prefix from one beside it
  EXPECT_TRUE(sobPrefixoComSegredo("/dados"));
  EXPECT_TRUE(sobPrefixoComSegredo("/dados/mudar"));
  EXPECT_TRUE(sobPrefixoComSegredo("/ia/nuvem/x"));
  EXPECT_FALSE(sobPrefixoComSegredo("/dadosx"));
  EXPECT_FALSE(sobPrefixoComSegredo("/ia/modelo-1.wasm"));
  EXPECT_FALSE(sobPrefixoComSegredo("/tavik-ping"));
}

TEST(TabelaDeRotas, NoProgramaCadaRotaSemSegredoDa403) {
  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar());
  httplib::Client cli = apoio::cliente("127.0.0.1", t.porta);
  httplib::Headers cab = {{"Host", "127.0.0.1:" + std::to_string(t.porta)}};
  int pedidos = 0;
  for (const auto& [padrao, acesso] : tabela()) {
    auto [metodo, c] = separar(padrao);
    if (c.ends_with('/')) c += "qualquer";
    std::vector<std::string> metodos = metodo.empty() ? std::vector<std::string>{"GET", "POST"}
                                                      : std::vector<std::string>{metodo};
    for (const auto& m : metodos) {
      auto r = m == "GET" ? cli.Get(c, cab) : cli.Post(c, cab, "{}", "application/json");
      ++pedidos;
      if (!r) {
        ADD_FAILURE() << m << " " << c << ": sem resposta";
        continue;
      }
      if (acesso == Acesso::aberta) {
        EXPECT_NE(r->status, 403) << m << " " << c;
      } else {
        EXPECT_EQ(r->status, 403) << m << " " << c;
        EXPECT_EQ(r->body, "proibido\n") << m << " " << c;
      }
    }
  }
  EXPECT_GT(pedidos, 40);
  // a wrong secret is no secret, and the one route that takes it in "k" wants the right one
  auto errado = cli.Get("/dados", {{"Host", cab.begin()->second}, {"X-Tavik", std::string(64, '0')}});
  ASSERT_TRUE(errado);
  EXPECT_EQ(errado->status, 403);
  auto k = cli.Post("/backup?k=" + std::string(64, '0'), cab, "{}", "application/json");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->status, 403);
  // and the open ones answer what they are for
  auto ping = cli.Get("/tavik-ping", cab);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  auto pagina = cli.Get("/", cab);
  ASSERT_TRUE(pagina);
  EXPECT_EQ(pagina->status, 200);
  EXPECT_TRUE(t.vivo());
}
}  // namespace
