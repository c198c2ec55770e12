// The assistant's settings file, its publication and the checks of what the page may change.
#include <gtest/gtest.h>

#include <filesystem>

#include "assistant/tolvi.hpp"
#include "assistant/tolvi_norm.hpp"
#include "assistant/tolvi_painel.hpp"
#include "tests/assistant/apoio_tolvi.hpp"

namespace fs = std::filesystem;
using Ajustes = apoio::TolviBase;

namespace {
std::vector<std::string> estragados(const std::string& pasta) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(pasta))
    if (e.path().filename().string().starts_with("tolvi.json.estragado-")) r.push_back(e.path().string());
  return r;
}
}  // namespace

TEST_F(Ajustes, SemArquivoOuEstragadoLeDesligadoComOsProcedimentosPadrao) {
  const std::vector<tolviProc> padrao = {{"Avaliação", 30},           {"Urgência", 60},    {"Retorno", 60},
                                         {"Raspagem/profilaxia", 60}, {"Restauração", 60}, {"Clareamento", 60}};
  struct Caso {
    const char* nome;
    const char* arquivo;  // null: no file
  } casos[] = {
      {"sem arquivo", nullptr},
      {"estragado", "{\"ligado\": true,"},
      {"lista vazia", R"({"ligado": true, "procs": []})"},
      {"procs de outro tipo", R"({"ligado": true, "procs": "Avaliação"})"},
  };
  for (const auto& c : casos) {
    fs::remove(arquivo("tolvi.json"));
    if (c.arquivo) escrever("tolvi.json", c.arquivo);
    tolviConfig lido = tolviLerCfg();
    EXPECT_EQ(lido.procs, padrao) << c.nome;
    EXPECT_EQ(lido.ligado, std::string(c.nome) != "sem arquivo" && std::string(c.nome) != "estragado") << c.nome;
  }

  // a key of the wrong type stays zero; the rest of the file still counts
  escrever("tolvi.json", R"({"ligado": "sim", "url": "https://a.example/w", "procs": [{"nome": "Canal", "dur": 90}]})");
  tolviConfig c = tolviLerCfg();
  EXPECT_FALSE(c.ligado);
  EXPECT_EQ(c.url, "https://a.example/w");
  EXPECT_EQ(c.procs, (std::vector<tolviProc>{{"Canal", 90}}));
}

TEST_F(Ajustes, GravaNaOrdemDosCamposEGuardaOEstragadoAParte) {
  escrever("tolvi.json", "{nada disso");
  ASSERT_TRUE(tolviMudar([](tolviConfig& c) {
    c.erro = "motivo";
    c.profPadrao = "prof1";
    c.url = "https://a.example/w";
    c.segredo = "dpapi:xyz";
    c.criado = "2026-01-02T03:04:05Z";
    c.servidor = "http://127.0.0.1:9";
    c.ligado = true;
    c.procs = {{"Canal", 90}};
  }));
  EXPECT_EQ(apoio::lerTudo(arquivo("tolvi.json")),
            "{\n"
            "  \"ligado\": true,\n"
            "  \"servidor\": \"http://127.0.0.1:9\",\n"
            "  \"criado\": \"2026-01-02T03:04:05Z\",\n"
            "  \"segredo\": \"dpapi:xyz\",\n"
            "  \"url\": \"https://a.example/w\",\n"
            "  \"procs\": [\n"
            "    {\n"
            "      \"nome\": \"Canal\",\n"
            "      \"dur\": 90\n"
            "    }\n"
            "  ],\n"
            "  \"profPadrao\": \"prof1\",\n"
            "  \"erro\": \"motivo\"\n"
            "}");
  auto aParte = estragados(pasta());
  ASSERT_EQ(aParte.size(), 1u);
  EXPECT_EQ(apoio::lerTudo(aParte[0]), "{nada disso") << "the damaged bytes are kept, not overwritten";

  // empty texts are left out; "ligado" always goes
  ASSERT_TRUE(tolviMudar([](tolviConfig& c) { c = tolviConfig{}; }));
  EXPECT_EQ(apoio::lerTudo(arquivo("tolvi.json")).find("servidor"), std::string::npos);
  EXPECT_NE(apoio::lerTudo(arquivo("tolvi.json")).find("\"ligado\": false"), std::string::npos);
  EXPECT_EQ(estragados(pasta()).size(), 1u) << "a good file is not set aside";
}

TEST_F(Ajustes, GravacaoQueFalhaDeixaPublicadoOQueOArquivoTem) {
  ASSERT_TRUE(tolviMudar([](tolviConfig& c) { c.url = "https://antes.example/w"; }));
  ambiente.definir("TAVIK_TESTE_FALHA", "tolvi-config:erro");
  auto r = tolviMudar([](tolviConfig& c) { c.url = "https://depois.example/w"; });
  EXPECT_FALSE(r);
  EXPECT_EQ(tolviCfgAtual()->url, "https://antes.example/w");
  EXPECT_EQ(*tolviCfgAtual(), tolviLerCfg());
}

TEST_F(Ajustes, AtivoSoComOServicoEmUsoEWebhooksComSegredoEEndereco) {
  auto cfg = [](bool ligado, const char* servidor, const char* segredo, const char* url) {
    tolviConfig c;
    c.ligado = ligado;
    c.servidor = servidor;
    c.segredo = segredo;
    c.url = url;
    return c;
  };
  struct Caso {
    const char* nome;
    tolviConfig cfg;
    bool ativo, web;
  } casos[] = {
      {"desligado", cfg(false, "http://127.0.0.1:9", "dpapi:s", "https://a/w"), false, false},
      {"outro serviço", cfg(true, "http://127.0.0.1:10", "dpapi:s", "https://a/w"), false, false},
      {"sem servidor", cfg(true, "", "dpapi:s", "https://a/w"), false, false},
      {"sem segredo", cfg(true, "http://127.0.0.1:9", "", "https://a/w"), true, false},
      {"sem endereço", cfg(true, "http://127.0.0.1:9", "dpapi:s", ""), true, false},
      {"tudo", cfg(true, "http://127.0.0.1:9", "dpapi:s", "https://a/w"), true, true},
  };
  for (const auto& c : casos) {
    tolviRecarregarCom(tolviConfig{});
    (void)tolviWebAcordar.esperar(std::chrono::milliseconds(0));
    EXPECT_EQ(tolviAtivo(c.cfg), c.ativo) << c.nome;
    tolviRecarregarCom(c.cfg);
    EXPECT_EQ(tolviWebAtivo.load(), c.web) << c.nome;
    EXPECT_EQ(tolviWebAcordar.esperar(std::chrono::milliseconds(0)), c.web) << c.nome << ": woken as it turned on";
    EXPECT_EQ(*tolviCfgAtual(), c.cfg) << c.nome;
  }
}

TEST_F(Ajustes, TrocaDePastaContaUmaGeracaoEPublicaAPastaNova) {
  ASSERT_TRUE(tolviMudar([](tolviConfig& c) {
    c.ligado = true;
    c.servidor = nuvemServidor();
    c.segredo = "dpapi:s";
    c.url = "https://a/w";
  }));
  ASSERT_TRUE(tolviWebAtivo.load());
  uint64_t antes = tolviGeracao.load();
  (void)tolviAcordar.esperar(std::chrono::milliseconds(0));
  sairDaConta();
  EXPECT_EQ(tolviGeracao.load(), antes + 1);
  EXPECT_FALSE(tolviWebAtivo.load());
  EXPECT_FALSE(tolviCfgAtual()->ligado) << "the new folder has no settings";
  EXPECT_TRUE(tolviAcordar.esperar(std::chrono::milliseconds(0))) << "the relay is woken";
}

TEST(TolviChecagens, EnderecoDoWebhook) {
  const std::string recusa = "O endereço do webhook precisa começar com https:// (sem usuário e senha no endereço).";
  apoio::Variaveis ambiente{{"TAVIK_TOLVI_WEBHOOK_HTTP", std::nullopt}};
  std::string longo = "https://a.example/" + std::string(300 - 18, 'x');
  struct Caso {
    std::string url;
    const char* http;  // TAVIK_TOLVI_WEBHOOK_HTTP
    bool aceito;
  } casos[] = {
      {"", nullptr, true},
      {"   ", nullptr, true},
      {"  https://tolvi.example/webhook/tavik  ", nullptr, true},
      {"HTTPS://tolvi.example/w", nullptr, true},
      {"http://127.0.0.1:8080/w", nullptr, false},
      {"http://127.0.0.1:8080/w", "1", true},
      {"http://127.0.0.1:8080/w", "sim", false},
      {"ftp://tolvi.example/w", "1", false},
      {"https://ana:senha@tolvi.example/w", nullptr, false},
      {"https://ana@tolvi.example/w", nullptr, false},
      {"https://", nullptr, false},
      {"tolvi.example/w", nullptr, false},
      {longo, nullptr, true},
      {longo + "x", nullptr, false},
  };
  ASSERT_EQ(longo.size(), 300u);
  for (const auto& c : casos) {
    if (c.http)
      ambiente.definir("TAVIK_TOLVI_WEBHOOK_HTTP", c.http);
    else
      ambiente.tirar("TAVIK_TOLVI_WEBHOOK_HTTP");
    EXPECT_EQ(tolviURLValida(c.url), c.aceito ? "" : recusa) << c.url << " " << (c.http ? c.http : "");
  }
}

TEST(TolviChecagens, TabelaDeProcedimentos) {
  const std::string tamanho = "A tabela precisa de 1 a 60 procedimentos.";
  const std::string nome = "Cada procedimento precisa de um nome (até 60 letras).";
  std::vector<tolviProc> sessenta;
  for (int i = 0; i < 60; ++i) sessenta.push_back({"P" + std::to_string(i), 30});
  auto sessentaEUm = sessenta;
  sessentaEUm.push_back({"P60", 30});
  struct Caso {
    const char* nome;
    std::vector<tolviProc> linhas;
    std::string erro;
  } casos[] = {
      {"vazia", {}, tamanho},
      {"60", sessenta, ""},
      {"61", sessentaEUm, tamanho},
      {"5 e 480", {{"A", 5}, {"B", 480}}, ""},
      {"7", {{"A", 30}, {"Canal", 7}}, "A duração de Canal precisa ser de 5 a 480 minutos, de 5 em 5."},
      {"485", {{"  Canal   longo ", 485}}, "A duração de Canal longo precisa ser de 5 a 480 minutos, de 5 em 5."},
      {"0", {{"A", 0}}, "A duração de A precisa ser de 5 a 480 minutos, de 5 em 5."},
      {"sem nome", {{"   ", 30}}, nome},
      {"60 letras", {{std::string(30, 'a') + std::string(30, 'a'), 30}}, ""},
      {"61 letras", {{std::string(61, 'a'), 30}}, nome},
      {"60 letras acentuadas", {{[] { std::string s; for (int i = 0; i < 60; ++i) s += "ç"; return s; }(), 30}}, ""},
      {"controle", {{"Ca\x01nal", 30}}, nome},
      {"controle C1", {{"Ca\xc2\x85nal", 30}}, nome},
      {"limpeza e raspagem", {{"Limpeza", 30}, {"Raspagem e profilaxia", 60}},
       "Raspagem e profilaxia aparece duas vezes na tabela."},
      {"profilaxia e limpeza", {{"Profilaxia", 30}, {"limpeza", 60}}, "limpeza aparece duas vezes na tabela."},
      {"acento e caixa", {{"Avaliação", 30}, {"  AVALIACAO ", 30}}, "AVALIACAO aparece duas vezes na tabela."},
      {"padrão", tolviProcsPadrao(), ""},
  };
  for (const auto& c : casos) EXPECT_EQ(tolviProcsValidos(c.linhas), c.erro) << c.nome;
}

TEST(TolviChecagens, FormaDeComparacao) {
  struct Caso {
    const char* de;
    const char* para;
  } casos[] = {
      {"  Ávila  Conceição ", "avila conceicao"},
      {"ÃÂÀÁ ÉÊ Í ÓÔÕ Ú ü Ç", "aaaa ee i ooo u u c"},
      {"Dr. \"Zé\"\tda\nSilva", "dr. ze da silva"},
      {"ñ è", "ñ è"},  // only the accents of Portuguese fold
  };
  for (const auto& c : casos) EXPECT_EQ(tolviNorm(c.de), c.para) << c.de;
  EXPECT_EQ(tolviNormProc("Raspagem / Profilaxia"), tolviNormProc("Limpeza"));
  EXPECT_NE(tolviNormProc("Clareamento"), tolviNormProc("Limpeza"));
}
