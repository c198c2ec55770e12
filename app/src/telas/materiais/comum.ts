// What the sheets of the "Materiais" screen share: the records they read, typed numbers, the
// state of the open sheet and the way it opens.

import { html, nothing } from "lit-html";

import { dataLocal } from "../../registros/relogio";
import type { MatForn, MatItem, Material } from "../../registros/tipos-mat";
import type { Ctx, Desenho } from "../tela";
import { estoqueDe } from "./baixa";
import { deMil, ehItem, estadoDoItem, textoQ } from "./estoque";

/** The open sheet: the record it shows, what is wrong with its form, and a warning above it. */
export const folha = { id: "", erro: "", aviso: "" };

export const mats = (ctx: Ctx): Record<string, Material> => ctx.db()?.mat ?? {};
export const itensDe = (m: Record<string, Material>): MatItem[] => Object.values(m).filter(ehItem).sort((a, b) => a.nome.localeCompare(b.nome, "pt-BR"));
export const fornsDe = (m: Record<string, Material>): MatForn[] =>
  Object.values(m).filter((r): r is MatForn => r.tipo === "forn").sort((a, b) => a.nome.localeCompare(b.nome, "pt-BR"));
export const hoje = (ctx: Ctx) => dataLocal(ctx.agora());
/** Expenses are made only for users who see more than the receipts. */
export const podeFin = (ctx: Ctx) => ctx.papel() !== "recepcao";

/** A typed number: "1.234,5" or "1234.5"; NaN when it is none. */
export const numero = (t: FormDataEntryValue | null): number => {
  let s = String(t ?? "").trim();
  if (s.includes(",")) s = s.replace(/\./g, "").replace(",", ".");
  return s ? Number(s) : NaN;
};

export const qtdComUn = (q: number, item: MatItem | undefined) => `${textoQ(deMil(q))} ${item?.un ?? ""}`.trim();

export function pilula(item: MatItem, ctx: Ctx) {
  const e = estadoDoItem(item, estoqueDe(ctx), hoje(ctx));
  return e.texto ? html`<span class="pilula ${e.nivel === "erro" ? "atrasado" : ""}">${e.texto}</span>` : nothing;
}

export function abrir(ctx: Ctx, titulo: string, conteudo: (ctx: Ctx) => Desenho, id = ""): void {
  folha.erro = "";
  folha.aviso = "";
  folha.id = id;
  ctx.abrirFolha(titulo, () => conteudo(ctx));
}
