// A radiograph's file in the exam store ("/tomografias/arquivo" under the entry's "ex") and its
// entry in the chart's "rx" list. The bytes are stored exactly as they came, so the file the
// imaging program gave is the file the chart keeps.

import { uid } from "../../registros/ids";
import type { Imagem, Paciente } from "../../registros/tipos-paciente";

export type Buscar = (rota: string, init?: RequestInit) => Promise<Response>;

const rotaArquivo = (ex: string, nome?: string): string => {
  const q = new URLSearchParams({ ex, n: "0" });
  if (nome !== undefined) q.set("nome", nome);
  return `/tomografias/arquivo?${q}`;
};

async function recusa(r: Response): Promise<Error> {
  const t = (await r.text().catch(() => "")).trim();
  return new Error(t || `erro ${r.status}`);
}

/** A file name the store keeps: letters, digits, dots, hyphens and underscores. */
export function nomeGuardado(nome: string, padrao: string): string {
  const limpo = nome.normalize("NFD").replace(/[\u0300-\u036f]/g, "").replace(/[^A-Za-z0-9._-]+/g, "_").replace(/^[._]+/, "");
  return (limpo || padrao).slice(-80);
}

export async function guardarArquivo(buscar: Buscar, ex: string, nome: string, bytes: ArrayBuffer | Uint8Array): Promise<void> {
  const r = await buscar(rotaArquivo(ex, nome), { method: "POST", body: bytes as BodyInit });
  if (!r.ok) throw await recusa(r);
}

export async function lerArquivo(buscar: Buscar, ex: string): Promise<ArrayBuffer> {
  const r = await buscar(rotaArquivo(ex), { cache: "no-store" });
  if (!r.ok) throw await recusa(r);
  return r.arrayBuffer();
}

export interface NovaRx {
  nome: string;
  data: string;
  desc: string;
  dente?: string;
  /** The source's image key: what makes an image taken once never taken again. */
  chave?: string;
  /** Where it came from: "arquivo", "camera", "sensor" or the imaging program. */
  onde: string;
}

/** Stores the bytes under a new exam id and answers the chart entry that points at them. */
export async function guardarRx(buscar: Buscar, agora: number, n: NovaRx, bytes: ArrayBuffer | Uint8Array): Promise<Imagem> {
  const ex = uid("rx", agora);
  const nome = nomeGuardado(n.nome, "radiografia");
  await guardarArquivo(buscar, ex, nome, bytes);
  const e: Imagem = { id: uid("x", agora), ex, n: 0, nome, data: n.data, desc: n.desc, onde: n.onde, salvo: new Date(agora).toISOString() };
  if (n.dente) e.dente = n.dente;
  if (n.chave) e.chave = n.chave;
  return e;
}

/** Image keys already in some chart, or set aside there ("rxFora"): none of them is taken again. */
export function chavesTomadas(pacientes: Iterable<Paciente>): Set<string> {
  const s = new Set<string>();
  for (const p of pacientes) {
    for (const r of p.rx ?? []) if (typeof r.chave === "string" && r.chave) s.add(r.chave);
    for (const k of p.rxFora ?? []) if (typeof k === "string" && k) s.add(k);
  }
  return s;
}

const copiando = new Set<string>();

/**
 * Takes an image key for its copy into a chart: false when a chart already holds it or another
 * copy of it is under way (the programs' poll and a sensor session may meet the same image).
 */
export function reservarChave(chave: string, pacientes: Iterable<Paciente>): boolean {
  if (copiando.has(chave) || chavesTomadas(pacientes).has(chave)) return false;
  copiando.add(chave);
  return true;
}

export function liberarChave(chave: string): void {
  copiando.delete(chave);
}
