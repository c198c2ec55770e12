// The scan of the synced folders: new, changed and deleted files queued as file entries, blocks
// uploaded once, ".parcial" files and folders that cannot be trusted left alone.
#include <nlohmann/json.hpp>

#include <thread>

#include "backup/copia_nuvem.hpp"
#include "backup/copia_nuvem_envio.hpp"
#include "base/log.hpp"
#include "base/resumo.hpp"
#include "sync/arquivos.hpp"
#include "sync/arquivos_andamento.hpp"
#include "tests/cloud/selo_independente.hpp"
#include "tests/sync/apoio_lotes.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
void escrever(const std::string& caminho, const std::string& bytes) {
  fs::create_directories(fs::path(caminho).parent_path());
  std::ofstream(caminho, std::ios::binary | std::ios::trunc) << bytes;
}

struct Varrer : apoio::Lotes {
  size_t blocosSubidos() {
    size_t k = 0;
    for (auto& p : n.pedidos())
      if (p["metodo"] == "PUT" && p["caminho"].get<std::string>().starts_with("/api/nuvem/bloco/")) ++k;
    return k;
  }
  Resultado<bool> varrer(relogio::Instante prazo = {}) { return scVarrer(seg, prazo); }
};
}  // namespace

TEST_F(Varrer, NovosMudadosEApagadosEntramNaFila) {
  auto& a = novo("ComputadorA");
  const std::string recebido = apoio::aleatorio(9 << 20, 31);
  escrever(a.pasta + "/Recebidos/laudo.pdf", recebido);
  for (int i = 0; i < 3; ++i) escrever(a.pasta + "/Tomografias/p1/corte" + std::to_string(i) + ".dcm", "exame " + std::to_string(i));
  escrever(a.pasta + "/Tomografias/p1/x.PARCIAL", "baixando");
  escrever(a.pasta + "/Assinatura gov.br/outro.pdf", "fora das pastas");
  escrever(a.pasta + "/Assinatura gov.br/Assinados/receita.pdf", "assinada");
  n.esquecerPedidos();
  auto r = varrer();
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_TRUE(*r);
  auto f = fila(a);
  std::set<std::string> chaves;
  for (auto& [k, m] : f) chaves.insert(k);
  EXPECT_EQ(chaves, (std::set<std::string>{"_arq/Assinatura gov.br/Assinados/receita.pdf", "_arq/Recebidos/laudo.pdf",
                                           "_arq/Tomografias/p1/corte0.dcm", "_arq/Tomografias/p1/corte1.dcm",
                                           "_arq/Tomografias/p1/corte2.dcm"}));
  const ScMud& laudo = f["_arq/Recebidos/laudo.pdf"];
  EXPECT_TRUE(laudo.v.starts_with(R"({"b":[{"i":")")) << laudo.v;
  EXPECT_TRUE(laudo.v.ends_with(R"(],"t":9437184})")) << laudo.v;
  json valor = json::parse(laudo.v);
  EXPECT_EQ(blocosSubidos(), valor["b"].size() + 4) << "each block once";
  // the first block, as stored, opens with the Python twin and is the file's first bytes
  {
    const std::string id = valor["b"][0]["i"];
    auto o = n.cliente().Get("/api/nuvem/bloco/" + id, {{"Authorization", "Bearer " + a.token},
                                                         {"X-Tavik-Computador", a.id}, {"X-Tavik-Nome", a.nome}});
    ASSERT_TRUE(o && o->status == 200);
    escrever(local + "/bloco", o->body);
    auto s = apoio::seloIndependente({"abrir", hexMinusculo(chave), "bloco:" + id, local + "/bloco", local + "/aberto"});
    ASSERT_EQ(s.status, 0) << s.texto;
    EXPECT_EQ(apoio::lerTudo(local + "/aberto"), recebido.substr(0, valor["b"][0]["t"].get<size_t>()));
  }
  {
    std::lock_guard g(sincTrava);
    const ScArq& e = scArquivos["Recebidos/laudo.pdf"];
    EXPECT_EQ(e.t, 9437184);
    EXPECT_EQ(e.h, laudo.h);
    EXPECT_GT(e.m, 0);
    EXPECT_FALSE(e.falta);
  }

  // nothing changed: no block, nothing new queued
  {
    std::lock_guard g(sincTrava);
    scFila.clear();
  }
  n.esquecerPedidos();
  ASSERT_TRUE(varrer());
  EXPECT_EQ(blocosSubidos(), 0u);
  EXPECT_TRUE(fila(a).empty());

  // a deletion; a folder reached through a link protects what was recorded in it; a deadline in
  // the past still records deletions but uploads nothing
  fs::remove(a.pasta + "/Tomografias/p1/corte0.dcm");
  escrever(a.pasta + "/Tomografias/p1/corte1.dcm", "mudou");
  escrever(local + "/fora/receita.pdf", "assinada");
  fs::remove_all(a.pasta + "/Assinatura gov.br/Assinados");
  fs::create_directory_symlink(local + "/fora", a.pasta + "/Assinatura gov.br/Assinados");
  n.esquecerPedidos();
  r = varrer(relogio::agoraSistema() - std::chrono::seconds(1));
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_FALSE(*r) << "a changed file was left for later";
  EXPECT_EQ(blocosSubidos(), 0u);
  f = fila(a);
  ASSERT_TRUE(f.contains("_arq/Tomografias/p1/corte0.dcm"));
  EXPECT_EQ(f["_arq/Tomografias/p1/corte0.dcm"].v, "null");
  EXPECT_FALSE(f.contains("_arq/Tomografias/p1/corte1.dcm"));
  EXPECT_FALSE(f.contains("_arq/Assinatura gov.br/Assinados/receita.pdf"));
  // a removed folder: every file of it is deleted
  fs::remove_all(a.pasta + "/Tomografias");
  ASSERT_TRUE(varrer());
  f = fila(a);
  for (auto p : {"corte1", "corte2"}) {
    const std::string k = std::string("_arq/Tomografias/p1/") + p + ".dcm";
    ASSERT_TRUE(f.contains(k)) << k;
    EXPECT_EQ(f[k].v, "null");
  }
  std::lock_guard g(sincTrava);
  EXPECT_TRUE(scArquivos["Tomografias/p1/corte2.dcm"].x);
  EXPECT_FALSE(scArquivos["Assinatura gov.br/Assinados/receita.pdf"].x);
}

TEST_F(Varrer, PastaIlegivelOuSendoApagadaNaoPerdeArquivos) {
  auto& a = novo("ComputadorA");
  const std::string registro = local + "/teste.log";
  logAbrir(registro);
  escrever(a.pasta + "/Recebidos/laudo.pdf", "laudo");
  escrever(a.pasta + "/Tomografias/exame-0001/00001_c.dcm", "corte");
  ASSERT_TRUE(varrer());
  {
    std::lock_guard g(sincTrava);
    scFila.clear();
  }
  // a "Recebidos" that cannot be listed (a file where the folder was) and an exam folder whose
  // removal is under way: neither counts as deleted
  fs::remove_all(a.pasta + "/Recebidos");
  escrever(a.pasta + "/Recebidos", "não é pasta");
  const std::string exame = a.pasta + "/Tomografias/exame-0001";
  {
    std::lock_guard g(sincTrava);
    ++scApagando[exame];
  }
  fs::remove_all(exame);
  auto r = varrer();
  {
    std::lock_guard g(sincTrava);
    scApagando.erase(exame);
  }
  logFechar();
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_TRUE(fila(a).empty());
  const std::string log = apoio::lerTudo(registro);
  EXPECT_NE(log.find("sincronização: não consegui ler a pasta Recebidos ("), std::string::npos) << log;
  EXPECT_NE(log.find("); nada dela conta como apagado nesta volta"), std::string::npos) << log;
  // once the removal is over, the scan records the exam's deletion
  ASSERT_TRUE(varrer());
  auto f = fila(a);
  EXPECT_EQ(f.size(), 1u);
  EXPECT_EQ(f["_arq/Tomografias/exame-0001/00001_c.dcm"].v, "null");
}

TEST_F(Varrer, DuranteACopiaNaNuvemSoSobeOQueMudouDepoisDoInicio) {
  auto& a = novo("ComputadorA");
  cnMudar([&](cnEstado& e) {
    e.ligada = true;
    e.chave = *cnGuardarChave(chave);
  });
  escrever(a.pasta + "/Recebidos/antigo.pdf", "mudou antes da cópia");
  fs::last_write_time(a.pasta + "/Recebidos/antigo.pdf", fs::file_time_type::clock::now() - std::chrono::hours(1));
  escrever(a.pasta + "/Recebidos/novo.pdf", "mudou depois do início");
  fs::last_write_time(a.pasta + "/Recebidos/novo.pdf", fs::file_time_type::clock::now() + std::chrono::hours(1));
  // the backup run holds at its first request, then fails
  insistir = false;
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/estado"}, {"atraso", 3000}, {"status", 503}}));
  std::thread copia([] { (void)cnCopiar(); });
  bool rodando = false;
  apoio::esperar([&] { return rodando = cnRodando(); });
  auto r = varrer();
  const bool aindaRodando = cnRodando();
  copia.join();
  n.semFalhas();
  ASSERT_TRUE(rodando && aindaRodando);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_TRUE(*r);
  auto f = fila(a);
  EXPECT_TRUE(f.contains("_arq/Recebidos/novo.pdf"));
  EXPECT_FALSE(f.contains("_arq/Recebidos/antigo.pdf"));
  // after the run the older file goes too
  ASSERT_TRUE(varrer());
  EXPECT_TRUE(fila(a).contains("_arq/Recebidos/antigo.pdf"));
}
