// Who may change the calendar bindings and how their bodies are read; the pending sign-ins and
// the check that a sign-in returns to the folder it began in.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/resposta.hpp"
#include "calendar/gagenda_regras.hpp"
#include "tests/data/apoio_dados.hpp"

namespace {
using nlohmann::json;

// Calls the calendar's request checks directly, without a router. Each test builds a Chamada,
// which keeps a request, its Pedido and the answer together, and then compares both the returned
// verdict and what was written to the answer. The account checks depend on the state last given to
// pcPublicar, so a test publishes its own state before asking. Pending sign-ins are shared in
// gaPedidos, read and written here under gaPedidosTrava.
struct GagendaRegras : apoio::PastaDeDados {
  // A request as the router hands it over; papel set means it came from a station.
  struct Chamada {
    httplib::Request q;
    Resposta r;
    std::unique_ptr<Pedido> p;
    Chamada(const std::string& metodo, std::optional<std::string> papel, std::string corpo = "") {
      q.method = metodo;
      q.path = "/gagenda/ligar";
      q.body = std::move(corpo);
      // The Pedido is built only once q has its method, path and body, so whatever it takes from
      // the request at that moment is complete.
      p = std::make_unique<Pedido>(q, nullptr);
      p->papel = std::move(papel);
    }
  };
};

TEST_F(GagendaRegras, SoOTitularComUmaContaAbertaMuda) {
  // The rows also fix the order of the refusals: "dentista" without an open account gets 403 and
  // not 409, so the role is judged before the account. An empty papel is still a station's request
  // and is refused, unlike std::nullopt.
  struct Caso {
    std::string metodo;
    std::optional<std::string> papel;  // of a station's request; none: this computer's own login
    bool contaAberta;
    int status;  // 0: may go on
    // Null means a shared expectation: a 403 is compared with soTitular and a null 409 with
    // textoSemConta. One 409 row spells its text out, so the wording is also checked apart from
    // the constant.
    json corpo;
  } casos[] = {
      {"POST", "dentista", true, 403, nullptr},
      {"POST", "dentista", false, 403, nullptr},
      {"POST", "recepcao", true, 403, nullptr},
      {"POST", "recepcao", false, 403, nullptr},
      {"POST", "", true, 403, nullptr},
      {"POST", std::nullopt, false, 409,
       {{"erro", "Entre na sua conta do Tavik antes: nenhuma conta está aberta neste computador."}, {"semConta", true}}},
      {"POST", "titular", false, 409, nullptr},
      {"POST", std::nullopt, true, 0, nullptr},
      {"POST", "titular", true, 0, nullptr},
      {"GET", std::nullopt, true, 405, nullptr},
  };
  const json soTitular = {{"erro", "Só o titular da conta liga ou desliga o Google Agenda. Nada foi mudado."},
                          {"codigo", "so-titular"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.metodo + " " + c.papel.value_or("(local)") + (c.contaAberta ? " com conta" : " sem conta"));
    if (c.contaAberta) {
      PcEstado e;
      e.modo = 2;
      e.base = pasta;
      e.conta = "conta1";
      e.pasta = pasta + "/Contas/conta1";
      pcPublicar(e);
    } else {
      pcPublicar(apoio::estadoSemConta(pasta));
    }
    Chamada ch(c.metodo, c.papel);
    bool pode = gaPodeMudar(ch.r, *ch.p);
    EXPECT_EQ(pode, c.status == 0);
    // When the change may go on there is no refusal in the answer to compare.
    if (c.status == 0) continue;
    EXPECT_EQ(ch.r.status, c.status);
    if (c.status == 405) {
      EXPECT_EQ(ch.r.body, "use POST\n");
    } else {
      json esperado = c.status == 403 ? soTitular : c.corpo;
      if (esperado.is_null()) esperado = {{"erro", textoSemConta}, {"semConta", true}};
      EXPECT_EQ(json::parse(ch.r.body), esperado);
    }
  }
}

TEST_F(GagendaRegras, OPrimeiroValorDentroDe4096Bytes) {
  std::string grande = R"({"prof": ")" + std::string(5000, 'x') + R"("})";
  std::string cabe = R"({"prof": "p1", "extra": 1})";
  // The limit is on the first value, not on the whole body. The frame {"p":""} takes 8 bytes, so
  // 4096 - 8 letters end the value exactly at byte 4096, and one letter more ends it at 4097. A
  // number has no closing mark: 4097 digits cut at the limit would still look whole, yet must be
  // refused.
  struct Caso {
    const char* nome;
    std::string corpo;
    bool ok;
  } casos[] = {
      {"pequeno", cabe, true},
      {"o que vem depois do valor não é lido", cabe + std::string(10000, '{'), true},
      {"valor que passa do limite", grande, false},
      {"valor que termina no byte 4096", R"({"p":")" + std::string(4096 - 8, 'y') + R"("})", true},
      {"valor que termina no byte 4097", R"({"p":")" + std::string(4096 - 7, 'y') + R"("})", false},
      {"número que vai até o limite", std::string(4096, '7') + "8", false},
      {"vazio", "", false},
      {"não é JSON", "prof=p1", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Chamada ch("POST", std::nullopt, c.corpo);
    json destino;
    EXPECT_EQ(gaLerPedido(ch.r, *ch.p, destino), c.ok);
    if (c.ok) {
      EXPECT_TRUE(destino.is_object());
    } else {
      EXPECT_EQ(ch.r.status, 400);
      EXPECT_EQ(json::parse(ch.r.body), (json{{"erro", "pedido inválido"}}));
    }
  }
}

TEST_F(GagendaRegras, EstacaoENomeDoAutor) {
  Chamada daEstacao("POST", "titular"), local("POST", std::nullopt);
  EXPECT_TRUE(gaDeEstacao(*daEstacao.p));
  EXPECT_FALSE(gaDeEstacao(*local.p));
  EXPECT_EQ(redeMembroNome(*daEstacao.p), "titular (estação da rede)");
  EXPECT_EQ(redeMembroNome(*local.p), "titular") << "sem nome no registro da conta";
  // The second answer differs from the first, so the name must be looked up again on each call and
  // not kept from an earlier one.
  apoio::escreverArquivo(pasta + "/Conta/conta.json", R"({"membroNome": "Dra. Ana"})");
  EXPECT_EQ(redeMembroNome(*local.p), "Dra. Ana");
}

TEST_F(GagendaRegras, MesmaPastaDoComecoDaEntrada) {
  PcEstado e;
  e.modo = 2;
  e.base = pasta;
  e.conta = "conta1";
  e.pasta = pasta + "/Contas/conta1";
  pcPublicar(e);
  // Folder and account must both match: the next two lines change one at a time, and either
  // difference is enough to refuse.
  EXPECT_TRUE(gaMesmaPasta(e.pasta, "conta1"));
  EXPECT_FALSE(gaMesmaPasta(e.pasta, "conta2"));
  EXPECT_FALSE(gaMesmaPasta(pasta + "/Contas/conta2", "conta1"));
  pcPublicar(apoio::estadoSemConta(pasta));
  EXPECT_FALSE(gaMesmaPasta(pasta + "/Contas/(sem conta)", ""));
  {
    // The inner block releases the lock before gaEsquecerPedidos runs, leaving that call free to
    // take it.
    std::lock_guard g(gaPedidosTrava);
    gaPedidos["estado"] = {"p1", "verif", e.pasta, "conta1", relogio::agoraSistema()};
  }
  gaEsquecerPedidos();
  std::lock_guard g(gaPedidosTrava);
  EXPECT_TRUE(gaPedidos.empty());
}

}  // namespace
