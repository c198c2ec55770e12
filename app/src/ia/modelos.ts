// The AI model files: which files make each model, and the copy kept in IndexedDB so that
// they are fetched once.
import { BANCO_IA, pedidoIDB } from "../armazenamento";

export interface PlanoModelo {
  chave: string;
  partes: string[];
  grafos?: { cpu: string; gpu: string };
  /** Expected size in bytes, for the progress bar. */
  bytes?: number;
}

export const MODELO_TC_FALTA =
  "O modelo de análise não está instalado neste computador. Ele vem junto com o instalador do Tavik: instale de novo com o Tavik-Instalador.exe mais recente (os dados são mantidos).";

const cinco = (prefixo: string) => [1, 2, 3, 4, 5].map((n) => `ia/${prefixo}${n}.wasm`);

export const TC_PADRAO: PlanoModelo = {
  chave: "teeth-c16-v3",
  partes: cinco("modelo-pesos-"),
  grafos: { cpu: "ia/modelo-cpu.onnx", gpu: "ia/modelo-gpu.onnx" },
  bytes: 62 * 1024 * 1024,
};
export const TC_LEGADO: PlanoModelo = { chave: "teeth-c16-legado", partes: cinco("modelo-") };

export const MODELOS_RX = {
  pano: { chave: "pano-v5-venda", partes: ["ia/pano-venda-1.wasm", "ia/pano-venda-2.wasm"] },
  peri: { chave: "peri-v1-venda", partes: ["ia/peri-venda-1.wasm", "ia/peri-venda-2.wasm"] },
} as const satisfies Record<string, PlanoModelo>;

type Buscar = (url: string, init?: RequestInit) => Promise<Response>;

const textos = (v: unknown): string[] | null =>
  Array.isArray(v) && v.length > 0 && v.every((x) => typeof x === "string" && /^ia\/[\w.-]+$/.test(x)) ? (v as string[]) : null;

/** "ia/modelo.json" when it names a model, else the standard files, else the older ones. */
export async function planoTomografia(buscar: Buscar): Promise<PlanoModelo> {
  try {
    const r = await buscar("ia/modelo.json", { cache: "no-store" });
    if (r.ok) {
      const j = (await r.json()) as Record<string, unknown>;
      const partes = textos(j.partes);
      const g = j.grafos as Record<string, unknown> | undefined;
      const grafos = textos([g?.cpu, g?.gpu]);
      if (typeof j.chave === "string" && /^[\w.-]{1,80}$/.test(j.chave) && partes)
        return {
          chave: j.chave,
          partes,
          ...(grafos ? { grafos: { cpu: grafos[0]!, gpu: grafos[1]! } } : {}),
          ...(typeof j.bytes === "number" && j.bytes > 0 ? { bytes: j.bytes } : {}),
        };
    }
  } catch {
    // an unreadable description counts as none
  }
  const primeira = await buscar(TC_PADRAO.partes[0]!, { method: "HEAD" }).catch(() => null);
  return primeira?.ok ? TC_PADRAO : TC_LEGADO;
}

export interface CacheModelos {
  ler(chave: string): Promise<ArrayBuffer | undefined>;
  gravar(chave: string, dados: ArrayBuffer): Promise<void>;
  chaves(): Promise<string[]>;
  apagar(chave: string): Promise<void>;
}

export class ModeloAusente extends Error {}

/** Keys of one model family share their first word ("teeth", "pano", "peri"). */
const familia = (chave: string): string => chave.split("-")[0]!;

/** The model's bytes: from the cache, else its parts joined (and cached, dropping older versions). */
export async function obterModelo(plano: PlanoModelo, buscar: Buscar, cache: CacheModelos): Promise<ArrayBuffer> {
  const guardado = await cache.ler(plano.chave).catch(() => undefined);
  if (guardado) return guardado;
  const partes: Uint8Array[] = [];
  for (const url of plano.partes) {
    const r = await buscar(url);
    if (!r.ok) throw new ModeloAusente(url);
    partes.push(new Uint8Array(await r.arrayBuffer()));
  }
  const junto = new Uint8Array(partes.reduce((t, p) => t + p.length, 0));
  let pos = 0;
  for (const p of partes) {
    junto.set(p, pos);
    pos += p.length;
  }
  try {
    for (const k of await cache.chaves()) if (k !== plano.chave && familia(k) === familia(plano.chave)) await cache.apagar(k);
    await cache.gravar(plano.chave, junto.buffer);
  } catch {
    // without room in the browser the model still runs; it is fetched again next time
  }
  return junto.buffer;
}

/** The "modelo" store of the page's AI database. */
export function cacheIndexedDB(idb: IDBFactory): CacheModelos {
  const abrir = () => {
    const r = idb.open(BANCO_IA.nome, BANCO_IA.versao);
    r.onupgradeneeded = () => {
      for (const loja of BANCO_IA.lojas) if (!r.result.objectStoreNames.contains(loja)) r.result.createObjectStore(loja);
    };
    return pedidoIDB(r);
  };
  const loja = async (modo: IDBTransactionMode) => {
    const db = await abrir();
    const tx = db.transaction("modelo", modo);
    // one connection per call, closed with it, so that a newer page can upgrade the database
    tx.oncomplete = tx.onabort = tx.onerror = () => db.close();
    return tx.objectStore("modelo");
  };
  return {
    ler: async (k) => (await pedidoIDB((await loja("readonly")).get(k))) as ArrayBuffer | undefined,
    gravar: async (k, d) => void (await pedidoIDB((await loja("readwrite")).put(d, k))),
    chaves: async () => (await pedidoIDB((await loja("readonly")).getAllKeys())).map(String),
    apagar: async (k) => void (await pedidoIDB((await loja("readwrite")).delete(k))),
  };
}
