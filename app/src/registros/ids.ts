// Record ids: making them, checking them and cleaning the ones that came
// from elsewhere (imports, old versions) so that every reference to a
// record is cleaned to the same text as its key.

import { txt } from "./valores";

/** A source of numbers in [0, 1), as Math.random; tests pass their own. */
export type Aleatorio = () => number;

const PALAVRA = /^[A-Za-z0-9_-]{1,40}$/;

/** Prefix, the time in base 36 and five base-36 characters of a random number. */
export function uid(prefixo: string, agora: number, aleatorio: Aleatorio = Math.random): string {
  const sufixo = Math.floor(aleatorio() * 36 ** 5).toString(36).padStart(5, "0");
  return prefixo + agora.toString(36) + sufixo;
}

/** 32-bit FNV-1a over the UTF-16 code units of the text. */
export function fnv1a32(texto: string): number {
  let h = 2166136261;
  for (let i = 0; i < texto.length; i++) {
    h ^= texto.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

export function idLimpo(texto: string): string {
  const base = texto.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 40) || "id";
  return `${base}_${fnv1a32(texto).toString(36)}`;
}

/** ^[A-Za-z0-9_.:-]{1,80}$, character by character: every key and reference of a large clinic passes here. */
function valido(id: string): boolean {
  const n = id.length;
  if (n < 1 || n > 80) return false;
  for (let i = 0; i < n; i++) {
    const c = id.charCodeAt(i);
    // a-z, A-Z, "0"-"9" and ":", "-" and ".", "_"
    if (!((c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 58) || c === 45 || c === 46 || c === 95)) return false;
  }
  return true;
}

/** The id itself when valid, else its cleaned form. */
export function idOk(id: string): string {
  return valido(id) ? id : idLimpo(id);
}

/** A reference to another record: texts and numbers become a valid id, anything else empty. */
export function idRef(v: unknown): string {
  const t = typeof v === "boolean" ? "" : txt(v);
  return t === "" ? "" : idOk(t);
}

/** A short word field: kept when it is one word of up to 40 characters, else empty. */
export function nPal(v: unknown): string {
  const t = txt(v);
  return PALAVRA.test(t) ? t : "";
}
