// The keys and seals of the booking links: a link's keys, the sealed header and showcase that
// the colleague opens with the key from the link's fragment, the slot tickets, and the opening of
// a colleague's request sealed for the link's public key.

import { deBase64, paraBase64 } from "../registros/base64";
import { AG_BILHETE, AG_ENVIO, AG_SELO } from "./rotulos";

const cod = new TextEncoder();
const bytes = (t: string): Uint8Array<ArrayBuffer> => cod.encode(t);

export function paraB64URL(b: Uint8Array): string {
  return paraBase64(b).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The bytes of a standard or URL-safe Base64 text, padded or not; throws on anything else. */
export function deB64Qualquer(t: string): Uint8Array<ArrayBuffer> {
  const s = t.replace(/-/g, "+").replace(/_/g, "/").replace(/=+$/, "");
  if (s.length % 4 === 1) throw new Error("Base64 inválido");
  return deBase64(s + "=".repeat((4 - (s.length % 4)) % 4));
}

export interface ChavesLink {
  id: string;
  k: string;
  priv: string;
  pub: string;
  criado: string;
}

/** A new link: 16 random bytes of id, 32 of key, and a P-256 key pair for the requests. */
export async function agNovoLink(agora: number): Promise<ChavesLink> {
  const par = (await crypto.subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, true, ["deriveBits"])) as CryptoKeyPair;
  const priv = new Uint8Array(await crypto.subtle.exportKey("pkcs8", par.privateKey));
  const pub = new Uint8Array(await crypto.subtle.exportKey("raw", par.publicKey));
  return {
    id: paraB64URL(crypto.getRandomValues(new Uint8Array(16))),
    k: paraB64URL(crypto.getRandomValues(new Uint8Array(32))),
    priv: paraB64URL(priv),
    pub: paraB64URL(pub),
    criado: new Date(agora).toISOString(),
  };
}

export type ParteSelada = "cabecalho" | "vitrine";
const adSelo = (id: string, parte: ParteSelada) => bytes(`${AG_SELO}|${id}|${parte}`);

async function chaveAES(k: string, uso: KeyUsage): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", deB64Qualquer(k), "AES-GCM", false, [uso]);
}

/** The part sealed with the link key: standard Base64 of a 12-byte nonce and the ciphertext. */
export async function agSelar(k: string, id: string, parte: ParteSelada, valor: unknown): Promise<string> {
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const ct = await crypto.subtle.encrypt(
    { name: "AES-GCM", iv: nonce, additionalData: adSelo(id, parte) },
    await chaveAES(k, "encrypt"),
    bytes(JSON.stringify(valor)),
  );
  const r = new Uint8Array(12 + ct.byteLength);
  r.set(nonce);
  r.set(new Uint8Array(ct), 12);
  return paraBase64(r);
}

/** The opened part; throws when it does not open under that key, id and part. */
export async function agAbrir(k: string, id: string, parte: ParteSelada, selado: string): Promise<unknown> {
  const b = deBase64(selado);
  const claro = await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: b.subarray(0, 12), additionalData: adSelo(id, parte) },
    await chaveAES(k, "decrypt"),
    b.subarray(12),
  );
  return JSON.parse(new TextDecoder().decode(claro));
}

/** A slot's ticket: the first 16 bytes of the HMAC keyed with the link's private key. */
export async function agTk(priv: string, id: string, ini: string, dur: number): Promise<string> {
  const chave = await crypto.subtle.importKey("raw", deB64Qualquer(priv), { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
  const mac = await crypto.subtle.sign("HMAC", chave, bytes(`${AG_BILHETE}|${id}|tk|${ini}|${dur}`));
  return paraB64URL(new Uint8Array(mac).subarray(0, 16));
}

const MINIMO_ENVIO = 1 + 65 + 12 + 16;

/**
 * A colleague's request opened with the link's private key: version 1, the one-time P-256 key,
 * a nonce and the AES-GCM ciphertext under HKDF-SHA256 of the ECDH secret. Throws when it is not
 * one, or does not open.
 */
export async function agAbrirEnvio(priv: string, id: string, envio: string): Promise<unknown> {
  const b = deB64Qualquer(envio);
  if (b.length < MINIMO_ENVIO || b[0] !== 1) throw new Error("pedido fora do formato");
  const umaVez = b.slice(1, 66);
  const minha = await crypto.subtle.importKey("pkcs8", deB64Qualquer(priv), { name: "ECDH", namedCurve: "P-256" }, false, ["deriveBits"]);
  const dele = await crypto.subtle.importKey("raw", umaVez, { name: "ECDH", namedCurve: "P-256" }, false, []);
  const segredo = await crypto.subtle.deriveBits({ name: "ECDH", public: dele }, minha, 256);
  const hkdf = await crypto.subtle.importKey("raw", segredo, "HKDF", false, ["deriveKey"]);
  const info = `${AG_ENVIO}|${id}`;
  const chave = await crypto.subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: umaVez, info: bytes(info) },
    hkdf,
    { name: "AES-GCM", length: 256 },
    false,
    ["decrypt"],
  );
  const claro = await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: b.subarray(66, 78), additionalData: bytes(`${info}|envio`) },
    chave,
    b.subarray(78),
  );
  return JSON.parse(new TextDecoder().decode(claro));
}
