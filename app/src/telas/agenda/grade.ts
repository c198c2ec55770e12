// The layout of a day or week of the agenda: which days, which hours, and side-by-side
// columns for appointments that overlap.

import { diaDaSemana, somarDias } from "../../registros/relogio";
import type { Intervalo } from "./expediente";

/** The Monday of the date's week. */
export function segundaDe(data: string): string {
  return somarDias(data, -((diaDaSemana(data) + 6) % 7));
}

/** The days of the week of the date, Monday first; Sunday only when something falls on it. */
export function diasDaSemana(data: string, comDomingo: boolean): string[] {
  const seg = segundaDe(data);
  return Array.from({ length: comDomingo ? 7 : 6 }, (_, i) => somarDias(seg, i));
}

export interface Posicao {
  /** Column within its group of overlapping items, from 0. */
  col: number;
  /** Columns of the group. */
  cols: number;
}

/**
 * Side-by-side columns: items that overlap (directly or through others) form a group, each
 * takes the first column free at its start, and the whole group shares the same width.
 */
export function dispor<T extends Intervalo>(itens: readonly T[]): Map<T, Posicao> {
  const ordem = [...itens].sort((a, b) => a.s - b.s || b.e - a.e);
  const r = new Map<T, Posicao>();
  let grupo: T[] = [];
  let fimGrupo = -Infinity;
  let colunas: number[] = []; // end of the last item of each column
  const fechar = (): void => {
    for (const it of grupo) r.get(it)!.cols = colunas.length;
    grupo = [];
    colunas = [];
  };
  for (const it of ordem) {
    if (it.s >= fimGrupo) fechar();
    let col = colunas.findIndex((fim) => fim <= it.s);
    if (col < 0) col = colunas.push(it.e) - 1;
    else colunas[col] = it.e;
    r.set(it, { col, cols: 1 });
    grupo.push(it);
    fimGrupo = Math.max(fimGrupo, it.e);
  }
  fechar();
  return r;
}

/** The hours the grid shows: the working hours, widened to whole hours around every item. */
export function faixaHoras(expediente: readonly Intervalo[], itens: readonly Intervalo[]): Intervalo {
  const todos = [...expediente, ...itens];
  const s = todos.length ? Math.min(...todos.map((i) => i.s)) : 8 * 60;
  const e = todos.length ? Math.max(...todos.map((i) => i.e)) : 18 * 60;
  return { s: Math.max(0, Math.floor(s / 60) * 60), e: Math.min(24 * 60, Math.ceil(e / 60) * 60) };
}

/** A minute rounded to the grid's step, kept inside the day. */
export function encaixar(min: number, passo: number, dur: number): number {
  const m = Math.round(min / passo) * passo;
  return Math.max(0, Math.min(24 * 60 - Math.min(dur, 24 * 60), m));
}
