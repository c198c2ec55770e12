// "Orçamentos": the budgets sent and each patient's answer: open, in conversation, approved in
// the last 30 days and lost, each group with its count and amount.

import { html, nothing } from "lit-html";

import { dataBr, dataLocal, somarDias } from "../registros/relogio";
import type { Paciente, PlanoItem } from "../registros/tipos-paciente";
import { centavos, moeda } from "./formato";
import { abrirFicha } from "./paciente/estado";
import { MOTIVOS_PERDA, orcamentoDe, textoDosItens, type MotivoPerda } from "./retornos/orcamento";
import { verDinheiro } from "./retornos/comum";
import type { Ctx, Tela } from "./tela";

export interface LinhaOrc {
  pid: string;
  nome: string;
  itens: PlanoItem[];
  /** Cents. */
  valor: number;
  /** The date the row is about: proposed, agreed contact, approved or lost. */
  data: string;
  nota: string;
}

export interface Grupos {
  aberto: LinhaOrc[];
  conversa: LinhaOrc[];
  aprovado: LinhaOrc[];
  perdido: LinhaOrc[];
}

const soma = (itens: readonly PlanoItem[]): number => itens.reduce((s, i) => s + centavos(i.valor), 0);

/** When the item left "proposto": its "aprovEm", else the audit trail's change of its status. */
export function aprovadoEm(p: Paciente, i: PlanoItem): string {
  if (i.aprovEm) return i.aprovEm;
  const nome = `Plano: ${i.proc}${i.dente ? ` do ${i.dente}` : ""}`;
  const e = (p.registro ?? []).filter((r) => r.c?.startsWith(nome) && r.de === "proposto" && (r.para === "aprovado" || r.para === "concluido")).at(-1);
  return e?.t.slice(0, 10) ?? "";
}

export function gruposDeOrcamentos(pacientes: Readonly<Record<string, Paciente>>, hoje: string): Grupos {
  const g: Grupos = { aberto: [], conversa: [], aprovado: [], perdido: [] };
  const desde = somarDias(hoje, -30);
  for (const p of Object.values(pacientes)) {
    const o = orcamentoDe(p);
    const base = { pid: p.id, nome: p.nome };
    if (o.etapa) g[o.etapa].push({ ...base, itens: o.itens, valor: o.valor, data: o.etapa === "conversa" ? o.contato : o.desde, nota: o.obs });
    const aprovados = (p.plano?.itens ?? []).filter((i) => i.status !== "proposto" && aprovadoEm(p, i) >= desde);
    if (aprovados.length) {
      const data = aprovados.map((i) => aprovadoEm(p, i)).sort().at(-1)!;
      g.aprovado.push({ ...base, itens: aprovados, valor: soma(aprovados), data, nota: "" });
    }
    const perdidos = new Map<string, PlanoItem[]>();
    for (const i of p.plano?.itens ?? [])
      if (i.status === "proposto" && i.perdido?.id) perdidos.set(i.perdido.id, [...(perdidos.get(i.perdido.id) ?? []), i]);
    for (const itens of perdidos.values()) {
      const m = itens[0]!.perdido!;
      const motivo = m.motivo && m.motivo in MOTIVOS_PERDA ? MOTIVOS_PERDA[m.motivo as MotivoPerda] : "";
      g.perdido.push({ ...base, itens, valor: soma(itens), data: m.em ?? "", nota: [motivo, m.obs].filter(Boolean).join(": ") });
    }
  }
  const porData = (a: LinhaOrc, b: LinhaOrc) => (a.data < b.data ? -1 : a.data > b.data ? 1 : a.pid < b.pid ? -1 : 1);
  g.aberto.sort(porData);
  g.conversa.sort(porData);
  g.aprovado.sort((a, b) => -porData(a, b));
  g.perdido.sort((a, b) => -porData(a, b));
  return g;
}

const TITULOS: Record<keyof Grupos, [string, string]> = {
  aberto: ["Em aberto", "proposto em"],
  conversa: ["Em conversa", "retomar em"],
  aprovado: ["Aprovados nos últimos 30 dias", "aprovado em"],
  perdido: ["Perdidos", "perdido em"],
};

function grupo(k: keyof Grupos, linhas: readonly LinhaOrc[], dinheiro: boolean) {
  const [titulo, quando] = TITULOS[k];
  const total = linhas.reduce((s, l) => s + l.valor, 0);
  return html`<section class="painel orc-grupo" data-grupo=${k} aria-labelledby="orc-${k}">
    <h2 id="orc-${k}">${titulo} <span class="discreto orc-conta">${linhas.length}${dinheiro ? ` · ${moeda(total)}` : ""}</span></h2>
    ${linhas.length
      ? html`<ul class="lista-retornos">
          ${linhas.map(
            (l) => html`<li data-pid=${l.pid}>
              <div class="quem">
                <button class="link" data-act="orc-ficha"><b>${l.nome}</b></button>
                <span>${textoDosItens(l.itens)}${dinheiro ? ` · ${moeda(l.valor)}` : ""}</span>
                <span class="discreto">${l.data ? `${quando} ${dataBr(l.data)}` : ""}${l.nota ? ` · ${l.nota}` : ""}</span>
              </div>
            </li>`,
          )}
        </ul>`
      : html`<p class="discreto">Nenhum.</p>`}
  </section>`;
}

function desenhar(ctx: Ctx) {
  const db = ctx.db();
  if (!db) return nothing;
  const hoje = dataLocal(ctx.agora());
  const g = ctx.memo.pegar("orcamentos", [db.patients, ctx.versao("patients")], () => gruposDeOrcamentos(db.patients, hoje));
  const dinheiro = verDinheiro(ctx);
  return html`<section class="tela orcamentos">
    <header class="cabeca-tela"><h1>Orçamentos</h1></header>
    ${(Object.keys(TITULOS) as (keyof Grupos)[]).map((k) => grupo(k, g[k], dinheiro))}
  </section>`;
}

export const TELA_ORCAMENTOS: Tela = {
  aba: "orcamentos",
  desenhar,
  instalar(ctx) {
    // each opening of the tab is one use of the screen
    document.addEventListener("click", (e) => {
      if ((e.target as Element | null)?.closest?.('[data-act="aba"][data-aba="orcamentos"]')) ctx.programa()?.uso.contar("tela.orcamentos");
    });
  },
  acoes: {
    "orc-ficha": (el, ctx) => {
      const pid = el.closest<HTMLElement>("[data-pid]")?.dataset.pid;
      if (pid) abrirFicha(ctx, pid, "plano");
    },
  },
};
