// Field rules for the normalisers: each record kind is a table from field
// name to a rule. A rule gets the raw value (undefined when the field is
// absent) and gives the value to keep, or undefined to leave the field out.
// Fields without a rule are kept as they came: other computers and newer
// versions may write fields this one does not know.

import { idRef } from "./ids";
import { ehObjeto, type Obj } from "./json";
import { bool, data10, num, txt, ultimos } from "./valores";

export interface CtxNorm {
  /** Today's local date, for the fields whose default is today. */
  hoje: string;
}

export type Campo = (v: unknown, ctx: CtxNorm) => unknown;
export type Esquema = Readonly<Record<string, Campo>>;

interface Regras {
  /** Rules that give nothing for an absent field: run only for the fields a record has. */
  seHouver: Map<string, Campo>;
  /** Rules that give a value (a default) even when the field is absent. */
  sempre: [string, Campo][];
}

const REGRAS = new WeakMap<Esquema, Regras>();

function regrasDe(esquema: Esquema, ctx: CtxNorm): Regras {
  let r = REGRAS.get(esquema);
  if (!r) {
    r = { seHouver: new Map(), sempre: [] };
    for (const [k, campo] of Object.entries(esquema)) {
      if (campo(undefined, ctx) === undefined) r.seHouver.set(k, campo);
      else r.sempre.push([k, campo]);
    }
    REGRAS.set(esquema, r);
  }
  return r;
}

/**
 * The record with every rule applied. A record already in normal form comes back as the same
 * object: most records arrive that way, and a copy of each would cost the start-up of a large
 * clinic more than everything else. Records are never changed in place, so sharing is safe.
 * Rules are pure: one that gives nothing for an absent field is asked only about the fields
 * the record has, which for most records are a few of the many the table knows.
 */
export function aplicar(o: Obj, esquema: Esquema, ctx: CtxNorm): Obj {
  const { seHouver, sempre } = regrasDe(esquema, ctx);
  let r: Obj | undefined;
  for (const k in o) {
    const campo = seHouver.get(k);
    if (!campo) continue;
    const antes = o[k];
    const v = campo(antes, ctx);
    if (v === antes) continue;
    r ??= { ...o };
    if (v === undefined) delete r[k];
    else r[k] = v;
  }
  for (const [k, campo] of sempre) {
    const antes = o[k];
    const v = campo(antes, ctx);
    if (v === antes && (v !== undefined || !(k in o))) continue;
    r ??= { ...o };
    if (v === undefined) delete r[k];
    else r[k] = v;
  }
  return r ?? o;
}

/**
 * Sets fields of a record that `aplicar` gave back (undefined removes one), copying it first
 * only when something changes and it is still the record `o` that came in.
 */
export function ajustar(r: Obj, o: Obj, campos: Obj): Obj {
  let s = r;
  for (const k in campos) {
    const v = campos[k];
    if (v === undefined ? !(k in s) : s[k] === v) continue;
    if (s === o) s = { ...o };
    if (v === undefined) delete s[k];
    else s[k] = v;
  }
  return s;
}

/**
 * Each element through `norm` (undefined drops it), the last `max` kept; the same list when
 * nothing changed.
 */
export function mesmaLista<T>(v: readonly unknown[], norm: (x: unknown) => T | undefined, max = Infinity): T[] {
  let feitos: T[] | undefined;
  for (let i = 0; i < v.length; i++) {
    const x = v[i];
    const n = norm(x);
    if (feitos) {
      if (n !== undefined) feitos.push(n);
    } else if (n !== x) {
      feitos = v.slice(0, i) as T[];
      if (n !== undefined) feitos.push(n);
    }
  }
  return ultimos(feitos ?? (v as T[]), max);
}

const seHa =
  (f: (v: unknown, ctx: CtxNorm) => unknown): Campo =>
  (v, ctx) =>
    v === undefined ? undefined : f(v, ctx);

export const texto: Campo = seHa(txt);
export const textoMax = (n: number): Campo => seHa((v) => txt(v).slice(0, n));
export const textoPadrao =
  (padrao: string, max = Infinity): Campo =>
  (v) =>
    txt(v).slice(0, max) || padrao;

export const data: Campo = seHa(data10);
export const dataOuFora: Campo = (v) => data10(v) || undefined;
export const dataOuHoje: Campo = (v, ctx) => data10(v) || ctx.hoje;

export const numero: Campo = seHa(num);
export const naoNegativo: Campo = seHa((v) => Math.max(0, num(v)));
export const logico: Campo = seHa(bool);

/** One of the choices; anything else (absent included) becomes the default. */
export const escolha =
  (opcoes: readonly string[], padrao: string): Campo =>
  (v) => {
    const t = txt(v);
    return opcoes.includes(t) ? t : padrao;
  };
/** Like escolha, but an absent field stays absent. */
export const escolhaSeHa = (opcoes: readonly string[], padrao: string): Campo =>
  seHa(escolha(opcoes, padrao));

export const ref: Campo = seHa(idRef);
export const refs: Campo = seHa((v) =>
  Array.isArray(v) ? mesmaLista(v, (x) => idRef(x) || undefined) : [],
);

export const objeto = (norm?: (o: Obj, ctx: CtxNorm) => Obj | undefined): Campo =>
  (v, ctx) => (ehObjeto(v) ? (norm ? norm(v, ctx) : v) : undefined);

export const listaObj = (norm?: (o: Obj, ctx: CtxNorm) => Obj | undefined, max = Infinity): Campo =>
  seHa((v, ctx) =>
    Array.isArray(v) ? mesmaLista(v, (x) => (!ehObjeto(x) ? undefined : norm ? norm(x, ctx) : x), max) : [],
  );

/** A list whose elements this version does not check; anything else becomes an empty list. */
export const lista: Campo = seHa((v) => (Array.isArray(v) ? v : []));

/** A list of texts; other elements are dropped. */
export const textos: Campo = seHa((v) =>
  Array.isArray(v) ? mesmaLista(v, (x) => (typeof x === "string" || typeof x === "number" ? txt(x) : undefined)) : [],
);
