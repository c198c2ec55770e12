// Normalising an access-log record.

import { aplicar, listaObj, mesmaLista, numero, ref, texto, textoMax, type CtxNorm, type Esquema } from "./campos";
import { nPal } from "./ids";
import { ehObjeto, type Obj } from "./json";
import { data10, txt } from "./valores";

const INSTANTE = /^\d{4}-\d\d-\d\dT\d\d:\d\d/;

const evento: Esquema = {
  id: ref,
  acao: (v) => nPal(v) || "abriu",
  pid: ref,
  o: textoMax(300),
  quem: textoMax(80),
  papel: texto,
  u: textoMax(80),
  nome: texto,
  t2: texto,
  n: numero,
  reg: listaObj(),
};

const registro: Esquema = {
  dia: data10,
  ap: (v) => txt(v).slice(0, 60),
  // Events without a readable time cannot be placed in the day: they go.
  ev: (v, ctx) =>
    Array.isArray(v) ? mesmaLista(v, (e) => (ehObjeto(e) && INSTANTE.test(txt(e.t)) ? aplicar(e, evento, ctx) : undefined)) : [],
};

export function normRa(o: Obj, ctx: CtxNorm): Obj {
  return aplicar(o, registro, ctx);
}
