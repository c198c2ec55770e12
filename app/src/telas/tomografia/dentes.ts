// Tooth location on a CT volume: the volume cut into the model's fixed blocks, each block run by
// the program's native runner ("/ia/nativa/") or, when that is missing or fails, by the browser's
// ONNX runtime, and the outputs put back in place as two volumes: "p" (the model's score) and
// "l" (1 where it marks a tooth).

import { cacheIndexedDB, ModeloAusente, obterModelo, type PlanoModelo } from "../../ia/modelos";
import type { Volume } from "./volume";

/** The model's block: 64 slices of 160 × 160. */
export const BLOCO = { z: 64, y: 160, x: 160 } as const;
export const VALORES_BLOCO = BLOCO.z * BLOCO.y * BLOCO.x;

type Buscar = (url: string, init?: RequestInit) => Promise<Response>;

export interface Saida {
  p: Float32Array;
  l: Uint8Array;
}

/** Runs blocks of VALORES_BLOCO floats, z slowest then y then x. */
export interface Executor {
  rodar(x: Float32Array): Promise<Saida>;
  fechar(): Promise<void>;
}

export interface Dentes {
  p: Float32Array;
  l: Uint8Array;
  /** Who ran the last block: the program or the browser. */
  motor: "nativo" | "navegador";
}

/** The corner of each block: blocks side by side from the origin; the last one of an axis runs past
 * the volume and is padded, so that every voxel is run exactly once. */
export function blocos(vol: Pick<Volume, "x" | "y" | "z">): { z: number; y: number; x: number }[] {
  const r: { z: number; y: number; x: number }[] = [];
  for (let z = 0; z < vol.z; z += BLOCO.z)
    for (let y = 0; y < vol.y; y += BLOCO.y) for (let x = 0; x < vol.x; x += BLOCO.x) r.push({ z, y, x });
  return r;
}

/** The block at the corner; voxels past the volume are 0. */
export function recortar(vol: Volume, c: { z: number; y: number; x: number }): Float32Array {
  const b = new Float32Array(VALORES_BLOCO);
  const nx = Math.min(BLOCO.x, vol.x - c.x);
  for (let k = 0; k < BLOCO.z && c.z + k < vol.z; k++)
    for (let j = 0; j < BLOCO.y && c.y + j < vol.y; j++) {
      const de = ((c.z + k) * vol.y + c.y + j) * vol.x + c.x;
      b.set(vol.v.subarray(de, de + nx), (k * BLOCO.y + j) * BLOCO.x);
    }
  return b;
}

/** A block's outputs written back at its corner; the padding is dropped. */
export function costurar(vol: Pick<Volume, "x" | "y" | "z">, destino: Saida, c: { z: number; y: number; x: number }, s: Saida): void {
  const nx = Math.min(BLOCO.x, vol.x - c.x);
  for (let k = 0; k < BLOCO.z && c.z + k < vol.z; k++)
    for (let j = 0; j < BLOCO.y && c.y + j < vol.y; j++) {
      const de = (k * BLOCO.y + j) * BLOCO.x;
      const para = ((c.z + k) * vol.y + c.y + j) * vol.x + c.x;
      destino.p.set(s.p.subarray(de, de + nx), para);
      destino.l.set(s.l.subarray(de, de + nx), para);
    }
}

/** Every block through the native runner while it answers, then through the browser's runtime. */
export async function localizarDentes(
  vol: Volume,
  nativo: Executor | undefined,
  navegador: () => Promise<Executor>,
  progresso: (feitos: number, total: number) => void = () => {},
): Promise<Dentes> {
  const n = vol.x * vol.y * vol.z;
  const r: Saida = { p: new Float32Array(n), l: new Uint8Array(n) };
  const cantos = blocos(vol);
  let atual = nativo;
  let motor: Dentes["motor"] = "nativo";
  try {
    for (const [i, c] of cantos.entries()) {
      const x = recortar(vol, c);
      let s: Saida | undefined;
      if (atual && motor === "nativo") {
        try {
          s = await atual.rodar(x);
        } catch {
          await atual.fechar().catch(() => undefined);
          atual = undefined;
        }
      }
      if (!s) {
        if (!atual) {
          motor = "navegador";
          atual = await navegador();
        }
        s = await atual.rodar(x);
      }
      costurar(vol, r, c, s);
      progresso(i + 1, cantos.length);
    }
  } finally {
    await atual?.fechar().catch(() => undefined);
  }
  return { ...r, motor };
}

/** A block's answer: "p" as floats, then "l" as one byte per value. */
function saidaDe(buf: ArrayBuffer): Saida {
  if (buf.byteLength !== VALORES_BLOCO * 5) throw new Error(`resposta de ${buf.byteLength} bytes`);
  return { p: new Float32Array(buf, 0, VALORES_BLOCO), l: new Uint8Array(buf, VALORES_BLOCO * 4, VALORES_BLOCO) };
}

/** The program's runner, opened on the plan's files; undefined when it cannot run here. */
export async function executorNativo(buscar: Buscar, plano: PlanoModelo): Promise<Executor | undefined> {
  const abrir = async () => {
    const r = await buscar("/ia/nativa/abrir", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ grafo: plano.grafos?.cpu ?? "", pesos: plano.partes }),
    });
    return r.ok;
  };
  try {
    const e = await buscar("/ia/nativa/estado", { cache: "no-store" });
    if (!e.ok || !((await e.json()) as { ok?: boolean }).ok || !(await abrir())) return undefined;
  } catch {
    return undefined;
  }
  const bloco = (x: Float32Array) => buscar("/ia/nativa/bloco", { method: "POST", body: x as BodyInit });
  return {
    rodar: async (x) => {
      let r = await bloco(x);
      // the session was closed meanwhile (idle close, another model): open it again, once
      if (r.status === 409 && (await abrir())) r = await bloco(x);
      if (!r.ok) throw new Error((await r.text()).trim() || `erro ${r.status}`);
      return saidaDe(await r.arrayBuffer());
    },
    fechar: async () => void (await buscar("/ia/nativa/fechar", { method: "POST" })),
  };
}

/** What the page uses of the browser's ONNX runtime. */
export interface Ort {
  env: { wasm: { numThreads?: number; proxy?: boolean } };
  Tensor: new (tipo: "float32", dados: Float32Array, forma: number[]) => unknown;
  InferenceSession: {
    create(
      modelo: Uint8Array,
      opcoes: { executionProviders: string[]; externalData?: { path: string; data: Uint8Array }[] },
    ): Promise<{ run(e: Record<string, unknown>): Promise<Record<string, { data: unknown }>>; release(): Promise<void> }>;
  };
}

export interface Ambiente {
  gpu: boolean;
  /** The page can start workers: the WebAssembly runtime then runs in one, off the page's thread. */
  trabalhador: boolean;
  isolado: boolean;
  nucleos: number;
}

/** The browser's runtime on the plan's model: WebGPU when the browser has it, else WebAssembly
 * (with threads when the page is cross-origin isolated) run off the page's thread. */
export async function executorNavegador(ort: Ort, plano: PlanoModelo, buscar: Buscar, pesos: () => Promise<ArrayBuffer>, amb: Ambiente): Promise<Executor> {
  ort.env.wasm.numThreads = amb.isolado ? Math.max(1, Math.min(4, amb.nucleos)) : 1;
  // the proxy worker serves the WebAssembly runtime only
  ort.env.wasm.proxy = amb.trabalhador && !amb.gpu;
  const bytes = new Uint8Array(await pesos());
  let modelo = bytes;
  let externos: { path: string; data: Uint8Array }[] | undefined;
  if (plano.grafos) {
    const url = amb.gpu ? plano.grafos.gpu : plano.grafos.cpu;
    const r = await buscar(url);
    if (!r.ok) throw new ModeloAusente(url);
    modelo = new Uint8Array(await r.arrayBuffer());
    // the graph names its weights "pesos.bin", as the native runner gives them
    externos = [{ path: "pesos.bin", data: bytes }];
  }
  const sessao = await ort.InferenceSession.create(modelo, {
    executionProviders: amb.gpu ? ["webgpu", "wasm"] : ["wasm"],
    ...(externos ? { externalData: externos } : {}),
  });
  return {
    rodar: async (x) => {
      const s = await sessao.run({ x: new ort.Tensor("float32", x, [1, 1, BLOCO.z, BLOCO.y, BLOCO.x]) });
      const p = s["p"]?.data;
      const l = s["l"]?.data;
      if (!(p instanceof Float32Array) || p.length !== VALORES_BLOCO || !l || (l as ArrayLike<unknown>).length !== VALORES_BLOCO)
        throw new Error("o modelo não deu as saídas esperadas");
      // a boolean tensor comes as bytes or as booleans, by runtime version
      const lb = l instanceof Uint8Array ? l : Uint8Array.from(l as ArrayLike<boolean>, (v) => (v ? 1 : 0));
      return { p, l: lb };
    },
    fechar: () => sessao.release(),
  };
}

/** The model's bytes for the browser: cached in IndexedDB when the browser has it. */
export function pesosDoPlano(plano: PlanoModelo, buscar: Buscar, idb: IDBFactory | undefined): () => Promise<ArrayBuffer> {
  const semCache = { ler: async () => undefined, gravar: async () => {}, chaves: async () => [], apagar: async () => {} };
  return () => obterModelo(plano, buscar, idb ? cacheIndexedDB(idb) : semCache);
}

/** The five model files picked by the user, posted in name order as pieces 1 to 5. */
export async function instalarCinco(buscar: Buscar, arquivos: { name: string; arrayBuffer(): Promise<ArrayBuffer> }[]): Promise<void> {
  if (arquivos.length !== 5) throw new Error(`Escolha os cinco arquivos do modelo juntos (foram ${arquivos.length}).`);
  const ordem = [...arquivos].sort((a, b) => a.name.localeCompare(b.name, "pt-BR", { numeric: true }));
  for (const [i, f] of ordem.entries()) {
    const r = await buscar(`/instalar-modelo?n=${i + 1}`, { method: "POST", body: await f.arrayBuffer() });
    if (!r.ok) throw new Error(`O arquivo ${f.name} não foi instalado: ${(await r.text()).trim() || `erro ${r.status}`}`);
  }
}
