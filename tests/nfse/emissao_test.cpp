// The idempotent issue against the stand-in service: each case leaves the ledger and the service
// in a known state, asks for a payment's note and checks the answer, the ledger and what reached
// the service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/arquivo.hpp"
#include "nfse/cancelamento.hpp"
#include "nfse/emissao.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/nfse/apoio_cert_nfse.hpp"
#include "tests/nfse/apoio_nfse.hpp"
#include "tests/nfse/apoio_sefin.hpp"

namespace fs = std::filesystem;
using apoio_sefin::servico;
using json = nlohmann::json;

namespace {

class Emissao : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(servico().url.empty());
    servico().controle("DELETE", "/teste/falhas");
    raiz = apoio::pastaTemporaria("nfse-emissao");
    vars.definir("TAVIK_NFSE_DIR", raiz);
    vars.definir("XDG_CONFIG_HOME", raiz + "/config");
    vars.definir("HOME", raiz + "/casa");
    vars.definir("TAVIK_NFSE_CA", apoio_cert_nfse::pasta() + "/raiz.pem");
    vars.tirar("TAVIK_TESTE_FALHA");
    fs::copy_file(apoio_cert_nfse::pasta() + "/a1.pfx", raiz + "/cert.pfx");
    configurar(primeiro());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
  // Numbers of their own for each test: the service outlives the tests of the binary.
  static long long primeiro() {
    static long long n = (::getpid() % 100000) * 1000000LL;
    return n += 1000;
  }
  void configurar(long long numeroInicial) {
    nfseCfgArq a = apoio_nfse::arquivoCompleto();
    a.urls["homologacao"].sefin = servico().url + "/SefinNacional";
    a.urls["homologacao"].adn = servico().url;
    a.certificado.arquivo = "cert.pfx";
    a.certificado.senha = "segredo";
    a.dps.numeroInicial = numeroInicial;
    apoio_cert_nfse::gravar(raiz + "/config.json", cfgArqParaJSON(a));
  }
  std::shared_ptr<nfseCtx> ctx() {
    auto c = contextoNFSe();
    EXPECT_TRUE(c) << c.error().msg;
    return c ? *c : nullptr;
  }
  nfseNota nota(const std::string& ref) {
    nfseNota n = apoio_nfse::nota();
    n.ref = ref;
    n.data = "2025-03-10";
    return n;
  }
  size_t envios() { return servico().pedidos("/SefinNacional/nfse"); }
  // A note at the service under the DPS number, as if another request had issued it.
  std::string semear(const nfseCfg& c, long long numero, const std::string& codigo) {
    json corpo = {{"idDps", idDPS(c, numero)}};
    if (!codigo.empty()) corpo["cIntContrib"] = codigo;
    return servico().controle("POST", "/teste/semear", corpo).value("chave", "");
  }
  json registro(const std::string& ref) { return abrirEstadoNFSe("homologacao")->emissoes.value(ref, json()); }
  std::string raiz;
  apoio::Variaveis vars;
  std::lock_guard<std::mutex> trava{nfseTrava()};
};

}  // namespace

TEST_F(Emissao, UmaNotaPorPagamento) {
  auto c = ctx();
  long long n0 = c->estado.proximoNumero;
  size_t antes = envios();
  resNota r = c->emitirUma(nota("pag1"));
  ASSERT_EQ(r.status, "emitida") << r.mensagem;
  EXPECT_EQ(r.chave.size(), 50u);
  EXPECT_EQ(r.ambiente, "homologacao");
  EXPECT_FALSE(r.jaEmitida);
  EXPECT_EQ(r.alertas.size(), 1u);
  resNota de_novo = ctx()->emitirUma(nota("pag1"));
  EXPECT_EQ(de_novo.status, "emitida");
  EXPECT_TRUE(de_novo.jaEmitida);
  EXPECT_EQ(de_novo.chave, r.chave);
  EXPECT_EQ(envios(), antes + 1);
  json reg = registro("pag1");
  EXPECT_EQ(reg["nDPS"], n0);
  EXPECT_EQ(reg["tentativas"], 1);
  EXPECT_EQ(reg["enviando"], false);
  EXPECT_EQ(reg["chave"], r.chave);
  EXPECT_EQ(ctx().get(), c.get());  // nothing changed: the same context

  nlohmann::ordered_json j = de_novo;
  nlohmann::ordered_json esperado{{"ref", "pag1"},         {"status", "emitida"},         {"chave", r.chave},
                                  {"numero", r.numero},    {"emitidaEm", r.emitidaEm},    {"ambiente", "homologacao"},
                                  {"jaEmitida", true}};
  EXPECT_EQ(j.dump(), esperado.dump());

  // invalid: nothing reserved or sent
  nfseNota ruim = nota(" pag2 ");
  ruim.valor = 0;
  resNota inv = c->emitirUma(ruim);
  EXPECT_EQ(inv.status, "invalida");
  EXPECT_EQ(inv.ref, " pag2 ");
  EXPECT_EQ(registro("pag2"), json());
}

TEST_F(Emissao, ConflitosDeNumero) {
  auto c = ctx();
  long long n = c->estado.proximoNumero;
  // the next number is another payment's note: kept as found, the payment renumbered and sent again
  std::string alheia = semear(c->cfg, n, "pagOutro");
  resNota r = c->emitirUma(nota("pagA"));
  ASSERT_EQ(r.status, "emitida") << r.mensagem;
  EXPECT_NE(r.chave, alheia);
  json reg = registro("pagA");
  EXPECT_EQ(reg["anteriores"], json::array({n}));
  EXPECT_EQ(reg["nDPS"], n + 1);
  EXPECT_EQ(abrirEstadoNFSe("homologacao")->encontradas["pagOutro"]["chave"], alheia);
  // that payment's own request adopts it, sending nothing
  size_t antes = envios();
  resNota adotada = c->emitirUma(nota("pagOutro"));
  EXPECT_EQ(adotada.status, "emitida");
  EXPECT_TRUE(adotada.jaEmitida && adotada.recuperada);
  EXPECT_EQ(adotada.chave, alheia);
  EXPECT_EQ(envios(), antes);

  // a note without a code under the next number: renumbered
  long long m = c->estado.proximoNumero;
  semear(c->cfg, m, "");
  resNota s = c->emitirUma(nota("pagB"));
  ASSERT_EQ(s.status, "emitida") << s.mensagem;
  EXPECT_EQ(registro("pagB")["anteriores"], json::array({m}));

  // the older 20-character code of this payment: never taken, never sent again
  long long v = c->estado.proximoNumero;
  std::string velha = semear(c->cfg, v, "pagvelho1");
  for (int i = 0; i < 2; ++i) {
    resNota x = c->emitirUma(nota("pag-velho-1"));
    EXPECT_EQ(x.status, "incerta");
    EXPECT_NE(x.mensagem.find("a nota " + velha + " tem o código deste pagamento no formato antigo, que não garante "
                              "que seja dele."),
              std::string::npos)
        << x.mensagem;
  }

  // thirty numbers in a row taken by others
  long long w = c->estado.proximoNumero;
  for (long long k = 0; k < 30; ++k) semear(c->cfg, w + k, "outro" + std::to_string(k));
  resNota y = c->emitirUma(nota("pagC"));
  EXPECT_EQ(y.status, "rejeitada");
  EXPECT_EQ(y.erros, (std::vector<nfseErro>{{"E0014",
                                             "Numeração da DPS em conflito. Ajuste o número inicial da DPS nas "
                                             "configurações da nota fiscal.",
                                             ""}}));
}

TEST_F(Emissao, FalhasEDuvidas) {
  auto c = ctx();
  // a refusal is kept, and the next request sends the same number again
  servico().falha({{"caminho", "/SefinNacional/nfse"}, {"status", 400}, {"vezes", 1},
                   {"corpo", R"({"erros": [{"codigo": "E0310", "descricao": "CNPJ inválido"}]})"}});
  resNota r = c->emitirUma(nota("pagR"));
  EXPECT_EQ(r.status, "rejeitada");
  json reg = registro("pagR");
  EXPECT_EQ(reg["ultimoErro"], json::parse(R"([{"codigo": "E0310", "descricao": "CNPJ inválido"}])"));
  long long n = reg["nDPS"];
  ASSERT_EQ(c->emitirUma(nota("pagR")).status, "emitida");
  EXPECT_EQ(registro("pagR")["tentativas"], 2);
  EXPECT_EQ(registro("pagR")["nDPS"], n);

  // the answer lost after the work: uncertain, then found at the service without a second send
  servico().falha({{"caminho", "/SefinNacional/nfse"}, {"perder", true}, {"vezes", 1}});
  resNota u = c->emitirUma(nota("pagU"));
  EXPECT_EQ(u.status, "incerta");
  EXPECT_EQ(registro("pagU")["enviando"], true);
  size_t antes = envios();
  resNota achada = c->emitirUma(nota("pagU"));
  EXPECT_EQ(achada.status, "emitida");
  EXPECT_TRUE(achada.recuperada);
  EXPECT_EQ(envios(), antes);

  // accepted without a usable key: uncertain; the service has no note, so the same number goes again
  servico().falha({{"caminho", "/SefinNacional/nfse"}, {"status", 201}, {"vezes", 1},
                   {"corpo", json{{"chaveAcesso", std::string(49, '1')}}.dump()}});
  resNota k = c->emitirUma(nota("pagK"));
  EXPECT_EQ(k.status, "incerta");
  EXPECT_EQ(k.mensagem.rfind("A Sefin aceitou o envio, mas não devolveu a chave de acesso da nota. Tente de novo", 0), 0u);
  long long nk = registro("pagK")["nDPS"];
  ASSERT_EQ(c->emitirUma(nota("pagK")).status, "emitida");
  EXPECT_EQ(registro("pagK")["nDPS"], nk);

  // certainly not delivered (nobody listens there): "erro", the next request sends the same number
  sefin bom = c->cliente;
  nfseCfg longe = c->cfg;
  longe.sefin = "https://127.0.0.1:1/SefinNacional";
  c->cliente = novoSefin(longe, c->cert);
  resNota e = c->emitirUma(nota("pagE"));
  EXPECT_EQ(e.status, "erro");
  EXPECT_EQ(registro("pagE")["enviando"], false);
  EXPECT_TRUE(registro("pagE")["ultimoErro"].is_string());
  c->cliente = bom;
  ASSERT_EQ(c->emitirUma(nota("pagE")).status, "emitida");
  EXPECT_EQ(registro("pagE")["tentativas"], 2);
}

TEST_F(Emissao, CanceladaForaGanhaNotaNova) {
  auto c = ctx();
  resNota r = c->emitirUma(nota("pagX"));
  ASSERT_EQ(r.status, "emitida");
  long long n = registro("pagX")["nDPS"];
  nfseNota de_novo = nota("pagX");
  de_novo.canceladas = {r.chave};
  resNota nova = c->emitirUma(de_novo);
  ASSERT_EQ(nova.status, "emitida") << nova.mensagem;
  EXPECT_FALSE(nova.jaEmitida);
  EXPECT_NE(nova.chave, r.chave);
  json reg = registro("pagX");
  EXPECT_EQ(reg["historico"][0]["chave"], r.chave);
  EXPECT_EQ(reg["canceladaFora"], true);
  EXPECT_EQ(reg["cancelada"], false);
  EXPECT_EQ(reg["anteriores"], json::array({n}));

  // cancelled here: the next request makes a third note, the second one set aside too
  auto x = cancelarNota(c->cfg, c->cert, c->cliente, c->estado, nova.chave, 1, "Serviço lançado em duplicidade");
  ASSERT_EQ(x["status"], "cancelada") << x.dump();
  resNota terceira = c->emitirUma(nota("pagX"));
  ASSERT_EQ(terceira.status, "emitida") << terceira.mensagem;
  EXPECT_NE(terceira.chave, nova.chave);
  json h = registro("pagX")["historico"];
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1]["chave"], nova.chave);
  EXPECT_FALSE(h[1]["canceladaEm"].get<std::string>().empty());
}

TEST_F(Emissao, RegistroQueNaoGrava) {
  auto c = ctx();
  long long n = c->estado.proximoNumero;
  size_t antes = envios();
  vars.definir("TAVIK_TESTE_FALHA", "nfse-reserva:erro");
  resNota r = c->emitirUma(nota("pagG"));
  EXPECT_EQ(r.status, "erro");
  EXPECT_EQ(r.mensagem.rfind("Não consegui gravar o registro das notas neste computador (", 0), 0u) << r.mensagem;
  EXPECT_NE(r.mensagem.find("). A nota não foi enviada; confira o espaço no disco e tente de novo."), std::string::npos);
  EXPECT_EQ(c->estado.proximoNumero, n);
  vars.definir("TAVIK_TESTE_FALHA", "nfse-enviando:erro");
  EXPECT_EQ(c->emitirUma(nota("pagG")).status, "erro");
  EXPECT_EQ(envios(), antes);
  vars.tirar("TAVIK_TESTE_FALHA");
  EXPECT_EQ(c->emitirUma(nota("pagG")).status, "emitida");
  EXPECT_EQ(registro("pagG")["nDPS"], n);
}

TEST_F(Emissao, NumeroInicialEEstadoAposParada) {
  auto c = ctx();
  long long base = c->estado.proximoNumero;
  // a send left in flight (a stop before its answer) whose note the service holds: recovered
  nfseNota p = nota("pagP");
  (void)c->estado.atualizarGravando("pagP", json{{"nDPS", base + 500}, {"enviando", true}});
  semear(c->cfg, base + 500, "pagP");
  size_t antes = envios();
  resNota r = c->emitirUma(p);
  EXPECT_EQ(r.status, "emitida");
  EXPECT_TRUE(r.recuperada);
  EXPECT_EQ(envios(), antes);
  // the same, the service holding nothing: the same number is sent
  (void)c->estado.atualizarGravando("pagQ", json{{"nDPS", base + 501}, {"enviando", true}});
  ASSERT_EQ(c->emitirUma(nota("pagQ")).status, "emitida");
  EXPECT_EQ(registro("pagQ")["nDPS"], base + 501);
  EXPECT_EQ(envios(), antes + 1);

  // a higher first number, touched configuration: a new context raises the counter
  configurar(base + 700);
  struct timespec t[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  t[1].tv_sec = time(nullptr) + 5;
  t[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, (raiz + "/config.json").c_str(), t, 0);
  auto d = ctx();
  EXPECT_NE(d.get(), c.get());
  EXPECT_EQ(d->estado.proximoNumero, base + 700);
  ASSERT_EQ(d->emitirUma(nota("pagN")).status, "emitida");
  EXPECT_EQ(registro("pagN")["nDPS"], base + 700);
}

// The two environments keep ledgers and numbers of their own: the same payment gets one note in
// each, numbered from each ledger's own counter.
TEST_F(Emissao, AmbientesNumeradosAParte) {
  auto c = ctx();
  long long base = c->estado.proximoNumero;
  ASSERT_EQ(c->emitirUma(nota("pagAmbOutro")).status, "emitida");
  resNota h = c->emitirUma(nota("pagAmb"));
  ASSERT_EQ(h.status, "emitida");
  EXPECT_EQ(registro("pagAmb")["nDPS"], base + 1);

  apoio_sefin::Sefin producao;
  ASSERT_FALSE(producao.url.empty());
  nfseCfgArq a = *lerCfgArq();
  a.ambiente = "producao";
  a.urls["producao"].sefin = producao.url + "/SefinNacional";
  a.urls["producao"].adn = producao.url;
  apoio_cert_nfse::gravar(raiz + "/config.json", cfgArqParaJSON(a));
  struct timespec t[2] = {{0, UTIME_NOW}, {time(nullptr) + 5, 0}};
  ::utimensat(AT_FDCWD, (raiz + "/config.json").c_str(), t, 0);
  auto p = ctx();
  ASSERT_EQ(p->cfg.ambiente, "producao");
  resNota r = p->emitirUma(nota("pagAmb"));
  EXPECT_EQ(r.status, "emitida");
  EXPECT_FALSE(r.jaEmitida);
  EXPECT_EQ(r.ambiente, "producao");
  EXPECT_NE(r.chave, h.chave);
  EXPECT_EQ(producao.pedidos("/SefinNacional/nfse"), 1u);
  auto prod = abrirEstadoNFSe("producao");
  ASSERT_TRUE(prod);
  EXPECT_EQ(prod->emissoes["pagAmb"]["nDPS"], base);
  EXPECT_EQ(prod->emissoes["pagAmb"]["chave"], r.chave);
  EXPECT_EQ(prod->proximoNumero, base + 1);
  EXPECT_EQ(registro("pagAmb")["chave"], h.chave);  // the other ledger untouched
}
