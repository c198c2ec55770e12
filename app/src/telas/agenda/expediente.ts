// Working hours and free times of a professional. The hours are those of the professional's
// booking link when there is one (the same the assistant and the link offer), otherwise the
// clinic's agenda day from Monday to Friday.

import { ehObjeto } from "../../registros/json";
import { dataLocal, diaDaSemana } from "../../registros/relogio";
import { ativo, type Agendamento } from "../../registros/tipos-agenda";
import { txt } from "../../registros/valores";
import { perfilDe, profsDaClinica, type Config } from "../clinica";

/** A span of one day in minutes from midnight, [s, e). */
export interface Intervalo {
  s: number;
  e: number;
}

/** Minutes of an HH:MM text; NaN when it is none. */
export function paraMin(hora: string): number {
  const m = /^(\d{1,2}):(\d\d)$/.exec(hora.trim());
  return m && +m[1]! < 24 && +m[2]! < 60 ? +m[1]! * 60 + +m[2]! : NaN;
}

export const paraHora = (min: number): string =>
  `${String(Math.floor(min / 60)).padStart(2, "0")}:${String(min % 60).padStart(2, "0")}`;

const UTEIS = [1, 2, 3, 4, 5];
const PADRAO_LINK: [string, string][] = [["08:00", "12:00"], ["14:00", "18:00"]];

function intervalos(lista: unknown): Intervalo[] {
  if (!Array.isArray(lista)) return [];
  return lista
    .filter(Array.isArray)
    .map((iv) => ({ s: paraMin(txt(iv[0])), e: paraMin(txt(iv[1])) }))
    .filter((iv) => iv.s < iv.e)
    .sort((a, b) => a.s - b.s);
}

/** The working intervals of each weekday (index 0 is Sunday). */
export function expedienteDoProf(config: Config, prof: string): Intervalo[][] {
  const semana: Intervalo[][] = [[], [], [], [], [], [], []];
  const link = ehObjeto(config.agendaLink) && ehObjeto(config.agendaLink.porProf) ? config.agendaLink.porProf[prof] : undefined;
  if (ehObjeto(link)) {
    const dias = link.dias;
    if (!dias) for (const d of UTEIS) semana[d] = intervalos(PADRAO_LINK);
    else if (ehObjeto(dias)) for (let d = 0; d < 7; d++) semana[d] = intervalos(dias[String(d)]);
    return semana;
  }
  const perfil = perfilDe(config);
  const ini = paraMin(txt(perfil.hIni)) || paraMin("08:00");
  const fim = paraMin(txt(perfil.hFim)) || paraMin("18:00");
  for (const d of UTEIS) semana[d] = ini < fim ? [{ s: ini, e: fim }] : [];
  return semana;
}

/** The professional's working intervals on a date. */
export const expedienteDoDia = (config: Config, prof: string, data: string): Intervalo[] =>
  expedienteDoProf(config, prof)[diaDaSemana(data)] ?? [];

/** Whether the appointment takes time from the professional's agenda. */
export function ocupaDe(a: Agendamento, prof: string, unicoProf: boolean): boolean {
  if (!ativo(a.status) || !a.time) return false;
  return unicoProf || a.prof === prof || a.prof === "*" || (!a.prof && prof === "*");
}

export const intervaloDe = (a: Agendamento): Intervalo => {
  const s = paraMin(a.time);
  return { s, e: s + (a.dur > 0 ? a.dur : 60) };
};

/**
 * What is taken on a date for a professional: the live appointments and blocks of the date,
 * those of the day before that run past midnight, and the Google busy times.
 */
export function ocupados(
  config: Config,
  prof: string,
  doDia: readonly Agendamento[],
  doDiaAnterior: readonly Agendamento[],
  google: readonly Intervalo[],
): Intervalo[] {
  const unico = profsDaClinica(config).length <= 1;
  const r: Intervalo[] = [];
  for (const a of doDia) if (ocupaDe(a, prof, unico)) r.push(intervaloDe(a));
  for (const a of doDiaAnterior) {
    if (!ocupaDe(a, prof, unico)) continue;
    const iv = intervaloDe(a);
    if (iv.e > 1440) r.push({ s: 0, e: iv.e - 1440 });
  }
  return [...r, ...google];
}

/**
 * The free start times of a day in minutes for a slot of `dur` minutes: starts every `grade`
 * minutes from the beginning of each working interval (by default the slot's own length), a
 * start kept when the whole slot is free, inside the interval and not before `desde`.
 */
export function livres(
  expediente: readonly Intervalo[], tomados: readonly Intervalo[], dur: number, desde = -Infinity, grade = dur,
): number[] {
  const r: number[] = [];
  if (!(dur > 0) || !(grade > 0)) return r;
  for (const iv of expediente)
    for (let o = iv.s; o + dur <= iv.e; o += grade) {
      if (o < desde) continue;
      if (!tomados.some((t) => t.s < o + dur && t.e > o)) r.push(o);
    }
  return r;
}

/** The first minute of the date still to come: all of a future date, none of a past one. */
export function aindaPorVir(data: string, agora: number): number {
  const hoje = dataLocal(agora);
  if (data !== hoje) return data < hoje ? Infinity : -Infinity;
  const d = new Date(agora);
  return d.getHours() * 60 + d.getMinutes();
}

/** Whether [s, s + dur) lies inside one working interval. */
export const noExpediente = (expediente: readonly Intervalo[], s: number, dur: number): boolean =>
  expediente.some((iv) => s >= iv.s && s + dur <= iv.e);
