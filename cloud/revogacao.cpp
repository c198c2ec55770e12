/*
 * Turns revocation texts into a lasting local list of fingerprints. A text counts only when the
 * second built-in key signed it, and a valid one adds the first key's fingerprint to the list
 * file. Nothing is cached: readers parse the file afresh under the same lock that covers its
 * rewrite.
 */
#include "cloud/revogacao.hpp"

#include <mutex>

#include "cloud/sshsig.hpp"
#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/log.hpp"
#include "plataforma/sistema.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"

#ifndef TAVIK_CHAVES_ATUALIZACAO
#define TAVIK_CHAVES_ATUALIZACAO ""
#endif

namespace {
TravaOrdenada travaRevogadas{posto::folha, "travaRevogadas"};

// The caller holds travaRevogadas. Lines without the "SHA256:" start are ignored, and a last line
// without a line feed still counts.
std::set<std::string> lerRevogadasTravado() {
  std::set<std::string> r;
  auto texto = lerArquivo(arqRevogadas());
  if (!texto) return r;
  std::string_view t = *texto;
  while (!t.empty()) {
    size_t fim = t.find('\n');
    std::string linha = aparado(t.substr(0, fim));
    t = fim == std::string_view::npos ? std::string_view() : t.substr(fim + 1);
    if (linha.size() >= 7 && linha.starts_with("SHA256:")) r.insert(std::move(linha));
  }
  return r;
}
}  // namespace

std::string chavesEmbutidas() { return envOu("TAVIK_CHAVES_ATUALIZACAO", TAVIK_CHAVES_ATUALIZACAO); }

std::string arqRevogadas() { return pastaBaseSistema() + "/chaves-revogadas.txt"; }

std::set<std::string> chavesRevogadas() {
  std::lock_guard g(travaRevogadas);
  return lerRevogadasTravado();
}

void atuAplicarRevogacoes(const std::vector<std::string>& revogacoes) {
  if (revogacoes.empty()) return;
  auto chaves = lerChavesPublicasSSH(chavesEmbutidas());
  // Without a second key nobody can vouch for a revocation, so nothing is revoked.
  if (!chaves || chaves->size() < 2) return;
  const std::string& principal = (*chaves)[0];
  const std::string& reserva = (*chaves)[1];
  std::string digital = digitalChaveSSH(principal);
  std::string mensagem = std::string(prefixoRevogacao) + digital;

  bool valida = false;
  for (const auto& texto : revogacoes) {
    if (texto.size() > 4096) continue;
    auto sig = lerSSHSIG(texto, nsRevogacao);
    if (!sig || !sig->chaveEm({reserva})) continue;
    if (sig->conferirLeitor(leitorDe(mensagem))) {
      valida = true;
      break;
    }
  }
  if (!valida) return;

  {
    std::lock_guard g(travaRevogadas);
    if (lerRevogadasTravado().contains(digital)) return;
    auto atual = lerArquivo(arqRevogadas());
    // Only a missing file may count as empty. Going on after another read error would replace the
    // list with this one fingerprint and lose the earlier ones.
    if (!atual && atual.error().tipo != TipoErro::naoExiste) return;
    if (!criarPasta(pastaBaseSistema())) return;
    // the file only grows: a revocation never expires
    std::string texto = atual ? *atual : "";
    // Without this line feed the new fingerprint would fuse with an unfinished last line and
    // neither would be matched.
    if (!texto.empty() && texto.back() != '\n') texto += '\n';
    if (!escreverAtomico(arqRevogadas(), texto + digital + "\n")) return;
  }
  logar("atualização: a chave principal {} foi revogada pela reserva; só a reserva vale daqui em diante",
        digital);
}
