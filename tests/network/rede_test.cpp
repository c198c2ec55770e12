// "rede.json": what a load makes of hand-written files, and the exact bytes a save writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "network/rede.hpp"
#include "plataforma/segredos.hpp"
#include "tests/network/apoio_rede.hpp"

namespace {
// Loads and saves the shared redeCfg against a temporary folder. Tests write rede.json by hand,
// call redeLer and compare a copy of the memory with the file's bytes, or fill redeCfg and call
// redeGravar. The calls differ in locking: redeGravar runs here with redeTrava held, redeLer and
// copia without it. This key is the clear form, 64 lowercase hex digits, and no test accepts it in
// a file the program wrote or in the log.
const std::string chaveClara = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string nomeDoHost() {
  // The zeroed array is one byte longer than the length passed, so the name ends in a null even
  // when it fills the buffer.
  char h[HOST_NAME_MAX + 1] = {};
  ::gethostname(h, sizeof h - 1);
  return h;
}

// Takes the whole configuration under one lock, so that the expectations see a single state and
// run without holding redeTrava.
RedeCfg copia() {
  std::lock_guard g(redeTrava);
  return redeCfg;
}

struct RedeArquivo : apoio::PastaDaRede {
  // The key sealed under another user's secret file: a folder copied from another login.
  std::string chaveDeOutroUsuario() {
    // The key is sealed with XDG_CONFIG_HOME on another folder, while redeLer runs with the
    // fixture's own; that difference is what makes this sealed text impossible to open there.
    apoio::Variaveis outro{{"XDG_CONFIG_HOME", local + "/outro-usuario"}};
    auto s = guardarSegredo(chaveClara);
    // EXPECT, since ASSERT can only return from a void function; a failure gives an empty string
    // and the test goes on.
    EXPECT_TRUE(s);
    return s.value_or("");
  }
};

// Each row is one hand-written file with the memory it must give. Members of the wrong type count
// as absent, an empty or missing name becomes the host's, and a station entry survives bad members
// while a non-object is dropped: [{"id":7,...},5] loads as one station.
TEST_F(RedeArquivo, LerArquivosEscritosAMao) {
  std::string alheia = chaveDeOutroUsuario();
  auto nossa = guardarSegredo(chaveClara);
  ASSERT_TRUE(nossa);
  const std::string host = nomeDoHost();
  ASSERT_FALSE(host.empty());
  struct Caso {
    const char* nome;
    std::string arquivo;  // empty: no file
    std::string papel, nomeRede, endereco, chave, digital;
    size_t estacoes;
    // True when the file holds a key that cannot be used: the load leaves the key empty and logs
    // why.
    bool logaChave;
  } casos[] = {
      {"sem arquivo", "", "", host, "", "", "", 0, false},
      {"nome vazio vira o do computador", R"({"papel":"base","nome":""})", "base", host, "", "", "", 0, false},
      {"arquivo que não decodifica", R"({"papel":"base")", "", host, "", "", "", 0, false},
      {"membros de outro tipo", R"({"papel":3,"nome":["x"],"estacoes":{"a":1},"base":"b"})", "", host, "", "",
       "", 0, false},
      {"estação com membros de outro tipo",
       R"({"papel":"base","nome":"Sala 1","estacoes":[{"id":7,"nome":"Recepção","hash":"ab"},5]})", "base",
       "Sala 1", "", "", "", 1, false},
      {"base com membros de outro tipo", R"({"papel":"estacao","base":{"endereco":1,"nome":"B","digital":[]}})",
       "estacao", host, "", "", "", 0, false},
      {"chave guardada protegida", R"({"papel":"estacao","nome":"R","base":{"endereco":"10.0.0.2","chave":")" + *nossa +
       R"(","digital":"ff"}})", "estacao", "R", "10.0.0.2", chaveClara, "ff", 0, false},
      {"chave de outro usuário", R"({"papel":"estacao","nome":"R","base":{"chave":")" + alheia + R"("}})",
       "estacao", "R", "", "", "", 0, true},
      {"chave em maiúsculas não é a forma clara", R"({"papel":"estacao","base":{"chave":"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"}})",
       "estacao", host, "", "", "", 0, true},
  };
  for (const auto& c : casos) {
    std::filesystem::remove(arquivo("rede.json"));
    if (!c.arquivo.empty()) escrever("rede.json", c.arquivo);
    // The log starts anew for each case, otherwise the searches below would find lines of an
    // earlier one. Closing before opening matters, as an open log would go on writing to the
    // deleted file.
    std::filesystem::remove(local + "/tavik.log");
    logFechar();
    logAbrir(local + "/tavik.log");
    // The lambda ends the lock before redeLer is called.
    int64_t antes = [] { std::lock_guard g(redeTrava); return redeGeracao; }();

    redeLer();

    RedeCfg r = copia();
    EXPECT_EQ(r.papel, c.papel) << c.nome;
    EXPECT_EQ(r.nome, c.nomeRede) << c.nome;
    EXPECT_EQ(r.base.endereco, c.endereco) << c.nome;
    EXPECT_EQ(r.base.chave, c.chave) << c.nome;
    EXPECT_EQ(r.base.digital, c.digital) << c.nome;
    EXPECT_EQ(r.estacoes.size(), c.estacoes) << c.nome;
    EXPECT_EQ(papel(), c.papel) << c.nome;
    // Every load counts as one new generation, even with no file or one that does not parse.
    EXPECT_EQ(redeGeracao, antes + 1) << c.nome;
    // nothing rewrites a file that holds no key in the clear
    EXPECT_EQ(std::filesystem::exists(arquivo("rede.json")), !c.arquivo.empty()) << c.nome;
    // A key that cannot be opened stays in the file as it was, so the load does not destroy what
    // its owner could still open.
    if (!c.arquivo.empty()) EXPECT_EQ(apoio::lerTudo(arquivo("rede.json")), c.arquivo) << c.nome;
    std::string l = log();
    EXPECT_EQ(l.find(chaveClara), std::string::npos) << c.nome;
    if (c.logaChave) {
      EXPECT_NE(l.find("rede: não consegui abrir a chave da estação guardada: "), std::string::npos) << c.nome << l;
    } else {
      // No line of this module at all is expected here, not even for the file that does not parse.
      EXPECT_EQ(l.find("rede:"), std::string::npos) << c.nome << l;
    }
  }
}

TEST_F(RedeArquivo, EstacaoComMembrosDeOutroTipoFicaComOQueTemTipoCerto) {
  escrever("rede.json", R"({"papel":"base","estacoes":[{"id":7,"nome":"Recepção","hash":"ab","criada":"2026-01-02T03:04:05-03:00","visto":null}]})");
  redeLer();
  RedeCfg r = copia();
  ASSERT_EQ(r.estacoes.size(), 1u);
  // The number 7 and the null "visto" both load as empty text, and the good members beside them
  // are kept.
  EXPECT_EQ(r.estacoes[0].id, "");
  EXPECT_EQ(r.estacoes[0].nome, "Recepção");
  EXPECT_EQ(r.estacoes[0].hash, "ab");
  EXPECT_EQ(r.estacoes[0].criada, "2026-01-02T03:04:05-03:00");
  EXPECT_EQ(r.estacoes[0].visto, "");
}

// A load that finds the key in the clear keeps it in memory and saves the file again at once with
// the sealed form.
TEST_F(RedeArquivo, ChaveEmClaroEReescritaProtegidaNaHora) {
  escrever("rede.json", R"({"papel":"estacao","nome":"Recepção","base":{"endereco":"consultorio","nome":"Consultório","chave":")" +
                            chaveClara + R"(","digital":"aa"}})");
  redeLer();
  EXPECT_EQ(copia().base.chave, chaveClara) << "the station keeps working";
  std::string texto = apoio::lerTudo(arquivo("rede.json"));
  EXPECT_EQ(texto.find(chaveClara), std::string::npos) << texto;
  auto j = nlohmann::json::parse(texto);
  std::string protegida = j["base"]["chave"];
  ASSERT_TRUE(protegida.starts_with("dpapi:")) << protegida;
  EXPECT_EQ(abrirSegredo(protegida).value_or(""), chaveClara);
  // The exact layout: one space per level, no newline at the end, and no "estacoes" member when
  // there are no stations.
  EXPECT_EQ(texto, "{\n \"papel\": \"estacao\",\n \"nome\": \"Recepção\",\n \"base\": {\n  \"endereco\": \"consultorio\",\n"
                   "  \"nome\": \"Consultório\",\n  \"chave\": \"" + protegida + "\",\n  \"digital\": \"aa\"\n }\n}");

  // the next load opens what was written
  redeLer();
  EXPECT_EQ(copia().base.chave, chaveClara);
  // A key already sealed is not sealed again, so a second load leaves the same bytes.
  EXPECT_EQ(apoio::lerTudo(arquivo("rede.json")), texto);
}

TEST_F(RedeArquivo, GravarEscreveOsBytesNaOrdemCerta) {
  {
    std::lock_guard g(redeTrava);
    // Starts from an empty configuration, as redeCfg is shared by the whole process and the bytes
    // below must come from these values alone.
    redeCfg = RedeCfg{};
    redeCfg.papel = "base";
    redeCfg.nome = "Sala <1> & \"2\"";
    // The first station has an empty last field, the second has it filled: "visto" is written only
    // for the second.
    redeCfg.estacoes = {{"0123456789ab", "Recepção", std::string(64, 'e'), "2026-03-01T10:00:00-03:00", ""},
                        {"ba9876543210", "Sala 2", std::string(64, 'f'), "2026-03-02T10:00:00-03:00",
                         "2026-03-03T11:00:00-03:00"}};
    ASSERT_TRUE(redeGravar());
  }
  EXPECT_EQ(apoio::lerTudo(arquivo("rede.json")),
            "{\n \"papel\": \"base\",\n \"nome\": \"Sala \\u003c1\\u003e \\u0026 \\\"2\\\"\",\n \"estacoes\": [\n  {\n"
            "   \"id\": \"0123456789ab\",\n   \"nome\": \"Recepção\",\n   \"hash\": \"" + std::string(64, 'e') + "\",\n"
            "   \"criada\": \"2026-03-01T10:00:00-03:00\"\n  },\n  {\n   \"id\": \"ba9876543210\",\n"
            "   \"nome\": \"Sala 2\",\n   \"hash\": \"" + std::string(64, 'f') + "\",\n"
            "   \"criada\": \"2026-03-02T10:00:00-03:00\",\n   \"visto\": \"2026-03-03T11:00:00-03:00\"\n  }\n ],\n"
            " \"base\": {}\n}");
  // Reading back shows that the escapes return to the original characters.
  redeLer();
  RedeCfg r = copia();
  EXPECT_EQ(r.nome, "Sala <1> & \"2\"");
  ASSERT_EQ(r.estacoes.size(), 2u);
  EXPECT_EQ(r.estacoes[1].visto, "2026-03-03T11:00:00-03:00");
}

TEST_F(RedeArquivo, DepoisDeSairDaRedeFicaSoONomeEUmaBaseVazia) {
  escrever("rede.json", R"({"papel":"estacao","nome":"Recepção","base":{"endereco":"b","chave":")" + chaveClara +
                            R"(","digital":"aa"}})");
  redeLer();
  {
    std::lock_guard g(redeTrava);
    // The name is taken first, because the assignment below clears it with everything else.
    std::string nome = redeCfg.nome;
    redeCfg = RedeCfg{};
    redeCfg.nome = nome;
    ASSERT_TRUE(redeGravar());
  }
  EXPECT_EQ(apoio::lerTudo(arquivo("rede.json")), "{\n \"papel\": \"\",\n \"nome\": \"Recepção\",\n \"base\": {}\n}");
}

TEST_F(RedeArquivo, SemComoProtegerAChaveNadaEEscrito) {
  const std::string antes = R"({"papel":"","nome":"R","base":{}})";
  escrever("rede.json", antes);
  redeLer();
  // the secret key's folder cannot be made: its parent is a file
  escrever("nao-e-pasta", "x");
  // With a plain file where a folder is expected, the secret key cannot be created and sealing
  // fails.
  ambiente.definir("XDG_CONFIG_HOME", arquivo("nao-e-pasta"));
  // Held to the end of the test, since redeCfg is changed, saved and read again below.
  std::lock_guard g(redeTrava);
  redeCfg.papel = "estacao";
  redeCfg.base.chave = chaveClara;
  auto r = redeGravar();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().msg.starts_with("não consegui proteger a chave da estação: ")) << r.error().msg;
  // Sealing fails before the file is touched, so the old content stays whole instead of a key in
  // the clear or half a file.
  EXPECT_EQ(apoio::lerTudo(arquivo("rede.json")), antes);
  EXPECT_EQ(redeCfg.base.chave, chaveClara) << "memory keeps the change";
}

TEST_F(RedeArquivo, ContaAbertaEMesmaConta) {
  struct {
    int modo;
    const char* conta;
    const char* aberta;
    bool vazia, igual, outra;  // redeMesmaConta of "", of the open id, of another id
  } casos[] = {
      {1, "", "", true, true, true},         // a build without accounts: every station matches
      {3, "", "", false, false, false},      // none open ("-"): no station matches, "-" neither
      {2, "c0nta", "c0nta", false, true, false},
  };
  for (const auto& c : casos) {
    // Puts the fixture in the row's mode and account before the questions below are asked.
    abrir(c.modo, c.conta);
    EXPECT_EQ(redeContaAberta(), c.aberta) << c.modo;
    EXPECT_EQ(redeMesmaConta(""), c.vazia) << c.modo;
    EXPECT_EQ(redeMesmaConta(c.conta), c.igual) << c.modo;
    EXPECT_EQ(redeMesmaConta("outra"), c.outra) << c.modo;
    // Mode 1 is left out because there every id matches, "-" included; in modes 2 and 3 "-" must
    // match nothing.
    EXPECT_FALSE(c.modo != 1 && redeMesmaConta("-")) << c.modo;
  }
  // The text depends on whether the station gave an account: any id, such as "x", gets the advice
  // to use the same account, and an empty one gets the advice to update.
  EXPECT_EQ(redeMsgRecusa("x"),
            "Este computador está em outra conta do Tavik. Para usar os dados da clínica, entre nos dois "
            "computadores com a mesma conta (ou com um login da equipe da clínica).");
  EXPECT_EQ(redeMsgRecusa(""),
            "Este computador está com uma versão antiga do Tavik e não pode mais usar os dados da base: "
            "atualize o Tavik nele (Configurações → Conta e atualizações → Procurar agora) e entre na mesma "
            "conta da clínica.");
}
}  // namespace
