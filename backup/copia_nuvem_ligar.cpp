/*
 * Turns the cloud backup on and rewraps the data key in the account's key file; once made, the
 * data key itself does not change here, only its wrappings do. Each operation gets the key file
 * from the service, obtains the data key from a wrapping or from secrets this computer holds, and
 * sends the file back with a proof derived from that key. The local copy is written after the
 * service accepted the file, except when the network fails during a password change: then it is
 * written first and the file is left pending in the state. cnLigar marks the backup as on in its
 * last step.
 */
#include "backup/copia_nuvem_ligar.hpp"

#include <chrono>
#include <cstdlib>

#include "backup/copia_nuvem.hpp"
#include "backup/copia_nuvem_comparar.hpp"
#include "backup/senha_seguranca.hpp"
#include "cloud/copia_nuvem_chaves.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/nuvem.hpp"
#include "base/falhas.hpp"
#include "base/log.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"

using namespace std::chrono_literals;

namespace {
const char* const msgSemRedeTroca =
    "Sem internet agora: a senha de segurança não foi trocada. Ela precisa mudar junto na cópia na nuvem da "
    "clínica; troque quando a internet voltar.";
const char* const msgSemRedeVolte = "Sem internet agora: a senha de segurança não foi trocada. Troque quando a internet voltar.";
const char* const msgCaiuNaTroca =
    "A internet caiu durante a troca e não deu para conferir a cópia na nuvem. A senha de segurança deste "
    "computador continua a de antes. Troque de novo quando a internet voltar.";
const char* const msgSemChave =
    "A senha de segurança não foi trocada. Esta conta tem uma cópia na nuvem, e este computador não tem a chave "
    "dela (não faz a cópia nem sincroniza, e a senha atual daqui não abre a cópia). Troque a senha no computador "
    "que faz a cópia na nuvem; se este computador sincronizar, a senha nova chega aqui sozinha.";
const char* const msgOutraChave =
    "A senha de segurança não foi trocada: a chave deste computador não é a da cópia na nuvem desta conta. "
    "Troque a senha no computador que faz a cópia na nuvem.";

// Builds the kind of error that cnResponderErro answers with its own status, code and extra keys,
// instead of a plain 500.
Erro recusa(int status, std::string msg, std::string codigo = "", json extra = json::object()) {
  cnErro e;
  e.status = status;
  e.mensagem = std::move(msg);
  e.codigo = std::move(codigo);
  e.extra = std::move(extra);
  return erroCn(std::move(e));
}

std::string arqChaves() { return pastaNuvem() + "/chaves.json"; }

Resultado<void> gravarChaves(const cnChaves& c) {
  if (falhaInjetada("chaves-json")) return falha("falha injetada ao gravar Nuvem/chaves.json");
  return gravarJSON(arqChaves(), cnChavesJSON(c));
}

// The proof must come from the same data key that the file wraps; cnSenhaNova reads a 409 to this
// request as a sign that this computer holds another key.
Resultado<void> putChaves(const cnChaves& c, const cnSegredos& seg) {
  auto r = cnPedirCtx(paradaDoPrograma(), "PUT", "/api/nuvem/chaves", jsonCompacto(cnChavesJSON(c)),
                      {{"Content-Type", "application/json"}, {"X-Tavik-Prova", seg.prova}}, nullptr, 60s);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The account's key file: the bytes of a 200 answer, or the request's error.
Resultado<std::string> getChaves() {
  return cnPedirCtx(paradaDoPrograma(), "GET", "/api/nuvem/chaves", std::nullopt, {}, nullptr, 60s);
}

Resultado<cnChaves> decodificarChaves(std::string_view bytes) {
  auto j = jsonDecodificar(bytes);
  // Bad JSON and a bad shape end in the same message below, so the empty text never leaves this
  // function.
  auto c = j ? cnChavesDeJSON(*j) : Resultado<cnChaves>(falha(""));
  if (!c) return falha("as chaves da cópia na nuvem vieram estragadas");
  return c;
}

// On the key file's GET this means that the account has none: cnLigar then makes one, and
// cnSenhaNova has nothing to change.
bool status404(const Erro& e) {
  const cnErro* ce = erroComo<cnErro>(e);
  return ce && ce->status == 404;
}

// A key file made on the first computer, after its PUT, must not lose the recovery key that only
// the user will ever see: a failure from here on carries it.
Erro comRecuperacao(const Erro& e, const std::string& rec) {
  if (rec.empty()) return e;
  return recusa(500, e.msg, "", json{{"recuperacao", rec}});
}
}  // namespace

Resultado<std::string> cnLigar(const std::string& senha, const std::string& antiga, bool assumir) {
  // Counts code points, not bytes: "ação123" takes 9 bytes but has 7 characters, so it is refused.
  if (pontosDeCodigo(senha) < 8) return std::unexpected(recusa(400, "A senha de segurança tem pelo menos 8 caracteres."));
  if (cnToken().empty()) return std::unexpected(recusa(401, "Entre na sua conta do Tavik para usar a cópia na nuvem."));
  const std::string conta = cnContaDaPasta();

  std::string chave, rec;
  auto bytes = getChaves();
  if (!bytes && status404(bytes.error())) {
    // The strength rules apply only where senha is about to wrap the key, here and in the
    // rewrapping below; a password that already opens the file is accepted as it is.
    if (std::string p = senhaSegProblema(senha); !p.empty()) return std::unexpected(recusa(400, p));
    auto k = bytesAleatorios(32);
    if (!k) {
      logar("cópia na nuvem: {}", k.error().msg);
      std::abort();  // a data key without a secure random source would protect nothing
    }
    auto r = cnNovaRecuperacao();
    if (!r) return std::unexpected(r.error());
    auto seg = cnDerivarSegredos(*k);
    if (!seg) return std::unexpected(seg.error());
    auto ch = cnNovasChaves(*k, senha, *r);
    if (!ch) return std::unexpected(ch.error());
    // The service goes first: if it refuses, no local key file is left behind that the account
    // does not know. After this line the recovery key is in force, so later failures have to carry
    // it.
    if (auto p = putChaves(*ch, **seg); !p) return std::unexpected(p.error());
    if (auto w = gravarChaves(*ch); !w) return std::unexpected(comRecuperacao(w.error(), *r));
    chave = *k;
    rec = *r;
  } else {
    if (!bytes) return std::unexpected(bytes.error());
    auto ch = decodificarChaves(*bytes);
    if (!ch) return std::unexpected(ch.error());
    auto k = cnDesembrulhar(senha, ch->senha);
    // Remembers that senha opened the password wrapping itself. When the key came through abrir
    // instead, that wrapping belongs to some other password and is replaced below.
    const bool abriuSenha = k.has_value();
    if (!k) k = ch->abrir(senha);
    if (!k && !antiga.empty()) k = ch->abrir(antiga);
    if (!k) return std::unexpected(recusa(409, "senha-diferente"));
    auto seg = cnDerivarSegredos(*k);
    if (!seg) return std::unexpected(seg.error());
    if (!abriuSenha) {
      if (std::string p = senhaSegProblema(senha); !p.empty()) return std::unexpected(recusa(400, p));
      auto e = cnEmbrulhar(*k, senha);
      if (!e) return std::unexpected(e.error());
      ch->senha = std::move(*e);
      if (auto p = putChaves(*ch, **seg); !p) return std::unexpected(p.error());
    }
    if (auto w = gravarChaves(*ch); !w) return std::unexpected(w.error());

    json resp;
    if (auto r = cnPedirCtx(paradaDoPrograma(), "GET", "/api/nuvem/estado", std::nullopt, {}, &resp, 60s); !r)
      return std::unexpected(r.error());
    cnEstadoServico servico = cnEstadoServicoDe(resp);
    if (servico.outroBase()) {
      cnComparacao c;
      if (auto r = cnComparar(**seg, "", c); !r) return std::unexpected(r.error());
      // Goes through text because extra takes a json, while the comparison comes as an ojson.
      json comparacao = json::parse(cnComparacaoJSON(c).dump());
      // Tested before assumir, so agreeing to take over does not get past data that is behind the
      // cloud's.
      if (c.MenosAqui)
        return std::unexpected(recusa(409, cnMsgDesatualizado(c), "desatualizado", {{"comparacao", comparacao}}));
      // Answers the comparison and the other computer's name; the same call repeated with assumir
      // true goes past this point to cnAssumir.
      if (!assumir) {
        cnErro e;
        e.status = 409;
        e.mensagem = "outro-base";
        e.outroBase = true;
        e.baseNome = servico.BaseNome;
        e.extra = {{"comparacao", comparacao}};
        return std::unexpected(erroCn(std::move(e)));
      }
      if (auto r = cnAssumir(*seg, true); !r) return std::unexpected(r.error());
    }
    chave = *k;
  }

  auto protegida = cnGuardarChave(chave);
  if (!protegida)
    return std::unexpected(
        comRecuperacao(Erro("não consegui guardar a chave neste computador: " + protegida.error().msg), rec));
  // Reached only with the key stored. Old errors, stops and pending work are cleared together,
  // including a pending key file, which the one just read or made supersedes.
  cnMudar([&](cnEstado& e) {
    e.ligada = true;
    e.chave = *protegida;
    e.conta = conta;
    e.erro.clear();
    e.parada.clear();
    e.assumirPendente = false;
    e.chavesPendentes.clear();
    e.reparar = false;
    e.aviso.clear();
  });
  return rec;
}

Resultado<void> cnSenhaNova(const std::string& nova, const std::string& atual) {
  // With no server or no signed-in account there is no key file to keep in step, so the password
  // change may go on.
  if (nuvemServidor().empty() || cnToken().empty()) return {};
  cnEstado estado = cnLer();
  std::shared_ptr<const cnSegredos> seg;
  // The key is sought in order: this computer's backup key, then the sync's, and further down the
  // key file itself opened with the current password.
  if (estado.ligada && !estado.chave.empty())
    if (auto s = cnSegredosLocal(estado)) seg = *s;
  if (!seg && gancho::scSegredos)
    if (auto s = gancho::scSegredos(); s && *s) seg = *s;

  cnChaves ch;
  auto bytes = getChaves();
  if (!bytes) {
    if (status404(bytes.error())) return {};
    if (!erroComo<errSemRede>(bytes.error())) return std::unexpected(bytes.error());
    // Offline, only a computer that has the backup on and holds the key goes on, because only it
    // can leave the new file pending for a later run.
    if (!estado.ligada || !seg) return std::unexpected(recusa(503, msgSemRedeTroca, "sem-rede"));
    // The local copy stands in for the service's file; the PUT below is still tried and, if it
    // fails too, leads to the pending branch.
    auto local = lerJSONValor(arqChaves());
    auto c = local ? cnChavesDeJSON(*local) : Resultado<cnChaves>(falha(""));
    if (!c || c->formato.empty()) return std::unexpected(recusa(503, msgSemRedeVolte, "sem-rede"));
    ch = std::move(*c);
  } else {
    auto c = decodificarChaves(*bytes);
    if (!c) return std::unexpected(c.error());
    ch = std::move(*c);
  }

  if (!seg && !atual.empty())
    if (auto k = ch.abrir(atual))
      if (auto s = cnDerivarSegredos(*k)) seg = *s;
  if (!seg) {
    if (cnDesembrulhar(nova, ch.senha)) return {};  // changed elsewhere already
    return std::unexpected(recusa(409, msgSemChave, "sem-chave"));
  }

  // The same data key is wrapped again under the new password. The recovery wrapping is left
  // alone, so the recovery key still opens the file and no block needs sealing again.
  auto chave = std::string(reinterpret_cast<const char*>(seg->dados.data()), seg->dados.size());
  auto e = cnEmbrulhar(chave, nova);
  if (!e) return std::unexpected(e.error());
  ch.senha = std::move(*e);
  auto p = putChaves(ch, *seg);
  if (!p && erroComo<errSemRede>(p.error())) {
    // the PUT may have arrived before the connection fell
    auto de = getChaves();
    auto lido = de ? decodificarChaves(*de) : Resultado<cnChaves>(falha(""));
    // The new password opening the file that was read back proves that the PUT arrived.
    if (lido && cnDesembrulhar(nova, lido->senha)) {
      if (estado.ligada) (void)gravarChaves(*lido);
      return {};
    }
    // A computer without the backup cannot leave the file pending. The text depends on the second
    // GET: if it answered, the old file is known to be there still; if not, nothing could be
    // checked.
    if (!estado.ligada) return std::unexpected(recusa(503, de ? msgSemRedeVolte : msgCaiuNaTroca, "sem-rede"));
    // Written before the state changes: if this fails, nothing is left pending and the caller gets
    // the error.
    if (auto w = gravarChaves(ch); !w) return std::unexpected(w.error());
    std::string pendente = jsonCompacto(cnChavesJSON(ch));
    cnMudar([&](cnEstado& x) { x.chavesPendentes = pendente; });
    return {};
  }
  if (!p) {
    const cnErro* ce = erroComo<cnErro>(p.error());
    if (ce && ce->status == 409) return std::unexpected(recusa(409, msgOutraChave, "sem-chave"));
    return std::unexpected(p.error());
  }
  // Only the computer with the backup on keeps a local copy of the key file.
  if (estado.ligada)
    if (auto w = gravarChaves(ch); !w) return std::unexpected(w.error());
  return {};
}

Resultado<std::string> cnNovaChaveRecuperacao() {
  cnEstado estado = cnLer();
  if (!estado.ligada) return falha("a cópia na nuvem está desligada");
  auto seg = cnSegredosLocal(estado);
  if (!seg) return std::unexpected(seg.error());
  auto bytes = getChaves();
  if (!bytes) return std::unexpected(bytes.error());
  auto ch = decodificarChaves(*bytes);
  if (!ch) return std::unexpected(ch.error());
  auto rec = cnNovaRecuperacao();
  if (!rec) return std::unexpected(rec.error());
  auto chave = std::string(reinterpret_cast<const char*>((*seg)->dados.data()), (*seg)->dados.size());
  // The wrapping uses the normalised form while the caller gets the shown one, so what the user
  // types has to be normalised the same way before it can open the file. The password wrapping is
  // not touched.
  auto e = cnEmbrulhar(chave, *cnNormRecuperacao(*rec));
  if (!e) return std::unexpected(e.error());
  ch->recuperacao = std::move(*e);
  if (auto p = putChaves(*ch, **seg); !p) return std::unexpected(p.error());
  if (auto w = gravarChaves(*ch); !w) return std::unexpected(w.error());
  return *rec;
}
