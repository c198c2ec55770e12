// The referral cards' rules that need no service: texts, the patient's short name, the label
// bytes, images kept from a referral, opt-ins and the clinic's decisions on them.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/relogio.hpp"
#include "cloud/rotulos.hpp"
#include "data/pasta_conta.hpp"
#include "links/enc_convite.hpp"
#include "links/encaminhar.hpp"
#include "links/encaminhar_rotas.hpp"
#include "links/encaminhar_verificar.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/cloud/apoio_comum.hpp"

namespace {
// Lengths are given explicitly for the signatures. The bodies after them are plain text, not
// decodable images, so the tests that use them rest on the leading bytes alone.
const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + "JFIF-corpo-1";
const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "corpo-png";
const std::string gif = "GIF89a-corpo";

// Each label is pinned both as text and as a byte count. The bars are part of the labels and are
// counted: "|envio" is 6 bytes, not 5.
TEST(EncRegras, RotulosTemSeusBytes) {
  EXPECT_EQ(rotulo::encaminhar, "tavik-enc-v1|");
  EXPECT_EQ(rotulo::encaminhar.size(), 13u);
  EXPECT_EQ(rotulo::encCabecalho, "|cabecalho");
  EXPECT_EQ(rotulo::encCabecalho.size(), 10u);
  EXPECT_EQ(rotulo::encEnvio, "|envio");
  EXPECT_EQ(rotulo::encEnvio.size(), 6u);
  EXPECT_EQ(rotulo::formulario, "tavik-form-v1|");
  EXPECT_EQ(rotulo::formulario.size(), 14u);
  EXPECT_EQ(rotulo::formPacote, "|pacote");
  EXPECT_EQ(rotulo::formPacote.size(), 7u);
  EXPECT_EQ(rotulo::formResposta, "|resposta");
  EXPECT_EQ(rotulo::formResposta.size(), 9u);
  EXPECT_EQ(rotulo::formProva, "tavik-form-prova|");
  EXPECT_EQ(rotulo::formProva.size(), 17u);
  EXPECT_EQ(rotulo::envio, "tavik-envio-v1|");
  EXPECT_EQ(rotulo::envio.size(), 15u);
  EXPECT_EQ(rotulo::envioProva, "tavik-envio-prova|");
  EXPECT_EQ(rotulo::envioProva.size(), 18u);
}

// Runs of white space become one space and the ends are trimmed first; the cut to n comes
// afterwards and is not trimmed again. That is why "Ana Lima" cut at 4 keeps its trailing space,
// while the padded input cut at 3 gives "Ana" and not spaces.
TEST(EncRegras, TextoNormalizado) {
  struct {
    std::string entrada;
    size_t n;
    std::string saida;
  } casos[] = {
      {"  Ana\n  Lima ", 80, "Ana Lima"},
      {"  Ana\n  Lima ", 3, "Ana"},
      {"Ana\xc2\xa0\xe2\x80\x83Lima", 80, "Ana Lima"},  // no-break and em spaces
      {"Jo\xc3\xa3o Sousa", 4, "Jo\xc3\xa3o"},            // code points, not bytes
      {"Ana Lima", 4, "Ana "},
      {"   ", 10, ""},
  };
  // The limit goes in the failure message too, because the first two cases share the same input.
  for (const auto& c : casos) EXPECT_EQ(encTexto(c.entrada, c.n), c.saida) << c.entrada << " " << c.n;
}

// The name stops at the first character that cannot belong to a name, such as a comma, a full stop
// or a digit, and keeps at most four words and 40 characters, dropping whole words to fit. Two
// words of 20 make 41 with the space, so one is left; 20 and 19 make 40 and both stay. When no
// word survives, the fallback is "seu paciente".
TEST(EncRegras, NomeDoAviso) {
  struct {
    std::string nome, curto;
  } casos[] = {
      {"Maria Clara Souza Lima Ferreira", "Maria Clara Souza Lima"},
      {"Joana, filha da Maria", "Joana"},
      {"Dr. (Carlos)", "Dr"},
      {"12345", "seu paciente"},
      {"", "seu paciente"},
      {std::string(41, 'a'), "seu paciente"},
      {"Jos\xc3\xa9 D\xe2\x80\x99\xc3\x81vila-Neto", "Jos\xc3\xa9 D\xe2\x80\x99\xc3\x81vila-Neto"},
      {"Ana 2a via", "Ana"},
      {"Anaaaaaaaaaaaaaaaaaa Beeeeeeeeeeeeeeeeeee", "Anaaaaaaaaaaaaaaaaaa"},  // 41 together
      {"Anaaaaaaaaaaaaaaaaaa Beeeeeeeeeeeeeeeeee Cruz", "Anaaaaaaaaaaaaaaaaaa Beeeeeeeeeeeeeeeeee"},
  };
  for (const auto& c : casos) EXPECT_EQ(encNomeAviso(c.nome), c.curto) << c.nome;
}

TEST(EncRegras, TipoPelosBytes) {
  EXPECT_EQ(encTipoDosBytes(jpeg), "image/jpeg");
  EXPECT_EQ(encTipoDosBytes(png), "image/png");
  EXPECT_EQ(encTipoDosBytes(gif), "image/gif");
  // The size field holds zero bytes, so the length 16 must be passed or the string would end after
  // five bytes. RIFF alone does not decide the type: the next line differs in the name at offset 8
  // and is not an image.
  EXPECT_EQ(encTipoDosBytes(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
  EXPECT_EQ(encTipoDosBytes(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), "application/octet-stream");
  // Two matching bytes are too few to be called a JPEG.
  EXPECT_EQ(encTipoDosBytes("\xff\xd8"), "application/octet-stream");
}

// A number is accepted with 10 to 13 digits, counted without punctuation, and is stored as it was
// typed.
TEST(EncRegras, LeituraDoAceite) {
  struct {
    std::string tel;
    bool aceite, valido;
    std::string esperado;
  } casos[] = {
      {"98765-4321", true, false, ""},           // 9 digits
      {"(81) 9876-5432", true, true, "(81) 9876-5432"},  // 10
      {"(81) 99876-5432", true, true, "(81) 99876-5432"},  // 11
      {"558198765432", true, true, "558198765432"},      // 12
      {"5581998765432", true, true, "5581998765432"},    // 13
      {"55819987654321", true, false, ""},               // 14
      {"(81) 99876-5432", false, false, ""},
  };
  for (const auto& c : casos) {
    ojson t = {{"tipo", "aceite"}, {"aceite", c.aceite}, {"colega", {{"nome", " Bia "}, {"tel", c.tel}}}};
    // The second value tells whether the text is an opt-in message at all; the first holds the
    // opt-in only when it was granted with a usable number. A refusal or a bad number is therefore
    // still recognised as an opt-in.
    auto [a, eh] = encLerAceite(jsonCompacto(t), "2026-03-10T12:00:00Z");
    EXPECT_TRUE(eh) << c.tel;
    ASSERT_EQ(a.has_value(), c.valido) << c.tel;
    if (a) {
      EXPECT_EQ(encTxt(*a, "tel"), c.esperado);
      EXPECT_EQ(encTxt(*a, "nome"), "Bia");
      EXPECT_EQ(encTxt(*a, "em"), "2026-03-10T12:00:00Z");
    }
  }
  // A referral without the opt-in type, and text that is not JSON, both come back as not being an
  // opt-in, which leaves them to be handled otherwise.
  EXPECT_FALSE(encLerAceite(R"({"paciente": {"nome": "Ana"}})", "").second);
  EXPECT_FALSE(encLerAceite("nada", "").second);
}

// An active card with the colleague's number and no opt-in yet; the tests add opt-ins to it.
ojson cartao(const std::string& tel) {
  return {{"id", "AAAAAAAAAAAAAAAAAAAAAA"}, {"colega", "Bia"}, {"tel", tel}, {"estado", "ativo"}};
}
ojson aceite(const std::string& em, const std::string& tel) { return {{"em", em}, {"tel", tel}}; }

// An opt-in from the card's own number is stored at once, even when written differently; one from
// another number waits in aceitePend for the clinic.
TEST(EncRegras, AceiteDeOutroNumeroAguarda) {
  ojson c = cartao("(81) 99876-5432");
  encAceiteGuardar(c, aceite("2026-03-01T10:00:00Z", "81 99876-5432"));
  EXPECT_TRUE(c.contains("aceite"));
  encAceiteGuardar(c, aceite("2026-03-02T10:00:00Z", "(11) 91234-5678"));
  ASSERT_TRUE(c.contains("aceitePend"));
  // The pending opt-in carries the number the card had, so the change can be shown when the clinic
  // decides.
  EXPECT_EQ(encTxt(c["aceitePend"], "antes"), "(81) 99876-5432");
  EXPECT_TRUE(c.contains("aceite"));  // the confirmed one stays until the clinic decides
  // an older opt-in changes nothing
  ojson antes = c;
  encAceiteGuardar(c, aceite("2026-02-01T10:00:00Z", "81 99876-5432"));
  EXPECT_EQ(c, antes);
}

// Numbers are compared without the country code and the mobile ninth digit: 81 9876-5432 and +55
// 81 99876-5432 both match (81) 99876-5432. Confirming such a match takes over the new spelling
// but does not count as a change of number.
TEST(EncRegras, ConfirmarMesmoNumeroNoutroFormato) {
  for (std::string outro : {"81 9876-5432", "+55 81 99876-5432", "5581998765432"}) {
    ojson c = cartao("(81) 99876-5432");
    c["aceitePend"] = aceite("2026-03-02T10:00:00Z", outro);
    ASSERT_TRUE(encAceiteDecidir(c, true, "Ana"));
    EXPECT_FALSE(c.contains("cabVelho")) << outro;
    EXPECT_FALSE(c["aceite"].contains("antes")) << outro;
    EXPECT_EQ(encTxt(c, "tel"), outro);
    EXPECT_EQ(encTxt(c["decisoes"][0], "acao"), "confirmou");
  }
  ojson c = cartao("(81) 99876-5432");
  // This pending opt-in has no "antes" of its own, so the old number checked below is filled in by
  // the decision itself. A real change of number also sets cabVelho.
  c["aceitePend"] = aceite("2026-03-02T10:00:00Z", "(11) 91234-5678");
  ASSERT_TRUE(encAceiteDecidir(c, true, "Ana"));
  EXPECT_TRUE(c.value("cabVelho", false));
  EXPECT_EQ(encTxt(c["aceite"], "antes"), "(81) 99876-5432");
  EXPECT_FALSE(encTxt(c["aceite"], "confirmado").empty());
}

// Declining removes the pending opt-in and leaves the confirmed one alone. Each decision is logged
// on the card, and the log keeps the latest 20.
TEST(EncRegras, RecusarGuardaOConfirmadoEVinteDecisoes) {
  ojson c = cartao("(81) 99876-5432");
  c["aceite"] = aceite("2026-03-01T10:00:00Z", "(81) 99876-5432");
  EXPECT_FALSE(encAceiteDecidir(c, false, "Ana"));  // nothing pending
  for (int i = 0; i < 21; ++i) {
    // The last two digits run from 10 to 30, so every decision can be told apart by its number.
    c["aceitePend"] = aceite("2026-03-02T10:00:00Z", "(11) 9123-45" + std::to_string(10 + i));
    ASSERT_TRUE(encAceiteDecidir(c, false, "Ana"));
  }
  EXPECT_TRUE(c.contains("aceite"));
  EXPECT_FALSE(c.contains("aceitePend"));
  ASSERT_EQ(c["decisoes"].size(), 20u);
  // With 21 decisions, the one for 4510 is dropped and 4511 moves to index 0.
  EXPECT_EQ(encTxt(c["decisoes"][0], "tel"), "(11) 9123-4511");  // the first one went
  EXPECT_EQ(encTxt(c["decisoes"][19], "acao"), "recusou");
}

// Gives each test its own account folder on disk. Both the Windows and the XDG variables point
// into the temporary folder, and TearDown publishes an empty state so that the open account does
// not carry over to the next test.
struct EncPasta : testing::Test {
  apoio::Variaveis ambiente;
  std::string local = apoio::pastaTemporaria("enc");
  void SetUp() override {
    ambiente.definir("LOCALAPPDATA", local);
    ambiente.definir("XDG_CONFIG_HOME", local + "/config");
    // A fault left set in the environment would make image writes fail in tests that expect them
    // to work.
    ambiente.tirar("TAVIK_TESTE_FALHA");
    apoio::abrirPastaDaConta(local + "/Tavik", "conta-enc");
  }
  void TearDown() override { pcPublicar(PcEstado{}); }
};

// An image is kept when its declared type matches its bytes and is an accepted one; the GIF is
// dropped although it matches. Files are numbered by what was kept, not by position, so the fourth
// image becomes img1.png.
TEST_F(EncPasta, SeparaAsQuatroPrimeirasImagens) {
  auto img = [](std::string nome, std::string tipo, std::string dados) {
    return ojson{{"nome", nome}, {"tipo", tipo}, {"dados", dados}};
  };
  ojson r = {{"paciente", {{"nome", "Ana Souza"}}},
             {"motivo", "canal"},
             {"imagens",
              {img("C:\\fotos\\a.jpg", "image/jpeg", base64Codificar(jpeg)),
               img("b.png", "image/png", base64Codificar(jpeg)),  // declared PNG, JPEG bytes
               img("c.gif", "image/gif", base64Codificar(gif)),
               img("fotos/d.png", "image/png", base64Codificar(png)),
               img("e.jpg", "image/jpeg", base64Codificar(jpeg)),  // fifth: never looked at
               img("f.jpg", "image/jpeg", base64Codificar(jpeg))}}};
  const std::string id = "BBBBBBBBBBBBBBBBBBBBBB";
  auto s = encSeparar(id, jsonCompacto(r));
  ASSERT_TRUE(s) << s.error().msg;
  ASSERT_EQ(s->imagens.size(), 2u);
  // The name is cut to its last component, with backslashes and slashes both treated as
  // separators.
  EXPECT_EQ(s->imagens[0], (ojson{{"nome", "a.jpg"}, {"tipo", "image/jpeg"}, {"arq", "img0.jpg"}}));
  EXPECT_EQ(s->imagens[1], (ojson{{"nome", "d.png"}, {"tipo", "image/png"}, {"arq", "img1.png"}}));
  EXPECT_EQ(*lerArquivo(pastaEncaminhar() + "/" + id + "/img0.jpg"), jpeg);
  EXPECT_EQ(*lerArquivo(pastaEncaminhar() + "/" + id + "/img1.png"), png);
  // The fifth image is a valid JPEG and would have been written under this name if it had been
  // considered.
  EXPECT_FALSE(std::filesystem::exists(pastaEncaminhar() + "/" + id + "/img2.jpg"));
  ojson dados = ojson::parse(s->dados);
  // The images leave the JSON once they are files, while the other fields pass through.
  EXPECT_FALSE(dados.contains("imagens"));
  EXPECT_EQ(dados["motivo"], "canal");

  for (std::string sem : {R"({"paciente": {"nome": "  "}})", R"({"motivo": "x"})"}) {
    auto e = encSeparar(id, sem);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().msg, "encaminhamento sem o nome do paciente");
  }
  EXPECT_EQ(encSeparar(id, "[1]").error().msg, "encaminhamento em formato desconhecido");
}

// The fault makes the write of the image fail. The error must have the type errEncLocal, so that a
// caller can tell a local disk failure from a malformed referral, which yields other errors.
TEST_F(EncPasta, ImagemQueNaoGravaEFalhaLocal) {
  ambiente.definir("TAVIK_TESTE_FALHA", "enc-imagem:erro");
  ojson r = {{"paciente", {{"nome", "Ana"}}}, {"imagens", {{{"nome", "a"}, {"tipo", "image/png"}, {"dados", base64Codificar(png)}}}}};
  auto s = encSeparar("CCCCCCCCCCCCCCCCCCCCCC", jsonCompacto(r));
  ASSERT_FALSE(s);
  EXPECT_TRUE(erroComo<errEncLocal>(s.error()));
}

TEST_F(EncPasta, AceitesDoArquivo) {
  EncArquivo a;
  ojson ambos = cartao("(81) 99876-5432");
  ambos["aceite"] = aceite("2026-03-01T10:00:00Z", "(81) 99876-5432");
  ambos["aceitePend"] = aceite("2026-03-02T10:00:00Z", "(81) 99876-5432");
  ojson so = cartao("(21) 99876-5432");
  so["id"] = "DDDDDDDDDDDDDDDDDDDDDD";
  // The opt-in lacks the ninth digit that the card has, yet the lookup below by the full number
  // still finds it.
  so["aceite"] = aceite("2026-03-01T10:00:00Z", "21 9876-5432");
  a.links = {ambos, so};
  ASSERT_TRUE(encGravar(a));
  EXPECT_FALSE(encCartaoAceito("81 99876-5432"));  // confirmed and pending together
  ASSERT_TRUE(encCartaoAceito("+55 21 99876-5432"));
  EXPECT_FALSE(encCartaoAceito("9876-5432"));
  EXPECT_FALSE(encCartaoDoTel("99876-5432"));  // a key shorter than 10 never matches
  EXPECT_EQ(encTxt(*encCartaoDoTel("21998765432"), "id"), "DDDDDDDDDDDDDDDDDDDDDD");

  // a 9-character key ends nothing and does not even read the file
  std::filesystem::remove(arqEncaminhar());
  ASSERT_TRUE(escreverAtomico(arqEncaminhar(), "{estragado"));
  EXPECT_EQ(encAceiteDesfazer("819876543", "whatsapp"), 0);
  EXPECT_EQ(*lerArquivo(arqEncaminhar()), "{estragado");
  ASSERT_TRUE(encGravar(a));
  // The result counts opt-ins, not cards: the confirmed and the pending one on the first card make
  // 2. The key has neither country code nor ninth digit and still matches.
  EXPECT_EQ(encAceiteDesfazer("8198765432", "whatsapp"), 2);
  EncArquivo d = encLer();
  EXPECT_FALSE(d.links[0].contains("aceite"));
  EXPECT_FALSE(d.links[0].contains("aceitePend"));
  EXPECT_EQ(encTxt(d.links[0]["aceiteFim"], "por"), "whatsapp");
  // both ended: the end kept is the pending one's, the last to go
  EXPECT_EQ(encTxt(d.links[0]["aceiteFim"], "desde"), "2026-03-02T10:00:00Z");
  // The second card differs in the area code, 21 instead of 81, so it keeps its opt-in.
  EXPECT_TRUE(d.links[1].contains("aceite"));
}

// The function completes the message in place and returns an empty string, or returns the reason
// why it cannot be sent. The first parameter becomes the colleague's name and the third the
// shortened patient name.
TEST_F(EncPasta, AvisoParaOColega) {
  json c = {{"tel", "(81) 99876-5432"}};
  json item = {{"tipo", "encaminhamento_recebido"}, {"params", {"x", "b", "Maria Clara Souza Lima Ferreira"}}};
  // an empty data folder: no number left automatic messages
  EXPECT_EQ(wfEncDoCartao(item, c, "Bia"), "");
  EXPECT_EQ(item["para"], "5581998765432");
  EXPECT_EQ(item["params"], json({"Bia", "b", "Maria Clara Souza Lima"}));
  // With two parameters there is no third one to shorten, so the patient's name in the second
  // place stays whole.
  json dois = {{"tipo", "encaminhamento_recebido"}, {"params", {"x", "Maria Clara Souza Lima Ferreira"}}};
  wfEncDoCartao(dois, c, "Bia");
  EXPECT_EQ(dois["params"][1], "Maria Clara Souza Lima Ferreira");
  // The number has no area code, so the message is refused and must not be left with a recipient.
  json curto = {{"params", json::array()}};
  EXPECT_EQ(wfEncDoCartao(curto, json{{"tel", "9876-5432"}}, "Bia"),
            "o cartão de encaminhamento do colega está sem o WhatsApp (Configurações → Encaminhamentos)");
  EXPECT_FALSE(curto.contains("para"));
}
}  // namespace
