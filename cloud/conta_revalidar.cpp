/*
 * Asks the service whether the stored sign-in still holds and brings the account record up to date
 * with the answer. contaRevalidarPrazo reads the token under contaTrava, calls the service without
 * the lock, then takes the lock again and writes only if the record still holds the same token. A
 * revocation clears the token and, once the lock is released, closes the account's folder; other
 * failures leave the record as it was. The background path first passes contaConfirmarAgora, whose
 * shared time stamp keeps bursts of refusals from causing as many calls.
 */
#include "cloud/conta_revalidar.hpp"

#include <atomic>

#include "cloud/atualizacao.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/uso.hpp"
#include "data/pasta_decidir.hpp"
#include "base/log.hpp"
#include "plataforma/recuperar.hpp"
#include "base/relogio.hpp"
#include "base/tarefas.hpp"
#include "plataforma/versao.hpp"

namespace {
// Zero at the start, so the first request of the process is let through.
std::atomic<int64_t> confirmadoEm{0};  // Unix nanoseconds of the last confirmation
}

Resultado<ContaResposta> contaRespostaDe(const json& j) {
  ContaResposta r;
  // A missing part becomes null and is not by itself an error; a part that is neither null nor an
  // object is.
  json c = j.is_object() ? j.value("conta", json()) : json();
  json m = j.is_object() ? j.value("membro", json()) : json();
  bool ok = (c.is_null() || c.is_object()) && (m.is_null() || m.is_object()) && membro(c, "id", r.id) &&
            membro(c, "usuario", r.usuario) && membro(c, "nome", r.nome) && membro(c, "email", r.email) &&
            membro(c, "cro", r.cro) && membro(m, "id", r.membroId) && membro(m, "usuario", r.membroUsuario) &&
            membro(m, "nome", r.membroNome) && membro(m, "papel", r.membroPapel);
  if (!ok) return falha(TipoErro::incerto, "o serviço do Tavik mandou uma resposta malformada");
  return r;
}

ojson contaAparelho() {
  return ojson{{"versao", TAVIK_VERSAO}, {"build", buildAtual()}, {"windows", versaoWindows()}};
}

Resultado<void> contaRevalidarPrazo(std::chrono::milliseconds limite) {
  std::string token;
  {
    std::lock_guard g(contaTrava);
    token = contaToken(contaLer());
  }
  if (token.empty()) return {};

  ojson corpo = contaAparelho();
  corpo["atualizacao"] = atuResumo();
  json resposta;
  auto chamada = nuvemAPI("POST", "/api/conta/validar", token, corpo, limite, &resposta);
  ContaResposta r;
  if (chamada) {
    auto lida = contaRespostaDe(resposta);
    // An answer that cannot be read turns the successful call into a failure, so the record is not
    // overwritten with empty fields.
    if (lida) r = std::move(*lida);
    else chamada = std::unexpected(lida.error());
  }

  std::string saiu;  // the account whose access the service revoked
  Resultado<void> gravado;
  {
    std::lock_guard g(contaTrava);
    contaCfg c = contaLer();
    // a sign-in or sign-out happened meanwhile: this answer no longer concerns the record
    if (contaToken(c) != token) return chamada;
    // Being offline, a timeout or a server error says nothing about the account, so the user stays
    // signed in.
    if (!chamada && !contaSaiuPor(chamada.error())) return chamada;
    if (!chamada) {
      logar("conta: {}", chamada.error().msg);
      c.tokenCifrado.clear();
      c.validado.clear();
      (void)contaGravar(c);
      saiu = c.conta;
    } else {
      c.validado = textoRFC3339(relogio::agoraSistema(), false);
      // An answer without a user name keeps the stored one, unlike the fields below, which are
      // replaced even by empty text.
      if (!r.usuario.empty()) c.usuario = r.usuario;
      c.nome = r.nome;
      c.email = r.email;
      c.cro = r.cro;
      c.conta = r.id;
      c.anotarMembro(r.membroId, r.membroUsuario, r.membroNome, r.membroPapel);
      gravado = contaGravar(c);
    }
  }
  if (chamada) return gravado;
  // the service already knows: no sign-out is queued
  usoApagarConta(saiu);
  contaPastaFecharTrocando(false);
  return chamada;
}

Resultado<void> contaRevalidar() { return contaRevalidarPrazo(std::chrono::seconds(20)); }

bool contaSaiuPor(const Erro& e) {
  const errServico* s = erroComo<errServico>(e);
  // A 401 without the revocation mark does not count, so it cannot sign the user out.
  return s && s->status == 401 && s->revogado;
}

bool contaConfirmarAgora() {
  int64_t agora = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      relogio::agoraSistema().time_since_epoch()).count();
  int64_t antes = confirmadoEm.load();
  // Ten seconds in nanoseconds. After a pass at second 100, a call at 105 is refused and one at
  // 111 passes.
  if (agora - antes < int64_t(10'000'000'000)) return false;
  // Two threads may both have read the same old time; the exchange succeeds for one of them, and
  // the other gets false.
  return confirmadoEm.compare_exchange_strong(antes, agora);
}

void contaRevogadoConferir() {
  // The turn is taken before the task starts and is not given back if the revalidation fails.
  if (!contaConfirmarAgora()) return;
  emSegundoPlano("conta", [](std::stop_token) {
    auto r = contaRevalidar();
    if (!r && contaSaiuPor(r.error())) logar("conta: este computador não está mais na conta (aviso do serviço)");
  });
}
