// Saving a purchase, typed by hand or read from an NF-e: the supplier and the new items it
// needs, the "entrada" movement, what the items learn from it (factor, EAN, reference cost)
// and the expenses it creates in the financial records.

import { uid } from "../../registros/ids";
import type { Financeiro } from "../../registros/tipos-fin";
import type { LinhaMov, MatForn, MatItem, MatMov, Material } from "../../registros/tipos-mat";
import { centavos, reais } from "../formato";
import { arredCusto, arredQ, ehItem, ehMov } from "./estoque";
import { chaveNf, digitos } from "./nfe";

export interface LinhaCompra {
  /** An existing item, or `novo` (lines of one new item share its `chave`). */
  m?: string;
  novo?: { chave: string; nome: string; un: string; cat: string };
  q: number;
  lote?: string;
  val?: string;
  custo?: number;
  /** From an invoice: the supplier's product code, the EAN and the units in one invoice unit. */
  cod?: string;
  ean?: string;
  fator?: number;
}

export type ModoDespesa = "dups" | "pago" | "aberto" | "nao";

export interface Compra {
  data: string;
  forn: { nome: string; cnpj?: string; tel?: string };
  nf?: { chave?: string; num?: string; total?: number };
  linhas: LinhaCompra[];
  despesa: ModoDespesa;
  dups?: { venc: string; valor: number }[];
  obs?: string;
}

export const CATEGORIA_DESPESA = "Materiais e insumos";

/** The date of the earlier entry of the same invoice, else empty. */
export function notaJaLancada(mats: Record<string, Material>, chave: string): string {
  if (!chave) return "";
  const m = Object.values(mats).find((r): r is MatMov => ehMov(r) && r.k === "entrada" && r.nf?.chave === chave);
  return m ? (m.data ?? "") : "";
}

const mesmoNome = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/**
 * The records of a purchase. Expenses are made only when `podeFin` (the user sees more than the
 * receipts) and the purchase asks for them.
 */
export function registrosDaCompra(
  mats: Record<string, Material>,
  c: Compra,
  agora: number,
  podeFin: boolean,
  aleatorio?: () => number,
): { mat: Material[]; fin: Financeiro[]; mov: MatMov } {
  let seq = 0;
  const novoId = (p: string) => uid(p, agora + seq++, aleatorio);
  const saida: Material[] = [];
  const cnpj = digitos(c.forn.cnpj ?? "");
  const fornNome = c.forn.nome.trim();
  let forn = Object.values(mats).find((r): r is MatForn => r.tipo === "forn" && ((!!cnpj && digitos(r.cnpj ?? "") === cnpj) || (!!fornNome && mesmoNome(r.nome, fornNome))));
  if (!forn && fornNome) {
    forn = { id: novoId("fo"), tipo: "forn", nome: fornNome, ...(cnpj ? { cnpj } : {}), ...(c.forn.tel ? { tel: c.forn.tel } : {}) };
    saida.push(forn);
  }
  const itens = new Map<string, MatItem>();
  const novos = new Map<string, string>();
  const itemDe = (l: LinhaCompra): MatItem | undefined => {
    if (l.m) {
      const i = itens.get(l.m) ?? mats[l.m];
      return ehItem(i) ? i : undefined;
    }
    if (!l.novo) return undefined;
    const id = novos.get(l.novo.chave);
    if (id) return itens.get(id);
    const i: MatItem = { id: novoId("m"), tipo: "item", nome: l.novo.nome, un: l.novo.un || "un", cat: l.novo.cat, criado: c.data };
    novos.set(l.novo.chave, i.id);
    return i;
  };
  const linhas: LinhaMov[] = [];
  for (const l of c.linhas) {
    const item = itemDe(l);
    if (!item || !(l.q > 0)) continue;
    const novo: MatItem = { ...item };
    if (l.custo && l.custo > 0) novo.custo = arredCusto(l.custo);
    if (l.ean) novo.ean = l.ean;
    if (cnpj && l.cod) novo.nf = { ...(novo.nf ?? {}), [chaveNf(cnpj, l.cod)]: l.fator && l.fator > 0 ? l.fator : 1 };
    if (forn && !novo.forn) novo.forn = forn.id;
    itens.set(novo.id, novo);
    linhas.push({ m: novo.id, q: arredQ(l.q), ...(l.lote ? { lote: l.lote } : {}), ...(l.val ? { val: l.val } : {}), ...(l.custo ? { custo: arredCusto(l.custo) } : {}) });
  }
  const mov: MatMov = { id: novoId("v"), tipo: "mov", k: "entrada", data: c.data, itens: linhas, ...(forn ? { forn: forn.id } : {}), ...(c.obs ? { obs: c.obs } : {}) };
  if (c.nf && (c.nf.chave || c.nf.num)) mov.nf = { ...c.nf, ...(cnpj ? { cnpj } : {}) };
  const fin = podeFin ? despesas(c, mov, fornNome, novoId) : [];
  if (fin.length) mov.fin = fin.map((f) => f.id);
  saida.push(...itens.values(), mov);
  return { mat: saida, fin, mov };
}

function despesas(c: Compra, mov: MatMov, fornNome: string, novoId: (p: string) => string): Financeiro[] {
  const desc = `Materiais: ${fornNome || "fornecedor"}${c.nf?.num ? ` (NF ${c.nf.num})` : ""}`;
  const base = (valor: number, data: string, pago: boolean, texto: string): Financeiro => ({
    id: novoId("f"), tipo: "despesa", data, valor, desc: texto, cat: CATEGORIA_DESPESA, pago, mat: mov.id,
  });
  const dups = c.dups ?? [];
  if (c.despesa === "dups" && dups.length)
    return dups.map((d, i) => base(d.valor, d.venc || c.data, false, dups.length > 1 ? `${desc} ${i + 1}/${dups.length}` : desc));
  if (c.despesa !== "pago" && c.despesa !== "aberto") return [];
  const linhas = (mov.itens ?? []).reduce((s, l) => s + centavos((l.q ?? 0) * (l.custo ?? 0)), 0);
  const total = c.nf?.total ? centavos(c.nf.total) : linhas;
  return total > 0 ? [base(reais(total), c.data, c.despesa === "pago", desc)] : [];
}
