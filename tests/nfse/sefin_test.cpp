// The client of the national service against the stand-in service (tests/fakes/sefin) over mutual
// TLS: what it sends is checked there by xmllint and xmlsec1, its failures come from real
// connections and the faults of the service's test mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "nfse/assinatura.hpp"
#include "nfse/sefin.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/nfse/apoio_cert_nfse.hpp"
#include "tests/nfse/apoio_nfse.hpp"
#include "tests/nfse/apoio_sefin.hpp"

using apoio_cert_nfse::pasta;
using apoio_sefin::cfgPara;
using apoio_sefin::Sefin;
using apoio_sefin::servico;

namespace {

// The counter starts at the process id times 1000 and goes up before it is returned, so test
// processes with different ids draw different numbers: process 4321 hands out 4321001, 4321002 and
// so on. Past 1000 calls a process would enter the range of the next id. A repeated number would
// repeat the DPS Id, which the service refuses as E0014.
long long numeroDPS() {
  static long long n = ::getpid() * 1000LL;
  return ++n;
}

// The fixture holds what a client is built from: the environment, the certificate and the log of
// waits. A test that wants another certificate or variable changes these members before it calls
// cliente().
class SefinTeste : public testing::Test {
 protected:
  // Besides running before the test, this is called again inside FalhasDeCertificadoSaoCertas to
  // put the CA variable and the certificate back between cases.
  void SetUp() override {
    ASSERT_FALSE(servico().url.empty());
    // Fault rules live in the service, not in the client, so one that a former test left behind,
    // such as the endless 302 of Redirecionamentos, would otherwise answer this test's requests.
    servico().controle("DELETE", "/teste/falhas");
    vars.definir("TAVIK_NFSE_CA", pasta() + "/raiz.pem");
    cert = apoio_cert_nfse::a1();
  }
  // A tempo of 1 gives the client a one-second limit, which the tests pair with delays of 3000 ms
  // at the service. The returned client refers back to the fixture through esperar, so it must not
  // outlive the test.
  sefin cliente(int tempo = 0) {
    sefin s = novoSefin(cfgPara(servico().url, tempo), cert);
    // The client's pauses between attempts are written down instead of slept, so a test can check
    // their lengths without spending the time.
    s.esperar = [this](std::chrono::seconds d) { esperas.push_back(int(d.count())); };
    return s;
  }
  // Builds the fixture's note under a fresh number, signs it over infDPS and packs it as emitir
  // expects it, gzip then base64. The Id comes back too, because chavePorDPS searches by it. A
  // failed signature marks the test as failed but lets it go on with an empty document.
  std::pair<std::string, std::string> dpsAssinada(const nfseCfg& c) {
    nfseNota n = apoio_nfse::nota();
    auto [id, xml] = montarDPS(c, numeroDPS(), *validarNota(n, "2025-03-10"));
    auto s = assinarXML(xml, "infDPS", id, c, cert);
    EXPECT_TRUE(s) << s.error().msg;
    return {id, gzipB64(s.value_or(""))};
  }
  apoio::Variaveis vars;
  nfseCert cert;
  std::vector<int> esperas;
};

}  // namespace

TEST_F(SefinTeste, EmiteConsultaEBaixaOPDF) {
  sefin s = cliente();
  auto [id, dps] = dpsAssinada(s.c);
  auto r = s.emitir(dps);
  ASSERT_TRUE(r) << r.error().msg;
  ASSERT_TRUE(r->ok) << (r->erros.empty() ? "" : r->erros[0].descricao);
  // The HTTP status is filled in for refusals, as RecusasDoServico checks; an accepted note leaves
  // it at zero.
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->chave.size(), 50u);
  EXPECT_FALSE(r->numero.empty());
  EXPECT_TRUE(lerRFC3339(r->dhProc)) << r->dhProc;
  // Alerts come along with an accepted note and do not turn it into a refusal: ok is already true
  // here.
  EXPECT_EQ(r->alertas, (std::vector<nfseErro>{{"A0001", "nota de teste", ""}}));

  // what the service kept: the DPS, its code, the client certificate
  nlohmann::json n = servico().nota(r->chave);
  ASSERT_TRUE(n.is_object());
  EXPECT_EQ(n["idDps"], id);
  EXPECT_EQ(n["numero"], r->numero);
  EXPECT_EQ(n["cIntContrib"], "pag42");
  // The service notes the fingerprint of the certificate it received in the handshake, so equality
  // with the first certificate of the chain shows that the client presented its own leaf.
  EXPECT_EQ(n["certificado"], impressoes(cert.tls.der.at(0)).sha1);
  // The service lists the requests it received on a path, and back() takes the newest, which is
  // the POST sent above.
  nlohmann::json pedido = servico().controle("GET", "/teste/pedidos?caminho=/SefinNacional/nfse").back();
  EXPECT_EQ(pedido["cabecalhos"]["Accept"], "application/json");
  EXPECT_EQ(pedido["cabecalhos"]["Content-Type"], "application/json");

  EXPECT_EQ(*s.chavePorDPS(id), r->chave);
  std::string xml = *s.consultar(r->chave);
  EXPECT_EQ(tagXML(xml, "nNFSe"), r->numero);
  EXPECT_EQ(tagXML(xml, "cIntContrib"), "pag42");
  auto pdf = s.danfse(r->chave);
  ASSERT_TRUE(pdf) << pdf.error().msg;
  std::string arq = apoio::pastaTemporaria("danfse") + "/nota.pdf";
  apoio_cert_nfse::gravar(arq, *pdf);
  // qpdf leaves with status 0 when it finds neither errors nor warnings, so a damaged but
  // repairable PDF would fail here too.
  EXPECT_EQ(apoio::rodar({"qpdf", "--check", arq}).status, 0);
  std::filesystem::remove_all(std::filesystem::path(arq).parent_path());
  // The PDF came on the first attempt, so no pause was asked for.
  EXPECT_TRUE(esperas.empty());
  EXPECT_EQ(servico().controle("GET", "/teste/pedidos?caminho=/danfse/" + r->chave).back()["cabecalhos"]["Accept"],
            "application/pdf");

  // what the service does not know: empty, no error
  EXPECT_EQ(*s.chavePorDPS("DPS" + std::string(42, '9')), "");
  EXPECT_EQ(*s.consultar(std::string(50, '9')), "");
}

// Refusals the service states are results with its reasons, never errors.
TEST_F(SefinTeste, RecusasDoServico) {
  sefin s = cliente();
  auto [id, usada] = dpsAssinada(s.c);
  // This first delivery has to succeed, since the first case below sends the same bytes again and
  // expects the refusal for a duplicate.
  ASSERT_TRUE(s.emitir(usada)->ok);
  // The value is changed after signing, so the document stays well formed but no longer matches
  // its signature. The 13 characters replaced are the tag's 7 plus the 6 of 150.00; if the
  // fixture's note had another value, find would miss and replace would throw.
  auto alterada = [&] {
    nfseNota n = apoio_nfse::nota();
    auto [i, xml] = montarDPS(s.c, numeroDPS(), *validarNota(n, "2025-03-10"));
    std::string a = *assinarXML(xml, "infDPS", i, s.c, cert);
    a.replace(a.find("<vServ>150.00"), 13, "<vServ>250.00");
    return gzipB64(a);
  };
  // The document names another CNPJ as provider but is signed with the fixture's certificate and
  // sent by the same client, so the signature itself is good and the mismatch of owner is what
  // gets refused.
  auto outroPrestador = [&] {
    nfseCfgArq a = apoio_nfse::arquivoCompleto();
    a.prestador.cnpj = "11.444.777/0001-61";
    return dpsAssinada(apoio_nfse::cfg(a)).second;
  };
  struct Caso {
    const char* nome;
    std::string dps;
    int status;
    std::string codigo;
  } casos[] = {
      {"a mesma DPS de novo", usada, 400, "E0014"},
      {"um byte do valor mudado", alterada(), 400, "E0003"},
      {"prestador de outro CNPJ", outroPrestador(), 403, "E0004"},
      {"não é um documento", gzipB64("<DPS/>"), 400, "E0002"},
      {"nada", "", 400, "E0001"},
  };
  for (const auto& c : casos) {
    auto r = s.emitir(c.dps);
    // Two levels are checked: the result must hold a value, because the service did answer, and
    // within it ok must be false with the single reason expected.
    ASSERT_TRUE(r) << c.nome << ": " << r.error().msg;
    EXPECT_FALSE(r->ok) << c.nome;
    EXPECT_EQ(r->status, c.status) << c.nome;
    ASSERT_EQ(r->erros.size(), 1u) << c.nome;
    EXPECT_EQ(r->erros[0].codigo, c.codigo) << c.nome << ": " << r->erros[0].descricao;
  }
}

// The cancellation event as the program writes it, signed over infPedReg.
TEST_F(SefinTeste, EventoDeCancelamento) {
  sefin s = cliente();
  auto r = s.emitir(dpsAssinada(s.c).second);
  ASSERT_TRUE(r && r->ok);
  // Takes the key apart from the one later given to evento, which lets the last case send a
  // request signed for one note under the key of another.
  auto pedido = [&](const std::string& chave, const std::string& motivo) {
    // The Id joins the prefix, the note's 50-digit key and the event code, 3 + 50 + 6 = 59
    // characters. The same code names the e101101 element, and the same Id is handed to
    // assinarXML, so the three have to change together.
    std::string id = "PRE" + chave + "101101";
    // The event time is set one minute back, so it does not lie ahead of the moment the service
    // receives it. The reason goes through escXML because it is free text placed inside an
    // element.
    std::string xml = "<pedRegEvento xmlns=\"" + std::string(nfseXML::ns) + "\" versao=\"" + s.c.versao +
                      "\"><infPedReg Id=\"" + id + "\"><tpAmb>2</tpAmb><verAplic>Tavik-1.8</verAplic><dhEvento>" +
                      dataHoraLocal(relogio::agoraSistema() - std::chrono::minutes(1)) +
                      "</dhEvento><CNPJAutor>11222333000181</CNPJAutor><chNFSe>" + chave +
                      "</chNFSe><e101101><xDesc>Cancelamento de NFS-e</xDesc><cMotivo>1</cMotivo><xMotivo>" +
                      escXML(motivo) + "</xMotivo></e101101></infPedReg></pedRegEvento>";
    auto a = assinarXML(xml, "infPedReg", id, s.c, cert);
    EXPECT_TRUE(a) << a.error().msg;
    return gzipB64(a.value_or(""));
  };
  // The order of the cases matters: the first cancels the note and the second depends on that. The
  // last two also run against the cancelled note, yet expect their own codes instead of E0840.
  struct Caso {
    const char* nome;
    std::string chave, pedido;
    std::vector<nfseErro> esperado;
  } casos[] = {
      {"registrado", r->chave, pedido(r->chave, "Serviço lançado em duplicidade"), {}},
      {"já cancelada", r->chave, pedido(r->chave, "Serviço lançado em duplicidade"),
       {{"E0840", "NFS-e já cancelada", ""}}},
      {"motivo curto", r->chave, pedido(r->chave, "curto demais!!"), {{"E0002", "pedido fora do leiaute", ""}}},
      {"pedido de outra nota", std::string(50, '1'), pedido(r->chave, "Serviço lançado em duplicidade"),
       {{"E0005", "o pedido é de outra nota", ""}}},
  };
  for (const auto& c : casos) {
    auto e = s.evento(c.chave, c.pedido);
    ASSERT_TRUE(e) << c.nome << ": " << e.error().msg;
    // An empty list means the event was registered; a refusal is a value with reasons in it, not
    // an error.
    EXPECT_EQ(*e, c.esperado) << c.nome;
  }
  // The three refusals after the first case must not have undone the cancellation.
  EXPECT_EQ(servico().nota(r->chave)["cancelada"], true);
}

// The service did the work and the answer never came: uncertain, and the note is there.
TEST_F(SefinTeste, TrabalhoFeitoSemResposta) {
  sefin s = cliente(1);
  // a rule with a member of the wrong type is refused whole
  auto m = s.pedir("POST", servico().url + "/teste/falhas",
                   nlohmann::json{{"caminho", "/SefinNacional/nfse"}, {"atrasoDepois", "3000"}}, "application/json");
  // pedir hands back an HTTP 400 as a plain result with status and body; the meaning of a status
  // is left to the methods built on it.
  ASSERT_TRUE(m) << m.error().msg;
  EXPECT_EQ(m->status, 400);
  EXPECT_EQ(m->corpo, R"({"erro":"regra de falha malformada"})");
  struct Caso {
    const char* nome;
    nlohmann::json regra;
  } casos[] = {
      {"perder", {{"caminho", "/SefinNacional/nfse"}, {"perder", true}, {"vezes", 1}}},
      {"atrasoDepois", {{"caminho", "/SefinNacional/nfse"}, {"atrasoDepois", 3000}, {"vezes", 1}}},
  };
  for (const auto& c : casos) {
    auto [id, dps] = dpsAssinada(s.c);
    (void)s.chavePorDPS(id);  // the connection the POST then finds open
    // The rule is installed after the lookup and holds for one request, so it hits the POST and
    // leaves the lookup after it undisturbed.
    servico().falha(c.regra);
    auto e = s.emitir(dps);
    ASSERT_FALSE(e) << c.nome;
    // The request had left, so the client cannot tell whether a note exists. Reporting certo here
    // would invite a second issue of a note that is already there.
    EXPECT_EQ(e.error().tipo, TipoErro::incerto) << c.nome;
    EXPECT_TRUE(e.error().msg.starts_with("Sem resposta da Sefin: ")) << e.error().msg;
    // Asking by the DPS Id settles the doubt. In the delayed case the client gives up after 1 s of
    // a 3 s delay, and the note is found because the service does its work before it waits.
    auto chave = s.chavePorDPS(id);
    ASSERT_TRUE(chave) << c.nome << ": " << chave.error().msg;
    EXPECT_EQ(chave->size(), 50u) << c.nome;
  }
}

// Notes another request left at the service under a DPS Id: another payment's code, none, or the
// older 20-character form.
TEST_F(SefinTeste, NotasSemeadas) {
  sefin s = cliente();
  for (std::string codigo : {"pag99", "", "c363daae031011ea02a6"}) {
    std::string id = idDPS(s.c, numeroDPS());
    nlohmann::json corpo = {{"idDps", id}};
    // With an empty code the member is left out of the request altogether. tagXML gives an empty
    // string for a missing tag, so the same comparison below serves the three cases.
    if (!codigo.empty()) corpo["cIntContrib"] = codigo;
    std::string semeada = servico().controle("POST", "/teste/semear", corpo).value("chave", "");
    auto chave = s.chavePorDPS(id);
    ASSERT_TRUE(chave) << chave.error().msg;
    EXPECT_EQ(*chave, semeada);
    std::string xml = *s.consultar(*chave);
    EXPECT_EQ(tagXML(xml, "cIntContrib"), codigo);
    EXPECT_NE(tagXML(xml, "nNFSe"), "");
    EXPECT_EQ(servico().nota(*chave)["idDps"], id);
  }
}

// A failed handshake means that no request was delivered, so even the POST can be reported as
// certo: no note can have come of it, and trying again makes no duplicate.
TEST_F(SefinTeste, FalhasDeCertificadoSaoCertas) {
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
  } casos[] = {
      {"sem certificado do cliente", [this] { cert = nfseCert{}; }},
      {"certificado de outra AC", [this] { cert = apoio_cert_nfse::a1("intruso.pfx"); }},
      {"servidor sem confiança", [this] { vars.tirar("TAVIK_NFSE_CA"); }},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Undoes what the previous case changed. Without it the case with a foreign certificate would
    // hand that certificate on to the next one, which is meant to fail for its missing CA alone.
    SetUp();
    // Has to come before cliente(), which builds the client from the certificate as it stands at
    // that moment.
    c.preparar();
    sefin s = cliente();
    // Other tests may have posted to the same service, so the count is compared with its value
    // before the call and not with zero.
    size_t antes = servico().pedidos("/SefinNacional/nfse");
    auto e = s.emitir(gzipB64("<DPS/>"));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().tipo, TipoErro::certo);
    EXPECT_TRUE(e.error().msg.starts_with("Falha na conexão segura com a Sefin (certificado): ")) << e.error().msg;
    auto g = s.chavePorDPS("DPS1");
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().tipo, TipoErro::certo);
    EXPECT_TRUE(g.error().msg.starts_with("Falha na conexão segura com a Sefin (certificado): ")) << g.error().msg;
    EXPECT_EQ(servico().pedidos("/SefinNacional/nfse"), antes);  // nothing reached the service's handlers
  }
}

TEST_F(SefinTeste, TabelaDeFalhas) {
  using nlohmann::json;
  const std::string emitirP = "/SefinNacional/nfse";
  // Longer than the 300 characters the client keeps of a body that is not JSON: of these 413, the
  // check below expects the opening tag and 294 of the letters.
  std::string html = "<html>" + std::string(400, 'h') + "</html>";
  // Shared check for a POST whose outcome is unknown. A failed ASSERT leaves only this lambda, and
  // the loop over the cases goes on.
  auto incerta = [](const Resultado<resEmissao>& e, const std::string& msg) {
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().tipo, TipoErro::incerto);
    EXPECT_TRUE(e.error().msg.starts_with(msg)) << e.error().msg;
  };
  // Each case pairs one rule for the service with the call that meets it. A caminho ending in a
  // slash stands for the addresses below it, such as a DPS Id or a note's key.
  struct Caso {
    const char* nome;
    json regra;
    std::function<void(const sefin&)> conferir;
  } casos[] = {
      // the service sleeps past the client's 1 s on a connection already open: the POST had left
      {"POST com tempo esgotado", {{"caminho", emitirP}, {"atraso", 3000}, {"vezes", 1}},
       [&](const sefin& s) { incerta(s.emitir("x"), "Sem resposta da Sefin: "); }},
      {"GET com tempo esgotado", {{"caminho", "/SefinNacional/dps/"}, {"atraso", 3000}, {"vezes", 1}},
       [](const sefin& s) {
         // The same timeout that is uncertain for a POST is certo here: a lookup changes nothing
         // at the service, so it can simply be repeated.
         auto e = s.chavePorDPS("DPS1");
         ASSERT_FALSE(e);
         EXPECT_EQ(e.error().tipo, TipoErro::certo);
         EXPECT_TRUE(e.error().msg.starts_with("Sem resposta da Sefin: ")) << e.error().msg;
       }},
      {"resposta perdida depois do trabalho", {{"caminho", emitirP}, {"perder", true}, {"vezes", 1}},
       [&](const sefin& s) { incerta(s.emitir("x"), "Sem resposta da Sefin: "); }},
      {"503", {{"caminho", emitirP}, {"status", 503}, {"vezes", 1}},
       [&](const sefin& s) { incerta(s.emitir("x"), "A Sefin respondeu com erro 503 (instabilidade do servidor)."); }},
      {"429", {{"caminho", emitirP}, {"status", 429}, {"vezes", 1}},
       [&](const sefin& s) { incerta(s.emitir("x"), "A Sefin respondeu com erro 429 (instabilidade do servidor)."); }},
      {"400 JSON, chaves sem caixa",
       {{"caminho", emitirP}, {"status", 400}, {"vezes", 1},
        {"corpo", R"({"Erros": [{"Codigo": "E0310", "Descricao": "CNPJ inválido", "complemento": "prest"}]})"}},
       [](const sefin& s) {
         // The keys Erros, Codigo and Descricao begin with capitals, and complemento does not; the
         // client must read both spellings.
         auto r = s.emitir("x");
         ASSERT_TRUE(r);
         EXPECT_FALSE(r->ok);
         EXPECT_EQ(r->status, 400);
         EXPECT_EQ(r->erros, (std::vector<nfseErro>{{"E0310", "CNPJ inválido", "prest"}}));
       }},
      {"400 HTML", {{"caminho", emitirP}, {"status", 400}, {"vezes", 1}, {"corpo", html}},
       [html](const sefin& s) {
         // With no list of errors to read, the client makes one from the status and the start of
         // the body, so that a refusal still carries a reason.
         auto r = s.emitir("x");
         ASSERT_TRUE(r);
         EXPECT_EQ(r->erros, (std::vector<nfseErro>{{"HTTP400", html.substr(0, 300), ""}}));
       }},
      {"200 sem JSON é recusa", {{"caminho", emitirP}, {"status", 200}, {"vezes", 1}, {"corpo", "ok"}},
       [](const sefin& s) {
         // The status alone does not make a success: a 200 whose body cannot be read as the
         // service's answer counts as refused.
         auto r = s.emitir("x");
         ASSERT_TRUE(r);
         EXPECT_FALSE(r->ok);
         EXPECT_EQ(r->erros, (std::vector<nfseErro>{{"HTTP200", "ok", ""}}));
       }},
      {"erro objeto", {{"caminho", emitirP}, {"status", 422}, {"vezes", 1},
                       {"corpo", R"({"erros": null, "erro": {"code": "X1", "message": "m"}})"}},
       [](const sefin& s) { EXPECT_EQ(s.emitir("x")->erros, (std::vector<nfseErro>{{"X1", "m", ""}})); }},
      {"erro texto", {{"caminho", emitirP}, {"status", 400}, {"vezes", 1}, {"corpo", R"({"erro": "só texto"})"}},
       [](const sefin& s) { EXPECT_EQ(s.emitir("x")->erros, (std::vector<nfseErro>{{"", "só texto", ""}})); }},
      {"consulta 403", {{"caminho", "/SefinNacional/dps/"}, {"status", 403}, {"vezes", 1}},
       [](const sefin& s) {
         // Of the refused lookups, a 404 alone stands for an unknown document and gives an empty
         // string; other statuses, like this 403, must be errors, or a caller would take the note
         // as not issued.
         auto e = s.chavePorDPS("DPS1");
         ASSERT_FALSE(e);
         EXPECT_EQ(e.error().tipo, TipoErro::certo);
         EXPECT_EQ(e.error().msg, "Consulta da DPS falhou (HTTP 403).");
       }},
      {"consulta 404", {{"caminho", "/SefinNacional/nfse/"}, {"status", 404}, {"vezes", 1}},
       [](const sefin& s) { EXPECT_EQ(*s.consultar("1"), ""); }},
      {"nota 500", {{"caminho", "/SefinNacional/nfse/"}, {"status", 500}, {"vezes", 1}},
       [](const sefin& s) {
         auto e = s.consultar("1");
         ASSERT_FALSE(e);
         EXPECT_EQ(e.error().tipo, TipoErro::certo);
         EXPECT_EQ(e.error().msg, "Consulta da NFS-e falhou (HTTP 500).");
       }},
      {"nota 200 sem JSON", {{"caminho", "/SefinNacional/nfse/"}, {"status", 200}, {"vezes", 1}, {"corpo", "[]"}},
       [](const sefin& s) { EXPECT_EQ(s.consultar("1").error().msg, "Consulta da NFS-e falhou (HTTP 200)."); }},
      {"evento recusado vazio", {{"caminho", "/SefinNacional/nfse/"}, {"status", 400}, {"vezes", 1}, {"corpo", "{}"}},
       [](const sefin& s) {
         // The body names no reason, so the client supplies one. An empty list would read as a
         // registered cancellation, which is what the 201 case below returns.
         EXPECT_EQ(*s.evento("1", "x"), (std::vector<nfseErro>{{"HTTP400", "Cancelamento recusado.", ""}}));
       }},
      {"evento recusado com motivo", {{"caminho", "/SefinNacional/nfse/"}, {"status", 400}, {"vezes", 1},
                                      {"corpo", R"({"erros": [{"codigo": "E0840", "mensagem": "já cancelada"}]})"}},
       [](const sefin& s) { EXPECT_EQ(*s.evento("1", "x"), (std::vector<nfseErro>{{"E0840", "já cancelada", ""}})); }},
      {"evento 502", {{"caminho", "/SefinNacional/nfse/"}, {"status", 502}, {"vezes", 1}},
       [](const sefin& s) {
         // As with emitir, a server failure on a POST leaves it open whether the event was
         // registered, so it is not mixed with the refusals.
         auto e = s.evento("1", "x");
         ASSERT_FALSE(e);
         EXPECT_EQ(e.error().tipo, TipoErro::incerto);
         EXPECT_EQ(e.error().msg, "A Sefin respondeu com erro 502.");
       }},
      {"evento registrado", {{"caminho", "/SefinNacional/nfse/"}, {"status", 201}, {"vezes", 1}},
       [](const sefin& s) { EXPECT_TRUE(s.evento("1", "x")->empty()); }},
  };
  sefin s = cliente(1);
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Rules are cleared before the lookup and the new one is set after it. Set earlier, a rule for
    // /SefinNacional/dps/ that holds once would be used up by the DPS0 request and the case would
    // meet no fault.
    servico().controle("DELETE", "/teste/falhas");
    (void)s.chavePorDPS("DPS0");  // the connection the request then finds open
    servico().falha(c.regra);
    c.conferir(s);
  }
}

// A PDF download is tried up to three times, with pauses of 2 s and 5 s between attempts. The
// three parts share one note, so the request counts add up: 3, then 6, then 7.
TEST_F(SefinTeste, DanfseTentaTresVezes) {
  sefin s = cliente();
  auto [id, dps] = dpsAssinada(s.c);
  auto r = s.emitir(dps);
  ASSERT_TRUE(r && r->ok);
  std::string caminho = "/danfse/" + r->chave;
  // The rule covers the first two attempts, and the third reaches the real answer.
  servico().falha({{"caminho", caminho}, {"status", 503}, {"vezes", 2}});
  auto pdf = s.danfse(r->chave);
  ASSERT_TRUE(pdf) << pdf.error().msg;
  EXPECT_TRUE(pdf->starts_with("%PDF"));
  EXPECT_EQ(esperas, (std::vector<int>{2, 5}));
  EXPECT_EQ(servico().pedidos(caminho), 3u);

  // The log keeps growing across calls, so it is emptied before the next part compares it.
  esperas.clear();
  // Now the rule outlasts the attempts. There is still no pause after the last one, since nothing
  // follows it, and the message must say that the note itself is valid.
  servico().falha({{"caminho", caminho}, {"status", 504}, {"vezes", 3}});
  auto fora = s.danfse(r->chave);
  ASSERT_FALSE(fora);
  EXPECT_EQ(fora.error().tipo, TipoErro::certo);
  EXPECT_EQ(fora.error().msg,
            "O serviço de PDF da Receita está fora do ar agora (HTTP 504). A nota foi emitida e vale; tente baixar o "
            "PDF de novo em alguns minutos ou baixe no Emissor Nacional.");
  EXPECT_EQ(esperas, (std::vector<int>{2, 5}));
  EXPECT_EQ(servico().pedidos(caminho), 6u);

  esperas.clear();
  // A 200 that carries something other than a PDF is not retried: one request, no pause, and an
  // error of its own.
  servico().falha({{"caminho", caminho}, {"status", 200}, {"vezes", 1}, {"corpo", R"({"erro": "não é PDF"})"}});
  auto json = s.danfse(r->chave);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().msg, "Não foi possível baixar o PDF da nota (HTTP 200).");
  EXPECT_EQ(json.error().tipo, TipoErro::certo);
  EXPECT_TRUE(esperas.empty());
  EXPECT_EQ(servico().pedidos(caminho), 7u);
}

TEST_F(SefinTeste, Redirecionamentos) {
  sefin s = cliente();
  // within the service: followed, and the POST keeps its body (307)
  auto [id, dps] = dpsAssinada(s.c);
  // The redirect leads back to the same path, and the rule holds once, so the second POST meets
  // the real handler. An accepted note then proves that the signed body was sent again.
  servico().falha({{"caminho", "/SefinNacional/nfse"}, {"status", 307}, {"vezes", 1},
                   {"cabecalhos", {{"Location", "/SefinNacional/nfse"}}}});
  auto r = s.emitir(dps);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_TRUE(r->ok) << (r->erros.empty() ? "" : r->erros[0].descricao) << servico().controle("GET", "/teste/pedidos?caminho=/SefinNacional/nfse").dump();

  // another address: refused, never contacted, uncertain for the POST
  Sefin outro;
  ASSERT_FALSE(outro.url.empty());
  servico().falha({{"caminho", "/SefinNacional/nfse"}, {"status", 307}, {"vezes", 1},
                   {"cabecalhos", {{"Location", outro.url + "/SefinNacional/nfse"}}}});
  auto fora = s.emitir(dpsAssinada(s.c).second);
  ASSERT_FALSE(fora);
  EXPECT_EQ(fora.error().tipo, TipoErro::incerto) << fora.error().msg;
  // The second service counts what reaches it; zero shows that neither the document nor a bare
  // request went to the other address.
  EXPECT_EQ(outro.pedidos("/SefinNacional/nfse"), 0u);

  // the eleventh is not followed
  servico().falha({{"caminho", "/SefinNacional/dps/DPS7"}, {"status", 302},
                   {"cabecalhos", {{"Location", "/SefinNacional/dps/DPS7"}}}});
  // The rule above has no vezes and points to itself, so it keeps redirecting until the client
  // stops.
  size_t antes = servico().pedidos("/SefinNacional/dps/DPS7");
  auto laco = s.chavePorDPS("DPS7");
  ASSERT_FALSE(laco);
  EXPECT_EQ(laco.error().tipo, TipoErro::certo);
  EXPECT_TRUE(laco.error().msg.starts_with("Sem resposta da Sefin: ")) << laco.error().msg;
  // One original request plus ten followed redirects make 11; the answer to the last is a redirect
  // too, and the client reports it as a failure.
  EXPECT_EQ(servico().pedidos("/SefinNacional/dps/DPS7") - antes, 11u);
}

// The key on the SoftHSM2 token: its PIN prompt cancelled is the device's own error, kept as the
// cause; once given, the handshake signs on the token under TLS 1.2.
TEST_F(SefinTeste, CertificadoDoToken) {
  apoio_cert_nfse::prepararToken();
  // a data folder of its own: the opened certificate is cached with its login per folder
  std::string local = apoio::pastaTemporaria("sefin-token");
  vars.definir("LOCALAPPDATA", local);
  // The mode is changed further down with the same certificate and client still in use, so it must
  // take effect when the PIN is asked for, not when the certificate is opened.
  vars.definir("TAVIK_PINENTRY_MODO", "cancelar");
  cert = apoio_cert_nfse::abrirToken();
  ASSERT_TRUE(cert.signer);
  sefin s = cliente();
  size_t antes = servico().pedidos("/SefinNacional/nfse");
  auto e = s.emitir(gzipB64("<DPS/>"));  // the handshake's signature asks for the PIN
  ASSERT_FALSE(e);
  // erroComo looks for the device's error inside the one emitir returned. That lets a caller tell
  // a cancelled prompt from a rejected certificate, which would carry the secure connection
  // message instead.
  const erroCert* ec = erroComo<erroCert>(e.error());
  ASSERT_NE(ec, nullptr) << e.error().msg;
  EXPECT_EQ(ec->tipo, "cancelado");
  EXPECT_EQ(e.error().msg, ec->msg);
  EXPECT_EQ(e.error().tipo, TipoErro::certo);
  EXPECT_EQ(servico().pedidos("/SefinNacional/nfse"), antes);

  vars.definir("TAVIK_PINENTRY_MODO", "pin:1234");
  // The token now signs twice, first the DPS and then the handshake, and the client whose
  // handshake failed before must be able to connect.
  auto r = s.emitir(dpsAssinada(s.c).second);
  ASSERT_TRUE(r) << r.error().msg;
  ASSERT_TRUE(r->ok) << (r->erros.empty() ? "" : r->erros[0].descricao);
  nlohmann::json n = servico().nota(r->chave);
  EXPECT_EQ(n["tls"], "TLSv1.2");
  EXPECT_EQ(n["certificado"], impressoes(cert.tls.der.at(0)).sha1);
  definirLojaCertificados(nullptr);
  std::filesystem::remove_all(local);
}

TEST(SefinAuxiliares, PegarSListaErrosTagXML) {
  // The name is found despite the capital in ChaveAcesso. A value that is not a string gives an
  // empty string, the same as a missing member.
  nlohmann::json o = nlohmann::json::parse(R"({"ChaveAcesso": "123", "n": 5})");
  EXPECT_EQ(pegarS(o, "chaveAcesso"), "123");
  EXPECT_EQ(pegarS(o, "n"), "");
  EXPECT_EQ(pegarS(o, "falta"), "");
  // A null pointer and a JSON null both count as no errors, so callers can pass on the result of a
  // lookup without checking it.
  EXPECT_TRUE(listaErros(nullptr).empty());
  nlohmann::json nulo;
  EXPECT_TRUE(listaErros(&nulo).empty());
  nlohmann::json l = nlohmann::json::parse(
      R"([{"codigo": "A", "mensagem": "m"}, 3, "t", {"code": "B", "descricao": "d", "message": "x"}, {"Complemento": "c"}])");
  // The number is skipped and the bare string becomes a description. In the fourth item code
  // stands in for codigo, and descricao wins over message. An object with just a complement is
  // still kept.
  EXPECT_EQ(listaErros(&l),
            (std::vector<nfseErro>{{"A", "m", ""}, {"", "t", ""}, {"B", "d", ""}, {"", "", "c"}}));
  // The first match counts, a tag with attributes is not recognised, and a missing end gives an
  // empty string. The fourth case shows that the closing tag is searched for after the opening
  // one; the fifth, that entities are returned undecoded.
  struct Caso {
    const char* xml;
    const char* esperado;
  } casos[] = {
      {"<a><nNFSe>12</nNFSe><nNFSe>13</nNFSe></a>", "12"},
      {"<nNFSe x=\"1\">12</nNFSe>", ""},
      {"<nNFSe>12", ""},
      {"</nNFSe><nNFSe>7</nNFSe>", "7"},
      {"<nNFSe>a &amp; b</nNFSe>", "a &amp; b"},
  };
  for (auto c : casos) EXPECT_EQ(tagXML(c.xml, "nNFSe"), c.esperado) << c.xml;
}
