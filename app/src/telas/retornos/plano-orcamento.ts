// The budget follow-up inside the Plano tab: the open budget with its stage, "Falei com o
// paciente", "Perdido", "Aprovar todos" and "Reabrir" of a lost budget, each with its undo; and
// the follow-up period of a concluded item.

import { html, nothing } from "lit-html";

import { quemRegistra } from "../../registros/auditoria";
import { uid } from "../../registros/ids";
import { dataBr, dataLocal, somarDias } from "../../registros/relogio";
import type { Paciente, PlanoItem } from "../../registros/tipos-paciente";
import { centavos, moeda } from "../formato";
import { linhaDeErro } from "../partes";
import { pacienteDe, salvarPaciente } from "../paciente/estado";
import { avisarDesfazer, type AcaoTela, type Ctx } from "../tela";
import {
  MAX_OBS, MOTIVOS_PERDA, aprovarTodos, desfazer, falei, orcamentoDe, perder, reabrir, textoDosItens, type MotivoPerda, type Quem,
} from "./orcamento";
import { agenda, verDinheiro } from "./comum";
import { ehData, somarMeses } from "./regras";

const vista = { pid: "", modo: "" as "" | "falei" | "perdido" | "aprovar", contato: "", erro: "" };
const quem = (ctx: Ctx): Quem => ({ agora: ctx.agora(), quem: quemRegistra(ctx.login()) ?? "" });
const hojeDe = (ctx: Ctx): string => dataLocal(ctx.agora());

function perdidos(p: Paciente): { pd: string; em: string; motivo: string; itens: PlanoItem[] }[] {
  const m = new Map<string, { pd: string; em: string; motivo: string; itens: PlanoItem[] }>();
  for (const i of p.plano?.itens ?? []) {
    const pd = i.perdido?.id;
    if (!pd || i.status !== "proposto") continue;
    const g = m.get(pd) ?? { pd, em: i.perdido?.em ?? "", motivo: i.perdido?.motivo ?? "", itens: [] };
    g.itens.push(i);
    m.set(pd, g);
  }
  return [...m.values()].sort((a, b) => (a.em < b.em ? 1 : -1));
}

function formFalei(ctx: Ctx) {
  const hoje = hojeDe(ctx);
  return html`<form data-form="pl-oe-falei" class="formulario" aria-label="Falei com o paciente">
    <label>Retomar o contato em <input type="date" name="contato" min=${hoje} required .value=${vista.contato} data-campo="pl-oe-data" /></label>
    <div class="botoes" role="group" aria-label="Prazos rápidos">
      ${[["3 dias", 3], ["1 semana", 7], ["15 dias", 15], ["1 mês", -1]].map(
        ([r, d]) => html`<button type="button" class="pequeno" data-act="pl-oe-prazo" data-dias=${d}>${r}</button>`,
      )}
    </div>
    <label>Anotação <input name="obs" maxlength=${MAX_OBS} placeholder="Ex.: vai conversar com a família" /></label>
    <div class="botoes"><button class="primario" type="submit">Salvar</button><button type="button" data-act="pl-oe-cancelar">Cancelar</button></div>
    ${linhaDeErro(vista.erro)}
  </form>`;
}

const formPerdido = () => html`<form data-form="pl-oe-perder" class="formulario" aria-label="Orçamento perdido">
  <label>Motivo
    <select name="motivo">${Object.entries(MOTIVOS_PERDA).map(([k, r]) => html`<option value=${k}>${r}</option>`)}</select>
  </label>
  <label>Anotação <input name="obs" maxlength=${MAX_OBS} /></label>
  <div class="botoes"><button class="perigo" type="submit">Marcar como perdido</button><button type="button" data-act="pl-oe-cancelar">Cancelar</button></div>
</form>`;

/** The box above the plan's items: the open budget and the lost ones. */
export function caixaOrcamento(ctx: Ctx, p: Paciente) {
  const o = orcamentoDe(p);
  const lista = perdidos(p);
  if (!o.itens.length && !lista.length) return nothing;
  const dinheiro = verDinheiro(ctx);
  const modo = vista.pid === p.id ? vista.modo : "";
  const etapa = o.etapa === "conversa" ? `Em conversa: retomar em ${dataBr(o.contato)}${o.obs ? ` (${o.obs})` : ""}` : "Em aberto";
  return html`<section class="painel pl-orcamento" aria-label="Orçamento">
    ${o.itens.length
      ? html`<p><b>Orçamento${dinheiro ? ` ${moeda(o.valor)}` : ""}</b> · <span class="pl-etapa">${etapa}</span>
            ${o.desde ? html`<span class="discreto"> · proposto em ${dataBr(o.desde)}</span>` : nothing}</p>
          <div class="botoes">
            <button data-act="pl-oe-abrir" data-modo="falei">Falei com o paciente</button>
            <button data-act="pl-oe-abrir" data-modo="perdido">Perdido</button>
            <button data-act="pl-aprovar-tudo">Aprovar todos</button>
          </div>
          ${modo === "falei" ? formFalei(ctx) : modo === "perdido" ? formPerdido() : nothing}
          ${modo === "aprovar"
            ? html`<p class="atencao">Os ${o.itens.length} procedimentos propostos passam para aprovados.</p>
                <button class="primario" data-act="pl-aprovar-sim">Confirmar: aprovar todos</button>
                <button data-act="pl-oe-cancelar">Cancelar</button>`
            : nothing}`
      : nothing}
    ${lista.map(
      (g) => html`<p class="pl-perdido">Orçamento perdido${g.em ? ` em ${dataBr(g.em)}` : ""}: ${textoDosItens(g.itens)}
        ${dinheiro ? ` (${moeda(g.itens.reduce((s, i) => s + centavos(i.valor), 0))})` : ""}${g.motivo in MOTIVOS_PERDA ? ` · ${MOTIVOS_PERDA[g.motivo as MotivoPerda]}` : ""}
        <button class="pequeno" data-act="pl-oe-reabrir" data-pd=${g.pd}>Reabrir</button></p>`,
    )}
  </section>`;
}

/** The follow-up period of a concluded item: a number of days or months. */
export function campoPros(i: PlanoItem) {
  if (i.status !== "concluido") return nothing;
  const u = i.pros?.u ?? "m";
  return html`<span class="pl-pros" data-id=${i.id ?? ""}>
    <label class="discreto">Controle em
      <input type="number" min="1" max=${u === "d" ? 999 : 120} data-campo="pl-pros" aria-label="Controle de ${i.proc} em" .value=${i.pros ? String(i.pros.n) : ""} />
    </label>
    <select data-campo="pl-pros" aria-label="Unidade do controle de ${i.proc}">
      <option value="d" ?selected=${u === "d"}>dias</option><option value="m" ?selected=${u === "m"}>meses</option>
    </select>
  </span>`;
}

function salvarComDesfazer(ctx: Ctx, antes: Paciente, depois: Paciente, texto: string): void {
  vista.modo = "";
  vista.erro = "";
  salvarPaciente(ctx, depois);
  ctx.desenhar();
  avisarDesfazer(ctx, texto, () => {
    const atual = ctx.db()?.patients[antes.id];
    if (atual) salvarPaciente(ctx, desfazer(atual, antes, quem(ctx)));
  });
}

export const ACOES_ORCAMENTO: Readonly<Record<string, AcaoTela>> = {
  "pl-oe-abrir": (el, ctx) => {
    const p = pacienteDe(ctx, el);
    if (!p) return;
    const o = orcamentoDe(p);
    const hoje = hojeDe(ctx);
    Object.assign(vista, { pid: p.id, modo: el.dataset.modo, erro: "", contato: o.contato > hoje ? o.contato : somarDias(hoje, 7) });
    ctx.desenhar();
  },
  "pl-oe-cancelar": (_el, ctx) => {
    vista.modo = "";
    ctx.desenhar();
  },
  "pl-oe-prazo": (el, ctx) => {
    const d = Number(el.dataset.dias);
    const hoje = hojeDe(ctx);
    vista.contato = d < 0 ? somarMeses(hoje, 1) : somarDias(hoje, d);
    ctx.desenhar();
  },
  "pl-oe-reabrir": (el, ctx) => {
    const p = pacienteDe(ctx, el);
    if (p) salvarComDesfazer(ctx, p, reabrir(p, el.dataset.pd ?? "", quem(ctx)), "Orçamento reaberto: voltou para Em aberto.");
  },
  "pl-aprovar-tudo": (el, ctx) => {
    const p = pacienteDe(ctx, el);
    if (!p) return;
    Object.assign(vista, { pid: p.id, modo: "aprovar", erro: "" });
    ctx.desenhar();
  },
  "pl-aprovar-sim": (el, ctx) => {
    const p = pacienteDe(ctx, el);
    if (!p) return;
    const primeiro = orcamentoDe(p).itens[0];
    vista.modo = "";
    salvarPaciente(ctx, aprovarTodos(p, quem(ctx)));
    ctx.desenhar();
    ctx.avisar("Orçamento aprovado.", 8000, {
      rotulo: "Agendar o início",
      f: () => agenda.abrirNova?.(ctx, { pid: p.id, proc: primeiro?.proc, dente: primeiro?.dente }),
    });
  },
};

export const FORMULARIOS_ORCAMENTO: Readonly<Record<string, AcaoTela>> = {
  "pl-oe-falei": (f, ctx) => {
    const p = pacienteDe(ctx, f);
    if (!p) return;
    const d = new FormData(f as HTMLFormElement);
    const contato = String(d.get("contato") ?? "");
    const hoje = hojeDe(ctx);
    vista.erro = !ehData(contato) || contato < hoje ? "Escolha hoje ou uma data depois de hoje." : "";
    if (vista.erro) return ctx.desenhar();
    salvarComDesfazer(ctx, p, falei(p, contato, String(d.get("obs") ?? ""), hoje, quem(ctx)), `Conversa anotada: retomar em ${dataBr(contato)}.`);
  },
  "pl-oe-perder": (f, ctx) => {
    const p = pacienteDe(ctx, f);
    if (!p) return;
    const d = new FormData(f as HTMLFormElement);
    const motivo = String(d.get("motivo") ?? "outro");
    const m = (motivo in MOTIVOS_PERDA ? motivo : "outro") as MotivoPerda;
    salvarComDesfazer(ctx, p, perder(p, m, String(d.get("obs") ?? ""), hojeDe(ctx), uid("pd", ctx.agora()), quem(ctx)), "Orçamento marcado como perdido.");
  },
};

export const CAMPOS_ORCAMENTO: Readonly<Record<string, AcaoTela>> = {
  "pl-oe-data": (el) => {
    vista.contato = (el as HTMLInputElement).value;
  },
  "pl-pros": (el, ctx) => {
    const caixa = el.closest<HTMLElement>(".pl-pros");
    const p = pacienteDe(ctx, el);
    if (!caixa || !p) return;
    const n = Number(caixa.querySelector<HTMLInputElement>("input")?.value ?? "");
    const u = caixa.querySelector<HTMLSelectElement>("select")?.value === "d" ? "d" : "m";
    const valido = Number.isInteger(n) && n >= 1 && n <= (u === "d" ? 999 : 120);
    const vazio = caixa.querySelector<HTMLInputElement>("input")?.value === "";
    if (!valido && !vazio) return;
    const itens = (p.plano?.itens ?? []).map((i) => {
      if (i.id !== caixa.dataset.id || i.status !== "concluido") return i;
      const r = { ...i };
      if (valido) r.pros = { n, u };
      else delete r.pros;
      return r;
    });
    salvarPaciente(ctx, { ...p, plano: { ...(p.plano ?? {}), itens } }, true);
    ctx.pedirDesenho();
  },
};
