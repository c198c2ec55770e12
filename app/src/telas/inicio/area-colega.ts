// "Início": the colleague area's questions for the dentist. A link-up request whose WhatsApp
// differs from the one the clinic has waits here to be accepted or refused, and a colleague who
// follows only the patients of the links asks here to see every referred patient.

import { html, nothing } from "lit-html";

import { acolDecidir, SO_DENTISTA, type AreaColega, type Decisao, type Ligacao } from "../../servidor/area-colega";
import { acolPendencias, lerArea } from "../../servidor/area-colega-ciclo";
import { ehEstacao } from "../../servidor/estado";
import type { Registro } from "../../servidor/gravar";
import type { AcaoTela, Ctx } from "../tela";

const areaDe = (ctx: Ctx): AreaColega => lerArea(ctx.db()?.config.areaColega);
const gravar = (ctx: Ctx, a: AreaColega): void => ctx.salvar("config", { ...a, id: "areaColega" } as unknown as Registro);

const telefone = (cel: string): string => (cel ? `WhatsApp ${cel}` : "sem WhatsApp");

function pedido(d: Decisao, i: number) {
  return html`<li>
    <span><b>${d.aberto.nome || "Um colega"}</b>
      <span class="discreto">(${telefone(d.aberto.cel)}${d.aberto.cro ? ` · CRO ${d.aberto.cro}${d.aberto.uf ? `-${d.aberto.uf}` : ""}` : ""}) pediu para
        acompanhar os pacientes de ${d.fonte.nome || "um colega"} na Área do colega, mas o número não bate com o cadastrado${d.fonte.tel ? ` (${d.fonte.tel})` : ""}.</span></span>
    <span class="botoes">
      <button class="primario" data-act="ini-acol-decidir" data-i=${i} data-sim="1">Aceitar</button>
      <button data-act="ini-acol-decidir" data-i=${i} data-sim="0">Recusar</button>
    </span>
  </li>`;
}

function historico(l: Ligacao) {
  return html`<li>
    <span><b>${l.nome || l.nomeColega}</b> <span class="discreto">acompanha só os pacientes dos links. Mostrar também os outros pacientes que encaminhou?</span></span>
    <span class="botoes">
      <button class="primario" data-act="ini-acol-hist" data-id=${l.id} data-sim="1">Mostrar todos os encaminhados</button>
      <button data-act="ini-acol-hist" data-id=${l.id} data-sim="0">Só os dos links</button>
    </span>
  </li>`;
}

/** Only the dentist or the holder decides, on the program's own computer. */
const podeDecidir = (ctx: Ctx): boolean => {
  const c = ctx.programa();
  return !!c && !ehEstacao(c) && ctx.papel() !== "recepcao";
};

export function secaoAreaColega(ctx: Ctx) {
  const c = ctx.programa();
  if (!c || !podeDecidir(ctx)) return nothing;
  const { decidir } = acolPendencias(c);
  const pedem = Object.values(areaDe(ctx).ligs).filter((l) => l.estado === "ativa" && l.histPede);
  if (!decidir.length && !pedem.length) return nothing;
  return html`<section class="painel area-colega-inicio" aria-labelledby="ini-acol">
    <h2 id="ini-acol">Área do colega</h2>
    <ul class="avisos-inicio">${decidir.map(pedido)}${pedem.map(historico)}</ul>
  </section>`;
}

const decidir: AcaoTela = (el, ctx) => {
  const c = ctx.programa();
  if (!c) return;
  if (!podeDecidir(ctx)) return ctx.avisar(SO_DENTISTA, 5000);
  const p = acolPendencias(c);
  const d = p.decidir[Number(el.dataset.i)];
  if (!d) return;
  const aceitar = el.dataset.sim === "1";
  p.decidir.splice(p.decidir.indexOf(d), 1);
  ctx.desenhar();
  void acolDecidir(c.amb.fetch, areaDe(ctx), d, aceitar, new Date(ctx.agora()).toISOString()).then(
    (a) => {
      gravar(ctx, a);
      ctx.avisar(aceitar ? `Área do colega: ${a.ligs[d.lig]?.nome || d.aberto.nome} agora acompanha os pacientes encaminhados.` : "Pedido recusado.", 6000);
      // the new colleague's items go out now, not in three minutes
      if (aceitar) void c.rotinas.agora("areaColega", true);
      ctx.desenhar();
    },
    () => {
      // the request stays at the service: the next turn asks again
      ctx.avisar("Não consegui falar com a Área do colega; tente de novo.", 6000);
    },
  );
};

/** Full history confirmed (or declined: only the links' patients, and no more asking). */
export const confirmarHistorico: AcaoTela = (el, ctx) => {
  if (!podeDecidir(ctx)) return ctx.avisar(SO_DENTISTA, 5000);
  const a = areaDe(ctx);
  const l = a.ligs[el.dataset.id ?? ""];
  if (!l) return;
  const { histPede: _pede, ...resto } = l;
  const todos = el.dataset.sim !== "0";
  gravar(ctx, { ...a, ligs: { ...a.ligs, [l.id]: { ...resto, hist: todos || l.hist } } });
  if (todos) void ctx.programa()?.rotinas.agora("areaColega", true);
  ctx.desenhar();
};

export const ACOES_AREA_COLEGA_INICIO: Readonly<Record<string, AcaoTela>> = {
  "ini-acol-decidir": decidir,
  "ini-acol-hist": confirmarHistorico,
};
