// The patient's timeline: the chart's audit trail and the history of the patient's
// appointments, newest first.

import { msDeRegAgora, regAgora } from "../../registros/relogio";
import type { Agendamento } from "../../registros/tipos-agenda";
import type { RegEntrada } from "../../registros/tipos-paciente";
import { STATUS_ROTULO_DENTE } from "./dentes";
import { STATUS_ITEM } from "./plano-contas";

export interface Evento {
  /** Local date-time YYYY-MM-DDTHH:MM. */
  t: string;
  tipo: "prontuario" | "agenda";
  texto: string;
  quem?: string;
}

/** A value of the trail as words: lists of texts joined, empty as "(vazio)". */
function legivel(v: unknown): string {
  if (v === undefined || v === null || v === "") return "(vazio)";
  if (typeof v === "string") {
    if (v.startsWith("[")) {
      try {
        const lista: unknown = JSON.parse(v);
        if (Array.isArray(lista) && lista.every((x) => typeof x === "string")) return lista.length ? lista.join(", ") : "(vazio)";
      } catch {
        // not a list after all: shown as it is
      }
    }
    return v;
  }
  if (typeof v === "boolean") return v ? "sim" : "não";
  return typeof v === "number" ? String(v) : "";
}

/** The words of a status the trail keeps as its code: a tooth's root-canal state or a plan item's. */
function rotulosDaSituacao(onde: string): Readonly<Record<string, string>> | undefined {
  if (!onde.endsWith("› Situação")) return undefined;
  if (onde.startsWith("Dente ")) return STATUS_ROTULO_DENTE;
  if (onde.startsWith("Plano: ")) return STATUS_ITEM;
  return undefined;
}

function textoDaEntrada(e: RegEntrada): string {
  const onde = e.c ?? "";
  if (e.acao === "criado") return "Prontuário criado";
  if (e.acao === "incluido") return `${onde}: incluído`;
  if (e.acao === "excluido") return `${onde}: excluído`;
  const rotulos = rotulosDaSituacao(onde);
  const valor = (v: unknown): string => (rotulos && typeof (v ?? "") === "string" && rotulos[(v ?? "") as string]) || legivel(v);
  return `${onde}: ${valor(e.de)} → ${valor(e.para)}`;
}

export function linhaDoTempo(registro: readonly RegEntrada[], consultas: readonly Agendamento[]): Evento[] {
  const r: (Evento & { ms: number })[] = registro.map((e) => ({
    t: e.t2 ?? e.t, ms: msDeRegAgora(e.t2 ?? e.t), tipo: "prontuario", texto: textoDaEntrada(e), quem: e.quem,
  }));
  // the copies of a repetition each carry the same entry: it is told once
  const vistos = new Set<string>();
  for (const a of consultas)
    for (const h of a.hist ?? []) {
      const e: Evento & { ms: number } = { t: regAgora(h.t), ms: h.t, tipo: "agenda", texto: `${a.proc || "Consulta"}: ${h.a}` };
      if (vistos.has(e.t + e.texto)) continue;
      vistos.add(e.t + e.texto);
      r.push(e);
    }
  // newest first; at the same time, the later entry of its list first
  return r
    .map((e, i) => ({ e, i }))
    .sort((a, b) => b.e.ms - a.e.ms || b.i - a.i)
    .map(({ e: { ms: _ms, ...e } }) => e);
}
