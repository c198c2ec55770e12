/*
 * Walks the service's journal page by page and merges into the local tables what other computers
 * wrote. A turn reads the position under sincTrava, asks for the page without the lock, then locks
 * again and checks that the data folder did not change meanwhile. The reply leads to one of three
 * paths: joining anew when the journal restarted, applying a snapshot when older entries are gone,
 * or applying the listed entries in order. scEstado.seq links the turns, since the next request
 * starts from it.
 */
#include "sync/puxar.hpp"

#include "base/base64.hpp"
#include "base/falhas.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/rotulos.hpp"
#include "sync/aplicar.hpp"
#include "sync/entrar.hpp"
#include "sync/foto.hpp"
#include "sync/marcas.hpp"
#include "sync/sinc_estado.hpp"

namespace {
constexpr std::string_view msgEstragado =
    "um lote da sincronização veio estragado ou adulterado; parei para não trazer nada errado";

struct Entrada {
  long long s = 0;
  std::string c, i, d;
};

// An empty sender or data that is not base64 rejects the entry, and scPuxar then stops instead of
// skipping it, which would leave a hole in the positions.
std::optional<Entrada> entradaDe(const json& j) {
  Entrada e;
  std::string d64;
  if (!j.is_object() || !j.contains("s") || !membro(j, "s", e.s) || !membro(j, "c", e.c) || !membro(j, "i", e.i) ||
      !membro(j, "d", d64) || e.c.empty())
    return std::nullopt;
  auto d = base64Decodificar(d64);
  if (!d) return std::nullopt;
  e.d = std::move(*d);
  return e;
}
}  // namespace

ScFeito scRecomecar(const std::shared_ptr<const cnSegredos>& seg) {
  ScFeito feito;
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    if (scPastaMudou()) {
      feito.erro = errScPastaMudou();
      return feito;
    }
    logar("sincronização: o diário da conta recomeçou (desligada em todos e ligada de novo); entrando de novo e "
          "juntando com o que há aqui");
    // Saved before scEntrar runs, so a join that fails or is cut short is still on disk as
    // pending.
    scEstado.entrar = true;
    scEstado.seq = 0;
    scEstado.fotoSeq = 0;
    scEstado.diario.clear();
    if (auto r = scGravarEstado(); !r) {
      feito.erro = r.error();
      return feito;
    }
  }
  if (auto r = scEntrar(seg); !r) feito.erro = r.error();
  return feito;
}

ScFeito scPuxar(const std::shared_ptr<const cnSegredos>& seg) {
  ScFeito feito;
  // Keeps the count of changes already written, because the entries before the error stay applied.
  auto parar = [&](Erro e) {
    feito.erro = std::move(e);
    return feito;
  };
  const cnCabecalhos cabecalhos = {{"X-Tavik-Sinc", "1"}, {"X-Tavik-Prova", seg->prova}};
  for (int pagina = 0; pagina < scPaginasPorVez; ++pagina) {
    std::string computador;
    long long desde = 0;
    {
      std::lock_guard g(sincTrava);
      scCarregar();
      if (scPastaMudou()) return parar(errScPastaMudou());
      computador = cnLer().computador;
      desde = scEstado.seq;
    }
    // Taken before the request, so scMedirRelogio gets both ends of the round trip around the
    // service's time.
    const relogio::Instante pedidoEm = relogio::agoraSistema();
    json p;
    auto r = scPedir("GET", "/api/sinc/lotes?desde=" + std::to_string(desde), std::nullopt, cabecalhos,
                     std::chrono::seconds(120), &p);
    if (!r) return parar(r.error());
    std::string diario, diarioAqui;
    bool recomecou = false, refazer = false, mais = false;
    long long agoraServico = 0;
    if (!p.is_object() || !membro(p, "diario", diario) || !membro(p, "recomecou", recomecou) ||
        !membro(p, "refazer", refazer) || !membro(p, "mais", mais) || !membro(p, "agora", agoraServico))
      return parar(Erro("resposta inválida do serviço"));
    {
      std::lock_guard g(sincTrava);
      scCarregar();
      if (scPastaMudou()) return parar(errScPastaMudou());
      if (agoraServico > 0) scMedirRelogio(agoraServico, pedidoEm, relogio::agoraSistema());
      diarioAqui = scEstado.diario;
      // A computer without a journal name adopts the one in the reply. diarioAqui keeps the empty
      // text, so the comparison below does not take this for a restart.
      if (diarioAqui.empty() && !diario.empty() && !recomecou) {
        scEstado.diario = diario;
        (void)scGravarEstado();
      }
    }
    if (recomecou || (!diarioAqui.empty() && !diario.empty() && diarioAqui != diario)) {
      ScFeito r2 = scRecomecar(seg);
      r2.n += feito.n;
      return r2;
    }
    if (refazer) {
      // the entries after desde are gone: their snapshot stands in for them, when it reaches past
      std::string id;
      long long seq = -1, partes = 0;
      auto f = p.find("foto");
      // The snapshot must reach past the position: with desde 40, a seq of 40 is refused and 41
      // passes.
      if (f == p.end() || !f->is_object() || !membro(*f, "id", id) || !membro(*f, "seq", seq) ||
          !membro(*f, "partes", partes) || seq <= desde)
        return parar(Erro("o diário da nuvem está incompleto"));
      auto a = scAplicarFoto(seg, id, partes, seq, false);
      if (!a) return parar(a.error());
      feito.n += *a;
      continue;
    }

    const json lotes = p.value("lotes", json::array());
    if (!lotes.is_array()) return parar(Erro("resposta inválida do serviço"));
    for (const auto& j : lotes) {
      auto e = entradaDe(j);
      if (!e) return parar(Erro("resposta inválida do serviço"));
      std::optional<ScLote> lote;
      const bool nosso = e->c == computador;
      if (!nosso) {
        // Opened with a label built from the sender and the entry's id. A failure stops here,
        // before this entry has touched any table.
        auto aberto = seg->decifrar(e->d, rotulo::lote(e->c, e->i));
        if (!aberto) return parar(Erro(std::string(msgEstragado)));
        lote = scLoteDe(*aberto);
        if (!lote) return parar(Erro("um lote da sincronização veio estragado"));
      }
      std::lock_guard g(sincTrava);
      scCarregar();
      if (scPastaMudou()) return parar(errScPastaMudou());
      if (e->s <= scEstado.seq) continue;  // applied already (a page repeated after a lost reply)
      // With position 7 applied, entry 7 is skipped, 8 is applied and 9 stops the round, since
      // moving on to 9 would leave 8 unread.
      if (e->s > scEstado.seq + 1) return parar(Erro("faltou um lote do diário; tento de novo"));
      const long long antes = scEstado.seq;
      long long aplicadas = 0;
      if (lote) {
        auto a = scAplicarDeForaDe(lote->m, false);
        if (!a) return parar(a.error());
        aplicadas = *a;
        scConferirNum(e->c, lote->q);
      }
      scEstado.seq = e->s;
      if (aplicadas > 0) scEstado.recebida = textoRFC3339(relogio::agoraSistema(), false);
      // an own entry changed nothing but the position
      auto w = falhaInjetada("sinc-puxar-depois-dados") ? falha("falha de teste em sinc-puxar-depois-dados")
               : lote                                     ? scGravarTudo()
                                                          : scGravarEstado();
      if (!w) {
        // scGravarTudo writes the state file before the queue, so the new position may already be
        // on disk when a later file fails. Stepping back and saving again makes the next round
        // fetch this entry once more.
        scEstado.seq = antes;
        (void)scGravarEstado();
        return parar(w.error());
      }
      feito.n += aplicadas;
    }
    if (!mais) break;
  }
  return feito;
}
