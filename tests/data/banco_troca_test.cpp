// Saves racing folder switches: every save lands in the folder it was bound to, or nowhere.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "data/mudancas.hpp"
#include "data/pasta_decidir.hpp"
#include "sync/pagina.hpp"
#include "sync/sinc_estado.hpp"
#include "sync/troca.hpp"
#include "tests/data/apoio_dados.hpp"

namespace fs = std::filesystem;

namespace {
struct Pasta {
  std::string marca;  // in every record saved for this folder, and in no other folder's files
  PcEstado estado;
};

struct Salvo {
  std::string pasta, id, valor;
  bool ok;
};

struct BancoNaTroca : apoio::PastaDeDados {
  std::vector<Pasta> pastas;

  void SetUp() override {
    apoio::PastaDeDados::SetUp();
    for (const char* conta : {"ana", "bia"}) {
      PcEstado e;
      e.modo = 2;
      e.base = pasta;
      e.conta = conta;
      e.pasta = e.perfil = pasta + "/Contas/" + conta;
      pastas.push_back({std::string("REG-") + conta + "-", e});
    }
    pastas.push_back({"REG-semconta-", apoio::estadoSemConta(pasta)});
    pcAplicar(pastas[0].estado);
  }

  void TearDown() override {
    pcPublicar(PcEstado{});
    apoio::PastaDeDados::TearDown();
  }

  const Pasta& pastaDe(const std::string& caminho) const {
    for (const auto& p : pastas)
      if (p.estado.pasta == caminho) return p;
    ADD_FAILURE() << "a store for a folder that was never opened: " << caminho;
    return pastas[0];
  }
};

// Every file under the folder, whole.
std::vector<std::pair<std::string, std::string>> arquivos(const std::string& pasta) {
  std::vector<std::pair<std::string, std::string>> r;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(pasta, ec))
    if (e.is_regular_file()) r.emplace_back(e.path().string(), apoio::lerTudo(e.path().string()));
  return r;
}
}  // namespace

// Savers go through the public entries (the page's edits, record batches, full replacements),
// each bound to the store of the folder open when it starts, as a request is; a switcher moves
// A → B → "(sem conta)" → A meanwhile. Bounded and seeded.
TEST_F(BancoNaTroca, CadaGravacaoFicaNaPastaParaQualFoiFeitaOuEmNenhuma) {
  constexpr int porSalvador = 60;
  std::mutex salvosTrava;
  std::vector<Salvo> salvos;
  std::atomic<int> ativos{3};

  auto anotar = [&](const Banco& b, std::string id, std::string valor, bool ok) {
    std::lock_guard g(salvosTrava);
    salvos.push_back({b.pasta, std::move(id), std::move(valor), ok});
  };
  auto valorPara = [&](const Banco& b, const std::string& id) {
    return R"({"m":")" + pastaDe(b.pasta).marca + id + R"("})";
  };

  auto salvador = [&](int quem) {
    std::mt19937 sorte(1234 + quem);
    for (int i = 0; i < porSalvador; ++i) {
      std::shared_ptr<Banco> b = bancoAberto();
      std::string id = "s" + std::to_string(quem) + "-" + std::to_string(i);
      std::string valor = valorPara(*b, id);
      if (sorte() % 4 == 0) std::this_thread::yield();  // a switch may come between binding and saving
      bool ok = false;
      if (quem == 0) {
        ok = bool(aplicarMudancasDaPaginaComo(*b, {{"patients", id, valor, ""}}, 1, "titular"));
      } else if (quem == 1) {
        std::lock_guard s(sincTrava);
        ok = bool(aplicarMudancasDe(*b, {{"patients", id, valor}}, 0, "tavik"));
      } else {
        // a full replacement that keeps what the store holds and adds one record
        std::string doc;
        std::lock_guard s(sincTrava);
        {
          std::lock_guard g(b->trava);
          if (bancoCarregar(*b)) {
            b->colecoes["patients"][id] = valor;
            doc = bancoJSON(*b);
            b->colecoes["patients"].erase(id);
          }
        }
        ok = !doc.empty() && gravarDados(*b, doc);
      }
      anotar(*b, id, valor, ok);
    }
    --ativos;
  };

  std::vector<std::thread> ts;
  for (int quem = 0; quem < 3; ++quem) ts.emplace_back(salvador, quem);
  int trocas = 0;
  while (ativos > 0 && trocas < 2000) {
    pcAplicar(pastas[size_t(++trocas % 3)].estado);
    std::this_thread::yield();
  }
  for (auto& t : ts) t.join();
  pcPublicar(PcEstado{});

  int feitos = 0;
  std::map<std::string, std::string> conteudo;
  for (const auto& p : pastas)
    for (auto& [arq, bytes] : arquivos(p.estado.pasta)) {
      conteudo[p.estado.pasta] += bytes;
      for (const auto& outra : pastas) {
        if (&outra == &p) continue;
        EXPECT_EQ(bytes.find(outra.marca), std::string::npos) << arq << " holds " << outra.marca;
      }
    }
  for (const auto& s : salvos) {
    Banco lido(s.pasta);
    ASSERT_TRUE(bancoPronto(lido)) << s.pasta;
    std::lock_guard g(lido.trava);
    auto& pacientes = lido.colecoes["patients"];
    auto it = pacientes.find(s.id);
    if (s.ok) {
      ++feitos;
      ASSERT_NE(it, pacientes.end()) << s.id << " answered success but is not in " << s.pasta;
      EXPECT_EQ(it->second, s.valor);
    } else {
      EXPECT_EQ(it, pacientes.end()) << s.id << " failed but was written";
      for (const auto& [pasta, bytes] : conteudo)
        EXPECT_EQ(bytes.find("\"" + s.id + "\""), std::string::npos) << s.id << " failed but is in " << pasta;
    }
  }
  EXPECT_GT(feitos, 0);
  EXPECT_GT(trocas, 3);
}

// A save bound to a store that a switch closed fails with the clear error and writes nothing.
TEST_F(BancoNaTroca, GravacaoNaPastaFechadaFalhaSemEscrever) {
  std::shared_ptr<Banco> daAna = bancoAberto();
  ASSERT_TRUE(bancoPronto(*daAna));
  pcAplicar(pastas[1].estado);
  auto r = aplicarMudancasDe(*daAna, {{"patients", "p1", "{}"}}, 0, "tavik");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, errBancoFechado().msg);
  EXPECT_EQ(r.error().status, 409);
  auto t = gravarDados(*daAna, R"({"formato":"tavik-dados","dados":{}})");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().msg, errBancoFechado().msg);
  EXPECT_FALSE(lerDados(*daAna));
  for (const auto& p : pastas) EXPECT_FALSE(fs::exists(p.estado.pasta + "/dados.json")) << p.estado.pasta;
  EXPECT_EQ(bancoAberto()->pasta, pastas[1].estado.pasta);
}
