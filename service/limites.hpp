#pragma once
// Limits of the paths anyone can call: sign-in attempts, password hashing, anonymous reports,
// password-recovery requests, the colleagues' posts and the phones' PIN checks. Settings read once from the environment (see the README).
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

struct LimitesNuvem {
  size_t entradaFalhas;                  // wrong passwords of one login...
  std::chrono::seconds entradaEspera;    // ...within this; then it waits until the oldest ages out
  size_t entradasPorEndereco;            // sign-in attempts of one client address per minute
  size_t hashSimultaneos;                // Argon2 computations at once (19 MiB each)
  size_t anonimosPorEndereco;            // reports without a token of one address per hour
  size_t relatoriosPorConta;             // reports of one account per hour
  size_t esqueciPorEndereco;             // password-recovery requests of one address per hour
  size_t esqueciPorConta;                // recovery requests kept for one account per day
  size_t colegaPorEndereco;              // colleagues' posts (bookings, referrals, link-ups) of one address per hour
  size_t pinPorEndereco;                 // PIN checks of one address per hour
};
const LimitesNuvem& limitesNuvem();

// Events per key within a sliding period, in memory.
class Janela {
 public:
  Janela(size_t maximo, std::chrono::seconds periodo) : maximo_(maximo), periodo_(periodo) {}
  // Counts n events for chave when they fit; otherwise counts nothing and tells how long until
  // they would (at least one second).
  std::chrono::seconds contar(const std::string& chave, size_t n = 1);
  // How long chave must wait before one more event fits, without counting it; zero when it fits.
  std::chrono::seconds espera(const std::string& chave);
  void esquecer(const std::string& chave);

 private:
  using Instante = std::chrono::steady_clock::time_point;
  std::chrono::seconds esperaDe(std::deque<Instante>& q, size_t n, Instante agora);
  const size_t maximo_;
  const std::chrono::seconds periodo_;
  std::mutex m_;
  std::map<std::string, std::deque<Instante>> eventos_;
  size_t desdeLimpeza_ = 0;
};

// The colleagues' posts of one address (bookings, referrals, link-up requests) and the PIN checks
// of one address, each within the hour.
Janela& postsDeColegas();
inline constexpr std::string_view motivoPostsDeColegas = "Pedidos demais a partir deste endereço.";
Janela& pinsDoEndereco();

// Holds one of the places for password hashing while it lives.
class VagaDeHash {
 public:
  VagaDeHash();
  ~VagaDeHash();
  VagaDeHash(const VagaDeHash&) = delete;
  VagaDeHash& operator=(const VagaDeHash&) = delete;
};
