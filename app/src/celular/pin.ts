// The phone's PIN: its rules and the two ways it wraps the device key. Version 2 needs the
// service's share as well as the PIN, so six digits alone never open the key; version 1 (set
// while the service could not be reached) is PBKDF2 of the PIN alone and moves to version 2 at
// the next check with the service.
import { deBase64, paraBase64 } from "../registros/base64";
import { pinEmbrulho, pinEmbrulhoV1, pinKEK, pinSal } from "../servidor/rotulos";

export const PIN_ITERACOES = 600_000;

export const MSG_PIN_TAMANHO = "O PIN tem 6 números.";
export const MSG_PIN_FACIL = "Esse PIN é fácil de adivinhar. Escolha outro (sem sequência nem números repetidos).";
export const MSG_PIN_DIFERENTES = "Os dois PINs não são iguais.";

// Common six-digit PINs not caught by the shape rules (dates, keyboard patterns, famous ones).
const COMUNS = new Set([
  "123123",
  "121212",
  "112233",
  "159753",
  "147258",
  "258369",
  "753951",
  "101010",
  "696969",
  "131313",
  "102030",
  "110011",
  "200000",
]);

// runs go round: after 9 comes 0 again, as on the keypad's row of digits
const SUBINDO = "012345678901234";
const DESCENDO = "987654321098765";

/** Whether the PIN is one that is easy to guess. */
export function pinFacil(pin: string): boolean {
  if (/^(\d)\1{5}$/.test(pin)) return true;
  if (SUBINDO.includes(pin) || DESCENDO.includes(pin)) return true;
  if (/^(\d\d)\1\1$/.test(pin) || /^(\d\d\d)\1$/.test(pin)) return true;
  return COMUNS.has(pin);
}

/** The message that refuses a new PIN, or null when it may be used. */
export function regraDoPin(pin: string, confirmacao: string): string | null {
  if (!/^\d{6}$/.test(pin)) return MSG_PIN_TAMANHO;
  if (pinFacil(pin)) return MSG_PIN_FACIL;
  if (pin !== confirmacao) return MSG_PIN_DIFERENTES;
  return null;
}

export interface PinV2 {
  v: 2;
  it: number;
  sal: string;
  pid: string;
  iv: string;
  w: string;
}
export interface PinV1 {
  v: 1;
  it: number;
  sal: string;
  iv: string;
  w: string;
}
export type RegistroPin = PinV1 | PinV2;

const texto = (s: string) => new TextEncoder().encode(s);

function juntar(...partes: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const r = new Uint8Array(partes.reduce((n, p) => n + p.length, 0));
  let i = 0;
  for (const p of partes) {
    r.set(p, i);
    i += p.length;
  }
  return r;
}

export function aleatorio(n: number): Uint8Array<ArrayBuffer> {
  return crypto.getRandomValues(new Uint8Array(n));
}

async function pbkdf2(pin: string, sal: Uint8Array<ArrayBuffer>, it: number, bits: number): Promise<Uint8Array<ArrayBuffer>> {
  const base = await crypto.subtle.importKey("raw", texto(pin), "PBKDF2", false, ["deriveBits"]);
  return new Uint8Array(await crypto.subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt: sal, iterations: it }, base, bits));
}

/** Version 2's two halves: the PIN key (first 32 bytes) and the authenticator sent to the service. */
export async function derivarV2(pin: string, sal: Uint8Array<ArrayBuffer>, it: number): Promise<{ chavePin: Uint8Array<ArrayBuffer>; auth: Uint8Array<ArrayBuffer> }> {
  const b = await pbkdf2(pin, juntar(sal, texto(pinSal)), it, 512);
  return { chavePin: b.slice(0, 32), auth: b.slice(32) };
}

async function kekV2(chavePin: Uint8Array<ArrayBuffer>, parte: Uint8Array<ArrayBuffer>, sal: Uint8Array<ArrayBuffer>): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey("raw", juntar(chavePin, parte), "HKDF", false, ["deriveKey"]);
  return crypto.subtle.deriveKey({ name: "HKDF", hash: "SHA-256", salt: sal, info: texto(pinKEK) }, base, { name: "AES-GCM", length: 256 }, false, [
    "encrypt",
    "decrypt",
  ]);
}

async function kekV1(pin: string, sal: Uint8Array<ArrayBuffer>, it: number): Promise<CryptoKey> {
  const bruta = await pbkdf2(pin, sal, it, 256);
  return crypto.subtle.importKey("raw", bruta, "AES-GCM", false, ["encrypt", "decrypt"]);
}

async function embrulhar(kek: CryptoKey, chave: Uint8Array<ArrayBuffer>, extra: string): Promise<{ iv: string; w: string }> {
  const iv = aleatorio(12);
  const w = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: texto(extra) }, kek, chave));
  return { iv: paraBase64(iv), w: paraBase64(w) };
}

/** The device key, or null when the wrapping does not open with this key. */
async function desembrulhar(kek: CryptoKey, iv: string, w: string, extra: string): Promise<Uint8Array<ArrayBuffer> | null> {
  try {
    return new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv: deBase64(iv), additionalData: texto(extra) }, kek, deBase64(w)));
  } catch {
    return null;
  }
}

/** What setting a version-2 PIN sends to the service before it can wrap: the salt and the authenticator. */
export interface PinPreparado {
  pin: string;
  sal: Uint8Array<ArrayBuffer>;
  it: number;
  chavePin: Uint8Array<ArrayBuffer>;
  auth: string;
}

export async function prepararV2(pin: string, it = PIN_ITERACOES, sal = aleatorio(16)): Promise<PinPreparado> {
  const { chavePin, auth } = await derivarV2(pin, sal, it);
  return { pin, sal, it, chavePin, auth: paraBase64(auth) };
}

/** Wraps the device key once the service answered {"s", "pid"}. */
export async function embrulharV2(p: PinPreparado, s: string, pid: string, chave: Uint8Array<ArrayBuffer>): Promise<PinV2> {
  const kek = await kekV2(p.chavePin, deBase64(s), p.sal);
  return { v: 2, it: p.it, sal: paraBase64(p.sal), pid, ...(await embrulhar(kek, chave, `${pinEmbrulho}|${pid}`)) };
}

export async function abrirV2(r: PinV2, chavePin: Uint8Array<ArrayBuffer>, s: string): Promise<Uint8Array<ArrayBuffer> | null> {
  const kek = await kekV2(chavePin, deBase64(s), deBase64(r.sal));
  return desembrulhar(kek, r.iv, r.w, `${pinEmbrulho}|${r.pid}`);
}

export async function embrulharV1(pin: string, chave: Uint8Array<ArrayBuffer>, it = PIN_ITERACOES): Promise<PinV1> {
  const sal = aleatorio(16);
  const kek = await kekV1(pin, sal, it);
  return { v: 1, it, sal: paraBase64(sal), ...(await embrulhar(kek, chave, pinEmbrulhoV1)) };
}

export async function abrirV1(r: PinV1, pin: string): Promise<Uint8Array<ArrayBuffer> | null> {
  return desembrulhar(await kekV1(pin, deBase64(r.sal), r.it), r.iv, r.w, pinEmbrulhoV1);
}
