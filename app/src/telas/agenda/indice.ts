// The agenda by day and by patient, built once per state of the appointments.

import { emFatias, type Fatiador } from "../../casca/fatias";
import type { Agendamento } from "../../registros/tipos-agenda";

const porHora = (a: Agendamento, b: Agendamento): number => (a.time < b.time ? -1 : a.time > b.time ? 1 : 0);

function agrupar(appts: Record<string, Agendamento>, chave: (a: Agendamento) => string | undefined): Map<string, Agendamento[]> {
  const r = new Map<string, Agendamento[]>();
  for (const id in appts) {
    const a = appts[id]!;
    const k = chave(a);
    if (!k) continue;
    const lista = r.get(k);
    if (lista) lista.push(a);
    else r.set(k, [a]);
  }
  return r;
}

/** Appointments and blocks of each date, by start time. */
export function porDia(appts: Record<string, Agendamento>): Map<string, Agendamento[]> {
  const r = agrupar(appts, (a) => a.date);
  for (const lista of r.values()) lista.sort(porHora);
  return r;
}

/** The same list as porDia gives for one date, without grouping every other date. */
export function umDia(appts: Record<string, Agendamento>, data: string): Agendamento[] {
  const r: Agendamento[] = [];
  for (const id in appts) if (appts[id]!.date === data) r.push(appts[id]!);
  return r.sort(porHora);
}

/** porDia made a few hundred appointments at a time between frames; undefined when `vale` stopped it. */
export async function porDiaEmFatias(appts: Record<string, Agendamento>, f: Fatiador, vale: () => boolean): Promise<Map<string, Agendamento[]> | undefined> {
  const ids = Object.keys(appts);
  const r = new Map<string, Agendamento[]>();
  let i = 0;
  const agrupar = (): boolean => {
    const a = appts[ids[i++]!];
    if (a?.date) {
      const lista = r.get(a.date);
      if (lista) lista.push(a);
      else r.set(a.date, [a]);
    }
    return i < ids.length;
  };
  if (ids.length && !(await emFatias(agrupar, f, vale))) return undefined;
  const listas = [...r.values()];
  let j = 0;
  const ordenar = (): boolean => {
    listas[j++]?.sort(porHora);
    return j < listas.length;
  };
  return !listas.length || (await emFatias(ordenar, f, vale)) ? r : undefined;
}

/** Each patient's appointments, newest first. */
export function porPaciente(appts: Record<string, Agendamento>): Map<string, Agendamento[]> {
  const r = agrupar(appts, (a) => (a.tipo === "bloqueio" ? undefined : a.pid));
  for (const lista of r.values()) lista.sort((a, b) => (a.date === b.date ? -porHora(a, b) : a.date < b.date ? 1 : -1));
  return r;
}
