// The agenda by day and by patient, built once per state of the appointments.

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

/** Each patient's appointments, newest first. */
export function porPaciente(appts: Record<string, Agendamento>): Map<string, Agendamento[]> {
  const r = agrupar(appts, (a) => (a.tipo === "bloqueio" ? undefined : a.pid));
  for (const lista of r.values()) lista.sort((a, b) => (a.date === b.date ? -porHora(a, b) : a.date < b.date ? 1 : -1));
  return r;
}
