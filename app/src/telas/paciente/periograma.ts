// Chart tab "Periograma": the periodontal charts of the patient, one open at a time, filled in
// from the keyboard (a digit moves on to the next site), with its summary.

import { html } from "lit-html";

import { uid } from "../../registros/ids";
import { dataBr, dataLocal } from "../../registros/relogio";
import type { Paciente, Perio, PerioDente } from "../../registros/tipos-paciente";
import { profDoLogin } from "../clinica";
import type { AbaPaciente, Ctx } from "../tela";
import { pacienteDe, salvarPaciente } from "./estado";
import { PERMANENTES } from "./dentes";
import { comMedida, denteVazio, lerMedida, novoPerio, resumoPerio, sitiosNaTela } from "./perio-contas";

const vista = { id: "", excluir: false };

const porData = (p: Paciente): Perio[] => [...(p.perio ?? [])].sort((a, b) => (a.data < b.data ? 1 : a.data > b.data ? -1 : 0));

/** The chart shown on the tab: the one picked, else the newest. */
export function perioAberto(p: Paciente): Perio | undefined {
  const lista = porData(p);
  return lista.find((x) => x.id === vista.id) ?? lista[0];
}

type Linha = { rotulo: string; lado: "V" | "L"; k: "ps" | "mg" | "sg" | "su" };

const ROTULO = { sg: ["Sangr.", "Sangramento"], su: ["Supur.", "Supuração"], mg: ["Margem", "Margem gengival"], ps: ["Prof.", "Profundidade de sondagem"] } as const;
const LINHAS_V: Linha[] = (["sg", "su", "mg", "ps"] as const).map((k) => ({ rotulo: ROTULO[k][0], lado: "V", k }));
const LINHAS_L: Linha[] = (["ps", "mg", "su", "sg"] as const).map((k) => ({ rotulo: ROTULO[k][0], lado: "L", k }));

function celula(n: number, m: PerioDente, l: Linha, arcada: string) {
  const sitios = sitiosNaTela(n, l.lado);
  if (l.k === "sg" || l.k === "su") {
    const nome = l.k === "sg" ? "sangramento" : "supuração";
    return html`<td>${sitios.map(
      (i) => html`<button class="pe-marca pe-${l.k}" data-act="pe-marca" data-dente=${n} data-k=${l.k} data-i=${i}
        aria-pressed=${m[l.k][i] ? "true" : "false"} aria-label="${nome}, dente ${n}, sítio ${i + 1}" ?disabled=${m.aus}></button>`,
    )}</td>`;
  }
  return html`<td>${sitios.map((i) => {
    const v = m[l.k][i];
    return html`<input class="pe-num ${l.k === "ps" && (v ?? 0) >= 4 ? "fundo" : ""}" data-campo="pe-medida" data-linha="${arcada}-${l.lado}-${l.k}"
      data-dente=${n} data-k=${l.k} data-i=${i} inputmode="numeric" maxlength="3" .value=${v === null || v === undefined ? "" : String(v)}
      aria-label="${l.k === "ps" ? "Profundidade" : "Margem"}, dente ${n}, sítio ${i + 1}" ?disabled=${m.aus} />`;
  })}</td>`;
}

function tabela(p: Perio, dentes: readonly number[], superior: boolean) {
  const arcada = superior ? "sup" : "inf";
  const m = (n: number): PerioDente => p.d[String(n)] ?? denteVazio();
  const linhasMedidas = (ls: Linha[], lado: string) =>
    ls.map((l) => html`<tr class="pe-${l.k}"><th scope="row" title="${ROTULO[l.k][1]}, ${lado === "V" ? "vestibular" : "lingual"}">${l.rotulo} <span class="discreto">${lado}</span></th>${dentes.map((n) => celula(n, m(n), l, arcada))}</tr>`);
  const [primeiro, segundo] = superior ? [LINHAS_V, LINHAS_L] : [LINHAS_L, LINHAS_V];
  return html`<div class="pe-rolagem">
    <table class="perio-tabela">
      <caption class="sr">Arcada ${superior ? "superior" : "inferior"}</caption>
      <thead><tr><th scope="col"><span class="sr">Medida</span></th>${dentes.map((n) => html`<th scope="col" class=${m(n).aus ? "ausente" : ""}>${n}</th>`)}</tr></thead>
      <tbody>
        <tr><th scope="row">Ausente</th>${dentes.map(
          (n) => html`<td><input type="checkbox" data-campo="pe-ausente" data-dente=${n} .checked=${m(n).aus} aria-label="Dente ${n} ausente" /></td>`,
        )}</tr>
        <tr><th scope="row">Mobilidade</th>${dentes.map(
          (n) => html`<td><select data-campo="pe-mob" data-dente=${n} aria-label="Mobilidade do dente ${n}" ?disabled=${m(n).aus}>
            ${["", "0", "1", "2", "3"].map((v) => html`<option value=${v} ?selected=${m(n).mob === v}>${v || "–"}</option>`)}</select></td>`,
        )}</tr>
        <tr><th scope="row">Furca</th>${dentes.map(
          (n) => html`<td><select data-campo="pe-fu" data-dente=${n} aria-label="Furca do dente ${n}" ?disabled=${m(n).aus}>
            ${["", "I", "II", "III"].map((v) => html`<option value=${v} ?selected=${m(n).fu === v}>${v || "–"}</option>`)}</select></td>`,
        )}</tr>
        ${linhasMedidas(primeiro, superior ? "V" : "L")}
        ${linhasMedidas(segundo, superior ? "L" : "V")}
      </tbody>
    </table>
  </div>`;
}

function resumo(p: Perio) {
  const r = resumoPerio(p);
  if (!r.sitios) return html`<p class="discreto">Digite as profundidades de sondagem; cada número passa para o próximo sítio.</p>`;
  return html`<div class="numeros perio-resumo">
    <div class="numero"><span>Sítios medidos</span><b>${r.sitios}</b></div>
    <div class="numero"><span>Sangramento</span><b>${r.sangramento}%</b></div>
    <div class="numero"><span>Supuração</span><b>${r.supuracao}%</b></div>
    <div class="numero"><span>Bolsas ≥ 4 mm</span><b>${r.bolsas4}</b></div>
    <div class="numero"><span>Bolsas ≥ 6 mm</span><b>${r.bolsas6}</b></div>
    <div class="numero"><span>Média de sondagem</span><b>${(r.mediaPs10 / 10).toFixed(1).replace(".", ",")} mm</b></div>
  </div>`;
}

function desenhar(ctx: Ctx, pid: string) {
  const p = ctx.db()!.patients[pid]!;
  const lista = porData(p);
  const atual = perioAberto(p);
  return html`<div class="periograma">
    <div class="cabeca-tela">
      ${lista.length > 1
        ? html`<label class="campo">Periograma de
            <select data-campo="pe-escolher">${lista.map((x) => html`<option value=${x.id ?? ""} ?selected=${x === atual}>${dataBr(x.data)}</option>`)}</select>
          </label>`
        : html`<span></span>`}
      <button class="primario" data-act="pe-novo">Novo periograma</button>
    </div>
    ${atual
      ? html`<form class="formulario pe-cabeca" autocomplete="off" aria-label="Periograma">
            <div class="dupla">
              <label>Data <input type="date" data-campo="pe-data" .value=${atual.data} /></label>
              <label>Observações <input data-campo="pe-obs" maxlength="500" .value=${atual.obs ?? ""} /></label>
            </div>
          </form>
          ${resumo(atual)}
          ${tabela(atual, PERMANENTES.cima, true)}
          ${tabela(atual, PERMANENTES.baixo, false)}
          <div class="botoes">
            ${vista.excluir
              ? html`<button class="perigo" data-act="pe-excluir-sim">Confirmar: excluir o periograma de ${dataBr(atual.data)}</button>
                  <button data-act="pe-excluir-nao">Manter</button>`
              : html`<button data-act="pe-excluir">Excluir este periograma</button>`}
          </div>`
      : html`<div class="painel vazio"><p>Nenhum periograma ainda. Comece um novo para registrar a sondagem.</p></div>`}
  </div>`;
}

function mudar(ctx: Ctx, el: Element, f: (x: Perio) => Perio | null, logo = false): void {
  const p = pacienteDe(ctx, el);
  const atual = p && perioAberto(p);
  if (!p || !atual) return;
  const perio = (p.perio ?? []).flatMap((x) => (x === atual ? (f(x) ?? []) : [x]));
  const novo = { ...p, perio };
  salvarPaciente(ctx, novo, logo);
}

/** After a digit that cannot begin a longer number, the next site of the same row. */
function avancar(el: HTMLInputElement): void {
  const v = el.value.trim();
  if (!/^-?\d{1,2}$/.test(v) || v === "1" || v === "-1") return;
  const linha = [...document.querySelectorAll<HTMLInputElement>(`[data-linha="${el.dataset.linha}"]:not(:disabled)`)];
  const prox = linha[linha.indexOf(el) + 1];
  prox?.focus();
  prox?.select();
}

export const ABA_PERIOGRAMA: AbaPaciente = {
  id: "perio",
  rotulo: "Periograma",
  clinica: true,
  desenhar,
  acoes: {
    "pe-novo": (el, ctx) => {
      const db = ctx.db()!;
      const p = pacienteDe(ctx, el);
      if (!p) return;
      const novo = novoPerio(uid("pe", ctx.agora()), dataLocal(ctx.agora()), profDoLogin(db.config, ctx.login().profAtual), porData(p)[0]);
      ctx.salvar("patients", { ...p, perio: [...(p.perio ?? []), novo] });
      vista.id = novo.id!;
      ctx.desenhar();
      document.querySelector<HTMLInputElement>('[data-linha="sup-V-ps"]:not(:disabled)')?.focus();
    },
    "pe-marca": (el, ctx) => {
      const k = el.dataset.k as "sg" | "su";
      const i = Number(el.dataset.i);
      mudar(ctx, el, (x) => comMedida(x, el.dataset.dente ?? "", { k, i, v: x.d[el.dataset.dente ?? ""]?.[k][i] ? 0 : 1 }));
      ctx.desenhar();
    },
    "pe-excluir": (_el, ctx) => {
      vista.excluir = true;
      ctx.desenhar();
    },
    "pe-excluir-nao": (_el, ctx) => {
      vista.excluir = false;
      ctx.desenhar();
    },
    "pe-excluir-sim": (el, ctx) => {
      mudar(ctx, el, () => null);
      vista.excluir = false;
      vista.id = "";
      ctx.desenhar();
    },
  },
  campos: {
    "pe-escolher": (el, ctx) => {
      vista.id = (el as HTMLSelectElement).value;
      vista.excluir = false;
      ctx.desenhar();
    },
    "pe-data": (el, ctx) => {
      const v = (el as HTMLInputElement).value;
      if (/^\d{4}-\d\d-\d\d$/.test(v)) mudar(ctx, el, (x) => ({ ...x, data: v }), true);
    },
    "pe-obs": (el, ctx) => mudar(ctx, el, (x) => ({ ...x, obs: (el as HTMLInputElement).value.slice(0, 500) }), true),
    "pe-medida": (el, ctx) => {
      const c = el as HTMLInputElement;
      const k = c.dataset.k as "ps" | "mg";
      const v = lerMedida(k, c.value);
      c.setAttribute("aria-invalid", v === undefined ? "true" : "false");
      if (v === undefined) return;
      mudar(ctx, el, (x) => comMedida(x, c.dataset.dente ?? "", { k, i: Number(c.dataset.i), v }), true);
      c.classList.toggle("fundo", k === "ps" && (v ?? 0) >= 4);
      avancar(c);
    },
    "pe-ausente": (el, ctx) => {
      mudar(ctx, el, (x) => comMedida(x, el.dataset.dente ?? "", { k: "aus", v: (el as HTMLInputElement).checked }));
      ctx.desenhar();
    },
    "pe-mob": (el, ctx) => mudar(ctx, el, (x) => comMedida(x, el.dataset.dente ?? "", { k: "mob", v: (el as HTMLSelectElement).value as PerioDente["mob"] })),
    "pe-fu": (el, ctx) => mudar(ctx, el, (x) => comMedida(x, el.dataset.dente ?? "", { k: "fu", v: (el as HTMLSelectElement).value as PerioDente["fu"] })),
  },
};
