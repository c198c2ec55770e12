// The comparison as the page asks for it: POST "/sistema/nuvem/comparar" on the real program
// (another computer of the account), against versions made by real runs of this process and by
// the Python twin at the real tavik-nuvem, whose clock places the base's signs of life.
#include <gtest/gtest.h>

#include <thread>

#include "backup/copia_nuvem_baixar.hpp"
#include "cloud/rotulos.hpp"
#include "data/pasta_conta.hpp"
#include "base/relogio.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/backup/apoio_copia.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const std::string senha = "senha de segurança 1";
const std::string msgSenhaNaoAbre =
    "A senha de segurança (ou a chave de recuperação) não abre a cópia na nuvem. Confira e tente de novo.";

int64_t ms(const char* rfc) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(lerRFC3339(rfc)->time_since_epoch()).count();
}
const int64_t as10 = ms("2026-12-10T10:00:00-03:00"), as11 = ms("2026-12-10T11:00:00-03:00");

std::string doc(int64_t salvo, const std::string& pacientes) {
  return R"({"formato":"tavik-dados","rev":1,"salvo_em":)" + std::to_string(salvo) +
         R"(,"dados":{"patients":)" + pacientes + "}}";
}

struct CompararPrograma : apoio::CopiaNaNuvem {
  apoio::Tavik t;
  std::string pastaB;

  void SetUp() override {
    apoio::CopiaNaNuvem::SetUp();
    if (HasFatalFailure()) return;
    // the key file as turning the backup on leaves it, wrapped by the Python twin (cheap
    // Argon2id settings) under the password; the recovery wrapping is another password's
    auto embrulho = [&](const std::string& s) {
      auto r = apoio::seloIndependente({"embrulhar", hexMinusculo(chave), s, "1", "8192", "1"});
      EXPECT_EQ(r.status, 0) << r.texto;
      return json::parse(r.texto, nullptr, false);
    };
    json chaves = {{"formato", rotulo::formatoChaves}, {"versao", 1}, {"criada", "2026-12-01T10:00:00Z"},
                   {"senha", embrulho(senha)}, {"recuperacao", embrulho("AAAA-BBBB-CCCC-DDDD-EEEE-FFFF")}};
    auto r = cnPedirInsistindoCtx({}, "PUT", "/api/nuvem/chaves", chaves.dump(),
                                  {{"Content-Type", "application/json"}, {"X-Tavik-Prova", seg->prova}}, nullptr, 30s);
    ASSERT_TRUE(r) << r.error().msg;
    // the other computer shares this user's protection key, so this process can turn its backup on
    ASSERT_TRUE(t.iniciar({{"TAVIK_NUVEM", n.url()}, {"XDG_CONFIG_HOME", local + "/config"},
                           {"TZ", "America/Sao_Paulo"}}))
        << t.log();
    auto e = pedir("/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"senha-da-ana"})");
    ASSERT_EQ(e.first, 200) << e.second;
    ASSERT_TRUE(apoio::esperar(
        [&] { return t.log().find("contas: pasta de dados da conta aberta") != std::string::npos; }, 20s));
    pastaB = t.base() + "/Contas/" + conta;
  }
  void TearDown() override {
    n.cliente().Delete("/teste/relogio");
    apoio::CopiaNaNuvem::TearDown();
  }

  std::pair<int, std::string> pedir(const std::string& caminho, const std::string& corpo, bool get = false) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    c.set_default_headers({{"X-Tavik", t.segredo()}});
    auto r = get ? c.Get(caminho) : c.Post(caminho, corpo, "application/json");
    return r ? std::make_pair(r->status, r->body) : std::make_pair(-1, std::string());
  }
  void relogioDoServico(std::chrono::hours atras) {
    auto r = n.cliente().Post("/teste/relogio",
                              json{{"agora", textoRFC3339(relogio::agoraSistema() - atras, true)}}.dump(),
                              "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }
  // A real run of this computer over its data; the new version's id.
  std::string versaoCom(const std::string& dados) {
    apoio::escrever(pasta + "/dados.json", dados);
    auto r = cnCopiar();
    EXPECT_TRUE(r) << r.error().msg;
    return cnLer().versao;
  }
};

struct Caso {
  const char* nome;
  std::string dadosB;  // empty: as before
  json pedido;         // the body, or a string sent as it is
  int status;
  json esperado;       // the reply (a subset of "comparacao" on 200), or a string for plain text
  std::vector<std::string> ausentes = {};  // keys that "comparacao" must not have
};

void conferir(CompararPrograma& f, const std::vector<Caso>& casos) {
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    if (!c.dadosB.empty()) apoio::escrever(f.pastaB + "/dados.json", c.dadosB);
    bool get = c.pedido.is_string() && c.pedido == "GET";
    auto [status, corpo] =
        f.pedir("/sistema/nuvem/comparar", c.pedido.is_string() ? c.pedido.get<std::string>() : c.pedido.dump(), get);
    ASSERT_EQ(status, c.status) << corpo;
    if (c.esperado.is_string()) {
      EXPECT_EQ(corpo, c.esperado.get<std::string>() + "\n");
      continue;
    }
    json r = json::parse(corpo, nullptr, false);
    if (status != 200) {
      EXPECT_EQ(r, c.esperado);
      continue;
    }
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["sincroniza"], false);
    json comp = r["comparacao"];
    for (auto& [k, v] : c.esperado.items()) EXPECT_EQ(comp[k], v) << k << " in " << comp.dump();
    for (auto& k : c.ausentes) EXPECT_FALSE(comp.contains(k)) << k << " in " << comp.dump();
  }
}
}  // namespace

TEST_F(CompararPrograma, CasosDaComparacaoPeloProgramaReal) {
  const json comSenha = {{"segredo", senha}};
  const std::string nomeA = nomeAparelho();
  auto lado = [](int64_t p, int64_t m, bool tem) { return json{{"pacientes", p}, {"mudou", m}, {"tem", tem}}; };

  // no version yet
  conferir(*this, {
      {"sem versão", doc(as10, R"({"p1":{},"p2":{}})"), comSenha, 200,
       {{"aqui", lado(2, as10, true)}, {"versoes", 0}, {"baseEste", false}, {"baseAtivo", false},
        {"menosAqui", false}, {"maisAqui", false}, {"soAqui", 0}},
       {"nuvem", "versao", "criada", "computador", "ultima", "baseNome"}},
      {"sem segredo nem chave aqui", "", json{{"segredo", "  "}}, 428,
       {{"erro", "Digite a senha de segurança (ou a chave de recuperação) para comparar com a cópia na nuvem."},
        {"codigo", "senha"}}},
  });

  // a version of 11:00 made by this computer, last heard of 15 days ago
  relogioDoServico(std::chrono::days(15));
  std::string v1 = versaoCom(doc(as11, R"({"p1":{},"p2":{},"p3":null})"));
  conferir(*this, {
      {"aqui 10:00, nuvem 11:00", doc(as10, R"({"p1":{},"p4":{}})"), comSenha, 200,
       {{"aqui", lado(2, as10, true)}, {"nuvem", lado(2, as11, true)}, {"versao", v1}, {"computador", nomeA},
        {"versoes", 1}, {"baseNome", nomeA}, {"baseEste", false}, {"baseAtivo", false},
        {"menosAqui", true}, {"maisAqui", false}, {"soAqui", 1}}},
      {"nunca salvo aqui", doc(0, R"({"p1":{},"p2":{}})"), comSenha, 200,
       {{"aqui", lado(2, 0, true)}, {"menosAqui", false}, {"maisAqui", false}, {"soAqui", 0}}},
      {"nulo não conta", doc(as11, R"({"p1":{},"p2":null})"), comSenha, 200,
       {{"aqui", lado(1, as11, true)}, {"menosAqui", true}, {"maisAqui", false}, {"soAqui", 0}}},
      {"senha errada", "", json{{"segredo", "outra senha"}}, 400, {{"erro", msgSenhaNaoAbre}}},
      {"versão que não está mais lá", "", json{{"segredo", senha}, {"versao", "20200101T000000Z-deadbeef"}}, 404,
       {{"erro", "Esta versão não está mais na nuvem."}}},
      {"versão fora da forma", "", json{{"segredo", senha}, {"versao", "../versoes"}}, 400, "versão inválida"},
      {"chaves em outra caixa", "", json{{"SEGREDO", senha}, {"Versao", v1}}, 200, {{"versao", v1}}},
      {"corpo que não é JSON", "", "{", 400, "pedido inválido"},
      {"método", "", "GET", 405, "use POST"},
  });

  // a newer version of 10:00, the base last heard of 13 days ago
  relogioDoServico(std::chrono::days(13));
  std::string v2 = versaoCom(doc(as10, R"({"p1":{},"p2":{}})"));
  n.cliente().Delete("/teste/relogio");
  conferir(*this, {
      {"aqui 11:00, nuvem 10:00", doc(as11, R"({"p1":{},"p2":{}})"), comSenha, 200,
       {{"nuvem", lado(2, as10, true)}, {"versao", v2}, {"versoes", 2}, {"baseAtivo", true},
        {"menosAqui", false}, {"maisAqui", true}, {"soAqui", 0}}},
      {"versão mais velha pedida", "", json{{"segredo", senha}, {"versao", v1}}, 200,
       {{"nuvem", lado(2, as11, true)}, {"versao", v1}, {"menosAqui", false}, {"maisAqui", false}}},
  });

  // a version without the data file, its manifest sealed by the Python twin
  std::string v3 = cnNovaVersaoID();
  json m = {{"formato", "tavik-nuvem-manifesto"}, {"versao", 1}, {"criado", "x"}, {"computador", "Outro"},
            {"arquivos", {{{"r", "sopro"}, {"c", "IMG/1.dcm"}, {"t", 0}, {"m", 0}, {"b", json::array()}}}}};
  registrarVersao(v3, selarPython({{rotulo::manifesto(v3), m.dump()}}).at(0));
  conferir(*this, {
      {"versão sem dados.json", "", json{{"segredo", senha}, {"versao", v3}}, 200,
       {{"nuvem", lado(0, 0, false)}, {"versao", v3}, {"versoes", 3}, {"menosAqui", false}, {"maisAqui", true},
        {"soAqui", 2}}},
  });

  // the backup on at the other computer: its own key, no password
  auto protegida = cnGuardarChave(chave);
  ASSERT_TRUE(protegida);
  cnEstado e;
  e.ligada = true;
  e.conta = conta;
  e.chave = *protegida;
  cnGravarSemTrava(pastaB, e);
  conferir(*this, {
      {"segredo vazio com a cópia ligada", "", json{{"segredo", ""}, {"versao", v2}}, 200,
       {{"nuvem", lado(2, as10, true)}, {"versao", v2}, {"maisAqui", true}}},
  });
}
