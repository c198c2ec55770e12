// The backup key of this computer: derived from the security password when
// it is set or typed here, kept in IndexedDB as a key object the page cannot
// read back as bytes, with its salt and iteration count in local storage.
// It is used only while they equal the "seguranca" record's, so a backup
// always names the salt and count that open it.

import { BANCO_CHAVES, CHAVE_COPIAS, pedidoIDB } from "../armazenamento";
import { derivarChaveCopia, type ChaveCopia } from "../registros/copia-cripto";
import { ehObjeto } from "../registros/json";

const LOJA = BANCO_CHAVES.loja;

/** Where the key object lives (IndexedDB in the browser). */
export interface CofreChaves {
  ler(): Promise<CryptoKey | undefined>;
  gravar(chave: CryptoKey): Promise<void>;
}

interface Kdf {
  s: string;
  it: number;
}

function kdfDe(seguranca: unknown): Kdf | undefined {
  const copia = ehObjeto(seguranca) ? seguranca.copia : undefined;
  if (!ehObjeto(copia) || typeof copia.s !== "string" || typeof copia.it !== "number") return undefined;
  return { s: copia.s, it: copia.it };
}

/**
 * Derives and stores the key for the record's salt and count. The mark is
 * removed before the key is replaced and written after it, so that a
 * failure in between leaves no mark pointing at the wrong key.
 */
export async function guardarChaveCopias(local: Storage | undefined, cofre: CofreChaves, senha: string, seguranca: unknown): Promise<ChaveCopia | undefined> {
  const kdf = kdfDe(seguranca);
  if (!kdf || !local) return undefined;
  const chave = await derivarChaveCopia(senha, kdf.s, kdf.it);
  local.removeItem(CHAVE_COPIAS);
  await cofre.gravar(chave.chave);
  local.setItem(CHAVE_COPIAS, JSON.stringify(kdf));
  return chave;
}

/** The stored key, when it belongs to the record's salt and count. */
export async function chaveCopiasLocal(local: Storage | undefined, cofre: CofreChaves, seguranca: unknown): Promise<ChaveCopia | undefined> {
  const kdf = kdfDe(seguranca);
  if (!kdf) return undefined;
  try {
    const marca: unknown = JSON.parse(local?.getItem(CHAVE_COPIAS) ?? "null");
    if (!ehObjeto(marca) || marca.s !== kdf.s || marca.it !== kdf.it) return undefined;
    const chave = await cofre.ler();
    return chave && { ...kdf, chave };
  } catch {
    return undefined;
  }
}

async function abrir(idb: IDBFactory): Promise<IDBDatabase> {
  const req = idb.open(BANCO_CHAVES.nome, BANCO_CHAVES.versao);
  req.onupgradeneeded = () => req.result.createObjectStore(LOJA);
  return pedidoIDB(req);
}

export function cofreIndexedDB(idb: IDBFactory): CofreChaves {
  return {
    async ler() {
      const db = await abrir(idb);
      try {
        const v: unknown = await pedidoIDB(db.transaction(LOJA).objectStore(LOJA).get(CHAVE_COPIAS));
        return v instanceof CryptoKey ? v : undefined;
      } finally {
        db.close();
      }
    },
    async gravar(chave) {
      const db = await abrir(idb);
      try {
        const tx = db.transaction(LOJA, "readwrite");
        tx.objectStore(LOJA).put(chave, CHAVE_COPIAS);
        await new Promise<void>((ok, falha) => {
          tx.oncomplete = () => ok();
          tx.onerror = tx.onabort = () => falha(tx.error);
        });
      } finally {
        db.close();
      }
    },
  };
}
