// The free times a booking link offers: the link's settings in effect and the slots of its grid
// that are far enough ahead, free in the professional's agenda and outside Google busy times.
// The same rules as the assistant's free-time generator, so both offer the same starts.

import { ehObjeto, type Obj } from "../registros/json";
import { dataLocal, diaDaSemana, somarDias } from "../registros/relogio";
import type { Agendamento } from "../registros/tipos-agenda";
import { txt } from "../registros/valores";
import { profsDaClinica, type Config } from "../telas/clinica";
import { livres, ocupados, paraHora, paraMin, type Intervalo } from "../telas/agenda/expediente";
import { ocupadoGoogle } from "../telas/agenda/google";

export const DURACOES = [30, 45, 60, 90, 120, 150, 180] as const;
export const HORIZONTES = [14, 30, 45, 60] as const;
export const MAXIMO_HORARIOS = 1500;
const GOOGLE_VELHO_MS = 75 * 60_000;

/** A working interval with its place of care, when it names one. */
export interface IntervaloLocal extends Intervalo {
  l?: string;
}

export interface AgConf {
  dias: IntervaloLocal[][];
  dur: number;
  antec: number;
  ate: number;
  bloq: string[];
}

// An interval may end at "24:00", the end of the day.
const fimMin = (hora: string): number => (hora.trim() === "24:00" ? 1440 : paraMin(hora));

const PADRAO: [string, string][] = [["08:00", "12:00"], ["14:00", "18:00"]];

function locaisDe(config: Config): Obj[] {
  const l = ehObjeto(config.locais) && Array.isArray(config.locais.lista) ? config.locais.lista : [];
  return l.filter(ehObjeto);
}

/** The booking settings in effect for a link; a link of one place keeps only that place's intervals. */
export function agConf(link: Obj, config: Config): AgConf {
  const dias: IntervaloLocal[][] = [[], [], [], [], [], [], []];
  if (!link.dias) {
    for (let d = 1; d <= 5; d++) dias[d] = PADRAO.map(([s, e]) => ({ s: paraMin(s), e: paraMin(e) }));
  } else if (ehObjeto(link.dias)) {
    for (let d = 0; d < 7; d++) {
      const lista = link.dias[String(d)];
      if (!Array.isArray(lista)) continue;
      for (const iv of lista) {
        if (!Array.isArray(iv)) continue;
        const x: IntervaloLocal = { s: paraMin(txt(iv[0])), e: fimMin(txt(iv[1])) };
        if (iv.length > 2 && txt(iv[2])) x.l = txt(iv[2]);
        if (x.s < x.e) dias[d]!.push(x);
      }
    }
  }
  const loc = txt(link.loc);
  if (loc) {
    const existe = locaisDe(config).some((l) => txt(l.id) === loc);
    for (let d = 0; d < 7; d++) dias[d] = existe ? dias[d]!.filter((iv) => iv.l === loc) : [];
  }
  const dur = (DURACOES as readonly number[]).includes(Number(link.dur)) ? Number(link.dur) : 60;
  const antec = typeof link.antec === "number" && Number.isFinite(link.antec) && link.antec >= 0 ? link.antec : 2;
  const ate = typeof link.ate === "number" && link.ate > 0 ? Math.min(link.ate, 60) : 30;
  const bloq = Array.isArray(link.bloq) ? link.bloq.filter((b): b is string => typeof b === "string") : [];
  return { dias, dur, antec, ate, bloq };
}

/** Whether the professional's calendar is bound through the vendor's service with busy times missing or older than 75 minutes. */
export function googleVelho(config: Config, prof: string, agora: number): boolean {
  const ga = ehObjeto(config.gagenda) && ehObjeto(config.gagenda.porProf) ? config.gagenda.porProf[prof] : undefined;
  if (!ehObjeto(ga) || !ga.comp) return false;
  const oc = ehObjeto(config.gagendaOcupado) && ehObjeto(config.gagendaOcupado.porProf) ? config.gagendaOcupado.porProf[prof] : undefined;
  const em = ehObjeto(oc) ? Date.parse(txt(oc.em)) : NaN;
  return !Number.isFinite(em) || agora - em >= GOOGLE_VELHO_MS;
}

export interface Horario {
  ini: string;
  t: number;
  l?: string;
}
export type Livres = { horarios: Horario[]; motivo?: "google" };

const meiaNoite = (data: string): number => {
  const [a, m, d] = data.split("-").map(Number);
  return new Date(a!, m! - 1, d!).getTime();
};

/**
 * The appointments of the collection by date. With several professionals, one that names none
 * (or one no longer on the team) takes the first professional's time, as the assistant counts it.
 */
export function porData(appts: Record<string, unknown>, config: Config): Map<string, Agendamento[]> {
  const ids = profsDaClinica(config).map((p) => p.id);
  const r = new Map<string, Agendamento[]>();
  for (const a of Object.values(appts)) {
    if (!ehObjeto(a) || typeof a.date !== "string") continue;
    const lista = r.get(a.date) ?? [];
    const prof = txt(a.prof);
    lista.push((ids.length > 1 && prof !== "*" && !ids.includes(prof) ? { ...a, prof: ids[0] } : a) as Agendamento);
    r.set(a.date, lista);
  }
  return r;
}

/**
 * The slots of the link from today to "ate" days ahead: each interval of a day that is not blocked
 * cut from its start in steps of the duration; a slot goes when it starts before now plus the
 * notice, or meets an appointment of the professional (one of the day before running past
 * midnight included) or a Google busy time. At most 1,500.
 */
export function agLivres(c: AgConf, config: Config, appts: Map<string, Agendamento[]>, prof: string, agora: number): Livres {
  if (googleVelho(config, prof, agora)) return { horarios: [], motivo: "google" };
  const horarios: Horario[] = [];
  const hoje = dataLocal(agora);
  const limite = agora + c.antec * 3_600_000;
  for (let n = 0; n <= c.ate && horarios.length < MAXIMO_HORARIOS; n++) {
    const data = somarDias(hoje, n);
    if (c.bloq.includes(data)) continue;
    const tomados = ocupados(config, prof, appts.get(data) ?? [], appts.get(somarDias(data, -1)) ?? [], ocupadoGoogle(config, prof, data));
    const zero = meiaNoite(data);
    for (const iv of c.dias[diaDaSemana(data)]!) {
      for (const o of livres([iv], tomados, c.dur)) {
        const t = zero + o * 60_000;
        if (t < limite) continue;
        const h: Horario = { ini: `${data}T${paraHora(o)}`, t };
        if (iv.l) h.l = iv.l;
        horarios.push(h);
      }
    }
  }
  return { horarios: horarios.slice(0, MAXIMO_HORARIOS) };
}
