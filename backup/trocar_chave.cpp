/*
 * Replaces the clinic's data key and returns the new recovery key. The checks come first and
 * remove nothing; then the old copies are cleared at the service, the local backup state is reset,
 * cnLigar makes the new key, and backup and sync start again. A Vez object holds the backup turn
 * from before the service is asked until the new key is ready, or until an early return. The route
 * parses the request and maps the outcome to a status.
 */
#include "backup/trocar_chave.hpp"

#include <chrono>

#include "backup/copia_nuvem.hpp"
#include "backup/copia_nuvem_agenda.hpp"
#include "backup/copia_nuvem_envio.hpp"
#include "backup/copia_nuvem_erros.hpp"
#include "backup/copia_nuvem_ligar.hpp"
#include "backup/copia_nuvem_rotas.hpp"
#include "backup/senha_seguranca.hpp"
#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/tarefas.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "data/ganchos_dados.hpp"

using namespace std::chrono_literals;

namespace {
// A run that started under the old key would upload blocks and a manifest nobody can open once
// the key changed, so no run may overlap the change, nor a second change.
struct Vez {
  bool tomada = cnTomarVez();
  ~Vez() { soltar(); }
  // Clearing tomada makes a second call do nothing, so the destructor does not give the turn back
  // again after an early release.
  void soltar() {
    if (tomada) cnLargarVez();
    tomada = false;
  }
};
}  // namespace

Resultado<std::string> trocarChaveDados(const std::string& senha) {
  if (gancho::loginTitular && !gancho::loginTitular())
    return falha("Só o titular da conta troca a chave dos dados da clínica.");
  if (std::string p = senhaSegProblema(senha); !p.empty()) return falha(p);
  if (!cnLer().ligada)
    return falha(
        "A cópia na nuvem não está ligada neste computador: troque a chave no computador que faz a cópia na "
        "nuvem da clínica.");
  Vez vez;
  if (!vez.tomada) return falha(std::string(cnCopiaEmAndamento));

  json resp;
  if (auto x = cnPedirCtx(paradaDoPrograma(), "GET", "/api/nuvem/estado", std::nullopt, {}, &resp, 60s); !x)
    return std::unexpected(x.error());
  cnEstadoServico servico = cnEstadoServicoDe(resp);
  if (!servico.Base)
    return falha("Este computador não é o que faz a cópia na nuvem da clínica: troque a chave nele (" +
                 servico.BaseNome + ").");
  // Read now, since scDesligar runs before the last step that needs the answer; an empty hook
  // counts as sync off.
  const bool sincLigada = gancho::scLigada && gancho::scLigada();
  if (sincLigada && gancho::scPendentes && gancho::scPendentes() > 0)
    return falha(
        "Ainda há mudanças deste computador para subir na sincronização. Use Sincronizar agora e troque a chave "
        "quando terminar.");

  // The point of no return: an error above comes before anything is removed, while one below finds
  // the old copies already cleared.
  if (auto x = cnApagarTudo(paradaDoPrograma()); !x) return std::unexpected(x.error());
  logar("trocar a chave dos dados: a cópia e a sincronização da chave antiga foram para a lixeira da conta no serviço");
  // Fields not copied here return to their defaults, so what was recorded about the old copy does
  // not carry over to the new one.
  cnMudar([](cnEstado& e) {
    cnEstado limpo;
    limpo.computador = e.computador;
    limpo.semSensores = e.semSensores;
    e = limpo;
  });
  {
    std::lock_guard g(cnTrava);
    cnApagarCache();
  }
  if (sincLigada && gancho::scDesligar)
    if (auto x = gancho::scDesligar(); !x) logar("trocar a chave dos dados: sincronização daqui: {}", x.error().msg);

  auto rec = cnLigar(senha, "", true);
  if (!rec)
    return falha("A cópia antiga foi guardada na lixeira da conta, mas a chave nova não ficou pronta (" +
                 cnTextoErro(rec.error()) +
                 "). Ligue a cópia na nuvem de novo com a senha nova; nada deste computador foi apagado.");
  if (rec->empty()) {
    // the old key file opened: the backup is on again under the old key, which stays
    return falha("O serviço ainda tinha chaves da conta: a chave não foi trocada. Tente de novo em alguns minutos.");
  }
  // Given back before the copy is queued; otherwise the background task could find the turn still
  // held by this call.
  vez.soltar();
  cnMarcarTentativa();
  emSegundoPlano("cópia na nuvem", [](std::stop_token) {
    if (auto r = cnCopiar(); !r) logar("cópia na nuvem: {}", cnTextoErro(r.error()));
  });
  // Must follow cnLigar, because the empty password means the key the backup now holds. A failure
  // is only logged, so the recovery key still reaches the caller.
  if (sincLigada && gancho::scLigar)
    if (auto x = gancho::scLigar(""); !x)
      logar("trocar a chave dos dados: ligar a sincronização de novo: {}", x.error().msg);
  logar("trocar a chave dos dados: chave nova pronta; a primeira cópia com ela está saindo");
  return *rec;
}

void trocarChaveRota(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto c = p.corpo(4096);
  auto j = c ? jsonDecodificar(*c) : std::nullopt;
  std::string senha;
  bool confirmo = false;
  if (!j || !j->is_object() || !membro(*j, "senha", senha) || !membro(*j, "confirmo", confirmo) || !confirmo)
    return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  auto rec = trocarChaveDados(senha);
  if (!rec) {
    // A cnErro gets its answer from cnResponderErro; other refusals, such as a common password,
    // become a 409 with their text.
    if (erroComo<cnErro>(rec.error())) return cnResponderErro(r, rec.error());
    return jsonResp(r, 409, json{{"erro", rec.error().msg}});
  }
  jsonResp(r, 200, ojson{{"ok", true}, {"recuperacao", *rec}});
}
