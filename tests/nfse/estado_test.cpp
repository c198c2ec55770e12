// The issue ledger on disk: its exact text, the undo of a refused reservation, adoption, and what
// python3's own JSON reader makes of the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/arquivo.hpp"
#include "base/relogio.hpp"
#include "nfse/estado.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/nfse/apoio_cert_nfse.hpp"
#include "tests/nfse/apoio_nfse.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test works in a temporary folder of its own, reached through TAVIK_NFSE_DIR, with the clock
// stopped at one instant so that timestamps can be compared as literal text.
class Estado : public testing::Test {
 protected:
  void SetUp() override {
    raiz = apoio::pastaTemporaria("nfse-estado");
    vars.definir("TAVIK_NFSE_DIR", raiz + "/nfse");
    // A fault inherited from the surrounding environment would make writes fail that a test
    // expects to succeed.
    vars.tirar("TAVIK_TESTE_FALHA");
    // 2025-03-10T12:05:07.123Z
    relogio::definir([] { return relogio::Instante(std::chrono::milliseconds(1741608307123)); });
  }
  void TearDown() override {
    // The clock is set through a free function, not a member, so the fixed instant would outlive
    // this fixture if it were left in place.
    relogio::definir(nullptr);
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
  std::string arq(const std::string& amb = "homologacao") { return raiz + "/nfse/estado-" + amb + ".json"; }
  std::string raiz;
  apoio::Variaveis vars;
};

// Keeps just the nine permission bits. A path that stat cannot read gives -1, which equals no
// permission value, so a missing file fails the comparison instead of passing for mode 0.
int modo(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

}  // namespace

// An empty erro marks the cases that must open. The others must be refused with the file
// untouched, and their proximo of 0 is not looked at.
TEST_F(Estado, AbrirArquivosDeCadaForma) {
  struct Caso {
    const char* nome;
    std::optional<std::string> texto;  // none: no file
    long long proximo;
    std::string erro;  // after the path
  } casos[] = {
      {"sem arquivo", std::nullopt, 1, ""},
      {"zero e sem emissoes", R"({"proximoNumero": 0})", 1, ""},
      {"negativo", R"({"proximoNumero": -4, "emissoes": null})", 1, ""},
      {"número escrito como fração", R"({"proximoNumero": 7.9, "emissoes": {"a": {"nDPS": 6}}})", 7, ""},
      {"número em expoente", R"({"proximoNumero": 1.2e1})", 12, ""},
      {"JSON quebrado", R"({"proximoNumero": )", 0, "não é um objeto JSON"},
      {"lista", "[]", 0, "não é um objeto JSON"},
      {"número como texto", R"({"proximoNumero": "3"})", 0, "\"proximoNumero\" não é um número"},
      {"registro que não é objeto", R"({"emissoes": {"a": 3}})", 0,
       "\"emissoes\" e \"encontradas\" devem ser objetos de registros"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The folder goes too, not just the file, so the first case also shows that opening works when
    // there is no folder at all.
    fs::remove_all(raiz + "/nfse");
    if (c.texto) {
      fs::create_directories(raiz + "/nfse");
      apoio_cert_nfse::gravar(arq(), *c.texto);
    }
    auto e = abrirEstadoNFSe("homologacao");
    if (!c.erro.empty()) {
      ASSERT_FALSE(e);
      EXPECT_EQ(apoio::nativo(e.error().msg), apoio::nativo("registro das notas (" + arq() + ") ilegível: " + c.erro));
      EXPECT_EQ(*lerArquivo(arq()), *c.texto);  // left as it was
      // A refused opening holds no ledger, so the checks below, which dereference e, must be
      // skipped.
      continue;
    }
    ASSERT_TRUE(e) << e.error().msg;
    // A fraction loses its decimals (7.9 gives 7), an exponent is worked out (1.2e1 gives 12), and
    // 0 or -4 is raised to 1, the lowest number handed out.
    EXPECT_EQ(e->proximoNumero, c.proximo);
    // A missing or null "emissoes" must come out as an object as well, because records are looked
    // up and inserted in it by reference.
    EXPECT_TRUE(e->emissoes.is_object());
    EXPECT_EQ(fs::exists(arq()), c.texto.has_value());  // opening writes nothing
  }
}

TEST_F(Estado, ReservarGravaOTextoExato) {
  auto e = *abrirEstadoNFSe("homologacao");
  auto r1 = e.reservar("pag42");
  ASSERT_TRUE(r1) << r1.error().msg;
  auto r2 = e.reservar("pag42");
  // Reserving is idempotent: the second call for pag42 returns the first record, so the next
  // number has moved from 1 to 2 and not to 3.
  EXPECT_EQ(*r2, *r1);
  EXPECT_EQ(e.proximoNumero, 2);
  EXPECT_EQ(*e.reservar("pag7"), (json{{"nDPS", 2}, {"criadoEm", "2025-03-10T12:05:07.123Z"}}));
  // The new fields are merged into the reserved record: nDPS and criadoEm survive. A null is
  // stored as a value; it does not erase its key.
  auto [reg, gravou] = e.atualizarGravando("pag42", json{{"enviando", true}, {"ultimoErro", nullptr}, {"tomador", {{"nome", "Ana <&>"}}}});
  ASSERT_TRUE(gravou);
  EXPECT_EQ(reg["nDPS"], 1);
  // At the top "proximoNumero" comes before "emissoes", while keys inside a record are
  // alphabetical. Characters such as < and & stay unescaped, the text ends in a newline, and
  // "encontradas" is left out because nothing is in it.
  EXPECT_EQ(*lerArquivo(arq()),
            "{\n"
            "  \"proximoNumero\": 3,\n"
            "  \"emissoes\": {\n"
            "    \"pag42\": {\n"
            "      \"criadoEm\": \"2025-03-10T12:05:07.123Z\",\n"
            "      \"enviando\": true,\n"
            "      \"nDPS\": 1,\n"
            "      \"tomador\": {\n"
            "        \"nome\": \"Ana <&>\"\n"
            "      },\n"
            "      \"ultimoErro\": null\n"
            "    },\n"
            "    \"pag7\": {\n"
            "      \"criadoEm\": \"2025-03-10T12:05:07.123Z\",\n"
            "      \"nDPS\": 2\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(modo(arq()), 0600);
  EXPECT_EQ(modo(raiz + "/nfse"), 0700);
  // another reader of the file: python3's own JSON module
  auto py = apoio::rodar({"python3", "-c",
                          "import json,sys; d=json.load(open(sys.argv[1])); print(list(d), d['emissoes']['pag42']['nDPS'])",
                          arq()});
  // Python dictionaries keep the order of the file, so this also confirms which key comes first.
  EXPECT_EQ(py.texto, "['proximoNumero', 'emissoes'] 1\n");

  // the other environment keeps its own numbers
  auto p = *abrirEstadoNFSe("producao");
  // The same reference exists in the other ledger, yet here it gets number 1: references and
  // counters are separate per environment.
  EXPECT_EQ(p.reservar("pag42")->at("nDPS"), 1);
  EXPECT_EQ(abrirEstadoNFSe("homologacao")->proximoNumero, 3);
  EXPECT_EQ(abrirEstadoNFSe("producao")->proximoNumero, 2);
}

TEST_F(Estado, EscritaRecusadaDesfazAReserva) {
  auto e = *abrirEstadoNFSe("homologacao");
  ASSERT_TRUE(e.reservar("pag1"));
  std::string antes = *lerArquivo(arq());
  // The value has the form point:action; here the ledger's write reports an error instead of
  // succeeding.
  vars.definir("TAVIK_TESTE_FALHA", "nfse-estado:erro");
  auto r = e.reservar("pag2");
  ASSERT_FALSE(r);
  // Number 2 was taken for pag2 in memory before the write failed. Both the counter and the record
  // must be put back, or the number would be skipped.
  EXPECT_EQ(e.proximoNumero, 2);
  EXPECT_FALSE(e.emissoes.contains("pag2"));
  // an update keeps its change in memory and reports the failure
  auto [reg, gravou] = e.atualizarGravando("pag1", json{{"tentativas", 1}});
  EXPECT_FALSE(gravou);
  EXPECT_EQ(e.emissoes["pag1"]["tentativas"], 1);
  EXPECT_EQ(*lerArquivo(arq()), antes);
  vars.tirar("TAVIK_TESTE_FALHA");
  EXPECT_EQ(e.reservar("pag2")->at("nDPS"), 2);  // the number is handed out again
  auto lido = *abrirEstadoNFSe("homologacao");
  // A write saves the whole ledger, so the successful reservation of pag2 also carried the earlier
  // change to pag1 that had stayed in memory.
  EXPECT_EQ(lido.emissoes["pag1"]["tentativas"], 1);
  EXPECT_EQ(inteiroDoEstado(lido.emissoes["pag2"]["nDPS"]), 2);
}

TEST_F(Estado, Adotar) {
  fs::create_directories(raiz + "/nfse");
  // pagC shares key K1 with the issued pagA, while the key of pagB belongs to no other record.
  apoio_cert_nfse::gravar(arq(), R"({"proximoNumero": 9, "emissoes": {"pagA": {"nDPS": 3, "chave": "K1"}},
    "encontradas": {"pagB": {"nDPS": 4, "chave": "K2", "numero": "12", "emitidaEm": "2025-03-01T10:00:00-03:00"},
                    "pagC": {"nDPS": 5, "chave": "K1", "numero": "11", "emitidaEm": "x"}}})");
  auto e = *abrirEstadoNFSe("homologacao");
  EXPECT_FALSE(e.adotar("pagZ", "nenhum"));
  // a key some record already holds: nothing moves
  EXPECT_FALSE(e.adotar("pagC", "pagC"));
  EXPECT_TRUE(e.encontradas.contains("pagC"));
  auto a = e.adotar("pagB", "pagB");
  ASSERT_TRUE(a);
  // The found record moves over whole, and criadoEm is added from the stopped clock.
  EXPECT_EQ(*a, (json{{"nDPS", 4}, {"chave", "K2"}, {"numero", "12"}, {"emitidaEm", "2025-03-01T10:00:00-03:00"},
                      {"criadoEm", "2025-03-10T12:05:07.123Z"}}));
  auto lido = *abrirEstadoNFSe("homologacao");
  EXPECT_EQ(lido.emissoes["pagB"], *a);
  EXPECT_EQ(lido.encontradas.size(), 1u);
  // the last one taken: the key leaves the file
  lido.emissoes.erase("pagA");
  // With pagA erased from memory, K1 is free and the adoption refused above now succeeds.
  ASSERT_TRUE(lido.adotar("pagC", "pagC"));
  EXPECT_EQ(lerArquivo(arq())->find("encontradas"), std::string::npos);
}

TEST_F(Estado, ClienteDoDiagnostico) {
  fs::create_directories(raiz + "/nfse");
  nfseCfgArq a = apoio_nfse::arquivoCompleto();
  a.tributacao.percentualTributosSN.reset();  // not asked of the diagnostics
  a.certificado.arquivo = "cert.pfx";
  a.certificado.senha = "segredo";
  apoio_cert_nfse::gravar(raiz + "/nfse/config.json", cfgArqParaJSON(a));
  auto sem = sefinParaTeste();
  ASSERT_FALSE(sem);
  EXPECT_EQ(sem.error().msg, "o arquivo do certificado A1 não foi encontrado; instale de novo em Configurações → Nota fiscal");

  fs::copy_file(apoio_cert_nfse::pasta() + "/a1.pfx", raiz + "/nfse/cert.pfx");
  auto s = sefinParaTeste();
  ASSERT_TRUE(s) << s.error().msg;
  // The unset percentage becomes 0 here instead of stopping the client from being built.
  EXPECT_EQ(s->cfg.pTotTribSN, 0);
  EXPECT_EQ(s->cliente.c.sefin, s->cfg.sefin);
  EXPECT_FALSE(fs::exists(arq()));  // the ledger is not opened

  a.certificado.senha = "errada";
  apoio_cert_nfse::gravar(raiz + "/nfse/config.json", cfgArqParaJSON(a));
  // The certificate is opened again on this call, so a client built with the earlier password does
  // not hide the wrong one.
  EXPECT_FALSE(sefinParaTeste());
}
