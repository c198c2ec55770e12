#pragma once
// What the service-mode tests share: the real tavik-nuvem with one account signed in and its
// folder open; the service's test mode stands in for the calendar service's answers (a scripted
// status and body per path) and logs what it received.
#include <gtest/gtest.h>

#include "calendar/gagenda.hpp"
#include "calendar/gagenda_rotas.hpp"
#include "calendar/gagenda_servico.hpp"
#include "plataforma/abrir.hpp"
#include "tests/cloud/apoio_conta.hpp"
#include "tests/data/apoio_dados.hpp"

namespace apoio {
using nlohmann::json;

struct ComServico : ContaNaNuvem {
  std::vector<std::string> abertos;
  std::vector<json> enviados;  // the bodies sent to the service

  void SetUp() override {
    ContaNaNuvem::SetUp();
    pcPublicar(PcEstado{});  // the account record goes under this test's base, whatever ran before
    registro(tokenNovo());
    pastaAberta(conta);
    gaSrvRotas(roteador);
    gaAbrirEndereco = [this](const std::string& u) -> Resultado<void> {
      abertos.push_back(u);
      return {};
    };
    // the real request, with its body kept: the service's log has none for scripted answers
    gaSrvPedir = [this](std::stop_token ctx, std::string_view m, std::string_view c, const std::string& id,
                        const gaSrvCabecalhos& h, const std::optional<json>& corpo, json* resp) {
      if (corpo) enviados.push_back(*corpo);
      return gaSrvPedirDeVerdade(ctx, m, c, id, h, corpo, resp);
    };
    n.esquecerPedidos();
  }
  void TearDown() override {
    gaSrvPedir = gaSrvPedirDeVerdade;
    gaAbrirEndereco = abrirURL;
    ContaNaNuvem::TearDown();
  }

  // papel set: forwarded by a clinic-network station with that login role.
  httplib::Response chamar(const std::string& metodo, const std::string& caminho, const std::string& corpo = "",
                           std::optional<std::string> papel = std::nullopt) {
    httplib::Request q;
    q.method = metodo;
    q.path = caminho;
    q.body = corpo;
    Pedido p(q, nullptr);
    p.papel = std::move(papel);
    httplib::Response r;
    roteador.servir(p, r);
    return r;
  }
  // The service answers path with this status and body once.
  void responder(const std::string& caminho, int status, const json& corpo) {
    ASSERT_TRUE(n.falhar({{"caminho", caminho}, {"status", status}, {"corpo", corpo.dump()}, {"vezes", 1}}));
  }
  json pedidosDe(const std::string& caminho) { return n.pedidos(caminho); }
  json pendentes() {
    auto f = lerTudo(pastaDados() + "/gagenda.json");
    json j = json::parse(f, nullptr, false);
    return j.is_object() ? j.value("desligarPend", json::object()) : json::object();
  }
};

}  // namespace apoio
