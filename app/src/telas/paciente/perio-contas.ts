// The periodontal chart as a model: six sites per tooth (three vestibular, then three lingual,
// each from distal to mesial), how they are laid out on screen, one measure changed, and the
// chart's summary.

import type { Perio, PerioDente } from "../../registros/tipos-paciente";

export const SITIOS = 6;

export const denteVazio = (): PerioDente => ({
  ps: [null, null, null, null, null, null],
  mg: [null, null, null, null, null, null],
  sg: [0, 0, 0, 0, 0, 0],
  su: [0, 0, 0, 0, 0, 0],
  fu: "",
  mob: "",
  aus: false,
});

/**
 * The sites of one side in screen order: teeth drawn on the viewer's left (the patient's right)
 * show distal first, the others mesial first.
 */
export function sitiosNaTela(dente: number, lado: "V" | "L"): number[] {
  const base = lado === "V" ? [0, 1, 2] : [3, 4, 5];
  return [1, 4, 5, 8].includes(Math.floor(dente / 10)) ? base : base.reverse();
}

/** A new chart; the teeth absent in the last one stay absent. */
export function novoPerio(id: string, data: string, prof: string | undefined, anterior?: Perio): Perio {
  const d: Record<string, PerioDente> = {};
  for (const [n, m] of Object.entries(anterior?.d ?? {})) if (m.aus) d[n] = { ...denteVazio(), aus: true };
  const p: Perio = { id, data, d };
  if (prof) p.prof = prof;
  return p;
}

const LIMITES = { ps: [0, 20], mg: [-15, 20] } as const;

/** A typed depth or margin: empty is no measure, anything outside its range is refused. */
export function lerMedida(k: "ps" | "mg", texto: string): number | null | undefined {
  const t = texto.trim();
  if (!t) return null;
  if (!/^-?\d{1,2}$/.test(t)) return undefined;
  const n = Number(t);
  const [min, max] = LIMITES[k];
  return n >= min && n <= max ? n : undefined;
}

export type Campo = { k: "ps" | "mg"; i: number; v: number | null } | { k: "sg" | "su"; i: number; v: 0 | 1 } | { k: "fu"; v: PerioDente["fu"] }
  | { k: "mob"; v: PerioDente["mob"] } | { k: "aus"; v: boolean };

/** The chart with one measure of a tooth changed. */
export function comMedida(p: Perio, dente: string, c: Campo): Perio {
  const atual = p.d[dente] ?? denteVazio();
  const m: PerioDente = { ...atual, ps: [...atual.ps], mg: [...atual.mg], sg: [...atual.sg], su: [...atual.su] };
  switch (c.k) {
    case "ps":
    case "mg":
      m[c.k][c.i] = c.v;
      break;
    case "sg":
    case "su":
      m[c.k][c.i] = c.v;
      break;
    case "fu":
      m.fu = c.v;
      break;
    case "mob":
      m.mob = c.v;
      break;
    case "aus":
      m.aus = c.v;
  }
  return { ...p, d: { ...p.d, [dente]: m } };
}

export interface ResumoPerio {
  dentes: number;
  sitios: number;
  /** Percent of the measured sites, rounded. */
  sangramento: number;
  supuracao: number;
  bolsas4: number;
  bolsas6: number;
  /** Mean probing depth in tenths of a millimetre. */
  mediaPs10: number;
}

export function resumoPerio(p: Perio): ResumoPerio {
  let dentes = 0;
  let sitios = 0;
  let sg = 0;
  let su = 0;
  let b4 = 0;
  let b6 = 0;
  let soma = 0;
  for (const m of Object.values(p.d)) {
    if (m.aus) continue;
    let medido = false;
    for (let i = 0; i < SITIOS; i++) {
      const ps = m.ps[i];
      if (ps === null || ps === undefined) continue;
      medido = true;
      sitios++;
      soma += ps;
      if (ps >= 4) b4++;
      if (ps >= 6) b6++;
      sg += m.sg[i] ?? 0;
      su += m.su[i] ?? 0;
    }
    if (medido) dentes++;
  }
  const pct = (n: number): number => (sitios ? Math.round((n * 100) / sitios) : 0);
  return { dentes, sitios, sangramento: pct(sg), supuracao: pct(su), bolsas4: b4, bolsas6: b6, mediaPs10: sitios ? Math.round((soma * 10) / sitios) : 0 };
}
