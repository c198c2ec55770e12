#pragma once
// A clinic data folder with patients, appointments and message-log records, the clock pinned, and
// the Meta stand-in receiving the automatic replies.
#include <nlohmann/json.hpp>

#include <atomic>

#include "base/relogio.hpp"
#include "tests/sync/apoio_registro.hpp"
#include "tests/whatsapp/apoio_meta.hpp"
#include "whatsapp/whatsapp_config.hpp"

namespace apoio {

struct Respostas : apoio::Registro {
  static inline const std::string token = "EAAGtoken-das-respostas";
  static inline apoio::Meta* meta = nullptr;
  static void SetUpTestSuite() {
    meta = new apoio::Meta;
    ASSERT_TRUE(meta->iniciar(token));
  }
  static void TearDownTestSuite() {
    delete meta;
    meta = nullptr;
  }

  waConfig c;
  void SetUp() override {
    apoio::Registro::SetUp();
    ASSERT_TRUE(meta);
    ambiente.definir("TAVIK_GRAPH_URL", meta->url() + "/v23.0");
    ambiente.definir("TAVIK_CA_EXTRA", meta->ca());
    static std::atomic<int> n{0};
    c.PhoneID = std::to_string(3000000 + ++n) + std::to_string(::getpid());
    c.Token = token;
    c.Versao = "v23.0";
    c.Idioma = "pt_BR";
    // 2026-03-10 (a Tuesday) 10:00 in São Paulo
    relogio::definir([] { return *lerRFC3339("2026-03-10T13:00:00Z"); });
  }

  void pac(const std::string& id, nlohmann::json r) {
    r["id"] = id;
    editar({{"patients", id, r.dump()}});
  }
  void appt(const std::string& id, nlohmann::json r) {
    r["id"] = id;
    editar({{"appts", id, r.dump()}});
  }
  void wa(const std::string& id, nlohmann::json r) {
    r["id"] = id;
    editar({{"wa", id, r.dump()}});
  }
  nlohmann::json reg(const std::string& k, const std::string& id) {
    std::string t = registroGuardado(k, id);
    return t.empty() ? nlohmann::json() : nlohmann::json::parse(t);
  }
  // The free texts the stand-in received for this test's number, oldest first.
  std::vector<nlohmann::json> respostas() {
    std::vector<nlohmann::json> r;
    for (const auto& p : meta->pedidos("/v23.0/" + c.PhoneID + "/messages"))
      r.push_back(nlohmann::json::parse(p["corpo"].get<std::string>()));
    return r;
  }
  // A Python expression over the file on disk (d is "dados" of the decoded "dados.json"), printed as JSON.
  nlohmann::json noArquivo(const std::string& expr) {
    auto s = rodar({python3(), "-c",
                    "import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8'))['dados']; print(json.dumps(" + expr + "))",
                    banco().arqDados()});
    EXPECT_EQ(s.status, 0) << s.texto;
    return nlohmann::json::parse(s.texto, nullptr, false);
  }
};

}  // namespace apoio
