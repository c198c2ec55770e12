// The treatment plan's arithmetic, in whole cents so that sums never drift, and the rules of an
// item's status dates.

import { ehObjeto } from "../../registros/json";
import type { Plano, PlanoItem } from "../../registros/tipos-paciente";
import { num } from "../../registros/valores";
import { centavos } from "../formato";

export interface Totais {
  /** Every item that is not part of a lost budget. */
  total: number;
  /** Proposed and still open. */
  proposto: number;
  /** Approved or done: what the patient agreed to pay (the contracted amount). */
  aprovado: number;
  concluido: number;
  pago: number;
  /** What a schedule made above the balance of its day adds, while its first instalment stands. */
  acrescimo: number;
  /** Contracted + surcharge − paid; below zero when the patient paid ahead. */
  saldo: number;
}

/**
 * The state of the payments when the schedule was made, when it still describes the schedule:
 * a list of payment ids and the id of an instalment that is still there.
 */
export function parcAntesValido(plano: Plano | undefined): { q: string; ids: string[]; extra: number } | undefined {
  const a = plano?.parcAntes;
  if (!ehObjeto(a) || !Array.isArray(a.ids) || typeof a.q !== "string") return undefined;
  if (!(plano?.parcelas ?? []).some((q) => q.id === a.q)) return undefined;
  return { q: a.q, ids: a.ids.filter((x): x is string => typeof x === "string"), extra: Math.max(0, num(a.extra)) };
}

export function totaisDoPlano(plano: Plano | undefined): Totais {
  const t: Totais = { total: 0, proposto: 0, aprovado: 0, concluido: 0, pago: 0, acrescimo: 0, saldo: 0 };
  for (const i of plano?.itens ?? []) {
    if (i.perdido) continue;
    const v = centavos(i.valor);
    t.total += v;
    if (i.status === "proposto") t.proposto += v;
    else t.aprovado += v;
    if (i.status === "concluido") t.concluido += v;
  }
  for (const p of plano?.pagamentos ?? []) t.pago += centavos(p.valor);
  t.acrescimo = centavos(parcAntesValido(plano)?.extra ?? 0);
  t.saldo = t.aprovado + t.acrescimo - t.pago;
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
