/*
 * Reads the service's limits from the environment once and applies them in two ways. Sliding
 * windows keep the times of accepted events per key and answer with the seconds still to wait,
 * zero meaning that they fit. Password hashing instead takes one of a fixed number of places,
 * blocking the thread until a holder gives one back.
 */
#include "service/limites.hpp"

#include <charconv>
#include <condition_variable>

#include "base/config.hpp"

namespace {
size_t numero(const char* nome, size_t padrao) {
  std::string v = envSempre(nome);
  size_t n = 0;
  auto [fim, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Zero, a sign, trailing text such as "5x" or an overflow gives the default, so hashing has at
  // least one place.
  if (v.empty() || ec != std::errc() || fim != v.data() + v.size() || n == 0) return padrao;
  return n;
}

struct Vagas {
  std::mutex m;
  std::condition_variable cv;
  size_t livres = limitesNuvem().hashSimultaneos;
};
Vagas& vagas() {
  static Vagas v;
  return v;
}
}  // namespace

const LimitesNuvem& limitesNuvem() {
  static const LimitesNuvem l{
      .entradaFalhas = numero("TAVIK_NUVEM_ENTRADA_FALHAS", 5),
      .entradaEspera = std::chrono::seconds(numero("TAVIK_NUVEM_ENTRADA_ESPERA", 300)),
      .entradasPorEndereco = numero("TAVIK_NUVEM_ENTRADAS_POR_ENDERECO", 20),
      .hashSimultaneos = numero("TAVIK_NUVEM_HASH_SIMULTANEOS", 4),
      .anonimosPorEndereco = numero("TAVIK_NUVEM_ANONIMOS_POR_ENDERECO", 200),
      .relatoriosPorConta = numero("TAVIK_NUVEM_RELATORIOS_POR_CONTA", 2000),
      .esqueciPorEndereco = numero("TAVIK_NUVEM_ESQUECI_POR_ENDERECO", 10),
      .esqueciPorConta = numero("TAVIK_NUVEM_ESQUECI_POR_CONTA", 3),
      .colegaPorEndereco = numero("TAVIK_NUVEM_COLEGA_POR_ENDERECO", 60),
      .pinPorEndereco = numero("TAVIK_NUVEM_PIN_POR_ENDERECO", 60),
  };
  return l;
}

Janela& postsDeColegas() {
  static Janela j(limitesNuvem().colegaPorEndereco, std::chrono::hours(1));
  return j;
}

Janela& pinsDoEndereco() {
  static Janela j(limitesNuvem().pinPorEndereco, std::chrono::hours(1));
  return j;
}

// The caller holds m_. With maximo_ 5, four events held and n = 3, the index is 4 + 3 - 5 - 1 = 1:
// once the two oldest leave, three more fit.
std::chrono::seconds Janela::esperaDe(std::deque<Instante>& q, size_t n, Instante agora) {
  while (!q.empty() && q.front() + periodo_ <= agora) q.pop_front();
  if (q.size() + n <= maximo_) return std::chrono::seconds(0);
  // More than maximo_ can never fit, and the index below would run past the end of q.
  if (n > maximo_ || q.empty()) return periodo_;
  // the events that must age out before n more fit
  Instante livre = q[q.size() + n - maximo_ - 1] + periodo_;
  return std::max(std::chrono::seconds(1),
                  std::chrono::ceil<std::chrono::seconds>(livre - agora));
}

std::chrono::seconds Janela::contar(const std::string& chave, size_t n) {
  std::lock_guard l(m_);
  auto agora = std::chrono::steady_clock::now();
  // keys whose events all aged out go now and then, so many addresses cannot fill the memory
  if (++desdeLimpeza_ >= 1024) {
    desdeLimpeza_ = 0;
    std::erase_if(eventos_, [&](auto& e) { return e.second.empty() || e.second.back() + periodo_ <= agora; });
  }
  auto& q = eventos_[chave];
  auto w = esperaDe(q, n, agora);
  // Refused events are not stored, so retrying does not lengthen the wait.
  if (w.count() == 0) q.insert(q.end(), n, agora);
  return w;
}

std::chrono::seconds Janela::espera(const std::string& chave) {
  std::lock_guard l(m_);
  auto it = eventos_.find(chave);
  if (it == eventos_.end()) return std::chrono::seconds(0);
  return esperaDe(it->second, 1, std::chrono::steady_clock::now());
}

void Janela::esquecer(const std::string& chave) {
  std::lock_guard l(m_);
  eventos_.erase(chave);
}

VagaDeHash::VagaDeHash() {
  auto& v = vagas();
  std::unique_lock l(v.m);
  v.cv.wait(l, [&] { return v.livres > 0; });
  --v.livres;
}

VagaDeHash::~VagaDeHash() {
  auto& v = vagas();
  {
    std::lock_guard l(v.m);
    ++v.livres;
  }
  // The lock is already released, so the woken thread need not wait for this one.
  v.cv.notify_one();
}
