/*
 * Checks, without network or files of its own, the steps that turn a payment's note and the
 * clinic's configuration into the text of a DPS. The small helpers (amounts, check digits,
 * escaping, codes, ids, local time) are tested alone with fixed inputs. The document tests then
 * chain them: the note goes through validarNota, and its cleaned result goes to montarDPS with a
 * configuration, a number and a fixed moment. Since the XML is compared as exact text, a moved
 * element or a different decimal fails a test. Each case starts from a fresh note, so no change
 * leaks into the next one.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "nfse/dps.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/nfse/apoio_nfse.hpp"

using apoio_nfse::cfg;
using apoio_nfse::nota;

// The binary value decides the rounding, not the decimal one in the source: 0.005 is stored
// slightly above half a cent and gives 0.01, while 1.005 is stored slightly below 100.5 cents and
// gives 1.00.
TEST(Dps, Dec2ArredondaComoODouble) {
  struct Caso {
    double v;
    const char* texto;
  } casos[] = {{0, "0.00"}, {0.004, "0.00"}, {0.005, "0.01"}, {1.005, "1.00"}, {12.346, "12.35"}, {150, "150.00"},
               {-1.5, "-1.49"}};
  for (auto c : casos) EXPECT_EQ(dec2(c.v), c.texto) << c.v;
}

// Punctuation is ignored and the length must fit. For 529.982.247 the weights 10 down to 2 sum to
// 295, which leaves 9 modulo 11, so the first check digit is 11 - 9 = 2; with that digit added,
// the weights 11 down to 2 sum to 347, which leaves 6 and gives 5. Hence 25 passes and 24 fails.
TEST(Dps, DigitosVerificadores) {
  EXPECT_TRUE(cpfValido("529.982.247-25"));
  EXPECT_FALSE(cpfValido("529.982.247-24"));
  EXPECT_FALSE(cpfValido("111.111.111-11"));  // its check digits fit, but all equal is refused
  EXPECT_FALSE(cpfValido("5299822472"));
  EXPECT_TRUE(cnpjValido("11.222.333/0001-81"));
  EXPECT_FALSE(cnpjValido("11.222.333/0001-82"));
  // All zeros would satisfy the modulo 11 sums as well (0 gives check digit 0), so this needs the
  // same refusal of repeated digits as the CPF above.
  EXPECT_FALSE(cnpjValido("00000000000000"));
  EXPECT_TRUE(cnpjValido("11444777000161"));
}

TEST(Dps, EscXML) {
  // Quotes stay as they are, which XML allows in element text; they would need escaping inside an
  // attribute.
  EXPECT_EQ(escXML("a&b<c>d\"e'"), "a&amp;b&lt;c&gt;d\"e'");
  // The literal has 11 characters, so length 12 takes in its closing NUL, which must vanish like
  // the other control characters. Tab and newline are legal XML and stay. A raw carriage return
  // would be read back as a newline by an XML parser, so it is written as a character reference.
  EXPECT_EQ(escXML(std::string("x\x01\x08y\x0b\x0c\x1f\tz\n\r", 12)), "xy\tz\n&#xD;");
  // U+FFFE and U+FFFF are not XML characters and are dropped; U+FFFD is one and stays. The literal
  // is split because b and c are hex digits and would otherwise be read as part of the escape
  // before them.
  EXPECT_EQ(escXML("a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c\xEF\xBF\xBD"), "abc\xEF\xBF\xBD");
  // The explicit length is needed: built from a plain C string, the value would end at the NUL and
  // be empty.
  EXPECT_EQ(escXML(std::string("\0a", 2)), "a");
}

TEST(Dps, ValidarNotaTabela) {
  struct Caso {
    const char* nome;
    // Spoils a note that is otherwise valid, so the message can only come from the fields touched
    // here.
    std::function<void(nfseNota&)> mudar;
    // The whole message is compared. With several faults the texts are joined by "; " with ref
    // before the name, as the last case shows.
    std::string erro;
  } casos[] = {
      {"ref vazia", [](nfseNota& n) { n.ref = "  "; }, "ref (identificador do pagamento no Tavik) ausente"},
      {"valor 0.004", [](nfseNota& n) { n.valor = 0.004; }, "valor deve ser maior que zero"},
      {"data ruim", [](nfseNota& n) { n.data = "10/03/2025"; }, "data da prestação inválida (use AAAA-MM-DD)"},
      {"data futura", [](nfseNota& n) { n.data = "2025-03-11"; },
       "a data da prestação (2025-03-11) não pode ser futura"},
      {"descrição vazia", [](nfseNota& n) { n.descricao = " \t\n"; }, "descrição do serviço vazia"},
      {"descrição longa", [](nfseNota& n) { n.descricao = std::string(1000, 'a') + "é"; },
       "descrição do serviço com mais de 1000 caracteres"},
      {"sem documento", [](nfseNota& n) { n.tomador.documento = "-"; }, "CPF ou CNPJ do tomador não informado"},
      {"12 dígitos", [](nfseNota& n) { n.tomador.documento = "1234.5678-9012"; },
       "CPF/CNPJ do tomador inválido (1234.5678-9012)"},
      {"cpf igual", [](nfseNota& n) { n.tomador.documento = "111.111.111-11"; },
       "CPF/CNPJ do tomador inválido (111.111.111-11)"},
      {"sem nome", [](nfseNota& n) { n.tomador.nome = ""; }, "nome do tomador não informado"},
      {"nome longo", [](nfseNota& n) { n.tomador.nome = std::string(151, 'b'); },
       "nome do tomador com mais de 150 caracteres"},
      {"vários", [](nfseNota& n) { n.ref = ""; n.tomador.nome = ""; },
       "ref (identificador do pagamento no Tavik) ausente; nome do tomador não informado"},
  };
  for (auto& c : casos) {
    nfseNota n = nota();
    c.mudar(n);
    // The second argument plays the part of today, which keeps the future date case (one day
    // ahead) independent of the clock. The amount is judged after rounding: 0.004 is above zero
    // but becomes 0.00 and is refused.
    auto r = validarNota(n, "2025-03-10");
    // Must stop here on a note that passed, because there would be no error to read below.
    ASSERT_FALSE(r) << c.nome;
    EXPECT_EQ(r.error().msg, c.erro) << c.nome;
  }
  // 1000 characters of two bytes each are still 1000
  nfseNota n = nota();
  n.descricao.clear();
  for (int i = 0; i < 1000; ++i) n.descricao += "é";
  EXPECT_TRUE(validarNota(n, "2025-03-10"));
}

// Cleaning, as opposed to refusing: outer spaces go, inner runs of white space become one space,
// documents keep only their digits, and bad optional data is dropped without failing the note.
TEST(Dps, ValidarNotaLimpa) {
  nfseNota n = nota();
  n.ref = "  pag42 ";
  n.valor = 0.005;
  n.descricao = "  Limpeza\t\tcom\n\n  flúor  ";
  n.tomador = {"11.222.333/0001-81", " Clínica \t Boca ", " x@y.com "};
  // Only entries with exactly 50 digits once punctuation is removed survive: the first has 50,
  // "12.345" has 5, the third has 49 + 1 = 50, and the last has 51.
  n.canceladas = {std::string(50, '1'), "12.345", std::string(49, '2') + "-3", std::string(51, '4')};
  auto r = validarNota(n, "2025-03-10");
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(r->ref, "pag42");
  EXPECT_EQ(r->valor, 0.01);
  EXPECT_EQ(r->descricao, "Limpeza com flúor");
  EXPECT_EQ(r->tomador.documento, "11222333000181");
  EXPECT_EQ(r->tomador.nome, "Clínica Boca");
  EXPECT_EQ(r->tomador.email, "x@y.com");
  EXPECT_EQ(r->canceladas, (std::vector<std::string>{std::string(50, '1'), std::string(49, '2') + "3"}));
  // A malformed address never blocks the note; it comes back empty, which later leaves the email
  // element out.
  for (const char* ruim : {"a@b", "a b@c.d", "a@b@c.d", ""}) {
    n.tomador.email = ruim;
    EXPECT_EQ(validarNota(n, "2025-03-10")->tomador.email, "") << ruim;
  }
  // The shape is fine here, so the length alone empties it.
  n.tomador.email = std::string(70, 'a') + "@exemplo.com";  // 82 bytes
  EXPECT_EQ(validarNota(n, "2025-03-10")->tomador.email, "");
}

// A ref of up to 19 plain characters is its own code; a longer one, or one with other characters
// such as the hyphen, becomes 10 hash bytes in hex, 20 characters. As the lengths differ, a plain
// code can't equal a hashed one.
TEST(Dps, CodRef) {
  EXPECT_EQ(codRef("pag42"), "pag42");
  EXPECT_EQ(codRef(std::string(19, 'a')), std::string(19, 'a'));
  // first 10 bytes of SHA-256, as the sha256sum tool gives them
  EXPECT_EQ(codRef("pag-42"), "c363daae031011ea02a6");
  EXPECT_EQ(codRef(std::string(20, 'a')), "42492da06234ad0ac76f");
  EXPECT_EQ(codRef("").size(), 20u);
}

// The id is "DPS", 7 digits of municipality, 1 for the kind of document, 14 for the document, 5
// for the series and 15 for the number: 3 + 7 + 1 + 14 + 5 + 15 = 45. The number therefore starts
// at offset 30.
TEST(Dps, IdDPS) {
  nfseCfg c = cfg();
  EXPECT_EQ(idDPS(c, 7), "DPS355030821122233300018100001000000000000007");
  EXPECT_EQ(idDPS(c, 7).size(), 45u);
  EXPECT_EQ(idDPS(c, 123456789012345).substr(30), "123456789012345");
  // Without a CNPJ the CPF is used: the kind digit turns from 2 to 1, and the 11 digits get three
  // leading zeros to fill the 14.
  c.cnpj.clear();
  c.cpf = "52998224725";
  EXPECT_EQ(idDPS(c, 123), "DPS355030810005299822472500001000000000000123");
  c.serie = "000123";
  EXPECT_EQ(idDPS(c, 1), "DPS3550308100052998224725000123000000000000001");
}

TEST(Dps, DataHoraLocalZonas) {
  struct Caso {
    const char* tz;
    const char* esperado;
  } casos[] = {{"America/Sao_Paulo", "2025-03-10T09:05:07-03:00"},
               {"UTC", "2025-03-10T12:05:07+00:00"},
               {"Asia/Kolkata", "2025-03-10T17:35:07+05:00"},
               {"America/St_Johns", "2025-03-10T09:35:07-02:00"}};
  auto t = std::chrono::system_clock::from_time_t(1741608307);  // 2025-03-10T12:05:07Z
  for (auto c : casos) {
    // Lives for one turn of the loop. The C library caches the zone, so tzset has to follow each
    // change of TZ; the call after the loop makes it read the variable again once the last of
    // these objects is gone.
    apoio::Variaveis v{{"TZ", c.tz}};
    ::tzset();
    EXPECT_EQ(dataHoraLocal(t), c.esperado) << c.tz;
  }
  ::tzset();
}

namespace {

// This is 12:06:07Z, or 09:06:07 at -03:00, yet the texts below expect 09:05:07: montarDPS has to
// date the document one minute before the moment it is given.
const auto emissao = std::chrono::system_clock::from_time_t(1741608367);  // one minute after dhEmi

// The parts that do not move between the golden texts below.
const std::string prest =
    "<prest><CNPJ>11222333000181</CNPJ><IM>12345</IM><fone>1133334444</fone><email>clinica@exemplo.com.br</email>"
    "<regTrib><opSimpNac>3</opSimpNac><regApTribSN>1</regApTribSN><regEspTrib>0</regEspTrib></regTrib></prest>"
    "<toma><CPF>52998224725</CPF><xNome>Ana Souza</xNome><email>ana@exemplo.com</email></toma>";

}  // namespace

// The production layout has no finNFSe and puts xDescServ before cNBS. The restricted one below
// adds finNFSe after tpEmit and moves xDescServ to the end of cServ, so a change to one order must
// not touch the other.
TEST(Dps, DocumentoDeProducao) {
  nfseCfgArq a = apoio_nfse::arquivoCompleto();
  a.ambiente = "producao";
  auto [id, xml] = montarDPS(cfg(a), 7, *validarNota(nota(), "2025-03-10"), emissao);
  EXPECT_EQ(id, "DPS355030821122233300018100001000000000000007");
  EXPECT_EQ(xml,
            "<DPS xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.01\">"
            "<infDPS Id=\"DPS355030821122233300018100001000000000000007\"><tpAmb>1</tpAmb>"
            "<dhEmi>2025-03-10T09:05:07-03:00</dhEmi><verAplic>Tavik-1.8</verAplic><serie>1</serie><nDPS>7</nDPS>"
            "<dCompet>2025-03-10</dCompet><tpEmit>1</tpEmit><cLocEmi>3550308</cLocEmi>" +
                prest +
                "<serv><locPrest><cLocPrestacao>3550308</cLocPrestacao></locPrest><cServ><cTribNac>041201</cTribNac>"
                "<cTribMun>001</cTribMun><xDescServ>Limpeza &amp; profilaxia</xDescServ><cNBS>123012300</cNBS>"
                "<cIntContrib>pag42</cIntContrib></cServ></serv><valores><vServPrest><vServ>150.00</vServ>"
                "</vServPrest><trib><tribMun><tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN></tribMun>"
                "<totTrib><pTotTribSN>6.00</pTotTribSN></totTrib></trib></valores></infDPS></DPS>");
}

TEST(Dps, DocumentoDeProducaoRestrita) {
  auto [id, xml] = montarDPS(cfg(), 8, *validarNota(nota(), "2025-03-10"), emissao);
  // The returned id is spliced into the expected text, which proves that it matches the Id
  // attribute; its digits are checked in the production test.
  EXPECT_EQ(xml,
            "<DPS xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.01\">"
            "<infDPS Id=\"" + id + "\"><tpAmb>2</tpAmb>"
            "<dhEmi>2025-03-10T09:05:07-03:00</dhEmi><verAplic>Tavik-1.8</verAplic><serie>1</serie><nDPS>8</nDPS>"
            "<dCompet>2025-03-10</dCompet><tpEmit>1</tpEmit><finNFSe>0</finNFSe><cLocEmi>3550308</cLocEmi>" +
                prest +
                "<serv><locPrest><cLocPrestacao>3550308</cLocPrestacao></locPrest><cServ><cTribNac>041201</cTribNac>"
                "<cTribMun>001</cTribMun><cNBS>123012300</cNBS><cIntContrib>pag42</cIntContrib>"
                "<xDescServ>Limpeza &amp; profilaxia</xDescServ></cServ></serv><valores><vServPrest>"
                "<vServ>150.00</vServ></vServPrest><trib><tribMun><tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN>"
                "</tribMun><totTrib><pTotTribSN>6.00</pTotTribSN></totTrib></trib></valores></infDPS></DPS>");
}

TEST(Dps, VariacoesDoDocumento) {
  // Cuts from the first ini to the first fim after it, both included. A missing mark yields "-",
  // which equals none of the expected texts, so an absent element fails the case.
  auto trecho = [](const std::string& xml, const std::string& ini, const std::string& fim) {
    size_t a = xml.find(ini), b = xml.find(fim, a);
    return a == std::string::npos || b == std::string::npos ? std::string("-") : xml.substr(a, b + fim.size() - a);
  };
  struct Caso {
    const char* nome;
    // Takes the configuration as it stands in the file, as well as the note, because it runs
    // before cfg and validarNota have processed either.
    std::function<void(nfseCfgArq&, nfseNota&)> mudar;
    // An empty esperado marks the one case checked in two separate pieces in the loop. The spans
    // may be wider than one element: from IM to regTrib, for instance, shows that a phone of 5 or
    // 21 digits is left out while its neighbours stay.
    std::string ini, fim, esperado;
  } casos[] = {
      {"simples 1", [](nfseCfgArq& a, nfseNota&) { a.tributacao.opcaoSimples = 1; }, "<regTrib>", "</totTrib>", ""},
      {"simples 2", [](nfseCfgArq& a, nfseNota&) { a.tributacao.opcaoSimples = 2; }, "<totTrib>", "</totTrib>",
       "<totTrib><indTotTrib>0</indTotTrib></totTrib>"},
      {"simples 3", [](nfseCfgArq& a, nfseNota&) { a.tributacao.percentualTributosSN = 12.346; }, "<totTrib>",
       "</totTrib>", "<totTrib><pTotTribSN>12.35</pTotTribSN></totTrib>"},
      {"vServ", [](nfseCfgArq&, nfseNota& n) { n.valor = 12.346; }, "<vServ>", "</vServ>", "<vServ>12.35</vServ>"},
      {"fone curto", [](nfseCfgArq& a, nfseNota&) { a.prestador.fone = "12345"; }, "<IM>", "<regTrib>",
       "<IM>12345</IM><email>clinica@exemplo.com.br</email><regTrib>"},
      {"fone longo", [](nfseCfgArq& a, nfseNota&) { a.prestador.fone = std::string(21, '9'); }, "<IM>", "<regTrib>",
       "<IM>12345</IM><email>clinica@exemplo.com.br</email><regTrib>"},
      {"fone de 20", [](nfseCfgArq& a, nfseNota&) { a.prestador.fone = std::string(20, '9'); }, "<fone>", "</fone>",
       "<fone>" + std::string(20, '9') + "</fone>"},
      {"tomador cnpj", [](nfseCfgArq&, nfseNota& n) { n.tomador.documento = "11.444.777/0001-61"; }, "<toma>",
       "</xNome>", "<toma><CNPJ>11444777000161</CNPJ><xNome>Ana Souza</xNome>"},
      {"sem email", [](nfseCfgArq& a, nfseNota& n) { n.tomador.email = ""; a.prestador.email = ""; a.prestador.inscricaoMunicipal = ""; },
       "<prest>", "</toma>",
       "<prest><CNPJ>11222333000181</CNPJ><fone>1133334444</fone><regTrib><opSimpNac>3</opSimpNac>"
       "<regApTribSN>1</regApTribSN><regEspTrib>0</regEspTrib></regTrib></prest><toma><CPF>52998224725</CPF>"
       "<xNome>Ana Souza</xNome></toma>"},
      {"clínica cpf", [](nfseCfgArq& a, nfseNota&) { a.prestador.cnpj = ""; a.prestador.cpf = "529.982.247-25"; },
       "<infDPS", "\">", "<infDPS Id=\"DPS355030810005299822472500001000000000000007\">"},
      {"sem NBS nem municipal", [](nfseCfgArq& a, nfseNota&) { a.tributacao.codigoNBS = "x"; a.tributacao.codigoMunicipal = ""; },
       "<cServ>", "</cServ>",
       "<cServ><cTribNac>041201</cTribNac><cIntContrib>pag42</cIntContrib><xDescServ>Limpeza &amp; profilaxia</xDescServ></cServ>"},
      {"código longo", [](nfseCfgArq&, nfseNota& n) { n.ref = "pag-42"; }, "<cIntContrib>", "</cIntContrib>",
       "<cIntContrib>c363daae031011ea02a6</cIntContrib>"},
      {"perfil sha1", [](nfseCfgArq& a, nfseNota&) { a.assinatura = "1.00-sha1"; }, "<DPS", "<tpEmit>",
       "<DPS xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.00\"><infDPS Id=\"DPS355030821122233300018100001000000000000007\">"
       "<tpAmb>2</tpAmb><dhEmi>2025-03-10T09:05:07-03:00</dhEmi><verAplic>Tavik-1.8</verAplic><serie>1</serie>"
       "<nDPS>7</nDPS><dCompet>2025-03-10</dCompet><tpEmit>"},
  };
  for (auto& c : casos) {
    nfseCfgArq a = apoio_nfse::arquivoCompleto();
    nfseNota n = nota();
    c.mudar(a, n);
    auto [id, xml] = montarDPS(cfg(a), 7, *validarNota(n, "2025-03-10"), emissao);
    if (c.esperado.empty()) {  // simples 1: no regApTribSN and the three zero totals
      EXPECT_EQ(trecho(xml, "<regTrib>", "</regTrib>"),
                "<regTrib><opSimpNac>1</opSimpNac><regEspTrib>0</regEspTrib></regTrib>");
      EXPECT_EQ(trecho(xml, "<totTrib>", "</totTrib>"),
                "<totTrib><vTotTrib><vTotTribFed>0.00</vTotTribFed><vTotTribEst>0.00</vTotTribEst>"
                "<vTotTribMun>0.00</vTotTribMun></vTotTrib></totTrib>");
    } else {
      EXPECT_EQ(trecho(xml, c.ini, c.fim), c.esperado) << c.nome;
    }
    // The span compared above ends at tpEmit, just before the place of finNFSe, so its absence and
    // the order inside cServ need checks of their own. This profile follows the production order
    // even with tpAmb 2, so the environment alone doesn't choose the layout.
    if (std::string(c.nome) == "perfil sha1") {
      EXPECT_EQ(xml.find("<finNFSe>"), std::string::npos);
      EXPECT_LT(xml.find("<xDescServ>"), xml.find("<cNBS>"));
    }
  }
}
