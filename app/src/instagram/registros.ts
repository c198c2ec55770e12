// The records a post leaves: the patient's "posts" item or the clinic's "hist", and the looks in "giro".

import { uid } from "../registros/ids";
import { regAgora } from "../registros/relogio";
import type { Formato, Tela } from "./modelos";

export const MAX_HIST = 60;
export const MAX_GIRO = 12;

export interface Publicacao {
  em: string;
  usuario: string;
  midias: string[];
  link: string;
}

export interface ItemPost {
  [campo: string]: unknown;
  id: string;
  em: string;
  fmt: Formato;
  telas: number;
  modelos: string[];
  estilo: string;
  imgs: string[];
  etapas: string[];
  aut: string;
  prof: string;
  titulo: string;
  legenda: string;
  /** The warnings confirmed. */
  conf: string[];
  /** "baixado" or "publicado". */
  sit: "baixado" | "publicado";
  pub?: Publicacao;
}

export interface Visual {
  estilo: string;
  cor: string;
  grade: string;
  titPos: string;
  fundo: string;
}

export interface DadosItem {
  fmt: Formato;
  telas: Tela[];
  estilo: string;
  aut: string;
  prof: string;
  legenda: string;
  conf: string[];
}

export function itemPost(d: DadosItem, sit: ItemPost["sit"], agora: number, pub?: Publicacao): ItemPost {
  const imagens = d.telas.flatMap((t) => (t.fundo ? [...t.imagens, t.fundo] : t.imagens));
  return {
    id: uid("ig", agora),
    em: regAgora(agora),
    fmt: d.fmt,
    telas: d.telas.length,
    modelos: d.telas.map((t) => t.modelo),
    estilo: d.estilo,
    imgs: imagens.filter((i) => i.origem !== "propria").map((i) => i.id),
    etapas: imagens.filter((i) => i.origem !== "propria").map((i) => i.etapa ?? ""),
    aut: d.aut,
    prof: d.prof,
    titulo: d.telas[0]?.titulo ?? "",
    legenda: d.legenda,
    conf: [...d.conf],
    sit,
    ...(pub ? { pub } : {}),
  };
}

/** The patient's "posts" with the item in, replacing one of the same id. */
export const comPost = (lista: readonly ItemPost[] | undefined, item: ItemPost): ItemPost[] => [...(lista ?? []).filter((p) => p.id !== item.id), item];

/** The clinic's "hist": posts made without a patient, the last 60. */
export const comHist = (hist: readonly ItemPost[] | undefined, item: ItemPost): ItemPost[] => comPost(hist, item).slice(-MAX_HIST);

/** "giro": the last 12 looks used, the newest last; using a look again moves it to the end. */
export function comGiro(giro: readonly (Visual & { em: string })[] | undefined, v: Visual, agora: number): (Visual & { em: string })[] {
  const igual = (g: Visual) => g.estilo === v.estilo && g.cor === v.cor && g.grade === v.grade && g.titPos === v.titPos && g.fundo === v.fundo;
  return [...(giro ?? []).filter((g) => !igual(g)), { ...v, em: regAgora(agora) }].slice(-MAX_GIRO);
}
