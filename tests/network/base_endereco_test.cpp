// The base without the loopback override, in a network namespace of its own joined to this one
// by a veth pair: it listens on the namespace's address, and names it among its addresses.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

using namespace std::chrono_literals;

namespace {
// Starts the real program inside a network namespace and connects to it from outside, to see which
// address it listens on when none is imposed. Namespace holds the names and builds the link; the
// test writes the configuration, spawns the program, waits for its log line and probes the port
// with openssl. The probes' results are kept and the process is stopped and reaped before they are
// checked, so a failed check leaves nothing running. It needs root and the ip and openssl tools.
apoio::Saida sh(const std::string& c) { return apoio::rodar({"bash", "-c", c + " 2>&1"}); }

struct Namespace {
  std::string nome, vethFora, vethDentro, fora, dentro;
  explicit Namespace(int n) {
    std::string id = std::to_string(::getpid() % 100000);
    nome = "tavik-teste-" + id;
    vethFora = "tvk" + id + "a";
    vethDentro = "tvk" + id + "b";
    std::string rede = "10.211." + std::to_string(n) + ".";
    fora = rede + "1";
    dentro = rede + "2";
  }
  // set -e stops at the first failing step. The inner end gets its address after the move, because
  // changing namespace drops an interface's addresses.
  bool criar() {
    auto r = sh("set -e; ip netns add " + nome + "; ip link add " + vethFora + " type veth peer name " + vethDentro +
                "; ip link set " + vethDentro + " netns " + nome + "; ip addr add " + fora + "/24 dev " + vethFora +
                "; ip link set " + vethFora + " up; ip netns exec " + nome + " ip addr add " + dentro + "/24 dev " +
                vethDentro + "; ip netns exec " + nome + " ip link set " + vethDentro + " up; ip netns exec " + nome +
                " ip link set lo up");
    EXPECT_EQ(r.status, 0) << r.texto;
    return r.status == 0;
  }
  // Runs even when criar failed halfway, so both deletions are tried and their results ignored.
  ~Namespace() { sh("ip netns del " + nome + "; ip link del " + vethFora); }
};

TEST(BaseEndereco, OuveNoEnderecoDoComputador) {
  ASSERT_EQ(::geteuid(), 0u) << "criar namespaces de rede pede root";
  Namespace ns(int(::getpid() % 250));
  ASSERT_TRUE(ns.criar());
  std::string local = apoio::pastaTemporaria("tavik-ns");
  std::string pasta = local + "/Tavik";
  std::filesystem::create_directories(pasta);
  std::ofstream(pasta + "/rede.json") << nlohmann::json{{"papel", "base"}, {"nome", "Base"}}.dump();
  std::string portaRede = std::to_string(apoio::portaLivre());

  // the program runs inside the namespace; ip execs it, so the process keeps this id
  std::vector<std::string> args = {"ip", "netns", "exec", ns.nome, "env", "LOCALAPPDATA=" + local,
                                   "XDG_CONFIG_HOME=" + local + "/config", "TAVIK_PORTA=" + std::to_string(apoio::portaLivre()),
                                   "TAVIK_PORTA_REDE=" + portaRede, "TAVIK_REDE_ENDERECO=", "TAVIK_NUVEM=", "DISPLAY=",
                                   "WAYLAND_DISPLAY=", TAVIK_BIN};
  // These pointers refer to the strings in args, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ), 0);
  auto log = [&] { return apoio::lerTudo(pasta + "/tavik.log"); };
  bool aberta = apoio::esperar([&] { return log().find("rede: base aberta em") != std::string::npos; }, 30s);

  // seen from this namespace, at the other one's address
  auto cliente = sh("openssl s_client -connect " + ns.dentro + ":" + portaRede + " -tls1_2 </dev/null");
  auto f = sh("openssl x509 -in '" + pasta + "/rede-cert.pem' -noout -fingerprint -sha256");
  auto visto = sh("openssl s_client -connect " + ns.dentro + ":" + portaRede +
                  " </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256");
  ::kill(pid, SIGTERM);
  if (!apoio::esperar([&] { int st; return ::waitpid(pid, &st, WNOHANG) == pid; }, 20s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(aberta) << log();
  EXPECT_NE(log().find("rede: base aberta em [" + ns.dentro + "]"), std::string::npos) << log();
  EXPECT_EQ(cliente.status, 0) << cliente.texto;
  EXPECT_EQ(visto.texto, f.texto);
  // Two empty outputs would also be equal, so a real fingerprint is required.
  EXPECT_NE(f.texto.find("Fingerprint="), std::string::npos);
}
}  // namespace
