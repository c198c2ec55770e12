/*
 * Lets the page store its queue of digests, read their send records and send one at once. A POST
 * of the queue checks the items, replaces the stored ones, adjusts the scheduled task, saves and
 * starts rsProcessar in the background. The single send goes out within the request and, when it
 * has a key, writes into the same records that rsProcessar consults. Both parse the body first and
 * take rsTrava only to work on the file.
 */
#include "whatsapp/whatsapp_resumo_rotas.hpp"

#include <mutex>

#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"
#include "whatsapp/whatsapp_fila_avisos.hpp"
#include "whatsapp/whatsapp_ler.hpp"
#include "whatsapp/whatsapp_prazo.hpp"
#include "whatsapp/whatsapp_resumo.hpp"

namespace {
// Bodies carry PDFs in base64, hence 32 MiB for a whole queue and 16 MiB for one message.
constexpr size_t limiteResumos = size_t(32) << 20;
constexpr size_t limiteTexto = size_t(16) << 20;
constexpr long long diasDosRegistros = 10;

json invalida() { return json{{"erro", "fila inválida"}}; }

// Why the digest cannot be queued; empty when it can.
std::string motivoRecusa(const rsItem& i) {
  // rsProcessar passes over a bad date without a word and builds its key from Prof, so such items
  // are stopped here, where the page can be told.
  if (!rsDataValida(i.Data)) return "data inválida";
  if (!rsHoraValida(i.Primeiro)) return "horário do primeiro atendimento inválido";
  if (i.Prof.empty()) return "sem profissional";
  if (i.Para.empty()) return "profissional sem telefone";
  return "";
}

void resumos(const std::string& pasta, Pedido& p, Resposta& r) {
  if (p.metodo() == "GET") {
    // under the lock: a damaged file is set aside by whoever reads it, never twice
    std::lock_guard trava(rsTrava);
    auto [f, erro] = rsLerErr(pasta);
    return jsonResp(r, 200, json{{"on", f.On}, {"hora", f.Hora}, {"enviados", rsEnviadosJSON(f.Enviados)},
                                 {"erroTarefa", f.ErroTarefa}});
  }
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = p.corpo(limiteResumos);
  auto j = corpo ? jsonDecodificar(*corpo) : std::nullopt;
  if (!j || !j->is_object()) return jsonResp(r, 400, invalida());
  auto on = j->find("on");
  auto hora = j->find("hora");
  auto itens = j->find("itens");
  // "on" and "itens" may be absent or null, meaning off and an empty queue; "hora" is required.
  if ((on != j->end() && !on->is_boolean() && !on->is_null()) || hora == j->end() || !hora->is_string() ||
      !rsHoraValida(hora->get<std::string>()) || (itens != j->end() && !itens->is_array() && !itens->is_null()))
    return jsonResp(r, 400, invalida());
  std::vector<rsItem> novos;
  // the page is told which digests will not go, and why: none is dropped unseen
  json recusados = json::array();
  if (itens != j->end() && itens->is_array())
    for (size_t n = 0; n < itens->size(); ++n) {
      auto i = rsItemDe((*itens)[n]);
      // A malformed item refuses the whole request before anything changes, while a well-formed
      // one that cannot be sent is only listed by its index.
      if (!i) return jsonResp(r, 400, invalida());
      if (std::string m = motivoRecusa(*i); !m.empty())
        recusados.push_back({{"indice", n}, {"prof", i->Prof}, {"data", i->Data}, {"erro", m}});
      else
        novos.push_back(std::move(*i));
    }
  {
    // One lock covers read, change and save; otherwise a digest run could record a send in between
    // and have it overwritten.
    std::lock_guard trava(rsTrava);
    auto [f, erro] = rsLerErr(pasta);
    // Saving after a failed read would wipe the sent records, and digests could go out again.
    if (erro) {
      rsFalhou("ler", *erro);
      return jsonResp(r, 500, json{{"erro", erro->msg}});
    }
    f.On = on != j->end() && on->is_boolean() && on->get<bool>();
    f.Hora = hora->get<std::string>();
    // The items are replaced whole but Enviados stays, so posting an already sent day and
    // professional again does not resend it.
    f.Itens = std::move(novos);
    // Keys begin with the date as year, month, day, so comparing text compares dates. On
    // 2025-03-20 the cut is 2025-03-10: records of the 9th go, those of the 10th stay.
    std::string corte = waMinutoTexto(waMinutos(agora()) - diasDosRegistros * 1440).substr(0, 10);
    std::erase_if(f.Enviados, [&](const auto& e) { return e.first.substr(0, 10) < corte; });
    // Comes before the save because it changes Tarefa and ErroTarefa, which go into the same file.
    tarefaAtualizar(f, wfLigada(pasta));
    if (auto g = rsGravar(pasta, f); !g) {
      rsFalhou("gravar", g.error());
      return jsonResp(r, 500, json{{"erro", g.error().msg}});
    }
  }
  wfAvisoOk("agenda", true);
  // Runs now because a window may already be open; the answer does not wait for the sends.
  emSegundoPlano("agenda do dia seguinte", [pasta](std::stop_token) { rsProcessar(pasta); });
  jsonResp(r, 200, json{{"ok", true}, {"recusados", recusados}});
}

void texto(const std::string& pasta, Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  waConfig c = waLer(pasta);
  if (!c.apiPronto())
    return jsonResp(r, 400, json{{"erro", "O envio automático não está configurado (Configurações → WhatsApp)."}});
  auto corpo = p.corpo(limiteTexto);
  auto j = corpo ? jsonDecodificar(*corpo) : std::nullopt;
  if (!j || !j->is_object() || aparado(waTxt(*j, "texto")).empty())
    return jsonResp(r, 400, json{{"erro", "mensagem vazia"}});
  const std::string chave = waTxt(*j, "chave");
  auto mandar = [&] {
    return rsMandar(waTxt(*j, "para"), waTxt(*j, "texto"), waTxt(*j, "nome"), waTxt(*j, "desc"), c,
                    waTxt(*j, "arquivo"), waTxt(*j, "pdf"));
  };
  // Without a key the message leaves no record, so rsProcessar knows nothing of it.
  if (chave.empty()) {
    auto modo = mandar();
    if (!modo) {
      logar("whatsapp: {}", modo.error().msg);
      return jsonResp(r, 502, json{{"erro", modo.error().msg}});
    }
    return jsonResp(r, 200, json{{"ok", true}, {"modo", *modo}});
  }
  // marked before it leaves and recorded after, under the digest's lock, so that a digest run
  // never sends the same key meanwhile
  std::lock_guard trava(rsTrava);
  auto [f, erro] = rsLerErr(pasta);
  // False after a failed read or mark. The message still goes, but nothing more is written, so a
  // file that could not be read is not replaced by a nearly empty one.
  bool lida = !erro;
  std::optional<rsEnvio> antes;
  // Unlike in rsProcessar, an earlier record does not stop the send; it is kept only to be put
  // back after a refusal.
  if (auto it = f.Enviados.find(chave); it != f.Enviados.end()) antes = it->second;
  const std::string em = waMinutoTexto(agora());
  if (lida) {
    f.Enviados[chave] = {em, "enviando", "", 0};
    if (auto g = rsGravar(pasta, f, "resumo-marcar"); !g) {
      rsFalhou("gravar", g.error());
      lida = false;
    }
  } else {
    rsFalhou("gravar", *erro);
  }
  auto modo = mandar();
  if (!modo) {
    logar("whatsapp: {}", modo.error().msg);
    // a refusal leaves the record as it was; an attempt without answer stays "enviando"
    if (lida && !waIncerto(modo.error())) {
      if (antes)
        f.Enviados[chave] = *antes;
      else
        f.Enviados.erase(chave);
      if (auto g = rsGravar(pasta, f, "resumo-resultado"); !g) rsFalhou("gravar", g.error());
    }
    return jsonResp(r, 502, json{{"erro", modo.error().msg}});
  }
  if (lida) {
    // The empty Erro makes the record final: a queued digest with this key will be skipped.
    f.Enviados[chave] = {em, *modo, "", 1};
    if (auto g = rsGravar(pasta, f, "resumo-resultado"); !g) rsFalhou("gravar", g.error());
  }
  jsonResp(r, 200, json{{"ok", true}, {"modo", *modo}});
}
}  // namespace

void resumoRotas(Roteador& r, const std::string& pasta) {
  r.registrar("/whatsapp/resumos", [pasta](Pedido& p, Resposta& res) { resumos(pasta, p, res); });
  r.registrar("/whatsapp/texto", [pasta](Pedido& p, Resposta& res) { texto(pasta, p, res); });
}
