// The data routes of the real program, started on a free port.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include "data/json_exato.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/data/apoio_dados.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
struct Cliente {
  std::unique_ptr<httplib::Client> cli;
  explicit Cliente(const apoio::Tavik& t) {
    cli = std::make_unique<httplib::Client>(apoio::cliente("127.0.0.1", t.porta));
    cli->set_default_headers({{"X-Tavik", apoio::lerTudo(t.base() + "/sessao.chave")}});
  }
  httplib::Result mudar(const std::string& mudancas, int64_t salvoEm = 1700000000000) {
    return cli->Post("/dados/mudar", R"({"salvo_em":)" + std::to_string(salvoEm) + R"(,"mudancas":)" + mudancas + "}",
                     "application/json");
  }
  json mudancasDesde(int64_t desde) {
    auto r = cli->Get("/dados/mudancas?desde=" + std::to_string(desde));
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
};

// Starts the program again on the same folders; the old log goes, so the wait sees the new start.
void reiniciar(apoio::Tavik& t, std::map<std::string, std::string> extra) {
  if (t.pid > 0) {  // a process that did not end when asked must not outlive the test
    ::kill(t.pid, SIGKILL);
    t.esperarFim(std::chrono::seconds(10));
  }
  fs::remove(t.base() + "/tavik.log");
  t.porta = apoio::portaLivre();
  ASSERT_TRUE(t.iniciar(std::move(extra), {"--reaberto"})) << t.log();
}

void encerrar(apoio::Tavik& t) {
  httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
  c.Post("/sistema/sair", {{"X-Tavik", apoio::lerTudo(t.base() + "/sessao.chave")}}, "", "text/plain");
  ASSERT_TRUE(t.esperarFim(std::chrono::seconds(10)));
}

// A line of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when it is not there.
long memoriaKB(pid_t pid, const std::string& campo) {
  std::string status = apoio::lerTudo("/proc/" + std::to_string(pid) + "/status");
  auto i = status.find(campo + ":");
  return i == std::string::npos ? -1L : std::stol(status.substr(i + campo.size() + 1));
}

std::vector<std::string> temporarios(const std::string& pasta) {
  std::vector<std::string> r;
  for (auto& e : fs::directory_iterator(pasta))
    if (e.path().filename().string().ends_with(".tmp")) r.push_back(e.path().string());
  return r;
}

// Two patients saved one batch at a time by the program, which then ends.
void comDoisPacientes(apoio::Tavik& t) {
  ASSERT_TRUE(t.iniciar());
  {
    Cliente c(t);
    ASSERT_EQ(c.mudar(R"([{"k":"patients","id":"p1","v":{"n":1}}])")->status, 200);
    ASSERT_EQ(c.mudar(R"([{"k":"patients","id":"p2","v":{"n":2}}])")->status, 200);
  }
  encerrar(t);
}

// The value of every byte-exact record as the feed reports it.
std::string registroDe(const std::string& corpo, const std::string& id) {
  auto ms = jsonExato::membros(corpo);
  for (auto& m : ms.value()) {
    if (m.nome != "mudancas") continue;
    auto lista = jsonExato::elementos(m.valor);
    for (auto& e : lista.value()) {
      auto campos = jsonExato::membros(e);
      std::string v;
      bool esse = false;
      for (auto& c : campos.value()) {
        if (c.nome == "id") esse = jsonExato::texto(c.valor) == id;
        if (c.nome == "v") v = c.valor;
      }
      if (esse) return v;
    }
  }
  return "";
}

// The document the program serves after a restart: the stored one, its revision one above.
void mesmosDados(const std::string& servido, const std::string& arquivo) {
  json s = json::parse(servido), a = json::parse(arquivo);
  EXPECT_EQ(s["rev"], a["rev"].get<int64_t>() + 1);
  s.erase("rev");
  a.erase("rev");
  EXPECT_EQ(s, a);
}
}  // namespace

TEST(ProgramaDados, EdicaoAntigaJuntaTresViasEOFeedListaCadaRegistroUmaVez) {
  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar());
  Cliente c(t);
  auto r = c.mudar(R"([{"k":"patients","id":"p1","v":{"nome":"Ana","tel":"1","saldo":1.50}},
                       {"k":"appts","id":"a1","v":{"pid":"p1","h":"08:00"}}])");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  int64_t rev1 = json::parse(r->body)["rev"];

  // another window renames the patient
  r = c.mudar(R"([{"k":"patients","id":"p1","v":{"nome":"Ana Maria","tel":"1","saldo":1.50},
                   "v0":{"nome":"Ana","tel":"1","saldo":1.50}}])");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json::parse(r->body)["juntados"], json::array());

  // this window still holds the old copy and changes the phone
  r = c.mudar(R"([{"k":"patients","id":"p1","v":{"nome":"Ana","tel":"2","saldo":1.50},
                   "v0":{"nome":"Ana","tel":"1","saldo":1.50}},
                  {"k":"appts","id":"a1","v":{"pid":"p1","h":"09:00"},"v0":{"pid":"p1","h":"08:00"}}])");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->body, R"({"juntados":[{"id":"p1","k":"patients","v":{"nome":"Ana Maria","saldo":1.50,"tel":"2"}}],)" +
                         std::string(R"("rev":)") + std::to_string(rev1 + 2) + "}\n");

  auto feed = c.cli->Get("/dados/mudancas?desde=" + std::to_string(rev1));
  ASSERT_TRUE(feed);
  json f = json::parse(feed->body);
  EXPECT_EQ(f["rev"], rev1 + 2);
  EXPECT_EQ(f["tudo"], false);
  ASSERT_EQ(f["mudancas"].size(), 2u) << feed->body;
  EXPECT_EQ(f["mudancas"][0]["id"], "a1");
  EXPECT_EQ(f["mudancas"][1]["id"], "p1");
  // the merged record is rebuilt from its parts: members sorted, number literals kept
  EXPECT_EQ(registroDe(feed->body, "p1"), R"({"nome":"Ana Maria","saldo":1.50,"tel":"2"})");
  EXPECT_TRUE(apoio::pythonLe(t.base() + "/dados.json"));
}

TEST(ProgramaDados, RegistrosVoltamByteABytePorTodosOsCaminhos) {
  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar());
  Cliente c(t);
  std::string registro = "{\"valor\":1.50,\"e\":1E+2,\"z\":-0.0,\"a\":[0.10,{\"y\":1,\"x\":2}],"
                         "\"t\":\"S\xC3\xA3o <b> & \\u00e9\"}";
  std::string escrito = "{\"valor\":1.50,\"e\":1E+2,\"z\":-0.0,\"a\":[0.10,{\"y\":1,\"x\":2}],"
                        "\"t\":\"S\xC3\xA3o \\u003cb\\u003e \\u0026 \\u00e9\"}";
  auto r = c.mudar(R"([{"k":"fin","id":"f<1>","v":)" + registro + "}]");
  ASSERT_EQ(r->status, 200) << r->body;

  auto doc = c.cli->Get("/dados");
  ASSERT_EQ(doc->status, 200);
  EXPECT_EQ(doc->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(doc->body, apoio::lerTudo(t.base() + "/dados.json"));
  // a browser asks for compression; the document still goes as it is (compressing a large
  // clinic's data took the window a minute)
  auto comprimido = c.cli->Get("/dados", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(comprimido->get_header_value("Content-Encoding"), "");
  EXPECT_EQ(comprimido->body, doc->body);
  EXPECT_NE(doc->body.find(R"("fin":{"f\u003c1\u003e":)" + escrito + "}"), std::string::npos) << doc->body;
  EXPECT_EQ(registroDe(c.cli->Get("/dados/mudancas?desde=1")->body, "f<1>"), escrito);

  // the whole document goes back through a full replacement and keeps every literal
  std::string outro = doc->body;
  outro.replace(outro.find(R"("wa":{})"), 7, R"("wa":{"w1":{"x":0.0}})");
  auto troca = c.cli->Post("/dados", outro, "application/json");
  ASSERT_EQ(troca->status, 200) << troca->body;
  EXPECT_NE(apoio::lerTudo(t.base() + "/dados.json").find(escrito), std::string::npos);
  ASSERT_EQ(c.mudar(R"([{"k":"fin","id":"f2","v":2}])")->status, 200);

  int arquivos = 0;
  for (auto& e : fs::directory_iterator(t.base())) {
    std::string n = e.path().filename().string();
    if (!n.starts_with("dados") || !n.ends_with(".json")) continue;
    ++arquivos;
    EXPECT_TRUE(apoio::pythonLe(e.path().string())) << n;
  }
  EXPECT_GE(arquivos, 3) << "dados.json, dados-anterior.json and a dados-antes- copy";
}

TEST(ProgramaDados, FalhaDeEscritaNaoMudaArquivoRevisaoNemMemoria) {
  apoio::Tavik t;
  ASSERT_NO_FATAL_FAILURE(comDoisPacientes(t));

  for (const char* ponto : {"escreverAtomico.escrever:erro", "escreverAtomico.renomear:erro"}) {
    reiniciar(t, {{"TAVIK_TESTE_FALHA", ponto}});
    Cliente c(t);
    std::string arquivo = apoio::lerTudo(t.base() + "/dados.json");
    std::string doc = c.cli->Get("/dados")->body;
    int64_t rev = c.mudancasDesde(1 << 30)["rev"];

    auto r = c.mudar(R"([{"k":"patients","id":"p1","v":{"n":9}},{"k":"patients","id":"p2","v":null}])");
    ASSERT_TRUE(r) << ponto;
    EXPECT_EQ(r->status, 500) << ponto;
    EXPECT_TRUE(r->body.starts_with("não consegui gravar os dados: ")) << r->body;
    auto troca = c.cli->Post("/dados", R"({"formato":"tavik-dados","dados":{}})", "application/json");
    EXPECT_EQ(troca->status, 500) << ponto;
    EXPECT_FALSE(troca->body.starts_with("{\"ok\"")) << troca->body;

    EXPECT_EQ(apoio::lerTudo(t.base() + "/dados.json"), arquivo) << ponto;
    EXPECT_EQ(c.mudancasDesde(rev), json({{"mudancas", json::array()}, {"rev", rev}, {"tudo", false}})) << ponto;
    EXPECT_EQ(c.cli->Get("/dados")->body, doc) << ponto;
    EXPECT_TRUE(temporarios(t.base()).empty()) << ponto;
    encerrar(t);
  }
}

TEST(ProgramaDados, MortoDuranteAGravacaoVoltaComOsDadosVelhosInteiros) {
  apoio::Tavik t;
  ASSERT_NO_FATAL_FAILURE(comDoisPacientes(t));
  std::string velho = apoio::lerTudo(t.base() + "/dados.json");

  for (const char* ponto : {"escreverAtomico.escrever:morrer", "escreverAtomico.renomear:morrer"}) {
    reiniciar(t, {{"TAVIK_TESTE_FALHA", ponto}});
    Cliente c(t);
    EXPECT_FALSE(c.mudar(R"([{"k":"patients","id":"p3","v":{"n":3}}])")) << "no answer from a dead process";
    ASSERT_TRUE(t.esperarFim(std::chrono::seconds(10))) << ponto;
    EXPECT_EQ(apoio::lerTudo(t.base() + "/dados.json"), velho) << ponto;
    EXPECT_TRUE(temporarios(t.base()).empty()) << ponto;

    reiniciar(t, {});
    Cliente depois(t);
    mesmosDados(depois.cli->Get("/dados")->body, velho);
    encerrar(t);
  }
}

TEST(ProgramaDados, MortoAQualquerMomentoDeUmaSequenciaDeGravacoesVoltaInteiro) {
  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar());
  Cliente c(t);
  std::atomic<int> feitos{0};
  std::atomic<bool> parar{false}, terminou{false};
  // each batch sets the counter to i and adds patient i: a whole file holds patients 0..counter
  std::thread escritor([&] {
    httplib::Client e = apoio::cliente("127.0.0.1", t.porta);
    e.set_default_headers({{"X-Tavik", apoio::lerTudo(t.base() + "/sessao.chave")}});
    std::string grande(20000, 'x');
    for (int i = 0; !parar; ++i) {
      auto r = e.Post("/dados/mudar",
                      R"({"mudancas":[{"k":"config","id":"contador","v":)" + std::to_string(i) +
                          R"(},{"k":"patients","id":"p)" + std::to_string(i) + R"(","v":{"obs":")" + grande + R"("}}]})",
                      "application/json");
      if (!r || r->status != 200) break;
      ++feitos;
    }
    terminou = true;
  });
  while (feitos < 30 && !terminou) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(feitos, 30);
  ::kill(t.pid, SIGKILL);
  parar = true;
  escritor.join();
  ASSERT_TRUE(t.esperarFim(std::chrono::seconds(10)));

  std::string arquivo = apoio::lerTudo(t.base() + "/dados.json");
  ASSERT_TRUE(apoio::pythonLe(t.base() + "/dados.json"));
  json d = json::parse(arquivo);
  int contador = d["dados"]["config"]["contador"];
  EXPECT_GE(contador, 29);
  EXPECT_EQ(d["dados"]["patients"].size(), size_t(contador + 1));
  for (int i = 0; i <= contador; ++i) EXPECT_TRUE(d["dados"]["patients"].contains("p" + std::to_string(i))) << i;

  reiniciar(t, {});
  Cliente depois(t);
  mesmosDados(depois.cli->Get("/dados")->body, arquivo);
}

TEST(ProgramaDados, ComSincronizacaoLigadaATrocaQueApagaDemaisDa409) {
  apoio::Tavik t;
  t.local = apoio::pastaTemporaria("tavik");
  apoio::escreverArquivo(t.base() + "/Nuvem/sinc.json", R"({"ligada": true})");
  ASSERT_TRUE(t.iniciar());
  Cliente c(t);
  std::string ms;
  for (int i = 0; i < 10; ++i) ms += std::string(i ? "," : "") + R"({"k":"fin","id":"f)" + std::to_string(i) + R"(","v":{}})";
  ASSERT_EQ(c.mudar("[" + ms + "]")->status, 200);

  auto docSem = [](int de) {
    std::string fs;
    for (int i = de; i < 10; ++i) fs += std::string(i > de ? "," : "") + "\"f" + std::to_string(i) + "\":{}";
    return R"({"formato":"tavik-dados","dados":{"fin":{)" + fs + "}}}";
  };
  std::string arquivo = apoio::lerTudo(t.base() + "/dados.json");
  auto r = c.cli->Post("/dados", docSem(3), "application/json");
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(r->body,
            "O Tavik não gravou: esta troca dos dados apagaria 3 de 10 registros de uma vez e, com a sincronização "
            "ligada, eles sairiam também dos outros computadores e do celular. Nada foi mudado. Feche e abra o "
            "Tavik de novo; se o aviso voltar, fale com o suporte\n");
  EXPECT_EQ(apoio::lerTudo(t.base() + "/dados.json"), arquivo);
  EXPECT_NE(t.log().find("dados: troca completa recusada (sincronização ligada): apagaria 3 de 10 registros"),
            std::string::npos);

  r = c.cli->Post("/dados", docSem(2), "application/json");
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(apoio::lerTudo(t.base() + "/dados.json").find("\"f1\""), std::string::npos);

  r = c.cli->Post("/dados", {{"X-Tavik-Troca", "confirmada"}}, docSem(10), "application/json");
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_NE(apoio::lerTudo(t.base() + "/dados.json").find(R"("fin":{})"), std::string::npos);
}

TEST(ProgramaDados, CorpoAlemDoLimiteEhRecusadoSemLerOResto) {
  const size_t limite = 1 << 20;
  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar({{"TAVIK_LIMITE_DADOS", std::to_string(limite)}}));
  Cliente c(t);
  std::string corpo = R"({"mudancas":[{"k":"fin","id":"f1","v":1}]})";
  std::string noLimite = corpo + std::string(limite - corpo.size(), ' ');
  auto r = c.cli->Post("/dados/mudar", noLimite + " ", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "mudanças inválidas\n");
  EXPECT_FALSE(fs::exists(t.base() + "/dados.json"));
  r = c.cli->Post("/dados/mudar", noLimite, "application/json");
  EXPECT_EQ(r->status, 200) << "a body of exactly the limit is read";

  std::string doc = R"({"formato":"tavik-dados","dados":{}})";
  r = c.cli->Post("/dados", doc + std::string(limite - doc.size() + 1, '\n'), "application/json");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "dados inválidos\n");

  // a body that never ends is cut at the limit: the program stays up and small
  auto picoKB = [&] { return memoriaKB(t.pid, "VmHWM"); };
  const long antes = picoKB();
  ASSERT_GT(antes, 0);
  ::signal(SIGPIPE, SIG_IGN);  // the program stops reading: our writes then fail
  httplib::Client sem = apoio::cliente("127.0.0.1", t.porta);
  sem.set_write_timeout(std::chrono::seconds(2));
  sem.set_read_timeout(std::chrono::seconds(5));
  std::string pedaco(1 << 16, ' ');
  size_t enviados = 0;
  sem.Post("/dados/mudar", {{"X-Tavik", apoio::lerTudo(t.base() + "/sessao.chave")}},
           [&](size_t, httplib::DataSink& s) {
             enviados += pedaco.size();
             return enviados < (size_t(512) << 20) && s.write(pedaco.data(), pedaco.size());
           },
           "application/json");
  EXPECT_TRUE(t.vivo());
  // measured from the program's own peak before: its size depends on the build, not on the body
  EXPECT_LT(picoKB() - antes, 100L * 1024) << "kB more of 512 MiB sent; the body is not kept past the limit";
  EXPECT_EQ(c.cli->Get("/dados/uso")->status, 200);
}

// About 8 MB of patients saved in batches of 1 MB, so no freed block of the document's size is
// there to reuse; the stored file.
std::string oitoMegabytes(const apoio::Tavik& t, Cliente& c) {
  const std::string recheio(1000, 'x');
  for (int lote = 0; lote < 8; ++lote) {
    std::string ms = "[";
    for (int i = 0; i < 1000; ++i) {
      if (i) ms += ',';
      ms += R"({"k":"patients","id":"p)" + std::to_string(lote * 1000 + i) + R"(","v":{"nome":")" + recheio + R"("}})";
    }
    EXPECT_EQ(c.mudar(ms + "]")->status, 200);
  }
  return apoio::lerTudo(t.base() + "/dados.json");
}

// GET "/dados" sends the stored records as they go out: while a reader is in the middle of the
// document the program holds no second copy of it (a copy made before the first byte would be
// resident for the whole answer).
TEST(ProgramaDados, DocumentoSaiSemSegundaCopiaNaMemoria) {
  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar());
  Cliente c(t);
  const std::string arquivo = oitoMegabytes(t, c);
  ASSERT_GT(arquivo.size(), size_t(8000000));

  const long antes = memoriaKB(t.pid, "VmRSS");
  ASSERT_GT(antes, 0);
  long durante = -1;
  std::string corpo;
  auto r = c.cli->Get("/dados", [&](const char* d, size_t n) {
    if (durante < 0) durante = memoriaKB(t.pid, "VmRSS");
    corpo.append(d, n);
    return true;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(corpo, arquivo) << "the pieces make the stored document";
  EXPECT_LT(durante - antes, long(arquivo.size() / 1024 / 2))
      << "kB more while sending a document of " << arquivo.size() / 1024 << " kB";
}

// A small save that also refreshes the hour-old previous copy: the document is written as it is
// made and the old file copied through a small buffer, so the program's resident peak grows by
// far less than the document (a whole copy for either would be resident during the save).
TEST(ProgramaDados, GravacaoComCopiaAnteriorSemSegundaCopiaNaMemoria) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory would hide the program's peak";
#endif
  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar());
  Cliente c(t);
  const std::string arquivo = oitoMegabytes(t, c);
  ASSERT_GT(arquivo.size(), size_t(8000000));
  const std::string anterior = t.base() + "/dados-anterior.json";
  const timespec velho[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, anterior.c_str(), velho, 0), 0);

  // the peak starts again from what is resident now
  std::ofstream("/proc/" + std::to_string(t.pid) + "/clear_refs") << "5";
  const long antes = memoriaKB(t.pid, "VmHWM");
  ASSERT_GT(antes, 0);
  ASSERT_EQ(c.mudar(R"([{"k":"fin","id":"f1","v":1}])")->status, 200);
  EXPECT_EQ(apoio::lerTudo(anterior), arquivo) << "the previous copy was refreshed, byte for byte";
  EXPECT_LT(memoriaKB(t.pid, "VmHWM") - antes, long(arquivo.size() / 1024 / 2))
      << "kB more while saving a document of " << arquivo.size() / 1024 << " kB";
}

// kill -9 at seeded moments of full replacements that post an old "rev": after every restart the
// file parses, its revision is not below any revision the program acknowledged, and no temporary
// of ours is left in the folder.
TEST(ProgramaDados, MortoNumaTrocaCompletaNuncaVoltaARevisao) {
  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar());
  std::mt19937 sorte(20261214);
  int64_t reconhecida = 0;  // the highest revision any answer carried
  auto anotar = [&](const httplib::Result& r) {
    if (!r || r->status != 200) return;
    auto j = json::parse(r->body, nullptr, false);
    if (j.is_object() && j.contains("rev")) reconhecida = std::max(reconhecida, j["rev"].get<int64_t>());
  };

  // a document large enough that the kill lands inside its handling
  std::string grande(4000, 'x'), pacientes;
  for (int i = 0; i < 2000; ++i)
    pacientes += (i ? "," : "") + ("\"p" + std::to_string(i) + "\":{\"obs\":\"" + grande + "\"}");
  const std::string antigo = R"({"formato":"tavik-dados","rev":1,"dados":{"patients":{)" + pacientes + "}}}";

  for (int volta = 0; volta < 15; ++volta) {
    Cliente c(t);
    for (int i = 0; i < 3; ++i)
      anotar(c.mudar(R"([{"k":"fin","id":"f)" + std::to_string(volta) + R"(","v":)" + std::to_string(i) + "}]"));
    anotar(c.cli->Get("/dados/mudancas?desde=0"));

    auto espera = std::chrono::milliseconds(sorte() % 400);
    std::thread troca([&, porta = t.porta] {
      httplib::Client p = apoio::cliente("127.0.0.1", porta);
      p.set_default_headers({{"X-Tavik", apoio::lerTudo(t.base() + "/sessao.chave")}});
      anotar(p.Post("/dados", antigo, "application/json"));
    });
    std::this_thread::sleep_for(espera);
    ::kill(t.pid, SIGKILL);
    troca.join();
    ASSERT_TRUE(t.esperarFim(std::chrono::seconds(10)));

    const std::string arq = t.base() + "/dados.json";
    ASSERT_TRUE(apoio::pythonLe(arq)) << "volta " << volta;
    int64_t noArquivo = json::parse(apoio::lerTudo(arq))["rev"];
    EXPECT_GE(noArquivo, reconhecida) << "volta " << volta << ", morto após " << espera.count() << " ms";

    apoio::escreverArquivo(t.base() + "/.dados-1234.tmp", antigo);  // what a kill after naming one leaves
    reiniciar(t, {});
    Cliente depois(t);
    auto feed = depois.mudancasDesde(reconhecida);
    ASSERT_TRUE(feed.is_object()) << "volta " << volta;
    EXPECT_GT(feed["rev"].get<int64_t>(), reconhecida) << "volta " << volta;
    EXPECT_TRUE(temporarios(t.base()).empty()) << "volta " << volta;
  }
  encerrar(t);
}

// A document whose revision the page cannot hold is refused with the reason, and nothing changes.
TEST(ProgramaDados, TrocaComRevisaoForaDoLimiteEhRecusada) {
  apoio::Tavik t;
  ASSERT_NO_FATAL_FAILURE(comDoisPacientes(t));
  reiniciar(t, {});
  Cliente c(t);
  std::string arquivo = apoio::lerTudo(t.base() + "/dados.json");
  auto r = c.cli->Post("/dados", R"({"formato":"tavik-dados","rev":9223372036854775806,"dados":{}})",
                       "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(r->body.find("não é um número inteiro de 0 a 9007199254740991"), std::string::npos) << r->body;
  EXPECT_EQ(apoio::lerTudo(t.base() + "/dados.json"), arquivo);
  ASSERT_EQ(c.mudar("[]")->status, 200) << "an empty batch still works and gives a small revision";
  encerrar(t);
}

// Three windows save one record each, again and again, while a fourth reads the whole document
// 40 times. Every read arrives whole and parses, and what it holds is exactly the state of the
// revision it carries: each writer's record has the value of that writer's last save at or
// below it. Once the writers stop, a read equals the stored file.
TEST(ProgramaDados, CadaLeituraEhInteiraEDeUmaRevisaoEnquantoOutrosGravam) {
  struct Apagar {
    std::string pasta;
    ~Apagar() { fs::remove_all(pasta); }
  } apagar{apoio::pastaTemporaria("tavik")};
  apoio::Tavik t;  // ends before its folder goes
  t.local = apagar.pasta;
  ASSERT_TRUE(t.iniciar());
  Cliente c(t);
  const std::string recheio(700, 'x');
  for (int lote = 0; lote < 2; ++lote) {
    std::string ms = "[";
    for (int i = 0; i < 1000; ++i)
      ms += std::string(i ? "," : "") + R"({"k":"patients","id":"p)" + std::to_string(lote * 1000 + i) +
            R"(","v":{"obs":")" + recheio + R"("}})";
    ASSERT_EQ(c.mudar(ms + "]")->status, 200);
  }

  constexpr int escritores = 3, leituras = 40, gravacoesMaximas = 3000;
  std::atomic<bool> lido{false};
  std::atomic<int> gravadas{0};
  std::vector<std::map<int64_t, int>> salvos(escritores);  // per writer: acknowledged rev -> value
  std::vector<std::string> erros(escritores);
  std::vector<std::thread> fios;
  for (int w = 0; w < escritores; ++w)
    fios.emplace_back([&, w] {
      Cliente e(t);
      for (int n = 1; !lido && n <= gravacoesMaximas; ++n) {
        auto r = e.mudar(R"([{"k":"patients","id":"w)" + std::to_string(w) + R"(","v":{"n":)" + std::to_string(n) +
                         "}}]");
        if (!r || r->status != 200) {
          erros[w] = r ? r->body : httplib::to_string(r.error());
          return;
        }
        salvos[w][json::parse(r->body)["rev"].get<int64_t>()] = n;
        ++gravadas;
      }
    });
  // the reads begin once every writer is saving
  apoio::esperar([&] { return gravadas >= escritores; }, std::chrono::seconds(60));

  std::vector<std::pair<int64_t, json>> lidas;  // rev, the writers' records
  std::vector<std::string> cortadas;
  for (int i = 0; i < leituras; ++i) {
    auto r = c.cli->Get("/dados");
    if (!r || r->status != 200) {
      cortadas.push_back(r ? std::to_string(r->status) : httplib::to_string(r.error()));
      continue;
    }
    json d = json::parse(r->body, nullptr, false);
    if (d.is_discarded()) {
      cortadas.push_back("não é JSON: " + std::to_string(r->body.size()) + " bytes");
      continue;
    }
    json ws = json::object();
    for (int w = 0; w < escritores; ++w)
      if (auto p = d["dados"]["patients"].find("w" + std::to_string(w)); p != d["dados"]["patients"].end())
        ws["w" + std::to_string(w)] = (*p)["n"];
    EXPECT_EQ(d["dados"]["patients"].size(), 2000u + ws.size());
    lidas.emplace_back(d["rev"].get<int64_t>(), std::move(ws));
  }
  lido = true;
  for (auto& f : fios) f.join();
  for (const auto& e : erros) EXPECT_EQ(e, "") << "a save failed";
  EXPECT_EQ(cortadas, std::vector<std::string>{}) << "reads cut short or failed";

  std::set<int64_t> revs;
  for (const auto& [rev, ws] : lidas) {
    revs.insert(rev);
    json esperado = json::object();
    for (int w = 0; w < escritores; ++w) {
      auto ate = salvos[w].upper_bound(rev);
      if (ate != salvos[w].begin()) esperado["w" + std::to_string(w)] = std::prev(ate)->second;
    }
    EXPECT_EQ(ws, esperado) << "rev " << rev;
  }
  EXPECT_GT(revs.size(), 1u) << "the reads saw the writers' saves";

  auto quieto = c.cli->Get("/dados");
  ASSERT_TRUE(quieto);
  EXPECT_EQ(quieto->body, apoio::lerTudo(t.base() + "/dados.json"));
  json d = json::parse(quieto->body);
  int64_t ultima = 0;
  for (int w = 0; w < escritores; ++w) {
    ASSERT_FALSE(salvos[w].empty());
    ultima = std::max(ultima, salvos[w].rbegin()->first);
    EXPECT_EQ(d["dados"]["patients"]["w" + std::to_string(w)]["n"], salvos[w].rbegin()->second);
  }
  EXPECT_EQ(d["rev"], ultima);
  encerrar(t);
}
