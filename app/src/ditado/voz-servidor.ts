// The program's dictation routes: the state of both speech-model sets, their downloads, the native
// engine, the corrections and the learned pairs.

import { ehObjeto, type Obj } from "../registros/json";
import { corpoJSON, lerJSON, POST_JSON, textoDoErro } from "../servidor/pedidos";
import type { Cliente } from "../servidor/estado";
import type { Resultado } from "./decodificar";

export interface EstadoConjunto {
  pronto: boolean;
  baixando: boolean;
  feito: number;
  total: number;
  erro: string;
}
export interface EstadoVoz extends EstadoConjunto {
  nativo: EstadoConjunto & { possivel: boolean; carregado: boolean; motivo?: string };
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const conjunto = (o: Obj): EstadoConjunto => ({
  pronto: o.pronto === true,
  baixando: o.baixando === true,
  feito: num(o.feito),
  total: num(o.total),
  erro: typeof o.erro === "string" ? o.erro : "",
});

export async function estadoVoz(c: Cliente): Promise<EstadoVoz> {
  const j = await lerJSON(c, "/voz/estado");
  const n = ehObjeto(j.nativo) ? j.nativo : {};
  return {
    ...conjunto(j),
    nativo: { ...conjunto(n), possivel: n.possivel === true, carregado: n.carregado === true, ...(typeof n.motivo === "string" ? { motivo: n.motivo } : {}) },
  };
}

/** The native engine can serve: "possivel" and "pronto". */
export const nativoServe = (e: EstadoVoz): boolean => e.nativo.possivel && e.nativo.pronto;

async function postar(c: Cliente, rota: string, corpo?: BodyInit, json = false): Promise<Response> {
  const r = await c.amb.fetch(rota, { ...(json ? POST_JSON : { method: "POST" }), ...(corpo !== undefined ? { body: corpo } : {}) });
  if (!r.ok) {
    const j = await corpoJSON(r.clone());
    throw new Error(typeof j.erro === "string" ? j.erro : await textoDoErro(r));
  }
  return r;
}

export const baixarJanela = (c: Cliente) => postar(c, "/voz/baixar");
export const baixarNativo = (c: Cliente) => postar(c, "/voz/nativo/baixar");

/** The utterance through the program's engine (loaded first when needed). */
export async function transcreverNativo(c: Cliente, amostras: Float32Array, carregado: boolean): Promise<Resultado> {
  if (!carregado) await postar(c, "/voz/nativo/carregar");
  const corpo = amostras.buffer.slice(amostras.byteOffset, amostras.byteOffset + amostras.byteLength) as ArrayBuffer;
  const j = await corpoJSON(await postar(c, "/voz/nativo/transcrever", corpo));
  return { texto: typeof j.texto === "string" ? j.texto : "", lp: num(j.lp), semFala: num(j.semFala) };
}

export async function correcoes(c: Cliente): Promise<Record<string, string>> {
  const j = await lerJSON(c, "/voz/correcoes");
  return Object.fromEntries(Object.entries(j).filter((e): e is [string, string] => typeof e[1] === "string"));
}

export interface Troca {
  de: string;
  para: string;
  n: number;
  mao: boolean;
  aprendida: boolean;
}
export interface Aprendidas {
  limiar: number;
  trocas: Troca[];
}
const aprendidasDe = (j: Obj): Aprendidas => ({
  limiar: num(j.limiar),
  trocas: (Array.isArray(j.trocas) ? j.trocas : []).filter(ehObjeto).map((t) => ({
    de: String(t.de ?? ""),
    para: String(t.para ?? ""),
    n: num(t.n),
    mao: t.mao === true,
    aprendida: t.aprendida === true,
  })),
});

export const aprendidas = async (c: Cliente): Promise<Aprendidas> => aprendidasDe(await lerJSON(c, "/voz/aprendidas"));

/** "troca" (an edit of a dictated word), "mao" (taught by hand), "tirar" or "esquecer". */
export async function aprender(c: Cliente, acao: "troca" | "mao" | "tirar" | "esquecer", de: string, para: string): Promise<Aprendidas> {
  const r = await postar(c, "/voz/aprendidas", JSON.stringify({ acao, de, para }), true);
  return aprendidasDe(await corpoJSON(r));
}

/** The native engine measured on the program's sample: seconds of work per second of sound. */
export async function medirNativo(c: Cliente): Promise<{ porSegundo: number }> {
  const j = await corpoJSON(await postar(c, "/voz/nativo/medir"));
  return { porSegundo: num(j.por_s) };
}

/** The program's speech sample, as 16 kHz float samples. */
export async function amostra(c: Cliente): Promise<Float32Array> {
  const r = await c.amb.fetch("/voz/amostra", { cache: "no-store" });
  if (!r.ok) throw new Error(await textoDoErro(r));
  return new Float32Array(await r.arrayBuffer());
}
