// The figures of a budget, in cents: its lines (equal procedures at the same price may be
// grouped into one line with a quantity), the subtotal, the discount, the total, the price
// paid in cash and the instalments offered.

import { dividirEmParcelas, porcento } from "../financeiro";
import { centavos } from "../formato";
import { ehObjeto } from "../../registros/json";
import { num } from "../../registros/valores";

/**
 * The plan items a new budget starts with: the proposed ones, which wait for the patient's
 * answer; with none proposed, those approved and not yet done, so that it never opens empty
 * at R$ 0,00 over a plan that has work to quote.
 */
export function itensDoOrcamentoNovo<T extends { status?: string }>(plano: readonly T[]): T[] {
  const propostos = plano.filter((i) => i.status === "proposto");
  return propostos.length ? propostos : plano.filter((i) => i.status === "aprovado");
}

export interface ItemOrcamento {
  id?: string;
  proc?: string;
  dente?: string;
  valor?: number;
}

/** A discount of the budget: a percentage of the subtotal or an amount in reais. */
export interface Desconto {
  tipo: "pct" | "valor";
  v: number;
}

/** The clinic's budget layout ("orcModelo"). */
export interface ModeloOrcamento {
  /** Days the prices hold. */
  validade: number;
  /** Percentage off for payment in cash; 0 shows no cash price. */
  vista: number;
  /** Most instalments offered; below 2 none are shown. */
  parcelas: number;
  /** Equal procedures at the same price become one line with a quantity. */
  agrupar: boolean;
  /** Payment conditions and remarks printed under the total. */
  obs: string;
}

export const MODELO_PADRAO: ModeloOrcamento = { validade: 30, vista: 0, parcelas: 0, agrupar: true, obs: "" };

export function modeloOrcamento(cfg: unknown): ModeloOrcamento {
  const o = ehObjeto(cfg) ? cfg : {};
  const inteiro = (v: unknown, padrao: number, max: number) => {
    const n = Math.floor(num(v ?? padrao));
    return n >= 0 && n <= max ? n : padrao;
  };
  const vista = num(o.vista ?? 0);
  return {
    validade: inteiro(o.validade, MODELO_PADRAO.validade, 365),
    vista: vista > 0 && vista < 100 ? vista : 0,
    parcelas: inteiro(o.parcelas, 0, 48),
    agrupar: o.agrupar !== false,
    obs: typeof o.obs === "string" ? o.obs : "",
  };
}

export interface LinhaOrcamento {
  proc: string;
  dentes: string[];
  qtd: number;
  /** Cents. */
  unitario: number;
  total: number;
}

export interface TotaisOrcamento {
  linhas: LinhaOrcamento[];
  subtotal: number;
  desconto: number;
  total: number;
  /** The total paid in cash, when the layout offers a cash discount. */
  vista?: number;
  /** The instalments of the largest plan offered (each in cents). */
  parcelas?: number[];
}

const nomeProc = (i: ItemOrcamento): string => (i.proc ?? "").trim() || "Procedimento";

function linhas(itens: readonly ItemOrcamento[], agrupar: boolean): LinhaOrcamento[] {
  const r: LinhaOrcamento[] = [];
  const porChave = new Map<string, LinhaOrcamento>();
  for (const i of itens) {
    const unitario = centavos(i.valor);
    const dente = (i.dente ?? "").trim();
    const chave = `${nomeProc(i)}\u0000${unitario}`;
    const igual = agrupar ? porChave.get(chave) : undefined;
    if (igual) {
      igual.qtd++;
      igual.total += unitario;
      if (dente) igual.dentes.push(dente);
      continue;
    }
    const l: LinhaOrcamento = { proc: nomeProc(i), dentes: dente ? [dente] : [], qtd: 1, unitario, total: unitario };
    porChave.set(chave, l);
    r.push(l);
  }
  return r;
}

/** The discount in cents: never below zero nor above the subtotal. */
function valorDesconto(subtotal: number, d: Desconto | undefined): number {
  if (!d || subtotal <= 0) return 0;
  const c = d.tipo === "pct" ? porcento(subtotal, Math.min(100, d.v)) : centavos(d.v);
  return Math.max(0, Math.min(subtotal, c));
}

export function totaisOrcamento(itens: readonly ItemOrcamento[], modelo: ModeloOrcamento, desconto?: Desconto): TotaisOrcamento {
  const ls = linhas(itens, modelo.agrupar);
  const subtotal = ls.reduce((t, l) => t + l.total, 0);
  const d = valorDesconto(subtotal, desconto);
  const total = subtotal - d;
  const r: TotaisOrcamento = { linhas: ls, subtotal, desconto: d, total };
  if (modelo.vista > 0 && total > 0) r.vista = total - porcento(total, modelo.vista);
  if (modelo.parcelas >= 2 && total > 0) r.parcelas = dividirEmParcelas(total, modelo.parcelas);
  return r;
}

/** The document's discount, when it holds a valid one. */
export function descontoDe(v: unknown): Desconto | undefined {
  if (!ehObjeto(v)) return undefined;
  const n = num(v.v);
  if (!(n > 0) || (v.tipo !== "pct" && v.tipo !== "valor")) return undefined;
  return { tipo: v.tipo, v: n };
}
