// Field rules for the normalisers: each record kind is a table from field
// name to a rule. A rule gets the raw value (undefined when the field is
// absent) and gives the value to keep, or undefined to leave the field out.
// Fields without a rule are kept as they came: other computers and newer
// versions may write fields this one does not know.

import { idRef } from "./ids";
import { ehObjeto, type Obj } from "./json";
import { bool, data10, num, soObjetos, txt, ultimos } from "./valores";

export interface CtxNorm {
  /** Today's local date, for the fields whose default is today. */
  hoje: string;
}

export type Campo = (v: unknown, ctx: CtxNorm) => unknown;
export type Esquema = Readonly<Record<string, Campo>>;

export function aplicar(o: Obj, esquema: Esquema, ctx: CtxNorm): Obj {
  const r: Obj = { ...o };
  for (const [k, campo] of Object.entries(esquema)) {
    const v = campo(o[k], ctx);
    if (v === undefined) delete r[k];
    else r[k] = v;
  }
  return r;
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
export const refs: Campo = seHa((v) => (Array.isArray(v) ? v.map(idRef).filter(Boolean) : []));

export const objeto = (norm?: (o: Obj, ctx: CtxNorm) => Obj | undefined): Campo =>
  (v, ctx) => (ehObjeto(v) ? (norm ? norm(v, ctx) : v) : undefined);

export const listaObj = (norm?: (o: Obj, ctx: CtxNorm) => Obj | undefined, max = Infinity): Campo =>
  seHa((v, ctx) => {
    const itens = soObjetos(v);
    const feitos = norm ? itens.map((o) => norm(o, ctx)).filter((o): o is Obj => o !== undefined) : itens;
    return ultimos(feitos, max);
  });

/** A list whose elements this version does not check; anything else becomes an empty list. */
export const lista: Campo = seHa((v) => (Array.isArray(v) ? v : []));

/** A list of texts; other elements are dropped. */
export const textos: Campo = seHa((v) =>
  Array.isArray(v) ? v.filter((x) => typeof x === "string" || typeof x === "number").map(txt) : [],
);
