// Normalising the chart lists of a patient: documents, images and exams,
// progress notes and laboratory jobs.

import {
  ajustar, aplicar, data, dataOuHoje, escolha, listaObj, logico, naoNegativo, numero, ref, texto, textoMax, textoPadrao,
  mesmaLista, type CtxNorm, type Esquema,
} from "./campos";
import { type Obj } from "./json";
import { ETAPAS_LAB, TIPOS_DOC } from "./tipos-paciente";
import { num } from "./valores";

const documento: Esquema = {
  id: ref,
  tipo: escolha(TIPOS_DOC, "relatorio"),
  titulo: texto,
  corpo: texto,
  data: dataOuHoje,
  ditado: texto,
  prof: ref,
  envios: listaObj(),
  links: listaObj(),
  itens: listaObj(),
};

export function normDoc(o: Obj, ctx: CtxNorm): Obj {
  const r = aplicar(o, documento, ctx);
  // The dictated text is kept only while it says something the body does not.
  return r.ditado === "" || r.ditado === r.corpo ? ajustar(r, o, { ditado: undefined }) : r;
}

const TEXTOS_IMAGEM = ["salvo", "quando", "data", "reg", "desc", "nome", "chave", "ex", "onde", "etq", "dente", "leg", "arq", "mime"];

const imagem: Esquema = {
  id: ref,
  ...Object.fromEntries(TEXTOS_IMAGEM.map((k) => [k, texto])),
  dims: (v) => (Array.isArray(v) ? mesmaLista(v.length > 3 ? v.slice(0, 3) : v, num) : undefined),
  n: numero,
  mb: numero,
  video: logico,
  seg: numero,
};

/** Image and exam entries; outside "rx" an entry without "salvo" gets the empty text. */
export const normImagem = (lista: string) => (o: Obj, ctx: CtxNorm): Obj => {
  const r = aplicar(o, imagem, ctx);
  return lista !== "rx" && r.salvo === undefined ? ajustar(r, o, { salvo: "" }) : r;
};

const material: Esquema = { id: ref, tipo: texto, nome: texto, lote: texto };

const evolucao: Esquema = {
  id: ref,
  data,
  texto,
  lote: texto,
  prox: texto,
  quem: texto,
  prof: ref,
  dentes: (v) => (Array.isArray(v) ? mesmaLista(v, (x) => (/^\d\d$/.test(String(x)) ? String(x) : undefined)) : undefined),
  mats: listaObj((o, ctx) => aplicar(o, material, ctx)),
};

export function normEvol(o: Obj, ctx: CtxNorm): Obj {
  return aplicar(o, evolucao, ctx);
}

const laboratorio: Esquema = {
  id: ref,
  trab: textoPadrao("Trabalho", 60),
  dentes: textoMax(80),
  lab: textoMax(80),
  cor: textoMax(40),
  labTel: textoMax(20),
  obs: textoMax(500),
  etapa: escolha(ETAPAS_LAB, "enviar"),
  env: data,
  prev: data,
  fim: data,
  criado: data,
  custo: naoNegativo,
  lhist: listaObj(undefined, 30),
  prof: ref,
  fin: ref,
};

export function normLab(o: Obj, ctx: CtxNorm): Obj {
  return aplicar(o, laboratorio, ctx);
}
