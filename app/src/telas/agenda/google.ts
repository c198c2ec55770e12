// Google busy times of a professional ("gagendaOcupado"), read as the calendar module keeps
// them: only for a professional whose agenda is copied to Google, and only when they were read
// from the Google account bound now.

import { ehObjeto, type Obj } from "../../registros/json";
import { dataLocal } from "../../registros/relogio";
import { txt } from "../../registros/valores";
import type { Config } from "../clinica";
import type { Intervalo } from "./expediente";

interface Ponto {
  d: string;
  m: number;
}

/** A local "YYYY-MM-DDTHH:MM" as written, or an RFC 3339 instant turned into local time. */
function ponto(v: unknown): Ponto | undefined {
  const t = txt(v);
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}):(\d{2})$/.exec(t);
  if (m) return { d: m[1]!, m: +m[2]! * 60 + +m[3]! };
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})$/i.test(t)) return undefined;
  const ms = Date.parse(t);
  if (!Number.isFinite(ms)) return undefined;
  const d = new Date(ms);
  return { d: dataLocal(ms), m: d.getHours() * 60 + d.getMinutes() };
}

/** The busy entry of the professional, or undefined when there is none that counts. */
function entrada(config: Config, prof: string): Obj | undefined {
  if (!prof || prof === "*" || prof === "todos") return undefined;
  const ga = ehObjeto(config.gagenda) && ehObjeto(config.gagenda.porProf) ? config.gagenda.porProf[prof] : undefined;
  const oc = ehObjeto(config.gagendaOcupado) && ehObjeto(config.gagendaOcupado.porProf) ? config.gagendaOcupado.porProf[prof] : undefined;
  if (!ehObjeto(ga) || !ga.comp || !ehObjeto(oc) || !Array.isArray(oc.ivs)) return undefined;
  if (oc.g && ga.gconta && oc.g !== ga.gconta) return undefined;
  return oc;
}

/** The professional's busy spans on the date, in minutes of that date. */
export function ocupadoGoogle(config: Config, prof: string, data: string): Intervalo[] {
  const oc = entrada(config, prof);
  if (!oc) return [];
  const r: Intervalo[] = [];
  for (const iv of oc.ivs as unknown[]) {
    if (!Array.isArray(iv)) continue;
    const a = ponto(iv[0]);
    const b = ponto(iv[1]);
    if (!a || !b || !(b.d > a.d || (b.d === a.d && b.m > a.m))) continue;
    if (a.d > data || b.d < data) continue;
    const s = a.d < data ? 0 : a.m;
    const e = b.d > data ? 1440 : b.m;
    if (s < e) r.push({ s, e });
  }
  return r;
}

/** Whether a slot of the professional falls on Google busy time (for the repetition's warnings). */
export function chocaGoogle(config: Config, prof: string, data: string, s: number, dur: number): boolean {
  return ocupadoGoogle(config, prof, data).some((iv) => iv.s < s + dur && iv.e > s);
}
