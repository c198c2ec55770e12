// The shared vectors of tests/vetores/selados/: made once by this program's own code (run with
// TAVIK_GERAR_VETORES=1 to write them again) and read by these tests and by the phone's Vitest
// suite, so the program and the phone agree on the same bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>

#include "backup/membros.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/resumo.hpp"
#include "cloud/copia_nuvem_chaves.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/rotulos.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/cloud/apoio_comum.hpp"

namespace {
const std::string pasta = std::string(TAVIK_FONTES) + "/tests/vetores/selados/";

// Reads two digits at a time, so an odd last digit is dropped: "abc" gives the single byte 0xAB. A
// pair that does not start with a hex digit makes std::stoi throw, which fails the test.
std::string deHex(std::string_view h) {
  std::string r;
  for (size_t i = 0; i + 1 < h.size(); i += 2) r += char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return r;
}
std::string b64(std::string_view s) { return base64Codificar(s); }
std::string de64(const json& j) { return base64Decodificar(j.get<std::string>()).value(); }
json ler(const std::string& nome) { return json::parse(apoio::lerTudo(pasta + nome)); }
void gravar(const std::string& nome, const ojson& j) { std::ofstream(pasta + nome) << j.dump(1) << "\n"; }

// The seed fixes the key: the generators call this twice with one seed, once to derive the secrets
// and once to record the key, and both calls must give the same 32 bytes.
std::string chaveDe(unsigned semente) { return apoio::aleatorio(32, semente); }
// A view into s, not a copy: s has to outlive every use of the result.
std::string_view cifraDe(const cnSegredos& s) { return {reinterpret_cast<const char*>(s.cifra.data()), 32}; }

// A whole object sealed by hand with the program's cipher: lets a vector hold what cifrar never makes.
std::string selarCru(const cnSegredos& s, std::string_view claro, std::string_view rotuloAD, std::string nonce) {
  // The layout is magic, nonce in clear, then the sealed bytes. claro must already carry its
  // leading flag byte, since nothing is added here. All the calls with one key need different
  // nonces, because AES-GCM loses its protection when a nonce repeats.
  return std::string(rotulo::magica) + nonce + aesGCMSelar(cifraDe(s), nonce, rotuloAD, claro);
}

// Raw DEFLATE by zlib at level 9: another compressor than the program's, the same format.
std::string deflateCru(std::string_view texto) {
  z_stream z{};
  // Negative window bits ask for raw DEFLATE, with no zlib header or checksum around it.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the stream already set up. It gives room for the worst case, so a single
  // deflate call with Z_FINISH can reach the end of the stream.
  std::string r(deflateBound(&z, uLong(texto.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texto.data()));
  z.avail_in = uInt(texto.size());
  z.next_out = reinterpret_cast<Bytef*>(r.data());
  z.avail_out = uInt(r.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  r.resize(z.total_out);
  deflateEnd(&z);
  return r;
}

// Records what the derivation gives for two fixed keys. The block ids depend on the secrets, so
// the same contents are listed under each key.
ojson gerarSubchaves() {
  ojson casos = ojson::array();
  for (unsigned semente : {1u, 2u}) {
    auto s = *cnDerivarSegredos(chaveDe(semente));
    ojson gear = ojson::array();
    // Written as decimal text because a JavaScript number is exact only up to 2^53; the phone's
    // suite can then compare every digit.
    for (auto g : s->gear) gear.push_back(std::to_string(g));
    ojson blocos = ojson::array();
    // Empty, one byte, and 1000 bytes from a seed of its own (11 or 12), so the content never
    // repeats the key's bytes.
    for (std::string c : {std::string(), std::string("a"), apoio::aleatorio(1000, semente + 10)})
      blocos.push_back({{"conteudo", b64(c)}, {"id", s->idBloco(c)}});
    casos.push_back({{"chave", hexMinusculo(chaveDe(semente))},
                     {"cifra", hexMinusculo(cifraDe(*s))},
                     {"nome", hexMinusculo(std::string_view(reinterpret_cast<const char*>(s->nome.data()), 32))},
                     {"prova", s->prova},
                     {"gear", gear},
                     {"blocos", blocos}});
  }
  return {{"casos", casos}};
}

// Builds one list of accepted and refused objects, all under one key. Objects from cifrar show the
// normal path; those from selarCru carry a valid seal around contents that cifrar would not write.
ojson gerarObjetos() {
  auto s = *cnDerivarSegredos(chaveDe(3));
  std::string json4k;
  // 200 entries of 27 to 29 bytes make 5690 bytes: repetitive enough to compress well, and past
  // the 4096 at which aceito records a hash instead of the content.
  for (int i = 0; i < 200; ++i) json4k += "{\"id\":\"p" + std::to_string(i) + "\",\"nome\":\"Maria\"},";
  ojson lista = ojson::array();
  // Contents over 4096 bytes are stored as size and SHA-256 only. Without this the 64 MiB case
  // would put some 90 MB of Base64 in the file.
  auto aceito = [&](std::string caso, std::string carga, std::string rotuloAD, std::string objeto) {
    ojson o{{"caso", caso}, {"rotulo", rotuloAD}, {"objeto", b64(objeto)}};
    if (carga.size() > 4096) {
      o["tamanho"] = carga.size();
      o["sha256"] = hexSHA256(carga);
    } else {
      o["carga"] = b64(carga);
    }
    lista.push_back(o);
  };
  auto recusado = [&](std::string caso, std::string rotuloAD, std::string objeto) {
    lista.push_back({{"caso", caso}, {"rotulo", rotuloAD}, {"objeto", b64(objeto)}, {"recusado", true}});
  };
  // Fixed nonces for the hand-made objects, one number per object. A new case under this key needs
  // a number not used yet.
  auto n = [](unsigned i) { return apoio::aleatorio(12, 100 + i); };
  aceito("vazio", "", "bloco:x", *s->cifrar("", "bloco:x"));
  aceito("curto cru", "ola", rotulo::lote("PC1", "L1"), *s->cifrar("ola", rotulo::lote("PC1", "L1")));
  aceito("JSON comprimido", json4k, rotulo::manifesto("v1"), *s->cifrar(json4k, rotulo::manifesto("v1")));
  std::string bin = apoio::aleatorio(5000, 4);
  aceito("binário cru", bin, rotulo::fotoParte("F1", 2), *s->cifrar(bin, rotulo::fotoParte("F1", 2)));
  // The first byte of the plain text is a flag, and 1 says that DEFLATE follows. The reader must
  // accept any valid stream, not just the one its own compressor would produce.
  aceito("comprimido com nível 9", json4k, "r", selarCru(*s, std::string(1, '\1') + deflateCru(json4k), "r", n(1)));
  // 64 MiB of zeros and one more byte: the program reads 64 MiB and leaves the rest
  std::string grande(cnLimiteInflar + 1, '\0');
  // DEFLATE shrinks by at most about 1000 to 1, so these zeros still take only some 65 KB in the
  // vector.
  std::string grandeSelado = selarCru(*s, std::string(1, '\1') + deflateCru(grande), "r", n(2));
  aceito("inflado além de 64 MiB para no limite", grande.substr(0, cnLimiteInflar), "r", grandeSelado);

  std::string bom = *s->cifrar("conteudo", "bloco:y");
  std::string mexido = bom;
  // The magic takes 4 bytes and the nonce 12, so byte 20 lies in the sealed part and the change
  // must be caught by the GCM tag.
  mexido[20] ^= 1;
  recusado("um bit mudado", "bloco:y", mexido);
  recusado("rótulo de outro objeto", "bloco:z", bom);
  recusado("mágica errada", "bloco:y", "TNB2" + bom.substr(4));
  // 32 bytes are just the 16 of magic and nonce plus the length of one tag, so the object still
  // has room for every fixed part.
  recusado("cortado", "bloco:y", bom.substr(0, 32));
  recusado("outra chave", "bloco:y", *(*cnDerivarSegredos(chaveDe(4)))->cifrar("conteudo", "bloco:y"));
  // From here on the key, label and tag are all right, so the refusal has to come from the checks
  // made after decryption.
  recusado("bandeira 2", "r", selarCru(*s, "\2conteudo", "r", n(3)));
  recusado("sem bandeira", "r", selarCru(*s, "", "r", n(4)));
  // In 0xFF the three lowest bits mark a last block of type 3, which DEFLATE reserves, so
  // inflating fails at the first byte.
  recusado("DEFLATE estragado", "r", selarCru(*s, "\1\xff\xff\xff", "r", n(5)));
  std::string d = deflateCru(json4k);
  // Half of the stream is valid as far as it goes but never reaches its end marker. It must be
  // refused, unlike the oversized case above, which stops at the limit and is accepted.
  recusado("DEFLATE cortado", "r", selarCru(*s, "\1" + d.substr(0, d.size() / 2), "r", n(6)));
  return {{"chave", hexMinusculo(chaveDe(3))}, {"objetos", lista}};
}

// Wraps one key in three ways: the full key file, a record with its own parameters and a record
// with a parameter out of bounds. The recovery code is new on every run, so it is saved with the
// file it opens.
ojson gerarChaves() {
  std::string chave = chaveDe(5);
  std::string senha = "Sorriso Largo 2024!", rec = *cnNovaRecuperacao();
  auto arquivo = *cnNovasChaves(chave, senha, rec);
  // the file's own parameters, within their bounds
  cnEmbrulho leve{"argon2id", 1, 8192, 1, b64(apoio::aleatorio(16, 6)), b64(apoio::aleatorio(12, 7)), ""};
  // The key field is filled last because the wrapping key is derived from the record's other
  // fields. The nonce is decoded back from the record so that the seal uses the very one a reader
  // will find there.
  leve.chave = b64(aesGCMSelar(*cnKEK(senha, leve), de64(json(leve.nonce)), rotulo::embrulho, chave));
  // one value out of bounds: the file was wrapped under the defaults and opens with them
  auto fora = *cnEmbrulhar(chave, senha);
  // Only the record changes; the key stays sealed under the defaults. A reader that used 21 would
  // derive another wrapping key and fail to open it.
  fora.t = 21;
  return {{"chave", hexMinusculo(chave)},
          {"prova", (*cnDerivarSegredos(chave))->prova},
          {"senha", senha},
          {"recuperacao", rec},
          {"arquivo", cnChavesJSON(arquivo)},
          {"leve", cnEmbrulhoJSON(leve)},
          {"foraDosLimites", cnEmbrulhoJSON(fora)}};
}

// Wrapping needs only the public half. The private key is recorded so that the readers can open
// the envelope.
ojson gerarEnvelope() {
  std::string chave = chaveDe(8), privada = chaveDe(9);
  std::string pub = *pubDaPrivada(privada);
  return {{"chave", hexMinusculo(chave)},
          {"privada", b64(privada)},
          {"pub", pub},
          {"codigo", codigoChave(pub)},
          {"envelope", *embrulharParaMembro(chave, pub)}};
}
}  // namespace

TEST(VetoresSelados, Gerar) {
  // Any value turns writing on, even an empty one, since only the variable's presence is tested.
  // This test is defined first, so in the default order the tests below read the files just
  // written.
  if (!std::getenv("TAVIK_GERAR_VETORES")) GTEST_SKIP() << "vetores já gravados";
  gravar("subchaves.json", gerarSubchaves());
  gravar("objetos.json", gerarObjetos());
  gravar("chaves.json", gerarChaves());
  gravar("envelope.json", gerarEnvelope());
}

TEST(VetoresSelados, SubchavesEIdsDeBloco) {
  const auto vetores = ler("subchaves.json");  // kept: the loop must not walk a destroyed temporary
  for (auto& c : vetores["casos"]) {
    auto s = *cnDerivarSegredos(deHex(c["chave"].get<std::string>()));
    EXPECT_EQ(hexMinusculo(cifraDe(*s)), c["cifra"]);
    EXPECT_EQ(hexMinusculo(std::string_view(reinterpret_cast<const char*>(s->nome.data()), 32)), c["nome"]);
    EXPECT_EQ(s->prova, c["prova"]);
    // Checked before the loop because indexing a const JSON array past its end is undefined
    // behaviour, not a failed comparison.
    ASSERT_EQ(c["gear"].size(), 256u);
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(std::to_string(s->gear[i]), c["gear"][i]) << i;
    for (auto& b : c["blocos"]) EXPECT_EQ(s->idBloco(de64(b["conteudo"])), b["id"]);
  }
}

// The order of the branches matters: a refused entry has neither hash nor content, so it must be
// recognised before either is read.
TEST(VetoresSelados, ObjetosAbremOuSaoRecusados) {
  auto v = ler("objetos.json");
  auto s = *cnDerivarSegredos(deHex(v["chave"].get<std::string>()));
  ASSERT_GE(v["objetos"].size(), 10u);
  for (auto& o : v["objetos"]) {
    SCOPED_TRACE(o["caso"].get<std::string>());
    auto r = s->decifrar(de64(o["objeto"]), o["rotulo"].get<std::string>());
    if (o.value("recusado", false)) {
      ASSERT_FALSE(r);
      // Every refusal gives the same message, whether the cause is the tag, the label, the flag or
      // the DEFLATE stream.
      EXPECT_EQ(r.error().msg, msgBlocoEstragado);
    } else if (o.contains("sha256")) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->size(), o["tamanho"].get<size_t>());
      EXPECT_EQ(hexSHA256(*r), o["sha256"]);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, de64(o["carga"]));
    }
  }
}

TEST(VetoresSelados, ArquivoDeChavesAbreComSenhaERecuperacao) {
  auto v = ler("chaves.json");
  std::string chave = deHex(v["chave"].get<std::string>()), senha = v["senha"], rec = v["recuperacao"];
  auto arquivo = *cnChavesDeJSON(v["arquivo"]);
  EXPECT_EQ((*cnDerivarSegredos(chave))->prova, v["prova"]);
  std::string recDigitada;  // lower case, blanks instead of hyphens
  // The cast keeps a negative char away from std::tolower, where it would be undefined behaviour.
  for (char c : rec) recDigitada += c == '-' ? ' ' : char(std::tolower((unsigned char)c));
  for (const std::string& t : {senha, rec, recDigitada}) {
    auto k = arquivo.abrir(t);
    ASSERT_TRUE(k) << t;
    EXPECT_EQ(*k, chave);
  }
  auto errada = arquivo.abrir(senha + "x");
  ASSERT_FALSE(errada);
  EXPECT_EQ(errada.error().msg, "chave errada");
  // These are single records, not a whole key file, so they go straight to cnDesembrulhar with the
  // password.
  for (const char* nome : {"leve", "foraDosLimites"}) {
    auto k = cnDesembrulhar(senha, *cnEmbrulhoDeJSON(v[nome]));
    ASSERT_TRUE(k) << nome;
    EXPECT_EQ(*k, chave);
  }
}

TEST(VetoresSelados, EnvelopeDoTitularAbre) {
  auto v = ler("envelope.json");
  std::string privada = de64(v["privada"]);
  EXPECT_EQ(*pubDaPrivada(privada), v["pub"]);
  EXPECT_EQ(codigoChave(v["pub"].get<std::string>()), v["codigo"]);
  auto k = abrirDoTitular(v["envelope"].get<std::string>(), privada);
  ASSERT_TRUE(k) << k.error().msg;
  EXPECT_EQ(hexMinusculo(*k), v["chave"]);
  // This key has the right length and form but is not the holder's, so the refusal comes from the
  // opening itself.
  auto outra = abrirDoTitular(v["envelope"].get<std::string>(), chaveDe(10));
  EXPECT_FALSE(outra);
}
