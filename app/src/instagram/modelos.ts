// Formats, colours, screen models and the first screen of a new post.

import type { Imagem } from "../registros/tipos-paciente";

export const FORMATOS = {
  "4x5": { w: 1080, h: 1350, nome: "Feed 4:5", tipo: "feed" },
  "1x1": { w: 1080, h: 1080, nome: "Feed 1:1", tipo: "feed" },
  "9x16": { w: 1080, h: 1920, nome: "Story 9:16", tipo: "story" },
} as const;
export type Formato = keyof typeof FORMATOS;

export const MAX_TELAS = 10;

export const CORES = {
  laranja: "#E8702A",
  cobalto: "#1F4FB8",
  esmeralda: "#148A62",
  framboesa: "#C2185B",
  ambar: "#E0A100",
  petroleo: "#0F5E6B",
  vinho: "#7A1F3D",
  grafite: "#3A3F47",
  branco: "#FFFFFF",
  creme: "#F4ECDC",
} as const;
export type Cor = keyof typeof CORES;

export const ETAPAS = { diag: "Diagnóstico", durante: "Durante", res: "Resultado" } as const;
export type Etapa = keyof typeof ETAPAS;

export interface Modelo {
  nome: string;
  /** Uses the patient's images: needs the image-use consent. */
  clinico: boolean;
  /** Images the screen must hold. */
  imagens: number;
  /** The screen must hold a text. */
  texto: boolean;
}

export const MODELOS = {
  caso: { nome: "Caso com radiografias", clinico: true, imagens: 2, texto: false },
  ad: { nome: "Diagnóstico e resultado", clinico: true, imagens: 2, texto: false },
  ficha: { nome: "Ficha do caso", clinico: true, imagens: 1, texto: true },
  rx: { nome: "Só radiografias", clinico: true, imagens: 1, texto: false },
  doc: { nome: "Planejamento e documentação", clinico: true, imagens: 1, texto: true },
  edu: { nome: "Educativo", clinico: false, imagens: 0, texto: true },
  orient: { nome: "Orientações depois do procedimento", clinico: false, imagens: 0, texto: true },
  pr: { nome: "Pergunta e resposta", clinico: false, imagens: 0, texto: true },
  prof: { nome: "Apresentação do profissional", clinico: false, imagens: 1, texto: true },
  time: { nome: "Nossa equipe", clinico: false, imagens: 1, texto: true },
  aviso: { nome: "Aviso de funcionamento", clinico: false, imagens: 0, texto: true },
  data: { nome: "Data de saúde", clinico: false, imagens: 0, texto: true },
  lembrete: { nome: "Lembrete de prevenção", clinico: false, imagens: 0, texto: true },
} as const satisfies Record<string, Modelo>;
export type IdModelo = keyof typeof MODELOS;

/** The models offered: without the consent only those without patient images. */
export const modelosPermitidos = (consentimento: boolean): IdModelo[] =>
  (Object.keys(MODELOS) as IdModelo[]).filter((m) => consentimento || !MODELOS[m].clinico);

/** One image on a screen: the patient's radiograph ("rx") or photo ("foto"), or a photo brought for the screen ("propria"). */
export interface ImagemTela {
  id: string;
  origem: "rx" | "foto" | "propria";
  etapa?: Etapa;
  /** The rectangle kept, in the image's pixels; absent when uncropped. */
  corte?: { x: number; y: number; w: number; h: number };
  /** What the burned-in text check found: "texto", "limpa" or nothing yet. */
  texto?: "texto" | "limpa";
  /** A photo that may show the face (extraoral, smile, or marked by the user). */
  rosto?: boolean;
}

export interface Tela {
  modelo: IdModelo;
  imagens: ImagemTela[];
  /** Background photo behind the radiographs. */
  fundo?: ImagemTela;
  titulo?: string;
  texto?: string;
}

const quando = (i: Imagem) => `${String(i.data ?? "")} ${String(i["quando"] ?? "")} ${String(i["salvo"] ?? "")}`;
const porData = (l: Imagem[]) => [...l].sort((a, b) => (quando(a) < quando(b) ? -1 : quando(a) > quando(b) ? 1 : 0));

// Labels of the chart's photos that show the face or the stage of the case.
const ROSTO = new Set(["Extraoral", "Sorriso"]);
const ETAPA_DA_ETIQUETA: Record<string, Etapa> = { Inicial: "diag", "Durante o tratamento": "durante", Final: "res" };

export function imagemDaFoto(f: Imagem, etapa?: Etapa): ImagemTela {
  const etq = String(f["etq"] ?? "");
  const e = etapa ?? ETAPA_DA_ETIQUETA[etq];
  return { id: String(f.id ?? ""), origem: "foto", ...(e ? { etapa: e } : {}), ...(ROSTO.has(etq) ? { rosto: true } : {}) };
}

/** The tooth with the most radiographs (the latest one wins a tie). */
export function dentePrincipal(rx: Imagem[]): string | undefined {
  const conta = new Map<string, number>();
  for (const r of porData(rx)) if (r.dente) conta.set(r.dente, (conta.get(r.dente) ?? 0) + 1);
  let melhor: string | undefined;
  let max = 0;
  for (const [d, n] of conta) if (n >= max) [melhor, max] = [d, n];
  return melhor;
}

/**
 * The first screen: the first and last radiographs of the main tooth with the latest photo behind,
 * else the first and last photos, else the one photo, else an educational screen.
 */
export function primeiraTela(rx: Imagem[], fotos: Imagem[], dente = dentePrincipal(rx)): Tela {
  const soFotos = porData(fotos.filter((f) => !f.video));
  const doDente = porData(rx.filter((r) => dente && r.dente === dente));
  if (doDente.length >= 2) {
    const fundo = soFotos.at(-1);
    return {
      modelo: "caso",
      imagens: [
        { id: String(doDente[0]!.id), origem: "rx", etapa: "diag" },
        { id: String(doDente.at(-1)!.id), origem: "rx", etapa: "res" },
      ],
      ...(fundo ? { fundo: imagemDaFoto(fundo) } : {}),
      titulo: dente ? `Dente ${dente}` : "",
    };
  }
  if (soFotos.length >= 2) return { modelo: "ad", imagens: [imagemDaFoto(soFotos[0]!, "diag"), imagemDaFoto(soFotos.at(-1)!, "res")] };
  if (soFotos.length === 1) return { modelo: "ficha", imagens: [imagemDaFoto(soFotos[0]!)] };
  return { modelo: "edu", imagens: [] };
}
