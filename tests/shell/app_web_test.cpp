// Serving the embedded web application and receiving model pieces, over real HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "shell/app_web.hpp"
#include "base/config.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "shell/instalar_modelo.hpp"
#include "base/servidor.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace fs = std::filesystem;

namespace {
// Serves a small made-up application through the real router and server and talks to it with an
// HTTP client. One route writes uploaded model pieces under the "ia" folder of base, and the
// application route serves them back beside the embedded files, so several tests upload first and
// then fetch. Other tests call the functions for types, nonce and policy directly, and the last
// ones start the whole program. The page below mixes inline scripts, one with src and a "scripts"
// tag, because only the inline ones may be changed.
const std::string pagina =
    "<html><head><SCRIPT>a()</SCRIPT><script src=\"lib/x.js\"></script></head>"
    "<body><scripts>texto</scripts><script type=\"module\">b()</script></body></html>";
const std::string js = "console.log(1)\n";
// Begins with a zero byte, so the length is given; without it the string would be empty.
const std::string wasm("\0asm", 4);

// Each test gets its own tree, router, server and base folder. The server's handler refers to this
// object, so the server is stopped in TearDown, before the members are destroyed.
struct AppWeb : testing::Test {
  ArvoreApp arvore;
  Roteador roteador;
  Servidor srv;
  std::string base = apoio::pastaTemporaria("base");
  std::unique_ptr<httplib::Client> cli;

  void SetUp() override {
    arvore.adicionar("index.html", pagina);
    arvore.adicionar("lib/x.js", js);
    arvore.adicionar("lib/y.wasm", wasm);
    arvore.adicionar("leia", "sem extensão");
    // Stands for some other route of the program, to check that the application's handler does not
    // take over its path.
    roteador.registrar("/dados", [](Pedido&, Resposta& r) { r.set_content("dados", "text/plain"); });
    instalarModeloRota(roteador, base);
    appRotas(roteador, arvore, base);
    // Port 0 lets the system choose a free one. The client can be made only afterwards, with the
    // port that was really opened.
    ASSERT_TRUE(srv.abrir("127.0.0.1", 0));
    srv.iniciar([this](Pedido& p, Resposta& r) { roteador.servir(p, r); });
    cli = std::make_unique<httplib::Client>(apoio::cliente("127.0.0.1", srv.portaAberta()));
  }

  void TearDown() override { srv.parar(std::chrono::seconds(1)); }

  // The body goes in pieces of 1 MiB: ThreadSanitizer checks the whole buffer a send is given, and
  // the library gives each send all that is left, so one 64 MiB body cost it minutes of work.
  httplib::Result instalar(const std::string& consulta, const std::string& corpo) {
    // Sends corpo with its length declared beforehand. The library calls the lambda again, with
    // desde moved on, until all of it has gone.
    return cli->Post(
        "/instalar-modelo" + consulta, corpo.size(),
        [&corpo](size_t desde, size_t resta, httplib::DataSink& s) {
          return s.write(corpo.data() + desde, std::min(resta, size_t(1) << 20));
        },
        "application/octet-stream");
  }
};

// These headers are expected on the 404 answers and on the pieces read from disk as well, not only
// on the page.
void cabecalhosDeSeguranca(const httplib::Response& r) {
  EXPECT_EQ(r.get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(r.get_header_value("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(r.get_header_value("Content-Security-Policy"), politicaPagina());
  EXPECT_EQ(r.get_header_value("Cross-Origin-Opener-Policy"), "same-origin");
  EXPECT_EQ(r.get_header_value("Cross-Origin-Embedder-Policy"), "credentialless");
}
}  // namespace

// The match is exact: the dot is needed and case counts, so ".WASM" and "wasm" get no type.
TEST(AppWebTipos, TabelaExataPelaExtensao) {
  struct {
    const char* ext;
    const char* tipo;
  } casos[] = {
      {".wasm", "application/wasm"},        {".mjs", "text/javascript; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
      {".json", "application/json"},        {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},            {".png", "image/png"},
      {".ico", "image/x-icon"},             {".WASM", ""},
      {".htm", ""},                         {"wasm", ""},
  };
  for (auto& c : casos) EXPECT_EQ(tipoDoApp(c.ext), c.tipo) << c.ext;
}

TEST(AppWebNonce, SoAsTagsInlineRecebem) {
  // Stays the same throughout the process, which lets the tests build their expected text from it.
  const std::string n = nonceScript();
  ASSERT_EQ(n.size(), 36u);
  EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string com = "<script nonce=\"" + n + "\"";
  // A tag counts as inline when its name is exactly "script", in whatever case, and it has no src
  // attribute. data-src is another attribute, and an unclosed tag stays as it is. The opening
  // comes out in lower case: "<Script\ttype=x>" gets "<script", the nonce and then the rest
  // unchanged.
  struct {
    std::string entrada, saida;
  } casos[] = {
      {"<script>x()</script>", com + ">x()</script>"},
      {"<SCRIPT>x()</SCRIPT>", com + ">x()</SCRIPT>"},
      {"<script type=\"module\">x()</script>", com + " type=\"module\">x()</script>"},
      {"<Script\ttype=x>", com + "\ttype=x>"},
      {"<script data-src=\"a\">", com + " data-src=\"a\">"},
      {"<script src=\"a.js\"></script>", "<script src=\"a.js\"></script>"},
      {"<script defer SRC = \"a.js\">", "<script defer SRC = \"a.js\">"},
      {"<script\nsrc=a.js>", "<script\nsrc=a.js>"},
      {"<scripts>x</scripts>", "<scripts>x</scripts>"},
      {"<script/>", "<script/>"},
      {"<p>fim <script", "<p>fim <script"},
      {"<script>a</script><script>b</script>", com + ">a</script>" + com + ">b</script>"},
  };
  for (auto& c : casos) EXPECT_EQ(comNonce(c.entrada), c.saida) << c.entrada;
}

TEST(AppWebPolitica, OrigemDaNuvemSoQuandoSegura) {
  const std::string n = nonceScript();
  // The origin goes into three directives: connect-src, img-src and media-src. It brings its own
  // leading space from the table, so an empty one leaves no trace.
  auto esperado = [&](const std::string& origem) {
    return "default-src 'self'; frame-ancestors 'self'; script-src 'self' 'nonce-" + n +
           "' blob: 'unsafe-eval' 'wasm-unsafe-eval'; script-src-attr 'none'; object-src 'none'; "
           "worker-src 'self' blob:; connect-src 'self' blob: data:" + origem +
           "; img-src 'self' data: blob:" + origem + "; media-src 'self' data: blob:" + origem +
           "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; frame-src 'self' blob: data:; "
           "base-uri 'none'; form-action 'self'";
  };
  struct {
    const char* endereco;
    const char* origem;
  } casos[] = {
      {"https://nuvem.tavik.com.br", " https://nuvem.tavik.com.br"},
      {"http://127.0.0.1:8080/api/", " http://127.0.0.1:8080"},
      {"https://a b.com", ""},
      {"https://x\"y.com", ""},
      {"https://x'y.com", ""},
      {"https://a;b.com", ""},
      {"https://a,b.com", ""},
      {"ftp://nuvem.com", ""},
      {"https://", ""},
      {"nuvem.com", ""},
      {"", ""},
  };
  for (auto& c : casos) {
    // The hook holds a reference to c, which lives only for this turn of the loop; each turn sets
    // it anew before it is used.
    gancho::nuvemServidor = [&] { return std::string(c.endereco); };
    EXPECT_EQ(politicaPagina(), esperado(c.origem)) << c.endereco;
  }
  // The hook is global. Left set, it would refer to a case that is gone and would change the
  // policy in later tests.
  gancho::nuvemServidor = nullptr;
  EXPECT_EQ(politicaPagina(), esperado(""));
}

TEST_F(AppWeb, RaizEIndexSaoAMesmaPaginaComUmEtag) {
  auto raiz = cli->Get("/");
  auto index = cli->Get("/index.html");
  ASSERT_TRUE(raiz && index);
  EXPECT_EQ(raiz->status, 200);
  EXPECT_EQ(raiz->body, index->body);
  EXPECT_EQ(raiz->get_header_value("ETag"), index->get_header_value("ETag"));
  // The digest is of the page as embedded, before the nonce goes in. The part after the hyphen
  // adds the nonce, because the bytes served change with it.
  EXPECT_EQ(raiz->get_header_value("ETag"),
            "\"" + apoio::sha256DoOpenssl(pagina).substr(0, 20) + "-" + nonceScript().substr(0, 8) + "\"");
  EXPECT_EQ(raiz->get_header_value("Content-Type"), "text/html; charset=utf-8");
  cabecalhosDeSeguranca(*raiz);

  // the inline scripts carry the nonce of the header's script-src; the others stay as they are
  const std::string nonce = nonceScript();
  // The browser runs an inline script only if its nonce equals the one in the header, so both must
  // come from the same value.
  EXPECT_NE(raiz->get_header_value("Content-Security-Policy").find("'nonce-" + nonce + "'"), std::string::npos);
  EXPECT_EQ(raiz->body,
            "<html><head><script nonce=\"" + nonce + "\">a()</SCRIPT><script src=\"lib/x.js\"></script>"
            "</head><body><scripts>texto</scripts><script nonce=\"" + nonce +
                "\" type=\"module\">b()</script></body></html>");
}

TEST_F(AppWeb, ArquivosComTipoEEtagDoConteudo) {
  auto r = cli->Get("/lib/x.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, js);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // get_header_value shows only one value, so a second Content-Type would go unseen without this
  // count.
  EXPECT_EQ(r->headers.count("Content-Type"), 1u);
  // No nonce part here: these bytes do not change between runs, so a browser's copy stays valid.
  EXPECT_EQ(r->get_header_value("ETag"), "\"" + apoio::sha256DoOpenssl(js).substr(0, 20) + "\"");
  cabecalhosDeSeguranca(*r);

  auto w = cli->Get("/lib/y.wasm");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->get_header_value("Content-Type"), "application/wasm");
  EXPECT_EQ(w->body, wasm);

  // Both ends of a range are included, so 0-6 is seven bytes: "console".
  auto parte = cli->Get("/lib/x.js", {{"Range", "bytes=0-6"}});
  ASSERT_TRUE(parte);
  EXPECT_EQ(parte->status, 206);
  EXPECT_EQ(parte->body, "console");
}

TEST_F(AppWeb, SoOEtagExatoDa304) {
  auto r = cli->Get("/lib/x.js");
  ASSERT_TRUE(r);
  std::string etag = r->get_header_value("ETag");
  // Only the bare tag as it was sent gives 304. The weak form, a list that contains the tag and
  // "*" get the whole file again.
  struct {
    std::string valor;
    int status;
  } casos[] = {
      {etag, 304},
      {"W/" + etag, 200},
      {"\"outro\", " + etag, 200},
      {etag + ", \"outro\"", 200},
      {"*", 200},
  };
  for (auto& c : casos) {
    auto v = cli->Get("/lib/x.js", {{"If-None-Match", c.valor}});
    ASSERT_TRUE(v) << c.valor;
    EXPECT_EQ(v->status, c.status) << c.valor;
    // A 304 has no body but still carries the ETag, as the next check shows.
    EXPECT_EQ(v->body, c.status == 304 ? "" : js) << c.valor;
    EXPECT_EQ(v->get_header_value("ETag"), etag);
  }
}

TEST_F(AppWeb, CaminhoSemArquivoDa404ComOsCabecalhos) {
  // "/lib" is only the beginning of the path of existing files. It is no file itself, so there is
  // no listing.
  for (const char* caminho : {"/nao/existe.js", "/lib", "/lib/"}) {
    auto r = cli->Get(caminho);
    ASSERT_TRUE(r) << caminho;
    EXPECT_EQ(r->status, 404) << caminho;
    EXPECT_EQ(r->body, "404 page not found\n") << caminho;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8") << caminho;
    cabecalhosDeSeguranca(*r);
  }
  // a path that another route claims never reaches this handler
  auto d = cli->Get("/dados");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->body, "dados");
  // The ETag comes from the application's handler, so its absence shows that the other route
  // answered.
  EXPECT_FALSE(d->has_header("ETag"));
}

TEST_F(AppWeb, InstalarModeloRecusaPedidoInvalido) {
  // A body of an accepted size, so the refusals can come only from the number or the method.
  const std::string mib(modeloMinimo, 'm');
  struct {
    const char* nome;
    std::string consulta;
    bool get;
  } casos[] = {
      {"n = 0", "?n=0", false},   {"n = 10", "?n=10", false}, {"sem n", "", false},
      {"n vazio", "?n=", false},  {"n letra", "?n=a", false}, {"por GET", "?n=1", true},
  };
  for (auto& c : casos) {
    auto r = c.get ? cli->Get("/instalar-modelo" + c.consulta) : instalar(c.consulta, mib);
    ASSERT_TRUE(r) << c.nome << " " << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 400) << c.nome;
    EXPECT_EQ(r->body, "pedido inválido\n") << c.nome;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8") << c.nome;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << c.nome;
  }
  // The GET case has a valid number, and even so nothing may be written.
  EXPECT_FALSE(fs::exists(base + "/ia/modelo-1.wasm"));
}

TEST_F(AppWeb, InstalarModeloPelosLimitesDeTamanho) {
  // Both limits are themselves accepted; one byte less gives 400 and one more gives 413. The
  // number in the message is the one from the query.
  struct {
    const char* n;
    size_t tamanho;
    int status;
    std::string resposta;
  } casos[] = {
      {"1", modeloMinimo, 200, "ok"},
      {"2", modeloMaximo, 200, "ok"},
      {"3", modeloMinimo - 1, 400, "arquivo modelo-3 incompleto\n"},
      {"4", modeloMaximo + 1, 413, "arquivo modelo-4 grande demais: não foi gravado\n"},
      {"5", 0, 400, "arquivo modelo-5 incompleto\n"},
  };
  for (auto& c : casos) {
    // A different letter for each case, 'b' for 1 up to 'f' for 5, so a piece stored under the
    // wrong number would be noticed.
    std::string corpo(c.tamanho, char('a' + c.n[0] - '0'));
    auto r = instalar(std::string("?n=") + c.n, corpo);
    ASSERT_TRUE(r) << c.n << " " << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status) << c.n;
    EXPECT_EQ(r->body, c.resposta) << c.n;
    std::string alvo = base + "/ia/modelo-" + c.n + ".wasm";
    // The temporary file must be gone after a refusal as well as after a success.
    EXPECT_FALSE(fs::exists(alvo + ".tmp")) << c.n;
    if (c.status == 200) {
      EXPECT_EQ(apoio::lerTudo(alvo), corpo) << c.n;
      // Read and write for the owner alone; perms::all masks the value down to the permission
      // bits.
      EXPECT_EQ(fs::status(alvo).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    } else {
      EXPECT_FALSE(fs::exists(alvo)) << c.n;
    }
  }
}

TEST_F(AppWeb, InstalacaoQueFalhaGuardaAPecaAnterior) {
  std::string antes(modeloMinimo, 'x');
  // The good piece comes first, so the two failures below have something they could damage.
  ASSERT_EQ(instalar("?n=6", antes)->status, 200);
  auto grande = instalar("?n=6", std::string(modeloMaximo + 1, 'y'));
  ASSERT_TRUE(grande) << httplib::to_string(grande.error());
  EXPECT_EQ(grande->status, 413);
  auto pequeno = instalar("?n=6", "curto");
  ASSERT_TRUE(pequeno) << httplib::to_string(pequeno.error());
  EXPECT_EQ(pequeno->status, 400);
  // Both failed uploads named the same piece, one too large and one too small. The old content
  // must still be there byte for byte.
  EXPECT_EQ(apoio::lerTudo(base + "/ia/modelo-6.wasm"), antes);
  EXPECT_FALSE(fs::exists(base + "/ia/modelo-6.wasm.tmp"));
}

TEST_F(AppWeb, InstalarSemPoderCriarOArquivoDa500) {
  fs::create_directories(base);
  // A regular file called "ia" takes the place of the folder, so nothing can be created below it.
  std::ofstream(base + "/ia") << "um arquivo no lugar da pasta";
  auto r = instalar("?n=1", std::string(modeloMinimo, 'a'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  // The error names the temporary file, which is the one the upload is written to first.
  EXPECT_NE(r->body.find("modelo-1.wasm.tmp"), std::string::npos) << r->body;
  EXPECT_TRUE(r->body.ends_with("\n"));
}

TEST_F(AppWeb, PecaInstaladaVoltaPeloCaminhoDaPagina) {
  std::string peca(modeloMinimo, 'p');
  // A zero at the start would cut the piece to nothing if it were handled as a C string on the
  // way.
  peca[0] = '\0';
  ASSERT_EQ(instalar("?n=7", peca)->status, 200);
  auto r = cli->Get("/ia/modelo-7.wasm");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, peca);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/wasm");
  EXPECT_EQ(r->headers.count("Content-Type"), 1u);
  cabecalhosDeSeguranca(*r);
  // A piece on disk carries the date of its last change. Sent back as If-Modified-Since, it must
  // give 304 below.
  std::string data = r->get_header_value("Last-Modified");
  ASSERT_FALSE(data.empty());

  // Leaves out the zero at position 0 and takes three bytes.
  auto faixa = cli->Get("/ia/modelo-7.wasm", {{"Range", "bytes=1-3"}});
  ASSERT_TRUE(faixa);
  EXPECT_EQ(faixa->status, 206);
  EXPECT_EQ(faixa->body, "ppp");

  auto igual = cli->Get("/ia/modelo-7.wasm", {{"If-Modified-Since", data}});
  ASSERT_TRUE(igual);
  EXPECT_EQ(igual->status, 304);
  EXPECT_EQ(igual->body, "");
}

TEST_F(AppWeb, ModelosPeloUltimoElementoSoDasPastasIa) {
  fs::create_directories(base + "/ia/modelo-pasta");
  // Three names begin with "modelo" and are served. "x" does not, and must give 404 although it
  // exists.
  for (const char* nome : {"modelo.json", "modelo-pesos-1.wasm", "modelo-cpu.onnx", "x"})
    std::ofstream(base + "/ia/" + nome) << "disco " << nome;
  std::ofstream(base + "/segredo") << "fora da pasta ia";
  // The link has a permitted name but leads to a file outside the folder.
  fs::create_symlink(base + "/segredo", base + "/ia/modelo-atalho.json");
  // corpo is the expected body for 200 and the expected Location for 301. For 404 it is not used.
  struct Caso {
    const char* caminho;
    int status;
    std::string corpo;
  };
  for (const Caso& c : {
           // %2f is decoded to a slash before the path is cleaned, so
           // "/ia/modelo%2f..%2f..%2fsegredo" becomes "/segredo" and is answered with a redirect.
           // %5c is a backslash, which separates nothing here, so that path gives 404.
           Caso{"/ia/modelo.json", 200, "disco modelo.json"},
           Caso{"/ia/modelo-pesos-1.wasm", 200, "disco modelo-pesos-1.wasm"},
           Caso{"/ia/modelo-cpu.onnx", 200, "disco modelo-cpu.onnx"},
           // the last element only, wherever it stands below "ia/modelo"
           Caso{"/ia/modelo/sub/modelo.json", 200, "disco modelo.json"},
           // ".." is resolved before: such a path is sent to its clean form, which no longer begins
           // with "ia/modelo"
           Caso{"/ia/modelo/../x", 301, "/ia/x"},
           Caso{"/ia/modelo%2f..", 301, "/ia"},
           Caso{"/ia/modelo%2f..%2f..%2fsegredo", 301, "/segredo"},
           Caso{"/ia/modelo%5c..%5c..%5csegredo", 404, ""},
           // a folder or a link is not a regular file of the folder
           Caso{"/ia/modelo-pasta", 404, ""},
           Caso{"/ia/modelo-atalho.json", 404, ""},
           Caso{"/ia/x", 404, ""},
       }) {
    auto r = cli->Get(c.caminho);
    ASSERT_TRUE(r) << c.caminho;
    EXPECT_EQ(r->status, c.status) << c.caminho;
    if (c.status == 200) EXPECT_EQ(r->body, c.corpo) << c.caminho;
    if (c.status == 301) EXPECT_EQ(r->get_header_value("Location"), c.corpo) << c.caminho;
    // The files written to the "ia" folder begin with "disco", so an answer other than 200 that
    // holds the word would have leaked one of them.
    if (c.status != 200) EXPECT_EQ(r->body.find("disco"), std::string::npos) << c.caminho;
    EXPECT_EQ(r->body.find("fora da pasta ia"), std::string::npos) << c.caminho;
  }
}

TEST_F(AppWeb, PastaDoProgramaVemAntesDaPastaBase) {
  // This is the folder of the running test program, not the temporary one, so what is put there
  // has to be removed by hand.
  std::string pastaIa = pastaPrograma() + "/ia";
  fs::create_directories(pastaIa);
  std::string aoLado = pastaIa + "/modelo-9.wasm";
  std::ofstream(aoLado) << "do programa";
  // Puts a piece with the same name and other content in the base folder, so the answer tells
  // which of the two was read.
  ASSERT_EQ(instalar("?n=9", std::string(modeloMinimo, 'b'))->status, 200);
  auto r = cli->Get("/ia/modelo-9.wasm");
  // Removed before the checks below, since a failed one would leave the file there for later
  // tests.
  fs::remove(aoLado);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "do programa");
}

// The real program with its embedded page.
namespace {
struct Pagina {
  httplib::Headers cab;
  std::string corpo;
};

// Keeps no status. A request without an answer gives an empty Pagina, so callers check that corpo
// is not empty before relying on the headers.
Pagina obter(apoio::Tavik& t, const std::string& caminho) {
  httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
  auto r = c.Get(caminho);
  if (!r) return {};
  return {r->headers, r->body};
}

// A missing header reads as an empty string, so two missing ones compare as equal.
std::string valor(const httplib::Headers& h, const char* nome) {
  auto it = h.find(nome);
  return it == h.end() ? "" : it->second;
}

// The first library script of the page (its path has the library's version in it).
std::string arquivoDeBiblioteca(const std::string& html) {
  auto i = html.find("src=\"bibliotecas/");
  if (i == std::string::npos) return "";
  // Skips the five characters of src=" so that the path starts at "bibliotecas/". The part up to
  // the closing quote is then returned with a slash in front.
  i += 5;
  return "/" + html.substr(i, html.find('"', i) - i);
}
}  // namespace

TEST(AppWebPrograma, NovaExecucaoMudaOEtagDaPaginaMasNaoODasBibliotecas) {
  // Two runs side by side, each asked on its own port, stand for two executions of the program.
  apoio::Tavik a, b;
  ASSERT_TRUE(a.iniciar());
  ASSERT_TRUE(b.iniciar());
  Pagina pa = obter(a, "/"), pb = obter(b, "/");
  ASSERT_FALSE(pa.corpo.empty());
  EXPECT_EQ(pa.corpo.find("<title>Tavik</title>") != std::string::npos, true);
  // The content is the same in both, but the nonce part of the tag differs from run to run. A
  // browser therefore does not keep a page whose nonce no longer fits the header.
  EXPECT_NE(valor(pa.cab, "ETag"), valor(pb.cab, "ETag"));
  EXPECT_EQ(valor(pa.cab, "ETag"), valor(obter(a, "/index.html").cab, "ETag"));

  // every inline script of the page carries this run's nonce, the one in the header
  std::string csp = valor(pa.cab, "Content-Security-Policy");
  auto i = csp.find("'nonce-");
  ASSERT_NE(i, std::string::npos);
  // Skips the seven characters of 'nonce- including the quote, then takes the 36 digits.
  std::string nonce = csp.substr(i + 7, 36);
  size_t comNonce = 0;
  // Counts only tags that hold nothing but the nonce; one with further attributes does not match
  // this text.
  for (size_t k = pa.corpo.find("<script nonce=\"" + nonce + "\">"); k != std::string::npos;
       k = pa.corpo.find("<script nonce=\"" + nonce + "\">", k + 1))
    ++comNonce;
  EXPECT_GE(comNonce, 4u);
  // A bare tag would be a script without the nonce, which the policy would block.
  EXPECT_EQ(pa.corpo.find("<script>"), std::string::npos);

  std::string lib = arquivoDeBiblioteca(pa.corpo);
  ASSERT_FALSE(lib.empty());
  Pagina la = obter(a, lib), lb = obter(b, lib);
  ASSERT_FALSE(la.corpo.empty());
  // The tag of a library depends on its content alone, so a browser's copy survives a restart of
  // the program.
  EXPECT_EQ(valor(la.cab, "ETag"), valor(lb.cab, "ETag"));
  EXPECT_EQ(valor(la.cab, "Content-Type"), "text/javascript; charset=utf-8");
  for (const char* icone : {"/icone-16.png", "/icone-256.png", "/tavik-icone.png"})
    EXPECT_EQ(valor(obter(a, icone).cab, "Content-Type"), "image/png") << icone;
}

TEST(AppWebPrograma, IsolamentoDesligadoSoPorTavikIsolar0) {
  apoio::Tavik ligado, desligado;
  ASSERT_TRUE(ligado.iniciar());
  // The variable is given to the second program only, so the first shows the default.
  ASSERT_TRUE(desligado.iniciar({{"TAVIK_ISOLAR", "0"}}));
  Pagina l = obter(ligado, "/"), d = obter(desligado, "/");
  EXPECT_EQ(valor(l.cab, "Cross-Origin-Embedder-Policy"), "credentialless");
  EXPECT_EQ(valor(l.cab, "Cross-Origin-Opener-Policy"), "same-origin");
  EXPECT_FALSE(d.cab.contains("Cross-Origin-Embedder-Policy"));
  EXPECT_FALSE(d.cab.contains("Cross-Origin-Opener-Policy"));
  // Without this check a failed request would pass too, since an empty Pagina also lacks both
  // headers.
  EXPECT_FALSE(d.corpo.empty());

  // the model install needs the session secret
  httplib::Client c = apoio::cliente("127.0.0.1", ligado.porta);
  auto r = c.Post("/instalar-modelo?n=1", "", "application/octet-stream");
  ASSERT_TRUE(r);
  // The fixture above registers the route without this protection, so only the real program can
  // show the refusal.
  EXPECT_EQ(r->status, 403);
}
