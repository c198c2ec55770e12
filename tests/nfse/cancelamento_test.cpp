// Cancellation against the stand-in service (which checks the event with xmlsec1 and the event's
// schema), the readiness report and the lookup of payments in the ledger.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/relogio.hpp"
#include "nfse/assinatura.hpp"
#include "nfse/cancelamento.hpp"
#include "nfse/dps.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/nfse/apoio_cert_nfse.hpp"
#include "tests/nfse/apoio_nfse.hpp"
#include "tests/nfse/apoio_sefin.hpp"

namespace fs = std::filesystem;
using apoio_sefin::servico;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Each test gets an empty ledger folder, but the service process and what it has stored last for
// the whole run, so what one test leaves there can reach the next.
class Cancelamento : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(servico().url.empty());
    // A failure rule left by an earlier test would otherwise hit the first request of this one.
    servico().controle("DELETE", "/teste/falhas");
    raiz = apoio::pastaTemporaria("nfse-cancelar");
    vars.definir("TAVIK_NFSE_DIR", raiz);
    vars.definir("TAVIK_NFSE_CA", apoio_cert_nfse::pasta() + "/raiz.pem");
    vars.tirar("TAVIK_TESTE_FALHA");
    cert = apoio_cert_nfse::a1();
    cfg = apoio_sefin::cfgPara(servico().url);
    estado = *abrirEstadoNFSe("homologacao");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
  sefin cliente(int tempo = 0) { return novoSefin(apoio_sefin::cfgPara(servico().url, tempo), cert); }
  // A note issued for the payment, recorded in the ledger as the issue would.
  std::string emitida(const std::string& ref) {
    // Static because the tests share one service, so a number must not come twice. With process id
    // 4321 the first note gets 4321501.
    static long long n = ::getpid() * 1000LL + 500;
    nfseNota nota = apoio_nfse::nota();
    nota.ref = ref;
    auto [id, xml] = montarDPS(cfg, ++n, *validarNota(nota, "2025-03-10"));
    auto r = cliente().emitir(gzipB64(*assinarXML(xml, "infDPS", id, cfg, cert)));
    EXPECT_TRUE(r && r->ok);
    (void)estado.atualizarGravando(ref, json{{"nDPS", n}, {"chave", r->chave}, {"numero", r->numero}});
    return r->chave;
  }
  // The event the service received last, unpacked.
  std::string ultimoEvento() {
    // Walks back from the end of the request log to the newest path ending in /eventos. The logged
    // body is JSON kept as text, so it is parsed again before its gzip field is unpacked; an empty
    // result tells callers that nothing was sent.
    json l = servico().controle("GET", "/teste/pedidos");
    for (auto it = l.rbegin(); it != l.rend(); ++it)
      if (it->value("caminho", "").ends_with("/eventos"))
        return gunzipB64(json::parse(it->value("corpo", "{}")).value("pedidoRegistroEventoXmlGZipB64", ""));
    return "";
  }
  std::string raiz;
  apoio::Variaveis vars;
  nfseCert cert;
  nfseCfg cfg;
  nfseEstado estado;
};

// Cuts the 50 digits into 7, 13, 20 and 10 with a space, a dot and a dash between; cancelarNota
// has to drop these before it counts.
std::string comSeparadores(const std::string& chave) {
  return chave.substr(0, 7) + " " + chave.substr(7, 13) + "." + chave.substr(20, 20) + "-" + chave.substr(40);
}

}  // namespace

TEST_F(Cancelamento, CanceladaEMarcadaNoRegistro) {
  std::string chave = emitida("pag1");
  const auto agora = relogio::agoraSistema();
  // With the clock held still the event time can be compared exactly: it is the current second
  // less 60 seconds, so 12:00:30.7 gives 11:59:30.
  relogio::definir([agora] { return agora; });
  const std::string motivo = "  Serviço   lançado\t em\nduplicidade  ";
  auto r = cancelarNota(cfg, cert, cliente(), estado, comSeparadores(chave), 5, motivo);
  EXPECT_EQ(r, (ojson{{"status", "cancelada"}, {"chave", chave}, {"ref", "pag1"}}));
  std::string ev = ultimoEvento();
  EXPECT_EQ(tagXML(ev, "cMotivo"), "1");  // 5 is no code of the service
  EXPECT_EQ(tagXML(ev, "xMotivo"), "Serviço lançado em duplicidade");
  EXPECT_EQ(tagXML(ev, "CNPJAutor"), "11222333000181");
  EXPECT_EQ(tagXML(ev, "chNFSe"), chave);
  EXPECT_EQ(lerRFC3339(tagXML(ev, "dhEvento")),
            std::chrono::floor<std::chrono::seconds>(agora) - std::chrono::seconds(60));
  relogio::definir(nullptr);
  EXPECT_EQ(servico().nota(chave)["cancelada"], true);
  EXPECT_EQ(estado.emissoes["pag1"]["cancelada"], true);
  // Opening the ledger again shows the mark reached the disk, not just the object in memory.
  EXPECT_EQ(abrirEstadoNFSe("homologacao")->emissoes["pag1"]["canceladaEm"], estado.emissoes["pag1"]["canceladaEm"]);
  EXPECT_EQ(consultarRefs(estado, {"pag1"})[0]["status"], "cancelada");
}

TEST_F(Cancelamento, TabelaDeCasos) {
  std::string chave = emitida("pag2");
  // The note is put straight into the service, so it can be cancelled there while the ledger knows
  // no payment for it and ref comes back null.
  std::string semRegistro = servico().controle("POST", "/teste/semear",
                                               json{{"idDps", idDPS(cfg, 999999)}, {"cIntContrib", "outro"}})
                                .value("chave", "");
  // Each repetition is 3 characters in 5 bytes. The limit of 255 characters falls after 85
  // repetitions, 425 bytes; a limit counted in bytes would stop after 51.
  std::string longo;
  for (int i = 0; i < 100; ++i) longo += "ção";  // 300 characters, 500 bytes; 255 of them are 425 bytes
  struct Caso {
    const char* nome;
    // The minimum of 15 is counted in characters after blanks are joined: "Erro na emissã" has 14
    // characters but 15 bytes, so a count of bytes would let it pass.
    std::string chave, motivo;
    ojson esperado;
    std::string xMotivo;  // as the service got it; empty: nothing sent
  } casos[] = {
      {"49 dígitos", chave.substr(1), "Serviço lançado em duplicidade",
       {{"status", "invalida"}, {"mensagem", "Chave de acesso deve ter 50 dígitos."}}, ""},
      {"14 caracteres depois de juntar os brancos", chave, "  Erro   na\n emissã  ",
       {{"status", "invalida"}, {"mensagem", "Descreva o motivo do cancelamento com pelo menos 15 caracteres."}}, ""},
      {"300 caracteres", chave, longo, {{"status", "cancelada"}, {"chave", chave}, {"ref", "pag2"}},
       longo.substr(0, 425)},
      {"nota que o registro não tem", semRegistro, "Serviço lançado em duplicidade",
       {{"status", "cancelada"}, {"chave", semRegistro}, {"ref", nullptr}}, "Serviço lançado em duplicidade"},
      {"já cancelada", chave, "Serviço lançado em duplicidade",
       {{"status", "rejeitada"}, {"erros", {{{"codigo", "E0840"}, {"descricao", "NFS-e já cancelada"}}}}},
       "Serviço lançado em duplicidade"},
  };
  // The order matters: the third case cancels the note that the last one finds already cancelled.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Emptying the log keeps ultimoEvento from returning the event of the previous case when this
    // one is refused before sending.
    servico().controle("DELETE", "/teste/pedidos");
    EXPECT_EQ(cancelarNota(cfg, cert, cliente(), estado, c.chave, 2, c.motivo), c.esperado);
    EXPECT_EQ(tagXML(ultimoEvento(), "xMotivo"), c.xMotivo);
  }
  EXPECT_EQ(estado.emissoes.size(), 1u);  // the note without a record changed none
}

TEST_F(Cancelamento, FalhasDoEnvio) {
  std::string chave = emitida("pag3");
  struct Caso {
    const char* nome;
    json regra;
    const char* status;
  } casos[] = {
      {"resposta perdida", {{"caminho", "/SefinNacional/nfse/"}, {"perder", true}, {"vezes", 1}}, "incerta"},
      {"503", {{"caminho", "/SefinNacional/nfse/"}, {"status", 503}, {"vezes", 1}}, "incerta"},
  };
  // Both cases use the same note, since an unclear answer must leave it marked as issued in the
  // ledger; each rule is set for one use, so it is spent before the next case.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    servico().falha(c.regra);
    auto r = cancelarNota(cfg, cert, cliente(), estado, chave, 1, "Serviço lançado em duplicidade");
    EXPECT_EQ(r["status"], c.status);
    EXPECT_FALSE(r.value("mensagem", "").empty());
    EXPECT_EQ(consultarRefs(estado, {"pag3"})[0]["status"], "emitida");
  }
  // no client certificate: certainly not delivered
  cert = nfseCert{};
  // cliente() takes the emptied member while the event is still signed with a good certificate, so
  // the connection is what fails. Nothing reached the service, hence erro and not incerta.
  auto r = cancelarNota(cfg, apoio_cert_nfse::a1(), cliente(), estado, chave, 1, "Serviço lançado em duplicidade");
  EXPECT_EQ(r["status"], "erro");
  EXPECT_TRUE(r.value("mensagem", "").starts_with("Falha na conexão segura com a Sefin (certificado): "));
}

TEST_F(Cancelamento, AutorComCPF) {
  nfseCfgArq a = apoio_nfse::arquivoCompleto();
  a.prestador.cnpj = "";
  a.prestador.cpf = "529.982.247-25";
  nfseCfg c = apoio_nfse::cfg(a);
  // The author is identified by exactly one of the two documents; the fixture's own configuration,
  // with a CNPJ, covers the opposite case below.
  std::string ev = montarEvento(c, std::string(50, '3'), 9, "motivo", relogio::agoraSistema());
  EXPECT_EQ(tagXML(ev, "CPFAutor"), "52998224725");
  EXPECT_EQ(ev.find("CNPJAutor"), std::string::npos);
  EXPECT_EQ(montarEvento(cfg, std::string(50, '3'), 9, "m", relogio::agoraSistema()).find("CPFAutor"), std::string::npos);
}

TEST_F(Cancelamento, StatusDoCertificado) {
  const auto agora = relogio::Instante(std::chrono::seconds(1741608307));
  relogio::definir([agora] { return agora; });
  using std::chrono::hours;
  struct Caso {
    const char* nome;
    relogio::Instante validoAte;
    std::string docTipo, docNum;
    // An expired certificate or one of another company makes this false; near expiry only warns,
    // and a certificate without a document does neither.
    bool pronto;
    // Days are rounded down, not towards zero: 10 days and 5 hours give 10, 5 hours give 0, and
    // one hour past the end gives -1.
    long long dias;
    // Ten days left brings a warning and 31 days none. The CNPJ is compared by its first 8 digits,
    // so 11222333000262 passes as a branch and 11444777000161 does not.
    ojson avisos;
  } casos[] = {
      {"em 10 dias", agora + hours(24 * 10 + 5), "CNPJ", "11222333000181", true, 10, {"Certificado vence em 10 dias."}},
      {"menos de um dia", agora + hours(5), "CNPJ", "11222333000181", true, 0, {"Certificado vence em 0 dias."}},
      {"vencido", agora - hours(1), "CNPJ", "11222333000181", false, -1, {"Certificado vencido."}},
      {"outra raiz", agora + hours(24 * 400), "CNPJ", "11444777000161", false, 400,
       {"O certificado é de CNPJ 11444777000161, diferente do CNPJ configurado (11222333000181)."}},
      {"outra filial", agora + hours(24 * 400), "CNPJ", "11222333000262", true, 400, ojson::array()},
      {"sem documento", agora + hours(24 * 31), "", "", true, 31, ojson::array()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    nfseCert k = cert;
    k.validoAte = c.validoAte;
    k.docTipo = c.docTipo;
    k.docNum = c.docNum;
    ojson s = statusNFSe(cfg, k, estado);
    EXPECT_EQ(s["pronto"], c.pronto);
    EXPECT_EQ(s["certificado"]["diasRestantes"], c.dias);
    EXPECT_EQ(s["avisos"], c.avisos);
    ojson documento = nullptr;
    if (!c.docNum.empty()) documento = ojson{{"tipo", c.docTipo}, {"numero", c.docNum}};
    EXPECT_EQ(s["certificado"]["documento"], documento);
  }
  relogio::definir(nullptr);
  ojson s = statusNFSe(cfg, cert, estado);
  std::vector<std::string> chaves;
  for (const auto& [k, v] : s.items()) chaves.push_back(k);
  EXPECT_EQ(chaves, (std::vector<std::string>{"pronto", "ambiente", "prestador", "certificado", "proximoNumeroDps",
                                              "serie", "assinatura", "avisos"}));
  EXPECT_EQ(s["certificado"]["origem"], "arquivo");
  EXPECT_EQ(s["certificado"]["tipo"], "A1");
  EXPECT_EQ(s["certificado"]["titular"], cert.titular);
  EXPECT_TRUE(s["certificado"]["validoAte"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(s["prestador"], "11222333000181");
  EXPECT_EQ(s["assinatura"], "1.01-sha256");
  EXPECT_EQ(s["proximoNumeroDps"], 1);
}

TEST_F(Cancelamento, ConsultaPorReferencia) {
  // The status follows from the fields: a chave gives emitida, or cancelada if so marked; without
  // one, enviando gives incerta and the other entries are pendente. The numero 8 is not a string,
  // so it comes back empty.
  estado.emissoes = json::parse(R"({
    "e": {"chave": "K", "numero": "7", "emitidaEm": "2025-03-01T10:00:00-03:00"},
    "c": {"chave": "K2", "numero": 8, "cancelada": true},
    "i": {"nDPS": 3, "enviando": true, "ultimoErro": "Sem resposta da Sefin: tempo esgotado"},
    "p": {"nDPS": 4, "enviando": false, "ultimoErro": [{"codigo": "E0310", "descricao": "CNPJ inválido"}]},
    "n": {"nDPS": 5}})");
  // Answers keep the order asked, with e answered twice and the unknown x given as nao_enviada.
  ojson l = consultarRefs(estado, {"e", "c", "i", "p", "n", "x", "e"});
  EXPECT_EQ(l, ojson::parse(R"([
    {"ref": "e", "status": "emitida", "chave": "K", "numero": "7", "emitidaEm": "2025-03-01T10:00:00-03:00"},
    {"ref": "c", "status": "cancelada", "chave": "K2", "numero": "", "emitidaEm": ""},
    {"ref": "i", "status": "incerta", "ultimoErro": "Sem resposta da Sefin: tempo esgotado"},
    {"ref": "p", "status": "pendente", "ultimoErro": [{"codigo": "E0310", "descricao": "CNPJ inválido"}]},
    {"ref": "n", "status": "pendente", "ultimoErro": null},
    {"ref": "x", "status": "nao_enviada"},
    {"ref": "e", "status": "emitida", "chave": "K", "numero": "7", "emitidaEm": "2025-03-01T10:00:00-03:00"}])"));
}
