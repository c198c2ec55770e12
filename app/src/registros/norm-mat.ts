// Normalising material records, by their kind.

import {
  ajustar, aplicar, data, escolha, lista, listaObj, logico, numero, objeto, ref, refs, texto, textoPadrao, textos,
  type CtxNorm, type Campo, type Esquema,
} from "./campos";
import { type Obj } from "./json";
import { TIPOS_MOV } from "./tipos-mat";
import { data10, num } from "./valores";

/** List entries that point at an item (or file) by the given field; entries without it go. */
const comRef = (campo: string, resto: Esquema): Campo =>
  listaObj((o, ctx) => {
    const r = aplicar(o, { ...resto, [campo]: ref }, ctx);
    return r[campo] ? r : undefined;
  });

const item: Esquema = {
  nome: textoPadrao("Material sem nome"),
  un: textoPadrao("un"),
  min: numero,
  custo: numero,
  cat: texto,
  forn: ref,
  cod: texto,
  ean: texto,
  obs: texto,
  criado: data,
  nf: objeto(),
  lima: objeto((o) => {
    const campos: Obj = {};
    if (o.max !== undefined) campos.max = Math.trunc(num(o.max));
    if (o.por !== undefined) campos.por = o.por === "blister" ? "blister" : "lima";
    return ajustar(o, o, campos);
  }),
  arq: logico,
};

const movimento: Esquema = {
  k: escolha(TIPOS_MOV, "ajuste"),
  em: texto,
  ses: texto,
  pid: ref,
  dente: texto,
  proc: texto,
  kit: ref,
  prof: ref,
  quem: texto,
  forn: ref,
  obs: texto,
  itens: comRef("m", { q: numero, lote: texto, val: data, custo: numero }),
  limas: comRef("l", {}),
  fin: refs,
  nf: objeto(),
};

const kit: Esquema = {
  nome: textoPadrao("Kit"),
  procs: textos,
  dentes: textos,
  precos: textos,
  prof: ref,
  criado: data,
  itens: comRef("m", { q: numero, pc: logico }),
};

const lima: Esquema = {
  m: ref,
  n: (v) => Math.max(1, Math.trunc(num(v))),
  usos: lista,
  ester: numero,
  max: numero,
  aberta: data,
  lote: texto,
  motivo: texto,
  obs: texto,
  desc: data,
};

const fornecedor: Esquema = { nome: textoPadrao("Fornecedor"), tel: texto, cnpj: texto };

const POR_TIPO: Record<string, Esquema> = { item, mov: movimento, kit, lima, forn: fornecedor };

export function normMat(o: Obj, ctx: CtxNorm): Obj {
  const esquema = POR_TIPO[String(o.tipo)];
  if (!esquema) return o;
  const r = aplicar(o, esquema, ctx);
  // A movement's date may have been kept under "em" only.
  return o.tipo === "mov" ? ajustar(r, o, { data: data10(o.data) || data10(o.em) }) : r;
}
