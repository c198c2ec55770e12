// The treatment plan's arithmetic, in whole cents so that sums never drift, and the rules of an
// item's status dates.

import type { Plano, PlanoItem } from "../../registros/tipos-paciente";
import { centavos } from "../formato";

export interface Totais {
  /** Every item that is not part of a lost budget. */
  total: number;
  /** Proposed and still open. */
  proposto: number;
  /** Approved or done: what the patient agreed to pay. */
  aprovado: number;
  concluido: number;
  pago: number;
  /** Agreed and not yet paid (never below zero). */
  aReceber: number;
}

export function totaisDoPlano(plano: Plano | undefined): Totais {
  const t: Totais = { total: 0, proposto: 0, aprovado: 0, concluido: 0, pago: 0, aReceber: 0 };
  for (const i of plano?.itens ?? []) {
    if (i.perdido) continue;
    const v = centavos(i.valor);
    t.total += v;
    if (i.status === "proposto") t.proposto += v;
    else t.aprovado += v;
    if (i.status === "concluido") t.concluido += v;
  }
  for (const p of plano?.pagamentos ?? []) t.pago += centavos(p.valor);
  t.aReceber = Math.max(0, t.aprovado - t.pago);
  return t;
}

export const STATUS_ITEM = { proposto: "Proposto", aprovado: "Aprovado", concluido: "Concluído" } as const;

/**
 * The item in its new status: leaving "proposto" dates the approval, going back removes it;
 * a concluded item is dated, and only it keeps its follow-up period.
 */
export function comStatus(item: PlanoItem, status: PlanoItem["status"], hoje: string): PlanoItem {
  const r: PlanoItem = { ...item, status };
  if (status === "proposto") delete r.aprovEm;
  else if (!r.aprovEm) r.aprovEm = hoje;
  if (status === "concluido") r.feito = r.feito || hoje;
  else {
    delete r.feito;
    delete r.pros;
  }
  return r;
}
