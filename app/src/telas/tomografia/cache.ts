// The files of each opened CT study kept in this browser (IndexedDB "tavik-ia", store
// "tomografias", keyed by the study's exam id), so that opening it again reads no file from the
// program; a study deleted from the chart leaves the cache too.

import { BANCO_IA, pedidoIDB } from "../../armazenamento";

async function loja(modo: IDBTransactionMode): Promise<IDBObjectStore> {
  const r = indexedDB.open(BANCO_IA.nome, BANCO_IA.versao);
  r.onupgradeneeded = () => {
    for (const l of BANCO_IA.lojas) if (!r.result.objectStoreNames.contains(l)) r.result.createObjectStore(l);
  };
  const db = await pedidoIDB(r);
  const tx = db.transaction("tomografias", modo);
  // one connection per call, closed with it, so that a newer page can upgrade the database
  tx.oncomplete = tx.onabort = tx.onerror = () => db.close();
  return tx.objectStore("tomografias");
}

/** The study's files in order; undefined when this browser has none (or no storage). */
export async function lerDoCache(ex: string): Promise<Uint8Array[] | undefined> {
  try {
    const v = (await pedidoIDB((await loja("readonly")).get(ex))) as ArrayBuffer[] | undefined;
    return Array.isArray(v) ? v.map((b) => new Uint8Array(b)) : undefined;
  } catch {
    return undefined;
  }
}

export async function guardarNoCache(ex: string, arquivos: Uint8Array[]): Promise<void> {
  try {
    await pedidoIDB((await loja("readwrite")).put(arquivos.map((a) => a.slice().buffer), ex));
  } catch {
    // without room in the browser the study is read from the program next time
  }
}

export async function tirarDoCache(ex: string): Promise<void> {
  try {
    await pedidoIDB((await loja("readwrite")).delete(ex));
  } catch {
    // nothing kept
  }
}
