// Normalising the dental chart ("teeth") of a patient.

import {
  aplicar, data, escolhaSeHa, lista, listaObj, objeto, ref, texto, textoPadrao,
  type CtxNorm, type Esquema,
} from "./campos";
import { idOk } from "./ids";
import { ehObjeto, type Obj } from "./json";
import { STATUS_DENTE } from "./tipos-paciente";

const SUPERFICIES = new Set(["M", "O", "D", "V", "L"]);
const DENTE_CONTROLE = /^[1-4][1-8]$/;
const naSuperficie = (l: string): boolean => SUPERFICIES.has(l);

const canal: Esquema = { c: texto, ct: texto, lima: texto, loc: texto, rad: texto, esc: escolhaSeHa(["rad", "loc", "ambos"], "") };

const sessao: Esquema = {
  id: ref,
  data,
  proc: textoPadrao("Sessão"),
  canais: listaObj((o, ctx) => aplicar(o, canal, ctx)),
  irr: texto,
  mic: texto,
  obs: texto,
  prof: ref,
  res: texto,
};

const intercorrencia: Esquema = {
  id: ref,
  tipo: texto,
  data,
  causa: escolhaSeHa(["meu", "anterior"], ""),
  canal: texto,
  mat: texto,
  desc: texto,
  obs: texto,
};

/** Map of finding to surface letters; a text value is split into its capital letters. */
function faces(v: unknown): Record<string, string[]> | undefined {
  if (!ehObjeto(v)) return undefined;
  if (Object.values(v).every((sup) => distintos(sup, naSuperficie))) return v as Record<string, string[]>;
  const r: Record<string, string[]> = {};
  for (const [achado, sup] of Object.entries(v)) {
    const letras = typeof sup === "string" ? [...sup] : Array.isArray(sup) ? sup.map(String) : [];
    r[achado] = [...new Set(letras.filter((l) => SUPERFICIES.has(l)))];
  }
  return r;
}

/** A list of distinct texts that all pass `ok`: already in normal form. */
function distintos(v: unknown, ok: (t: string) => boolean): boolean {
  return Array.isArray(v) && v.every((x, i) => typeof x === "string" && ok(x) && v.indexOf(x) === i);
}

function controles(v: unknown): string[] | undefined {
  if (v === undefined) return undefined;
  if (distintos(v, (d) => DENTE_CONTROLE.test(d))) return v as string[];
  const lista = Array.isArray(v) ? v.map(String).filter((d) => DENTE_CONTROLE.test(d)) : [];
  return [...new Set(lista)];
}

const TEXTOS_DENTE = ["notas", "pulpar", "periapical", "frio", "perc", "palp", "calor", "eletrico", "mob", "sond", "obs"];

const dente: Esquema = {
  status: escolhaSeHa(STATUS_DENTE, ""),
  sessoes: listaObj((o, ctx) => aplicar(o, sessao, ctx)),
  conf: objeto(),
  interc: listaObj((o, ctx) => aplicar(o, intercorrencia, ctx)),
  achados: lista,
  necessidades: lista,
  nec: lista,
  iaMarcou: lista,
  faces,
  ctrl: controles,
  testesEm: data,
  ...Object.fromEntries(TEXTOS_DENTE.map((k) => [k, texto])),
};

/**
 * Keys that are not valid ids are cleaned; entries that are not objects go. A chart already in
 * normal form comes back as the same object, without a copy being made.
 */
export function normDentes(v: unknown, ctx: CtxNorm): Record<string, Obj> | undefined {
  if (!ehObjeto(v)) return undefined;
  const chaves = Object.keys(v);
  let r: Record<string, Obj> | undefined;
  for (let i = 0; i < chaves.length; i++) {
    const num = chaves[i]!;
    const entrada = v[num];
    const ok = ehObjeto(entrada);
    const id = ok ? idOk(num) : num;
    const feito = ok ? aplicar(entrada, dente, ctx) : undefined;
    if (!r && (!ok || id !== num || feito !== entrada)) {
      // the first change: the entries before it were already as they are
      r = {};
      for (let j = 0; j < i; j++) r[chaves[j]!] = v[chaves[j]!] as Obj;
    }
    if (r && feito) r[id] = feito;
  }
  return r ?? (v as Record<string, Obj>);
}
