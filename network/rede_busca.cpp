/*
 * Finds bases over UDP from both ends. On a base, a background task answers one fixed request with
 * the base's name; a searching computer broadcasts that request and gathers the replies until a
 * deadline. The task and buscaAberta share ownership of the responder's socket, so stopping only
 * flags it and lets the task leave by itself. redeTrava guards buscaAberta, and also the role and
 * name read for each reply.
 */
#include "network/rede_busca.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "base/config.hpp"
#include "base/log.hpp"
#include "base/soquete.hpp"
#include "base/soquete_sistema.hpp"
#include "base/tarefas.hpp"
#include "network/rede.hpp"
#include "network/rede_base.hpp"
#include "network/rede_interfaces.hpp"

namespace {
using namespace std::chrono_literals;
constexpr std::string_view pedidoBusca = "tavik-base?";
constexpr std::string_view respostaBusca = "tavik-base|";

// A read waits at most this long before it looks at the closing flag again: a shutdown wakes a
// waiting read on Linux but not on Windows.
constexpr auto olharDeNovo = 250ms;

struct SocketBusca {
  Soquete fd;
  std::atomic<bool> fechado = false;
  void fechar() {
    fechado = true;
    ::shutdown(fd.get(), SHUT_RDWR);  // wakes the read in progress, where the system does
  }
};
std::shared_ptr<SocketBusca> buscaAberta;  // under redeTrava

// Takes the address and port in host order and swaps both here.
sockaddr_in enderecoIPv4(uint32_t ip, int porta) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(ip);
  s.sin_port = htons(uint16_t(porta));
  return s;
}

// Where the request goes: the limited broadcast and every private network's directed one; a
// development build may name the addresses instead, so that a test never broadcasts.
std::vector<sockaddr_in> destinos(int porta) {
  std::vector<sockaddr_in> r;
  std::string alvos = envOu("TAVIK_BUSCA_ALVOS", "");
  if (!alvos.empty()) {
    size_t i = 0;
    while (i <= alvos.size()) {
      size_t f = alvos.find(',', i);
      if (f == std::string::npos) f = alvos.size();
      in_addr a{};
      if (::inet_pton(AF_INET, alvos.substr(i, f - i).c_str(), &a) == 1) r.push_back(enderecoIPv4(ntohl(a.s_addr), porta));
      i = f + 1;
    }
    return r;
  }
  r.push_back(enderecoIPv4(0xFFFFFFFFu, porta));
  for (const InterfaceIPv4& i : interfacesIPv4())
    if (ipv4Privado(i.endereco)) r.push_back(enderecoIPv4(i.endereco | ~i.mascara, porta));
  return r;
}

void responder(std::shared_ptr<SocketBusca> s, std::stop_token st) {
  std::stop_callback aoParar(st, [&] { s->fechar(); });
  char buf[64];
  while (!s->fechado) {
    if (!soqueteEsperar(s->fd.get(), EventoSoquete::leitura, olharDeNovo)) continue;
    sockaddr_in de{};
    socklen_t n = sizeof de;
    auto k = ::recvfrom(s->fd.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&de), &n);
    // A shutdown can itself end the read, so the flag is looked at before the result is judged.
    if (s->fechado) return;
    if (k < 0) {
      if (soqueteFalhaPassageira()) continue;
      return;
    }
    // The whole datagram must match; an empty or longer one gets no reply.
    if (std::string_view(buf, size_t(k)) != pedidoBusca) continue;
    std::string resposta;
    {
      // Held just to copy the name, not during the send. Role and name are read anew for each
      // request, so a change shows in the next reply.
      std::lock_guard g(redeTrava);
      if (redeCfg.papel != "base") continue;
      resposta = std::string(respostaBusca) + redeCfg.nome;
    }
    (void)::sendto(s->fd.get(), resposta.data(), int(resposta.size()), 0, reinterpret_cast<sockaddr*>(&de), n);
  }
}
}  // namespace

int portaBusca() {
  static const int p = [] {
    try {
      return std::stoi(envOu("TAVIK_PORTA_BUSCA", "47633"));
    } catch (const std::exception&) {
      return 47633;
    }
  }();
  return p;
}

void buscaResponder() {
  if (buscaAberta) return;
  auto s = std::make_shared<SocketBusca>();
  s->fd = Soquete(soqueteNovo(AF_INET, SOCK_DGRAM));
  sockaddr_in a = enderecoIPv4(INADDR_ANY, portaBusca());
  if (!s->fd || ::bind(s->fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    logar("rede: busca: {}", soqueteErro());
    return;
  }
  // a datagram that the wait announced but the system then dropped must not block the read
  soqueteBloqueante(s->fd.get(), false);
  // buscaAberta is set only once the task has started, so after a failure a later call can try
  // again.
  if (!emSegundoPlano("rede: busca", [s](std::stop_token st) { responder(s, st); })) return;
  buscaAberta = std::move(s);
}

// Does not wait for the task, which may itself be waiting for the redeTrava held by the caller.
void buscaParar() {
  if (buscaAberta) buscaAberta->fechar();
  buscaAberta.reset();
}

std::optional<std::vector<BaseAchada>> procurarBases() {
  Soquete fd(soqueteNovo(AF_INET, SOCK_DGRAM));
  int sim = 1;
  // Port 0 lets the system pick a free one, so a search does not compete for the discovery port.
  sockaddr_in local = enderecoIPv4(INADDR_ANY, 0);
  if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&sim), sizeof sim) != 0 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return std::nullopt;
  soqueteBloqueante(fd.get(), false);
  // an interface that cannot broadcast just adds nothing
  for (const sockaddr_in& d : destinos(portaBusca()))
    (void)::sendto(fd.get(), pedidoBusca.data(), int(pedidoBusca.size()), 0, reinterpret_cast<const sockaddr*>(&d), sizeof d);
  auto prazo = std::chrono::steady_clock::now() + 1500ms;
  std::vector<BaseAchada> achadas;
  std::set<std::string> vistos;
  char buf[128];
  for (;;) {
    // One deadline covers all the waits: a datagram at 400 ms leaves 1100 ms, so steady traffic
    // cannot prolong the search.
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
    if (resta.count() <= 0 || !soqueteEsperar(fd.get(), EventoSoquete::leitura, resta)) break;
    sockaddr_in de{};
    socklen_t tam = sizeof de;
    auto k = ::recvfrom(fd.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&de), &tam);
    // Drops failed reads and anything shorter than the 11-byte prefix, before k is cast to an
    // unsigned size.
    if (k <= 10) continue;
    std::string_view r(buf, size_t(k));
    if (!r.starts_with(respostaBusca)) continue;
    char t[INET_ADDRSTRLEN] = {};
    // A base reached by both broadcasts replies twice but is listed once.
    if (!::inet_ntop(AF_INET, &de.sin_addr, t, sizeof t) || !vistos.insert(t).second) continue;
    achadas.push_back(BaseAchada{t, std::string(r.substr(respostaBusca.size()))});
  }
  return achadas;
}
