// The service-mode routes against the real tavik-nuvem, whose test mode stands in for the
// calendar service's answers and logs what it received.
#include "tests/calendar/apoio_servico.hpp"

namespace {
using nlohmann::json;
using RotasServico = apoio::ComServico;

// The same answer is read under two roles: the default caller gets the service's body unchanged,
// while "recepcao" gets pr1 with "ligado" and "kid" only, so the sealed "emailC" and "calC" never
// reach the front desk.
TEST_F(RotasServico, EstadoPassaOQueOServicoDizEEscondeDaRecepcao) {
  const json est = {{"ativo", true}, {"conta", conta}, {"novo", 1},
                    {"profs", {{"pr1", {{"ligado", true}, {"kid", "0011223344556677"}, {"emailC", "e"}, {"calC", "c"}}}}}};
  responder("/api/gagenda/estado", 200, est);
  auto r = chamar("GET", "/gagenda/srv/estado");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body), est);  // keys it does not know included
  // The call must carry the account in "X-Tavik-Conta" and a bearer token. The count of 1 also
  // shows that one read of the route makes one call to the service.
  auto p = pedidosDe("/api/gagenda/estado");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]["cabecalhos"]["X-Tavik-Conta"], conta);
  EXPECT_TRUE(p[0]["cabecalhos"]["Authorization"].get<std::string>().starts_with("Bearer "));

  responder("/api/gagenda/estado", 200, est);
  auto rec = json::parse(chamar("GET", "/gagenda/srv/estado", "", "recepcao").body);
  EXPECT_EQ(rec["profs"]["pr1"], (json{{"ligado", true}, {"kid", "0011223344556677"}}));
}

// With no account open the route still answers 200, and "semConta" tells the page why the mode is
// off. The empty request log proves the answer was made locally.
TEST_F(RotasServico, SemContaNaoChamaOServico) {
  pcPublicar(apoio::estadoSemConta(local + "/Tavik"));
  auto r = chamar("GET", "/gagenda/srv/estado");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body), (json{{"ativo", false}, {"semConta", true}}));
  EXPECT_EQ(pedidosDe("/api/gagenda/estado").size(), 0u);
}

TEST_F(RotasServico, CorpoInvalido) {
  // Valid JSON that is not an object, broken JSON and an empty body all get the same 400. The last
  // body is one byte over the limit: its fixed text takes 12 bytes, so 8193 - 12 filler characters
  // make 8193.
  for (std::string corpo : {std::string("[1]"), std::string("null"), std::string("{"), std::string(""),
                            "{\"prof\": \"" + std::string(8193 - 12, 'x') + "\"}"}) {
    auto r = chamar("POST", "/gagenda/srv/opcoes", corpo);
    EXPECT_EQ(r.status, 400) << corpo.substr(0, 20);
    EXPECT_EQ(json::parse(r.body, nullptr, false), (json{{"erro", "pedido inválido"}}));
  }
  // 8192 bytes are still read
  std::string cheio = "{\"prof\": \"" + std::string(8192 - 12, 'x') + "\"}";
  ASSERT_EQ(cheio.size(), 8192u);
  responder("/api/gagenda/opcoes", 200, json{{"ok", true}});
  EXPECT_EQ(chamar("POST", "/gagenda/srv/opcoes", cheio).status, 200);
  // Counted after the five refused bodies and the full one, so a single request means that none of
  // the refused ones was passed on.
  EXPECT_EQ(pedidosDe("/api/gagenda/opcoes").size(), 1u);
  EXPECT_EQ(chamar("GET", "/gagenda/srv/opcoes").status, 405);
  // An acceptable body is used here so that the role alone decides the refusal.
  EXPECT_EQ(json::parse(chamar("POST", "/gagenda/srv/opcoes", "{}", "dentista").body)["codigo"], "so-titular");
}

TEST_F(RotasServico, LigarAbreSoOEnderecoDoServico) {
  const std::string certo = n.url() + "/api/gagenda/ir/bilhete";
  const json pedido = {{"prof", "pr1"}, {"chave", "K"}, {"profNome", "Ana"}};
  // from a station: refused before any call
  auto e = chamar("POST", "/gagenda/srv/ligar", pedido.dump(), "titular");
  EXPECT_EQ(e.status, 409);
  EXPECT_EQ(json::parse(e.body)["codigo"], "na-base");
  EXPECT_EQ(pedidosDe("/api/gagenda/ligar").size(), 0u);

  // Only the service's own origin plus "/api/gagenda/ir/" and a non-empty ticket may be opened.
  // The refused cases each break one part: another host, another path on the right host, the
  // prefix with no ticket, and no address at all.
  struct {
    std::string url;
    int status;
  } casos[] = {{certo, 200},
               {"http://127.0.0.2:1/api/gagenda/ir/bilhete", 502},
               {n.url() + "/api/outra/ir/x", 502},
               {n.url() + "/api/gagenda/ir/", 502},
               {"", 502}};
  for (const auto& c : casos) {
    // The logs are emptied for each case because the checks below compare them whole; an address
    // left from the 200 case would make the following 502 cases fail.
    abertos.clear();
    enviados.clear();
    n.esquecerPedidos();
    responder("/api/gagenda/ligar", 200, json{{"url", c.url}});
    auto r = chamar("POST", "/gagenda/srv/ligar", pedido.dump());
    EXPECT_EQ(r.status, c.status) << c.url;
    // A 502 must also leave the browser alone, so the list of opened addresses is compared as well
    // as the status.
    EXPECT_EQ(abertos, c.status == 200 ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
    if (c.status == 502) EXPECT_EQ(json::parse(r.body)["erro"], "O serviço do Tavik devolveu um endereço inesperado.");
    // sync is off here: position 0 in no journal, the page's body otherwise as it came
    auto p = pedidosDe("/api/gagenda/ligar");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["cabecalhos"]["Content-Type"], "application/json");
    EXPECT_EQ(p[0]["cabecalhos"]["X-Tavik-Conta"], conta);
    json esperado = pedido;
    esperado["seq"] = 0;
    esperado["diario"] = "";
    EXPECT_EQ(enviados, std::vector<json>{esperado});
  }
}

// A disconnection is kept for later only when the service gave no usable answer. A 404 is a real
// answer and is handed to the page, while a 500 and a cut connection both become 503 with
// "semRede" and leave an entry in pendentes().
TEST_F(RotasServico, DesligarPendenteSoSemResposta) {
  // refused with 404: that status and words, nothing pending
  responder("/api/gagenda/desligar", 404, json{{"erro", "professional desconhecido"}});
  auto r = chamar("POST", "/gagenda/srv/desligar", json{{"prof", "pr1"}, {"apagar", true}}.dump());
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(json::parse(r.body)["erro"], "professional desconhecido");
  EXPECT_EQ(pendentes(), json::object());

  // a failing service and then none at all: pending with the choice made
  responder("/api/gagenda/desligar", 500, json{{"erro", "quebrou"}});
  r = chamar("POST", "/gagenda/srv/desligar", json{{"prof", "pr1"}, {"apagar", true}}.dump());
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(json::parse(r.body)["semRede"], true);
  EXPECT_EQ(pendentes(), (json{{"pr1", true}}));
  ASSERT_TRUE(n.falhar({{"caminho", "/api/gagenda/desligar"}, {"cortar", true}, {"vezes", 1}}));
  // "apagar" counts as true only when it is the boolean true: the string "sim" is stored as false,
  // so a malformed choice does not delete a calendar later.
  r = chamar("POST", "/gagenda/srv/desligar", json{{"prof", "pr2"}, {"apagar", "sim"}}.dump());
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(json::parse(r.body),
            (json{{"erro", "Sem conexão com o serviço do Tavik. Confira a internet e tente de novo."}, {"semRede", true}}));
  EXPECT_EQ(pendentes(), (json{{"pr1", true}, {"pr2", false}}));

  // the service back and agreeing: the entry goes
  responder("/api/gagenda/desligar", 200, json{{"ok", true}});
  // Agreement removes the entry of the professional named in the request and no other, so pr2
  // stays pending.
  EXPECT_EQ(chamar("POST", "/gagenda/srv/desligar", json{{"prof", "pr1"}}.dump()).status, 200);
  EXPECT_EQ(pendentes(), (json{{"pr2", false}}));
}
}  // namespace
