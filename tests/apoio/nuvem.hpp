#pragma once
// Starts the real tavik-nuvem for tests: in a temporary folder of its own, on a free port, in
// test mode (its request log and fault injection, see service/teste.hpp).
//
//   apoio::Nuvem n;
//   ASSERT_TRUE(n.iniciar());
//   std::string conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
//   ... talk to n.url() ...
//   n.falhar({{"caminho", "/api/relatorios"}, {"status", 503}});
//   auto pedidos = n.pedidos("/api/relatorios");
//
// parar() and iniciar() again keep the data folder: that is a restart of the service.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio {

struct Nuvem {
  std::string pasta;  // the temporary folder: "dados" (the service's store) and "servico.log"
  int porta = 0;
  pid_t pid = -1;
  bool tls = false;

  std::string dados() const { return pasta + "/dados"; }
  std::string url() const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(porta);
  }
  // What the service wrote to its standard error.
  std::string log() const { return lerTudo(pasta + "/servico.log"); }

  // A self-signed certificate for 127.0.0.1 in its folder, made by openssl; the arguments that
  // make the service answer over TLS with it, empty when openssl failed.
  std::vector<std::string> argumentosTLS() {
    if (pasta.empty()) pasta = pastaTemporaria("nuvem");
    std::string cert = pasta + "/cert.pem", chave = pasta + "/chave.pem";
    auto r = rodar({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", chave, "-out", cert});
    if (r.status != 0) return {};
    return {"--cert", cert, "--chave", chave};
  }

  // Starts it on a port of its own choosing and reads the port from its first output line;
  // extra arguments go after the usual ones (for example {"--cert", c, "--chave", k}).
  bool iniciar(std::vector<std::string> extra = {}) {
    if (pasta.empty()) pasta = pastaTemporaria("nuvem");
    std::vector<std::string> args = {TAVIK_NUVEM_BIN, "--dados", dados(), "--porta", "0", "--teste"};
    args.insert(args.end(), extra.begin(), extra.end());
    int saida[2];
    if (::pipe2(saida, O_CLOEXEC) != 0) return false;
    bool lancou = lancar(args, -1, saida[1], pasta + "/servico.log", pid);
    ::close(saida[1]);
    if (!lancou) {
      ::close(saida[0]);
      return false;
    }
    std::string linha = lerLinha(saida[0]);
    ::close(saida[0]);
    // "tavik-nuvem ouvindo em http://127.0.0.1:<port>/"
    auto dois = linha.rfind(':');
    if (dois == std::string::npos) return false;
    porta = std::atoi(linha.c_str() + dois + 1);
    tls = linha.find("https://") != std::string::npos;
    return porta > 0;
  }

  // SIGTERM and wait: the service closes its store.
  void parar() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  // "tavik-nuvem conta criar": the new account's id, or empty on failure.
  std::string criarConta(const std::string& email, const std::string& nome, const std::string& senha) {
    return comando({"conta", "criar", "--email", email, "--nome", nome}, senha);
  }
  // "tavik-nuvem membro criar" with papel "dentista" or "recepcao": the member's id, or empty.
  std::string criarMembro(const std::string& conta, const std::string& usuario,
                          const std::string& nome, const std::string& papel, const std::string& senha) {
    return comando({"membro", "criar", "--conta", conta, "--usuario", usuario, "--nome", nome,
                    "--papel", papel},
                   senha);
  }

  // "tavik-nuvem envio codigo": a new activation code of the account's delivery service, or empty.
  std::string codigoEnvio(const std::string& conta) { return comando({"envio", "codigo", "--conta", conta}, ""); }

  // "tavik-nuvem gagenda" with these options and the client secret on standard input: its first
  // output line, or empty when it failed.
  std::string configurarGagenda(std::vector<std::string> opcoes, const std::string& segredo) {
    opcoes.insert(opcoes.begin(), "gagenda");
    return comando(opcoes, segredo);
  }

  // "tavik-nuvem whatsapp" with these options, the lines of entrada on standard input: its first
  // output line, or empty when it failed.
  std::string whatsapp(std::vector<std::string> opcoes, const std::string& entrada = "") {
    opcoes.insert(opcoes.begin(), "whatsapp");
    return comando(opcoes, entrada);
  }

  // A client of the service (plain HTTP only).
  httplib::Client cliente() const { return apoio::cliente("127.0.0.1", porta); }

  // The request log, all of it or one path's.
  nlohmann::json pedidos(const std::string& caminho = "") const {
    auto r = cliente().Get(caminho.empty() ? "/teste/pedidos" : "/teste/pedidos?caminho=" + caminho);
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }
  void esquecerPedidos() const { cliente().Delete("/teste/pedidos"); }
  // One fault rule (see service/teste.hpp), or none at all.
  bool falhar(const nlohmann::json& regra) const {
    auto r = cliente().Post("/teste/falhas", regra.dump(), "application/json");
    return r && r->status == 200;
  }
  void semFalhas() const { cliente().Delete("/teste/falhas"); }

  ~Nuvem() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

 private:
  // One line, waiting at most 20 s for it.
  static std::string lerLinha(int fd) {
    std::string l;
    char c;
    pollfd p{};
    p.fd = fd;  // a SOCKET on Windows: braces would narrow
    p.events = POLLIN;
    while (::poll(&p, 1, 20000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') l += c;
    return l;
  }

  // Starts the service's program: standard input from entrada (none when -1), standard output to
  // saida, standard error added to the log file. False when it did not start.
  static bool lancar(std::vector<std::string> args, int entrada, int saida, const std::string& log,
                     pid_t& filho) {
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    if (entrada >= 0) posix_spawn_file_actions_adddup2(&acoes, entrada, 0);
    posix_spawn_file_actions_adddup2(&acoes, saida, 1);
    posix_spawn_file_actions_addopen(&acoes, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&filho, argv[0], &acoes, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    return rc == 0;
  }

  // Runs a command of the service on the same data folder with the password on standard input;
  // the first line of its standard output, or empty when it failed.
  std::string comando(std::vector<std::string> args, const std::string& senha) {
    if (pasta.empty()) pasta = pastaTemporaria("nuvem");
    args.insert(args.begin(), TAVIK_NUVEM_BIN);
    args.insert(args.end(), {"--dados", dados()});
    int entrada[2], saida[2];
    if (::pipe2(entrada, O_CLOEXEC) != 0 || ::pipe2(saida, O_CLOEXEC) != 0) return "";
    pid_t filho;
    bool lancou = lancar(args, entrada[0], saida[1], pasta + "/comandos.log", filho);
    ::close(entrada[0]);
    ::close(saida[1]);
    if (lancou) {
      std::string linha = senha + "\n";
      (void)!::write(entrada[1], linha.data(), linha.size());
    }
    ::close(entrada[1]);
    std::string r = lancou ? lerLinha(saida[0]) : "";
    ::close(saida[0]);
    int st = 1;
    if (lancou) ::waitpid(filho, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? r : "";
  }
};

}  // namespace apoio
