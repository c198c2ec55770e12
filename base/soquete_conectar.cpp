/*
 * Resolves a host and tries its addresses in order until one connects. All attempts share one
 * deadline, so running out of time ends the search instead of moving on to the next address.
 */
#include "base/soquete_conectar.hpp"

#include <memory>

#include "base/soquete_sistema.hpp"

Resultado<Soquete> soqueteConectar(const std::string& host, const std::string& porta,
                                   std::chrono::steady_clock::time_point prazo) {
  addrinfo dica{};
  dica.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  if (int e = ::getaddrinfo(host.c_str(), porta.c_str(), &dica, &lista); e != 0)
    return falha("endereço desconhecido: " + soqueteFalhaDoEndereco(e));
  // Frees the list on every return below.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> dono(lista, ::freeaddrinfo);
  std::string ultimo = "sem endereço";
  for (addrinfo* a = lista; a; a = a->ai_next) {
    Soquete s(soqueteNovo(a->ai_family, a->ai_socktype, a->ai_protocol));
    if (!s) {
      ultimo = soqueteErro();
      continue;
    }
    soqueteBloqueante(s.get(), false);
    switch (soqueteIniciarConexao(s.get(), a->ai_addr, size_t(a->ai_addrlen))) {
      case Conexao::feita:
        return s;
      case Conexao::falhou:
        ultimo = soqueteErro();
        continue;
      case Conexao::esperando:
        break;
    }
    // The cast drops fractions, so 0.9 ms left becomes 0 and counts as expired.
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
    if (resta.count() <= 0 || !soqueteEsperar(s.get(), EventoSoquete::escrita, resta)) return falha("tempo esgotado");
    // A failed connection also makes the socket writable, so only its stored error tells success
    // from failure.
    ultimo = soqueteFalhaDaConexao(s.get());
    if (ultimo.empty()) return s;
  }
  return falha(ultimo);
}
