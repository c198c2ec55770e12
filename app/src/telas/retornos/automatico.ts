// What of the recall list may go out by itself: the automatic WhatsApp queue takes these items,
// each with the keys it carries (so that a cycle is sent once) and its short reason.

import type { Registros } from "../../registros/colecoes";
import type { ItemRetorno } from "./lista";
import { LIMPEZA, diasEntre } from "./regras";

export interface RetornoAutomatico {
  item: ItemRetorno;
  /** The keys the message carries in "ref": the item's, or its unsent cycles' joined by ",". */
  chaves: string;
  motivo: string;
}

/** The keys already sent: outgoing recall messages that did not fail carry them in "ref". */
export function chavesEnviadas(wa: Readonly<Record<string, Registros["wa"]>>): Set<string> {
  const r = new Set<string>();
  for (const m of Object.values(wa)) {
    if (m.dir !== "out" || m.tipo !== "retorno" || m.st === "falhou") continue;
    const ref = m.ref;
    for (const x of Array.isArray(ref) ? ref : typeof ref === "string" ? [ref] : []) if (typeof x === "string") x.split(",").forEach((k) => r.add(k));
  }
  return r;
}

/** An "rp" item's cycles that fell due 0 to 60 days ago and were not sent yet. */
export const ciclosAutomaticos = (i: ItemRetorno, enviadas: ReadonlySet<string>, hoje: string) =>
  (i.ciclos ?? []).filter((c) => {
    const d = diasEntre(c.venc, hoje);
    return d >= 0 && d <= 60 && !enviadas.has(c.k);
  });

export function motivoAutomatico(i: ItemRetorno): string {
  if (i.tipo === "par") return "continuação do tratamento";
  if (i.tipo !== "rp") return "revisão";
  const palavras = new Set((i.ciclos ?? []).map((c) => (c.linha === LIMPEZA.proc ? "limpeza" : "revisão")));
  return [...palavras].join(" e ");
}

/** An item that only the user sends: a not-come-back patient, or a return with nothing left to send. */
export const semAuto = (i: ItemRetorno, enviadas: ReadonlySet<string>, hoje: string): boolean =>
  i.tipo === "sv" || (i.tipo === "rp" && ciclosAutomaticos(i, enviadas, hoje).length === 0);

/** The items the automatic queue takes: no budgets, no manual-only items, no control before it is due. */
export function retornosAutomaticos(itens: readonly ItemRetorno[], wa: Readonly<Record<string, Registros["wa"]>>, hoje: string): RetornoAutomatico[] {
  const enviadas = chavesEnviadas(wa);
  const r: RetornoAutomatico[] = [];
  for (const i of itens) {
    if (i.tipo === "orc" || semAuto(i, enviadas, hoje) || (i.tipo === "pro" && i.urg < 0)) continue;
    const chaves = i.tipo === "rp" ? ciclosAutomaticos(i, enviadas, hoje).map((c) => c.k).join(",") : i.k;
    r.push({ item: i, chaves, motivo: motivoAutomatico(i) });
  }
  return r;
}
