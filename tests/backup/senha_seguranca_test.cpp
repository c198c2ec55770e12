// The security password's rules: the table of edge cases, the common list shared with the page,
// and the account-password rule after a real sign-in on the real program.
#include <gtest/gtest.h>

#include <regex>

#include "backup/senha_seguranca.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/processo.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const std::string curta =
    "A senha de segurança precisa de 12 ou mais caracteres. Uma frase curta que só você saiba serve bem (ex.: "
    "três palavras separadas por espaço).";
const std::string comum =
    "Essa senha é comum demais e se adivinha fácil. Escolha outra, de preferência uma frase que só você saiba.";
const std::string daConta =
    "A senha de segurança não pode ser a mesma senha da conta do Tavik: o serviço recebe a senha da conta ao "
    "entrar e não pode ter a que abre os dados. Escolha outra.";
}  // namespace

TEST(SenhaSeguranca, Regras) {
  struct {
    std::string senha;
    std::string erro;
  } casos[] = {
      {"zqxwvbnmplk", curta},                    // 11 characters, not common
      {"çãõéíóúâêôàü", ""},                      // 12 characters, although 12 bytes would be 6
      {"Flamengo2024", comum},                   // a listed word and a year
      {"2024-Consultório!!", comum},             // accents and signs go, digits around are trimmed
      {"123456789012", comum},                   // digits alone
      {"ABCDEFGHIJKL", comum},                   // ascending run
      {"zyxwvutsrqpo", comum},                   // descending run
      {"7890123456", curta},
      {"789 012 345 678", comum},                // digits and blanks
      {"xyaxyaxyaxya", comum},                   // one piece repeated four times
      {"!!!!  !!!! ..", comum},                  // nothing left of it
      {"senha dentista sorriso", ""},            // listed words joined are not listed
      {"a1b2c3d4e5f6", ""},
      {"senha segura", comum},                   // normal form "senhasegura" is listed
  };
  for (auto& c : casos) EXPECT_EQ(senhaSegProblema(c.senha), c.erro) << c.senha;
  // "º" has no decomposition: it goes like any other sign
  EXPECT_EQ(senhaNormal("Ação Dentária 1º!"), "acaodentaria1");
}

// The page checks the same list while the user types: both hold it entry by entry.
TEST(SenhaSeguranca, ListaIgualADaPagina) {
  std::string ts = apoio::lerTudo(std::string(TAVIK_FONTES) + "/app/src/algoritmos/senha-seguranca.ts");
  auto ini = ts.find("SENHAS_COMUNS");
  auto fim = ts.find("];", ini);
  ASSERT_NE(ini, std::string::npos);
  ASSERT_NE(fim, std::string::npos);
  std::string corpo = ts.substr(ini, fim - ini);
  corpo = std::regex_replace(corpo, std::regex("//[^\n]*"), "");
  std::vector<std::string> daPagina;
  std::regex aspas("\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(corpo.begin(), corpo.end(), aspas); it != std::sregex_iterator(); ++it)
    daPagina.push_back((*it)[1]);
  std::vector<std::string> nossa(senhasComuns().begin(), senhasComuns().end());
  EXPECT_EQ(nossa, daPagina);
  EXPECT_EQ(nossa.size(), 87u);
  for (auto& s : nossa) EXPECT_EQ(senhaNormal(s), s) << "not in normal form: " << s;
}

TEST(SenhaSeguranca, SenhaDaContaRecusadaDepoisDeEntrar) {
  apoio::Nuvem n;
  std::string conta = n.criarConta("ana@exemplo.com", "Ana Lima", "Bicicleta azul 7");
  ASSERT_FALSE(conta.empty());
  ASSERT_TRUE(n.iniciar());
  apoio::Tavik t;
  t.local = apoio::pastaTemporaria("tavik");
  ASSERT_TRUE(t.iniciar({{"TAVIK_NUVEM", n.url()}, {"XDG_CONFIG_HOME", t.local + "/config"}})) << t.log();
  auto pedir = [&](const std::string& corpo, bool get = false) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    c.set_default_headers({{"X-Tavik", t.segredo()}});
    auto r = get ? c.Get("/copias/senha-nova/conferir") : c.Post("/copias/senha-nova/conferir", corpo, "application/json");
    return r ? std::make_pair(r->status, r->body) : std::make_pair(-1, std::string());
  };
  const std::string aceita = json{{"erro", ""}}.dump() + "\n";

  httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
  c.set_default_headers({{"X-Tavik", t.segredo()}});
  auto e = c.Post("/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"Bicicleta azul 7"})", "application/json");
  ASSERT_TRUE(e && e->status == 200) << (e ? e->body : "");
  std::string resumo = apoio::lerTudo(t.base() + "/Conta/senha-conta.resumo");
  EXPECT_TRUE(resumo.starts_with("dpapi:")) << resumo;
  EXPECT_EQ(resumo.find("Bicicleta"), std::string::npos);

  struct Caso {
    std::string corpo;
    int status;
    std::string resposta;
  } casos[] = {
      {R"({"senha":"Bicicleta azul 7"})", 200, json{{"erro", daConta}}.dump() + "\n"},
      {R"({"Senha":"bicicleta azul 7"})", 200, aceita},  // the comparison is exact
      {R"({"senha":"curta"})", 200, json{{"erro", curta}}.dump() + "\n"},
      {R"({"senha":12})", 400, "pedido inválido\n"},
      {"{", 400, "pedido inválido\n"},
  };
  for (auto& k : casos) EXPECT_EQ(pedir(k.corpo), std::make_pair(k.status, k.resposta)) << k.corpo;
  EXPECT_EQ(pedir("", true), std::make_pair(405, std::string("use POST\n")));

  // without the digest the rule cannot tell, and lets the password through
  std::filesystem::remove(t.base() + "/Conta/senha-conta.resumo");
  EXPECT_EQ(pedir(R"({"senha":"Bicicleta azul 7"})"), std::make_pair(200, aceita));
}
