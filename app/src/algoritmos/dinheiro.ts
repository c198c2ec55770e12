// Money in whole cents. The records keep reais as numbers; every sum, discount and share is
// made here in integer cents so that 0.10 + 0.20 is 0.30 and a long list adds up exactly.

import { num } from "../registros/valores";

/**
 * A number of reais (or a Brazilian number text) in cents, half away from zero. The product
 * is first cut to 12 significant digits so that 1.005 × 100 (100.49999…) counts as 100.5.
 */
export function centavos(reais: unknown): number {
  const x = num(reais) * 100;
  const limpo = Number(x.toPrecision(12));
  return Math.sign(limpo) * Math.round(Math.abs(limpo));
}

/** Cents back to the reais the records keep. */
export const reais = (c: number): number => c / 100;

export const somaCentavos = (valores: Iterable<unknown>): number => {
  let t = 0;
  for (const v of valores) t += centavos(v);
  return t;
};

/** A share of an amount in cents: percentage of it, rounded half away from zero. */
export function porcento(c: number, pct: number): number {
  const x = Number(((c * pct) / 100).toPrecision(12));
  return Math.sign(x) * Math.round(Math.abs(x));
}

/** "R$ 1.234,56"; a negative amount "-R$ 12,00". */
export function formatarReais(c: number): string {
  const neg = c < 0;
  const abs = Math.abs(Math.round(c));
  const inteiro = String(Math.floor(abs / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  const txt = `R$ ${inteiro},${String(abs % 100).padStart(2, "0")}`;
  return neg ? `-${txt}` : txt;
}

/** n instalments of a total: each the total ÷ n rounded down, the last gets the rest. */
export function dividirEmParcelas(total: number, n: number): number[] {
  const q = Math.max(1, Math.floor(n));
  const base = Math.floor(total / q);
  return Array.from({ length: q }, (_, i) => (i === q - 1 ? total - base * (q - 1) : base));
}
