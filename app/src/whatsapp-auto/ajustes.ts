// The automatic messages' settings as the screens read and change them: the "perfil" record's
// "waEnv" and "resumo" with their defaults.

import { ehObjeto, type Obj } from "../registros/json";
import { txt } from "../registros/valores";

export type ClasseEnv = "conf" | "lemb" | "aniv" | "ret" | "cob" | "pos" | "aval" | "rec";

export const CLASSES: readonly { k: ClasseEnv; rotulo: string; hora?: string }[] = [
  { k: "conf", rotulo: "Confirmação da consulta", hora: "10:00" },
  { k: "lemb", rotulo: "Lembrete no dia da consulta" },
  { k: "aniv", rotulo: "Feliz aniversário", hora: "09:00" },
  { k: "ret", rotulo: "Retornos (revisão e continuação do tratamento)", hora: "10:00" },
  { k: "cob", rotulo: "Parcela vencida", hora: "10:00" },
  { k: "pos", rotulo: "Como está depois do procedimento", hora: "10:00" },
  { k: "aval", rotulo: "Pedido de avaliação depois da alta", hora: "10:00" },
  { k: "rec", rotulo: "Avisar o colega que encaminhou quando o paciente for recebido" },
];

export const QUANDO_CONF = [
  ["util", "No dia útil anterior"],
  ["vespera", "Na véspera"],
  ["2dias", "Dois dias antes"],
] as const;

export interface Ajuste {
  on: boolean;
  hora: string;
  quando: string;
  horas: number;
  dias: number;
  rp: boolean;
}

const horaOk = (v: unknown): boolean => /^([01]\d|2[0-3]):[0-5]\d$/.test(txt(v));

/** One kind's settings with the defaults filled. */
export function ajusteDe(perfil: Obj, k: ClasseEnv): Ajuste {
  const w = ehObjeto(perfil.waEnv) && ehObjeto(perfil.waEnv[k]) ? perfil.waEnv[k] : {};
  const padrao = CLASSES.find((c) => c.k === k)?.hora ?? "";
  return {
    on: w.on === true,
    hora: horaOk(w.hora) ? txt(w.hora) : padrao,
    quando: QUANDO_CONF.some(([v]) => v === w.quando) ? txt(w.quando) : "util",
    horas: typeof w.horas === "number" && w.horas > 0 ? w.horas : 3,
    dias: typeof w.dias === "number" && w.dias >= 0 ? w.dias : 3,
    rp: w.rp === true,
  };
}

/**
 * The "waEnv" after one field of one kind changed; a value out of range keeps the old one.
 * Answers null when nothing changes.
 */
export function mudarAjuste(perfil: Obj, k: ClasseEnv, campo: string, valor: string | boolean): Obj | null {
  const env = ehObjeto(perfil.waEnv) ? perfil.waEnv : {};
  const atual = ehObjeto(env[k]) ? env[k] : {};
  let v: unknown;
  if (campo === "on" || campo === "rp") v = valor === true;
  else if (campo === "hora") v = horaOk(valor) ? valor : undefined;
  else if (campo === "quando") v = QUANDO_CONF.some(([q]) => q === valor) ? valor : undefined;
  else if (campo === "horas") v = Number.isInteger(Number(valor)) && Number(valor) >= 1 && Number(valor) <= 12 ? Number(valor) : undefined;
  else if (campo === "dias") v = Number.isInteger(Number(valor)) && Number(valor) >= 0 && Number(valor) <= 30 ? Number(valor) : undefined;
  if (v === undefined || atual[campo] === v) return null;
  return { ...env, [k]: { ...atual, [campo]: v } };
}

export function resumoDe(perfil: Obj): { on: boolean; hora: string } {
  const r = ehObjeto(perfil.resumo) ? perfil.resumo : {};
  return { on: r.on === true, hora: horaOk(r.hora) ? txt(r.hora) : "19:00" };
}

/** The review link counts only as an http or https address. */
export const linkDeAvaliacaoOk = (perfil: Obj): boolean => /^https?:\/\/\S+$/i.test(txt(perfil.reviewLink).trim());
