/*
 * Answers the page's requests about the cloud backup, from its status and switches to the
 * password, the recovery key and erasing everything. Handlers that change something share one
 * path: pedido checks the method and body, campos reads the members, the work is done, and a
 * failure leaves through cnResponderErro. Saved state is changed through cnMudar. A backup run
 * goes to a background task, so its reply says only that it was accepted, and the page learns the
 * outcome from cnEstadoPagina.
 */
#include "backup/copia_nuvem_rotas.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "backup/copia_nuvem.hpp"
#include "backup/copia_nuvem_agenda.hpp"
#include "backup/copia_nuvem_comparar.hpp"
#include "backup/copia_nuvem_erros.hpp"
#include "backup/copia_nuvem_envio.hpp"
#include "backup/copia_nuvem_ligar.hpp"
#include "backup/copia_nuvem_raizes.hpp"
#include "backup/copia_nuvem_restaurar.hpp"
#include "backup/senha_seguranca.hpp"
#include "backup/trocar_chave.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/nuvem.hpp"
#include "data/ganchos_dados.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/tarefas.hpp"

using namespace std::chrono_literals;

namespace {
// Must stay in lower case with single spaces, because the typed text is brought to that form
// before the two are compared.
const char* const fraseDaPagina = "apagar a cópia da clínica";

// POST only; with a body, one JSON object of at most 8192 bytes. Nothing when answered here.
std::optional<json> pedido(Pedido& p, Resposta& r, bool comCorpo) {
  if (p.metodo() != "POST") {
    textoResp(r, 405, "use POST");
    return std::nullopt;
  }
  // The body is not looked at; the empty object only tells the caller to go on.
  if (!comCorpo) return json::object();
  auto j = corpoJSON(p, r, 8192);
  if (j && !j->is_object()) {
    textoResp(r, 400, "pedido inválido");
    return std::nullopt;
  }
  return j;
}

// The members by name in any case; false (after answering 400) when one has another type.
template <class... Pares>
bool campos(Resposta& r, const json& j, Pares&&... pares) {
  // Stops at the first member of the wrong type. Members before it have already been written to
  // the caller's variables, so on false the caller must return without using them.
  bool ok = (membroSemCaixa(j, pares.first, pares.second) && ...);
  if (!ok) textoResp(r, 400, "pedido inválido");
  return ok;
}
template <class T>
std::pair<const char*, T&> campo(const char* nome, T& destino) {
  // The pair holds a reference, so campos writes straight into the caller's variable;
  // std::make_pair would fill a copy.
  return {nome, destino};
}

// A run in the background; its outcome reaches the page through the status.
void copiarEmTarefa() {
  cnMarcarTentativa();
  emSegundoPlano("cópia na nuvem", [](std::stop_token) {
    if (auto r = cnCopiar(); !r) logar("cópia na nuvem: {}", cnTextoErro(r.error()));
  });
}

std::string semEspacosSobrando(std::string_view s) {
  std::string r;
  bool branco = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // A gap is only remembered here and written before the next visible character, so spaces at
      // both ends vanish: "  a \n b " becomes "a b".
      branco = !r.empty();
      continue;
    }
    if (branco) r += ' ';
    branco = false;
    r += c;
  }
  return r;
}

std::string textoBaseAtiva(const cnEstadoServico& s) {
  std::string nome = s.BaseNome.empty() ? "outro computador" : s.BaseNome;
  std::string r = "A cópia na nuvem da clínica é feita pelo computador " + nome + ", que continua em uso";
  // The time is shown only when the service knows of a sign of life from that computer.
  if (auto t = cnBaseSinal(s)) {
    DataHora d = localDe(*t);
    r += fmt::format(" (a última vez em {:02}/{:02}/{:04} às {:02}:{:02})", d.dia, d.mes, d.ano, d.hora, d.minuto);
  }
  return r + ". Ela não pode ser apagada de outro computador. Nada foi apagado. Para usar os dados aqui, traga-os "
             "da nuvem; se esqueceu a senha de segurança, veja a senha no computador " +
         nome + " ou fale com o suporte do Tavik.";
}

void estadoRota(Pedido&, Resposta& r) { jsonResp(r, 200, cnEstadoPagina()); }

void ligarRota(Pedido& p, Resposta& r) {
  auto j = pedido(p, r, true);
  if (!j) return;
  std::string senha, antiga;
  bool assumir = false;
  if (!campos(r, *j, campo("senha", senha), campo("antiga", antiga), campo("assumir", assumir))) return;
  auto rec = cnLigar(senha, antiga, assumir);
  if (!rec) return cnResponderErro(r, rec.error());
  // The first backup starts right away, while the reply carries the recovery key without waiting
  // for it.
  copiarEmTarefa();
  jsonResp(r, 200, ojson{{"ok", true}, {"recuperacao", *rec}});
}

void agoraRota(Pedido& p, Resposta& r) {
  if (!pedido(p, r, false)) return;
  cnEstado e = cnLer();
  // A paused backup means that another computer may be the one making the copies, so running it
  // from here first requires taking over that role.
  if (!e.parada.empty()) {
    auto seg = cnSegredosLocal(e);
    if (!seg) return cnResponderErro(r, seg.error());
    cnComparacao c;
    if (auto x = cnComparar(**seg, "", c); !x) return cnResponderErro(r, x.error());
    // Refuses to take over when this computer holds less than the cloud. The comparison goes along
    // with code "desatualizado", so the page can show the difference.
    if (c.MenosAqui) {
      cnErro ce;
      ce.status = 409;
      ce.mensagem = cnMsgDesatualizado(c);
      ce.codigo = "desatualizado";
      ce.extra = {{"comparacao", json::parse(cnComparacaoJSON(c).dump())}};
      return cnResponderErro(r, erroCn(std::move(ce)));
    }
    // The role must be taken before the run starts; if that fails, nothing is copied.
    if (auto x = cnAssumir(*seg, true); !x) return cnResponderErro(r, x.error());
  }
  copiarEmTarefa();
  jsonResp(r, 200, json{{"ok", true}});
}

void senhaRota(Pedido& p, Resposta& r) {
  auto j = pedido(p, r, true);
  if (!j) return;
  std::string nova, atual;
  if (!campos(r, *j, campo("senha", nova), campo("atual", atual))) return;
  // This check and the one for the account holder both come before cnSenhaNova, so a refusal
  // leaves the old password in force.
  if (std::string problema = senhaSegProblema(nova); !problema.empty())
    return jsonResp(r, 400, json{{"erro", problema}});
  if (gancho::loginTitular && !gancho::loginTitular())
    return jsonResp(r, 403,
                    json{{"erro",
                          "Só o titular da conta troca a senha de segurança da clínica. Nada foi mudado. Quando ele "
                          "trocar, a senha nova chega sozinha aos computadores que sincronizam."},
                         {"codigo", "so-titular"}});
  if (auto x = cnSenhaNova(nova, atual); !x) return cnResponderErro(r, x.error());
  jsonResp(r, 200, json{{"ok", true}});
}

void recuperacaoRota(Pedido& p, Resposta& r) {
  if (!pedido(p, r, false)) return;
  auto rec = cnNovaChaveRecuperacao();
  if (!rec) return cnResponderErro(r, rec.error());
  jsonResp(r, 200, ojson{{"ok", true}, {"recuperacao", *rec}});
}

void desligarRota(Pedido& p, Resposta& r) {
  if (!pedido(p, r, false)) return;
  // Touches only this computer's state: the service is not asked for anything, so the copies there
  // remain. The stored key is forgotten, while ultima and versao are kept.
  cnMudar([](cnEstado& e) {
    e.ligada = false;
    e.chave.clear();
    e.erro.clear();
    e.parada.clear();
  });
  jsonResp(r, 200, json{{"ok", true}});
}

void avisoVistoRota(Pedido& p, Resposta& r) {
  if (!pedido(p, r, false)) return;
  cnMudar([](cnEstado& e) {
    // While a repair is pending the notice stays, even though the reply is still ok.
    if (!e.reparar) e.aviso.clear();
  });
  jsonResp(r, 200, json{{"ok", true}});
}

void opcoesRota(Pedido& p, Resposta& r) {
  auto j = pedido(p, r, true);
  if (!j) return;
  bool semSensores = false;
  if (!campos(r, *j, campo("semSensores", semSensores))) return;
  cnMudar([&](cnEstado& e) { e.semSensores = semSensores; });
  jsonResp(r, 200, json{{"ok", true}});
}

void apagarTudoRota(Pedido& p, Resposta& r) {
  auto j = pedido(p, r, true);
  if (!j) return;
  std::string confirmo;
  if (!campos(r, *j, campo("confirmo", confirmo))) return;
  // "  Apagar a  cópia da Clínica " is accepted, since case and spacing are evened out. Accents
  // count: "copia" is refused.
  if (semEspacosSobrando(minusculasUnicode(confirmo)) != fraseDaPagina)
    return jsonResp(r, 400, json{{"erro", "Para apagar, digite exatamente: apagar a cópia da clínica. Nada foi apagado."}});
  json resp;
  // Asked afresh at this moment; if the service does not answer, nothing is erased.
  if (auto x = cnPedirCtx(paradaDoPrograma(), "GET", "/api/nuvem/estado", std::nullopt, {}, &resp, 60s); !x)
    return cnResponderErro(r, x.error());
  cnEstadoServico servico = cnEstadoServicoDe(resp);
  // Refused only when the base is another computer and still active. The base itself may erase,
  // and so may any computer once that base has gone quiet.
  if (servico.outroBase() && cnBaseAtivoSt(servico))
    return jsonResp(r, 409, json{{"codigo", "base-ativo"}, {"erro", textoBaseAtiva(servico)}});
  // The service goes first: if it fails, the local state and cache still describe a copy that may
  // exist.
  if (auto x = cnApagarTudo(paradaDoPrograma()); !x) return cnResponderErro(r, x.error());
  // Starts over with an empty state, keeping only this computer's identity and the choice about
  // the sensors.
  cnMudar([](cnEstado& e) {
    cnEstado limpo;
    limpo.computador = e.computador;
    limpo.semSensores = e.semSensores;
    e = limpo;
  });
  {
    std::lock_guard g(cnTrava);
    // The cache describes files of the copy just erased, so it must not outlive it.
    cnApagarCache();
  }
  if (gancho::scLigada && gancho::scLigada() && gancho::scDesligar)
    if (auto x = gancho::scDesligar(); !x) logar("cópia na nuvem apagada; sincronização daqui: {}", x.error().msg);
  jsonResp(r, 200, json{{"ok", true}});
}
}  // namespace

bool cnAtrasada(const cnEstado& e) {
  // A backup that is off or paused is not late, as no run is expected from it.
  if (!e.ligada || !e.parada.empty()) return false;
  auto conferida = lerRFC3339(e.conferida), ultima = lerRFC3339(e.ultima);
  std::optional<relogio::Instante> t = conferida;
  // The later of the two times counts: a last copy three days old with a check made yesterday is
  // not late. With neither time readable, a backup that is on counts as late.
  if (ultima && (!t || *ultima > *t)) t = ultima;
  return !t || relogio::agoraSistema() - *t > 48h;
}

ojson cnEstadoPagina() {
  cnEstado e = cnLer();
  cnProgresso p = cnProgressoLer();
  json sensores = json::array();
  // An unset hook gives an empty path, which reads as that sensor's program not being here.
  auto pegar = [](const std::function<std::string()>& f) { return f ? f() : std::string(); };
  if (!pegar(gancho::soproRaiz).empty()) sensores.push_back("SOPRO");
  if (!pegar(gancho::npRaiz).empty()) sensores.push_back("NanoPix");
  return ojson{{"disponivel", !nuvemServidor().empty()},
               {"conta", !cnToken().empty()},
               {"estacao", gancho::papel && gancho::papel() == "estacao"},
               {"ligada", e.ligada},
               {"parada", e.parada},
               {"erro", e.erro},
               {"ultima", e.ultima},
               {"conferida", e.conferida},
               {"usado", e.usado},
               {"cota", e.cota},
               {"bytes", e.bytes},
               {"arquivos", e.arquivos},
               {"rodando", cnRodando()},
               {"progresso", {{"fase", p.fase}, {"feito", p.feito}, {"total", p.total}}},
               {"atrasada", cnAtrasada(e)},
               {"semSensores", e.semSensores},
               {"sensores", sensores},
               {"aviso", e.aviso},
               {"reparar", e.reparar}};
}

void copiaNuvemRotas(Roteador& r) {
  r.registrar("/copias/senha-nova/conferir", senhaNovaConferirRota);
  r.registrar("/copias/nuvem/estado", estadoRota);
  r.registrar("/copias/nuvem/ligar", ligarRota);
  r.registrar("/copias/nuvem/agora", agoraRota);
  r.registrar("/copias/nuvem/senha", senhaRota);
  r.registrar("/copias/nuvem/recuperacao", recuperacaoRota);
  r.registrar("/copias/nuvem/desligar", desligarRota);
  r.registrar("/copias/nuvem/aviso-visto", avisoVistoRota);
  r.registrar("/copias/nuvem/opcoes", opcoesRota);
  r.registrar("/copias/nuvem/apagar-tudo", apagarTudoRota);
  r.registrar("/copias/nuvem/trocar-chave", trocarChaveRota);
  r.registrar("/sistema/nuvem/comparar", cnCompararRota);
  copiaNuvemRestaurarRotas(r);
}
