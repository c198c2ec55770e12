// The real program with the library from the npm package, and without it: what "/ia/nativa/"
// answers, what it logs and reports, and whether the library was loaded at all.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "base/json.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/dictation/apoio_ia.hpp"

namespace fs = std::filesystem;

namespace {
// Runs the built program as a separate process and judges it from outside, by its replies, its
// log, the report queue on disk and the files the kernel lists as mapped into it, which show
// whether the library is loaded whatever the program says. ComTavik holds one run, and its iniciar
// has to succeed before estado or post is used, because the client and the secret's header are
// made there. One test takes a model from opening to closing; the other goes through the settings
// that switch the library off or give a wrong one.
bool carregouORT(pid_t pid) {
  return apoio::lerTudo("/proc/" + std::to_string(pid) + "/maps").find("libonnxruntime") != std::string::npos;
}

struct ComTavik {
  // removed after the program below has ended (members go in reverse order)
  struct Pasta {
    std::string caminho = apoio::pastaTemporaria("tavik-ia");
    ~Pasta() {
      std::error_code ec;
      fs::remove_all(caminho, ec);
    }
  } pasta;
  apoio::Tavik t{pasta.caminho};
  std::unique_ptr<httplib::Client> cli;
  httplib::Headers h;

  bool iniciar(std::map<std::string, std::string> extra) {
    // a vendor address that answers nothing: reports stay queued in the base folder
    extra["TAVIK_NUVEM"] = "http://127.0.0.1:9";
    // The port and the secret are known only once the program is up, so the client and the header
    // are made after this.
    if (!t.iniciar(extra)) return false;
    cli = std::make_unique<httplib::Client>(apoio::cliente("127.0.0.1", t.porta));
    h = {{"X-Tavik", t.segredo()}};
    return true;
  }
  json estado() {
    auto r = cli->Get("/ia/nativa/estado", h);
    // Null JSON for a failed request: its "ok" is null, which differs from false, so a program
    // that does not answer cannot pass for one that reports an error.
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
  httplib::Result post(const std::string& rota, const std::string& corpo) {
    // Openings go out under this content type too, although their body is JSON; the route accepts
    // them all the same.
    return cli->Post(rota, h, corpo, "application/octet-stream");
  }
};
}  // namespace

TEST(ProgramaIA, BlocosComABibliotecaDoPacote) {
  ASSERT_FALSE(apoio_ia::fixturas().empty());
  ComTavik p;
  // the models in the base folder's "ia", where the page's files live
  fs::create_directories(p.t.base() + "/ia");
  // The names in a request are relative to the base folder, so these copies are what
  // "ia/modelo-teste.onnx" will find.
  for (const auto& e : fs::directory_iterator(apoio_ia::fixturas() + "/ia"))
    fs::copy_file(e.path(), p.t.base() + "/ia/" + e.path().filename().string());
  ASSERT_TRUE(p.iniciar({{"TAVIK_ORT", apoio_ia::arquivoORT}})) << p.t.log();

  json e = p.estado();
  EXPECT_EQ(e["ok"], true) << e;
  EXPECT_EQ(e["versao"], "1.22.0");
  auto awk = apoio::rodar({"awk", "/^MemTotal:/ {print int($2 / 1024)}", "/proc/meminfo"});
  EXPECT_EQ(e["maquina"]["ram_mb"], std::stoull(awk.texto));
  EXPECT_TRUE(carregouORT(p.t.pid));
  EXPECT_NE(p.t.log().find("IA nativa: ONNX Runtime 1.22.0"), std::string::npos);

  const std::string pedido = R"({"grafo":"ia/modelo-teste.onnx","pesos":["ia/modelo-teste-pesos-1.wasm",)"
                             R"("ia/modelo-teste-pesos-2.wasm","ia/modelo-teste-pesos-3.wasm"],"threads":2})";
  auto r = p.post("/ia/nativa/abrir", pedido);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json::parse(r->body)["threads"], 2);
  r = p.post("/ia/nativa/abrir", pedido);
  // 0 ms for the same request means that the open session was kept.
  EXPECT_EQ(json::parse(r->body)["ms"], 0);
  EXPECT_EQ(p.estado()["aberta"], true);

  r = p.post("/ia/nativa/bloco", apoio_ia::ler("x.bin"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(r->body == apoio_ia::ler("esperado.bin"));
  EXPECT_FALSE(r->get_header_value("X-Ms").empty());

  r = p.post("/ia/nativa/fechar", "");
  EXPECT_EQ(r->body, "ok");
  r = p.post("/ia/nativa/bloco", apoio_ia::ler("x.bin"));
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(r->body, "modelo fechado\n");
  // the routes ask for the session secret
  EXPECT_EQ(p.cli->Get("/ia/nativa/estado")->status, 403);
}

TEST(ProgramaIA, SemABiblioteca) {
  // The folder has just been made and is empty, so the file cannot exist.
  std::string ausente = apoio::pastaTemporaria("sem-ort") + "/libonnxruntime.so.1";
  ASSERT_EQ(::dlopen(ausente.c_str(), RTLD_NOW), nullptr);
  // The loader's own words for this path, taken right after the failed call because another dl
  // call could replace them. The program has to give the same text, so it must be handed exactly
  // the same path.
  const std::string textoAusente = ::dlerror();
  const std::string antigo = "ONNX Runtime 1.17.1 antigo demais (precisa da 1.22 ou mais nova)";
  struct Caso {
    std::map<std::string, std::string> ambiente;
    std::string erro;  // empty: the library works
    // Kept apart from erro because it is checked in another way: a too-old library must not be
    // among the mapped files once the state has been answered.
    bool carrega;
  } casos[] = {
      {{{"TAVIK_ORT", apoio_ia::arquivoORT}, {"TAVIK_IA_NATIVA", "0"}}, "desligada (TAVIK_IA_NATIVA=0)", false},
      {{{"TAVIK_ORT", apoio_ia::arquivoORT}, {"TAVIK_IA_NATIVA", "00"}}, "", true},
      {{{"TAVIK_ORT", TAVIK_ORT_VELHO}}, antigo, false},
      {{{"TAVIK_ORT", ausente}}, textoAusente, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.erro.empty() ? "funciona" : c.erro);
    ComTavik p;
    ASSERT_TRUE(p.iniciar(c.ambiente)) << p.t.log();
    json e = p.estado();
    EXPECT_EQ(e["ok"], c.erro.empty()) << e;
    // Looked at after the state reply, when the program has already decided about the library.
    EXPECT_EQ(carregouORT(p.t.pid), c.carrega);
    if (c.erro.empty()) {
      EXPECT_EQ(e["versao"], "1.22.0");
      continue;
    }
    EXPECT_EQ(e["erro"], c.erro);
    EXPECT_FALSE(e.contains("versao"));
    // opening answers the binding's error
    auto r = p.post("/ia/nativa/abrir", R"({"grafo":"","pesos":["ia/modelo-um-1.wasm"]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(json::parse(r->body)["erro"], c.erro);
    if (c.erro.starts_with("desligada")) {
      EXPECT_EQ(p.t.log().find("IA nativa indisponível"), std::string::npos) << "switched off, nothing logged";
    } else {
      // The line break shows that the logged line ends with the error.
      EXPECT_NE(p.t.log().find("IA nativa indisponível: " + c.erro + "\n"), std::string::npos) << p.t.log();
    }
  }
  // the too-old library is also reported
  ComTavik p;
  ASSERT_TRUE(p.iniciar({{"TAVIK_ORT", TAVIK_ORT_VELHO}}));
  // The reply is not used. The request makes sure that the library has been tried, and its report
  // written, before the queue is read.
  p.estado();
  auto fila = json::parse(apoio::lerTudo(p.t.base() + "/Conta/relatorios.json"), nullptr, false);
  bool achou = false;
  // Other reports may be waiting as well, so the entry is searched for and not expected at a fixed
  // place.
  for (const auto& i : fila["fila"])
    achou |= i["tipo"] == "ia" && i["area"] == "motor nativo" && i["mensagem"] == "IA nativa indisponível: " + antigo;
  EXPECT_TRUE(achou) << fila;
}
