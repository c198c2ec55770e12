/*
 * Turns an error into an HTTP answer by testing its kind in a fixed order: refusal, service
 * failure, no network, and a plain 500 for the rest. It also sends the request that wipes the
 * account's cloud copy.
 */
#include "backup/copia_nuvem_erros.hpp"

#include <chrono>

#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/rotulos.hpp"
#include "base/resposta.hpp"

using namespace std::chrono_literals;

void cnResponderErro(Resposta& r, const Erro& e) {
  if (const cnErro* ce = erroComo<cnErro>(e)) {
    json v = {{"erro", ce->mensagem}};
    // These two messages double as codes, and the name of the base computer goes with them.
    if (ce->mensagem == "senha-diferente" || ce->mensagem == "outro-base") {
      v["codigo"] = ce->mensagem;
      v["baseNome"] = ce->baseNome;
    }
    if (!ce->codigo.empty()) v["codigo"] = ce->codigo;
    // Copied last, so a key in extra replaces one of the same name set above.
    if (ce->extra.is_object())
      for (const auto& [k, x] : ce->extra.items()) v[k] = x;
    return jsonResp(r, ce->status < 400 ? 400 : ce->status, v);
  }
  // a failure of the service always comes wrapped as no network: it is looked for first
  if (const cnFalhaServico* f = erroComo<cnFalhaServico>(e)) {
    std::string t = cnTextoServico(f->status, f->mensagem);
    // Only an ASCII letter is raised, since the text now opens a sentence; a first letter with an
    // accent stays as it is.
    if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') t[0] = char(t[0] - 'a' + 'A');
    return jsonResp(r, 503, json{{"erro", t + ". Nada foi mudado; tente de novo em alguns minutos."},
                                 {"servico", true}});
  }
  if (erroComo<errSemRede>(e))
    return jsonResp(r, 503, json{{"erro", "Sem conexão com a nuvem do Tavik. Confira a internet e tente de novo."},
                                 {"semRede", true}});
  jsonResp(r, 500, json{{"erro", e.msg}});
}

Resultado<void> cnApagarTudo(std::stop_token ctx) {
  json corpo = {{"confirmo", rotulo::fraseApagarTudo}};
  auto r = cnPedirCtx(ctx, "POST", "/api/nuvem/apagar-tudo", corpo.dump(),
                      {{"Content-Type", "application/json"}}, nullptr, 300s);
  if (!r) return std::unexpected(r.error());
  return {};
}
