// tavik-nuvem's hook of a clinic's own number: registered with the computer's public key and the
// app secret (sealed under the service's key, opened here by python's cryptography package),
// the same path on every repeat, and Meta's verification handshake on that path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/cloud/apoio_comum.hpp"

using nlohmann::json;

namespace {
// The folder is searched for this exact text later, so it has to be something that wouldn't occur
// there by chance.
const std::string segredoApp = "segredo-do-app-meta-0f9e";
// 44 base64 characters with one padding sign give 32 bytes, the size of an X25519 public key.
const std::string chavePublica = "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=";

// The tests talk HTTP to a running service, under an account created beforehand and a token from a
// real login.
struct GanchoServico : testing::Test {
  apoio::Nuvem n;
  apoio::Variaveis ambiente;
  std::string token;
  void SetUp() override {
    ASSERT_FALSE(n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana").empty());
    ASSERT_TRUE(n.iniciar());
    // The login call takes no address, so the variable has to point to the test's service before
    // it.
    ambiente.definir("TAVIK_NUVEM", n.url());
    auto t = apoio::entrarNoServico("ana@exemplo.com", "senha-da-ana");
    ASSERT_TRUE(t) << t.error().msg;
    token = *t;
  }
  // Only PUT and DELETE carry the token. Anything else becomes a GET without the Authorization
  // header, which is how Meta's verification arrives.
  httplib::Result pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = "") {
    httplib::Headers h = {{"Authorization", "Bearer " + token}};
    auto c = n.cliente();
    if (metodo == "PUT") return c.Put(caminho, h, corpo, "application/json");
    if (metodo == "DELETE") return c.Delete(caminho, h);
    return c.Get(caminho);
  }
  json registrar(const std::string& chave = chavePublica, int status = 200) {
    auto r = pedir("PUT", "/api/whatsapp/gancho", json{{"segredo", segredoApp}, {"chave", chave}}.dump());
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, status) << r->body;
    return json::parse(r->body, nullptr, false);
  }
  // Gives -1 when there was no response at all, so a lost connection can't be taken for a refusal
  // by status.
  int verificar(const std::string& caminho, const std::string& modo, const std::string& v, std::string* corpo = nullptr) {
    auto r = pedir("GET", caminho + "?hub.mode=" + modo + "&hub.verify_token=" + v + "&hub.challenge=1158201444");
    if (corpo && r) *corpo = r->body;
    return r ? r->status : -1;
  }
};
}  // namespace

TEST_F(GanchoServico, RegistroVerificacaoESegredoSelado) {
  // None of these gives 32 bytes: the third has 43 characters, which isn't whole base64, and the
  // fourth decodes to 34.
  for (const std::string ruim : {"", "curta", "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJg==",
                                 "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEg=="})
    registrar(ruim, 400);

  json g = registrar();
  std::string caminho = g["caminho"], v = g["verificar"];
  ASSERT_TRUE(caminho.starts_with("/api/whatsapp/meta/")) << g;
  EXPECT_GT(caminho.size(), std::string("/api/whatsapp/meta/").size() + 20);
  std::string corpo;
  EXPECT_EQ(verificar(caminho, "subscribe", v, &corpo), 200);
  EXPECT_EQ(corpo, "1158201444");
  // A wrong token, a wrong mode and an unknown path get the same 403, so the answer doesn't tell
  // whether a path exists.
  EXPECT_EQ(verificar(caminho, "subscribe", "outro"), 403);
  EXPECT_EQ(verificar(caminho, "unsubscribe", v), 403);
  EXPECT_EQ(verificar("/api/whatsapp/meta/nao-existe", "subscribe", v), 403);

  // a repeat keeps the path and gives a new verify token; the old one no longer passes
  json de_novo = registrar();
  EXPECT_EQ(de_novo["caminho"], caminho);
  EXPECT_NE(de_novo["verificar"], v);
  EXPECT_EQ(verificar(caminho, "subscribe", v), 403);
  EXPECT_EQ(verificar(caminho, "subscribe", de_novo["verificar"]), 200);

  // the secret is nowhere in the clear; the service's key opens it
  EXPECT_EQ(apoio::rodar({"grep", "-r", "-F", "-l", segredoApp, n.pasta}).status, 1) << "in the clear somewhere";
  struct stat st{};
  ASSERT_EQ(::stat((n.dados() + "/segredos.chave").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // sqlite3 prints the two columns joined by a bar. The script splits on it into exactly two
  // parts, so a second row left by the repeated registration would make it fail.
  auto linha = apoio::rodar({"sqlite3", n.dados() + "/nuvem.db", "SELECT segredo, chave FROM whatsapp_ganchos"});
  ASSERT_EQ(linha.status, 0);
  // The sealed text is "v1:" and then base64 of a 12-byte nonce followed by the ciphertext with
  // its tag. Decryption raises if the key, the data or the associated text differ, which shows up
  // as a non-zero status.
  auto aberto = apoio::rodar({apoio::python3(), "-c", R"(
import base64, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
selado, chave = sys.argv[1].strip().split('|')
assert selado.startswith('v1:')
b = base64.b64decode(selado[3:])
k = open(sys.argv[2], 'rb').read()
print(AESGCM(k).decrypt(b[:12], b[12:], b'tavik-nuvem-segredo-v1').decode() + '|' + chave)
)",
                                  linha.texto, n.dados() + "/segredos.chave"});
  ASSERT_EQ(aberto.status, 0);
  EXPECT_EQ(aberto.texto, segredoApp + "|" + chavePublica + "\n");

  // the hook removed, its path verifies nothing
  auto d = pedir("DELETE", "/api/whatsapp/gancho");
  ASSERT_TRUE(d && d->status == 200);
  // The same token passed just before the removal, so it is the missing hook that refuses it.
  EXPECT_EQ(verificar(caminho, "subscribe", de_novo["verificar"]), 403);
  json outro = registrar();
  EXPECT_NE(outro["caminho"], caminho) << "a new hook after the removal";
}
