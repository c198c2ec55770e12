#pragma once
// The socket calls whose spelling or meaning differs between the systems; soquete_linux.cpp and
// soquete_windows.cpp implement them. A socket travels as the system's handle widened to uintptr_t.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

enum class EventoSoquete { leitura, escrita };
// Waits at most t for the event; a hang-up counts as ready.
bool soqueteEsperar(uintptr_t s, EventoSoquete e, std::chrono::milliseconds t);
// Sends without raising a signal when the peer is gone; a negative result is a failure.
long soqueteEnviar(uintptr_t s, const char* p, size_t n);
long soqueteReceber(uintptr_t s, char* p, size_t n);
void soqueteBloqueante(uintptr_t s, bool bloqueante);
void soqueteFechar(uintptr_t s);
// One listener per port: a second process must not bind the port and take part of the connections.
void soqueteExclusivo(uintptr_t s);
// The last socket call's failure, in words.
const char* soqueteErro();
// Whether the last socket call's failure passes with the next try: interrupted, nothing to read
// yet, a datagram cut to the buffer, or the refusal an earlier datagram drew.
bool soqueteFalhaPassageira();

// What the system gives for a socket that could not be made; the same value on both systems.
inline constexpr uintptr_t soqueteInvalido = ~uintptr_t(0);

// A socket with one owner, closed exactly once, when the owner goes.
class Soquete {
 public:
  Soquete() = default;
  explicit Soquete(uintptr_t s) : s_(s) {}
  ~Soquete() { fechar(); }
  Soquete(Soquete&& o) noexcept : s_(o.s_) { o.s_ = soqueteInvalido; }
  Soquete& operator=(Soquete&& o) noexcept {
    if (this != &o) {
      fechar();
      s_ = o.s_;
      o.s_ = soqueteInvalido;
    }
    return *this;
  }
  uintptr_t get() const { return s_; }
  explicit operator bool() const { return s_ != soqueteInvalido; }
  void fechar() {
    if (s_ != soqueteInvalido) soqueteFechar(s_);
    s_ = soqueteInvalido;
  }

 private:
  uintptr_t s_ = soqueteInvalido;
};

// A new socket that started programs do not inherit; soqueteInvalido on failure (soqueteErro).
uintptr_t soqueteNovo(int familia, int tipo, int protocolo = 0);

enum class Conexao { feita, esperando, falhou };
// Starts connecting a non-blocking socket to the address (a sockaddr of that length).
Conexao soqueteIniciarConexao(uintptr_t s, const void* endereco, size_t tamanho);
// The failure of the connection started above, in words; empty when it connected.
std::string soqueteFalhaDaConexao(uintptr_t s);
// A failure of getaddrinfo, in words.
std::string soqueteFalhaDoEndereco(int codigo);
