/*
 * Holds the session secret in memory behind a shared mutex and a copy in "sessao.chave".
 * segredoSessao and segredoRenovar only return a secret; it takes effect for the window address
 * and for xTavikOK once segredoDefinir has stored it.
 */
#include "plataforma/segredo.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/log.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"

namespace {
std::shared_mutex trava;
std::string segredo;

// Matches what segredoRenovar writes, 32 bytes as 64 lowercase hex digits; a file of any other
// form is replaced.
bool formaValida(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
}  // namespace

std::string segredoAtual() {
  std::shared_lock g(trava);
  return segredo;
}

void segredoDefinir(std::string s) {
  std::unique_lock g(trava);
  segredo = std::move(s);
}

std::string segredoRenovar(const std::string& pasta) {
  unsigned char b[32];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();  // no randomness: nothing safe to do
  std::string s = hexMinusculo(b, sizeof b);
  // A failed write is only logged: the secret is still returned and can serve this run.
  if (auto r = escreverAtomico(pasta + "/sessao.chave", s); !r) logar("sessão: {}", r.error().msg);
  return s;
}

std::string segredoSessao(const std::string& pasta) {
  auto lido = lerArquivo(pasta + "/sessao.chave");
  if (lido) {
    std::string s = aparado(*lido);
    if (formaValida(s)) return s;
  }
  return segredoRenovar(pasta);
}

std::string urlDaJanela() { return "http://" + endereco() + "/#k=" + segredoAtual(); }

void segredoAnunciar(const std::string& pastaDados) {
  if (!isatty(STDOUT_FILENO)) return;
  std::printf("Tavik aberto. Para usar num navegador, abra:\n  %s\nPasta dos dados: %s\n", urlDaJanela().c_str(),
              pastaDados.c_str());
  std::fflush(stdout);
}

bool xTavikOK(std::string_view valor) {
  std::shared_lock g(trava);
  // The lengths must agree first, because CRYPTO_memcmp reads the same number of bytes from both
  // sides.
  if (segredo.empty() || valor.size() != segredo.size()) return false;
  return CRYPTO_memcmp(valor.data(), segredo.data(), valor.size()) == 0;
}

std::string xTavikInterno() {
  std::string s = segredoAtual();
  return s.empty() ? "1" : s;
}
