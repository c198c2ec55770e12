// Discovery between two network namespaces that the test makes, joined by a veth pair: the base's
// responder in one, the search in the other, which has a default route through the pair so that
// both the limited and the directed broadcast reach the base. Nothing leaves the namespaces.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <future>

#include "base/descritor.hpp"
#include "network/rede_base.hpp"
#include "network/rede_busca.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/network/apoio_rede.hpp"

namespace {
apoio::Saida sh(const std::string& c) { return apoio::rodar({"bash", "-c", c + " 2>&1"}); }

struct Par {
  std::string id = std::to_string(::getpid() % 100000);
  std::string base = "tvk-busca-a-" + id, busca = "tvk-busca-b-" + id;
  std::string rede = "10.214." + std::to_string(::getpid() % 250) + ".";
  std::string enderecoBase = rede + "1";
  bool criar() {
    std::string a = "tvkba" + id, b = "tvkbb" + id;
    auto r = sh("set -e; ip netns add " + base + "; ip netns add " + busca + "; ip link add " + a +
                " netns " + base + " type veth peer name " + b + " netns " + busca + "; ip -n " + base +
                " addr add " + rede + "1/24 dev " + a + "; ip -n " + busca + " addr add " + rede + "2/24 dev " + b +
                "; ip -n " + base + " link set " + a + " up; ip -n " + busca + " link set " + b + " up; ip -n " +
                base + " link set lo up; ip -n " + busca + " link set lo up; ip -n " + busca +
                " route add default via " + rede + "1");
    EXPECT_EQ(r.status, 0) << r.texto;
    return r.status == 0;
  }
  ~Par() { sh("ip netns del " + base + "; ip netns del " + busca); }
};

// Runs f on a thread of its own that entered the namespace: the sockets it opens live there.
template <class F>
auto dentro(const std::string& ns, F f) {
  return std::async(std::launch::async, [ns, f] {
    Descritor fd(::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::setns(fd.get(), CLONE_NEWNET) != 0) throw std::runtime_error("setns " + ns);
    return f();
  }).get();
}

using Lista = std::vector<std::pair<std::string, std::string>>;
Lista procurar(const std::string& ns) {
  return dentro(ns, [] {
    auto l = procurarBases();
    Lista r;
    if (!l) throw std::runtime_error("sem lista");
    for (auto& b : *l) r.emplace_back(b.endereco, b.nome);
    return r;
  });
}

struct Busca : apoio::PastaDaRede {
  Par par;
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "criar namespaces de rede pede root";
    PastaDaRede::SetUp();
    ASSERT_TRUE(par.criar());
    std::lock_guard g(redeTrava);
    redeCfg.papel = "base";
    redeCfg.nome = "Base da Clínica";
  }
  void TearDown() override {
    baseParar();
    PastaDaRede::TearDown();
  }
  void nome(const std::string& n) {
    std::lock_guard g(redeTrava);
    redeCfg.nome = n;
  }
  void papelDaRede(const std::string& p) {
    std::lock_guard g(redeTrava);
    redeCfg.papel = p;
  }
};

TEST_F(Busca, BaseAchadaUmaVezComSeuNome) {
  EXPECT_EQ(procurar(par.busca), Lista{}) << "sem base, lista vazia";
  bool aberta = dentro(par.base, [] { return bool(baseIniciar([](Pedido&, Resposta& r) { textoResp(r, 404, "x"); })); });
  ASSERT_TRUE(aberta) << log();
  EXPECT_EQ(procurar(par.busca), (Lista{{par.enderecoBase, "Base da Clínica"}}));
  nome("");
  EXPECT_EQ(procurar(par.busca), (Lista{{par.enderecoBase, ""}}));
  // a base that stopped being the base, its socket still open, stays silent
  papelDaRede("");
  EXPECT_EQ(procurar(par.busca), Lista{});
  papelDaRede("base");
  nome("De novo");
  EXPECT_EQ(procurar(par.busca), (Lista{{par.enderecoBase, "De novo"}}));
  baseParar();
  EXPECT_EQ(procurar(par.busca), Lista{}) << "fechada, ninguém responde";
}

TEST_F(Busca, SoOPedidoExatoTemResposta) {
  bool aberta = dentro(par.base, [] { return bool(baseIniciar([](Pedido&, Resposta& r) { textoResp(r, 404, "x"); })); });
  ASSERT_TRUE(aberta) << log();
  std::string alvo = par.enderecoBase;
  // each wrong request is sent before a right one from another socket; the responder reads them in
  // order, so once the right one is answered the wrong one was read and left unanswered
  for (std::string errado : {std::string("tavik-base?x"), std::string("tavik-base"), std::string("TAVIK-BASE?")}) {
    auto respostas = dentro(par.busca, [alvo, errado] {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(portaBusca()));
      ::inet_pton(AF_INET, alvo.c_str(), &a.sin_addr);
      Descritor s1(::socket(AF_INET, SOCK_DGRAM, 0)), s2(::socket(AF_INET, SOCK_DGRAM, 0));
      ::sendto(s1.get(), errado.data(), errado.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::sendto(s2.get(), "tavik-base?", 11, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      char buf[128];
      pollfd p{s2.get(), POLLIN, 0};
      std::string certa = ::poll(&p, 1, 30000) == 1 ? std::string(buf, size_t(std::max<ssize_t>(0, ::recv(s2.get(), buf, sizeof buf, 0)))) : "";
      ssize_t k = ::recv(s1.get(), buf, sizeof buf, MSG_DONTWAIT);
      return std::pair{certa, k};
    });
    EXPECT_EQ(respostas.first, "tavik-base|Base da Clínica") << errado;
    EXPECT_EQ(respostas.second, -1) << errado;
  }
}
}  // namespace
