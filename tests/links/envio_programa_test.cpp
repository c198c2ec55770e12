// Exam delivery in the real program: a download killed between two parts leaves only the staging
// folder, and the next start downloads the exam whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {
// Built from the source root, so the test finds the script from any working directory.
const std::string script = std::string(TAVIK_FONTES) + "/tests/fakes/radiologia.py";
const std::string id = "pedidoMorto00000000001";
const std::string chave = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// Returns status -1 when no HTTP answer arrives, which is how the test sees the program die during
// a request. A body that is not JSON comes back as a JSON string, so error texts can still be
// printed.
std::pair<int, json> pedir(apoio::Tavik& t, const std::string& caminho, const std::string& corpo) {
  httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
  c.set_default_headers({{"X-Tavik", t.segredo()}});
  auto r = c.Post(caminho, corpo, "application/json");
  if (!r) return {-1, json()};
  json j = json::parse(r->body, nullptr, false);
  return {r->status, j.is_discarded() ? json(r->body) : j};
}

TEST(EnvioPrograma, MortoNoMeioBaixaInteiroNaVolta) {
  apoio::Nuvem n;
  const std::string conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
  ASSERT_FALSE(conta.empty());
  ASSERT_TRUE(n.iniciar());
  apoio::Tavik t;
  t.local = apoio::pastaTemporaria("tavik");
  const std::map<std::string, std::string> ambiente = {{"TAVIK_NUVEM", n.url()},
                                                       {"XDG_CONFIG_HOME", t.local + "/config"}};
  // The fault goes into a copy; the second start uses the original environment with the same data
  // folder.
  auto comFalha = ambiente;
  comFalha["TAVIK_TESTE_FALHA"] = "envio-parte:morrer";
  ASSERT_TRUE(t.iniciar(comFalha)) << t.log();
  ASSERT_EQ(pedir(t, "/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"senha-da-ana"})").first, 200);
  // A 200 from the sign-in does not prove that the account's data folder is open, and the received
  // exams go there.
  ASSERT_TRUE(apoio::esperar(
      [&] { return t.log().find("contas: pasta de dados da conta aberta") != std::string::npos; }, 20s));
  auto [st, r] = pedir(t, "/envio/config", R"({"conta":true})");
  ASSERT_EQ(st, 200) << r.dump();
  std::tie(st, r) = pedir(t, "/envio/pedido", json{{"id", id}, {"chave", chave}, {"pid", "p1"}, {"rotulo", "Tomo"}, {"dias", 30}}.dump());
  ASSERT_EQ(st, 200) << r.dump();
  const std::string link = r["link"];

  const std::string pasta = apoio::pastaTemporaria("radiologia");
  std::string tomo(300000, '\0');
  // The pattern repeats every 32768 bytes, and the part size of 100000 is not a multiple of that,
  // so the three parts differ and a swapped or repeated one would change the digest.
  for (size_t i = 0; i < tomo.size(); ++i) tomo[i] = char((i * 40503u) >> 7);
  std::ofstream(pasta + "/tomo", std::ios::binary) << tomo;
  // 300000 bytes in parts of 100000 give the 3 that the script prints.
  ASSERT_EQ(apoio::rodar({apoio::python3(), script, "selar", link, pasta + "/selado", "--parte", "100000", "--arquivo",
                          "tomo.dcm=" + pasta + "/tomo"})
                .texto,
            "3\n");
  ASSERT_EQ(apoio::rodar({apoio::python3(), script, "enviar", link, pasta + "/selado"}).texto, "200 200 200 200\n");

  // dies after the first part was written
  EXPECT_EQ(pedir(t, "/envio/verificar", "").first, -1);
  // Waiting for the process to end ensures that nothing is still writing when the folders are
  // examined.
  ASSERT_TRUE(t.esperarFim(20s));
  const std::string recebidos = t.base() + "/Contas/" + conta + "/Recebidos";
  EXPECT_FALSE(fs::exists(recebidos + "/" + id));
  // Exactly one part of the three is there, under the staging name and not the final one.
  EXPECT_EQ(fs::file_size(recebidos + "/" + id + ".parcial/00001_tomo.dcm"), 100000u);

  // Empties the log, so that what it holds from here on comes from the second run.
  std::ofstream(t.base() + "/tavik.log", std::ios::trunc).close();
  ASSERT_TRUE(t.iniciar(ambiente)) << t.log();
  // Asked repeatedly because the restarted program may not be ready at once. The first answer that
  // reports one new exam ends the wait.
  ASSERT_TRUE(apoio::esperar([&] { return pedir(t, "/envio/verificar", "").second == json{{"novos", 1}}; }, 20s));
  EXPECT_FALSE(fs::exists(recebidos + "/" + id + ".parcial"));
  // Comparing digests keeps a failure readable, where comparing the contents would print 300000
  // bytes.
  EXPECT_EQ(apoio::sha256DoOpenssl(apoio::lerTudo(recebidos + "/" + id + "/00001_tomo.dcm")),
            apoio::sha256DoOpenssl(tomo));
}
}  // namespace
