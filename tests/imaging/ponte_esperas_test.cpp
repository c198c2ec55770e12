// The sensor bridge's waits for new images in a watched folder: files still being written held
// back, old and rewritten files, what is never an image, files served only once reported, the
// table's limits, and a wait opened again after a restart.
#include "imaging/ponte_esperas.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "imaging/ponte_sensor.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/imaging/apoio_plataforma.hpp"
#include "tests/imaging/apoio_servir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string png(std::size_t tam) {
  std::string b("\x89PNG\r\n\x1a\n", 8);
  b.resize(tam, 'p');
  return b;
}

long long ms(relogio::Instante t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }

class Esperas : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz = apoio::pastaTemporaria("ponte-esperas");
    fs::create_directories(raiz + "/conta");
    fs::create_directories(raiz + "/E/Imagens");
    antes = gancho::pastaDados;
    gancho::pastaDados = [this] { return raiz + "/conta"; };
    unidades.emplace(vars, raiz, apoio::Unidades::Lista{{'E', plataforma::TipoUnidade::fixa}});
    vars.tirar("TAVIK_REGISTRO");
    // whole seconds, so the times written on files compare exactly
    agora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    relogio::definir([this] { return agora; });
    ponteSensorRotas(r);
  }
  void TearDown() override {
    for (const auto& id : ids) psTirarEspera(id);
    relogio::definir({});
    gancho::pastaDados = antes;
    unidades.reset();
    fs::remove_all(raiz);
  }
  std::string img(const std::string& nome) { return raiz + "/E/Imagens/" + nome; }
  // The file with those bytes and that modification time.
  void gravar(const std::string& nome, const std::string& bytes, relogio::Instante mod) {
    fs::create_directories(fs::path(img(nome)).parent_path());
    std::ofstream(img(nome), std::ios::binary) << bytes;
    tocar(nome, mod);
  }
  void tocar(const std::string& nome, relogio::Instante mod) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(mod.time_since_epoch()).count();
    struct timespec t[2] = {{s, 0}, {s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, img(nome).c_str(), t, 0), 0);
  }
  std::shared_ptr<PsEspera> nova(bool instantanea = true) {
    auto [e, erro] = psNovaEspera("pasta", "E:\\Imagens", agora, "", instantanea);
    EXPECT_FALSE(erro);
    ids.push_back(e->id);
    return e;
  }
  std::vector<std::string> arquivos(const std::string& id) {
    auto s = apoio::servir(r, "/sensor/novas?id=" + id, "", "GET");
    EXPECT_EQ(s.status, 200) << s.bruto;
    std::vector<std::string> v;
    for (const auto& i : s.corpo["imagens"]) v.push_back(i["arquivo"]);
    return v;
  }
  std::string chaveDe(const std::string& id, const std::string& arquivo) {
    auto s = apoio::servir(r, "/sensor/novas?id=" + id, "", "GET");
    for (const auto& i : s.corpo["imagens"])
      if (i["arquivo"] == arquivo) return i["chave"];
    return "";
  }

  std::string raiz;
  relogio::Instante agora;
  apoio::Variaveis vars;
  std::optional<apoio::Unidades> unidades;
  std::function<std::string()> antes;
  std::vector<std::string> ids;
  Roteador r;
};

using Lista = std::vector<std::string>;

}  // namespace

TEST_F(Esperas, PastaObservada) {
  gravar("antiga.png", png(100), agora - 1h);
  gravar("reescrita.png", png(100), agora - 1h);
  auto e = nova();
  EXPECT_EQ(e->id.size(), 24u);
  EXPECT_EQ(arquivos(e->id), Lista{});

  // still being written: a new size within 2 s of its change is held back
  agora += 10s;
  gravar("nova.png", png(80), agora - 1s);
  EXPECT_EQ(arquivos(e->id), Lista{});
  gravar("nova.png", png(120), agora);
  agora += 1s;
  EXPECT_EQ(arquivos(e->id), Lista{});
  agora += 2s;  // 2 s without change
  EXPECT_EQ(arquivos(e->id), Lista{"nova.png"});
  // the same size across two polls is settled even within the 2 s
  gravar("firme.png", png(90), agora);
  EXPECT_EQ(arquivos(e->id), Lista{"nova.png"});
  EXPECT_EQ(arquivos(e->id), (Lista{"firme.png", "nova.png"}));

  // copied keeping a time from before the start minus 2 min: not new; touched: new
  gravar("copiada.png", png(100), agora - 13s - 3min);
  EXPECT_EQ(arquivos(e->id), (Lista{"firme.png", "nova.png"}));
  tocar("copiada.png", agora - 5s);
  EXPECT_EQ(arquivos(e->id), (Lista{"copiada.png", "firme.png", "nova.png"}));

  // rewritten after the start: a new key
  gravar("reescrita.png", png(150), agora - 3s);
  // never: 63 bytes, not an image extension, a hidden folder, five folders deep
  gravar("pequena.png", png(63), agora - 3s);
  gravar("gif.gif", png(100), agora - 3s);
  gravar(".escondida/x.png", png(100), agora - 3s);
  gravar("a/b/c/d/e/funda.png", png(100), agora - 3s);
  gravar("a/b/c/d/rasa.PNG", png(100), agora - 3s);
  EXPECT_EQ(arquivos(e->id), (Lista{"rasa.PNG", "copiada.png", "firme.png", "nova.png", "reescrita.png"}));

  // the files reported are served byte for byte; another file of the folder is not
  const std::string chave = chaveDe(e->id, "reescrita.png");
  ASSERT_FALSE(chave.empty());
  auto a = apoio::servir(r, "/sensor/arquivo?chave=" + chave, "", "GET");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.bruto, png(150));
  EXPECT_EQ(a.tipo, "image/png");
  EXPECT_EQ(a.cache, "private, no-store");
  const std::string antiga = psChavePasta(img("antiga.png"), 100, std::int64_t(ms(agora - 13s - 1h)) * 1000000);
  EXPECT_EQ(apoio::servir(r, "/sensor/arquivo?chave=" + antiga, "", "GET").bruto, "404 page not found\n");
  EXPECT_EQ(apoio::servir(r, "/sensor/arquivo?chave=ps:12", "", "GET").bruto, "chave inválida\n");
  fs::remove(img("reescrita.png"));
  auto sumiu = apoio::servir(r, "/sensor/arquivo?chave=" + chave, "", "GET");
  EXPECT_EQ(sumiu.status, 404);
  EXPECT_EQ(sumiu.bruto, "o arquivo desta radiografia não está mais na pasta\n");

  // ended: its files are no longer served
  EXPECT_EQ(apoio::servir(r, "/sensor/parar", "{\"id\":\"" + e->id + "\"}").status, 200);
  EXPECT_FALSE(psPegar(e->id));
  const std::string firme = chaveDe(e->id, "firme.png");
  EXPECT_TRUE(firme.empty());
}

TEST_F(Esperas, PastaInacessivelEhErroNaResposta) {
  auto [e, erro] = psNovaEspera("pasta", "E:\\Falta", agora, "", true);
  ids.push_back(e->id);
  ASSERT_TRUE(erro);
  EXPECT_EQ(erro->msg, "a pasta das imagens (E:\\Falta) não está acessível");
  auto s = apoio::servir(r, "/sensor/novas?id=" + e->id, "", "GET");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.corpo, (json{{"imagens", json::array()}, {"pacientes", json::object()},
                           {"erro", "a pasta das imagens (E:\\Falta) não está acessível"}}));
}

TEST_F(Esperas, NonaEsperaTiraAMenosConsultadaETrintaMinutosPodam) {
  std::vector<std::shared_ptr<PsEspera>> es;
  for (int i = 0; i < 8; ++i) {
    agora += 1s;
    es.push_back(nova(false));
  }
  agora += 1s;
  EXPECT_EQ(arquivos(es[0]->id), Lista{});  // polled: no longer the oldest
  agora += 1s;
  auto nona = nova(false);
  EXPECT_TRUE(psPegar(es[0]->id));
  EXPECT_FALSE(psPegar(es[1]->id));
  EXPECT_TRUE(psPegar(es[2]->id));
  // 31 minutes later, only the wait polled meanwhile survives the next opening
  agora += 31min;
  EXPECT_EQ(arquivos(es[3]->id), Lista{});
  nova(false);
  EXPECT_TRUE(psPegar(es[3]->id));
  EXPECT_FALSE(psPegar(es[0]->id));
  EXPECT_FALSE(psPegar(nona->id));
}

TEST_F(Esperas, DepoisDeReiniciarAEsperaVoltaDesdeOMinutoDado) {
  std::ofstream(raiz + "/conta/ponte-sensor.json")
      << R"({"programa":"outro","exe":"E:\\Sensor\\App.exe","pasta":"E:\\Imagens"})";
  const auto desde = agora - 10min;
  gravar("antes.png", png(100), std::chrono::floor<std::chrono::minutes>(desde) - 1s);
  gravar("depois.png", png(100), std::chrono::floor<std::chrono::minutes>(desde));
  const std::string id = "0123456789abcdef01234567";
  ids.push_back(id);
  EXPECT_EQ(apoio::servir(r, "/sensor/novas?id=" + id + "&desde=" + std::to_string(ms(desde)), "", "GET").corpo["imagens"].size(), 1u);
  EXPECT_EQ(arquivos(id), Lista{"depois.png"});
  const std::string outro = "fedcba9876543210fedcba98";
  const json fim{{"erro", "a espera pela radiografia terminou"}};
  for (const std::string& q : {"&desde=" + std::to_string(ms(agora - 3h)), std::string("&desde=x"), std::string()}) {
    auto s = apoio::servir(r, "/sensor/novas?id=" + outro + q, "", "GET");
    EXPECT_EQ(s.status, 404) << q;
    EXPECT_EQ(s.corpo, fim) << q;
  }
  auto s = apoio::servir(r, "/sensor/novas?id=XYZ", "", "GET");
  EXPECT_EQ(s.status, 400);
  EXPECT_EQ(s.corpo, (json{{"erro", "espera inválida"}}));
  // no program: nothing to open again
  std::ofstream(raiz + "/conta/ponte-sensor.json") << R"({"programa":"nenhum"})";
  EXPECT_EQ(apoio::servir(r, "/sensor/novas?id=" + outro + "&desde=" + std::to_string(ms(desde)), "", "GET").status, 404);
}

TEST_F(Esperas, MuitasThreadsAoMesmoTempo) {
  // polls, new waits, file requests and ends from 32 threads at once; the thread build checks the
  // locks (the table's, then one wait's at a time)
  auto base = nova(false);
  gravar("um.png", png(100), agora);  // settled once polled twice
  std::atomic<int> erradas{0};
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < 32; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          switch ((t + i) % 4) {
            case 0:
              if (!psNovas(*base)) ++erradas;
              break;
            case 1: {
              auto [e, erro] = psNovaEspera("pasta", "E:\\Imagens", agora, "", true);
              if (erro) ++erradas;
              psTirarEspera(e->id);
              break;
            }
            case 2:
              if (apoio::servir(r, "/sensor/arquivo?chave=ps:00000000000000000000", "", "GET").status != 404) ++erradas;
              break;
            default:
              if (apoio::servir(r, "/sensor/parar", "{\"id\":\"000000000000000000000000\"}").status != 200) ++erradas;
          }
        }
      });
  }
  EXPECT_EQ(erradas, 0);
  auto n = psNovas(*base);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->imgs.size(), 1u);
}
