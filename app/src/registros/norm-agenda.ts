// Normalising an appointment or agenda block.

import {
  ajustar, aplicar, escolha, listaObj, logico, numero, objeto, ref, texto, textoMax,
  type CtxNorm, type Esquema,
} from "./campos";
import { idRef } from "./ids";
import { type Obj } from "./json";
import { STATUS_AGENDA } from "./tipos-agenda";
import { data10, num, txt } from "./valores";

const HORA_NORMAL = /^(?:[01]\d|2[0-3]):[0-5]\d$/;

/** HH:MM with the hour padded to two digits; anything else is empty. */
function hora(v: unknown): string {
  // most times are already written so: one test, no new text
  if (typeof v === "string" && HORA_NORMAL.test(v)) return v;
  const m = /^(\d{1,2}):(\d\d)$/.exec(txt(v).trim());
  if (!m || +m[1]! > 23 || +m[2]! > 59) return "";
  return `${m[1]!.padStart(2, "0")}:${m[2]}`;
}

const agendamento: Esquema = {
  tipo: escolha(["consulta", "bloqueio"], "consulta"),
  pid: ref,
  date: data10,
  time: hora,
  dur: (v) => {
    const n = num(v);
    return n > 0 ? n : 60;
  },
  status: escolha(STATUS_AGENDA, "agendado"),
  // "*" stands for the whole clinic in a block.
  prof: (v) => (v === undefined ? undefined : v === "*" ? "*" : idRef(v)),
  proc: textoMax(60),
  titulo: texto,
  dente: texto,
  local: texto,
  obs: texto,
  atend: texto,
  created: numero,
  serie: ref,
  semAuto: logico,
  hist: listaObj(undefined, 20),
  waConf: objeto(),
  waRemarcar: objeto(),
};

export function normAppt(o: Obj, ctx: CtxNorm): Obj {
  const r = aplicar(o, agendamento, ctx);
  return r.tipo === "bloqueio" && !r.titulo ? ajustar(r, o, { titulo: "Bloqueio" }) : r;
}
