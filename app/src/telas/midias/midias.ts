// Clinical photos and videos of the chart ("midias"): the entry each file gets, the edits of its
// label, tooth and caption, and the capture preferences this browser keeps.

import { uid } from "../../registros/ids";
import type { Imagem } from "../../registros/tipos-paciente";

export const ETIQUETAS = ["Inicial", "Durante o tratamento", "Final", "Intraoral", "Extraoral", "Sorriso", "Outra"] as const;

export const PREF_SOM = "tavik-md-som";
export const PREF_MODO = "tavik-md-modo";
export const PREF_ETQ = "tavik-md-etq";
export const PREF_CAM = "tavik-md-cam";

export interface Preferencias {
  /** Videos record sound. */
  som: boolean;
  modo: "foto" | "video";
  etq: string;
  /** The camera's device id; empty for the browser's choice. */
  cam: string;
}

export interface Guarda {
  getItem(k: string): string | null;
  setItem(k: string, v: string): void;
}

export function lerPreferencias(g: Guarda | undefined): Preferencias {
  const ler = (k: string) => {
    try {
      return g?.getItem(k) ?? "";
    } catch {
      return "";
    }
  };
  const etq = ler(PREF_ETQ);
  return {
    som: ler(PREF_SOM) !== "0",
    modo: ler(PREF_MODO) === "video" ? "video" : "foto",
    etq: (ETIQUETAS as readonly string[]).includes(etq) ? etq : "Inicial",
    cam: ler(PREF_CAM),
  };
}

export function gravarPreferencia(g: Guarda | undefined, k: keyof Preferencias, v: string | boolean): void {
  const chave = { som: PREF_SOM, modo: PREF_MODO, etq: PREF_ETQ, cam: PREF_CAM }[k];
  try {
    g?.setItem(chave, typeof v === "boolean" ? (v ? "1" : "0") : v);
  } catch {
    // storage refused: the choice lasts this page only
  }
}

export const DENTE_FDI = /^(?:[1-4][1-8]|[5-8][1-5])$/;

export interface NovaMidia {
  ex: string;
  nome: string;
  mime: string;
  data: string;
  etq: string;
  dente?: string;
  /** A video's length in seconds. */
  seg?: number;
  onde: "arquivo" | "camera";
}

/** The chart entry of a file already in the exam store under "ex". */
export function entradaMidia(n: NovaMidia, agora: number): Imagem {
  const video = n.mime.startsWith("video/");
  const e: Imagem = { id: uid("md", agora), ex: n.ex, n: 0, arq: n.nome, nome: n.nome, mime: n.mime, data: n.data, etq: n.etq, onde: n.onde, salvo: new Date(agora).toISOString() };
  if (video) e.video = true;
  if (video && n.seg !== undefined && Number.isFinite(n.seg)) e.seg = Math.round(n.seg * 10) / 10;
  if (n.dente && DENTE_FDI.test(n.dente)) e.dente = n.dente;
  return e;
}

/** An edit of label, tooth or caption; a tooth that is not FDI is refused with the sentence. */
export function editar(e: Imagem, campo: "etq" | "dente" | "leg", valor: string): { midia: Imagem } | { erro: string } {
  const v = valor.trim();
  if (campo === "dente") {
    if (v && !DENTE_FDI.test(v)) return { erro: "Dente inválido: use a numeração FDI (ex.: 36)." };
    const { dente: _fora, ...resto } = e;
    return { midia: v ? { ...resto, dente: v } : resto };
  }
  if (campo === "leg") return { midia: { ...e, leg: v.slice(0, 300) } };
  return { midia: { ...e, etq: v } };
}

/** "0:03" for three seconds. */
export function duracao(seg: number): string {
  const s = Math.max(0, Math.round(seg));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** The file name of a capture: photos as JPEG, videos in the recorder's container. */
export function nomeDaCaptura(mime: string, agora: number): string {
  const d = new Date(agora);
  const p = (n: number) => String(n).padStart(2, "0");
  const carimbo = `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}-${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`;
  const ext = mime.startsWith("image/") ? "jpg" : mime.includes("mp4") ? "mp4" : "webm";
  return `${mime.startsWith("video/") ? "video" : "foto"}-${carimbo}.${ext}`;
}
