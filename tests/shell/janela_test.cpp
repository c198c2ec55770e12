// The browser window: profile settings, the program's browser processes, "/sistema/grafico"
// and a real window under Xvfb.
#include "shell/janela.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/json.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"

namespace fs = std::filesystem;

namespace {
// A process that stays up with the profile argument on its command line, as a browser would.
pid_t falsoNavegador(const std::string& perfil, bool ignoraTerm = false) {
  pid_t p = ::fork();
  if (p == 0) {
    if (ignoraTerm) ::signal(SIGTERM, SIG_IGN);  // kept across exec
    ::execl("/bin/bash", "bash", "-c", "while :; do sleep 0.05; done", "navegador",
            ("--user-data-dir=" + perfil).c_str(), nullptr);
    ::_exit(127);
  }
  // ready once its command line is the shell's
  apoio::esperar(
      [&] {
        // Until exec replaces it, the child still shows the test's own command line, and a lookup
        // by profile made that early could miss it.
        return apoio::lerTudo("/proc/" + std::to_string(p) + "/cmdline").find("--user-data-dir=") != std::string::npos;
      },
      std::chrono::seconds(10));
  return p;
}

// Lays down a profile lock in Chromium's form, a symlink whose target is "host-pid": pid 412 on
// host "pc" gives "pc-412". An empty host means this computer. The target is only text, so the
// link dangles.
void travar(const std::string& perfil, pid_t pid, std::string host = "") {
  if (host.empty()) {
    // One zeroed byte is held back, so the name stays terminated even if gethostname cuts it
    // short.
    char h[256] = {};
    ::gethostname(h, sizeof h - 1);
    host = h;
  }
  fs::create_directories(perfil);
  fs::create_symlink(host + "-" + std::to_string(pid), perfil + "/SingletonLock");
}

// Polls without blocking and reaps the child when it ends. After a true result the pid is gone and
// must not be waited for or killed again.
bool terminou(pid_t p) {
  return apoio::esperar([&] { return ::waitpid(p, nullptr, WNOHANG) == p; }, std::chrono::seconds(5));
}
}  // namespace

TEST(GarantirAceleracao, AjustaSoOQuePrecisa) {
  // The first row shows both settings corrected while "x" survives. The later rows show that a
  // missing hardware_acceleration_mode is not added, but a background_mode of the wrong type is
  // replaced by an object.
  struct {
    const char* nome;
    std::string antes;
    std::string depois;  // empty: left untouched
  } casos[] = {
      {"desligada", R"({"hardware_acceleration_mode":{"enabled":false},"x":1})",
       R"({"background_mode":{"enabled":false},"hardware_acceleration_mode":{"enabled":true},"x":1})"},
      {"segundo plano ligado", R"({"background_mode":{"enabled":true,"y":2}})", R"({"background_mode":{"enabled":false,"y":2}})"},
      {"segundo plano de outro tipo", R"({"background_mode":7})", R"({"background_mode":{"enabled":false}})"},
      {"já certo", R"({"background_mode":{"enabled":false}})", ""},
      {"não é objeto", R"([1,2])", ""},
      {"quebrado", R"({"background_mode":)", ""},
  };
  for (auto& c : casos) {
    auto perfil = apoio::pastaTemporaria("perfil");
    std::ofstream(perfil + "/Local State") << c.antes;
    garantirAceleracao(perfil);
    std::string agora = apoio::lerTudo(perfil + "/Local State");
    if (c.depois.empty()) {
      // Compared as raw text, since an untouched file keeps its bytes; a rewritten one is compared
      // as parsed JSON, where spacing and key order do not count.
      EXPECT_EQ(agora, c.antes) << c.nome;
    } else {
      EXPECT_EQ(json::parse(agora), json::parse(c.depois)) << c.nome;
    }
  }
  auto vazio = apoio::pastaTemporaria("perfil");
  garantirAceleracao(vazio);
  EXPECT_FALSE(fs::exists(vazio + "/Local State")) << "o navegador cria o arquivo na primeira vez";
}

TEST(JanelasDoTavik, AchaPelaTravaDoPerfilEFechaSoAsDoPrograma) {
  auto base = apoio::pastaTemporaria("janelas");
  std::string perfil = base + "/Perfil-chromium";
  pid_t nosso = falsoNavegador(perfil);
  travar(perfil, nosso);
  // a browser of another profile, never the program's
  std::string alheio = apoio::pastaTemporaria("alheio") + "/Perfil-chrome";
  pid_t outro = falsoNavegador(alheio);
  travar(alheio, outro);

  EXPECT_EQ(pidDoPerfil(perfil), nosso);
  EXPECT_EQ(pidsDoTavik(base), std::set<pid_t>{nosso});

  // a lock of another computer or naming a process of another profile is not ours
  auto p2 = apoio::pastaTemporaria("trava") + "/Perfil-edge";
  // The pid is alive and does run with a profile of ours, so the foreign host name alone has to
  // rule the lock out.
  travar(p2, nosso, "outro-computador");
  EXPECT_EQ(pidDoPerfil(p2), 0);
  auto p3 = apoio::pastaTemporaria("trava") + "/Perfil-edge";
  // Here the host is this one and the pid is alive, but its command line names another profile, as
  // happens when a number is reused.
  travar(p3, outro);
  EXPECT_EQ(pidDoPerfil(p3), 0) << "uma trava velha com o número de outro processo";

  janelasFechar(base);
  EXPECT_TRUE(terminou(nosso));
  // With WNOHANG, 0 means the child exists and has not ended; its pid would come back if it had.
  EXPECT_EQ(::waitpid(outro, nullptr, WNOHANG), 0) << "o outro navegador continua";
  EXPECT_EQ(pidDoPerfil(perfil), 0);
  ::kill(outro, SIGKILL);
  ::waitpid(outro, nullptr, 0);
}

TEST(JanelasDoTavik, NavegadorQueNaoFechaFicaNoRegistro) {
  auto base = apoio::pastaTemporaria("teimoso");
  std::string perfil = base + "/Perfil-chrome";
  pid_t teimoso = falsoNavegador(perfil, true);
  travar(perfil, teimoso);
  janelasFechar(base);  // about 5 s of asking
  EXPECT_EQ(::waitpid(teimoso, nullptr, WNOHANG), 0);
  ::kill(teimoso, SIGKILL);
  ::waitpid(teimoso, nullptr, 0);
}

TEST(RotaGrafico, AceitaSoOsModosConhecidos) {
  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar());
  httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
  c.set_default_headers({{"X-Tavik", apoio::lerTudo(t.base() + "/sessao.chave")}});
  auto get = c.Get("/sistema/grafico");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "{\"grafico\":\"\"}\n");
  // Both fields are optional, so an empty object passes. An unknown mode, a wrong type in either
  // field, broken JSON and a list are all refused.
  struct {
    std::string corpo;
    int status;
  } casos[] = {
      {R"({"grafico":"gl","reabrir":false})", 200}, {R"({"grafico":""})", 200},  {R"({})", 200},
      {R"({"grafico":"d3d11"})", 400},              {R"({"grafico":1})", 400},   {R"({"reabrir":"sim"})", 400},
      {"{\"grafico\":", 400},                       {"[]", 400},
  };
  for (auto& caso : casos) {
    auto r = c.Post("/sistema/grafico", caso.corpo, "application/json");
    ASSERT_TRUE(r) << caso.corpo;
    EXPECT_EQ(r->status, caso.status) << caso.corpo;
    // An accepted post answers with an empty mode even in the row that sends "gl"; that value is
    // looked for in the log below.
    EXPECT_EQ(r->body, caso.status == 200 ? "{\"grafico\":\"\"}\n" : "pedido inválido\n") << caso.corpo;
  }
  EXPECT_NE(t.log().find("janela: modo gráfico \"gl\" (reabrir false)"), std::string::npos) << t.log();
}
