/*
 * Receives the automatic queue from the page, stores it and starts a sending run. A post replaces
 * the switch and the items as a whole but keeps the stored records of what was sent, which is what
 * prevents repeats. The queue is saved first, then the next-day digest is updated, and the run
 * starts last. The queue's lock and the digest's are held one after the other, never together.
 */
#include "whatsapp/whatsapp_fila_rotas.hpp"

#include <mutex>
#include <set>

#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/tarefas.hpp"
#include "whatsapp/whatsapp_fila.hpp"
#include "whatsapp/whatsapp_fila_avisos.hpp"
#include "whatsapp/whatsapp_fila_enviar.hpp"
#include "whatsapp/whatsapp_modelos.hpp"
#include "whatsapp/whatsapp_prazo.hpp"
#include "whatsapp/whatsapp_resumo.hpp"
#include "whatsapp/whatsapp_texto.hpp"

namespace {
// 16 MiB, the limit given when the body of a posted queue is read.
constexpr size_t limiteFila = size_t(16) << 20;
constexpr long long diasDosRegistros = 40;

// Items that fail here are dropped without an error; the page can notice from the "itens" count in
// the answer.
bool aceito(const wfItem& i) {
  return !i.Chave.empty() && waModeloDe(i.Modelo) && waMinutos(i.Quando) && waDigitos(i.Para).size() > 11;
}

struct Postado {
  bool on = false;
  std::vector<wfItem> itens;
  std::optional<wfEncRec> encRec;
};

std::optional<Postado> postado(Pedido& p) {
  auto corpo = p.corpo(limiteFila);
  auto j = corpo ? jsonDecodificar(*corpo) : std::nullopt;
  if (!j || !j->is_object()) return std::nullopt;
  // the file's own decoder reads the same shape
  json so = {{"on", j->value("on", json(false))}, {"itens", j->value("itens", json::array())},
             {"encRec", j->value("encRec", json(nullptr))}};
  // Only the three members above are passed on, so sent records included in the posted body never
  // reach the stored queue.
  auto f = wfFilaDe(so);
  if (!f) return std::nullopt;
  Postado r{f->on, {}, f->encRec};
  for (auto& i : f->itens)
    if (aceito(i)) r.itens.push_back(std::move(i));
  return r;
}

void fila(const std::string& pasta, Pedido& p, Resposta& r) {
  if (p.metodo() == "GET") {
    std::lock_guard trava(wfTrava);
    auto [f, erro] = wfLerErr(pasta);
    return jsonResp(r, 200, json{{"on", f.on}, {"enviados", rsEnviadosJSON(f.enviados)}});
  }
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto post = postado(p);
  if (!post) return jsonResp(r, 400, json{{"erro", "fila inválida"}});
  // Counted now because the list is moved into the queue below and is needed again for the digest
  // and the answer.
  const size_t aceitos = post->itens.size();
  {
    std::unique_lock trava(wfTrava);
    auto [f, erro] = wfLerErr(pasta);
    // Stopping here matters: saving over a file that could not be read would lose its sent
    // records.
    if (erro) {
      trava.unlock();
      wfFalhou("ler", *erro);
      return jsonResp(r, 500, json{{"erro", erro->msg}});
    }
    f.on = post->on;
    f.itens = std::move(post->itens);
    // A post without encRec keeps the stored one.
    if (post->encRec) f.encRec = post->encRec;
    // old records go, but never those of items still posted: an undated one would go out again
    std::set<std::string> postadas;
    for (const auto& i : f.itens) postadas.insert(i.Chave);
    // 40 days of 1440 minutes put the cutoff 57600 minutes back, written as text so that it
    // compares directly with Em.
    std::string corte = waMinutoTexto(waMinutos(agora()) - diasDosRegistros * 1440);
    std::erase_if(f.enviados, [&](const auto& e) { return e.second.Em < corte && !postadas.contains(e.first); });
    if (auto g = wfGravar(pasta, f, "fila-gravar"); !g) {
      trava.unlock();
      wfFalhou("gravar", g.error());
      return jsonResp(r, 500, json{{"erro", g.error().msg}});
    }
  }
  wfAvisoOk("fila", true);
  {
    // the digest's lock comes before the queue's: taken only now that the queue's is free
    std::lock_guard trava(rsTrava);
    if (auto [rs, erro] = rsLerErr(pasta); !erro) {
      tarefaAtualizar(rs, post->on && aceitos > 0);
      // A failure here is only logged, since the queue is already saved and the page still gets
      // its ok.
      if (auto g = rsGravar(pasta, rs); !g) logar("agenda do dia seguinte: {}", g.error().msg);
    }
  }
  // The folder is captured by copy because the run can outlast this request.
  emSegundoPlano("whatsapp automático", [pasta](std::stop_token) { wfProcessar(pasta); });
  jsonResp(r, 200, json{{"ok", true}, {"itens", aceitos}});
}
void reenviar(const std::string& pasta, Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = p.corpo(4096);
  auto j = corpo ? jsonDecodificar(*corpo) : std::nullopt;
  std::string chave;
  if (!j || !j->is_object() || !membro(*j, "chave", chave) || chave.empty())
    return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  // An error of type entrada answers 409, and other failures answer 500.
  if (auto e = wfReenviar(pasta, chave); !e)
    return jsonResp(r, e.error().tipo == TipoErro::entrada ? 409 : 500, json{{"erro", e.error().msg}});
  jsonResp(r, 200, json{{"ok", true}});
}
}  // namespace

void whatsappRotasFila(Roteador& r, const std::string& pasta) {
  wfPastaUsar(pasta);
  r.registrar("/whatsapp/fila", [pasta](Pedido& p, Resposta& res) { fila(pasta, p, res); });
  r.registrar("/whatsapp/fila/reenviar", [pasta](Pedido& p, Resposta& res) { reenviar(pasta, p, res); });
}
