// The backup key and the encryption of protected backup documents:
// PBKDF2-SHA256 of the security password gives an AES-256-GCM key.

import { deBase64, paraBase64 } from "./base64";
import { ErroCopia, MSG_ITERACOES, MSG_NAO_E_COPIA } from "./copia-mensagens";

export const KDF_ALG = "PBKDF2-SHA256";
const ITERACOES_MIN = 1;
const ITERACOES_MAX = 5_000_000;

/** The backup key with the salt (Base64) and iteration count it was derived with. */
export interface ChaveCopia {
  s: string;
  it: number;
  chave: CryptoKey;
}

/** A count outside the bounds would mean a file made to hang the page, or a damaged one. */
export function conferirIteracoes(it: unknown): number {
  if (typeof it !== "number" || !Number.isInteger(it) || it < ITERACOES_MIN || it > ITERACOES_MAX) {
    throw new ErroCopia(MSG_ITERACOES);
  }
  return it;
}

function sal(s: string): Uint8Array<ArrayBuffer> {
  try {
    return deBase64(s);
  } catch {
    throw new ErroCopia(MSG_NAO_E_COPIA);
  }
}

/** The key is not extractable: it never leaves the browser as text. */
export async function derivarChaveCopia(senha: string, s: string, it: number): Promise<ChaveCopia> {
  const iteracoes = conferirIteracoes(it);
  const material = await crypto.subtle.importKey("raw", new TextEncoder().encode(senha), "PBKDF2", false, ["deriveKey"]);
  const chave = await crypto.subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt: sal(s), iterations: iteracoes },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
  return { s, it: iteracoes, chave };
}

/** Base64 of the AES-GCM encryption of the UTF-8 text, the 128-bit tag appended. */
export async function cifrar(texto: string, chave: CryptoKey, iv: Uint8Array<ArrayBuffer>): Promise<string> {
  const ct = await crypto.subtle.encrypt({ name: "AES-GCM", iv, tagLength: 128 }, chave, new TextEncoder().encode(texto));
  return paraBase64(new Uint8Array(ct));
}

/** The text, or undefined when the key does not open it (wrong password or altered file). */
export async function decifrar(dados: Uint8Array<ArrayBuffer>, iv: Uint8Array<ArrayBuffer>, chave: CryptoKey): Promise<string | undefined> {
  try {
    const pt = await crypto.subtle.decrypt({ name: "AES-GCM", iv, tagLength: 128 }, chave, dados);
    return new TextDecoder("utf-8", { fatal: true }).decode(pt);
  } catch {
    return undefined;
  }
}
