#include "whatsapp/whatsapp_fila_enviar.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include "base/falhas.hpp"
#include "base/log.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"
#include "network/rede.hpp"
#include "whatsapp/whatsapp_central.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_enc.hpp"
#include "whatsapp/whatsapp_fila.hpp"
#include "whatsapp/whatsapp_fila_avisos.hpp"
#include "whatsapp/whatsapp_ler.hpp"
#include "whatsapp/whatsapp_lgpd.hpp"
#include "whatsapp/whatsapp_mandar.hpp"
#include "whatsapp/whatsapp_prazo.hpp"
#include "whatsapp/whatsapp_registro.hpp"

namespace {
using namespace std::chrono_literals;

constexpr int maxTentativas = 3;
constexpr long long minutosDeEspera = 10;
constexpr const char* textoIncerto =
    "não deu para saber se a mensagem saiu (sem resposta da Meta): confira com o paciente";

// Both under wfTrava: outcomes whose save failed, and the pause after Meta limited the rate.
std::map<std::string, rsEnvio> pendentes;
waEspera espera;

// What the item's send record says.
enum class Situacao { examinar, feito, esperando };

Situacao situacao(const rsEnvio* e, long long agora) {
  if (!e) return Situacao::examinar;
  if (e->Erro.empty() || e->Modo == "pulado" || e->Modo == "incerto" || e->Tentativas >= maxTentativas)
    return Situacao::feito;
  auto em = waMinutos(e->Em);
  return em && agora < *em + minutosDeEspera ? Situacao::esperando : Situacao::examinar;
}

// One run, under wfTrava: the queue as read and whether it must still be saved.
struct Rodada {
  const std::string& pasta;
  wfFila fila;
  bool sujo = false;

  // Saves the queue; false (with the warning raised) when it could not.
  bool gravar(const char* ponto) {
    if (auto r = wfGravar(pasta, fila, ponto); !r) {
      wfFalhou("gravar", r.error());
      return false;
    }
    pendentes.clear();
    wfAvisoOk("fila", true);
    sujo = false;
    return true;
  }
  void registrar(const std::string& chave, rsEnvio e) {
    fila.enviados[chave] = std::move(e);
    sujo = true;
  }
  // Held back for a reason that may change: no attempt counted.
  void segurar(const std::string& chave, const std::string& agora, const std::string& motivo) {
    rsEnvio e;
    if (auto it = fila.enviados.find(chave); it != fila.enviados.end()) e = it->second;
    e.Em = agora;
    e.Erro = motivo;
    registrar(chave, e);
  }
};

// Why the item does not go now; empty when it goes. May point a referral notice elsewhere.
std::string conferir(Rodada& r, wfItem& item, const DataHora& agora, const std::string& hoje, bool central,
                     bool& segurar) {
  segurar = false;
  if (auto m = wfConsultaOk(item); !m.empty()) return m;
  if (auto m = wfPular(agora, item); !m.empty()) return m;
  if (central) {
    if (!wcModeloDoTipo.contains(item.Tipo))
      return "no WhatsApp do Tavik, este tipo de mensagem não sai sozinho (só confirmação e lembrete)";
    // the consent may still be given: examined again later
    if (auto m = wcSimConferir(item.Pid, item.Para); !m.empty()) {
      segurar = true;
      return m;
    }
  }
  if (auto m = wfPrefConferir({item.Tipo, item.Modelo, item.Pid, item.Para}); !m.empty()) {
    segurar = true;
    return m;
  }
  if (wfJaSaiuHoje(agora, item)) return "a mesma mensagem desta consulta já saiu hoje para este número";
  if (auto m = wfEncConferir(item); !m.empty()) return m;
  if (item.Chave.starts_with("lembv|")) {
    auto conf = r.fila.enviados.find("conf|" + item.Appt + "|" + item.Data + "|" + item.Hora);
    if (conf != r.fila.enviados.end() && conf->second.Erro.empty() && conf->second.Em.starts_with(hoje))
      return "a confirmação desta consulta saiu hoje e vale como lembrete";
  }
  return "";
}
}  // namespace

int wfProcessar(const std::string& pasta) {
  if (papel() == "estacao") return 0;
  std::lock_guard trava(wfTrava);
  // the round's log records go into the data in one save when it ends, however it ends
  waLote lote;
  waConfig c = waLer(pasta);
  if (!c.pronto()) return 0;
  auto [fila, erro] = wfLerErr(pasta);
  if (erro) {
    wfFalhou("ler", *erro);
    return 0;
  }
  wfAvisoOk("fila", false);
  if (!fila.on) return 0;
  DataHora agora = ::agora();
  if (agora.hora < 8 || agora.hora > 19) return 0;
  Rodada r{pasta, std::move(fila)};
  // outcomes of sends whose save failed go where their mark still stands
  for (const auto& [k, e] : pendentes)
    if (auto it = r.fila.enviados.find(k);
        it != r.fila.enviados.end() && it->second.Modo == "enviando" && it->second.Em == e.Em)
      r.registrar(k, e);

  const long long minuto = waMinutos(agora);
  const std::string agoraTxt = waMinutoTexto(agora), hoje = waDiaTexto(agora);
  int enviadas = 0;
  wfSitModelos modelos;
  for (size_t i = 0; i < r.fila.itens.size() && !espera.esperando(minuto); ++i) {
    wfItem item = r.fila.itens[i];
    auto atual = r.fila.enviados.find(item.Chave);
    const rsEnvio* antes = atual == r.fila.enviados.end() ? nullptr : &atual->second;
    if (situacao(antes, minuto) != Situacao::examinar) continue;
    auto quando = waMinutos(item.Quando), ate = waMinutos(item.Ate);
    if (!quando || minuto < *quando || (ate && minuto >= *ate)) continue;

    bool segurar = false;
    if (std::string m = conferir(r, item, agora, hoje, c.central(), segurar); !m.empty()) {
      if (segurar)
        r.segurar(item.Chave, agoraTxt, m);
      else
        r.registrar(item.Chave, {agoraTxt, "pulado", m, 0});
      continue;
    }
    if (std::string m = modelos.motivo(item.Modelo, c); !m.empty()) {
      if (!antes || antes->Erro != m) logar("whatsapp automático: {} {}", item.Tipo, m);
      r.segurar(item.Chave, agoraTxt, m);
      continue;
    }

    // the mark is on disk before the message leaves: a crash leaves it unsent, never sent twice
    rsEnvio envio{agoraTxt, "enviando", "", (antes ? antes->Tentativas : 0) + 1};
    r.registrar(item.Chave, envio);
    if (!r.gravar("fila-marcar")) return enviadas;

    (void)falhaInjetada("fila-enviar");  // a development build can die between the mark and the send
    waEnvio e{.para = item.Para, .modelo = item.Modelo, .params = wfDiaRelativo(agora, item),
              .payload = item.Payload, .texto = "", .pid = item.Pid, .appt = item.Appt, .tipo = item.Tipo,
              .ref = item.Ref, .chave = item.Chave, .data = item.Data, .hora = item.Hora};
    auto enviado = waMandar(c, e);
    bool parar = false;
    if (enviado) {
      envio.Modo = "modelo";
      ++enviadas;
      espera.ok();
    } else if (waIncerto(enviado.error()) || enviado.error().motivo == wcMotivoIncerto) {
      // it may have reached the patient, through either number: shown as such, sent again only by hand
      envio.Modo = "incerto";
      envio.Erro = textoIncerto;
      logar("whatsapp automático: {} {}: {}", item.Tipo, textoIncerto, enviado.error().msg);
    } else if (wcMotivosFinais.contains(enviado.error().motivo)) {
      // the shared number refused for good: never again by itself
      envio.Modo = "pulado";
      envio.Erro = enviado.error().msg;
      logar("whatsapp do tavik: {} {}", item.Tipo, enviado.error().motivo);
    } else if (waRecusaDefinitiva(enviado.error())) {
      // Meta refused this message itself: the same request would be refused again
      envio.Modo = "pulado";
      envio.Erro = enviado.error().msg;
      logar("whatsapp automático: {} recusada: {}", item.Tipo, enviado.error().msg);
    } else {
      envio.Modo = "";
      envio.Erro = enviado.error().msg;
      // the service's cap on this hour's sends is no fault of the item, nor a request that never left
      const bool semSair = enviado.error().tipo == TipoErro::certo;
      if (enviado.error().motivo == "teto" || semSair) --envio.Tentativas;
      logar("whatsapp automático: {} {}", item.Tipo, enviado.error().msg);
      // a limited or failing Meta, or no way to reach it: the others wait for the pause
      if (waLimitado(enviado.error()) || semSair) {
        espera.limitado(minuto);
        parar = true;
      }
    }
    r.registrar(item.Chave, envio);
    pendentes[item.Chave] = envio;
    if (!r.gravar("fila-resultado") || parar) return enviadas;
    if (!dormir(paradaDoPrograma(), 200ms)) return enviadas;
  }
  if (r.sujo) r.gravar("fila-gravar");
  return enviadas;
}

bool wfEncRecebido(const std::string& id, const std::string& conteudo) {
  auto j = jsonDecodificar(conteudo);
  if (!j || !j->is_object()) return false;
  auto avisar = j->find("avisar");
  if (avisar == j->end() || !avisar->is_boolean() || !avisar->get<bool>()) return false;
  auto pac = j->find("paciente");
  std::string nome = pac != j->end() && pac->is_object() ? waTxt(*pac, "nome") : "";
  if (aparado(nome).empty()) return false;

  auto cartao = encGancho::encCartaoDoEnvio ? encGancho::encCartaoDoEnvio(id) : std::nullopt;
  std::string para = cartao ? waNumCompleto(waTxt(*cartao, "tel")) : "";
  std::string pasta = wfPasta();
  if (para.size() <= 11 || pasta.empty() || papel() == "estacao") return false;

  const std::string chave = "encrec|" + id;
  {
    std::lock_guard trava(wfTrava);
    auto [fila, erro] = wfLerErr(pasta);
    if (erro) fila = wfFila{};
    bool temItem = false;
    for (const auto& i : fila.itens) temItem = temItem || i.Chave == chave;
    if (!fila.on || !fila.encRec || !fila.encRec->on || !waLer(pasta).apiPronto() || fila.enviados.contains(chave) ||
        temItem)
      return false;
    DataHora agora = ::agora();
    auto daqui3 = std::chrono::sys_days{std::chrono::year_month_day{
                      std::chrono::year{agora.ano}, std::chrono::month{unsigned(agora.mes)},
                      std::chrono::day{unsigned(agora.dia)}}} +
                  std::chrono::days{3};
    std::chrono::year_month_day d3{daqui3};
    DataHora limite{int(d3.year()), int(unsigned(d3.month())), int(unsigned(d3.day())), 20, 0, 0};
    std::string de = aparado(fila.encRec->de);
    fila.itens.push_back({.Chave = chave, .Tipo = "encaminhamento_recebido", .Quando = waMinutoTexto(agora),
                          .Ate = waMinutoTexto(limite), .Para = para, .Modelo = "tavik_encaminhamento_recebido",
                          .Params = {waTxt(*cartao, "colega"), de.empty() ? "o consultório" : de,
                                     encGancho::encNomeAviso ? encGancho::encNomeAviso(nome) : nome},
                          .Ref = id});
    if (auto g = wfGravar(pasta, fila, "fila-gravar"); !g) {
      logar("whatsapp: aviso de recebimento ao colega: {}", g.error().msg);
      return false;
    }
  }
  emSegundoPlano("whatsapp automático", [pasta](std::stop_token) { wfProcessar(pasta); });
  return true;
}

Resultado<void> wfReenviar(const std::string& pasta, const std::string& chave) {
  {
    std::lock_guard trava(wfTrava);
    auto [fila, erro] = wfLerErr(pasta);
    if (erro) return std::unexpected(*erro);
    auto it = fila.enviados.find(chave);
    // an "enviando" mark outside a run is a send the program never finished, unless its outcome waits for a save
    bool incerto = it != fila.enviados.end() &&
                   (it->second.Modo == "incerto" || (it->second.Modo == "enviando" && !pendentes.contains(chave)));
    if (!incerto) return falha(TipoErro::entrada, "Esta mensagem não está com o envio sem confirmação.");
    fila.enviados.erase(it);
    if (auto g = wfGravar(pasta, fila, "fila-gravar"); !g) {
      wfFalhou("gravar", g.error());
      return std::unexpected(g.error());
    }
  }
  emSegundoPlano("whatsapp automático", [pasta](std::stop_token) { wfProcessar(pasta); });
  return {};
}

void wfEsquecerMemoria() {
  std::lock_guard trava(wfTrava);
  pendentes.clear();
  espera.ok();
}
