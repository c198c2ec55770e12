// The phone's local store: IndexedDB "tavik-celular", one store "k". The entries that hold the
// account or the clinic's data are sealed with the device key, which lives in memory only after
// an unlock; "meta" stays plain, so the lock and wipe rules can be read before one.
import { deBase64, paraBase64 } from "../registros/base64";
import { celularEntrada } from "../servidor/rotulos";
import { aleatorio } from "./pin";

export const BANCO = "tavik-celular";
export const LOJA = "k";
export const SELADAS = ["ap", "cofre", "dados", "par"] as const;
export type EntradaSelada = (typeof SELADAS)[number];

export interface Selado {
  k: 2;
  iv: string;
  ct: string;
}

/** The plain entry "meta". */
export interface Meta {
  /** Last successful sync, ms. */
  ult?: number;
  /** Last PIN confirmation by the service, ms. */
  conf?: number;
  apagado?: { em: number; dias: number; pend: number };
  /** Changes not yet sent. */
  pend?: number;
}

/** The device key in memory, as a non-extractable AES-256-GCM key. */
export function chaveDoAparelho(bruta: Uint8Array<ArrayBuffer>): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", bruta, "AES-GCM", false, ["encrypt", "decrypt"]);
}

// the entry's name is bound into the seal: one sealed entry cannot stand in for another
const extra = (nome: string) => new TextEncoder().encode(celularEntrada + nome);

export async function selar(chave: CryptoKey, nome: EntradaSelada, valor: unknown): Promise<Selado> {
  const iv = aleatorio(12);
  const ct = await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: extra(nome) }, chave, new TextEncoder().encode(JSON.stringify(valor)));
  return { k: 2, iv: paraBase64(iv), ct: paraBase64(new Uint8Array(ct)) };
}

/** The entry's value; throws when it is not a sealed entry or does not open with this key. */
export async function abrirSelado<T>(chave: CryptoKey, nome: EntradaSelada, s: unknown): Promise<T> {
  const x = s as Partial<Selado> | null;
  if (!x || x.k !== 2 || typeof x.iv !== "string" || typeof x.ct !== "string") throw new Error(`a entrada ${nome} não está selada`);
  const claro = await crypto.subtle.decrypt({ name: "AES-GCM", iv: deBase64(x.iv), additionalData: extra(nome) }, chave, deBase64(x.ct));
  return JSON.parse(new TextDecoder().decode(claro)) as T;
}

/** The raw entries, as IndexedDB holds them. */
export interface Loja {
  ler(chave: string): Promise<unknown>;
  gravar(chave: string, valor: unknown): Promise<void>;
  apagar(chaves: string[]): Promise<void>;
  chaves(): Promise<string[]>;
}

function pedido<T>(p: IDBRequest<T>): Promise<T> {
  return new Promise((ok, falha) => {
    p.onsuccess = () => ok(p.result);
    p.onerror = () => falha(p.error ?? new Error("IndexedDB recusou"));
  });
}

export async function abrirLoja(idb: IDBFactory = indexedDB): Promise<Loja> {
  const abrir = idb.open(BANCO, 1);
  abrir.onupgradeneeded = () => {
    if (!abrir.result.objectStoreNames.contains(LOJA)) abrir.result.createObjectStore(LOJA);
  };
  const db = await pedido(abrir);
  const loja = (modo: IDBTransactionMode) => db.transaction(LOJA, modo).objectStore(LOJA);
  const fim = (t: IDBTransaction) =>
    new Promise<void>((ok, falha) => {
      t.oncomplete = () => ok();
      t.onerror = t.onabort = () => falha(t.error ?? new Error("IndexedDB recusou"));
    });
  return {
    ler: (k) => pedido(loja("readonly").get(k)),
    async gravar(k, v) {
      const l = loja("readwrite");
      l.put(v, k);
      await fim(l.transaction);
    },
    async apagar(ks) {
      const l = loja("readwrite");
      for (const k of ks) l.delete(k);
      await fim(l.transaction);
    },
    chaves: async () => (await pedido(loja("readonly").getAllKeys())).map(String),
  };
}

/** The sealed entries read and written with the device key. */
export class Cofre {
  constructor(
    readonly loja: Loja,
    private readonly chave: CryptoKey,
  ) {}
  async ler<T>(nome: EntradaSelada): Promise<T | undefined> {
    const s = await this.loja.ler(nome);
    return s === undefined ? undefined : abrirSelado<T>(this.chave, nome, s);
  }
  async gravar(nome: EntradaSelada, valor: unknown): Promise<void> {
    await this.loja.gravar(nome, await selar(this.chave, nome, valor));
  }
}

export async function lerMeta(l: Loja): Promise<Meta> {
  const m = await l.ler("meta");
  return m && typeof m === "object" ? (m as Meta) : {};
}

/** Drops the clinic's data, its sync state and file blocks; the device, account, PIN and key stay. */
export async function apagarDados(l: Loja): Promise<void> {
  const ks = await l.chaves();
  await l.apagar(ks.filter((k) => k === "dados" || k.startsWith("b:")));
}

/** Everything: the phone is as new (signed out, no PIN, no data). */
export async function apagarTudo(l: Loja): Promise<void> {
  await l.apagar(await l.chaves());
}
