// Sending through the own number against the Meta stand-in over real TLS: the PDF upload read back
// by python's multipart parser, the document and template messages, the log record and Meta's
// refusals in the user's words.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "tests/sync/apoio_registro.hpp"
#include "tests/whatsapp/apoio_meta.hpp"
#include "whatsapp/whatsapp_envio.hpp"

using nlohmann::json;

namespace {
const std::string tokenMeta = "EAAGtoken-de-teste-da-clinica";

struct Envio : apoio::Registro {
  static inline apoio::Meta* meta = nullptr;
  static void SetUpTestSuite() {
    meta = new apoio::Meta;
    ASSERT_TRUE(meta->iniciar(tokenMeta));
  }
  static void TearDownTestSuite() {
    delete meta;
    meta = nullptr;
  }

  waConfig c;
  void SetUp() override {
    apoio::Registro::SetUp();
    ASSERT_TRUE(meta);
    // The server outlives each test, so a fault that an earlier test left unspent could otherwise
    // answer a request of this one.
    meta->semFalhas();
    ambiente.definir("TAVIK_GRAPH_URL", meta->url() + "/v23.0");
    ambiente.definir("TAVIK_CA_EXTRA", meta->ca());
    // a phone id of this test alone: its requests are the log entries under its paths
    static std::atomic<int> n{0};
    // The counter is static and so goes on from test to test: 1000001 for the first, 1000002 for
    // the next. A plain member would start again each time and mix the requests of different
    // tests.
    c.PhoneID = std::to_string(1000000 + ++n);
    c.Token = tokenMeta;
    c.Idioma = "pt_BR";  // as waLer fills it
    c.Versao = "v23.0";
  }
  // The prefix has to match the version put in TAVIK_GRAPH_URL above. For the first test,
  // "/messages" gives "/v23.0/1000001/messages".
  std::string caminho(const std::string& fim) const { return "/v23.0/" + c.PhoneID + fim; }
  json guardado(const std::string& id) {
    // An absent record gives a null json, so the field checks of the caller fail with a readable
    // message instead of a parse exception.
    std::string t = registroGuardado("wa", id);
    return t.empty() ? json() : json::parse(t);
  }
  // Meta's error object as the stand-in's fault answers it.
  bool recusar(int status, const std::string& corpo) {
    return meta->falhar({{"caminho", caminho("/messages")}, {"status", status}, {"corpo", corpo}, {"vezes", 1}});
  }
};

// Python's email package reads the upload: each part's name, file name, type and SHA-256. From bytes:
// its file reader would translate the line ends inside the PDF.
json partesPeloPython(const std::string& tipo, const std::string& corpo) {
  std::string arq = apoio::pastaTemporaria("multipart") + "/corpo";
  // The boundary is stated only in the request's Content-Type header, so that header is put back
  // in front of the body, followed by the blank line that ends the headers. Without it the parser
  // could not split the parts.
  apoio::escreverArquivo(arq, "Content-Type: " + tipo + "\r\nMIME-Version: 1.0\r\n\r\n" + corpo);
  // Only parts under 64 bytes come back as text, enough for the two short fields. The PDF is
  // compared by its hash.
  auto s = apoio::rodar({apoio::python3(), "-c", R"(
import email, email.policy, hashlib, json, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
print(json.dumps([{'nome': p.get_param('name', header='content-disposition'), 'arquivo': p.get_filename(),
                   'tipo': p.get_content_type(), 'sha256': hashlib.sha256(p.get_payload(decode=True)).hexdigest(),
                   'texto': p.get_payload(decode=True).decode('latin-1') if len(p.get_payload(decode=True)) < 64 else ''}
                  for p in m.iter_parts()]))
)",
                         arq});
  EXPECT_EQ(s.status, 0);
  // With exceptions off, output that is not JSON gives a discarded value, and the caller's count
  // of parts then fails.
  return json::parse(s.texto, nullptr, false);
}
}  // namespace

TEST_F(Envio, PdfSobeEmPartesNaOrdemESegueComoDocumento) {
  std::string pdf = apoio::pdfDeTeste(5 * 1024);
  // The name brings a Windows folder, an accent and quotes on purpose. The folder and the quotes
  // are dropped everywhere, while the accent is lost only in the upload: "Orcamento Ana.pdf" in
  // the multipart header, "Orçamento Ana.pdf" in the message and in the log record.
  auto id = waEnviar("+55 (11) 98765-4321", "C:\\Docs\\Orçamento \"Ana\".pdf", "Ana", "o orçamento", c,
                     "Seu orçamento", pdf);
  ASSERT_TRUE(id) << id.error().msg;

  json up = meta->pedidos(caminho("/media"));
  ASSERT_EQ(up.size(), 1u) << up;
  EXPECT_EQ(up[0]["cabecalhos"]["Authorization"], "Bearer " + tokenMeta);
  std::string tipo = up[0]["cabecalhos"]["Content-Type"];
  ASSERT_TRUE(tipo.starts_with("multipart/form-data; boundary=")) << tipo;
  // the PDF's bytes are not UTF-8: the log keeps the body whole in Base64
  auto corpo = base64Decodificar(up[0]["corpo64"].get<std::string>());
  ASSERT_TRUE(corpo);
  json partes = partesPeloPython(tipo, *corpo);
  // The parser returns the parts in the order they were sent, so the indexes below check the order
  // as well as the contents.
  ASSERT_EQ(partes.size(), 3u) << partes;
  EXPECT_EQ(partes[0]["nome"], "messaging_product");
  EXPECT_EQ(partes[0]["texto"], "whatsapp");
  EXPECT_EQ(partes[1]["nome"], "type");
  EXPECT_EQ(partes[1]["texto"], "application/pdf");
  EXPECT_EQ(partes[2]["nome"], "file");
  EXPECT_EQ(partes[2]["arquivo"], "Orcamento Ana.pdf");
  EXPECT_EQ(partes[2]["tipo"], "application/pdf");
  EXPECT_EQ(partes[2]["sha256"], apoio::sha256DoOpenssl(pdf));
  // a second upload draws another boundary
  ASSERT_TRUE(waEnviar("5511987654321", "b.pdf", "", "", c, "", pdf));
  json dois = meta->pedidos(caminho("/media"));
  ASSERT_EQ(dois.size(), 2u);
  EXPECT_NE(dois[1]["cabecalhos"]["Content-Type"], tipo);

  json msgs = meta->pedidos(caminho("/messages"));
  ASSERT_GE(msgs.size(), 1u);
  json m = json::parse(msgs[0]["corpo"].get<std::string>());
  EXPECT_EQ(m["messaging_product"], "whatsapp");
  EXPECT_EQ(m["recipient_type"], "individual");
  // The phone was given as "+55 (11) 98765-4321"; only its digits are sent and recorded.
  EXPECT_EQ(m["to"], "5511987654321");
  EXPECT_EQ(m["type"], "document");
  EXPECT_TRUE(m["document"]["id"].is_string() && !m["document"]["id"].get<std::string>().empty());
  EXPECT_EQ(m["document"]["filename"], "Orçamento Ana.pdf");
  EXPECT_EQ(m["document"]["caption"], "Seu orçamento");
  EXPECT_FALSE(json::parse(msgs[1]["corpo"].get<std::string>())["document"].contains("caption"));

  json r = guardado(*id);
  EXPECT_EQ(r["dir"], "out");
  EXPECT_EQ(r["st"], "enviada");
  EXPECT_EQ(r["tipo"], "documento");
  EXPECT_EQ(r["doc"], "Orçamento Ana.pdf");
  EXPECT_EQ(r["tel"], "5511987654321");
  EXPECT_EQ(r["texto"], "Seu orçamento");
  EXPECT_TRUE(fila().contains("wa/" + *id)) << "queued for sync";
}

TEST_F(Envio, ComModeloVaiComoTemplateERegistraOTextoPreenchido) {
  // Naming a model is what turns the document message into a template, with the PDF carried in its
  // header.
  c.Modelo = "documento_paciente";
  json aprovado = json::array({{{"name", "documento_paciente"}, {"language", "pt_BR"}, {"status", "APPROVED"},
                                {"texto", "Olá, {{1}}! Segue {{2}}."}}});
  ASSERT_EQ(meta->cliente()->Post("/teste/modelos", aprovado.dump(), "application/json")->status, 200);
  // Bare inputs bring out the substitutes: "receita" gains ".pdf", the empty patient name becomes
  // "tudo bem" and the empty description "o documento". The caption appears neither in the
  // template checked here nor in the recorded text.
  auto id = waEnviar("5581999990000", "receita", "", "", c, "legenda ignorada", apoio::pdfDeTeste(200));
  ASSERT_TRUE(id) << id.error().msg;
  json m = json::parse(meta->pedidos(caminho("/messages"))[0]["corpo"].get<std::string>());
  EXPECT_EQ(m["type"], "template");
  EXPECT_EQ(m["template"]["name"], "documento_paciente");
  EXPECT_EQ(m["template"]["language"]["code"], "pt_BR");
  json comp = m["template"]["components"];
  EXPECT_EQ(comp[0]["type"], "header");
  EXPECT_EQ(comp[0]["parameters"][0]["document"]["filename"], "receita.pdf");
  EXPECT_EQ(comp[1]["parameters"][0]["text"], "tudo bem");
  EXPECT_EQ(comp[1]["parameters"][1]["text"], "o documento");
  json r = guardado(*id);
  EXPECT_EQ(r["modelo"], "documento_paciente");
  EXPECT_EQ(r["texto"], "Olá, tudo bem! Segue o documento. Qualquer dúvida, é só responder esta mensagem.");
}

TEST_F(Envio, RecusasDaMetaNasPalavrasDoUsuario) {
  // Known codes get a sentence of their own, whatever the HTTP status. An unknown code keeps
  // Meta's message, with the details in brackets. A body that is empty or not JSON leaves only the
  // status to show, as with 500 and 502.
  struct Caso {
    int status;
    std::string corpo, esperado;
  } casos[] = {
      {400, R"({"error":{"message":"Re-engagement message","code":131047,"fbtrace_id":"x"}})",
       "O paciente não conversou com você nas últimas 24 h; fora desse prazo a Meta só entrega mensagens de modelo "
       "aprovado. Cadastre o modelo em Configurações → WhatsApp."},
      {401, R"({"error":{"message":"Error validating access token","type":"OAuthException","code":190}})",
       "O token do WhatsApp Business venceu ou é inválido. Gere um token permanente e salve de novo em Configurações "
       "→ WhatsApp."},
      {500, "", "WhatsApp respondeu 500"},
      {400,
       R"({"error":{"message":"(#100) Invalid parameter","type":"OAuthException","code":100,"error_subcode":2494010,"error_data":{"details":"Parameter to is invalid"},"fbtrace_id":"y"}})",
       "WhatsApp recusou (100): (#100) Invalid parameter (Parameter to is invalid)"},
      {429, R"({"error":{"message":"Rate limit hit","code":130429}})",
       "Muitos envios em pouco tempo. Espere alguns minutos e tente de novo."},
      {400, R"({"error":{"message":"Spam","code":368}})",
       "A Meta bloqueou temporariamente o envio por esta conta: Spam"},
      {400, R"({"error":{"message":"","code":131026}})",
       "Este número não recebe mensagens do WhatsApp (confira o telefone do paciente)."},
      {502, "<html>bad gateway</html>", "WhatsApp respondeu 502"},
  };
  for (const auto& k : casos) {
    ASSERT_TRUE(recusar(k.status, k.corpo));
    // The revision is read again after the refusal. An equal number means that the failed send
    // stored no message in the record.
    int64_t antes = rev();
    auto r = waTexto("5511987654321", "Olá", c);
    ASSERT_FALSE(r) << k.corpo;
    EXPECT_EQ(r.error().msg, k.esperado) << k.corpo;
    EXPECT_EQ(rev(), antes) << "a failed send records nothing";
  }
  // the stand-in's own check of the token, as Meta refuses it
  c.Token = "EAAGoutro";
  auto r = waTexto("5511987654321", "Olá", c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().msg.starts_with("O token do WhatsApp Business venceu")) << r.error().msg;
  // The user sees this message, so not even the start of the token may appear in it.
  EXPECT_EQ(r.error().msg.find("EAAG"), std::string::npos);
}

TEST_F(Envio, SemRespostaESemConexao) {
  // twice: a client may try a dropped kept-alive connection once more on a fresh one
  ASSERT_TRUE(meta->falhar({{"caminho", caminho("/messages")}, {"cortar", true}, {"vezes", 2}}));
  auto r = waTexto("5511987654321", "Olá", c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().msg.starts_with("Sem conexão com o WhatsApp (internet?): ")) << r.error().msg;
  // an answer without a message id is no confirmation
  ASSERT_TRUE(meta->falhar({{"caminho", caminho("/messages")}, {"status", 200}, {"corpo", R"({"messages":[]})"},
                            {"vezes", 1}}));
  r = waTexto("5511987654321", "Olá", c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "O WhatsApp não confirmou o envio.");
  ASSERT_TRUE(meta->falhar({{"caminho", caminho("/media")}, {"status", 200}, {"corpo", "{}"}, {"vezes", 1}}));
  // Counted beforehand because the two sends above already reached this path, so the check is that
  // the number does not grow.
  size_t mensagens = meta->pedidos(caminho("/messages")).size();
  auto d = waEnviar("5511987654321", "a.pdf", "", "", c, "", apoio::pdfDeTeste(300));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().msg, "O WhatsApp não aceitou o PDF.");
  EXPECT_EQ(meta->pedidos(caminho("/messages")).size(), mensagens) << "no document message after a failed upload";
}

TEST_F(Envio, TextoEhRegistradoETelefoneCurtoNaoSai) {
  // Refused without the 55 in front: 81999990000 does not go out, while 5581999990000 is sent
  // further down.
  auto r = waTexto("(81) 99999-0000", "Olá", c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "Telefone incompleto (precisa de DDD).");
  auto d = waEnviar("(81) 99999-0000", "a.pdf", "", "", c, "", apoio::pdfDeTeste(300));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().msg, "Telefone do paciente incompleto (precisa de DDD).");
  EXPECT_TRUE(meta->pedidos(caminho("/messages")).empty());
  // The phone is checked before the upload, so a refused number costs no transfer of the PDF.
  EXPECT_TRUE(meta->pedidos(caminho("/media")).empty());

  auto id = waTexto("5581999990000", "Olá, Ana", c);
  ASSERT_TRUE(id) << id.error().msg;
  json m = json::parse(meta->pedidos(caminho("/messages"))[0]["corpo"].get<std::string>());
  // Compared as a whole object, so a further member in "text" would fail, as would a link preview
  // left on.
  EXPECT_EQ(m["text"], (json{{"body", "Olá, Ana"}, {"preview_url", false}}));
  json g = guardado(*id);
  EXPECT_EQ(g["tipo"], "texto");
  EXPECT_EQ(g["texto"], "Olá, Ana");
  EXPECT_EQ(g["tel"], "5581999990000");
}

TEST_F(Envio, NumeroCompartilhadoNaoUsaOGraph) {
  // Without a token of its own the clinic is on the shared number, which does not carry free text.
  // The refusal must come before any request, as the empty log shows.
  c.Token.clear();
  c.Central = true;
  auto r = waTexto("5511987654321", "Olá", c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, textoSoAvisosCentral);
  EXPECT_TRUE(meta->pedidos(caminho("/messages")).empty());
}
