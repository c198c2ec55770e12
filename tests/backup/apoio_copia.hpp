#pragma once
// What the backup-run tests share: a real tavik-nuvem with one account signed in here, the
// account's folder open with the backup on under a known data key and the key file stored at the
// service, a SOPRO image folder, waits between attempts recorded instead of slept, and the
// independent Python opener of versions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backup/copia_nuvem.hpp"
#include "base/resumo.hpp"
#include "backup/copia_nuvem_raizes.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/hora_arquivo.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/cloud/apoio_comum.hpp"
#include "tests/cloud/selo_independente.hpp"

namespace apoio {

inline void escrever(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

struct CopiaNaNuvem : testing::Test {
  Variaveis ambiente;
  Nuvem n;
  std::string local = pastaTemporaria("copia");
  std::string conta, token, pasta, sopro;
  std::string chave = aleatorio(32, 7);
  std::shared_ptr<const cnSegredos> seg = *cnDerivarSegredos(chave);
  decltype(cnPausaInsistir) pausaDoPrograma = cnPausaInsistir;
  std::function<void()> naPausa;  // runs at the client's next wait between attempts
  bool ligada = true;  // false: folders open with the backup off and the account has no key file

  void SetUp() override {
    ambiente.definir("XDG_CONFIG_HOME", (local + "/config").c_str());
    ambiente.definir("TAVIK_NUVEM_BANDA", "0");
    ambiente.tirar("TAVIK_TESTE_FALHA");
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_TRUE(n.iniciar());
    ambiente.definir("TAVIK_NUVEM", n.url().c_str());
    cnPausaInsistir = [this](std::chrono::milliseconds, std::stop_token) {
      if (auto f = std::exchange(naPausa, nullptr)) f();
      return true;
    };
    auto t = entrarNoServico("ana@exemplo.com", "senha-da-ana", "instalacao-copia-01", nomeAparelho());
    ASSERT_TRUE(t) << t.error().msg;
    token = *t;
    pasta = abrir(local + "/A");
    sopro = local + "/sopro";
    std::filesystem::create_directories(sopro);
    gancho::soproRaiz = [this] { return sopro; };
    if (!ligada) return;
    // the key file that turning the backup on leaves at the service
    auto r = cnPedirInsistindoCtx({}, "PUT", "/api/nuvem/chaves", R"({"formato":"tavik-nuvem-chaves"})",
                                  {{"Content-Type", "application/json"}, {"X-Tavik-Prova", seg->prova}},
                                  nullptr, std::chrono::seconds(30));
    ASSERT_TRUE(r) << r.error().msg;
  }
  void TearDown() override {
    gancho::soproRaiz = nullptr;
    gancho::papel = nullptr;
    cnPausaInsistir = pausaDoPrograma;
    pcPublicar(PcEstado{});
    std::filesystem::remove_all(local);
  }

  // The account's folder under another base folder (another computer of the account), open,
  // with the backup on as turning it on leaves it.
  std::string abrir(const std::string& base) {
    abrirPastaDaConta(base, conta);
    EXPECT_TRUE(gravarEntrada(nuvemServidor(), token, conta));
    std::string p = pastaDados();
    std::filesystem::create_directories(p);
    if (!ligada) return p;
    auto protegida = cnGuardarChave(chave);
    EXPECT_TRUE(protegida);
    cnMudar([&](cnEstado& e) {
      e.ligada = true;
      e.conta = conta;
      e.chave = protegida.value_or("");
    });
    return p;
  }

  httplib::Headers cabecalhos() const {
    return {{"Authorization", "Bearer " + token},
            {"X-Tavik-Computador", "computador-do-teste-0001"},
            {"X-Tavik-Nome", "Teste"}};
  }
  nlohmann::json versoes() const {
    auto r = n.cliente().Get("/api/nuvem/versoes", cabecalhos());
    return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json();
  }
  // Requests of the method under the path prefix the service saw since the log was forgotten.
  size_t contar(const std::string& metodo, const std::string& prefixo) const {
    size_t k = 0;
    for (auto& p : n.pedidos())
      if (p["metodo"] == metodo && p["caminho"].get<std::string>().starts_with(prefixo)) ++k;
    return k;
  }
  size_t blocosEnviados() const { return contar("PUT", "/api/nuvem/bloco/"); }
  // Where the service keeps a block and a version's manifest.
  std::string blob(const std::string& id) const {
    return n.dados() + "/blobs/nuvem/" + conta + "/" + id.substr(0, 2) + "/" + id;
  }
  std::string blobManifesto(const std::string& versao) const {
    return n.dados() + "/blobs/nuvem/" + conta + "/versoes/" + versao + ".manifesto";
  }

  // Each text sealed by the Python twin under its label, with the account's data key, in one run.
  std::vector<std::string> selarPython(const std::vector<std::pair<std::string, std::string>>& rotuloTexto) {
    std::string d = pastaTemporaria("selar");
    nlohmann::json lista = nlohmann::json::array();
    for (size_t i = 0; i < rotuloTexto.size(); ++i) {
      std::string claro = d + "/" + std::to_string(i);
      escrever(claro, rotuloTexto[i].second);
      lista.push_back({rotuloTexto[i].first, claro, claro + ".selado"});
    }
    escrever(d + "/lista.json", lista.dump());
    auto s = seloIndependente({"selar-lote", hexMinusculo(chave), d + "/lista.json"});
    EXPECT_EQ(s.status, 0) << s.texto;
    std::vector<std::string> r;
    for (size_t i = 0; i < rotuloTexto.size(); ++i) r.push_back(lerTudo(d + "/" + std::to_string(i) + ".selado"));
    std::filesystem::remove_all(d);
    return r;
  }
  // Stores a sealed manifest under the version id and registers the version, as this computer.
  void registrarVersao(const std::string& id, const std::string& selado) {
    cnCabecalhos cab = {{"X-Tavik-Prova", seg->prova}, {"Content-Type", "application/octet-stream"}};
    auto m = cnPedirInsistindoCtx({}, "PUT", "/api/nuvem/versao/" + id + "/manifesto", selado, cab, nullptr,
                                  std::chrono::seconds(30));
    ASSERT_TRUE(m) << m.error().msg;
    cab["Content-Type"] = "application/json";
    auto v = cnPedirInsistindoCtx({}, "POST", "/api/nuvem/versao/" + id,
                                  R"({"arquivos":0,"blocos":[],"bytes":0})", cab, nullptr, std::chrono::seconds(30));
    ASSERT_TRUE(v) << v.error().msg;
  }

  // Downloads the version's manifest and every block and opens them with the Python twin, which
  // rebuilds the files under saida; its JSON report.
  nlohmann::json abrirVersao(const std::string& id, const std::string& saida) {
    std::string objs = pastaTemporaria("objetos");
    auto cli = n.cliente();
    auto m = cli.Get("/api/nuvem/versao/" + id + "/manifesto", cabecalhos());
    EXPECT_TRUE(m && m->status == 200);
    if (!m || m->status != 200) return {};
    escrever(objs + "/manifesto", m->body);
    auto blocos = cli.Get("/api/nuvem/blocos", cabecalhos());
    auto lista = nlohmann::json::parse(blocos->body);
    for (auto& b : lista["blocos"]) {
      auto o = cli.Get("/api/nuvem/bloco/" + b.get<std::string>(), cabecalhos());
      escrever(objs + "/" + b.get<std::string>(), o->body);
    }
    auto s = seloIndependente({"versao", hexMinusculo(chave), id, objs, saida});
    EXPECT_EQ(s.status, 0) << s.texto;
    std::filesystem::remove_all(objs);
    return s.status == 0 ? nlohmann::json::parse(s.texto) : nlohmann::json();
  }
};

// "sha256sum" of every given file under pasta, by relative path.
inline std::string somas(const std::string& pasta, const std::vector<std::string>& arquivos) {
  std::vector<std::string> args = {"sh", "-c", "cd \"$0\" && sha256sum \"$@\"", pasta};
  args.insert(args.end(), arquivos.begin(), arquivos.end());
  auto s = rodar(args);
  EXPECT_EQ(s.status, 0) << s.texto;
  return s.texto;
}

}  // namespace apoio
