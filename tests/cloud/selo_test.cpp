// Sealed objects and sub-keys, checked against an independent implementation in Python.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/rotulos.hpp"
#include "base/json.hpp"
#include "base/resumo.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/cloud/apoio_comum.hpp"
#include "tests/cloud/selo_independente.hpp"

namespace {
using apoio::aleatorio;
using apoio::valor;

// Checks the sealed objects and derived keys of cnSegredos against the Python program in both
// directions: what one side seals, the other must open to the same bytes, so a mistake shared by
// cifrar and decifrar cannot hide. The Selo fixture gives the tests a key, its derived secrets and
// a temporary folder through which payloads and objects are exchanged as files. The remaining
// tests pin down the label strings, the refusals and their common message, the match between a
// block and its id, and the limit on inflated data.
void gravar(const std::string& caminho, std::string_view bytes) {
  std::ofstream(caminho, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Members are initialised in the order they are declared: s is derived from chave, so chave must
// stay above it.
struct Selo : ::testing::Test {
  std::string pasta = apoio::pastaTemporaria("selo");
  std::string chave = aleatorio(32, 7);
  std::shared_ptr<const cnSegredos> s = *cnDerivarSegredos(chave);

  ~Selo() override { std::filesystem::remove_all(pasta); }

  // The flag byte inside an object, read with the cipher key directly.
  int bandeira(const std::string& obj, std::string_view rotuloAD) {
    // An object is 4 bytes of magic, 12 of nonce, then the ciphertext with its 16-byte tag. The
    // plaintext starts with the flag: 0 for a raw payload, 1 for a compressed one. Opening it by
    // hand shows which way cifrar went, which decifrar hides. The result is -1 when the tag does
    // not match or the plaintext is empty.
    std::string_view k(reinterpret_cast<const char*>(s->cifra.data()), 32);
    auto t = aesGCMAbrir(k, std::string_view(obj).substr(4, 12), rotuloAD,
                         std::string_view(obj).substr(16));
    return t && !t->empty() ? (unsigned char)(*t)[0] : -1;
  }
  // Python opens a tavik object: its payload, or nothing when it refused.
  std::optional<std::string> pyAbrir(const std::string& obj, const std::string& rotuloAD) {
    gravar(pasta + "/obj", obj);
    auto r = apoio::seloIndependente(
        {"abrir", hexMinusculo(chave), rotuloAD, pasta + "/obj", pasta + "/saida"});
    // A non-zero exit counts as a refusal. The output file is read after a success alone, so one
    // left by an earlier call is not taken for the answer.
    if (r.status != 0) return std::nullopt;
    return apoio::lerTudo(pasta + "/saida");
  }
  std::string pySelar(std::string_view carga, const std::string& rotuloAD, int flag) {
    gravar(pasta + "/carga", carga);
    auto r = apoio::seloIndependente(
        {"selar", hexMinusculo(chave), rotuloAD, std::to_string(flag), pasta + "/carga", pasta + "/obj"});
    EXPECT_EQ(r.status, 0);
    return apoio::lerTudo(pasta + "/obj");
  }
};
}  // namespace

// Labels such as rotulo::bloco are bound into the sealed object, so a changed byte would make
// earlier objects fail to open. Lengths count bytes: the last phrase has 35 characters but 36
// bytes, since ó takes two.
TEST(Rotulos, BytesExatos) {
  struct Caso {
    std::string_view valor, esperado;
    size_t tamanho;
  } casos[] = {
      {rotulo::magica, "TNB1", 4},
      {rotulo::salHKDF, "tavik-nuvem-v1", 14},
      {rotulo::cifra, "cifra", 5},
      {rotulo::nome, "nome", 4},
      {rotulo::gear, "corte", 5},
      {rotulo::prova, "prova", 5},
      {rotulo::embrulho, "tavik-chave-dados-v1", 20},
      {rotulo::prefixoBloco, "bloco:", 6},
      {rotulo::prefixoManifesto, "manifesto:", 10},
      {rotulo::prefixoLote, "sinc-lote:", 10},
      {rotulo::prefixoFoto, "sinc-foto:", 10},
      {rotulo::formatoChaves, "tavik-nuvem-chaves", 18},
      {rotulo::codigoChave, "tavik-codigo-chave-1", 20},
      {rotulo::membroKEK, "tavik-chave-membro-kek", 22},
      {rotulo::membroEmbrulho, "tavik-embrulho-v1", 17},
      {rotulo::avisoChave, "tavik-aviso", 11},
      {rotulo::avisoExtra, "tavik-aviso-v1", 14},
      {rotulo::pinSal, "tavik-pin-sal-v2", 16},
      {rotulo::pinKEK, "tavik-pin-kek-v2", 16},
      {rotulo::pinEmbrulho, "tavik-pin-v2", 12},
      {rotulo::pinEmbrulhoV1, "tavik-pin-v1", 12},
      {rotulo::bioKEK, "tavik-bio-kek-v1", 16},
      {rotulo::celularEntrada, "tavik-celular-k2|", 17},
      {rotulo::agSelo, "tavik-agenda-selo-v1", 20},
      {rotulo::agBilhete, "tavik-agenda-bilhete-v1", 23},
      {rotulo::agEnvio, "tavik-agenda-envio-v1", 21},
      {rotulo::relColega, "tavik-contrarref-v", 18},
      {rotulo::acolPedido, "tavik-acol-pedido-v1", 20},
      {rotulo::acolItem, "tavik-acol-item-v1", 18},
      {rotulo::acolConvite, "tavik-acol-convite-v1", 21},
      {rotulo::fraseApagarTudo, "apagar a c\xc3\xb3pia na nuvem desta conta", 36},
  };
  std::set<std::string_view> vistos;
  for (auto& c : casos) {
    EXPECT_EQ(c.valor, c.esperado);
    EXPECT_EQ(c.valor.size(), c.tamanho) << c.esperado;
    EXPECT_TRUE(vistos.insert(c.valor).second) << "repeated: " << c.valor;
  }
  EXPECT_EQ(rotulo::bloco("ab12"), "bloco:ab12");
  EXPECT_EQ(rotulo::manifesto("v9"), "manifesto:v9");
  EXPECT_EQ(rotulo::lote("PC1", "L7"), "sinc-lote:PC1:L7");
  EXPECT_EQ(rotulo::fotoParte("F2", 12), "sinc-foto:F2:12");
}

TEST_F(Selo, SubchavesIguaisAsDaOutraImplementacao) {
  auto r = apoio::seloIndependente({"derivar", hexMinusculo(chave)});
  ASSERT_EQ(r.status, 0);
  auto j = json::parse(r.texto);
  EXPECT_EQ(hexMinusculo({reinterpret_cast<const char*>(s->cifra.data()), 32}), j["cifra"]);
  EXPECT_EQ(hexMinusculo({reinterpret_cast<const char*>(s->nome.data()), 32}), j["nome"]);
  EXPECT_EQ(s->prova, j["prova"]);
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(std::to_string(s->gear[i]), j["gear"][i]) << i;
  // dados is chave itself, unchanged, while cifra and nome are derived from it.
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(s->dados.data()), 32), chave);

  std::string texto = aleatorio(5000, 3);
  gravar(pasta + "/b", texto);
  auto id = apoio::seloIndependente({"idbloco", hexMinusculo(chave), pasta + "/b"});
  EXPECT_EQ(s->idBloco(texto) + "\n", id.texto);

  // The key must have exactly 32 bytes: the empty key and the two lengths next to the valid one
  // fail with the same message.
  for (size_t n : {0, 31, 33}) {
    auto e = cnDerivarSegredos(std::string(n, 'k'));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().msg, "chave de dados inválida");
  }
}

TEST_F(Selo, TavikSelaEOutraImplementacaoAbre) {
  struct Caso {
    const char* nome;
    std::string carga;
    int bandeira;
  } casos[] = {
      {"vazio", "", 0},
      {"256 bytes repetidos ficam crus", std::string(256, 'a'), 0},
      {"257 bytes repetidos comprimidos", std::string(257, 'a'), 1},
      {"1000 aleatórios ficam crus", aleatorio(1000, 9), 0},
      {"texto JSON",
       [] {
         std::string t;
         for (int i = 0; i < 4000; ++i)
           t += "{\"id\":\"p" + std::to_string(i) + "\",\"nome\":\"Maria\"},";
         return t;
       }(),
       1},
      // a large payload is judged by three samples (start, middle, end) before it is compressed
      {"1 MiB aleatório fica cru", aleatorio(1 << 20, 10), 0},
      {"1 MiB comprimível só fora das amostras fica cru",
       [] {
         std::string t(1 << 20, 'j');
         // Random data covers 16 KiB at offsets 0, 516096 and 1032192, the places that are
         // sampled. The other 999424 bytes are one repeated letter, yet the object stays raw: the
         // samples decide, not the whole payload.
         auto amostra = aleatorio(16 << 10, 11);
         t.replace(0, amostra.size(), amostra);
         t.replace(((1 << 20) - amostra.size()) / 2, amostra.size(), amostra);
         t.replace((1 << 20) - amostra.size(), amostra.size(), amostra);
         return t;
       }(),
       0},
      {"1 MiB aleatório com o meio comprimível",
       [] {
         std::string t = aleatorio(1 << 20, 12);
         // The repeated run goes from byte 307200 to 716800 and covers the middle sample, while
         // the first and last stay random. One sample that compresses is enough for the payload to
         // be compressed.
         t.replace(300 << 10, 400 << 10, std::string(400 << 10, 'k'));
         return t;
       }(),
       1},
  };
  for (auto& c : casos) {
    auto obj = s->cifrar(c.carga, rotulo::bloco("x"));
    ASSERT_TRUE(obj) << c.nome;
    EXPECT_EQ(obj->substr(0, 4), "TNB1");
    EXPECT_EQ(bandeira(*obj, rotulo::bloco("x")), c.bandeira) << c.nome;
    if (c.bandeira == 0) {
      // A raw object adds 4 (magic) + 12 (nonce) + 1 (flag) + 16 (tag) = 33 bytes, so 1000 bytes
      // become 1033. A compressed size depends on the data and is not checked.
      EXPECT_EQ(obj->size(), 33 + c.carga.size()) << c.nome;
    }
    EXPECT_EQ(pyAbrir(*obj, rotulo::bloco("x")), c.carga) << c.nome;
    EXPECT_EQ(valor(s->decifrar(*obj, rotulo::bloco("x"))), c.carga) << c.nome;
  }
  // a fresh nonce every time
  EXPECT_NE(valor(s->cifrar("igual", "r")), valor(s->cifrar("igual", "r")));
}

TEST_F(Selo, OutraImplementacaoSelaETavikAbre) {
  std::string texto;
  for (int i = 0; i < 3000; ++i) texto += "{\"agenda\":" + std::to_string(i * 7) + "},";
  // Python takes the flag as an argument, so decifrar must also read what cifrar would not write:
  // an empty payload as a compressed stream, or long repetitive text left raw.
  for (int flag : {0, 1}) {
    for (const std::string& carga : {std::string(), texto, aleatorio(700, 4)}) {
      std::string id = s->idBloco(carga);
      auto obj = pySelar(carga, rotulo::bloco(id), flag);
      EXPECT_EQ(valor(s->decifrar(obj, rotulo::bloco(id))), carga) << flag;
      EXPECT_EQ(valor(s->abrirBloco(id, obj)), carga) << flag;
    }
  }
}

TEST_F(Selo, RecusasDizemSoBlocoEstragado) {
  std::string carga = aleatorio(2000, 5);
  std::string id = s->idBloco(carga);
  std::string bom = *s->cifrar(carga, rotulo::bloco(id));
  // Flips the lowest bit of one byte in a copy. Position 0 is in the magic, 7 in the nonce (bytes
  // 4 to 15), 20 in the ciphertext and the last byte in the tag.
  auto mudar = [&](size_t pos) {
    std::string o = bom;
    o[pos] ^= 1;
    return o;
  };
  std::string outraChave = aleatorio(32, 99);
  auto outros = *cnDerivarSegredos(outraChave);
  // flag 1 followed by bytes that are no DEFLATE stream, under the right key and label
  std::string_view k(reinterpret_cast<const char*>(s->cifra.data()), 32);
  std::string nonce(12, 'n');
  // Sealed by hand because cifrar chooses the flag and makes the stream itself. The tag matches
  // here, so the refusal has to come from inflating.
  std::string deflateInvalido =
      "TNB1" + nonce + aesGCMSelar(k, nonce, "r", std::string("\x01\x07\xff\xff\xff", 5));
  struct Caso {
    const char* nome;
    std::string obj, rotulo;
    const cnSegredos* com;
  } casos[] = {
      {"mágica", mudar(0), rotulo::bloco(id), s.get()},
      {"nonce", mudar(7), rotulo::bloco(id), s.get()},
      {"cifrado", mudar(20), rotulo::bloco(id), s.get()},
      {"etiqueta", mudar(bom.size() - 1), rotulo::bloco(id), s.get()},
      {"cortado", bom.substr(0, bom.size() - 1), rotulo::bloco(id), s.get()},
      {"curto demais", bom.substr(0, 32), rotulo::bloco(id), s.get()},
      {"outro rótulo", bom, rotulo::bloco(id + "0"), s.get()},
      {"rótulo de manifesto", bom, rotulo::manifesto(id), s.get()},
      {"outra chave", bom, rotulo::bloco(id), outros.get()},
      {"bandeira 2", pySelar(carga, "r", 2), "r", s.get()},
      {"DEFLATE inválido", deflateInvalido, "r", s.get()},
  };
  for (auto& c : casos) {
    auto r = c.com->decifrar(c.obj, c.rotulo);
    ASSERT_FALSE(r) << c.nome;
    EXPECT_EQ(r.error().msg, "bloco estragado ou adulterado") << c.nome;
    // pyAbrir uses this fixture's key, so in the other-key case Python would rightly open the
    // intact object. The cases with a different label are left out too.
    if (c.com == s.get() && c.rotulo == rotulo::bloco(id)) {
      EXPECT_FALSE(pyAbrir(c.obj, c.rotulo)) << "the other implementation accepted: " << c.nome;
    }
  }
}

TEST_F(Selo, BlocoConfereOId) {
  std::string a = aleatorio(3000, 1), b = aleatorio(3000, 2);
  std::string idA = s->idBloco(a), idB = s->idBloco(b);
  ASSERT_EQ(idA.size(), 64u);
  EXPECT_EQ(idA.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(valor(s->abrirBloco(idA, *s->cifrar(a, rotulo::bloco(idA)))), a);
  // content B sealed under A's label passes the cipher but not the id check
  auto trocado = s->abrirBloco(idA, *s->cifrar(b, rotulo::bloco(idA)));
  ASSERT_FALSE(trocado);
  EXPECT_EQ(trocado.error().msg, "bloco estragado ou adulterado");
  // same content, same id within the account; another account gets another id
  auto outros = *cnDerivarSegredos(aleatorio(32, 8));
  EXPECT_EQ(s->idBloco(a), idA);
  EXPECT_NE(outros->idBloco(a), idA);
}

TEST_F(Selo, InflarParaEm64MiB) {
  // 64 MiB plus 4096 is 67112960 bytes. One repeated letter makes cifrar compress the payload,
  // which this test needs because the limit acts while inflating.
  std::string enorme((64u << 20) + 4096, 'z');
  std::string id = s->idBloco(enorme);
  auto obj = s->cifrar(enorme, rotulo::bloco(id));
  ASSERT_TRUE(obj);
  ASSERT_EQ(bandeira(*obj, rotulo::bloco(id)), 1);
  auto aberto = s->decifrar(*obj, rotulo::bloco(id));
  ASSERT_TRUE(aberto);
  // decifrar stops at cnLimiteInflar and returns the beginning as a success, so its caller gets no
  // sign of the cut.
  EXPECT_EQ(aberto->size(), cnLimiteInflar);
  EXPECT_EQ(*aberto, enorme.substr(0, cnLimiteInflar));
  auto bloco = s->abrirBloco(id, *obj);
  // abrirBloco refuses because the id of the shortened bytes differs from the id of the full
  // content.
  ASSERT_FALSE(bloco);
  EXPECT_EQ(bloco.error().msg, "bloco estragado ou adulterado");
}
