// Normalising periodontal charts: six sites per tooth, values in their ranges.

import { aplicar, dataOuHoje, ref, textoMax, type CtxNorm, type Esquema } from "./campos";
import { ehObjeto, type Obj } from "./json";
import type { PerioDente } from "./tipos-paciente";

const DENTE = /^[1-4][1-8]$/;
const SITIOS = 6;

function seis<T>(v: unknown, um: (x: unknown) => T): T[] {
  const lista = Array.isArray(v) ? v : [];
  return Array.from({ length: SITIOS }, (_, i) => um(lista[i]));
}

const inteiroEntre = (min: number, max: number) => (x: unknown): number | null =>
  typeof x === "number" && Number.isInteger(x) && x >= min && x <= max ? x : null;

const marca = (x: unknown): 0 | 1 => (x === 1 ? 1 : 0);

function umDente(o: Obj): PerioDente {
  return {
    ps: seis(o.ps, inteiroEntre(0, 20)),
    mg: seis(o.mg, inteiroEntre(-15, 20)),
    sg: seis(o.sg, marca),
    su: seis(o.su, marca),
    fu: o.fu === "I" || o.fu === "II" || o.fu === "III" ? o.fu : "",
    mob: o.mob === "0" || o.mob === "1" || o.mob === "2" || o.mob === "3" ? o.mob : "",
    aus: o.aus === true,
  };
}

const CAMPOS = "ps,mg,sg,su,fu,mob,aus";

/** A tooth already as umDente writes it. */
function normal(o: Obj): boolean {
  const iguais = (a: unknown, b: unknown[]): boolean => Array.isArray(a) && a.length === SITIOS && a.every((x, i) => x === b[i]);
  const n = umDente(o);
  return Object.keys(o).join() === CAMPOS && iguais(o.ps, n.ps) && iguais(o.mg, n.mg) && iguais(o.sg, n.sg) && iguais(o.su, n.su) &&
    o.fu === n.fu && o.mob === n.mob && o.aus === n.aus;
}

function dentes(v: unknown): Record<string, PerioDente> {
  const r: Record<string, PerioDente> = {};
  if (!ehObjeto(v)) return r;
  let mesmo = true;
  for (const [d, medidas] of Object.entries(v)) {
    if (DENTE.test(d) && ehObjeto(medidas)) {
      const igual = normal(medidas);
      mesmo &&= igual;
      r[d] = igual ? (medidas as unknown as PerioDente) : umDente(medidas);
    } else mesmo = false;
  }
  return mesmo ? (v as Record<string, PerioDente>) : r;
}

const perio: Esquema = { id: ref, data: dataOuHoje, obs: textoMax(500), prof: ref, d: dentes };

export function normPerio(o: Obj, ctx: CtxNorm): Obj {
  return aplicar(o, perio, ctx);
}
