#include "base/soquete.hpp"

#include <winsock2.h>

#include <algorithm>
#include <climits>

bool soqueteEsperar(uintptr_t s, EventoSoquete e, std::chrono::milliseconds t) {
  WSAPOLLFD p{SOCKET(s), short(e == EventoSoquete::leitura ? POLLRDNORM : POLLWRNORM), 0};
  return WSAPoll(&p, 1, int(std::max(t, std::chrono::milliseconds(0)).count())) > 0;
}

// Windows sockets raise no signal; send and recv take at most INT_MAX bytes at a time
long soqueteEnviar(uintptr_t s, const char* p, size_t n) {
  int r = ::send(SOCKET(s), p, int(std::min(n, size_t(INT_MAX))), 0);
  return r == SOCKET_ERROR ? -1 : r;
}

long soqueteReceber(uintptr_t s, char* p, size_t n) {
  int r = ::recv(SOCKET(s), p, int(std::min(n, size_t(INT_MAX))), 0);
  return r == SOCKET_ERROR ? -1 : r;
}

void soqueteBloqueante(uintptr_t s, bool bloqueante) {
  u_long nao = bloqueante ? 0 : 1;
  ::ioctlsocket(SOCKET(s), FIONBIO, &nao);
}

void soqueteFechar(uintptr_t s) { ::closesocket(SOCKET(s)); }

void soqueteExclusivo(uintptr_t s) {
  // SO_REUSEADDR on Windows lets another process bind the same port; this forbids it
  BOOL sim = TRUE;
  ::setsockopt(SOCKET(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&sim), sizeof sim);
}

const char* soqueteErro() {
  thread_local char texto[256];
  DWORD e = DWORD(WSAGetLastError());
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, texto,
                      sizeof texto, nullptr))
    return "erro de rede";
  return texto;
}
