// The professionals' signing certificates through their routes, in this process: the A1 files
// made by the OpenSSL library, the signed documents checked by pdfsig, qpdf and openssl cms.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "base/relogio.hpp"
#include "base/base64.hpp"
#include "data/pasta_conta.hpp"
#include "signing/assinatura.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/pades/apoio_pades.hpp"
#include "tests/signing/apoio_assinatura.hpp"
#include "tests/signing/apoio_cert.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using apoio::lerTudo;
using apoio::rodar;

using apoio_assinatura::Resp;

// Each test gets a Rotas of its own: folder, router and published account. Its destructor puts the
// clock back, so a test may end with a changed one.
class Assinatura : public testing::Test, protected apoio_assinatura::Rotas {};

// The A1 file of the company certificate, with the test password.
std::string a1Empresa() {
  // The temporaries from cert() and chave() live until the call returns, so the raw pointers hold
  // while pfx reads them. No root goes in, so the file has only the leaf.
  return apoio_cert::pfx(apoio_cert::cert("cnpj").get(), apoio_cert::chave("cnpj").get(), nullptr, "segredo");
}

// A certificate's end of validity as dd/mm/yyyy, in UTC.
std::string fimBR(const std::string& nome) {
  std::tm t{};
  // The end date points into the certificate, which the temporary keeps alive for this one
  // expression.
  EXPECT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(apoio_cert::cert(nome).get()), &t), 1);
  char d[16];
  // tm_mon counts from 0 and tm_year from 1900: month 2 and year 127 print as 03/2027.
  std::snprintf(d, sizeof d, "%02d/%02d/%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
  return d;
}

// The order of checks shows in the answers: a bad id gives 400 with either method and with the
// reception's role, and with a good id a GET gives 405, not the 403 of the role. So the id comes
// first, then the method, then the role.
TEST_F(Assinatura, ProfissionalInvalidoAntesDoMetodo) {
  // nullopt sends no prof at all, apart from an empty one. 65 letters are one too many: the 64
  // sent below are accepted.
  std::vector<std::optional<std::string>> profs = {std::nullopt, "", std::string(65, 'a'), "a.b", "a/b", "..", "a b"};
  for (const char* rota : {"/assinatura/instalar", "/assinatura/remover", "/assinatura/usar-windows", "/assinatura/assinar"}) {
    for (const auto& prof : profs) {
      std::multimap<std::string, std::string> q;
      if (prof) q.emplace("prof", *prof);
      for (const char* metodo : {"GET", "POST"}) {
        auto r = pedir(metodo, rota, q, "", "recepcao");
        EXPECT_EQ(r.status, 400) << rota << " " << prof.value_or("(nada)");
        EXPECT_EQ(r.corpo, "profissional inválido\n");
      }
    }
    auto r = pedir("GET", rota, {{"prof", std::string(64, 'Z')}}, "", "recepcao");
    EXPECT_EQ(r.status, 405) << rota;
    EXPECT_EQ(r.corpo, "use POST\n");
  }
}

TEST_F(Assinatura, RecepcaoNaoMexeNemAssina) {
  ASSERT_EQ(instalar("pr1", a1("a1.pfx")).status, 200);
  const std::string geral =
      "A recepção não assina com o certificado digital dos profissionais nem mexe nele. Nada foi mudado. Peça ao "
      "dentista.\n";
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"/assinatura/instalar", geral},
      {"/assinatura/remover", geral},
      {"/assinatura/assinar", geral},
      {"/assinatura/usar-windows",
       "A recepção não escolhe o certificado de assinatura dos profissionais. Nada foi mudado.\n"}};
  std::string antes = lerTudo(pastaAssin() + "/assinatura.json");
  for (const auto& [rota, texto] : casos) {
    // Each route gets a PDF as its body, which isn't the JSON an installation wants; the answer is
    // still 403, so the role is checked before the body.
    auto r = pedir("POST", rota, {{"prof", "pr1"}}, apoio_pades::pdfClassico(), "recepcao");
    EXPECT_EQ(r.status, 403) << rota;
    EXPECT_EQ(r.corpo, texto);
  }
  EXPECT_EQ(lerTudo(pastaAssin() + "/assinatura.json"), antes);
  EXPECT_TRUE(fs::exists(pastaAssin() + "/pr1.pfx"));
  auto estado = pedir("GET", "/assinatura/estado", {}, "", "recepcao");
  EXPECT_EQ(estado.status, 200);
  EXPECT_EQ(json::parse(estado.corpo)["profs"]["pr1"]["titular"], "MARIA DENTISTA");
  // a store that cannot list: the route still answers, with the store's text
  struct LojaFora : lojaCertificados {
    Resultado<std::shared_ptr<certWin>> abrir(const std::string&) override { return falha("sem loja"); }
    Resultado<std::vector<std::shared_ptr<certWin>>> listar() override { return falha("Nenhum token encontrado."); }
  };
  // The replacement is set for the whole process, so it is taken out again right after the one
  // request.
  definirLojaCertificados(std::make_shared<LojaFora>());
  auto lista = pedir("GET", "/assinatura/certificados-windows", {}, "", "recepcao");
  definirLojaCertificados(nullptr);
  EXPECT_EQ(lista.status, 200);
  EXPECT_EQ(json::parse(lista.corpo), (json{{"disponivel", false}, {"mensagem", "Nenhum token encontrado."}, {"certs", json::array()}}));
}

class AssinaturaA1 : public Assinatura, public testing::WithParamInterface<const char*> {};

TEST_P(AssinaturaA1, InstalaEAssinaValidoParaOsPares) {
  auto r = instalar("pr1", a1(GetParam()));
  ASSERT_EQ(r.status, 200) << r.corpo;
  auto j = json::parse(r.corpo);
  EXPECT_EQ(j["titular"], "MARIA DENTISTA");
  // The otherName holds 01011980 and then 12345678901: a date and the CPF, of which the mask shows
  // the middle six digits. The common name carries 98765432100, so this also shows that the
  // otherName wins.
  EXPECT_EQ(j["cpf"], "***.456.789-**");
  EXPECT_EQ(j["emissor"], "Raiz de Teste");
  EXPECT_EQ(j["origem"], "arquivo");
  EXPECT_EQ(j["tipo"], "A1");
  EXPECT_EQ(j["cadeiaCompleta"], true);
  // The 30 days began when the certificate was made, a little earlier, so the whole days left may
  // be 29 or 30.
  EXPECT_TRUE(j["dias"] == 29 || j["dias"] == 30) << j["dias"];

  // the file as uploaded, 0600 in a 0700 folder; the password only sealed
  struct stat st{};
  ASSERT_EQ(::stat(pastaAssin().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((pastaAssin() + "/pr1.pfx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(lerTudo(pastaAssin() + "/pr1.pfx"), a1(GetParam()));
  std::string cfgTexto = lerTudo(pastaAssin() + "/assinatura.json");
  EXPECT_EQ(cfgTexto.find("segredo"), std::string::npos);
  auto cfg = json::parse(cfgTexto);
  std::vector<std::string> chaves;
  // ordered_json keeps the keys in the order of the file, where json would sort them, so the check
  // covers the order of writing too.
  auto ordenado = nlohmann::ordered_json::parse(cfgTexto)["pr1"];
  for (auto it = ordenado.begin(); it != ordenado.end(); ++it) chaves.push_back(it.key());
  EXPECT_EQ(chaves, (std::vector<std::string>{"arquivo", "senhaCifrada", "titular", "cpf", "emissor", "validoAte", "cadeia"}));
  EXPECT_TRUE(cfg["pr1"]["senhaCifrada"].get<std::string>().starts_with("dpapi:"));
  EXPECT_EQ(cfg["pr1"]["cpf"], "12345678901");
  // the chain file holds the root alone, as DER
  auto raizDer = rodar({"openssl", "x509", "-in", apoio_cert::pasta() + "/raiz.pem", "-outform", "DER"});
  EXPECT_EQ(lerTudo(pastaAssin() + "/pr1-cadeia.der"), raizDer.texto);

  std::string pdf = apoio_pades::pdfClassico();
  auto s = assinar("pr1", pdf);
  ASSERT_EQ(s.status, 200) << s.corpo;
  // The signature is appended: the original bytes stay as they were at the start.
  EXPECT_EQ(s.corpo.substr(0, pdf.size()), pdf);
  std::string pasta = apoio::pastaTemporaria("assinado");
  apoio_pades::gravar(pasta + "/a.pdf", s.corpo);
  EXPECT_EQ(s.hash, rodar({"sha256sum", pasta + "/a.pdf"}).texto.substr(0, 64));
  // -nocert leaves out the certificate's validation, as the test root is unknown to pdfsig;
  // openssl checks the chain below.
  auto sig = rodar({"pdfsig", "-nocert", pasta + "/a.pdf"});
  EXPECT_NE(sig.texto.find("Signature is Valid"), std::string::npos) << sig.texto;
  EXPECT_NE(sig.texto.find("Total document signed"), std::string::npos) << sig.texto;
  EXPECT_NE(sig.texto.find("ETSI.CAdES.detached"), std::string::npos) << sig.texto;
  EXPECT_NE(sig.texto.find("MARIA DENTISTA:98765432100"), std::string::npos) << sig.texto;
  auto check = rodar({"qpdf", "--check", pasta + "/a.pdf"});
  EXPECT_EQ(check.status, 0) << check.texto;
  EXPECT_EQ(check.texto.find("WARNING"), std::string::npos) << check.texto;
  auto [der, conteudo] = apoio_pades::assinaturaEConteudo(s.corpo);
  apoio_pades::gravar(pasta + "/sig.der", der);
  apoio_pades::gravar(pasta + "/conteudo.bin", conteudo);
  // The signature is checked detached, against the bytes its ranges cover; -binary keeps their
  // line ends as they are, and -purpose any accepts the leaf whatever use it names.
  auto ver = rodar({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", pasta + "/sig.der", "-content",
                    pasta + "/conteudo.bin", "-CAfile", apoio_cert::pasta() + "/raiz.pem", "-purpose", "any", "-out",
                    "/dev/null"});
  EXPECT_EQ(ver.status, 0) << ver.texto;
  EXPECT_NE(s.corpo.find("/Reason (Receita)"), std::string::npos);
  EXPECT_NE(s.corpo.find("/Location (Curitiba)"), std::string::npos);
}

// gtest allows only letters, digits and underscores in these names, so the file names can't serve.
INSTANTIATE_TEST_SUITE_P(Arquivos, AssinaturaA1, testing::Values("a1.pfx", "a1-legado.pfx"),
                         [](auto& i) { return std::string(i.param).find("legado") != std::string::npos ? "rc2" : "aes"; });

TEST_F(Assinatura, InstalarRecusa) {
  const std::string empresa =
      "Este certificado é de empresa (e-CNPJ). Para assinar receitas e pedidos, use o certificado de pessoa física "
      "(e-CPF) do profissional.\n";
  struct Caso {
    std::string corpo, esperado;
  };
  // The last case is 1 MiB of letters that are valid base64, and the JSON around it takes the body
  // past that size. It's answered as a bad request, not as a bad file.
  const std::vector<Caso> casos = {
      {json{{"pfx", base64Codificar(a1Empresa())}, {"senha", "segredo"}}.dump(), empresa},
      {"{", "pedido inválido\n"},
      {json{{"pfx", base64Codificar("x")}}.dump(), "pedido inválido\n"},
      {json{{"pfx", 3}, {"senha", ""}}.dump(), "pedido inválido\n"},
      {json{{"pfx", "não é base64"}, {"senha", ""}}.dump(), "arquivo do certificado inválido\n"},
      {json{{"pfx", ""}, {"senha", ""}}.dump(), "arquivo do certificado inválido\n"},
      {json{{"pfx", std::string(1 << 20, 'A')}, {"senha", ""}}.dump(), "pedido inválido\n"},
  };
  for (const auto& c : casos) {
    auto r = pedir("POST", "/assinatura/instalar", {{"prof", "pr1"}}, c.corpo);
    EXPECT_EQ(r.status, 400) << c.corpo.substr(0, 60);
    EXPECT_EQ(r.corpo, c.esperado);
  }
  auto senhaErrada = instalar("pr1", a1("a1.pfx"), "errada");
  EXPECT_EQ(senhaErrada.status, 400);
  EXPECT_FALSE(senhaErrada.corpo.empty());
  EXPECT_FALSE(fs::exists(pastaAssin() + "/assinatura.json"));

  // sixty days on, the thirty-day certificate has expired
  relogio::definir([] { return std::chrono::system_clock::now() + std::chrono::days(60); });
  auto vencido = instalar("pr1", a1("a1.pfx"));
  EXPECT_EQ(vencido.status, 400);
  EXPECT_EQ(vencido.corpo, "Este certificado venceu em " + fimBR("cpf") + ".\n");
  // Even the folder is missing, so none of these refusals got as far as creating it.
  EXPECT_FALSE(fs::exists(pastaAssin()));
}

TEST_F(Assinatura, AssinarRecusa) {
  auto sem = assinar("pr1", apoio_pades::pdfClassico());
  EXPECT_EQ(sem.status, 400);
  EXPECT_EQ(sem.corpo,
            "Este profissional ainda não instalou o certificado digital (Configurações → Profissionais → Assinatura "
            "digital).\n");
  ASSERT_EQ(instalar("pr1", a1("a1.pfx")).status, 200);
  struct Caso {
    std::string pdf, esperado;
  };
  // "%PDF" alone is too short a start, while "%PDF-1.7" below gets past this check. The large body
  // is 52,428,800 signs and one more, a byte over 50 MiB, and gets the size answer though it's no
  // PDF either, so the size is checked first.
  const std::vector<Caso> casos = {
      {"%PDF", "o arquivo não é um PDF\n"},
      {"", "o arquivo não é um PDF\n"},
      {"<html>", "o arquivo não é um PDF\n"},
      {std::string(50u << 20, '%') + "x", "o PDF passa de 50 MB; nada foi assinado\n"},
  };
  for (const auto& c : casos) {
    auto r = assinar("pr1", c.pdf);
    EXPECT_EQ(r.status, 400) << c.pdf.substr(0, 10);
    EXPECT_EQ(r.corpo, c.esperado);
  }
  auto lixo = assinar("pr1", "%PDF-1.7\nnada aqui\n");
  EXPECT_EQ(lixo.status, 400);
  EXPECT_TRUE(lixo.corpo.starts_with("não consegui ler o PDF (")) << lixo.corpo;

  relogio::definir([] { return std::chrono::system_clock::now() + std::chrono::days(60); });
  auto vencido = assinar("pr1", apoio_pades::pdfClassico());
  EXPECT_EQ(vencido.corpo, "o certificado venceu em " + fimBR("cpf") + "; renove e instale o novo\n");
  relogio::definir({});

  // The entry stays in assinatura.json while its file is gone, as if deleted outside the program.
  fs::remove(pastaAssin() + "/pr1.pfx");
  auto sumiu = assinar("pr1", apoio_pades::pdfClassico());
  EXPECT_EQ(sumiu.corpo, "O arquivo do certificado sumiu deste computador; instale de novo.\n");
}

TEST_F(Assinatura, RemoverLevaOArquivoEAEntrada) {
  auto nada = pedir("POST", "/assinatura/remover", {{"prof", "pr9"}});
  EXPECT_EQ(nada.status, 200);
  EXPECT_EQ(nada.corpo, "ok\n");
  ASSERT_EQ(instalar("pr1", a1("a1.pfx")).status, 200);
  // pr2 is there to show that a removal takes only its own files and entry.
  ASSERT_EQ(instalar("pr2", a1("a1-legado.pfx")).status, 200);
  EXPECT_EQ(pedir("POST", "/assinatura/remover", {{"prof", "pr1"}}).corpo, "ok\n");
  EXPECT_FALSE(fs::exists(pastaAssin() + "/pr1.pfx"));
  EXPECT_FALSE(fs::exists(pastaAssin() + "/pr1-cadeia.der"));
  auto estado = json::parse(pedir("GET", "/assinatura/estado", {}).corpo);
  EXPECT_FALSE(estado["profs"].contains("pr1"));
  EXPECT_TRUE(estado["profs"].contains("pr2"));
  EXPECT_EQ(assinar("pr2", apoio_pades::pdfClassico()).status, 200);
}

// Each write of an installation failing: 500 and the settings as they were.
TEST_F(Assinatura, FalhaEmCadaGravacaoDeixaAsConfiguracoes) {
  ASSERT_EQ(instalar("pr1", a1("a1.pfx")).status, 200);
  std::string antes = lerTudo(pastaAssin() + "/assinatura.json");
  for (const char* ponto : {"assinatura-pasta", "assinatura-a1", "assinatura-cadeia", "assinatura-config"}) {
    apoio::Variaveis v{{"TAVIK_TESTE_FALHA", std::string(ponto) + ":erro"}};
    auto r = instalar("pr1", a1("a1-legado.pfx"));
    EXPECT_EQ(r.status, 500) << ponto;
    EXPECT_EQ(lerTudo(pastaAssin() + "/assinatura.json"), antes) << ponto;
  }
  // Some failures may come after pr1.pfx was replaced. Signing still works with the old settings
  // because both A1 files have the same key and password.
  EXPECT_EQ(assinar("pr1", apoio_pades::pdfClassico()).status, 200);
}

TEST_F(Assinatura, ResumoDaEntrada) {
  // Noon UTC, half a day off the midnight of the dates, so that rounding shows in dias.
  relogio::definir([] { return std::chrono::sys_days(std::chrono::year(2026) / 3 / 10) + std::chrono::hours(12); });
  struct Caso {
    assinProf a;
    json esperado;
  };
  assinProf a1{.Titular = "ANA", .CPF = "12345678901", .Emissor = "AC X", .ValidoAte = "2026-03-20"};
  assinProf curto = a1;
  // Ten digits are no CPF, so the mask comes out empty; a date not in year-month-day form leaves
  // out dias altogether.
  curto.CPF = "1234567890";
  curto.ValidoAte = "20/03/2026";
  assinProf passado = a1;
  passado.ValidoAte = "2026-03-01";
  // Without these two fields set, an entry counts as a file of type A1, as in the other cases.
  assinProf win = a1;
  win.Origem = "windows";
  win.Tipo = "A3";
  // From noon on the 10th to the start of the 20th is 9.5 days, and to the start of the 1st -9.5;
  // dias drops the fraction toward zero, so 9 and -9, where rounding down would give -10.
  const std::vector<Caso> casos = {
      {a1, {{"titular", "ANA"}, {"cpf", "***.456.789-**"}, {"emissor", "AC X"}, {"validoAte", "2026-03-20"},
            {"origem", "arquivo"}, {"tipo", "A1"}, {"dias", 9}}},
      {curto, {{"titular", "ANA"}, {"cpf", ""}, {"emissor", "AC X"}, {"validoAte", "20/03/2026"},
               {"origem", "arquivo"}, {"tipo", "A1"}}},
      {passado, {{"titular", "ANA"}, {"cpf", "***.456.789-**"}, {"emissor", "AC X"}, {"validoAte", "2026-03-01"},
                 {"origem", "arquivo"}, {"tipo", "A1"}, {"dias", -9}}},
      {win, {{"titular", "ANA"}, {"cpf", "***.456.789-**"}, {"emissor", "AC X"}, {"validoAte", "2026-03-20"},
             {"origem", "windows"}, {"tipo", "A3"}, {"dias", 9}}},
  };
  for (const auto& c : casos) EXPECT_EQ(resumoAssin(c.a), c.esperado) << c.esperado.dump();
}

TEST_F(Assinatura, CPFDoCadastro) {
  equipe(json::array({{{"id", "pr1"}, {"cpf", "123.456.789-01"}},
                      {{"id", "pr2"}, {"cpf", "1234"}},
                      {{"id", "pr3"}, {"nome", "Sem CPF"}}}));
  const std::string outra =
      "Este e-CPF é de outra pessoa (CPF ***.999.888-**), não do profissional (CPF ***.456.789-** no cadastro). "
      "Escolha o certificado dele.";
  const std::string cnpj =
      "Este certificado é de empresa (e-CNPJ). Receitas, atestados e pedidos de exame são assinados pela pessoa: use "
      "o certificado de pessoa física (e-CPF) do profissional. O e-CNPJ serve para a nota fiscal (Configurações → "
      "Nota fiscal).";
  const std::string ilegivel =
      "Não consegui ler o CPF deste certificado; para assinar documentos, use o e-CPF do profissional.";
  struct Caso {
    std::string id, tipo, num, esperado;
  };
  // An empty text means accepted. Only pr1 has a full CPF to compare: pr2 has four digits, pr3 has
  // none and pr9 isn't on the team, so another person's CPF passes for them. A number of ten
  // digits or no type is unreadable, and a CNPJ is refused by its type.
  const std::vector<Caso> casos = {
      {"pr1", "CPF", "12345678901", ""},      {"pr1", "CPF", "00099988877", outra},
      {"pr2", "CPF", "00099988877", ""},      {"pr3", "CPF", "00099988877", ""},
      {"pr9", "CPF", "00099988877", ""},      {"pr1", "CNPJ", "12345678000199", cnpj},
      {"pr1", "CPF", "1234567890", ilegivel}, {"pr1", "", "", ilegivel},
  };
  for (const auto& c : casos) EXPECT_EQ(conferirCPFProf(c.id, c.tipo, c.num), c.esperado) << c.id << " " << c.num;
  // The register has it with dots and dash; it comes back as digits.
  EXPECT_EQ(*cpfDoProf("pr1"), "12345678901");
}

// Eight documents at once with the same certificate: every one valid for pdfsig.
TEST_F(Assinatura, VariosDocumentosAoMesmoTempo) {
  ASSERT_EQ(instalar("pr1", a1("a1.pfx")).status, 200);
  std::vector<std::future<Resp>> fs_;
  for (int i = 0; i < 8; ++i) {
    apoio_pades::OpcoesPDF o;
    o.objetos = 10 + i;
    // launch::async gives each request a thread; the default may delay the work until get() and
    // run it in turn. o is captured by copy, as it's gone when the iteration ends.
    fs_.push_back(std::async(std::launch::async, [this, o] { return assinar("pr1", apoio_pades::pdfClassico(o)); }));
  }
  std::string pasta = apoio::pastaTemporaria("varios");
  for (size_t i = 0; i < fs_.size(); ++i) {
    auto r = fs_[i].get();
    // An early return here is sound: the futures wait for their threads when destroyed, while the
    // fixture is still there.
    ASSERT_EQ(r.status, 200) << r.corpo;
    std::string arq = pasta + "/" + std::to_string(i) + ".pdf";
    apoio_pades::gravar(arq, r.corpo);
    auto sig = rodar({"pdfsig", "-nocert", arq});
    EXPECT_NE(sig.texto.find("Signature is Valid"), std::string::npos) << sig.texto;
  }
}

}  // namespace
