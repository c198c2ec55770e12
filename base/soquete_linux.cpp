/*
 * Implements the socket calls with POSIX and Linux functions, narrowing each handle back to a
 * descriptor. Failures stay in errno, which the error functions read, so ask them before another
 * call overwrites it. Waiting, sending and receiving start again when a signal interrupts them.
 */
#include "base/soquete.hpp"

#include <fcntl.h>
#include <poll.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

bool soqueteEsperar(uintptr_t s, EventoSoquete e, std::chrono::milliseconds t) {
  pollfd p{int(s), short(e == EventoSoquete::leitura ? POLLIN : POLLOUT), 0};
  int r;
  do {
    // A negative time would make poll wait forever, so it becomes 0, which only checks the current
    // state.
    r = ::poll(&p, 1, int(std::max(t, std::chrono::milliseconds(0)).count()));
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// May accept fewer than n bytes; the caller sends the rest.
long soqueteEnviar(uintptr_t s, const char* p, size_t n) {
  ssize_t r;
  do {
    r = ::send(int(s), p, n, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return long(r);
}

// On a stream, 0 means the peer has finished sending.
long soqueteReceber(uintptr_t s, char* p, size_t n) {
  ssize_t r;
  do {
    r = ::recv(int(s), p, n, 0);
  } while (r < 0 && errno == EINTR);
  return long(r);
}

void soqueteBloqueante(uintptr_t s, bool bloqueante) {
  // The current flags are read first so that only O_NONBLOCK changes.
  int flags = ::fcntl(int(s), F_GETFL);
  ::fcntl(int(s), F_SETFL, bloqueante ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void soqueteFechar(uintptr_t s) { ::close(int(s)); }

void soqueteExclusivo(uintptr_t s) {
  // without SO_REUSEPORT (the library's default) the port has one listener; SO_REUSEADDR only
  // lets a restart bind while old connections linger
  int sim = 1;
  ::setsockopt(int(s), SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
}

const char* soqueteErro() { return std::strerror(errno); }

bool soqueteFalhaPassageira() {
  return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED;
}

uintptr_t soqueteNovo(int familia, int tipo, int protocolo) {
  // Setting close-on-exec at creation leaves no moment in which another thread's exec could
  // inherit the descriptor.
  int s = ::socket(familia, tipo | SOCK_CLOEXEC, protocolo);
  return s < 0 ? soqueteInvalido : uintptr_t(s);
}

Conexao soqueteIniciarConexao(uintptr_t s, const void* endereco, size_t tamanho) {
  if (::connect(int(s), static_cast<const sockaddr*>(endereco), socklen_t(tamanho)) == 0) return Conexao::feita;
  // EINPROGRESS means the attempt goes on: wait for writability, then call soqueteFalhaDaConexao.
  return errno == EINPROGRESS ? Conexao::esperando : Conexao::falhou;
}

std::string soqueteFalhaDaConexao(uintptr_t s) {
  int erro = 0;
  socklen_t n = sizeof erro;
  // Reading SO_ERROR also clears it, so a second call would no longer report the same failure.
  if (::getsockopt(int(s), SOL_SOCKET, SO_ERROR, &erro, &n) != 0) erro = errno;
  return erro ? std::strerror(erro) : "";
}

std::string soqueteFalhaDoEndereco(int codigo) { return ::gai_strerror(codigo); }
