#pragma once
// The signing routes of the professionals in this process: an account folder of the test's own,
// the key of the sealed passwords in it, and requests handed to the router with a role.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/http.hpp"
#include "base/relogio.hpp"
#include "base/base64.hpp"
#include "data/pasta_conta.hpp"
#include "signing/assinatura.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/signing/apoio_cert.hpp"

namespace apoio_assinatura {

struct Resp {
  int status = 0;
  std::string corpo, hash;
};

struct Rotas {
  apoio::Variaveis amb;
  std::string raiz, dados;
  Roteador rotas;

  Rotas() {
    raiz = apoio::pastaTemporaria("assinatura");
    dados = raiz + "/dados";
    std::filesystem::create_directories(dados);
    amb.definir("XDG_CONFIG_HOME", raiz + "/config");
    amb.tirar("TAVIK_TESTE_FALHA");
    abrirPasta(dados);
    assinaturaRotas(rotas);
  }
  ~Rotas() {
    relogio::definir({});
    pcPublicar(PcEstado{});
  }
  static void abrirPasta(const std::string& p) {
    PcEstado e;
    e.modo = 2;
    e.base = p;
    e.conta = "c1";
    e.pasta = p;
    pcPublicar(e);
  }

  Resp pedir(const std::string& metodo, const std::string& rota, std::multimap<std::string, std::string> params,
             std::string corpo = "", std::optional<std::string> papel = std::nullopt) {
    httplib::Request q;
    q.method = metodo;
    q.path = rota;
    q.params = std::move(params);
    q.body = std::move(corpo);
    Pedido p(q, nullptr);
    p.papel = papel;
    Resposta r;
    rotas.servir(p, r);
    Resp x{r.status, r.body, r.get_header_value("X-Tavik-Hash")};
    if (r.content_provider_) {  // bytes given to the server to send
      httplib::DataSink sink;
      sink.write = [&](const char* d, size_t n) {
        x.corpo.append(d, n);
        return true;
      };
      r.content_provider_(0, r.content_length_, sink);
    }
    return x;
  }
  Resp instalar(const std::string& prof, const std::string& pfx, const std::string& senha = "segredo") {
    return pedir("POST", "/assinatura/instalar", {{"prof", prof}},
                 nlohmann::json{{"pfx", base64Codificar(pfx)}, {"senha", senha}}.dump());
  }
  Resp assinar(const std::string& prof, const std::string& pdf) {
    return pedir("POST", "/assinatura/assinar", {{"prof", prof}, {"motivo", "Receita"}, {"local", "Curitiba"}}, pdf);
  }
  std::string a1(const std::string& nome) { return apoio::lerTudo(apoio_cert::pasta() + "/" + nome); }
  std::string pastaAssin() const { return dados + "/Assinatura"; }
  // The team list of the clinic data, written before the data are first loaded.
  void equipe(const nlohmann::json& lista) {
    nlohmann::json d = {{"formato", "tavik-dados"},
                        {"rev", 1},
                        {"dados", {{"patients", nlohmann::json::object()}, {"config", {{"equipe", {{"lista", lista}}}}}}}};
    std::ofstream(dados + "/dados.json") << d.dump();
  }
};

}  // namespace apoio_assinatura
