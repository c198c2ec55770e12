// The number's setup at Meta: the business account found through the token's scopes, against the
// Meta stand-in over TLS, and this computer's key for the relay's notices, checked by openssl.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/data/apoio_dados.hpp"
#include "tests/whatsapp/apoio_meta.hpp"
#include "whatsapp/whatsapp_graph.hpp"

using nlohmann::json;

namespace {
const std::string tokenMeta = "EAAGtoken-do-numero";

struct Graph : testing::Test {
  static inline apoio::Meta* meta = nullptr;
  static void SetUpTestSuite() {
    meta = new apoio::Meta;
    ASSERT_TRUE(meta->iniciar(tokenMeta, {"--app", "555", "--segredo", "s3gredo-do-app", "--waba", "777", "--numero",
                                          "1234567"}));
  }
  static void TearDownTestSuite() {
    delete meta;
    meta = nullptr;
  }

  apoio::Variaveis ambiente;
  waConfig c;
  void SetUp() override {
    ASSERT_TRUE(meta);
    // Answers that an earlier test prepared and didn't use would otherwise be served to this one.
    meta->semFalhas();
    std::string pasta = apoio::pastaTemporaria("graph");
    ambiente.definir("XDG_CONFIG_HOME", pasta + "/config");
    ambiente.definir("TAVIK_GRAPH_URL", meta->url() + "/v23.0");
    ambiente.definir("TAVIK_CA_EXTRA", meta->ca());
    c.PhoneID = "1234567";
    c.Token = tokenMeta;
    c.AppID = "555";
    // Sealing depends on the configuration folder, as the last test shows, so this has to come
    // after XDG_CONFIG_HOME is set.
    c.SegredoCif = *guardarSegredo("s3gredo-do-app");
    c.Versao = "v23.0";
  }
  // The stand-in answers the path with this body, once.
  void responder(const std::string& caminho, const json& corpo, int status = 200) {
    // The path gets the version prefix that the base address carries, so callers name only what
    // follows it.
    ASSERT_TRUE(meta->falhar({{"caminho", "/v23.0" + caminho}, {"status", status}, {"corpo", corpo.dump()}, {"vezes", 1}}));
  }
  // The defaults describe a valid token of the configured app, so a case spells out only what it
  // spoils.
  static json inspecao(json escopos, const std::string& app = "555", bool valido = true) {
    return {{"data", {{"is_valid", valido}, {"app_id", app}, {"granular_scopes", escopos}}}};
  }
  static json escopo(const std::string& nome, std::vector<std::string> alvos) {
    return {{"scope", nome}, {"target_ids", alvos}};
  }
  // Starting from an array makes an empty list come out as [] and not as null.
  static json numeros(std::vector<std::string> ids) {
    json d = json::array();
    for (auto& i : ids) d.push_back({{"id", i}});
    return {{"data", d}};
  }
};
}  // namespace

TEST_F(Graph, ContaDoNumeroComAsChecagensDaMeta) {
  // the stand-in's own answer: the app access token in the query, no Bearer header
  auto r = waAcharWABA(c);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(*r, "777");
  json inspecionar = meta->pedidos("/v23.0/debug_token");
  ASSERT_EQ(inspecionar.size(), 1u);
  EXPECT_FALSE(inspecionar[0]["cabecalhos"].contains("Authorization"));
  // %7C is the bar that joins the app's id and its secret into the access token. The parameters
  // come in the order of their names, which waFormulario guarantees.
  EXPECT_EQ(inspecionar[0]["consulta"], "access_token=555%7Cs3gredo-do-app&input_token=EAAGtoken-do-numero");

  const std::string gestao = "whatsapp_business_management", mensagens = "whatsapp_business_messaging";
  // An empty erro means the search must succeed with esperado. Among several accounts, the one
  // whose list has the number wins, and a refused list is passed over. A lone account is accepted
  // even if its list lacks the number, like 333, but two accounts without it are an error.
  struct Caso {
    const char* nome;
    json inspecao;
    std::map<std::string, json> listas;  // account → its phone_numbers answer (absent: a refusal)
    std::string esperado, erro;
  } casos[] = {
      {"só a segunda conta lista o número", inspecao({escopo(gestao, {"111"}), escopo(mensagens, {"222"})}),
       {{"111", numeros({"999"})}, {"222", numeros({"998", "1234567"})}}, "222", ""},
      {"a primeira lista falha", inspecao({escopo(gestao, {"111", "222"})}), {{"222", numeros({"1234567"})}}, "222", ""},
      {"uma conta só, sem o número", inspecao({escopo(gestao, {"333"})}), {{"333", numeros({"1"})}}, "333", ""},
      {"a mesma conta em dois escopos", inspecao({escopo(gestao, {"444"}), escopo(mensagens, {"444"})}),
       {{"444", numeros({})}}, "444", ""},
      {"sem app_id na inspeção", inspecao({escopo(mensagens, {"555"})}, ""), {{"555", numeros({"1234567"})}}, "555", ""},
      {"duas contas sem o número", inspecao({escopo(gestao, {"111"}), escopo(mensagens, {"222"})}),
       {{"111", numeros({})}, {"222", numeros({})}}, "", "Não achei a conta do WhatsApp Business deste número."},
      {"token de outro aplicativo", inspecao({escopo(gestao, {"111"})}, "888"), {}, "",
       "O token é de outro aplicativo (888), não do 555. Confira a Identificação do aplicativo."},
      {"token inválido", inspecao({escopo(gestao, {"111"})}, "555", false), {}, "",
       "A Meta diz que o token não vale mais. Gere um token permanente de novo."},
      {"sem escopos do WhatsApp", inspecao({escopo("business_management", {"111"})}), {}, "",
       "O token não tem a permissão whatsapp_business_management. Gere de novo marcando as duas permissões do "
       "WhatsApp."},
  };
  for (const auto& k : casos) {
    // A case that stops at the token check leaves its account answers unused, and they would reach
    // the next case, where 111 comes up again.
    meta->semFalhas();
    responder("/debug_token", k.inspecao);
    // A set, because an account may appear under two scopes, like 444, and should get a single
    // prepared answer.
    std::set<std::string> contas;
    for (const auto& e : k.inspecao["data"]["granular_scopes"])
      for (const auto& id : e["target_ids"]) contas.insert(id.get<std::string>());
    std::map<std::string, size_t> antes;
    for (const auto& id : contas) {
      // The same account appears in several cases, so the check at the end looks at how much the
      // count grew and not at its total.
      antes[id] = meta->pedidos("/v23.0/" + id + "/phone_numbers").size();
      auto l = k.listas.find(id);
      if (l != k.listas.end())
        responder("/" + id + "/phone_numbers", l->second);
      else
        responder("/" + id + "/phone_numbers", {{"error", {{"message", "Unsupported get request"}, {"code", 100}}}}, 400);
    }
    auto a = waAcharWABA(c);
    if (k.erro.empty()) {
      ASSERT_TRUE(a) << k.nome << ": " << a.error().msg;
      EXPECT_EQ(*a, k.esperado) << k.nome;
    } else {
      ASSERT_FALSE(a) << k.nome;
      EXPECT_EQ(a.error().msg, k.erro) << k.nome;
    }
    // each account asked once at most, and only while no earlier one named the number
    for (const auto& id : contas) EXPECT_LE(meta->pedidos("/v23.0/" + id + "/phone_numbers").size() - antes[id], 1u) << k.nome;
  }
}

TEST_F(Graph, FalhaDeTransporteNaoMostraOEndereco) {
  // Nothing is expected to listen on this port, so the request fails at the connection, before any
  // HTTP answer.
  ambiente.definir("TAVIK_GRAPH_URL", "https://127.0.0.1:9/v23.0");
  auto r = waAcharWABA(c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().msg.starts_with("Sem conexão com o WhatsApp (internet?): ")) << r.error().msg;
  // The address of this request carries the app's secret and the number's token in its query, so a
  // transport error that quoted it would show both to the user.
  for (const char* vazado : {"s3gredo", "EAAG", "debug_token", "127.0.0.1"})
    EXPECT_EQ(r.error().msg.find(vazado), std::string::npos) << vazado << ": " << r.error().msg;
}

TEST_F(Graph, FormularioComChavesEmOrdem) {
  // The signs that have a meaning in a form are escaped inside a value: + becomes %2B, = becomes
  // %3D and & becomes %26. A space turns into +, and é into its two UTF-8 bytes.
  EXPECT_EQ(waFormulario({{"b", "x y"}, {"a", "1+1=2&3"}, {"c", "é"}}), "a=1%2B1%3D2%263&b=x+y&c=%C3%A9");
}

TEST_F(Graph, ChaveDoComputador) {
  // With no stored key, waChave makes one, returns its 32 raw bytes and leaves the sealed form in
  // the configuration it was given.
  waConfig k;
  auto privada = waChave(k);
  ASSERT_TRUE(privada) << privada.error().msg;
  ASSERT_EQ(privada->size(), 32u);
  ASSERT_FALSE(k.ChaveCif.empty());
  // What is sealed is the base64 of the key and not the raw bytes. A failure at either step turns
  // into an empty text, which can't match.
  EXPECT_EQ(base64Decodificar(abrirSegredo(k.ChaveCif).value_or("")).value_or(""), *privada);
  // openssl derives the same public key from the private key written as PKCS #8
  std::string pasta = apoio::pastaTemporaria("x25519");
  // The length 16 is given explicitly because the prefix contains a zero byte, where a plain C
  // string would end.
  std::string der = std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x6e\x04\x22\x04\x20", 16) + *privada;
  apoio::escreverArquivo(pasta + "/privada.der", der);
  auto s = apoio::rodar({"openssl", "pkey", "-inform", "DER", "-in", pasta + "/privada.der", "-pubout", "-outform",
                         "DER", "-out", pasta + "/publica.der"});
  ASSERT_EQ(s.status, 0);
  std::string pub = apoio::lerTudo(pasta + "/publica.der");
  // The 44 bytes are a 12-byte header and the 32 of the key, which is why the comparison skips the
  // first 12.
  ASSERT_EQ(pub.size(), 44u);
  EXPECT_EQ(waChavePublica(*privada).value_or(""), base64Codificar(pub.substr(12)));

  // the stored key is reused while it opens
  std::string selada = k.ChaveCif;
  EXPECT_EQ(waChave(k).value_or(""), *privada);
  EXPECT_EQ(k.ChaveCif, selada);
  // another user's key, or a damaged text, gives way to a new key
  for (std::string ruim : {std::string("dpapi:AAAA"), *guardarSegredo("curta"), std::string("lixo")}) {
    // The three texts fail at different points: a prefix of another system's sealing, a text that
    // opens but isn't a key, and one that was never sealed.
    waConfig d;
    d.ChaveCif = ruim;
    auto nova = waChave(d);
    ASSERT_TRUE(nova);
    EXPECT_NE(*nova, *privada);
    // The new key replaces the unusable text in the configuration, so the next call can reuse it.
    EXPECT_NE(d.ChaveCif, ruim);
  }
  // Another configuration folder plays the part of another user: the text sealed under the first
  // one no longer opens.
  ambiente.definir("XDG_CONFIG_HOME", pasta + "/outro-usuario");
  waConfig outro = k;
  auto trocada = waChave(outro);
  ASSERT_TRUE(trocada);
  EXPECT_NE(*trocada, *privada);
  EXPECT_NE(outro.ChaveCif, selada);
}
