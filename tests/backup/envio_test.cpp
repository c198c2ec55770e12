// The uploader's cutting, deduplication and stop on failure, and the block cache file; cases that
// need no service (every block known, or every upload failing at the fault point).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "backup/copia_nuvem_envio.hpp"
#include "backup/copia_nuvem_selo.hpp"
#include "cloud/rotulos.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "data/pasta_conta.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/cloud/apoio_comum.hpp"

namespace fs = std::filesystem;

namespace {
cnLeitor deTexto(const std::string& s) {
  auto pos = std::make_shared<size_t>(0);
  return [&s, pos](char* d, size_t n) -> Resultado<size_t> {
    size_t k = std::min(n, s.size() - *pos);
    std::memcpy(d, s.data() + *pos, k);
    *pos += k;
    return k;
  };
}

struct Envio : testing::Test {
  apoio::Variaveis ambiente;
  std::shared_ptr<const cnSegredos> seg = *cnDerivarSegredos(apoio::aleatorio(32, 9));
  std::string local = apoio::pastaTemporaria("envio");

  void SetUp() override {
    ambiente.tirar("TAVIK_TESTE_FALHA");
    PcEstado e;
    e.modo = 2;
    e.base = local;
    e.conta = "c1";
    e.pasta = e.perfil = local + "/Contas/c1";
    pcPublicar(e);
    fs::create_directories(e.pasta + "/Nuvem");
  }
  void TearDown() override {
    pcPublicar(PcEstado{});
    fs::remove_all(local);
  }
};
}  // namespace

TEST_F(Envio, VazioNaoTemBlocos) {
  auto e = novoCnEnvio(seg, {});
  std::string vazio;
  auto refs = e->arquivo(deTexto(vazio));
  ASSERT_TRUE(refs);
  EXPECT_TRUE(refs->empty());
  EXPECT_TRUE(e->terminar());
  EXPECT_EQ(e->novos(), 0);
}

TEST_F(Envio, TudoConhecidoDaALista) {
  std::string dados = apoio::aleatorio(12 << 20, 1);
  // the chunks as the cutter alone gives them
  std::vector<cnRef> esperado;
  cnCortador cortador(deTexto(dados), seg);
  for (auto p = cortador.proximo(); p && *p; p = cortador.proximo())
    esperado.push_back({seg->idBloco(**p), int64_t((*p)->size())});
  auto tudo = &esperado;
  ASSERT_GE(tudo->size(), 2u);
  std::unordered_set<std::string> no;
  int64_t soma = 0;
  for (auto& r : *tudo) {
    no.insert(r.i);
    soma += r.t;
    EXPECT_EQ(r.i, seg->idBloco(dados.substr(size_t(soma - r.t), size_t(r.t))));
  }
  EXPECT_EQ(soma, int64_t(dados.size()));

  // every chunk known: the full list, nothing uploaded, no error (no service is reachable)
  auto e = novoCnEnvio(seg, no);
  auto refs = e->arquivo(deTexto(dados));
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->size(), tudo->size());
  for (size_t i = 0; i < refs->size(); ++i) EXPECT_EQ((*refs)[i].i, (*tudo)[i].i);
  EXPECT_TRUE(e->terminar());
  EXPECT_EQ(e->novos(), 0);
}

TEST_F(Envio, PrimeiraFalhaParaTudo) {
  ambiente.definir("TAVIK_TESTE_FALHA", "nuvem-bloco:erro");
  auto e = novoCnEnvio(seg, {});
  std::string a = apoio::aleatorio(600 << 10, 2);
  (void)e->arquivo(deTexto(a));
  // the first piece fails in a worker; once it has, cutting stops at the next chunk
  while (!e->parado()) std::this_thread::yield();
  std::string grande = apoio::aleatorio(4 << 20, 3);
  auto r = e->arquivo(deTexto(grande));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "envio interrompido");
  EXPECT_TRUE(e->parado());
  auto fim = e->terminar();
  ASSERT_FALSE(fim);
  EXPECT_EQ(fim.error().msg, "falha de teste no envio de bloco");
  EXPECT_EQ(e->novos(), 0);
}

TEST_F(Envio, CacheAusenteOuEstragadoEVazio) {
  {
    std::lock_guard g(cnTrava);
    EXPECT_TRUE(cnLerCache().empty());
  }
  for (const char* estragado : {"não é json", "[1,2]", R"({"tavik/a":{"t":"x","m":1,"b":[]}})"}) {
    { std::ofstream(arqCnArquivos(), std::ios::trunc) << estragado; }
    std::lock_guard g(cnTrava);
    EXPECT_TRUE(cnLerCache().empty()) << estragado;
  }
  cnCache c;
  c["tavik/fotos/a.png"] = {10, 1700000000123456789, {{std::string(64, 'b'), 10}}};
  c["tavik/dados.json"] = {1, 1, {}};  // never kept: the run cuts it from memory
  std::lock_guard g(cnTrava);
  ASSERT_TRUE(cnGravarCache(c));
  auto lido = cnLerCache();
  ASSERT_EQ(lido.size(), 1u);
  EXPECT_EQ(lido["tavik/fotos/a.png"].m, 1700000000123456789);
  EXPECT_EQ(lido["tavik/fotos/a.png"].b[0].i, std::string(64, 'b'));
  auto j = nlohmann::json::parse(apoio::lerTudo(arqCnArquivos()));
  EXPECT_EQ(j, (nlohmann::json{{"tavik/fotos/a.png", {{"t", 10}, {"m", 1700000000123456789}, {"b", {{{"i", std::string(64, 'b')}, {"t", 10}}}}}}}));
}

// The pipeline that cuts on every core gives the one-thread cutter's block ids, in file order;
// known blocks come back unsealed and the others open to their chunk.
TEST_F(Envio, SeloEmParaleloDaOsIdsDoCortadorDeUmaLinha) {
  std::string t = apoio::aleatorio(40u << 20, 3);
  for (int i = 0; t.size() < (56u << 20); ++i) t += "{\"paciente\":\"p" + std::to_string(i) + "\",\"dente\":" + std::to_string(i % 48) + "},";
  std::vector<std::string> ids, pedacos;
  cnCortador c(deTexto(t), seg);
  while (auto p = c.proximo()) {
    if (!*p) break;
    ids.push_back(seg->idBloco(**p));
    pedacos.push_back(std::move(**p));
  }
  ASSERT_GT(ids.size(), 10u);
  std::set<std::string> conhecidos;
  for (size_t i = 0; i < ids.size(); i += 3) conhecidos.insert(ids[i]);

  cnSeladores pool(3);
  std::vector<cnPecaSelada> vindas;
  cnSelarCom com;
  com.seg = seg;
  com.pool = &pool;
  com.conhecido = [&](const std::string& id) { return conhecidos.contains(id); };
  com.entregar = [&](cnPecaSelada&& p) { vindas.push_back(std::move(p)); };
  com.parar = [] { return false; };
  ASSERT_TRUE(cnSelarArquivo(deTexto(t), com));
  ASSERT_EQ(vindas.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(vindas[i].id, ids[i]) << i;
    EXPECT_EQ(vindas[i].t, int64_t(pedacos[i].size())) << i;
    if (conhecidos.contains(ids[i])) {
      EXPECT_TRUE(vindas[i].selado.empty()) << i;
    } else {
      auto aberto = seg->abrirBloco(ids[i], vindas[i].selado);
      EXPECT_TRUE(aberto && *aberto == pedacos[i]) << i;
    }
  }
}

// Whatever the number of threads, the files cut one after another through one pool (whose window
// buffers pass from file to file) give the one-thread cutter's chunk boundaries and ids.
TEST_F(Envio, SeloEmParaleloDaOsCortesEIdsDeUmaLinhaComQualquerNumeroDeThreads) {
  std::string misto = apoio::aleatorio(3u << 20, 21) + std::string(2u << 20, '\0');
  for (int i = 0; misto.size() < (8u << 20); ++i)
    misto += "{\"paciente\":\"p" + std::to_string(i) + "\",\"dente\":" + std::to_string(i % 48) + "},";
  misto += apoio::aleatorio((2u << 20) + 777, 22);
  // the second spans two windows read ahead; the third is shorter than the least chunk
  const std::vector<std::string> arquivos = {misto, apoio::aleatorio(9u << 20, 23) + misto,
                                             apoio::aleatorio(100000, 24)};
  std::vector<std::vector<std::pair<size_t, std::string>>> esperado;
  for (const auto& t : arquivos) {
    auto& e = esperado.emplace_back();
    cnCortador c(deTexto(t), seg);
    while (auto p = c.proximo()) {
      if (!*p) break;
      e.emplace_back((*p)->size(), seg->idBloco(**p));
    }
  }
  ASSERT_GT(esperado[0].size(), 3u);
  ASSERT_GT(esperado[1].size(), esperado[0].size());
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    cnSeladores pool(threads);
    for (size_t a = 0; a < arquivos.size(); ++a) {
      std::vector<std::pair<size_t, std::string>> vindos;
      size_t pos = 0;
      cnSelarCom com;
      com.seg = seg;
      com.pool = &pool;
      com.conhecido = [](const std::string&) { return false; };
      com.entregar = [&](cnPecaSelada&& p) {
        auto aberto = seg->abrirBloco(p.id, p.selado);
        EXPECT_TRUE(aberto && *aberto == std::string_view(arquivos[a]).substr(pos, size_t(p.t)))
            << threads << " threads, arquivo " << a << ", pedaço " << vindos.size();
        pos += size_t(p.t);
        vindos.emplace_back(size_t(p.t), std::move(p.id));
      };
      com.parar = [] { return false; };
      ASSERT_TRUE(cnSelarArquivo(deTexto(arquivos[a]), com));
      EXPECT_EQ(vindos, esperado[a]) << threads << " threads, arquivo " << a;
    }
  }
}
