// Exams from radiology services: the program's routes and poll against a delivery service on
// loopback, with the exam sealed by the radiology side written apart in Python
// (tests/fakes/radiologia.py).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "links/envio.hpp"
#include "links/envio_rotas.hpp"
#include "network/rede.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/apoio/servidor_local.hpp"
#include "tests/cloud/apoio_conta.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
const std::string script = std::string(TAVIK_FONTES) + "/tests/fakes/radiologia.py";
// Exactly 22 characters, the length that selar cuts out of the link.
const std::string idPedido = "pedidoDeExame000000001";

// The delivery service as the program sees it: token checks, orders, sealed uploads, and faults.
struct ServicoEnvio {
  apoio::ServidorLocal<> s;
  // Guards the lists, the maps and the token check, which the server's threads and the test both
  // reach. It is not recursive.
  std::mutex m;
  std::string token = "token-da-clinica-1";
  std::vector<std::string> chamadas;  // "METHOD path?query"
  std::vector<json> pedidos;
  // Manifests and parts are kept by order id; within an order, a part's index is its number in the
  // URL, starting from 0.
  std::map<std::string, std::string> manifestos;
  std::map<std::string, std::vector<std::string>> partes;
  json prontos = json::array();
  // The part that answers with statusFalha instead of its bytes; -1 matches no part.
  int parteComFalha = -1, statusFalha = 0;
  std::map<int, int> tentativas;  // part → requests seen
  std::atomic<int> emVoo{0}, maxEmVoo{0};
  // Runs while a part request is being served, before its answer, so a test can act in the middle
  // of a download.
  std::function<void(int)> aoServirParte;

  // Takes the lock by itself, so a handler must call it before locking m or it would deadlock. The
  // call is recorded before the token is checked, which means refused calls show up in chamadas
  // too.
  bool autorizado(const httplib::Request& q, httplib::Response& r) {
    std::lock_guard g(m);
    chamadas.push_back(q.method + " " + q.path + (q.params.count("tudo") ? "?tudo=" + q.get_param_value("tudo") : ""));
    if (q.get_header_value("Authorization") == "Bearer " + token) return true;
    r.status = 401;
    r.set_content(R"({"erro":"token inválido"})", "application/json");
    return false;
  }

  bool iniciar() {
    auto& v = s.srv;
    // The one route without a token, since it is the one that hands it out. It does not go through
    // autorizado and so leaves nothing in chamadas.
    v.Post("/api/clinicas", [this](const httplib::Request& q, httplib::Response& r) {
      json j = json::parse(q.body, nullptr, false);
      if (j.value("codigo", "") != "ATIVA-123") {
        r.status = 403;
        return r.set_content(R"({"erro":"código vencido"})", "application/json");
      }
      r.set_content(json{{"token", token}}.dump(), "application/json");
    });
    v.Get("/api/clinica", [this](const httplib::Request& q, httplib::Response& r) {
      if (autorizado(q, r)) r.set_content(R"({"clinica":"cli-1","nome":"Clínica Sorriso"})", "application/json");
    });
    v.Post("/api/pedidos", [this](const httplib::Request& q, httplib::Response& r) {
      if (!autorizado(q, r)) return;
      std::lock_guard g(m);
      pedidos.push_back(json::parse(q.body, nullptr, false));
      r.set_content(R"({"expira":"2027-01-14T10:00:00-03:00"})", "application/json");
    });
    v.Get("/api/prontos", [this](const httplib::Request& q, httplib::Response& r) {
      if (!autorizado(q, r)) return;
      std::lock_guard g(m);
      r.set_content(prontos.dump(), "application/json");
    });
    v.Get(R"(/api/pedidos/([^/]+)/manifesto)", [this](const httplib::Request& q, httplib::Response& r) {
      if (!autorizado(q, r)) return;
      std::lock_guard g(m);
      auto it = manifestos.find(q.matches[1]);
      if (it == manifestos.end()) return void(r.status = 404);
      r.set_content(it->second, "application/octet-stream");
    });
    v.Get(R"(/api/pedidos/([^/]+)/parte/(\d+))", [this](const httplib::Request& q, httplib::Response& r) {
      if (!autorizado(q, r)) return;
      const int n = std::stoi(q.matches[2]);
      const int agora = ++emVoo;
      // Raises the peak without a lock. A failed exchange reloads "antes", so the loop ends as
      // soon as this thread has stored its value or another has stored one at least as high.
      for (int antes = maxEmVoo; antes < agora && !maxEmVoo.compare_exchange_weak(antes, agora);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));  // lets the fetches of a batch overlap
      // Must be called before m is locked: the cancel test's hook makes the program send a DELETE
      // to this same service, and that handler needs the lock.
      if (aoServirParte) aoServirParte(n);
      std::lock_guard g(m);
      --emVoo;
      // Counted before the fault is applied, so that failed requests are included in the attempts.
      ++tentativas[n];
      if (n == parteComFalha) return void(r.status = statusFalha);
      auto& lista = partes[q.matches[1]];
      if (size_t(n) >= lista.size()) return void(r.status = 404);
      r.set_content(lista[size_t(n)], "application/octet-stream");
    });
    // The deletion is acknowledged and recorded, but the parts stay in memory. Tests check the
    // call through viu.
    v.Delete(R"(/api/pedidos/([^/]+))", [this](const httplib::Request& q, httplib::Response& r) {
      if (autorizado(q, r)) r.set_content("{}", "application/json");
    });
    s.srv.set_keep_alive_max_count(1);  // stopping never waits on an idle kept connection
    return s.iniciar();
  }
  // Matches the whole recorded text, so a DELETE with "?tudo=1" is not found by asking for the
  // plain path.
  bool viu(const std::string& chamada) {
    std::lock_guard g(m);
    return std::find(chamadas.begin(), chamadas.end(), chamada) != chamadas.end();
  }
};

// A key must be 32 bytes; the order route refuses one of 31.
std::string chaveNova() { return base64URLCodificar(*bytesAleatorios(32)); }

// Joins a signed-in account, the program's delivery routes and the service above. Tests call the
// routes through pedir, and read the stored order and configuration afterwards to see what was
// saved. Retry pauses are recorded instead of waited for.
struct Envio : apoio::ContaNaNuvem {
  ServicoEnvio srv;
  std::string chave = chaveNova();
  std::vector<long long> esperas;
  // Initialised when the fixture is built, before SetUp replaces the global function, so it holds
  // the real one.
  std::function<bool(std::chrono::milliseconds)> pausaOriginal = envioPausa;

  void SetUp() override {
    apoio::ContaNaNuvem::SetUp();
    registro(tokenNovo());
    pastaAberta(conta);
    envioRotas(roteador);
    ASSERT_TRUE(srv.iniciar());
    // Returns at once, so a retry sequence of 2, 8 and 18 seconds costs no time, while the
    // requested waits remain available for checking.
    envioPausa = [this](std::chrono::milliseconds d) {
      esperas.push_back(d.count());
      return true;
    };
  }
  void TearDown() override {
    // The replacement captures this fixture, so leaving it in place would give later code a
    // dangling pointer.
    envioPausa = pausaOriginal;
    apoio::ContaNaNuvem::TearDown();
  }

  // A file answer's bytes, read from its provider as the server would send them.
  std::string arquivo(const std::string& caminho) {
    auto r = pedir("GET", caminho);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.get_header_value("Content-Type"), "application/octet-stream");
    // A small answer may already be in the body; a streamed one exists only behind its provider.
    if (!r.content_provider_) return r.body;
    httplib::DataSink saida;
    // The comma expression appends the piece and then yields true, which tells the provider that
    // the sink accepted it.
    saida.write = [&r](const char* d, size_t n) { return r.body.append(d, n), true; };
    r.content_provider_(0, r.content_length_, saida);
    return r.body;
  }
  json corpoJSON(const httplib::Response& r) { return json::parse(r.body, nullptr, false); }
  // A fatal failure here returns from this function only, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void configurar() {
    auto r = pedir("POST", "/envio/config", json{{"servidor", srv.s.url()}, {"token", srv.token}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Registers an order with the fixture's key and returns the link meant for the radiology side.
  // It uses EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string registrar(const std::string& id, const std::string& exame = "panoramica") {
    auto r = pedir("POST", "/envio/pedido",
                   json{{"id", id}, {"chave", chave}, {"pid", "p1"}, {"rotulo", "Tomo da Ana"}, {"exame", exame}, {"dias", 30}}
                       .dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return corpoJSON(r).value("link", "");
  }
  // The radiology side seals the files; the service holds what it uploaded. Returns the parts.
  int selar(const std::string& link, const std::vector<std::pair<std::string, std::string>>& arquivos, int parte,
            const std::string& manifesto = "") {
    const std::string pasta = apoio::pastaTemporaria("radiologia");
    std::vector<std::string> args = {apoio::python3(), script, "selar", link, pasta + "/selado", "--parte",
                                     std::to_string(parte)};
    for (size_t i = 0; i < arquivos.size(); ++i) {
      // Contents are stored under neutral names and the exam's name is passed apart, because some
      // tests use names with "..", slashes and backslashes that must reach the manifest unchanged.
      const std::string arq = pasta + "/f" + std::to_string(i);
      std::ofstream(arq, std::ios::binary) << arquivos[i].second;
      args.push_back("--arquivo");
      args.push_back(arquivos[i].first + "=" + arq);
    }
    // A manifest given here is sealed in place of the script's own, which lets a test send a
    // properly sealed but wrong list.
    if (!manifesto.empty()) {
      std::ofstream(pasta + "/m.json", std::ios::binary) << manifesto;
      args.push_back("--manifesto");
      args.push_back(pasta + "/m.json");
    }
    auto s = apoio::rodar(args);
    EXPECT_EQ(s.status, 0) << s.texto;
    const int n = std::atoi(s.texto.c_str());
    std::lock_guard g(srv.m);
    // The link has the form server/p/id#key, so the id is the 22 characters after "/p/".
    const std::string id = link.substr(link.find("/p/") + 3, 22);
    srv.manifestos[id] = apoio::lerTudo(pasta + "/selado/manifesto");
    // Sealing the same order again replaces its parts instead of adding to them.
    srv.partes[id].clear();
    for (int i = 0; i < n; ++i) srv.partes[id].push_back(apoio::lerTudo(pasta + "/selado/" + std::to_string(i)));
    srv.prontos.push_back(json{{"id", id}, {"partes", n}});
    return n;
  }
  EnvioPedido pedidoGuardado(const std::string& id) {
    // Reads the stored orders anew under the program's own lock, so a test sees what was saved.
    std::lock_guard g(envioTrava);
    return envioPedidosLer()[id];
  }
  EnvioCfg cfg() {
    std::lock_guard g(envioTrava);
    return envioCfgLer();
  }
  std::string recebidos() { return pastaRecebidos(); }
};

// The vendor's own delivery service: the account links it, the radiology side uploads to it.
struct EnvioNaNuvem : Envio {
  // Looks straight into the service's database. The tool ends its output with a newline, which
  // expected values must include.
  std::string sql(const std::string& consulta) {
    return apoio::rodar({"sqlite3", n.dados() + "/nuvem.db", consulta}).texto;
  }
  // Seals with the radiology side and uploads to the service; every upload must be accepted.
  void enviar(const std::string& link, const std::vector<std::pair<std::string, std::string>>& arquivos, int parte) {
    const std::string pasta = apoio::pastaTemporaria("radiologia-nuvem");
    std::vector<std::string> args = {apoio::python3(), script, "selar", link, pasta + "/selado", "--parte",
                                     std::to_string(parte)};
    for (size_t i = 0; i < arquivos.size(); ++i) {
      std::ofstream(pasta + "/f" + std::to_string(i), std::ios::binary) << arquivos[i].second;
      args.insert(args.end(), {"--arquivo", arquivos[i].first + "=" + pasta + "/f" + std::to_string(i)});
    }
    ASSERT_EQ(apoio::rodar(args).status, 0);
    auto s = apoio::rodar({apoio::python3(), script, "enviar", link, pasta + "/selado"});
    ASSERT_EQ(s.status, 0);
    // The output may hold just the characters of "200", spaces and newlines; a 403 anywhere would
    // fail the check.
    EXPECT_EQ(s.texto.find_first_not_of("200 \n"), std::string::npos) << s.texto;
  }
};

// Follows an exam through the whole route: link by account, order, upload, an expired token
// replaced during the poll, download, and deletion at the service.
TEST_F(EnvioNaNuvem, ContaLigaEExameChegaPeloServicoDoTavik) {
  auto r = pedir("POST", "/envio/config", R"({"conta": true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(cfg().servidor, n.url());
  EXPECT_EQ(cfg().conta, conta);

  const std::string link = registrar(idPedido);
  // The key travels in the fragment after "#", which HTTP clients do not send to the server.
  ASSERT_EQ(link, n.url() + "/p/" + idPedido + "#" + chave);
  auto prova = apoio::rodar({apoio::python3(), script, "prova", link});
  // The script prints the proof as its second word, 64 characters long. The service must hold the
  // same value, although the two sides compute it in separate code.
  EXPECT_EQ(sql("SELECT prova FROM envio_pedidos WHERE id = '" + idPedido + "'"),
            prova.texto.substr(prova.texto.find(' ') + 1, 64) + "\n");

  // Parts are cut from the files joined together. With 23 and 24 bytes around it, this file makes
  // 2500047 bytes, or three parts of up to 1 MiB, so it shares its first and last part with the
  // small files.
  std::string grande(2500000, '\0');
  for (size_t i = 0; i < grande.size(); ++i) grande[i] = char((i * 2654435761u) >> 13);
  const std::string marca = "RADIOGRAFIA-DA-ANA-LIMA";
  ASSERT_NO_FATAL_FAILURE(enviar(link, {{"laudo.txt", marca}, {"tomo.dcm", grande}, {"fim.txt", marca + "!"}}, 1 << 20));
  // the service holds sealed bytes only
  const std::string blobs = n.dados();
  for (const auto& e : fs::recursive_directory_iterator(blobs))
    if (e.is_regular_file() && e.path().string().find("/envio/") != std::string::npos)
      EXPECT_EQ(apoio::lerTudo(e.path().string()).find(marca), std::string::npos) << e.path();

  // a token that no longer works is replaced through the account, once
  {
    std::lock_guard g(envioTrava);
    EnvioCfg c = envioCfgLer();
    // The stored token is spoiled but stays properly encrypted, so the failure comes from the
    // service's refusal and not from reading the configuration.
    c.tokenCifrado = *guardarSegredo("tvk_este-token-nao-vale-mais");
    ASSERT_TRUE(envioCfgGravar(c));
  }
  r = pedir("POST", "/envio/verificar");
  ASSERT_EQ(r.status, 200) << r.body;
  // One call is enough: within it the poll meets the refusal, gets a new token and still downloads
  // the exam.
  EXPECT_EQ(r.body, "{\"novos\":1}\n");
  EXPECT_NE(*abrirSegredo(cfg().tokenCifrado), "tvk_este-token-nao-vale-mais");
  EXPECT_EQ(cfg().erro, "");

  const std::string pasta = recebidos() + "/" + idPedido;
  EXPECT_EQ(apoio::lerTudo(pasta + "/00001_laudo.txt"), marca);
  EXPECT_EQ(apoio::sha256DoOpenssl(apoio::lerTudo(pasta + "/00002_tomo.dcm")), apoio::sha256DoOpenssl(grande));
  EXPECT_EQ(apoio::lerTudo(pasta + "/00003_fim.txt"), marca + "!");
  EXPECT_EQ(pedidoGuardado(idPedido).estado, "recebido");
  // An empty "apagar" means that no deletion is left to send; the missing blob below confirms it
  // on the service's side.
  EXPECT_EQ(pedidoGuardado(idPedido).apagar, "");
  EXPECT_FALSE(fs::exists(n.dados() + "/blobs/envio/" + idPedido + "/0"));
  EXPECT_EQ(corpoJSON(pedir("POST", "/envio/verificar")), (json{{"novos", 0}}));
}

TEST_F(EnvioNaNuvem, CodigoDeAtivacaoValeUmaVez) {
  const std::string codigo = n.codigoEnvio("ana@exemplo.com");
  ASSERT_FALSE(codigo.empty());
  const std::string corpo = json{{"servidor", n.url()}, {"codigo", codigo}, {"nome", "Sorriso"}}.dump();
  auto r = pedir("POST", "/envio/config", corpo);
  ASSERT_EQ(r.status, 200) << r.body;
  // Linking by code records no account, unlike the link made with "conta".
  EXPECT_EQ(cfg().conta, "");
  r = pedir("POST", "/envio/config", corpo);
  EXPECT_EQ(r.body, "Cadastro recusado: código de ativação inválido ou já usado\n");
  // A refused registration must not touch the configuration that already works.
  EXPECT_EQ(cfg().servidor, n.url());  // the first link stays
}

// A refused renewal is remembered together with the sign-in it happened under, so the account
// service is asked again only after a new sign-in. The three stages vary the session token and the
// sign-in time separately to show which of them counts.
TEST_F(EnvioNaNuvem, RenovacaoRecusadaEsperaOutraEntrada) {
  ASSERT_EQ(pedir("POST", "/envio/config", R"({"conta": true})").status, 200);
  // Kept so that a working session can be put back after the bad one.
  const std::string valido = *abrirSegredo(contaLer().tokenCifrado);
  {
    std::lock_guard g(envioTrava);
    EnvioCfg c = envioCfgLer();
    c.tokenCifrado = *guardarSegredo("tvk_este-token-nao-vale-mais");
    ASSERT_TRUE(envioCfgGravar(c));
  }
  // Rewrites the saved account with a given session token and sign-in time, holding the account's
  // lock over both the read and the write.
  const auto contaCom = [&](const std::string& token, const std::string& entrou) {
    std::lock_guard g(contaTrava);
    contaCfg c = contaLer();
    c.tokenCifrado = *guardarSegredo(token);
    c.entrou = entrou;
    ASSERT_TRUE(contaGravar(c));
  };
  // the vendor refuses: the refusal is kept for this sign-in
  contaCom("tvk_sessao-que-o-servico-nao-conhece", "2026-12-15T09:00:00-03:00");
  auto r = pedir("POST", "/envio/verificar");
  EXPECT_EQ(r.status, 502);
  EXPECT_TRUE(r.body.starts_with("O envio pela radiologia parou: ")) << r.body;
  EXPECT_FALSE(cfg().recusou.empty());
  const std::string recusa = cfg().recusa;

  // the same sign-in with a working session: not asked again
  contaCom(valido, "2026-12-15T09:00:00-03:00");
  r = pedir("POST", "/envio/verificar");
  // The session now works, but the time of sign-in is unchanged, so the stored refusal is returned
  // word for word.
  EXPECT_EQ(r.body, recusa + "\n");
  EXPECT_EQ(cfg().erro, recusa);

  // a new sign-in asks again, and the poll works with the new token
  contaCom(valido, "2026-12-15T10:00:00-03:00");
  // Compared with the step before, only the sign-in time differs, and that alone allows the
  // renewal. Success clears both the refusal and the error.
  r = pedir("POST", "/envio/verificar");
  EXPECT_EQ(r.body, "{\"novos\":0}\n");
  EXPECT_EQ(cfg().recusou, "");
  EXPECT_EQ(cfg().erro, "");
}

// Someone who knows the order's address but not its key cannot upload: the proof derived from
// another key does not match the registered one.
TEST_F(EnvioNaNuvem, ProvaErradaNaoGuardaNada) {
  ASSERT_EQ(pedir("POST", "/envio/config", R"({"conta": true})").status, 200);
  const std::string link = registrar(idPedido);
  // Keeps the link up to and including "#" and replaces the key alone.
  const std::string outraChave = link.substr(0, link.find('#') + 1) + chaveNova();
  const std::string pasta = apoio::pastaTemporaria("radiologia-errada");
  ASSERT_EQ(apoio::rodar({apoio::python3(), script, "selar", outraChave, pasta, "--parte", "100"}).status, 0);
  auto s = apoio::rodar({apoio::python3(), script, "enviar", outraChave, pasta});
  EXPECT_EQ(s.texto, "403 403\n");
  // The uploads must leave no trace on disk, not even an empty folder for the order.
  EXPECT_FALSE(fs::exists(n.dados() + "/blobs/envio/" + idPedido));
  EXPECT_EQ(corpoJSON(pedir("POST", "/envio/verificar")), (json{{"novos", 0}}));
}

// The name is what follows the last slash or backslash; an empty result or ".." becomes "arquivo".
// Forbidden characters and invalid UTF-8 bytes are each replaced by one underscore, while accented
// letters stay. A name of 150 characters loses its first 50, since the end carries the extension.
TEST(EnvioNomes, LimpaComoOArquivoDoExame) {
  const std::string longo = std::string(120, 'a') + std::string(30, 'b');
  const struct {
    std::string nome, limpo;
  } casos[] = {
      {"C:\\exames\\..\\laudo.pdf", "laudo.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..\\", "arquivo"},
      {"a/b/", "arquivo"},
      {"..", "arquivo"},
      {"", "arquivo"},
      {"Tomografia ção*?<>.dcm", "Tomografia ção____.dcm"},
      {"x\xff\xfey.bin", "x__y.bin"},
      {longo, longo.substr(50)},
  };
  for (const auto& c : casos) EXPECT_EQ(envioNomeLimpo(c.nome), c.limpo) << c.nome;
}

// An empty result means refused. Plain http is accepted for loopback hosts alone, and the whole
// host is compared, so "localhost.example.com" does not pass by its beginning. Accepted addresses
// lose outer spaces and the final slash, and get a lower-case scheme and host.
TEST(EnvioEndereco, SoHttpsOuEstaMaquina) {
  const struct {
    std::string url, aceito;
  } casos[] = {
      {" https://envio.exemplo.com.br/ ", "https://envio.exemplo.com.br"},
      {"HTTPS://Envio.Exemplo.com:8443/base/", "https://envio.exemplo.com:8443/base"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://localhost.example.com", ""},
      {"http://127.0.0.1.example.com", ""},
      {"http://envio.exemplo.com", ""},
      {"ftp://localhost", ""},
      {"https://", ""},
      {"https://user@host", ""},
      {"envio.exemplo.com", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(envioEnderecoAceito(c.url), c.aceito) << c.url;
}

TEST_F(Envio, ExameChegaInteiroComNomesPresosNaPasta) {
  ASSERT_NO_FATAL_FAILURE(configurar());
  const std::string link = registrar(idPedido, "TCFC");
  ASSERT_EQ(link, srv.s.url() + "/p/" + idPedido + "#" + chave);
  // The exam type is normalised when the order is registered: "TCFC" is stored, and sent to the
  // service, as "tomografia".
  EXPECT_EQ(pedidoGuardado(idPedido).exame, "tomografia");
  EXPECT_EQ(pedidoGuardado(idPedido).estado, "aberto");

  // the digest the service keeps is the radiology side's own
  auto prova = apoio::rodar({apoio::python3(), script, "prova", link});
  ASSERT_EQ(prova.status, 0);
  ASSERT_EQ(srv.pedidos.size(), 1u);
  EXPECT_EQ(srv.pedidos[0]["prova"], prova.texto.substr(prova.texto.find(' ') + 1, 64));
  EXPECT_EQ(srv.pedidos[0]["exame"], "tomografia");
  // What is derived for the service must not contain the key itself.
  EXPECT_EQ(prova.texto.find(chave), std::string::npos);

  const std::string grande(3000, 'x'), laudo = "0123456789", fim = "abcde";
  // The sizes 10, 0, 5 and 3000 add up to 3015 bytes; in parts of 700 that is four full ones and a
  // rest of 215, hence 5. Parts cross file boundaries, so the last file starts inside the first
  // part.
  const int n = selar(link, {{"C:\\exames\\..\\laudo.pdf", laudo}, {"vazio.txt", ""}, {"../../fora/img 1.dcm", fim},
                             {"sub/tomo_final.bin", grande}},
                      700);
  ASSERT_EQ(n, 5);
  auto r = pedir("POST", "/envio/verificar");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"novos\":1}\n");
  EXPECT_EQ(r.get_header_value("Content-Type"), "application/json");

  const std::string pasta = recebidos() + "/" + idPedido;
  EXPECT_EQ(apoio::lerTudo(pasta + "/00001_laudo.pdf"), laudo);
  // An empty file is not written but still uses up its number, so the next one is 00003.
  EXPECT_FALSE(fs::exists(pasta + "/00002_vazio.txt"));
  EXPECT_EQ(apoio::lerTudo(pasta + "/00003_img 1.dcm"), fim);
  EXPECT_EQ(apoio::sha256DoOpenssl(apoio::lerTudo(pasta + "/00004_tomo_final.bin")), apoio::sha256DoOpenssl(grande));
  EXPECT_TRUE(fs::exists(pasta + "/manifesto.json"));
  EXPECT_FALSE(fs::exists(pasta + ".parcial"));
  // Anything outside the order's folder would mean that a name with ".." had escaped from it.
  for (const auto& e : fs::recursive_directory_iterator(recebidos()))
    EXPECT_TRUE(e.path().string().starts_with(pasta)) << e.path();
  EXPECT_LE(srv.maxEmVoo.load(), 4);

  EnvioPedido p = pedidoGuardado(idPedido);
  EXPECT_EQ(p.estado, "recebido");
  // The count comes from the manifest and includes the empty file, whereas the listing below shows
  // the three files on disk.
  EXPECT_EQ(p.arquivos, 4);
  EXPECT_EQ(p.bytes, 3015);
  EXPECT_TRUE(srv.viu("DELETE /api/pedidos/" + idPedido));
  EXPECT_EQ(p.apagar, "");  // the service confirmed the deletion of the parts

  auto lista = corpoJSON(pedir("GET", "/envio/recebido?id=" + idPedido));
  ASSERT_EQ(lista.size(), 3u) << lista;
  EXPECT_EQ(lista[1], (json{{"nome", "img 1.dcm"}, {"tam", 5}, {"arq", "00003_img 1.dcm"}}));
  EXPECT_EQ(lista[2]["nome"], "tomo_final.bin");
  // n is an index into that listing, counted from 0, and has nothing to do with the number in the
  // file name.
  EXPECT_EQ(arquivo("/envio/recebido?id=" + idPedido + "&n=1"), fim);
  EXPECT_EQ(pedir("GET", "/envio/recebido?id=" + idPedido + "&n=3").status, 404);
  EXPECT_EQ(arquivo("/envio/recebido?id=" + idPedido + "&n=0&arq=00001_laudo.pdf"), laudo);

  auto estado = corpoJSON(pedir("GET", "/envio/estado"));
  EXPECT_EQ(estado["abertos"], 0);
  ASSERT_EQ(estado["recebidos"].size(), 1u);
  // The state given to the page carries the field but not the key.
  EXPECT_EQ(estado["recebidos"][0]["chave"], "");

  // the page shows the link again: the same link, the order untouched
  EXPECT_EQ(registrar(idPedido), link);
  EXPECT_EQ(pedidoGuardado(idPedido).exame, "tomografia");

  // Concluding deletes the received files and keeps the order's record in its final state.
  EXPECT_EQ(pedir("POST", "/envio/concluir?id=" + idPedido).body, "{\"ok\":true}\n");
  EXPECT_FALSE(fs::exists(pasta));
  EXPECT_EQ(pedidoGuardado(idPedido).estado, "juntado");
}

TEST_F(Envio, ListaOuPartesErradasParamAntesDeGravar) {
  ASSERT_NO_FATAL_FAILURE(configurar());
  const std::string link = registrar(idPedido);
  // 100001 entries of size 0 agree with a total of 0, so the number of entries is the one thing
  // wrong with this list.
  std::string muitos = R"({"v":1,"total":0,"enviado":"x","arquivos":[)";
  for (int i = 0; i < 100001; ++i) muitos += std::string(i ? "," : "") + R"({"nome":"a","tam":0})";
  muitos += "]}";
  const struct {
    // In the first case 10 + 5 is 15, not 16. In the third, 10 - 5 does give the stated 5, so the
    // negative size must be refused by itself and not through the sum.
    std::string manifesto, erro;
  } casos[] = {
      {R"({"v":1,"total":16,"enviado":"x","arquivos":[{"nome":"a","tam":10},{"nome":"b","tam":5}]})",
       "tamanhos da lista não conferem"},
      {R"({"v":2,"total":15,"enviado":"x","arquivos":[{"nome":"a","tam":10},{"nome":"b","tam":5}]})",
       "lista de arquivos inválida"},
      {R"({"v":1,"total":5,"enviado":"x","arquivos":[{"nome":"a","tam":10},{"nome":"b","tam":-5}]})",
       "lista de arquivos inválida"},
      {muitos, "lista de arquivos inválida"},
  };
  for (const auto& c : casos) {
    const int n = selar(link, {{"a", "0123456789"}, {"b", "abcde"}}, 4, c.manifesto);
    // Calls the download directly, without the poll, so that its exact error can be compared.
    auto r = envioBaixar(pedidoGuardado(idPedido), uint32_t(n), cfg());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, c.erro);
    // The list is checked before the staging folder is made, so a bad one leaves nothing on disk.
    EXPECT_FALSE(fs::exists(recebidos() + "/" + idPedido + ".parcial"));
  }

  // part 2 replaced by part 3: sealed for another index
  const int n = selar(link, {{"a", "0123456789"}, {"b", "abcde"}}, 4);
  // Both parts are genuine and unaltered; only their positions changed. Messages count parts from
  // 1, so index 1 is reported as part 2.
  std::swap(srv.partes[idPedido][1], srv.partes[idPedido][2]);
  auto r = envioBaixar(pedidoGuardado(idPedido), uint32_t(n), cfg());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "a parte 2 não confere (alterada ou de outro pedido)");
  EXPECT_FALSE(fs::exists(recebidos() + "/" + idPedido));

  // a body past the 9 MiB of a part is cut there and never opens
  std::swap(srv.partes[idPedido][1], srv.partes[idPedido][2]);
  std::string guardada = srv.partes[idPedido][1];
  // One byte over the limit of 9 MiB.
  srv.partes[idPedido][1] = std::string((9u << 20) + 1, 'x');
  r = envioBaixar(pedidoGuardado(idPedido), uint32_t(n), cfg());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "a parte 2 não confere (alterada ou de outro pedido)");
  srv.partes[idPedido][1] = guardada;

  // the same parts under another count of parts
  r = envioBaixar(pedidoGuardado(idPedido), uint32_t(n + 1), cfg());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "a lista de arquivos não confere com a chave do pedido");
  // The same order downloads normally with the right parts and count, so the earlier failures did
  // not block it.
  ASSERT_TRUE(envioBaixar(pedidoGuardado(idPedido), uint32_t(n), cfg()));
}

// A server error is tried four times, with waits of 2, 8 and 18 seconds, that is 2 times the
// square of the attempt number. The 404 and 401 answers are final at the first attempt.
TEST_F(Envio, FalhasDoServicoSeguemARegraDasTentativas) {
  ASSERT_NO_FATAL_FAILURE(configurar());
  const std::string link = registrar(idPedido);
  const int n = selar(link, {{"a", std::string(40, 'z')}}, 4);
  const struct {
    int status;
    int tentativas;
    std::vector<long long> esperas;
    std::string erro;
  } casos[] = {
      {500, 4, {2000, 8000, 18000}, "serviço respondeu 500 Internal Server Error"},
      {404, 1, {}, "serviço respondeu 404 Not Found"},
      {401, 1, {}, "serviço respondeu 401 Unauthorized"},
  };
  for (const auto& c : casos) {
    // 40 bytes in parts of 4 make parts 0 to 9, so the failing one has neighbours on both sides.
    srv.parteComFalha = 6;
    srv.statusFalha = c.status;
    srv.tentativas.clear();
    esperas.clear();
    auto r = envioBaixar(pedidoGuardado(idPedido), uint32_t(n), cfg());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, c.erro);
    EXPECT_EQ(srv.tentativas[6], c.tentativas);
    // The part beside the failing one is fetched once; retries repeat the failed part alone.
    EXPECT_EQ(srv.tentativas[5], 1);
    EXPECT_EQ(esperas, c.esperas);
  }
  EXPECT_LE(srv.maxEmVoo.load(), 4);
  EXPECT_GE(srv.maxEmVoo.load(), 1);
}

TEST_F(Envio, SegundaVerificacaoDuranteODownloadFicaOcupada) {
  ASSERT_NO_FATAL_FAILURE(configurar());
  // Declared before the thread, so they outlive it: the jthread joins when it is destroyed.
  std::atomic<bool> dentro{false}, soltar{false};
  std::jthread poll([&] {
    // Holding this lock stands in for a poll that is busy downloading.
    std::lock_guard g(envioVerTrava);
    dentro = true;
    while (!soltar) std::this_thread::yield();
  });
  while (!dentro) std::this_thread::yield();
  auto r = pedir("POST", "/envio/verificar");
  // Released before the checks. Without it the thread would spin forever and the join at the end
  // of the test would hang.
  soltar = true;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(corpoJSON(r), (json{{"novos", 0}, {"ocupado", true}}));
  EXPECT_EQ(pedir("GET", "/envio/verificar").status, 405);
}

TEST_F(Envio, CancelarDuranteODownloadNaoDeixaPasta) {
  ASSERT_NO_FATAL_FAILURE(configurar());
  const std::string link = registrar(idPedido);
  selar(link, {{"a", std::string(40, 'z')}}, 8);
  // Cancels through the program's own route while part 0 is still being served, so the order
  // changes under a running download. The download must notice it and leave no received folder.
  srv.aoServirParte = [this](int n) {
    if (n == 0) EXPECT_EQ(pedir("POST", "/envio/cancelar?id=" + idPedido).status, 200);
  };
  auto r = pedir("POST", "/envio/verificar");
  EXPECT_EQ(corpoJSON(r), (json{{"novos", 0}}));
  EXPECT_EQ(pedidoGuardado(idPedido).estado, "cancelado");
  EXPECT_FALSE(fs::exists(recebidos() + "/" + idPedido));
  // Cancelling asks for the deletion of the whole order, unlike the plain DELETE sent after an
  // exam was received.
  EXPECT_TRUE(srv.viu("DELETE /api/pedidos/" + idPedido + "?tudo=1"));
}

TEST_F(Envio, ProntosForaDoLimiteEstacaoECancelarRecebido) {
  ASSERT_NO_FATAL_FAILURE(configurar());
  const std::string outro = "outroPedido00000000001";
  const std::string link = registrar(idPedido);
  registrar(outro);
  selar(link, {{"a", "abc"}}, 8);
  {
    std::lock_guard g(srv.m);
    // Three entries that the poll must skip: no parts, one part over 1000, and an order this
    // clinic did not register.
    srv.prontos = json::array({json{{"id", idPedido}, {"partes", 0}}, json{{"id", outro}, {"partes", 1001}},
                               json{{"id", "desconhecido00000000001"}, {"partes", 1}}});
  }
  EXPECT_EQ(corpoJSON(pedir("POST", "/envio/verificar")), (json{{"novos", 0}}));
  EXPECT_FALSE(srv.viu("GET /api/pedidos/" + idPedido + "/manifesto"));

  // a station leaves the poll to the base
  {
    std::lock_guard g(redeTrava);
    redeCfg.papel = "estacao";
  }
  // Earlier polls have already asked for the ready list; clearing the record makes the check below
  // speak for the station alone.
  srv.chamadas.clear();
  auto r = pedir("POST", "/envio/verificar");
  {
    // The role is global to the process, so it is reset before the checks and before the poll that
    // follows.
    std::lock_guard g(redeTrava);
    redeCfg.papel.clear();
  }
  EXPECT_EQ(corpoJSON(r), (json{{"novos", 0}}));
  EXPECT_FALSE(srv.viu("GET /api/prontos"));

  {
    std::lock_guard g(srv.m);
    // The same order with a valid count, to show that being skipped earlier did not spoil it.
    srv.prontos = json::array({json{{"id", idPedido}, {"partes", 1}}});
  }
  EXPECT_EQ(corpoJSON(pedir("POST", "/envio/verificar")), (json{{"novos", 1}}));
  // cancelling a received order keeps it received and deletes the whole order at the service
  EXPECT_EQ(pedir("POST", "/envio/cancelar?id=" + idPedido).status, 200);
  EXPECT_EQ(pedidoGuardado(idPedido).estado, "recebido");
  EXPECT_TRUE(srv.viu("DELETE /api/pedidos/" + idPedido + "?tudo=1"));
  EXPECT_EQ(pedidoGuardado(idPedido).apagar, "");
}

TEST_F(Envio, ConfiguracaoEPedidosRecusados) {
  // an address that only looks local never gets the token
  auto r = pedir("POST", "/envio/config",
                 json{{"servidor", "http://localhost.example.com:" + std::to_string(srv.s.porta)}, {"token", "t"}}.dump());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Endereço do serviço inválido (use https://…).\n");
  // The refusal comes before any request carries the token out.
  EXPECT_TRUE(srv.chamadas.empty());

  r = pedir("POST", "/envio/config", json{{"servidor", srv.s.url()}, {"codigo", "VENCIDO"}}.dump());
  // The reason after the colon is the text the service gave in its "erro" field.
  EXPECT_EQ(r.body, "Cadastro recusado: código vencido\n");
  r = pedir("POST", "/envio/config", json{{"servidor", srv.s.url()}, {"token", "outro"}}.dump());
  EXPECT_EQ(r.body, "Token não aceito pelo serviço: token inválido\n");
  // Neither failed attempt may leave a half-made configuration behind.
  EXPECT_FALSE(cfg().configurado());
  EXPECT_EQ(pedir("POST", "/envio/pedido", json{{"id", idPedido}, {"chave", chave}}.dump()).body,
            "O envio pela radiologia não está configurado (Configurações → Envio de exames pela radiologia).\n");

  // The final slash of the address and the spaces around the code are removed. The name in the
  // answer is the one the service gives, not the "Sorriso" that was sent.
  r = pedir("POST", "/envio/config", json{{"servidor", srv.s.url() + "/"}, {"codigo", " ATIVA-123 "}, {"nome", "Sorriso"}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(corpoJSON(r), (json{{"ok", true}, {"nome", "Clínica Sorriso"}}));
  EXPECT_EQ(cfg().servidor, srv.s.url());
  EXPECT_EQ(*abrirSegredo(cfg().tokenCifrado), srv.token);

  // One byte short of a valid key, yet correctly encoded, so it is the decoded length that is
  // checked.
  const std::string curta = base64URLCodificar(std::string(31, 'k'));
  r = pedir("POST", "/envio/pedido", json{{"id", idPedido}, {"chave", curta}}.dump());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "chave inválida\n");
  EXPECT_EQ(pedir("POST", "/envio/pedido", json{{"id", "curto"}, {"chave", chave}}.dump()).body, "pedido inválido\n");
  // Invalid orders are stopped in the program and do not reach the service.
  EXPECT_TRUE(srv.pedidos.empty());
  registrar(idPedido);

  // An empty object removes the link to the service, but the orders already registered remain and
  // still count as open.
  EXPECT_EQ(pedir("POST", "/envio/config", "{}").body, "{\"ok\":true}\n");
  auto estado = corpoJSON(pedir("GET", "/envio/estado"));
  EXPECT_EQ(estado["configurado"], false);
  EXPECT_EQ(estado["abertos"], 1);
  EXPECT_EQ(pedir("POST", "/envio/config", "[").body, "pedido inválido\n");
}

// These routes work from the folders on disk, so the test creates them by hand and needs neither a
// configured service nor registered orders.
TEST_F(Envio, RecebidoEConcluirPorId) {
  const std::string outro = "outroPedido00000000001";
  // An id of 21 characters is malformed and gives 400; a well-formed one without a folder gives
  // 404.
  EXPECT_EQ(pedir("GET", "/envio/recebido?id=" + idPedido.substr(1)).status, 400);
  auto r = pedir("GET", "/envio/recebido?id=" + idPedido);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  ASSERT_TRUE(fs::create_directories(recebidos() + "/" + idPedido));
  EXPECT_EQ(pedir("GET", "/envio/recebido?id=" + idPedido).body, "[]\n");
  // The file name from the query is not followed as a path.
  EXPECT_EQ(pedir("GET", "/envio/recebido?id=" + idPedido + "&n=0&arq=../../x").status, 404);

  ASSERT_TRUE(fs::create_directories(recebidos() + "/" + outro));
  std::ofstream(recebidos() + "/" + outro + "/00001_a_b_c.txt") << "abc";
  // The prefix removed from names is the number and its underscore: "00001_a_b_c.txt" becomes
  // "a_b_c.txt", while this name has no digits before the underscore and stays whole. The manifest
  // is left out of the list.
  std::ofstream(recebidos() + "/" + outro + "/_semprefixo") << "x";
  std::ofstream(recebidos() + "/" + outro + "/manifesto.json") << "{}";
  auto lista = corpoJSON(pedir("GET", "/envio/recebido?id=" + outro));
  ASSERT_EQ(lista.size(), 2u) << lista;
  EXPECT_EQ(lista[0]["nome"], "a_b_c.txt");
  EXPECT_EQ(lista[1]["nome"], "_semprefixo");

  EXPECT_EQ(pedir("GET", "/envio/concluir?id=" + outro).status, 405);
  // Discarding deletes the folder even though no such order was registered.
  EXPECT_EQ(pedir("POST", "/envio/concluir?id=" + outro + "&descartar=1").body, "{\"ok\":true}\n");
  EXPECT_FALSE(fs::exists(recebidos() + "/" + outro));
  EXPECT_EQ(pedir("POST", "/envio/cancelar?id=" + outro).body, "{\"ok\":true}\n");
}
}  // namespace
