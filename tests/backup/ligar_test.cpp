// Turning the backup on and changing the key file, against the real tavik-nuvem, with the key
// file opened by the independent Python implementation; two computers are two account folders.
#include <gtest/gtest.h>

#include <regex>

#include "backup/copia_nuvem_comparar.hpp"
#include "backup/copia_nuvem_erros.hpp"
#include "backup/copia_nuvem_ligar.hpp"
#include "cloud/copia_nuvem_chaves.hpp"
#include "base/texto.hpp"
#include "tests/backup/apoio_copia.hpp"

namespace fs = std::filesystem;
using apoio::escrever;
using nlohmann::json;

namespace {
const std::string senha = "bicicleta azul na praia";
const std::string outra = "janela verde do sobrado";

std::string doc(const std::string& pacientes) {
  return R"({"formato":"tavik-dados","rev":1,"salvo_em":1765371600000,"dados":{"patients":)" + pacientes + "}}";
}

// The reply the page would get for the error.
json resposta(const Erro& e, int& status) {
  Resposta r;
  cnResponderErro(r, e);
  status = r.status;
  return json::parse(r.body);
}

struct Ligar : apoio::CopiaNaNuvem {
  Ligar() { ligada = false; }

  json chavesDoServico() {
    auto r = n.cliente().Get("/api/nuvem/chaves", cabecalhos());
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
  // The data key in hex that the Python twin gets from the wrapping with the text; empty when
  // it does not open.
  std::string pythonAbre(const json& embrulho, const std::string& texto) {
    std::string arq = apoio::pastaTemporaria("embrulho") + "/e.json";
    escrever(arq, embrulho.dump());
    auto s = apoio::seloIndependente({"desembrulhar", texto, arq});
    fs::remove_all(fs::path(arq).parent_path());
    return s.status == 0 ? aparado(s.texto) : "";
  }
  std::string chaveLocalHex() {
    auto s = cnSegredosLocal(cnLer());
    return s ? hexMinusculo(std::string_view(reinterpret_cast<const char*>((*s)->dados.data()), 32)) : "";
  }
};
}  // namespace

TEST_F(Ligar, PrimeiroComputadorFazAChaveEAChaveDeRecuperacao) {
  struct Caso {
    std::string senha, erro;
  } recusas[] = {
      {"abcdefg", "A senha de segurança tem pelo menos 8 caracteres."},
      // 8 characters of 16 bytes: past the first check, then the rules of the password
      {"çãõéíóúâ",
       "A senha de segurança precisa de 12 ou mais caracteres. Uma frase curta que só você saiba serve bem (ex.: "
       "três palavras separadas por espaço)."},
      {"senha123456789", "Essa senha é comum demais e se adivinha fácil. Escolha outra, de preferência uma frase que só você saiba."},
  };
  for (auto& c : recusas) {
    auto r = cnLigar(c.senha, "", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, c.erro);
    EXPECT_EQ(r.error().status, 400);
  }
  EXPECT_EQ(contar("PUT", "/api/nuvem/chaves"), 0u);

  auto rec = cnLigar(senha, "", false);
  ASSERT_TRUE(rec) << rec.error().msg;
  EXPECT_TRUE(std::regex_match(*rec, std::regex("[2-9A-HJ-NP-Z]{4}(-[2-9A-HJ-NP-Z]{4}){5}"))) << *rec;
  cnEstado e = cnLer();
  EXPECT_TRUE(e.ligada);
  EXPECT_EQ(e.conta, conta);
  json servico = chavesDoServico();
  EXPECT_EQ(json::parse(apoio::lerTudo(pastaNuvem() + "/chaves.json")), servico);
  EXPECT_EQ(servico["formato"], "tavik-nuvem-chaves");
  std::string k = chaveLocalHex();
  ASSERT_EQ(k.size(), 64u);
  EXPECT_EQ(pythonAbre(servico["senha"], senha), k);
  EXPECT_EQ(pythonAbre(servico["recuperacao"], *cnNormRecuperacao(*rec)), k);
  EXPECT_EQ(pythonAbre(servico["senha"], outra), "");

  // again: the key file exists and opens, no new recovery key
  auto de_novo = cnLigar(senha, "", false);
  ASSERT_TRUE(de_novo) << de_novo.error().msg;
  EXPECT_EQ(*de_novo, "");
  EXPECT_EQ(chaveLocalHex(), k);
}

// After the key file reached the service, a failure must still hand the recovery key to the user.
TEST_F(Ligar, FalhaDepoisDoEnvioDevolveAChaveDeRecuperacao) {
  ambiente.definir("TAVIK_TESTE_FALHA", "chaves-json:erro");
  auto r = cnLigar(senha, "", false);
  ambiente.tirar("TAVIK_TESTE_FALHA");
  ASSERT_FALSE(r);
  int status = 0;
  json j = resposta(r.error(), status);
  EXPECT_EQ(status, 500);
  ASSERT_TRUE(j.contains("recuperacao")) << j.dump();
  EXPECT_FALSE(cnLer().ligada);
  std::string rec = j["recuperacao"];
  json servico = chavesDoServico();
  std::string k = pythonAbre(servico["recuperacao"], *cnNormRecuperacao(rec));
  EXPECT_EQ(k.size(), 64u);
  EXPECT_EQ(pythonAbre(servico["senha"], senha), k);
}

TEST_F(Ligar, SegundoComputadorSenhaAntigaOutroBaseEDesatualizado) {
  escrever(pasta + "/dados.json", doc(R"({"p1":{},"p2":{}})"));
  auto rec = cnLigar(senha, "", false);
  ASSERT_TRUE(rec) << rec.error().msg;
  ASSERT_TRUE(cnCopiar());  // the first computer is the base now
  std::string k = chaveLocalHex();

  std::string b = abrir(local + "/B");
  struct Caso {
    const char* nome;
    std::string dados, senha, antiga;
    bool assumir;
    int status;
    json esperado;  // subset of the reply
  } casos[] = {
      {"outra senha", doc(R"({"p1":{}})"), outra, "", true, 409, {{"erro", "senha-diferente"}, {"codigo", "senha-diferente"}}},
      {"menos pacientes aqui", doc(R"({"p1":{}})"), senha, "", true, 409, {{"codigo", "desatualizado"}}},
      {"sem assumir", doc(R"({"p1":{},"p2":{},"p3":{}})"), senha, "", false, 409,
       {{"erro", "outro-base"}, {"codigo", "outro-base"}, {"baseNome", nomeAparelho()}}},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    escrever(b + "/dados.json", c.dados);
    auto r = cnLigar(c.senha, c.antiga, c.assumir);
    ASSERT_FALSE(r);
    int status = 0;
    json j = resposta(r.error(), status);
    EXPECT_EQ(status, c.status);
    for (auto& [key, v] : c.esperado.items()) EXPECT_EQ(j[key], v) << key << " in " << j.dump();
    EXPECT_FALSE(cnLer().ligada);
  }
  escrever(b + "/dados.json", doc(R"({"p1":{}})"));
  auto atras = cnLigar(senha, "", true);
  ASSERT_FALSE(atras);
  int status = 0;
  json desatualizado = resposta(atras.error(), status);
  EXPECT_EQ(desatualizado["comparacao"]["soAqui"], 0);
  EXPECT_EQ(desatualizado["comparacao"]["nuvem"]["pacientes"], 2);
  EXPECT_TRUE(desatualizado["erro"].get<std::string>().starts_with("Este computador tem menos dados"));

  // the older password opens it; the new one replaces it and the take-over happens
  escrever(b + "/dados.json", doc(R"({"p1":{},"p2":{},"p3":{}})"));
  auto r = cnLigar(outra, rec.value(), true);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(*r, "");
  EXPECT_TRUE(cnLer().ligada);
  EXPECT_EQ(chaveLocalHex(), k);
  json servico = chavesDoServico();
  EXPECT_EQ(pythonAbre(servico["senha"], outra), k);
  EXPECT_EQ(pythonAbre(servico["senha"], senha), "");
  json estado;
  ASSERT_TRUE(cnPedirCtx({}, "GET", "/api/nuvem/estado", std::nullopt, {}, &estado, std::chrono::seconds(30)));
  EXPECT_EQ(estado["base"], true);
}

TEST_F(Ligar, SenhaNovaSemRedeFicaPendenteEVaiAntesDeTudo) {
  escrever(pasta + "/dados.json", doc(R"({"p1":{}})"));
  ASSERT_TRUE(cnLigar(senha, "", false));
  std::string k = chaveLocalHex();
  n.parar();
  auto r = cnSenhaNova(outra, "");
  ASSERT_TRUE(r) << r.error().msg;
  cnEstado e = cnLer();
  ASSERT_FALSE(e.chavesPendentes.empty());
  json pendente = json::parse(e.chavesPendentes);
  EXPECT_EQ(pythonAbre(pendente["senha"], outra), k);
  EXPECT_EQ(json::parse(apoio::lerTudo(pastaNuvem() + "/chaves.json")), pendente);

  ASSERT_TRUE(n.iniciar());
  ambiente.definir("TAVIK_NUVEM", n.url().c_str());
  ASSERT_TRUE(apoio::gravarEntrada(nuvemServidor(), token, conta));  // the token goes with the address
  n.esquecerPedidos();
  ASSERT_TRUE(cnCopiar());
  auto pedidos = n.pedidos();
  ASSERT_FALSE(pedidos.empty());
  size_t chaves = 0, primeiroBloco = 0;
  for (auto& p : pedidos) {
    if (p["metodo"] == "PUT" && p["caminho"] == "/api/nuvem/chaves" && !chaves) chaves = p["n"];
    if (p["metodo"] == "PUT" && p["caminho"].get<std::string>().starts_with("/api/nuvem/bloco/") && !primeiroBloco)
      primeiroBloco = p["n"];
  }
  EXPECT_GT(chaves, 0u);
  EXPECT_GT(primeiroBloco, chaves);
  EXPECT_TRUE(cnLer().chavesPendentes.empty());
  EXPECT_EQ(pythonAbre(chavesDoServico()["senha"], outra), k);
}

TEST_F(Ligar, SenhaNovaSemChaveERecuperacaoNova) {
  ASSERT_TRUE(cnLigar(senha, "", false));
  std::string k = chaveLocalHex();

  // another computer: backup off, no sync key, no current password
  abrir(local + "/B");
  auto r = cnSenhaNova(outra, "");
  ASSERT_FALSE(r);
  int status = 0;
  json j = resposta(r.error(), status);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(j["codigo"], "sem-chave");
  auto nova = cnNovaChaveRecuperacao();
  ASSERT_FALSE(nova);
  EXPECT_EQ(nova.error().msg, "a cópia na nuvem está desligada");
  // with the current password it may change it
  ASSERT_TRUE(cnSenhaNova(outra, senha));
  EXPECT_EQ(pythonAbre(chavesDoServico()["senha"], outra), k);

  // back on the first computer: a new recovery key; the old one stops opening
  abrir(local + "/A");
  json antes = chavesDoServico();
  auto rec = cnNovaChaveRecuperacao();
  ASSERT_TRUE(rec) << rec.error().msg;
  json depois = chavesDoServico();
  EXPECT_EQ(pythonAbre(depois["recuperacao"], *cnNormRecuperacao(*rec)), k);
  EXPECT_NE(depois["recuperacao"], antes["recuperacao"]);
  EXPECT_EQ(depois["senha"], antes["senha"]);
}
