// The arithmetic of the clinic's money, in cents: shares and instalments, card fees and the
// summary of a period over the plan payments and the financial entries.

import type { Perfil } from "../registros/tipos-config";
import type { Financeiro } from "../registros/tipos-fin";
import type { Paciente } from "../registros/tipos-paciente";
import { num } from "../registros/valores";
import { centavos } from "./formato";

/** A share of an amount in cents: the percentage of it, rounded half away from zero. */
export function porcento(c: number, pct: number): number {
  const x = Number(((c * pct) / 100).toPrecision(12));
  return Math.sign(x) * Math.round(Math.abs(x));
}

/** n instalments of a total: each the total ÷ n rounded down, the last gets the rest. */
export function dividirEmParcelas(total: number, n: number): number[] {
  const q = Math.max(1, Math.floor(n));
  const base = Math.floor(total / q);
  return Array.from({ length: q }, (_, i) => (i === q - 1 ? total - base * (q - 1) : base));
}

/** The card fee percentage of a form of payment. */
function taxaPct(forma: string | undefined, parcelas: number | undefined, perfil: Perfil | undefined): number {
  if (forma === "Débito") return num(perfil?.taxaDeb);
  if (forma === "Crédito") return num((parcelas ?? 1) > 1 ? perfil?.taxaParc : perfil?.taxaCred);
  return 0;
}

/** The fee of a payment or income in cents: the stored one wins over the computed one. */
function taxaDe(
  e: { valor?: number; forma?: string; parcelas?: number; taxa?: number },
  perfil: Perfil | undefined,
): number {
  if (typeof e.taxa === "number" && Number.isFinite(e.taxa)) return centavos(e.taxa);
  return porcento(centavos(e.valor), taxaPct(e.forma, e.parcelas, perfil));
}

export interface ResumoPeriodo {
  bruto: number;
  taxas: number;
  liquido: number;
  despesas: number;
  aPagar: number;
  resultado: number;
  porForma: Record<string, number>;
  porCategoria: Record<string, number>;
}

const noPeriodo = (data: string | undefined, de: string, ate: string): boolean => !!data && data >= de && data <= ate;

const somarEm = (m: Record<string, number>, chave: string, c: number) => {
  m[chave] = (m[chave] ?? 0) + c;
};

/** Dates inclusive; plan payments count as income, always received. */
export function resumoPeriodo(
  pacientes: readonly Paciente[],
  fin: readonly Financeiro[],
  perfil: Perfil | undefined,
  de: string,
  ate: string,
): ResumoPeriodo {
  const r: ResumoPeriodo = { bruto: 0, taxas: 0, liquido: 0, despesas: 0, aPagar: 0, resultado: 0, porForma: {}, porCategoria: {} };
  const entrada = (e: { valor?: number; forma?: string; parcelas?: number; taxa?: number }) => {
    const c = centavos(e.valor);
    r.bruto += c;
    r.taxas += taxaDe(e, perfil);
    somarEm(r.porForma, e.forma || "Outro", c);
  };
  for (const p of pacientes) for (const g of p.plano?.pagamentos ?? []) if (noPeriodo(g.data, de, ate)) entrada(g);
  for (const f of fin) {
    if (!noPeriodo(f.data, de, ate)) continue;
    if (f.tipo === "receita") entrada(f);
    else if (f.pago) {
      r.despesas += centavos(f.valor);
      somarEm(r.porCategoria, f.cat || "Outros", centavos(f.valor));
    } else r.aPagar += centavos(f.valor);
  }
  r.liquido = r.bruto - r.taxas;
  r.resultado = r.liquido - r.despesas;
  return r;
}
