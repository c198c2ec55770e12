// The tooth chart as a model: FDI numbers, which drawn side is which surface, and the findings
// per tooth and surface kept in "teeth" (a finding's surfaces under "faces", whole-tooth
// findings under "achados").

import type { Dente } from "../../registros/tipos-paciente";

export const PERMANENTES = {
  cima: [18, 17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27, 28],
  baixo: [48, 47, 46, 45, 44, 43, 42, 41, 31, 32, 33, 34, 35, 36, 37, 38],
} as const;

export const DECIDUOS = {
  cima: [55, 54, 53, 52, 51, 61, 62, 63, 64, 65],
  baixo: [85, 84, 83, 82, 81, 71, 72, 73, 74, 75],
} as const;

export type Face = "M" | "O" | "D" | "V" | "L";
export const FACES: readonly Face[] = ["M", "O", "D", "V", "L"];
export type Lado = "cima" | "baixo" | "esq" | "dir" | "centro";

export const NOME_FACE: Record<Face, string> = { M: "Mesial", O: "Oclusal/incisal", D: "Distal", V: "Vestibular", L: "Lingual/palatina" };

/** Surface findings, with the colour that marks them. */
export const ACHADOS_FACE = [
  ["Cárie", "#dc2626"],
  ["Restauração", "#2563eb"],
  ["Restauração a trocar", "#ea580c"],
  ["Fratura", "#7c3aed"],
  ["Selante", "#059669"],
  ["Lesão não cariosa", "#ca8a04"],
] as const;

/** Findings of the whole tooth. */
export const ACHADOS_DENTE = ["Coroa", "Implante", "Prótese fixa", "Raiz residual", "Extração indicada", "Incluso"] as const;

export const STATUS_ROTULO_DENTE: Record<string, string> = {
  "": "Sem tratamento de canal",
  indicado: "Canal indicado",
  andamento: "Canal em andamento",
  concluido: "Canal concluído",
  retratamento: "Retratamento indicado",
  proservacao: "Em proservação",
  ausente: "Dente ausente",
};

const quadrante = (dente: number): number => Math.floor(dente / 10);
const superior = (dente: number): boolean => [1, 2, 5, 6].includes(quadrante(dente));
/** Quadrants drawn on the viewer's left (the patient's right): their midline is on the right. */
const ladoDireitoDoPaciente = (dente: number): boolean => [1, 4, 5, 8].includes(quadrante(dente));

/**
 * The surface a drawn side stands for: the outer side is vestibular (top of an upper tooth,
 * bottom of a lower one), the side towards the midline is mesial.
 */
export function faceDoLado(dente: number, lado: Lado): Face {
  if (lado === "centro") return "O";
  if (lado === "cima") return superior(dente) ? "V" : "L";
  if (lado === "baixo") return superior(dente) ? "L" : "V";
  const paraOMeio = ladoDireitoDoPaciente(dente) ? "dir" : "esq";
  return lado === paraOMeio ? "M" : "D";
}

/** The findings on each surface of a tooth, in the order of the findings' list. */
export function achadosPorFace(d: Dente | undefined): Record<Face, string[]> {
  const r: Record<Face, string[]> = { M: [], O: [], D: [], V: [], L: [] };
  for (const [achado, faces] of Object.entries(d?.faces ?? {})) for (const f of faces) if (f in r) r[f as Face].push(achado);
  return r;
}

const vazio = (d: Dente): boolean => Object.keys(d).length === 0;

/** The chart with a finding switched on or off on one surface of a tooth; emptied parts go. */
export function alternarFace(teeth: Record<string, Dente> | undefined, dente: string, achado: string, face: Face): Record<string, Dente> {
  const r = { ...(teeth ?? {}) };
  const d: Dente = { ...(r[dente] ?? {}) };
  const faces = { ...(d.faces ?? {}) };
  const lista = faces[achado] ?? [];
  const nova = lista.includes(face) ? lista.filter((f) => f !== face) : FACES.filter((f) => f === face || lista.includes(f));
  if (nova.length) faces[achado] = nova;
  else delete faces[achado];
  if (Object.keys(faces).length) d.faces = faces;
  else delete d.faces;
  if (vazio(d)) delete r[dente];
  else r[dente] = d;
  return r;
}

/** The chart with one field of a tooth set; an empty value removes the field. */
export function comCampoDoDente(teeth: Record<string, Dente> | undefined, dente: string, campo: string, valor: unknown): Record<string, Dente> {
  const r = { ...(teeth ?? {}) };
  const d: Dente = { ...(r[dente] ?? {}) };
  const apagar = valor === "" || valor === undefined || (Array.isArray(valor) && valor.length === 0);
  if (apagar) delete d[campo];
  else d[campo] = valor;
  if (vazio(d)) delete r[dente];
  else r[dente] = d;
  return r;
}

/** Whole-tooth findings switched on or off. */
export function alternarAchado(teeth: Record<string, Dente> | undefined, dente: string, achado: string): Record<string, Dente> {
  const atual = (teeth?.[dente]?.achados as unknown[] | undefined)?.filter((x): x is string => typeof x === "string") ?? [];
  const nova = atual.includes(achado) ? atual.filter((a) => a !== achado) : [...atual, achado];
  return comCampoDoDente(teeth, dente, "achados", nova);
}

/** Control teeth typed as "11, 21 e 22": the valid distinct numbers. */
export function dentesDeControle(texto: string): string[] {
  return [...new Set(texto.match(/\d+/g)?.filter((d) => /^[1-4][1-8]$/.test(d)) ?? [])];
}

/** Whether a tooth has anything marked, for the chart's summary. */
export function temRegistro(d: Dente | undefined): boolean {
  return !!d && (!!d.status || !!Object.keys(d.faces ?? {}).length || !!(d.achados as unknown[] | undefined)?.length || !!d.sessoes?.length);
}

const NOMES_PERMANENTES = ["incisivo central", "incisivo lateral", "canino", "primeiro pré-molar", "segundo pré-molar", "primeiro molar", "segundo molar", "terceiro molar"];
const NOMES_DECIDUOS = ["incisivo central decíduo", "incisivo lateral decíduo", "canino decíduo", "primeiro molar decíduo", "segundo molar decíduo"];
const LADOS = ["superior direito", "superior esquerdo", "inferior esquerdo", "inferior direito"];

/** "primeiro molar superior direito" for 16. */
export function nomeDoDente(dente: number): string {
  const q = quadrante(dente);
  const pos = dente % 10;
  const nome = q >= 5 ? NOMES_DECIDUOS[pos - 1] : NOMES_PERMANENTES[pos - 1];
  return nome ? `${nome} ${LADOS[(q - 1) % 4]}` : `dente ${dente}`;
}
