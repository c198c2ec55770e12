// Chart tab "Plano": the treatment plan's items with their prices and status, its totals, and
// the payments received.

import { html, nothing } from "lit-html";

import { uid } from "../../registros/ids";
import { dataBr, dataLocal } from "../../registros/relogio";
import type { Paciente, PlanoItem } from "../../registros/tipos-paciente";
import { GRUPOS_PROCEDIMENTOS, precoDe } from "../agenda/procedimentos";
import { marcarAoSair, mensagemDoCampo } from "../campo-marcado";
import { nomeCurto, perfilDe, profDoLogin, profsDaClinica, type Config } from "../clinica";
import { centavos, centavosDeTexto, moeda, reais } from "../formato";
import { linhaDeErro } from "../partes";
import type { AbaPaciente, Ctx } from "../tela";
import { erroDoCampo } from "../validacao";
import { ACOES_ORCAMENTO, CAMPOS_ORCAMENTO, FORMULARIOS_ORCAMENTO, caixaOrcamento, campoPros } from "../retornos/plano-orcamento";
import { pacienteDe, salvarPaciente } from "./estado";
import { acoesPagamentos, camposPagamentos, formulariosPagamentos, secaoPagamentos } from "./pagamentos";
import { STATUS_ITEM, comStatus, totaisDoPlano } from "./plano-contas";

const vista = { erro: "", proc: "" };

const VALOR_ERRADO = "O valor não está certo. Escreva assim: 1.250,00";

/** Who plans here: the professional of this window, else the first of the team. */
const quemPlaneja = (ctx: Ctx, config: Config): string => profDoLogin(config, ctx.login().profAtual) ?? profsDaClinica(config)[0]?.id ?? "";

/** The choice of the professional of an item; only a team of several has one. */
function escolhaProf(config: Config, atual: string, atributos: { rotulo: string; id?: string }) {
  const profs = profsDaClinica(config);
  if (profs.length < 2) return nothing;
  const opcoes = profs.map((q) => html`<option value=${q.id} ?selected=${q.id === atual}>${nomeCurto(q)}</option>`);
  return atributos.id === undefined
    ? html`<label>Profissional <select name="prof">${opcoes}</select></label>`
    : html`<select aria-label=${atributos.rotulo} data-campo="pl-prof" data-id=${atributos.id}>
        ${atual && !profs.some((q) => q.id === atual) ? html`<option value=${atual} selected>${atual}</option>` : nothing}
        ${!atual ? html`<option value="" selected>—</option>` : nothing}${opcoes}
      </select>`;
}

/** The procedures of the price table first, then those of the agenda. */
function procedimentos(ctx: Ctx): string[] {
  const tabela = Object.keys(perfilDe(ctx.db()!.config).precos ?? {});
  return [...new Set([...tabela, ...GRUPOS_PROCEDIMENTOS.flatMap((g) => g.itens.map(([p]) => p)).filter((p) => p !== "Outro")])];
}

function resumo(p: Paciente) {
  const t = totaisDoPlano(p.plano);
  const caixa = (rotulo: string, v: number, destaque = false) =>
    html`<div class="numero ${destaque ? "destaque" : ""}"><span>${rotulo}</span><b>${moeda(v)}</b></div>`;
  return html`<div class="numeros plano-totais" aria-label="Totais do plano">
    ${caixa("Total do plano", t.total)} ${caixa("Aprovado", t.aprovado)} ${caixa("Concluído", t.concluido)}
    ${caixa("Pago", t.pago)} ${t.acrescimo ? caixa("Acréscimo do parcelamento", t.acrescimo) : nothing}
    ${caixa("Saldo", t.saldo, true)}
  </div>`;
}

function linha(i: PlanoItem, config: Config) {
  const id = i.id ?? "";
  const varios = profsDaClinica(config).length > 1;
  return html`<tr class=${i.perdido ? "perdido" : ""}>
    <td>${i.proc}${i.perdido ? html` <span class="pilula">orçamento perdido</span>` : nothing}</td>
    <td class="pl-dente">${i.dente ? i.dente : nothing}</td>
    <td class="valor">
      <input id="pl-valor-${id}" aria-label="Valor de ${i.proc}" data-campo="pl-valor" data-id=${id} inputmode="decimal"
        aria-describedby="pl-valor-${id}-erro" .value=${moeda(centavos(i.valor)).replace(/^R\$\s/, "")} />
      ${mensagemDoCampo(`pl-valor-${id}`, "")}
    </td>
    ${varios ? html`<td>${escolhaProf(config, i.prof ?? "", { rotulo: `Profissional de ${i.proc}`, id })}</td>` : nothing}
    <td>
      <select aria-label="Situação de ${i.proc}" data-campo="pl-status" data-id=${id}>
        ${Object.entries(STATUS_ITEM).map(([s, r]) => html`<option value=${s} ?selected=${i.status === s}>${r}</option>`)}
      </select>
      ${i.status === "concluido" && i.feito ? html`<span class="discreto">em ${dataBr(i.feito)}</span>` : nothing}
      ${campoPros(i)}
    </td>
    <td><button class="pequeno" data-act="pl-tirar" data-id=${id} aria-label="Tirar ${i.proc} do plano">Tirar</button></td>
  </tr>`;
}

function desenhar(ctx: Ctx, pid: string) {
  const p = ctx.db()!.patients[pid]!;
  const itens = p.plano?.itens ?? [];
  const preco = vista.proc ? precoDe(vista.proc, perfilDe(ctx.db()!.config)) : 0;
  const config = ctx.db()!.config;
  const varios = profsDaClinica(config).length > 1;
  return html`<div class="plano">
    ${resumo(p)}
    ${caixaOrcamento(ctx, p)}
    <form data-form="pl-item" class="formulario pl-novo" autocomplete="off" aria-label="Incluir procedimento no plano">
      <label>Procedimento
        <input name="proc" list="pl-procs" data-campo="pl-proc" required placeholder="Ex.: Restauração" .value=${vista.proc} />
        <datalist id="pl-procs">${procedimentos(ctx).map((x) => html`<option value=${x}></option>`)}</datalist>
      </label>
      <label>Dente <input name="dente" inputmode="numeric" maxlength="2" placeholder="Ex.: 16" /></label>
      <label>Valor (R$) <input name="valor" inputmode="decimal" placeholder=${preco ? moeda(centavos(preco)).replace(/^R\$\s/, "") : "0,00"} /></label>
      ${escolhaProf(config, quemPlaneja(ctx, config), { rotulo: "Profissional" })}
      <button class="primario" type="submit">Incluir</button>
      ${linhaDeErro(vista.erro)}
    </form>
    ${itens.length
      ? html`<table class="tabela pl-itens">
          <caption class="sr">Procedimentos do plano</caption>
          <thead><tr><th scope="col">Procedimento</th><th scope="col">Dente</th><th scope="col">Valor (R$)</th>${varios ? html`<th scope="col">Profissional</th>` : nothing}<th scope="col">Situação</th><th scope="col"><span class="sr">Ações</span></th></tr></thead>
          <tbody>${itens.map((i) => linha(i, config))}</tbody>
        </table>`
      : html`<div class="painel vazio"><p>Nenhum procedimento no plano ainda. Inclua acima o que o paciente precisa; o valor vem da tabela de preços.</p></div>`}
    ${secaoPagamentos(ctx, p)}
  </div>`;
}

function salvarItens(ctx: Ctx, p: Paciente, itens: PlanoItem[], logo = false): void {
  const novo: Paciente = { ...p, plano: { ...(p.plano ?? {}), itens } };
  salvarPaciente(ctx, novo, logo);
}

function mudarItem(ctx: Ctx, el: HTMLElement, f: (i: PlanoItem) => PlanoItem | null, logo = false): void {
  const p = pacienteDe(ctx, el);
  if (!p) return;
  const itens = (p.plano?.itens ?? []).flatMap((i) => (i.id === el.dataset.id ? (f(i) ?? []) : [i]));
  salvarItens(ctx, p, itens, logo);
}

export const ABA_PLANO: AbaPaciente = {
  id: "plano",
  rotulo: "Plano",
  clinica: false,
  desenhar,
  acoes: {
    ...acoesPagamentos,
    "pl-tirar": (el, ctx) => {
      mudarItem(ctx, el, () => null);
      ctx.desenhar();
    },
    ...ACOES_ORCAMENTO,
  },
  formularios: {
    ...formulariosPagamentos,
    ...FORMULARIOS_ORCAMENTO,
    "pl-item": (f, ctx) => {
      const db = ctx.db()!;
      const p = pacienteDe(ctx, f);
      if (!p) return;
      const d = new FormData(f as HTMLFormElement);
      const proc = String(d.get("proc") ?? "").trim();
      const texto = String(d.get("valor") ?? "").trim();
      const c = texto ? centavosDeTexto(texto) : centavos(precoDe(proc, perfilDe(db.config)));
      const dente = String(d.get("dente") ?? "").trim();
      vista.erro = !proc ? "Escreva o procedimento."
        : erroDoCampo("dente", dente, dataLocal(ctx.agora())) || (!(c >= 0) ? VALOR_ERRADO : "");
      if (vista.erro) return ctx.desenhar();
      const item: PlanoItem = { id: uid("i", ctx.agora()), proc, valor: reais(c), status: "proposto", criado: dataLocal(ctx.agora()) };
      if (dente) item.dente = dente;
      const prof = String(d.get("prof") ?? "") || quemPlaneja(ctx, db.config);
      if (prof) item.prof = prof;
      salvarItens(ctx, p, [...(p.plano?.itens ?? []), item]);
      vista.proc = "";
      (f as HTMLFormElement).reset();
      ctx.desenhar();
      f.querySelector<HTMLInputElement>('[name="proc"]')?.focus();
    },
  },
  campos: {
    ...camposPagamentos,
    ...CAMPOS_ORCAMENTO,
    "pl-proc": (el, ctx) => {
      vista.proc = (el as HTMLInputElement).value;
      ctx.pedirDesenho();
    },
    "pl-valor": (el, ctx) => {
      const c = centavosDeTexto((el as HTMLInputElement).value);
      marcarAoSair(el as HTMLInputElement, (v) => (centavosDeTexto(v) >= 0 ? "" : VALOR_ERRADO));
      if (!(c >= 0)) return;
      mudarItem(ctx, el, (i) => ({ ...i, valor: reais(c) }), true);
      // the totals follow as soon as the field is left
      ctx.pedirDesenho();
    },
    "pl-prof": (el, ctx) => {
      const prof = (el as HTMLSelectElement).value;
      mudarItem(ctx, el, (i) => ({ ...i, prof }));
      ctx.desenhar();
    },
    "pl-status": (el, ctx) => {
      const status = (el as HTMLSelectElement).value as PlanoItem["status"];
      mudarItem(ctx, el, (i) => comStatus(i, status, dataLocal(ctx.agora())));
      ctx.desenhar();
    },
  },
};
